// The tokens of a T-SQL batch: words, names, texts, numbers, variables and punctuation.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace standin
{

struct Token {
    enum Kind { Word, Ident, Str, NStr, Num, Var, SysVar, Punct, Binary };
    Kind kind;
    std::string_view text; // Ident/Str/NStr: the unquoted value; otherwise as written
    std::string_view raw;  // as written in the batch
    bool is(std::string_view keyword) const; // a Word equal to keyword, ignoring case
    bool isPunct(std::string_view p) const { return kind == Punct && text == p; }
};

// A fault found before anything of the batch runs, reported as SQL Server reports it.
struct SqlError {
    int number;
    int state;
    int cls;
    std::string message;
};

// A batch's tokens. Their texts are views into the batch, which must outlive them; only a quoted
// value with its quote character doubled inside differs from what was written, and that one is
// kept here. Moving keeps the views valid (the kept values do not move); a copy would not.
class TokenList
{
public:
    TokenList() = default;
    TokenList(const TokenList&) = delete;
    TokenList& operator=(const TokenList&) = delete;
    TokenList(TokenList&&) = default;
    TokenList& operator=(TokenList&&) = default;
    ~TokenList() = default;

    std::vector<Token> tokens;

    // Keeps an unquoted value for a token's text.
    std::string_view keep(std::string value) { return m_kept.emplace_back(std::move(value)); }

private:
    std::deque<std::string> m_kept;
};

// ASCII upper case: keywords and type names compare this way.
std::string upperAscii(std::string_view s);
// Whether two texts are equal with ASCII letters in any case, without a copy.
bool equalsAscii(std::string_view s, std::string_view upper);

// Throws SqlError for an unclosed quote, bracket or comment.
TokenList tokenize(std::string_view sql);

} // namespace standin

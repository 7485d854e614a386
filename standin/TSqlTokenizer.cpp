// The tokenizer: a batch's text cut into tokens without copying what they say.
#include "TSqlTokenizer.h"

#include <algorithm>
#include <cctype>

namespace standin
{

namespace
{

// Words start with a letter, '_', '#' or any byte from 0x80 up, so multi-byte UTF-8 letters stay
// inside one word; digits and '@' cannot start a word because numbers and variables are cut by
// their own branches.
bool isWordStart(unsigned char c)
{
    return std::isalpha(c) || c == '_' || c == '#' || c >= 0x80;
}
// After the first character a word may also hold digits, '@' and '$'. For example "a@b$1" is one
// Word, and the variable branch uses the same set, so "@x1" is one Var.
bool isWordChar(unsigned char c)
{
    return std::isalnum(c) || c == '_' || c == '#' || c == '@' || c == '$' || c >= 0x80;
}

} // namespace

std::string upperAscii(std::string_view s)
{
    // Each byte is cast to unsigned char before toupper, because UTF-8 bytes are negative as char
    // and outside toupper's defined range.
    std::string u(s);
    for (char& c : u)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// Both sides are folded, so upper need not actually be upper case. Only a-z are folded, so bytes
// from 0x80 up must match exactly. Different sizes fail at once: equalsAscii("select", "SELECT")
// is true, and equalsAscii("sel", "SELECT") is false.
bool equalsAscii(std::string_view s, std::string_view upper)
{
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (s.size() != upper.size())
        return false;
    for (size_t i = 0; i < s.size(); ++i)
        if (up(s[i]) != up(upper[i]))
            return false;
    return true;
}

bool Token::is(std::string_view keyword) const
{
    // Only Word tokens can match, so a bracketed [SELECT] is an Ident and is("SELECT") is false
    // for it.
    return kind == Word && equalsAscii(text, keyword);
}

// A single pass over the batch. Whitespace, NUL bytes and comments produce no token, and every
// other branch leaves i just past its token.
TokenList tokenize(std::string_view s)
{
    TokenList list;
    std::vector<Token>& out = list.tokens;
    // Room for a small batch's tokens at once: growing one by one was a twentieth of its time.
    out.reserve(std::min<size_t>(s.size() / 4 + 1, 64));
    size_t i = 0;
    const size_t n = s.size();
    auto unclosed = [&](size_t from) {
        // Error 105, state 1, class 15, quoting everything from the start of the unclosed content
        // to the end of the batch.
        return SqlError{105, 1, 15,
                        "Unclosed quotation mark after the character string '" +
                            std::string(s.substr(from)) + "'."};
    };
    // Quoted text with the closing character doubled inside, from contentStart on; moves i past
    // the closing character. The value is a view into the batch unless a doubled character had
    // to be made single.
    auto quoted = [&](char close, size_t contentStart) -> std::string_view {
        size_t k = contentStart;
        bool doubled = false;
        for (;;) {
            const size_t at = s.find(close, k);
            if (at == std::string_view::npos)
                throw unclosed(contentStart);
            // A closing character followed by a second one is an escaped pair. It is skipped, and
            // the search goes on after both.
            if (at + 1 < n && s[at + 1] == close) {
                doubled = true;
                k = at + 2;
                continue;
            }
            k = at;
            break;
        }
        // For 'it''s' with content starting at 1, the quote at 3 is doubled (k = 5) and the quote
        // at 6 closes it. So i becomes 7, written is it''s, and the rebuilt value is it's.
        i = k + 1;
        const std::string_view written = s.substr(contentStart, k - contentStart);
        if (!doubled)
            return written;
        std::string value;
        value.reserve(written.size());
        for (size_t j = 0; j < written.size(); ++j) {
            value += written[j];
            if (written[j] == close)
                ++j; // the second of the pair
        }
        // The rebuilt value lives in the list's deque, whose elements stay in place as more are
        // added, so the returned view stays valid.
        return list.keep(std::move(value));
    };
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t start = i;
        if (std::isspace(c) || c == 0) {
            ++i;
            continue;
        }
        // A line comment runs up to the newline but not through it; the newline is then skipped as
        // whitespace, and a comment at the batch's end simply ends the loop.
        if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            while (i < n && s[i] != '\n')
                ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            int depth = 0;
            while (true) {
                if (i + 1 >= n)
                    throw SqlError{113, 1, 15, "Missing end comment mark '*/'."};
                if (s[i] == '/' && s[i + 1] == '*') {
                    ++depth;
                    i += 2;
                } else if (s[i] == '*' && s[i + 1] == '/') {
                    i += 2;
                    if (--depth == 0)
                        break;
                } else {
                    ++i;
                }
            }
            continue;
        }
        Token t{Token::Punct, {}, {}};
        if (c == '\'') {
            t.kind = Token::Str;
            t.text = quoted('\'', i + 1);
        } else if ((c == 'N' || c == 'n') && i + 1 < n && s[i + 1] == '\'') {
            t.kind = Token::NStr;
            t.text = quoted('\'', i + 2);
        } else if (c == '[') {
            t.kind = Token::Ident;
            t.text = quoted(']', i + 1);
        } else if (c == '"') {
            t.kind = Token::Ident;
            t.text = quoted('"', i + 1);
        } else if (c == '0' && i + 1 < n && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
            t.kind = Token::Binary;
            i += 2;
            while (i < n && std::isxdigit(static_cast<unsigned char>(s[i])))
                ++i;
            t.text = s.substr(start, i - start);
        } else if (std::isdigit(c) ||
                   (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            // Digits and dots are taken in any number, so "1.2.3" is one Num. An exponent is taken
            // only when a digit follows the e and its optional sign: "1e5" is one token, while
            // "1e" gives Num "1" and then Word "e".
            t.kind = Token::Num;
            while (i < n && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.'))
                ++i;
            if (i < n && (s[i] == 'e' || s[i] == 'E')) {
                size_t k = i + 1;
                if (k < n && (s[k] == '+' || s[k] == '-'))
                    ++k;
                if (k < n && std::isdigit(static_cast<unsigned char>(s[k]))) {
                    i = k;
                    while (i < n && std::isdigit(static_cast<unsigned char>(s[i])))
                        ++i;
                }
            }
            t.text = s.substr(start, i - start);
        } else if (c == '@') {
            // "@@" makes a SysVar and a single "@" a Var. The text keeps the at signs, and a lone
            // "@" is a Var with text "@".
            t.kind = i + 1 < n && s[i + 1] == '@' ? Token::SysVar : Token::Var;
            i += t.kind == Token::SysVar ? 2 : 1;
            while (i < n && isWordChar(static_cast<unsigned char>(s[i])))
                ++i;
            t.text = s.substr(start, i - start);
        } else if (isWordStart(c)) {
            t.kind = Token::Word;
            while (i < n && isWordChar(static_cast<unsigned char>(s[i])))
                ++i;
            t.text = s.substr(start, i - start);
        } else {
            // These two-character operators are matched first; any other character becomes a
            // one-byte Punct, so a lone "!" is a Punct of length 1.
            static constexpr std::string_view pairs[] = {"<=", ">=", "<>", "!=", "!<", "!>", "||"};
            size_t length = 1;
            for (std::string_view p : pairs)
                if (i + 1 < n && s[i] == p[0] && s[i + 1] == p[1])
                    length = 2;
            i += length;
            t.text = s.substr(start, length);
        }
        // raw covers the whole written token, quotes included: for N'a''b' the raw is N'a''b'
        // while the text is a'b.
        t.raw = s.substr(start, i - start);
        out.push_back(t);
    }
    return list;
}

} // namespace standin

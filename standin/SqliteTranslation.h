// The stand-in's T-SQL in SQLite's dialect: the parser (TSqlParser.cpp) finds where each
// statement's tokens begin and end, and this turns a statement's tokens into the SQL that SQLite
// runs.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TSqlParser.h"

namespace standin
{

// SQL Server's 102 "Incorrect syntax near '...'.".
SqlError syntaxErrorNear(std::string_view what);

// Read-only questions about a batch's tokens, asked by index; the vector outlives the view.
class TokenView
{
public:
    explicit TokenView(const std::vector<Token>& tokens) : m_tokens(tokens) {}

protected:
    const Token* tokenAt(size_t i) const { return i < m_tokens.size() ? &m_tokens[i] : nullptr; }
    bool isWordAt(size_t i, std::string_view word) const
    {
        return i < m_tokens.size() && m_tokens[i].is(word);
    }
    bool isPunctAt(size_t i, std::string_view punct) const
    {
        return i < m_tokens.size() && m_tokens[i].isPunct(punct);
    }
    // Throws the syntax error SQL Server reports for token i (the last token past the end).
    [[noreturn]] void failNear(size_t i) const;
    // Index of the ")" matching the "(" at open, or end when it is not closed before end.
    size_t matchingParen(size_t open, size_t end) const;
    // The comma-separated items at parenthesis depth 0 of [begin, end), as index ranges.
    std::vector<std::pair<size_t, size_t>> commaItems(size_t begin, size_t end) const;

    const std::vector<Token>& m_tokens;
};

class SqliteTranslation : public TokenView
{
public:
    using TokenView::TokenView;

    // The batch's variables (upper case) that expressions may read; none when not set.
    void setDeclared(const std::set<std::string>* declared) { m_declared = declared; }

    // A table or data statement, tokens [b, e): the SQLite statements that do its work.
    Statement plainStatement(size_t b, size_t e) const;
    // An expression, tokens [b, e); '+' between texts becomes SQLite's '||'.
    std::string expression(size_t b, size_t e) const;
    // sp_rename's arguments: 'table', 'new' or 'table.column', 'new', 'COLUMN'. argsAt is the
    // index of the first argument's token, named by a syntax error.
    Statement rename(const std::vector<std::string>& args, size_t argsAt) const;

private:
    void appendSqlite(size_t b, size_t e, std::string& out, bool textPlus = false) const;
    size_t droppedTokensAt(size_t i, size_t e) const;
    std::string sqliteText(size_t b, size_t e) const;
    bool isLocalTempAt(size_t i) const;
    std::string selectWithTop(size_t b, size_t e) const;
    void createTable(size_t b, size_t e, Statement& s) const;
    void alterTable(size_t b, size_t e, Statement& s) const;

    const std::set<std::string>* m_declared = nullptr;
};

} // namespace standin

// The statement parser for the T-SQL that upgrade scripts and the upgrade tool send, over the
// tokens of TSqlTokenizer. It finds each statement's kind and extent; statements for tables and
// data go to SqliteTranslation for SQLite's dialect, and the server-level ones (USE, BACKUP,
// RESTORE, ALTER DATABASE, ...) become statements the session carries out itself.
#include "TSqlParser.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>

#include "SqliteTranslation.h"

namespace standin
{

namespace
{

// Words that begin a statement: a plain statement ends where one of them starts.
const std::set<std::string>& startWords()
{
    // The set is built once, on first use. Entries are upper case because every caller compares
    // upperAscii of a token's text. readName, atStatementEnd, endOfPlain and endOfExpression all
    // treat a member as the start of a new statement.
    static const std::set<std::string> words = {
        "SELECT", "INSERT",  "UPDATE",   "DELETE",    "CREATE",  "DROP", "ALTER",   "USE",
        "BACKUP", "RESTORE", "PRINT",    "RAISERROR", "WAITFOR", "IF",   "ELSE",    "BEGIN",
        "END",    "COMMIT",  "ROLLBACK", "SET",       "DECLARE", "EXEC", "EXECUTE", "TRUNCATE",
        "GO",     "RETURN",  "WHILE",    "GRANT",     "REVOKE",  "DENY", "SAVE"};
    return words;
}

// Reads a batch statement by statement, from the token at m_pos onwards.
class Parser : TokenView
{
public:
    // m_sqlite reads the same token vector by index, so every range handed to it is a position in
    // m_tokens. It is given a pointer to this parser's m_declared, so later DECLAREs are seen by
    // later translations.
    explicit Parser(const std::vector<Token>& tokens) : TokenView(tokens), m_sqlite(tokens)
    {
        m_sqlite.setDeclared(&m_declared);
    }

    std::vector<Statement> allStatements()
    {
        std::vector<Statement> out;
        // The comma expression skips stray semicolons before each length check, so empty
        // statements and trailing semicolons produce no Statement, and an empty batch returns an
        // empty vector. Every parse method must move m_pos forward, or this loop would not end.
        while (skipSemicolons(), m_pos < m_tokens.size())
            out.push_back(parseStatement());
        return out;
    }

private:
    void skipSemicolons()
    {
        // Only consecutive ";" tokens are consumed; anything else is left for parseStatement.
        while (isPunctAt(m_pos, ";"))
            ++m_pos;
    }

    void expectWord(std::string_view w)
    {
        // The word is consumed only when it matches; on a mismatch the error points at the token
        // that was found.
        if (!isWordAt(m_pos, w))
            failNear(m_pos);
        ++m_pos;
    }
    // A database or object name: a word or a bracketed identifier.
    std::string readName()
    {
        const Token* t = tokenAt(m_pos);
        // A bracketed Ident is accepted even when its text is a keyword. A plain word that starts
        // statements is refused, so "USE GO" fails while "USE [GO]" is read.
        if (t == nullptr || !(t->kind == Token::Word || t->kind == Token::Ident))
            failNear(m_pos);
        if (t->kind == Token::Word && startWords().contains(upperAscii(t->text)))
            failNear(m_pos);
        ++m_pos;
        return std::string(t->text);
    }
    std::string readString()
    {
        const Token* t = tokenAt(m_pos);
        // Only plain and N-prefixed string tokens are accepted; the token's text is returned as
        // the tokenizer produced it.
        if (t == nullptr || !(t->kind == Token::Str || t->kind == Token::NStr))
            failNear(m_pos);
        ++m_pos;
        return std::string(t->text);
    }
    int readInteger()
    {
        bool negative = false;
        // The minus sign arrives as a separate punctuation token, so "-5" is two tokens: the sign
        // is noted here and the digits are read next.
        if (isPunctAt(m_pos, "-"))
            negative = true, ++m_pos;
        const Token* t = tokenAt(m_pos);
        // Digits only and at most 9 of them, so the value is below 1,000,000,000 and std::stoi
        // cannot overflow an int. Decimal points and exponents are refused.
        if (t == nullptr || t->kind != Token::Num ||
            !std::all_of(t->text.begin(), t->text.end(), ::isdigit) || t->text.size() > 9)
            failNear(m_pos);
        ++m_pos;
        const int v = std::stoi(std::string(t->text));
        return negative ? -v : v;
    }
    // End of the statement's own tokens at the current level (not consumed).
    bool atStatementEnd() const
    {
        // Nothing is consumed. The end of tokens, a semicolon, or a word that starts statements
        // all end the current statement.
        if (m_pos >= m_tokens.size() || isPunctAt(m_pos, ";"))
            return true;
        return m_tokens[m_pos].kind == Token::Word &&
               startWords().contains(upperAscii(m_tokens[m_pos].text));
    }
    void expectStatementEnd()
    {
        if (!atStatementEnd())
            failNear(m_pos);
    }

    // Where a plain statement beginning at `from` ends (index of the first token after it).
    size_t endOfPlain(size_t from) const
    {
        // The scan starts after the lead token, so a statement's own first word never ends it.
        // lead selects the exceptions below, where a start word belongs to the statement instead
        // of beginning the next one.
        const std::string lead = upperAscii(m_tokens[from].text);
        int depth = 0;
        int caseDepth = 0;
        bool sawSet = false;
        bool insertSource = false; // INSERT has its VALUES or SELECT
        size_t i = from + 1;
        for (; i < m_tokens.size(); ++i) {
            const Token& t = m_tokens[i];
            // Tokens inside parentheses never end the statement, so SELECTs in subqueries and in
            // IN (...) lists stay part of it.
            if (t.isPunct("(")) {
                ++depth;
                continue;
            }
            if (t.isPunct(")")) {
                --depth;
                continue;
            }
            if (depth > 0)
                continue;
            if (t.isPunct(";"))
                return i;
            if (t.kind != Token::Word)
                continue;
            const std::string w = upperAscii(t.text);
            // Once VALUES or DEFAULT VALUES has been seen, the INSERT has its source, and a later
            // top-level SELECT starts a new statement.
            if (w == "VALUES" || w == "DEFAULT")
                insertSource = true;
            // CASE ... END is counted so that the END closing a CASE, itself a start word, does
            // not end the statement. Nested CASEs each need their own END.
            if (w == "CASE") {
                ++caseDepth;
                continue;
            }
            if (caseDepth > 0) {
                if (w == "END")
                    --caseDepth;
                continue;
            }
            if (!startWords().contains(w))
                continue;
            const Token& prev = m_tokens[i - 1];
            // Only the first SET after UPDATE is its SET clause. For example, "UPDATE t SET a = 1
            // SET NOCOUNT ON" ends at the second SET.
            if (w == "SET" && lead == "UPDATE" && !sawSet) {
                sawSet = true;
                continue;
            }
            // The first SELECT of an INSERT is its source. In "INSERT INTO t SELECT 1 SELECT 2",
            // the statement ends before the second SELECT.
            if (w == "SELECT" && lead == "INSERT" && !insertSource) {
                insertSource = true;
                continue;
            }
            // A SELECT after UNION, UNION ALL, EXCEPT or INTERSECT continues the same query.
            if (w == "SELECT" &&
                (prev.is("UNION") || prev.is("ALL") || prev.is("EXCEPT") || prev.is("INTERSECT")))
                continue;
            // ON DELETE and ON UPDATE are foreign-key actions inside CREATE or ALTER TABLE, not
            // new statements.
            if ((w == "DELETE" || w == "UPDATE") && prev.is("ON"))
                continue;
            // ALTER TABLE t ALTER COLUMN ... and ALTER TABLE t DROP COLUMN or DROP CONSTRAINT ...
            // stay one statement.
            if ((w == "ALTER" || w == "DROP") && lead == "ALTER" &&
                (isWordAt(i + 1, "COLUMN") || isWordAt(i + 1, "CONSTRAINT")))
                continue;
            return i;
        }
        // With no terminator, the statement runs to the end of the tokens and m_tokens.size() is
        // returned.
        return i;
    }

    Statement parseStatement()
    {
        const size_t start = m_pos;
        // A bare procedure name, with no EXEC, is taken as a call only when it is the batch's
        // first token, as on SQL Server. Anywhere else it is an error.
        const bool first = start == 0;
        const Token& t = m_tokens[m_pos];
        if (t.kind != Token::Word) {
            if (t.kind == Token::Ident && first)
                return parseProcedureCall(t.text);
            failNear(m_pos);
        }
        const std::string w = upperAscii(t.text);
        if (w == "SELECT" || w == "INSERT" || w == "UPDATE" || w == "DELETE" || w == "TRUNCATE")
            return parsePlain();
        if (w == "CREATE")
            return parseCreate();
        // DROP DATABASE and DROP PROCEDURE or FUNCTION are handled by the session. Any other DROP
        // (TABLE, INDEX, VIEW, ...) goes to the SQLite translation as a plain statement.
        if (w == "DROP") {
            if (isWordAt(m_pos + 1, "DATABASE"))
                return parseDropDatabase();
            if (isModuleWordAt(m_pos + 1))
                return parseDropModule();
            return parsePlain();
        }
        // ALTER is accepted only for DATABASE, modules and TABLE; any other object type fails at
        // the word after ALTER.
        if (w == "ALTER") {
            if (isWordAt(m_pos + 1, "DATABASE"))
                return parseAlterDatabase();
            if (isModuleWordAt(m_pos + 1))
                return parseModule(true);
            if (isWordAt(m_pos + 1, "TABLE"))
                return parsePlain();
            failNear(m_pos + 1);
        }
        if (w == "USE") {
            ++m_pos;
            Statement s;
            s.kind = Statement::Kind::Use;
            s.name = readName();
            expectStatementEnd();
            return s;
        }
        if (w == "BACKUP")
            return parseBackup();
        if (w == "RESTORE")
            return parseRestore();
        if (w == "WAITFOR")
            return parseWaitfor();
        if (w == "PRINT")
            return parsePrint();
        if (w == "RAISERROR")
            return parseRaiserror();
        if (w == "IF")
            return parseIf();
        if (w == "BEGIN")
            return parseBegin();
        if (w == "COMMIT" || w == "ROLLBACK")
            return parseEndTransaction(w == "COMMIT");
        if (w == "SET")
            return parseSet();
        if (w == "EXEC" || w == "EXECUTE") {
            ++m_pos;
            // EXEC @r = proc ...: the procedure's return code goes into a declared variable.
            std::string result;
            if (tokenAt(m_pos) != nullptr && m_tokens[m_pos].kind == Token::Var &&
                isPunctAt(m_pos + 1, "=")) {
                result = declaredVariable(m_pos);
                m_pos += 2;
            }
            // m_pos is left on the first token of the procedure name, which is where
            // parseProcedureCall expects it.
            const Token* p = tokenAt(m_pos);
            if (p == nullptr || !(p->kind == Token::Word || p->kind == Token::Ident))
                failNear(m_pos);
            Statement s = parseProcedureCall(p->text);
            s.resultVariable = result;
            return s;
        }
        if (w == "DECLARE")
            return parseDeclare();
        if (w == "WHILE" || w == "RETURN" || w == "GRANT" || w == "REVOKE" || w == "DENY" ||
            w == "SAVE")
            return skipUnsupported(w);
        // A non-keyword word as the batch's first token is a procedure call, e.g. "sp_help t".
        if (!startWords().contains(w) && first)
            return parseProcedureCall(t.text);
        failNear(m_pos);
    }

    Statement skipUnsupported(const std::string& what)
    {
        // The error is carried in the Statement, not thrown, so the following statements are still
        // parsed. m_pos must be on the statement's first token, because endOfPlain skips that
        // token.
        Statement s;
        s.kind = Statement::Kind::Unsupported;
        s.error = {40000, 1, 16, "The stand-in server does not support " + what + "."};
        m_pos = endOfPlain(m_pos);
        return s;
    }

    Statement parseProcedureCall(std::string_view proc)
    {
        Statement s;
        s.kind = Statement::Kind::Exec;
        // A qualified name: the procedure is its last part, the database its first of three
        // ("master.dbo.p", "master..p").
        std::vector<std::string> parts{std::string(proc)};
        // Trace of "master..p": the adjacent dots push an empty part and step onto the first dot.
        // The next pass jumps to "p", giving parts master, "", p. The database is then "master"
        // and the name "p". "dbo.p" has two parts and no database.
        while (isPunctAt(m_pos + 1, ".") && m_pos + 2 < m_tokens.size()) {
            if (isPunctAt(m_pos + 2, ".")) {
                parts.emplace_back();
                ++m_pos;
                continue;
            }
            m_pos += 2;
            parts.emplace_back(m_tokens[m_pos].text);
        }
        s.name = parts.back();
        if (parts.size() == 3)
            s.database = parts[0];
        else if (parts.size() > 3)
            failNear(m_pos);
        // Arguments begin after the name's last token. endOfPlain is started on that token, so the
        // name acts as the lead and none of the INSERT or UPDATE exceptions apply.
        const size_t args = m_pos + 1;
        m_pos = endOfPlain(m_pos);
        const std::string called = upperAscii(s.name);
        if (called == "SP_RENAME")
            return parseRename(args, m_pos);
        // Descriptions attached to tables and columns: nothing the stand-in keeps.
        if (called == "SP_ADDEXTENDEDPROPERTY" || called == "SP_UPDATEEXTENDEDPROPERTY" ||
            called == "SP_DROPEXTENDEDPROPERTY")
            s.kind = Statement::Kind::NoOp;
        // Only the applock procedures have their arguments parsed; every other call keeps just its
        // name, database and kind.
        if (called == "SP_GETAPPLOCK" || called == "SP_RELEASEAPPLOCK")
            s.arguments = procedureArguments(args, m_pos);
        return s;
    }

    // "value, @name = value, ...": a value is one string, number (with its sign) or declared
    // variable, or DEFAULT / NULL.
    std::vector<Statement::Argument> procedureArguments(size_t b, size_t e) const
    {
        std::vector<Statement::Argument> out;
        // An empty range gives no arguments, e.g. "EXEC p" with nothing after the name.
        if (b >= e)
            return out;
        for (auto [ib, ie] : commaItems(b, e)) {
            Statement::Argument a;
            // "@p = value" names a parameter. The name keeps its original spelling, while a
            // variable used as a value is resolved to upper case.
            if (ie > ib + 1 && m_tokens[ib].kind == Token::Var && m_tokens[ib + 1].isPunct("=")) {
                a.parameter = std::string(m_tokens[ib].text);
                ib += 2;
            } else if (!out.empty() && !out.back().parameter.empty()) {
                // Once one is named, all that follow must be.
                failNear(ib);
            }
            // A negative number is a "-" token plus a Num token, and is folded into one Num value,
            // so -5 arrives as "-5". Any other multi-token value, such as an expression, fails.
            if (ie == ib + 2 && m_tokens[ib].isPunct("-") && m_tokens[ib + 1].kind == Token::Num) {
                a.value = {Token::Num, "-" + std::string(m_tokens[ib + 1].text)};
            } else if (ie == ib + 1 &&
                       (m_tokens[ib].kind == Token::Str || m_tokens[ib].kind == Token::NStr ||
                        m_tokens[ib].kind == Token::Num || m_tokens[ib].kind == Token::Var ||
                        m_tokens[ib].is("DEFAULT") || m_tokens[ib].is("NULL"))) {
                const Token& t = m_tokens[ib];
                a.value = {t.kind,
                           t.kind == Token::Var ? declaredVariable(ib) : std::string(t.text)};
            } else {
                failNear(ib);
            }
            out.push_back(std::move(a));
        }
        return out;
    }

    // The variable at i in upper case, as the batch declared it; 137 when it did not.
    std::string declaredVariable(size_t i) const
    {
        // Lookup is case-insensitive because names are stored and compared in upper case. The
        // error message quotes the variable as written.
        std::string name = upperAscii(m_tokens[i].text);
        if (!m_declared.contains(name))
            throw SqlError{137, 2, 15,
                           "Must declare the scalar variable \"" + std::string(m_tokens[i].text) +
                               "\"."};
        return name;
    }

    // DECLARE @a int, @b nvarchar(255): variables of the batch from here on. Table variables,
    // cursors and initial values are beyond the stand-in.
    Statement parseDeclare()
    {
        // start is kept so that unsupported forms can rewind and skip the whole DECLARE through
        // skipUnsupported. A non-variable after DECLARE or after a comma is taken as the cursor
        // form, e.g. "DECLARE c CURSOR FOR ...".
        const size_t start = m_pos;
        ++m_pos;
        Statement s;
        s.kind = Statement::Kind::Declare;
        for (;;) {
            const Token* v = tokenAt(m_pos);
            if (v == nullptr || v->kind != Token::Var) {
                m_pos = start;
                return skipUnsupported("DECLARE CURSOR");
            }
            ++m_pos;
            if (isWordAt(m_pos, "AS"))
                ++m_pos;
            const Token* type = tokenAt(m_pos);
            if (type == nullptr || !(type->kind == Token::Word || type->kind == Token::Ident))
                failNear(m_pos);
            if (type->is("TABLE") || type->is("CURSOR")) {
                m_pos = start;
                return skipUnsupported("DECLARE " + upperAscii(type->text));
            }
            ++m_pos;
            // A type's size is skipped with its parentheses, e.g. nvarchar(255) or decimal(18, 2).
            // An unclosed parenthesis fails.
            if (isPunctAt(m_pos, "(")) {
                const size_t close = matchingParen(m_pos, m_tokens.size());
                if (close >= m_tokens.size())
                    failNear(close);
                m_pos = close + 1;
            }
            if (isPunctAt(m_pos, "=")) {
                m_pos = start;
                return skipUnsupported("initial values in DECLARE");
            }
            const std::string name = upperAscii(v->text);
            // insert returns false for a name already declared in this batch, whether it came from
            // an earlier DECLARE or earlier in this list. That duplicate throws 134.
            if (!m_declared.insert(name).second)
                throw SqlError{134, 1, 15,
                               "The variable name '" + std::string(v->text) +
                                   "' has already been declared. Variable names must be unique "
                                   "within a query batch or stored procedure."};
            s.names.push_back(name);
            if (!isPunctAt(m_pos, ","))
                break;
            ++m_pos;
        }
        expectStatementEnd();
        return s;
    }

    // sp_rename 'table', 'new' and sp_rename 'table.column', 'new', 'COLUMN'.
    Statement parseRename(size_t b, size_t e) const
    {
        std::vector<std::string> args;
        // Each argument must be exactly one string literal. The 2- or 3-argument check then
        // separates the table and column forms before SqliteTranslation::rename builds the
        // statement.
        for (auto [ib, ie] : commaItems(b, e)) {
            if (ie != ib + 1 ||
                !(m_tokens[ib].kind == Token::Str || m_tokens[ib].kind == Token::NStr))
                failNear(ib);
            args.emplace_back(m_tokens[ib].text);
        }
        if (args.size() < 2 || args.size() > 3)
            failNear(e);
        return m_sqlite.rename(args, b);
    }

    bool isModuleWordAt(size_t i) const
    {
        // PROC is accepted as shorthand for PROCEDURE; all three forms lead to parseModule or
        // parseDropModule.
        return isWordAt(i, "PROCEDURE") || isWordAt(i, "PROC") || isWordAt(i, "FUNCTION");
    }

    // The last part of a dotted name starting at m_pos; moves past it.
    std::string readQualifiedName()
    {
        // Each part goes through readName, so keywords are refused. Only the last part is kept:
        // "dbo.p" gives "p".
        std::string n = readName();
        while (isPunctAt(m_pos, ".")) {
            ++m_pos;
            n = readName();
        }
        return n;
    }

    // CREATE/ALTER PROCEDURE or FUNCTION: kept so that scripts can create, find and drop
    // them; the stand-in does not run them. They take the rest of the batch.
    Statement parseModule(bool replace)
    {
        const size_t start = m_pos;
        Statement s;
        s.kind = Statement::Kind::CreateModule;
        // flag is true for ALTER and false for CREATE, so the session can tell a replacement from
        // a new module.
        s.flag = replace;
        s.objectType = isWordAt(m_pos + 1, "FUNCTION") ? "function" : "procedure";
        m_pos += 2;
        s.name = readQualifiedName();
        // The definition is rebuilt from CREATE or ALTER onwards, joining each token's raw text
        // with one space. Original spacing between tokens is therefore not kept.
        for (size_t i = start; i < m_tokens.size(); ++i) {
            if (i != start)
                s.definition += ' ';
            s.definition += m_tokens[i].raw;
        }
        // The module swallows every remaining token of the batch, so its body is never parsed as
        // statements.
        m_pos = m_tokens.size();
        return s;
    }

    Statement parseDropModule()
    {
        Statement s;
        s.kind = Statement::Kind::DropModule;
        s.objectType = isWordAt(m_pos + 1, "FUNCTION") ? "function" : "procedure";
        m_pos += 2;
        s.names.push_back(readQualifiedName());
        // DROP PROCEDURE a, b drops several modules; only each name's last dotted part is
        // recorded.
        while (isPunctAt(m_pos, ",")) {
            ++m_pos;
            s.names.push_back(readQualifiedName());
        }
        expectStatementEnd();
        return s;
    }

    Statement parsePlain()
    {
        // The translation gets the half-open token range [m_pos, end), and m_pos moves past it.
        const size_t end = endOfPlain(m_pos);
        Statement s = m_sqlite.plainStatement(m_pos, end);
        m_pos = end;
        return s;
    }

    Statement parseCreate()
    {
        size_t k = m_pos + 1;
        if (isWordAt(k, "DATABASE")) {
            m_pos += 2;
            Statement s;
            s.kind = Statement::Kind::CreateDatabase;
            s.name = readName();
            // endOfPlain starts on the database name, one token back, so the first option word is
            // scanned rather than skipped as the lead.
            const size_t end = endOfPlain(m_pos - 1);
            // ON [PRIMARY] (NAME = ..., FILENAME = ...) [, ...] LOG ON (NAME = ..., ...): the
            // logical names are kept; placement, sizes and collation mean nothing here.
            std::string list;
            for (size_t i = m_pos; i < end; ++i) {
                // Each ON switches the list being collected: "L" after LOG ON, "D" otherwise.
                // COLLATE or FOR stops collection. For example, ON PRIMARY (NAME = x_dat, ...) LOG
                // ON (NAME = x_log, ...) yields files ("D", x_dat) and ("L", x_log).
                if (m_tokens[i].is("ON"))
                    list = i > m_pos && m_tokens[i - 1].is("LOG") ? "L" : "D";
                else if (m_tokens[i].is("COLLATE") || m_tokens[i].is("FOR"))
                    list.clear();
                else if (!list.empty() && m_tokens[i].is("NAME") && isPunctAt(i + 1, "=") &&
                         i + 2 < end &&
                         (m_tokens[i + 2].kind == Token::Word ||
                          m_tokens[i + 2].kind == Token::Ident ||
                          m_tokens[i + 2].kind == Token::Str ||
                          m_tokens[i + 2].kind == Token::NStr))
                    s.files.emplace_back(list, std::string(m_tokens[i + 2].text));
            }
            m_pos = end;
            return s;
        }
        if (isWordAt(k, "VIEW")) {
            // A view takes the rest of the batch, as on SQL Server.
            Statement s = m_sqlite.plainStatement(m_pos, m_tokens.size());
            m_pos = m_tokens.size();
            return s;
        }
        if (isModuleWordAt(k))
            return parseModule(false);
        if (isWordAt(k, "TRIGGER")) {
            // A trigger kept but never fired would change what the data become: refuse it.
            Statement s = skipUnsupported("CREATE TRIGGER");
            // skipUnsupported stops at the body's first start word; moving to the end keeps the
            // trigger body from being parsed as statements.
            m_pos = m_tokens.size();
            return s;
        }
        // UNIQUE, CLUSTERED and NONCLUSTERED introduce CREATE ... INDEX, so all of these are plain
        // statements for the translation.
        if (isWordAt(k, "TABLE") || isWordAt(k, "INDEX") || isWordAt(k, "UNIQUE") ||
            isWordAt(k, "CLUSTERED") || isWordAt(k, "NONCLUSTERED"))
            return parsePlain();
        failNear(k);
    }

    Statement parseDropDatabase()
    {
        m_pos += 2;
        Statement s;
        s.kind = Statement::Kind::DropDatabase;
        // DROP DATABASE a, b takes a comma list; every name goes through readName.
        s.names.push_back(readName());
        while (isPunctAt(m_pos, ",")) {
            ++m_pos;
            s.names.push_back(readName());
        }
        expectStatementEnd();
        return s;
    }

    Statement parseAlterDatabase()
    {
        m_pos += 2;
        Statement s;
        s.kind = Statement::Kind::AlterDatabase;
        s.name = readName();
        expectWord("SET");
        const Token* opt = tokenAt(m_pos);
        if (opt == nullptr || opt->kind != Token::Word)
            failNear(m_pos);
        const std::string o = upperAscii(opt->text);
        ++m_pos;
        // Only OFFLINE and ONLINE are recorded, with flag true for ONLINE. A recovery model or
        // user-access mode is checked and then dropped.
        if (o == "OFFLINE" || o == "ONLINE") {
            s.stateChange = true;
            s.flag = o == "ONLINE";
        } else if (o == "RECOVERY") {
            if (!(isWordAt(m_pos, "SIMPLE") || isWordAt(m_pos, "FULL") ||
                  isWordAt(m_pos, "BULK_LOGGED")))
                failNear(m_pos);
            ++m_pos;
        } else if (o != "SINGLE_USER" && o != "MULTI_USER" && o != "RESTRICTED_USER") {
            failNear(m_pos - 1);
        }
        // Termination clauses: WITH NO_WAIT, WITH ROLLBACK IMMEDIATE, or WITH ROLLBACK AFTER n
        // [SECONDS]. Only IMMEDIATE is recorded; the number of seconds is read and discarded.
        if (isWordAt(m_pos, "WITH")) {
            ++m_pos;
            if (isWordAt(m_pos, "NO_WAIT")) {
                ++m_pos;
            } else {
                expectWord("ROLLBACK");
                if (isWordAt(m_pos, "IMMEDIATE")) {
                    ++m_pos;
                    s.rollbackImmediate = true;
                } else {
                    expectWord("AFTER");
                    readInteger();
                    if (isWordAt(m_pos, "SECONDS"))
                        ++m_pos;
                }
            }
        }
        expectStatementEnd();
        return s;
    }

    // DISK = 'path' (one device only).
    std::string readBackupDevice()
    {
        // TAPE and URL are refused by name. A comma after the path, meaning a second device, fails
        // too.
        if (isWordAt(m_pos, "TAPE") || isWordAt(m_pos, "URL"))
            failNear(m_pos);
        expectWord("DISK");
        if (!isPunctAt(m_pos, "="))
            failNear(m_pos);
        ++m_pos;
        std::string path = readString();
        if (isPunctAt(m_pos, ","))
            failNear(m_pos);
        return path;
    }

    // WITH options shared by BACKUP and RESTORE; MOVE only for RESTORE.
    void readWithOptions(Statement& s, bool restore)
    {
        if (!isWordAt(m_pos, "WITH"))
            return;
        ++m_pos;
        for (;;) {
            const Token* t = tokenAt(m_pos);
            if (t == nullptr || t->kind != Token::Word)
                failNear(m_pos);
            const std::string o = upperAscii(t->text);
            ++m_pos;
            // STATS without "=" means 10, and so does a value outside 1..100. For example, STATS =
            // 0 or STATS = 250 both give 10.
            if (o == "STATS") {
                s.stats = 10;
                if (isPunctAt(m_pos, "=")) {
                    ++m_pos;
                    s.stats = readInteger();
                }
                if (s.stats <= 0 || s.stats > 100)
                    s.stats = 10;
            } else if (o == "INIT" || o == "NOINIT") {
                s.init = o == "INIT";
            } else if (restore && o == "MOVE") {
                std::string logical = readString();
                expectWord("TO");
                s.moves.emplace_back(std::move(logical), readString());
            } else if (o == "NAME" || o == "DESCRIPTION" || o == "MEDIANAME" ||
                       o == "MEDIADESCRIPTION" || o == "PASSWORD" || o == "MEDIAPASSWORD") {
                // These options take a string that is read for syntax and then dropped.
                if (!isPunctAt(m_pos, "="))
                    failNear(m_pos);
                ++m_pos;
                readString();
            } else if (o == "FILE" || o == "BUFFERCOUNT" || o == "MAXTRANSFERSIZE" ||
                       o == "BLOCKSIZE" || o == "RETAINDAYS") {
                if (!isPunctAt(m_pos, "="))
                    failNear(m_pos);
                ++m_pos;
                const int v = readInteger();
                // FILE must be 1. Any other value turns the statement Unsupported, but parsing
                // goes on so the rest of the statement is still consumed.
                if (o == "FILE" && v != 1) {
                    s.kind = Statement::Kind::Unsupported;
                    s.error = {
                        3013, 1, 16,
                        "The stand-in server keeps one backup set per file; FILE must be 1."};
                }
            } else if (o == "DIFFERENTIAL" || o == "NORECOVERY" || o == "STANDBY") {
                s.kind = Statement::Kind::Unsupported;
                s.error = {40000, 1, 16, "The stand-in server does not support " + o + "."};
            } else {
                static const std::set<std::string> accepted = {"NOUNLOAD",
                                                               "UNLOAD",
                                                               "SKIP",
                                                               "NOSKIP",
                                                               "FORMAT",
                                                               "NOFORMAT",
                                                               "REWIND",
                                                               "NOREWIND",
                                                               "CHECKSUM",
                                                               "NO_CHECKSUM",
                                                               "COPY_ONLY",
                                                               "COMPRESSION",
                                                               "NO_COMPRESSION",
                                                               "CONTINUE_AFTER_ERROR",
                                                               "STOP_ON_ERROR",
                                                               "RESTART",
                                                               "REPLACE",
                                                               "RECOVERY",
                                                               "KEEP_REPLICATION",
                                                               "RESTRICTED_USER",
                                                               "NOREWIND"};
                // Flag options from this list are accepted without effect, except REPLACE. REPLACE
                // and RECOVERY are refused outside RESTORE.
                if (!accepted.contains(o) || (o == "REPLACE" && !restore) ||
                    (o == "RECOVERY" && !restore))
                    failNear(m_pos - 1);
                s.replace = s.replace || o == "REPLACE";
            }
            if (!isPunctAt(m_pos, ","))
                break;
            ++m_pos;
        }
    }

    Statement parseBackup()
    {
        ++m_pos;
        // BACKUP LOG and BACKUP TRANSACTION are skipped up to the statement's end. m_pos is on LOG
        // here, so endOfPlain skips that word as the lead.
        if (isWordAt(m_pos, "LOG") || isWordAt(m_pos, "TRANSACTION"))
            return skipUnsupported("BACKUP LOG");
        expectWord("DATABASE");
        Statement s;
        s.kind = Statement::Kind::Backup;
        s.name = readName();
        expectWord("TO");
        s.path = readBackupDevice();
        readWithOptions(s, false);
        expectStatementEnd();
        return s;
    }

    Statement parseRestore()
    {
        ++m_pos;
        Statement s;
        if (isWordAt(m_pos, "FILELISTONLY") || isWordAt(m_pos, "VERIFYONLY")) {
            s.kind = isWordAt(m_pos, "FILELISTONLY") ? Statement::Kind::RestoreFileList
                                                     : Statement::Kind::RestoreVerify;
            ++m_pos;
            expectWord("FROM");
            s.path = readBackupDevice();
            readWithOptions(s, true);
            // MOVE makes no sense for FILELISTONLY or VERIFYONLY and fails, unless an option has
            // already made the statement Unsupported.
            if (s.kind != Statement::Kind::Unsupported && !s.moves.empty())
                failNear(m_pos);
            expectStatementEnd();
            return s;
        }
        // The other RESTORE forms are skipped with an error naming the word that follows RESTORE.
        if (isWordAt(m_pos, "LOG") || isWordAt(m_pos, "HEADERONLY") || isWordAt(m_pos, "LABELONLY"))
            return skipUnsupported("RESTORE " + upperAscii(m_tokens[m_pos].text));
        expectWord("DATABASE");
        s.kind = Statement::Kind::Restore;
        s.name = readName();
        expectWord("FROM");
        s.path = readBackupDevice();
        readWithOptions(s, true);
        expectStatementEnd();
        return s;
    }

    Statement parseWaitfor()
    {
        ++m_pos;
        if (!isWordAt(m_pos, "DELAY"))
            return skipUnsupported("WAITFOR without DELAY");
        ++m_pos;
        const std::string text = readString();
        Statement s;
        s.kind = Statement::Kind::Waitfor;
        // hh:mm[:ss[.mmm]]
        int h = 0, m = 0, sec = 0, ms = 0;
        char c1 = 0, c2 = 0, c3 = 0;
        char extra = 0;
        // sscanf returns the number of fields assigned, with %c taking each separator. Only 3, 5
        // or 7 fields with the right separators are valid; a trailing character makes the count 4,
        // 6 or 8 and the time is refused.
        const int n =
            std::sscanf(text.c_str(), "%d%c%d%c%d%c%d%c", &h, &c1, &m, &c2, &sec, &c3, &ms, &extra);
        const bool ok = (n == 3 && c1 == ':') || (n == 5 && c1 == ':' && c2 == ':') ||
                        (n == 7 && c1 == ':' && c2 == ':' && c3 == '.');
        if (!ok || h < 0 || h > 23 || m < 0 || m > 59 || sec < 0 || sec > 59 || ms < 0 ||
            ms > 999) {
            s.kind = Statement::Kind::Unsupported;
            s.error = {148, 1, 15,
                       "Incorrect time syntax in time string '" + text + "' used with WAITFOR."};
        }
        // Example: '00:00:02.500' gives 2 s + 500 ms = 2500 ms, and '01:30' gives (60 + 30) × 60 ×
        // 1000 = 5,400,000 ms. The long arithmetic keeps 23:59:59 from overflowing.
        s.delayMs = ((h * 60L + m) * 60L + sec) * 1000L + ms;
        expectStatementEnd();
        return s;
    }

    size_t endOfExpression(size_t from) const
    {
        // Unlike endOfPlain, the token at from is included and there are no exceptions: any start
        // word at depth 0 ends the expression. "IF @x = 1 SELECT 1" thus stops before SELECT.
        int depth = 0;
        size_t i = from;
        for (; i < m_tokens.size(); ++i) {
            if (m_tokens[i].isPunct("("))
                ++depth;
            else if (m_tokens[i].isPunct(")"))
                --depth;
            else if (depth == 0 && (m_tokens[i].isPunct(";") ||
                                    (m_tokens[i].kind == Token::Word &&
                                     startWords().contains(upperAscii(m_tokens[i].text)))))
                break;
        }
        return i;
    }

    Statement parsePrint()
    {
        ++m_pos;
        const size_t end = endOfExpression(m_pos);
        // PRINT with nothing after it fails. Otherwise the expression is translated and wrapped as
        // a one-value SELECT for the session to run.
        if (end == m_pos)
            failNear(m_pos);
        Statement s;
        s.kind = Statement::Kind::Print;
        s.sqlite.push_back("SELECT " + m_sqlite.expression(m_pos, end));
        m_pos = end;
        return s;
    }

    Statement parseRaiserror()
    {
        ++m_pos;
        if (!isPunctAt(m_pos, "("))
            failNear(m_pos);
        ++m_pos;
        Statement s;
        s.kind = Statement::Kind::Raiserror;
        // Message and substitution arguments are expressions; severity and state numbers.
        std::vector<std::pair<size_t, size_t>> args;
        int depth = 0;
        size_t b = m_pos;
        // Arguments split at commas outside nested parentheses. The ")" at depth 0 closes the
        // list, and an empty argument such as "(,1,1)" fails.
        for (;; ++m_pos) {
            if (m_pos >= m_tokens.size())
                failNear(m_pos);
            if (m_tokens[m_pos].isPunct("("))
                ++depth;
            else if (m_tokens[m_pos].isPunct(")") && depth > 0)
                --depth;
            else if (depth == 0 && (m_tokens[m_pos].isPunct(",") || m_tokens[m_pos].isPunct(")"))) {
                if (b == m_pos)
                    failNear(m_pos);
                args.emplace_back(b, m_pos);
                b = m_pos + 1;
                if (m_tokens[m_pos].isPunct(")"))
                    break;
            }
        }
        ++m_pos;
        if (args.size() < 3)
            failNear(m_pos - 1);
        const Token& msg = m_tokens[args[0].first];
        // Only a single string literal is accepted as the message; a message number or a variable
        // makes the statement Unsupported.
        if (args[0].second - args[0].first != 1 ||
            !(msg.kind == Token::Str || msg.kind == Token::NStr))
            return skipUnsupported("RAISERROR with a message number");
        // sqlite[0] holds the message text, and each later entry is a SELECT for one substitution
        // argument, in order.
        s.sqlite.emplace_back(msg.text);
        const size_t keep = m_pos;
        m_pos = args[1].first;
        // Severity and state must each be one integer, with optional sign, filling exactly their
        // argument range. "16 + 1" is refused.
        s.severity = readInteger();
        if (m_pos != args[1].second)
            failNear(m_pos);
        m_pos = args[2].first;
        s.state = readInteger();
        if (m_pos != args[2].second)
            failNear(m_pos);
        for (size_t a = 3; a < args.size(); ++a)
            s.sqlite.push_back("SELECT " + m_sqlite.expression(args[a].first, args[a].second));
        // m_pos returns to just after ")", where it was before severity and state were re-read.
        m_pos = keep;
        if (isWordAt(m_pos, "WITH")) {
            ++m_pos;
            for (;;) {
                if (!(isWordAt(m_pos, "LOG") || isWordAt(m_pos, "NOWAIT") ||
                      isWordAt(m_pos, "SETERROR")))
                    failNear(m_pos);
                // flag records whether LOG appeared; NOWAIT and SETERROR are accepted without
                // effect.
                s.flag = s.flag || isWordAt(m_pos, "LOG");
                ++m_pos;
                if (!isPunctAt(m_pos, ","))
                    break;
                ++m_pos;
            }
        }
        expectStatementEnd();
        return s;
    }

    Statement parseIf()
    {
        ++m_pos;
        const size_t end = endOfExpression(m_pos);
        // The condition must be followed by a statement. A condition running to the end of the
        // batch or to ";" fails.
        if (end == m_pos || end >= m_tokens.size() || m_tokens[end].isPunct(";"))
            failNear(end);
        Statement s;
        s.kind = Statement::Kind::If;
        // The condition becomes a query returning 1 or 0, so the session can choose the branch
        // from one value.
        s.sqlite.push_back("SELECT CASE WHEN (" + m_sqlite.expression(m_pos, end) +
                           ") THEN 1 ELSE 0 END");
        m_pos = end;
        // The body is exactly one statement; BEGIN ... END is how several statements are grouped.
        // ELSE is recognised only directly after that statement.
        s.body.push_back(parseStatement());
        if (isWordAt(m_pos, "ELSE")) {
            ++m_pos;
            if (m_pos >= m_tokens.size())
                failNear(m_pos);
            s.elseBody.push_back(parseStatement());
        }
        return s;
    }

    Statement parseBegin()
    {
        ++m_pos;
        Statement s;
        if (isWordAt(m_pos, "TRAN") || isWordAt(m_pos, "TRANSACTION")) {
            ++m_pos;
            s.kind = Statement::Kind::BeginTran;
            // A transaction name is optional and read with readName, so it cannot be a keyword.
            if (!atStatementEnd())
                readName();
            expectStatementEnd();
            return s;
        }
        if (isWordAt(m_pos, "DISTRIBUTED") || isWordAt(m_pos, "TRY"))
            failNear(m_pos);
        s.kind = Statement::Kind::Block;
        // Semicolons inside the block are skipped before each statement. Reaching the end of
        // tokens without END fails.
        for (;;) {
            skipSemicolons();
            if (m_pos >= m_tokens.size())
                failNear(m_pos);
            if (isWordAt(m_pos, "END")) {
                ++m_pos;
                break;
            }
            s.body.push_back(parseStatement());
        }
        return s;
    }

    Statement parseEndTransaction(bool commit)
    {
        ++m_pos;
        Statement s;
        s.kind = commit ? Statement::Kind::CommitTran : Statement::Kind::RollbackTran;
        // TRAN, TRANSACTION and WORK are optional noise words; a name may follow.
        if (isWordAt(m_pos, "TRAN") || isWordAt(m_pos, "TRANSACTION") || isWordAt(m_pos, "WORK"))
            ++m_pos;
        if (!atStatementEnd())
            readName();
        expectStatementEnd();
        return s;
    }

    Statement parseSet()
    {
        ++m_pos;
        const Token* t = tokenAt(m_pos);
        if (t == nullptr)
            failNear(m_pos);
        // Assigning to a variable with SET is not supported and is skipped to the statement's end.
        if (t->kind == Token::Var)
            return skipUnsupported("variables");
        if (t->kind != Token::Word)
            failNear(m_pos);
        Statement s;
        const std::string o = upperAscii(t->text);
        ++m_pos;
        if (o == "NOCOUNT" || o == "IMPLICIT_TRANSACTIONS") {
            s.kind = o == "NOCOUNT" ? Statement::Kind::SetNocount
                                    : Statement::Kind::SetImplicitTransactions;
            if (!(isWordAt(m_pos, "ON") || isWordAt(m_pos, "OFF")))
                failNear(m_pos);
            // flag is true for ON and false for OFF; any other value fails.
            s.flag = isWordAt(m_pos, "ON");
            ++m_pos;
            expectStatementEnd();
            return s;
        }
        // Session options (ANSI_NULLS, QUOTED_IDENTIFIER, DATEFORMAT, IDENTITY_INSERT t, ...)
        // change nothing the stand-in keeps.
        s.kind = Statement::Kind::NoOp;
        if (o == "TRANSACTION") {
            // SET TRANSACTION ISOLATION LEVEL ... contains no start words, so endOfExpression
            // reaches the statement's end.
            m_pos = endOfExpression(m_pos);
            return s;
        }
        if (o == "ROWCOUNT") {
            // SET ROWCOUNT 0 is accepted as a no-op; any other count is skipped as unsupported.
            if (readInteger() != 0)
                return skipUnsupported("SET ROWCOUNT");
            expectStatementEnd();
            return s;
        }
        // At least one token must follow the option name. Everything up to the statement's end is
        // then skipped, e.g. SET IDENTITY_INSERT t ON.
        if (atStatementEnd())
            failNear(m_pos);
        while (!atStatementEnd())
            ++m_pos;
        return s;
    }

    SqliteTranslation m_sqlite;
    size_t m_pos = 0;                 // the next token to read
    std::set<std::string> m_declared; // the batch's variables so far, in upper case
};

} // namespace

std::vector<Statement> parseBatch(std::string_view sql)
{
    // The token list lives only in this call; statements are built from it before it goes out of
    // scope.
    const TokenList tokens = tokenize(sql);
    Parser parser(tokens.tokens);
    return parser.allStatements();
}

std::string objectName(std::string_view q)
{
    // The last dot-separated part outside brackets and quotes.
    size_t partStart = 0;
    char inQuote = 0;
    // Dots inside [...] or "..." do not split parts. For example, in dbo.[my.table] only the first
    // dot counts.
    for (size_t i = 0; i < q.size(); ++i) {
        const char c = q[i];
        if (inQuote) {
            if (c == inQuote)
                inQuote = 0;
        } else if (c == '[') {
            inQuote = ']';
        } else if (c == '"') {
            inQuote = '"';
        } else if (c == '.') {
            partStart = i + 1;
        }
    }
    // Trailing whitespace is trimmed, then one enclosing pair of brackets or double quotes is
    // removed, so dbo.[my.table] gives my.table.
    std::string part(q.substr(partStart));
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back())))
        part.pop_back();
    if (part.size() >= 2 && ((part.front() == '[' && part.back() == ']') ||
                             (part.front() == '"' && part.back() == '"')))
        part = part.substr(1, part.size() - 2);
    return part;
}

int objectId(std::string_view name)
{
    // 32-bit FNV-1a over the lower-cased bytes, so names differing only in ASCII case get the same
    // id.
    uint32_t h = 2166136261u;
    for (char c : name) {
        h ^= static_cast<uint8_t>(std::tolower(static_cast<unsigned char>(c)));
        h *= 16777619u;
    }
    // Clearing the top bit keeps the id a non-negative int. A hash of 0 becomes 1, so an id is
    // never zero.
    h &= 0x7FFFFFFF;
    return h == 0 ? 1 : static_cast<int>(h);
}

} // namespace standin

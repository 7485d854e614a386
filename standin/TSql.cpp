// Tokenizer and statement parser for the T-SQL that upgrade scripts and the upgrade tool send.
// Statements for tables and data are translated into SQLite's dialect; the server-level ones
// (USE, BACKUP, RESTORE, ALTER DATABASE, ...) become statements the session carries out itself.
#include "TSql.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>

namespace standin
{

namespace
{

// Folds ASCII letters to upper case for every keyword comparison in the parser, so the lookups in
// startWords and isTypeName ignore case. The cast to unsigned char keeps bytes above 0x7F in the
// range std::toupper accepts.
std::string upper(std::string_view s)
{
    std::string u(s);
    for (char& c : u)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// '#' may begin a word, so a temp table name such as #work is one Word token. Bytes of 0x80 and up
// are word bytes, so a multibyte UTF-8 name stays in one token. Digits and '@' are left out
// because the tokenizer sends them to the number and variable branches first.
bool isWordStart(unsigned char c)
{
    return std::isalpha(c) || c == '_' || c == '#' || c >= 0x80;
}
// Inside a word, digits, '@' and '$' are also allowed. tokenize uses this for the tails of words
// and of @ / @@ variables alike, so a name like a$b@c is a single token.
bool isWordChar(unsigned char c)
{
    return std::isalnum(c) || c == '_' || c == '#' || c == '@' || c == '$' || c >= 0x80;
}

// Wraps a name in double quotes and doubles any embedded double quote, so a"b becomes "a""b". The
// output is always a quoted SQLite identifier, whatever brackets or quotes the name had in T-SQL.
std::string quoteIdent(std::string_view name)
{
    std::string q = "\"";
    for (char c : name) {
        q += c;
        if (c == '"')
            q += '"';
    }
    return q + "\"";
}

// Rebuilds a SQL text literal from a token's unescaped contents, doubling each single quote, so
// O'Neil becomes 'O''Neil'.
std::string quoteString(std::string_view text)
{
    std::string q = "'";
    for (char c : text) {
        q += c;
        if (c == '\'')
            q += '\'';
    }
    return q + "'";
}

// Every parse failure in this file is built here, so the message always quotes the text that
// fail() picked for the offending token.
SqlError syntaxNear(std::string_view what)
{
    return {102, 1, 15, "Incorrect syntax near '" + std::string(what) + "'."};
}

// Words that begin a statement: a plain statement ends where one of them starts.
const std::set<std::string>& startWords()
{
    // A function-local static, built once on first use. scanPlain, scanExpression, atStatementEnd
    // and name() all consult it, which is why a bare word from this list can never be used as a
    // name or appear mid-statement outside parentheses.
    static const std::set<std::string> words = {
        "SELECT", "INSERT",  "UPDATE",   "DELETE",    "CREATE",  "DROP", "ALTER",   "USE",
        "BACKUP", "RESTORE", "PRINT",    "RAISERROR", "WAITFOR", "IF",   "ELSE",    "BEGIN",
        "END",    "COMMIT",  "ROLLBACK", "SET",       "DECLARE", "EXEC", "EXECUTE", "TRUNCATE",
        "GO",     "RETURN",  "WHILE",    "GRANT",     "REVOKE",  "DENY", "SAVE"};
    return words;
}

bool isTypeName(const std::string& name)
{
    // Only translateTokens asks this, to decide whether a bracketed identifier that follows a name
    // is a column type. The name is upper-cased first, so [nvarchar] and [NVARCHAR] both match.
    static const std::set<std::string> types = {"BIGINT",
                                                "INT",
                                                "SMALLINT",
                                                "TINYINT",
                                                "BIT",
                                                "DECIMAL",
                                                "NUMERIC",
                                                "MONEY",
                                                "SMALLMONEY",
                                                "FLOAT",
                                                "REAL",
                                                "DATETIME",
                                                "SMALLDATETIME",
                                                "CHAR",
                                                "VARCHAR",
                                                "NCHAR",
                                                "NVARCHAR",
                                                "TEXT",
                                                "NTEXT",
                                                "BINARY",
                                                "VARBINARY",
                                                "IMAGE",
                                                "UNIQUEIDENTIFIER"};
    return types.count(upper(name)) > 0;
}

// A recursive-descent parser over one batch. It owns the token vector, and m_p is its cursor.
// batch() calls statement() repeatedly; statement() dispatches on the leading word to a handler
// that moves m_p past what it consumed. Plain table and data statements are bounded by scanPlain
// and rewritten by translatePlain and translateTokens. Any error is thrown as SqlError and ends
// parsing of the whole batch.
class Parser
{
public:
    // Takes the tokens by value and moves them in, so the parser owns them for as long as it
    // lives.
    explicit Parser(std::vector<Token> tokens) : m_t(std::move(tokens)) {}

    // The comma operator runs skipSemicolons before each bounds test. Leading, trailing and
    // repeated ';' therefore yield no statements, and an empty batch yields an empty vector. The
    // handlers move m_p past at least the leading word, which keeps the loop advancing.
    std::vector<Statement> batch()
    {
        std::vector<Statement> out;
        while (skipSemicolons(), m_p < m_t.size())
            out.push_back(statement());
        return out;
    }

private:
    // Bounds-checked lookahead: past the end these give nullptr or false, so checks such as
    // wordAt(m_p + 1, ...) never read outside the vector.
    const Token* at(size_t i) const { return i < m_t.size() ? &m_t[i] : nullptr; }
    bool wordAt(size_t i, std::string_view w) const { return i < m_t.size() && m_t[i].is(w); }
    bool punctAt(size_t i, std::string_view p) const { return i < m_t.size() && m_t[i].isPunct(p); }
    void skipSemicolons()
    {
        while (punctAt(m_p, ";"))
            ++m_p;
    }

    // An index past the end reports the batch's last token, so running out of input names the
    // final word. Identifiers and strings are shown by their unquoted text, and other tokens by
    // their source spelling. An empty batch reports near ''.
    [[noreturn]] void fail(size_t i) const
    {
        if (m_t.empty())
            throw syntaxNear("");
        const Token& t = i < m_t.size() ? m_t[i] : m_t.back();
        throw syntaxNear(t.kind == Token::Ident || t.kind == Token::Str || t.kind == Token::NStr
                             ? t.text
                             : t.raw);
    }
    void expectWord(std::string_view w)
    {
        if (!wordAt(m_p, w))
            fail(m_p);
        ++m_p;
    }
    // A database or object name: a word or a bracketed identifier.
    std::string name()
    {
        // Accepts a bare word or a bracketed or double-quoted identifier, and returns it without
        // its quotes. A bare word that starts a statement is refused, so USE SELECT fails while
        // USE [SELECT] passes, because Ident tokens skip that check.
        const Token* t = at(m_p);
        if (t == nullptr || !(t->kind == Token::Word || t->kind == Token::Ident))
            fail(m_p);
        if (t->kind == Token::Word && startWords().count(upper(t->text)) > 0)
            fail(m_p);
        ++m_p;
        return t->text;
    }
    std::string stringLiteral()
    {
        // Accepts both '...' and N'...', and returns the contents with doubled quotes already
        // undone by the tokenizer.
        const Token* t = at(m_p);
        if (t == nullptr || !(t->kind == Token::Str || t->kind == Token::NStr))
            fail(m_p);
        ++m_p;
        return t->text;
    }
    int number()
    {
        // The minus sign is its own Punct token, so "-5" arrives as '-' then 5. At most nine
        // digits are accepted, so std::stoi always fits in an int. A decimal such as 10.5 or an
        // exponent such as 1e3 fails, because the text must be all digits.
        bool negative = false;
        if (punctAt(m_p, "-"))
            negative = true, ++m_p;
        const Token* t = at(m_p);
        if (t == nullptr || t->kind != Token::Num ||
            !std::all_of(t->text.begin(), t->text.end(), ::isdigit) || t->text.size() > 9)
            fail(m_p);
        ++m_p;
        const int v = std::stoi(t->text);
        return negative ? -v : v;
    }
    // End of the statement's own tokens at the current level (not consumed).
    bool atStatementEnd() const
    {
        // A statement ends at the end of the batch, at ';', or at any word that begins a
        // statement. So USE db PRINT 'x' ends the USE at PRINT with no semicolon, as T-SQL allows.
        if (m_p >= m_t.size() || punctAt(m_p, ";"))
            return true;
        return m_t[m_p].kind == Token::Word && startWords().count(upper(m_t[m_p].text)) > 0;
    }
    void expectStatementEnd()
    {
        if (!atStatementEnd())
            fail(m_p);
    }

    // Where a plain statement beginning at `from` ends (index of the first token after it).
    size_t scanPlain(size_t from) const
    {
        // Walks forward from the token after the lead, tracking parenthesis depth, CASE nesting
        // and a few flags. It returns the first depth-0 start word that begins a new statement
        // rather than belonging to this one. For UPDATE t SET a = 1 SELECT 1, the first SET is
        // taken as UPDATE's clause and the index of SELECT is returned. The result is m_t.size()
        // when nothing stops it.
        const std::string lead = upper(m_t[from].text);
        // Anything inside parentheses, such as a subquery (SELECT ...), never ends the statement,
        // because start words are only checked at depth 0.
        int depth = 0;
        // END is a start word, so without counting CASE levels the END of a CASE expression would
        // be taken as the end of the statement.
        int caseDepth = 0;
        bool sawSet = false;
        // Once VALUES or DEFAULT VALUES has been seen, a later SELECT starts a new statement;
        // before that, INSERT's first SELECT is its source.
        bool insertSource = false; // INSERT has its VALUES or SELECT
        size_t i = from + 1;
        for (; i < m_t.size(); ++i) {
            const Token& t = m_t[i];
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
            const std::string w = upper(t.text);
            // Checked for any lead word, but only the INSERT test below reads the flag.
            if (w == "VALUES" || w == "DEFAULT")
                insertSource = true;
            if (w == "CASE") {
                ++caseDepth;
                continue;
            }
            // Inside a CASE every word is skipped except END, which closes one level; a nested
            // CASE raises the count again.
            if (caseDepth > 0) {
                if (w == "END")
                    --caseDepth;
                continue;
            }
            if (startWords().count(w) == 0)
                continue;
            // The scan starts at from + 1, so i - 1 is always a valid index here.
            const Token& prev = m_t[i - 1];
            // Only UPDATE's first SET is its own clause. A second SET, such as SET NOCOUNT ON
            // after an UPDATE, begins the next statement.
            if (w == "SET" && lead == "UPDATE" && !sawSet) {
                sawSet = true;
                continue;
            }
            if (w == "SELECT" && lead == "INSERT" && !insertSource) {
                insertSource = true;
                continue;
            }
            // The SELECT after UNION, UNION ALL, EXCEPT or INTERSECT continues the same query.
            if (w == "SELECT" &&
                (prev.is("UNION") || prev.is("ALL") || prev.is("EXCEPT") || prev.is("INTERSECT")))
                continue;
            // ON DELETE and ON UPDATE are foreign-key actions inside a table definition, not new
            // statements.
            if ((w == "DELETE" || w == "UPDATE") && prev.is("ON"))
                continue;
            // In ALTER TABLE t ALTER COLUMN ... or DROP COLUMN / DROP CONSTRAINT, the inner ALTER
            // or DROP belongs to the statement.
            if ((w == "ALTER" || w == "DROP") && lead == "ALTER" &&
                (wordAt(i + 1, "COLUMN") || wordAt(i + 1, "CONSTRAINT")))
                continue;
            return i;
        }
        return i;
    }

    Statement statement()
    {
        // A bare procedure name is accepted only as the batch's first statement, the one place
        // T-SQL lets EXEC be left out.
        const size_t start = m_p;
        const bool first = start == 0;
        // Callers only get here with m_p inside the vector: batch checks the bound, and the IF,
        // ELSE and BEGIN handlers check it before recursing.
        const Token& t = m_t[m_p];
        if (t.kind != Token::Word) {
            if (t.kind == Token::Ident && first)
                return procedureCall(t.text);
            fail(m_p);
        }
        const std::string w = upper(t.text);
        // These are bounded by scanPlain and handed whole to translatePlain for SQLite.
        if (w == "SELECT" || w == "INSERT" || w == "UPDATE" || w == "DELETE" || w == "TRUNCATE")
            return plain();
        if (w == "CREATE")
            return create();
        // DROP DATABASE and DROP PROCEDURE/FUNCTION become statements the session carries out.
        // DROP TABLE, INDEX or VIEW goes to SQLite through plain().
        if (w == "DROP") {
            if (wordAt(m_p + 1, "DATABASE"))
                return dropDatabase();
            if (moduleWord(m_p + 1))
                return dropModule();
            return plain();
        }
        // Only ALTER DATABASE, ALTER PROCEDURE/FUNCTION and ALTER TABLE are recognised; anything
        // else fails, naming the second word.
        if (w == "ALTER") {
            if (wordAt(m_p + 1, "DATABASE"))
                return alterDatabase();
            if (moduleWord(m_p + 1))
                return module(true);
            if (wordAt(m_p + 1, "TABLE"))
                return plain();
            fail(m_p + 1);
        }
        // USE takes exactly one name; any extra token before the statement end is a syntax error.
        if (w == "USE") {
            ++m_p;
            Statement s;
            s.kind = Statement::Kind::Use;
            s.name = name();
            expectStatementEnd();
            return s;
        }
        if (w == "BACKUP")
            return backup();
        if (w == "RESTORE")
            return restore();
        if (w == "WAITFOR")
            return waitfor();
        if (w == "PRINT")
            return print();
        if (w == "RAISERROR")
            return raiserror();
        if (w == "IF")
            return ifStatement();
        if (w == "BEGIN")
            return begin();
        if (w == "COMMIT" || w == "ROLLBACK")
            return endTransaction(w == "COMMIT");
        if (w == "SET")
            return set();
        // The procedure name after EXEC may be a word or a bracketed identifier; procedureCall
        // then follows any dotted parts.
        if (w == "EXEC" || w == "EXECUTE") {
            ++m_p;
            const Token* p = at(m_p);
            if (p == nullptr || !(p->kind == Token::Word || p->kind == Token::Ident))
                fail(m_p);
            return procedureCall(p->text);
        }
        // These are recognised but refused. unsupported() skips their tokens and returns an
        // Unsupported statement, so the rest of the batch still parses.
        if (w == "DECLARE" || w == "WHILE" || w == "RETURN" || w == "GRANT" || w == "REVOKE" ||
            w == "DENY" || w == "SAVE")
            return unsupported(w);
        // Any other non-start word at the very start of the batch is taken as a procedure name;
        // anywhere else it is a syntax error.
        if (startWords().count(w) == 0 && first)
            return procedureCall(t.text);
        fail(m_p);
    }

    Statement unsupported(const std::string& what)
    {
        // The statement's tokens are skipped with scanPlain, so whatever follows the refused
        // statement is still parsed normally.
        Statement s;
        s.kind = Statement::Kind::Unsupported;
        s.error = {40000, 1, 16, "The stand-in server does not support " + what + "."};
        m_p = scanPlain(m_p);
        return s;
    }

    Statement procedureCall(const std::string& proc)
    {
        // m_p points at the procedure's name token on entry.
        Statement s;
        s.kind = Statement::Kind::Exec;
        s.name = proc;
        // A qualified name: the procedure is its last part.
        while (punctAt(m_p + 1, ".") && m_p + 2 < m_t.size()) {
            m_p += 2;
            s.name = m_t[m_p].text;
        }
        // The arguments are every token after the final name part, up to where scanPlain stops.
        const size_t args = m_p + 1;
        m_p = scanPlain(m_p);
        const std::string called = upper(s.name);
        // sp_rename is the one procedure rewritten into SQLite statements; rename() reads its
        // arguments from the token range just found.
        if (called == "SP_RENAME")
            return rename(args, m_p);
        // Descriptions attached to tables and columns: nothing the stand-in keeps.
        if (called == "SP_ADDEXTENDEDPROPERTY" || called == "SP_UPDATEEXTENDEDPROPERTY" ||
            called == "SP_DROPEXTENDEDPROPERTY")
            s.kind = Statement::Kind::NoOp;
        return s;
    }

    // sp_rename 'table', 'new' and sp_rename 'table.column', 'new', 'COLUMN'.
    Statement rename(size_t b, size_t e) const
    {
        // Each argument must be exactly one string-literal token. So sp_rename 't', 'u' works, but
        // an expression or a bare word as an argument fails at that item.
        std::vector<std::string> args;
        for (auto [ib, ie] : items(b, e)) {
            if (ie != ib + 1 || !(m_t[ib].kind == Token::Str || m_t[ib].kind == Token::NStr))
                fail(ib);
            args.push_back(m_t[ib].text);
        }
        // Fewer than two or more than three arguments fails at the token after the call.
        if (args.size() < 2 || args.size() > 3)
            fail(e);
        Statement s;
        s.kind = Statement::Kind::Sql;
        // With two arguments the object is a table, renamed with SQLite's ALTER TABLE ... RENAME
        // TO.
        const std::string type = args.size() == 3 ? upper(args[2]) : "OBJECT";
        if (type == "COLUMN") {
            const std::string column = objectName(args[0]);
            // Finds the dot before the column part. For 'dbo.T.Col' the length is 9 and the column
            // is "Col", so dot = 9 - 3 - 1 = 5, which is the '.' before Col. For '[T].[Col]' the
            // column is "Col", the trailing ']' subtracts 3 for the brackets and the dot, and dot
            // = 9 - 3 - 3 = 3.
            const size_t dot = args[0].size() - column.size() - (args[0].back() == ']' ? 3 : 1);
            // When the name is shorter than the subtraction assumes, the unsigned dot wraps to a
            // huge value, and the >= test turns that into a syntax error. A name without a dot
            // also fails here.
            if (column.empty() || dot >= args[0].size() || args[0][dot] != '.')
                fail(b);
            // The table part goes through objectName too, so 'dbo.T.Col', 'C2', 'COLUMN' yields
            // ALTER TABLE "T" RENAME COLUMN "Col" TO "C2".
            s.sqlite.push_back("ALTER TABLE " + quoteIdent(objectName(args[0].substr(0, dot))) +
                               " RENAME COLUMN " + quoteIdent(column) + " TO " +
                               quoteIdent(args[1]));
        } else if (type == "OBJECT") {
            s.sqlite.push_back("ALTER TABLE " + quoteIdent(objectName(args[0])) + " RENAME TO " +
                               quoteIdent(args[1]));
        } else {
            // Other object types, such as INDEX, are refused with a message that quotes the type
            // as the script wrote it.
            s.kind = Statement::Kind::Unsupported;
            s.error = {40000, 1, 16,
                       "The stand-in server does not rename " + args[2] + " objects."};
        }
        return s;
    }

    bool moduleWord(size_t i) const
    {
        // PROC is accepted as the short form of PROCEDURE; both map to the object type
        // "procedure".
        return wordAt(i, "PROCEDURE") || wordAt(i, "PROC") || wordAt(i, "FUNCTION");
    }

    // The last part of a dotted name starting at m_p; moves past it.
    std::string qualifiedName()
    {
        // Each part goes through name(), so every part must be a word or identifier that does not
        // start a statement. Only the last part is returned: dbo.MyProc gives MyProc.
        std::string n = name();
        while (punctAt(m_p, ".")) {
            ++m_p;
            n = name();
        }
        return n;
    }

    // CREATE/ALTER PROCEDURE or FUNCTION: kept so that scripts can create, find and drop
    // them; the stand-in does not run them. They take the rest of the batch.
    Statement module(bool replace)
    {
        // replace is true for ALTER and false for CREATE. m_p points at CREATE or ALTER, so the
        // word after it picks function or procedure.
        const size_t start = m_p;
        Statement s;
        s.kind = Statement::Kind::CreateModule;
        s.flag = replace;
        s.objectType = wordAt(m_p + 1, "FUNCTION") ? "function" : "procedure";
        m_p += 2;
        s.name = qualifiedName();
        // The definition is the raw spelling of each token from CREATE/ALTER to the end of the
        // batch, joined by single spaces. Comments and the original line breaks are not kept,
        // because the tokenizer does not produce tokens for them.
        for (size_t i = start; i < m_t.size(); ++i)
            s.definition += (i == start ? "" : " ") + m_t[i].raw;
        // The module takes the rest of the batch, so nothing after it is parsed as a separate
        // statement.
        m_p = m_t.size();
        return s;
    }

    Statement dropModule()
    {
        Statement s;
        s.kind = Statement::Kind::DropModule;
        s.objectType = wordAt(m_p + 1, "FUNCTION") ? "function" : "procedure";
        m_p += 2;
        // DROP PROCEDURE a, dbo.b yields the names {"a", "b"}; each is reduced to its last dotted
        // part.
        s.names.push_back(qualifiedName());
        while (punctAt(m_p, ",")) {
            ++m_p;
            s.names.push_back(qualifiedName());
        }
        expectStatementEnd();
        return s;
    }

    Statement plain()
    {
        // The end is found before translating, so translatePlain sees exactly this statement's
        // tokens, and the cursor then moves past them.
        const size_t end = scanPlain(m_p);
        Statement s = translatePlain(m_p, end);
        m_p = end;
        return s;
    }

    Statement create()
    {
        size_t k = m_p + 1;
        if (wordAt(k, "DATABASE")) {
            // m_p skips CREATE DATABASE and lands on the database name.
            m_p += 2;
            Statement s;
            s.kind = Statement::Kind::CreateDatabase;
            s.name = name();
            // File placement and collation clauses have no meaning for the stand-in.
            m_p = scanPlain(m_p - 1);
            return s;
        }
        if (wordAt(k, "VIEW")) {
            // A view takes the rest of the batch, as on SQL Server.
            Statement s = translatePlain(m_p, m_t.size());
            m_p = m_t.size();
            return s;
        }
        if (moduleWord(k))
            return module(false);
        if (wordAt(k, "TRIGGER")) {
            // A trigger kept but never fired would change what the data become: refuse it.
            Statement s = unsupported("CREATE TRIGGER");
            m_p = m_t.size();
            return s;
        }
        // CREATE TABLE and the CREATE [UNIQUE] [NON]CLUSTERED INDEX forms go to SQLite; CLUSTERED
        // and NONCLUSTERED are then removed by droppedAt.
        if (wordAt(k, "TABLE") || wordAt(k, "INDEX") || wordAt(k, "UNIQUE") ||
            wordAt(k, "CLUSTERED") || wordAt(k, "NONCLUSTERED"))
            return plain();
        fail(k);
    }

    Statement dropDatabase()
    {
        // Skips DROP DATABASE; the comma-separated names follow.
        m_p += 2;
        Statement s;
        s.kind = Statement::Kind::DropDatabase;
        s.names.push_back(name());
        while (punctAt(m_p, ",")) {
            ++m_p;
            s.names.push_back(name());
        }
        expectStatementEnd();
        return s;
    }

    Statement alterDatabase()
    {
        // Only the SET form is parsed. OFFLINE and ONLINE are recorded; the recovery model and
        // user-access options are checked for syntax and leave the Statement unchanged.
        m_p += 2;
        Statement s;
        s.kind = Statement::Kind::AlterDatabase;
        s.name = name();
        expectWord("SET");
        const Token* opt = at(m_p);
        if (opt == nullptr || opt->kind != Token::Word)
            fail(m_p);
        const std::string o = upper(opt->text);
        ++m_p;
        if (o == "OFFLINE" || o == "ONLINE") {
            s.stateChange = true;
            // flag is true for ONLINE and false for OFFLINE; stateChange tells the two apart from
            // the options that record nothing.
            s.flag = o == "ONLINE";
        } else if (o == "RECOVERY") {
            if (!(wordAt(m_p, "SIMPLE") || wordAt(m_p, "FULL") || wordAt(m_p, "BULK_LOGGED")))
                fail(m_p);
            ++m_p;
        } else if (o != "SINGLE_USER" && o != "MULTI_USER" && o != "RESTRICTED_USER") {
            // Points at the option word itself, since m_p has already moved past it.
            fail(m_p - 1);
        }
        // WITH NO_WAIT, WITH ROLLBACK IMMEDIATE and WITH ROLLBACK AFTER n [SECONDS] are checked
        // for syntax only.
        if (wordAt(m_p, "WITH")) {
            ++m_p;
            if (wordAt(m_p, "NO_WAIT")) {
                ++m_p;
            } else {
                expectWord("ROLLBACK");
                if (wordAt(m_p, "IMMEDIATE")) {
                    ++m_p;
                } else {
                    expectWord("AFTER");
                    // The number of seconds is parsed for syntax and then discarded.
                    number();
                    if (wordAt(m_p, "SECONDS"))
                        ++m_p;
                }
            }
        }
        expectStatementEnd();
        return s;
    }

    // DISK = 'path' (one device only).
    std::string device()
    {
        // Only DISK = 'path' is accepted. TAPE and URL fail at the device word, and a second
        // device after a comma fails at the comma, so a backup always names exactly one file.
        if (wordAt(m_p, "TAPE") || wordAt(m_p, "URL"))
            fail(m_p);
        expectWord("DISK");
        if (!punctAt(m_p, "="))
            fail(m_p);
        ++m_p;
        std::string path = stringLiteral();
        if (punctAt(m_p, ","))
            fail(m_p);
        return path;
    }

    // WITH options shared by BACKUP and RESTORE; MOVE only for RESTORE.
    void withOptions(Statement& s, bool restore)
    {
        // The options are a comma-separated list of words. Parsing continues after an option marks
        // the statement Unsupported, so the whole statement is still syntax-checked; a later
        // refused option overwrites the earlier error.
        if (!wordAt(m_p, "WITH"))
            return;
        ++m_p;
        for (;;) {
            const Token* t = at(m_p);
            if (t == nullptr || t->kind != Token::Word)
                fail(m_p);
            const std::string o = upper(t->text);
            ++m_p;
            // STATS without a value means 10. A value outside 1..100 also becomes 10, so STATS = 0
            // gives 10 while STATS = 25 keeps 25.
            if (o == "STATS") {
                s.stats = 10;
                if (punctAt(m_p, "=")) {
                    ++m_p;
                    s.stats = number();
                }
                if (s.stats <= 0 || s.stats > 100)
                    s.stats = 10;
            } else if (o == "INIT" || o == "NOINIT") {
                s.init = o == "INIT";
            } else if (restore && o == "MOVE") {
                std::string logical = stringLiteral();
                expectWord("TO");
                s.moves.emplace_back(std::move(logical), stringLiteral());
            } else if (o == "NAME" || o == "DESCRIPTION" || o == "MEDIANAME" ||
                       o == "MEDIADESCRIPTION" || o == "PASSWORD" || o == "MEDIAPASSWORD") {
                // These take = 'text'. The text is checked for syntax and then ignored.
                if (!punctAt(m_p, "="))
                    fail(m_p);
                ++m_p;
                stringLiteral();
            } else if (o == "FILE" || o == "BUFFERCOUNT" || o == "MAXTRANSFERSIZE" ||
                       o == "BLOCKSIZE" || o == "RETAINDAYS") {
                if (!punctAt(m_p, "="))
                    fail(m_p);
                ++m_p;
                const int v = number();
                // Each backup file holds a single set, so only FILE = 1 can be honoured; the other
                // numeric options are checked and ignored.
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
                // These options are accepted without effect, apart from REPLACE, which sets
                // s.replace. Any word outside the list fails, naming that word.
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
                // REPLACE and RECOVERY are accepted only in RESTORE; in BACKUP they fail like an
                // unknown option.
                if (accepted.count(o) == 0 || (o == "REPLACE" && !restore) ||
                    (o == "RECOVERY" && !restore))
                    fail(m_p - 1);
                s.replace = s.replace || o == "REPLACE";
            }
            if (!punctAt(m_p, ","))
                break;
            ++m_p;
        }
    }

    Statement backup()
    {
        ++m_p;
        // BACKUP LOG and BACKUP TRANSACTION are refused; otherwise the form is BACKUP DATABASE
        // name TO DISK = 'path' [WITH ...].
        if (wordAt(m_p, "LOG") || wordAt(m_p, "TRANSACTION"))
            return unsupported("BACKUP LOG");
        expectWord("DATABASE");
        Statement s;
        s.kind = Statement::Kind::Backup;
        s.name = name();
        expectWord("TO");
        s.path = device();
        withOptions(s, false);
        expectStatementEnd();
        return s;
    }

    Statement restore()
    {
        ++m_p;
        Statement s;
        // FILELISTONLY and VERIFYONLY read from a file without restoring it, so MOVE is rejected
        // unless an option has already made the statement Unsupported.
        if (wordAt(m_p, "FILELISTONLY") || wordAt(m_p, "VERIFYONLY")) {
            s.kind = wordAt(m_p, "FILELISTONLY") ? Statement::Kind::RestoreFileList
                                                 : Statement::Kind::RestoreVerify;
            ++m_p;
            expectWord("FROM");
            s.path = device();
            withOptions(s, true);
            if (s.kind != Statement::Kind::Unsupported && !s.moves.empty())
                fail(m_p);
            expectStatementEnd();
            return s;
        }
        if (wordAt(m_p, "LOG") || wordAt(m_p, "HEADERONLY") || wordAt(m_p, "LABELONLY"))
            return unsupported("RESTORE " + upper(m_t[m_p].text));
        expectWord("DATABASE");
        s.kind = Statement::Kind::Restore;
        s.name = name();
        expectWord("FROM");
        s.path = device();
        withOptions(s, true);
        expectStatementEnd();
        return s;
    }

    Statement waitfor()
    {
        ++m_p;
        // WAITFOR TIME and other forms are refused; only DELAY 'hh:mm[:ss[.mmm]]' is parsed.
        if (!wordAt(m_p, "DELAY"))
            return unsupported("WAITFOR without DELAY");
        ++m_p;
        const std::string text = stringLiteral();
        Statement s;
        s.kind = Statement::Kind::Waitfor;
        // hh:mm[:ss[.mmm]]
        int h = 0, m = 0, sec = 0, ms = 0;
        char c1 = 0, c2 = 0, c3 = 0;
        char extra = 0;
        // n counts the converted items. "01:30" gives 3, "00:00:05" gives 5 and "00:00:05.250"
        // gives 7. Any trailing character is caught by the final %c, which makes n reach 8 and
        // fail the check.
        const int n =
            std::sscanf(text.c_str(), "%d%c%d%c%d%c%d%c", &h, &c1, &m, &c2, &sec, &c3, &ms, &extra);
        const bool ok = (n == 3 && c1 == ':') || (n == 5 && c1 == ':' && c2 == ':') ||
                        (n == 7 && c1 == ':' && c2 == ':' && c3 == '.');
        // Out-of-range fields or a bad shape make the statement Unsupported with a time-syntax
        // error, rather than throwing, so the rest of the batch still parses.
        if (!ok || h < 0 || h > 23 || m < 0 || m > 59 || sec < 0 || sec > 59 || ms < 0 ||
            ms > 999) {
            s.kind = Statement::Kind::Unsupported;
            s.error = {148, 1, 15,
                       "Incorrect time syntax in time string '" + text + "' used with WAITFOR."};
        }
        // Computed in long. "00:00:05.250" gives ((0 * 60 + 0) * 60 + 5) * 1000 + 250 = 5250.
        s.delayMs = ((h * 60L + m) * 60L + sec) * 1000L + ms;
        expectStatementEnd();
        return s;
    }

    // Translates an expression; '+' between texts becomes SQLite's '||'.
    std::string expression(size_t b, size_t e) const
    {
        // One string literal anywhere in [b, e) sets textPlus for the whole range, so every '+' in
        // it is emitted as '||'.
        bool text = false;
        for (size_t i = b; i < e; ++i)
            text = text || m_t[i].kind == Token::Str || m_t[i].kind == Token::NStr;
        std::string out;
        translateTokens(b, e, out, text);
        return out;
    }

    size_t scanExpression(size_t from) const
    {
        // Stops at the first depth-0 ';' or start word. Parentheses keep a subquery such as
        // (SELECT ...) inside the expression.
        int depth = 0;
        size_t i = from;
        for (; i < m_t.size(); ++i) {
            if (m_t[i].isPunct("("))
                ++depth;
            else if (m_t[i].isPunct(")"))
                --depth;
            else if (depth == 0 &&
                     (m_t[i].isPunct(";") ||
                      (m_t[i].kind == Token::Word && startWords().count(upper(m_t[i].text)) > 0)))
                break;
        }
        return i;
    }

    Statement print()
    {
        ++m_p;
        const size_t end = scanExpression(m_p);
        // A bare PRINT with no expression fails at the token after it.
        if (end == m_p)
            fail(m_p);
        Statement s;
        s.kind = Statement::Kind::Print;
        // PRINT becomes a SELECT of the translated expression, for the session to evaluate in
        // SQLite.
        s.sqlite.push_back("SELECT " + expression(m_p, end));
        m_p = end;
        return s;
    }

    Statement raiserror()
    {
        ++m_p;
        // RAISERROR needs its arguments in parentheses.
        if (!punctAt(m_p, "("))
            fail(m_p);
        ++m_p;
        Statement s;
        s.kind = Statement::Kind::Raiserror;
        // Message and substitution arguments are expressions; severity and state numbers.
        std::vector<std::pair<size_t, size_t>> args;
        int depth = 0;
        size_t b = m_p;
        for (;; ++m_p) {
            // Running off the batch before the closing ')' fails, naming the last token.
            if (m_p >= m_t.size())
                fail(m_p);
            if (m_t[m_p].isPunct("("))
                ++depth;
            else if (m_t[m_p].isPunct(")") && depth > 0)
                --depth;
            else if (depth == 0 && (m_t[m_p].isPunct(",") || m_t[m_p].isPunct(")"))) {
                // An empty argument, as in RAISERROR('x',,1) or RAISERROR(), fails at that comma
                // or parenthesis.
                if (b == m_p)
                    fail(m_p);
                args.emplace_back(b, m_p);
                b = m_p + 1;
                if (m_t[m_p].isPunct(")"))
                    break;
            }
        }
        ++m_p;
        // Message, severity and state are all required.
        if (args.size() < 3)
            fail(m_p - 1);
        const Token& msg = m_t[args[0].first];
        // Only a literal message text is handled; a message number or an expression is refused.
        if (args[0].second - args[0].first != 1 ||
            !(msg.kind == Token::Str || msg.kind == Token::NStr))
            return unsupported("RAISERROR with a message number");
        // sqlite[0] holds the raw message text, not SQL, and each substitution argument after it
        // becomes its own SELECT. RAISERROR('Bad %d', 16, 1, 5) gives {"Bad %d", "SELECT 5"},
        // severity 16 and state 1.
        s.sqlite.push_back(msg.text);
        const size_t keep = m_p;
        // number() works at the cursor, so m_p is pointed at each argument in turn. The argument
        // must be consumed exactly: a severity of 16 + 1 fails at the '+'.
        m_p = args[1].first;
        s.severity = number();
        if (m_p != args[1].second)
            fail(m_p);
        m_p = args[2].first;
        s.state = number();
        if (m_p != args[2].second)
            fail(m_p);
        for (size_t a = 3; a < args.size(); ++a)
            s.sqlite.push_back("SELECT " + expression(args[a].first, args[a].second));
        // Restores the position just after the closing ')', which was saved before the cursor was
        // borrowed.
        m_p = keep;
        if (wordAt(m_p, "WITH")) {
            ++m_p;
            for (;;) {
                // WITH takes a comma-separated list of LOG, NOWAIT and SETERROR, checked and not
                // stored.
                if (!(wordAt(m_p, "LOG") || wordAt(m_p, "NOWAIT") || wordAt(m_p, "SETERROR")))
                    fail(m_p);
                ++m_p;
                if (!punctAt(m_p, ","))
                    break;
                ++m_p;
            }
        }
        expectStatementEnd();
        return s;
    }

    Statement ifStatement()
    {
        ++m_p;
        const size_t end = scanExpression(m_p);
        // The condition must be followed by a statement. The end of the batch or a ';' right after
        // the condition fails.
        if (end == m_p || end >= m_t.size() || m_t[end].isPunct(";"))
            fail(end);
        Statement s;
        s.kind = Statement::Kind::If;
        // The condition becomes a SELECT yielding 1 or 0. IF EXISTS (SELECT 1 FROM t) PRINT 'x'
        // stops the condition at PRINT, since the inner SELECT is in parentheses, and gives
        // "SELECT CASE WHEN (EXISTS ( SELECT 1 FROM t )) THEN 1 ELSE 0 END".
        s.sqlite.push_back("SELECT CASE WHEN (" + expression(m_p, end) + ") THEN 1 ELSE 0 END");
        m_p = end;
        // The body is exactly one statement; several need BEGIN ... END, which parses as one
        // Block.
        s.body.push_back(statement());
        if (wordAt(m_p, "ELSE")) {
            ++m_p;
            if (m_p >= m_t.size())
                fail(m_p);
            // ELSE must be followed by a statement, which becomes the only entry of elseBody.
            s.elseBody.push_back(statement());
        }
        return s;
    }

    Statement begin()
    {
        ++m_p;
        Statement s;
        // BEGIN TRAN[SACTION] may carry a transaction name; it is checked by name() and discarded.
        if (wordAt(m_p, "TRAN") || wordAt(m_p, "TRANSACTION")) {
            ++m_p;
            s.kind = Statement::Kind::BeginTran;
            if (!atStatementEnd())
                name();
            expectStatementEnd();
            return s;
        }
        // BEGIN DISTRIBUTED and BEGIN TRY fail here; any other BEGIN opens a block.
        if (wordAt(m_p, "DISTRIBUTED") || wordAt(m_p, "TRY"))
            fail(m_p);
        s.kind = Statement::Kind::Block;
        // Statements are collected up to the matching END, skipping stray semicolons. A batch that
        // ends first fails at its last token; BEGIN END gives an empty Block.
        for (;;) {
            skipSemicolons();
            if (m_p >= m_t.size())
                fail(m_p);
            if (wordAt(m_p, "END")) {
                ++m_p;
                break;
            }
            s.body.push_back(statement());
        }
        return s;
    }

    Statement endTransaction(bool commit)
    {
        ++m_p;
        Statement s;
        s.kind = commit ? Statement::Kind::CommitTran : Statement::Kind::RollbackTran;
        // The TRAN, TRANSACTION or WORK keyword and a following name are all optional; the name is
        // checked and discarded.
        if (wordAt(m_p, "TRAN") || wordAt(m_p, "TRANSACTION") || wordAt(m_p, "WORK"))
            ++m_p;
        if (!atStatementEnd())
            name();
        expectStatementEnd();
        return s;
    }

    Statement set()
    {
        ++m_p;
        const Token* t = at(m_p);
        if (t == nullptr)
            fail(m_p);
        // Assigning a variable is refused; tokens of kind Var are never translated.
        if (t->kind == Token::Var)
            return unsupported("variables");
        if (t->kind != Token::Word)
            fail(m_p);
        Statement s;
        const std::string o = upper(t->text);
        ++m_p;
        // Only NOCOUNT is recorded: flag is true for ON.
        if (o == "NOCOUNT") {
            s.kind = Statement::Kind::SetNocount;
            if (!(wordAt(m_p, "ON") || wordAt(m_p, "OFF")))
                fail(m_p);
            s.flag = wordAt(m_p, "ON");
            ++m_p;
            expectStatementEnd();
            return s;
        }
        // Session options (ANSI_NULLS, QUOTED_IDENTIFIER, DATEFORMAT, IDENTITY_INSERT t, ...)
        // change nothing the stand-in keeps.
        s.kind = Statement::Kind::NoOp;
        // SET TRANSACTION ISOLATION LEVEL ... is skipped up to the next statement start.
        if (o == "TRANSACTION") {
            m_p = scanExpression(m_p);
            return s;
        }
        if (o == "ROWCOUNT") {
            // SET ROWCOUNT 0 turns row limiting off and is accepted as a no-op; any other count is
            // refused.
            if (number() != 0)
                return unsupported("SET ROWCOUNT");
            expectStatementEnd();
            return s;
        }
        // Any other option needs at least one token of its own, such as ON in SET ANSI_NULLS ON.
        // The tokens up to the statement end are then skipped.
        if (atStatementEnd())
            fail(m_p);
        while (!atStatementEnd())
            ++m_p;
        return s;
    }

    // ---- translation of plain statements for SQLite ----

    // Appends tokens [b, e) in SQLite's dialect. textPlus: '+' joins texts.
    void translateTokens(size_t b, size_t e, std::string& out, bool textPlus = false) const
    {
        // Rewrites tokens one by one, joined by single spaces. When out already has text, a space
        // goes before the first new token too, which callers rely on when appending.
        for (size_t i = b; i < e; ++i) {
            const Token& t = m_t[i];
            // The skipped tokens are dropped together; the loop's ++i supplies the last step of
            // the skip.
            const size_t skip = droppedAt(i, e);
            if (skip > 0) {
                i += skip - 1;
                continue;
            }
            if (!out.empty())
                out += ' ';
            switch (t.kind) {
            // Bracketed or double-quoted names are re-quoted for SQLite, so [Order] becomes
            // "Order". A bracketed type right after a name, as in [Id] [int], goes out bare as
            // int.
            case Token::Ident:
                // A bracketed type after a column name goes bare: SQLite drops the length and
                // scale of a quoted type name, and keeps them for a bare one.
                out +=
                    i > b && (m_t[i - 1].kind == Token::Word || m_t[i - 1].kind == Token::Ident) &&
                            isTypeName(t.text)
                        ? t.text
                        : quoteIdent(t.text);
                break;
            case Token::Str:
            case Token::NStr:
                // The token holds the unescaped contents, so quoteString escapes them again for
                // SQLite.
                out += quoteString(t.text);
                break;
            case Token::Var:
                // Variables are never translated: a Var token in a statement sent to SQLite
                // throws, ending the batch.
                throw SqlError{137, 2, 15, "Must declare the scalar variable \"" + t.text + "\"."};
            case Token::SysVar:
                // @@rowcount becomes standin_sysvar('ROWCOUNT'): the two @ signs are dropped and
                // the name upper-cased.
                out += "standin_sysvar('" + upper(t.text.substr(2)) + "')";
                break;
            case Token::Binary:
                // SQLite's X'..' literal needs an even number of hex digits. The text includes
                // "0x", so an odd text length means an odd digit count, and a '0' is appended.
                out += "X'" + t.text.substr(2) + (t.text.size() % 2 == 1 ? "0'" : "'");
                break;
            case Token::Word:
                // LEFT(, RIGHT( and ISNULL( are calls on SQL Server; to SQLite they are
                // keywords, unless quoted.
                if (t.text[0] == '#' || ((t.is("LEFT") || t.is("RIGHT") || t.is("ISNULL")) &&
                                         i + 1 < e && m_t[i + 1].isPunct("(")))
                    out += quoteIdent(t.text);
                else
                    out += t.text;
                break;
            case Token::Punct: {
                // '+' next to a text literal joins texts, as it does on SQL Server.
                auto text = [this](size_t k) {
                    return m_t[k].kind == Token::Str || m_t[k].kind == Token::NStr;
                };
                // Without textPlus, a '+' joins texts only when a string literal is directly on
                // either side: 'a' + name gives 'a' || name, while a + b stays a + b.
                const bool joins = textPlus || (i > b && text(i - 1)) || (i + 1 < e && text(i + 1));
                out += joins && t.text == "+" ? "||" : t.text;
                break;
            }
            case Token::Num:
                out += t.text;
                break;
            }
        }
    }

    // How many tokens at i are T-SQL decoration without meaning for SQLite (0: none).
    size_t droppedAt(size_t i, size_t e) const
    {
        // Returns the length of a run of T-SQL decoration starting at i. Each pattern needs all
        // its tokens before e, so a run cut off by the range end is kept.
        const Token& t = m_t[i];
        const bool nameLike = t.kind == Token::Word || t.kind == Token::Ident;
        // Removes the "dbo." schema prefix: dbo.T becomes T.
        if (nameLike && upper(t.text) == "DBO" && i + 1 < e && m_t[i + 1].isPunct("."))
            return 2;
        // nvarchar(max): SQLite's type names take numbers only, and keep any length anyway.
        if (t.isPunct("(") && i + 2 < e && m_t[i + 1].is("MAX") && m_t[i + 2].isPunct(")"))
            return 3;
        if (t.kind != Token::Word)
            return 0;
        const std::string w = upper(t.text);
        // Index kinds and ROWGUIDCOL have no SQLite meaning and are dropped alone.
        if (w == "CLUSTERED" || w == "NONCLUSTERED" || w == "ROWGUIDCOL")
            return 1;
        // Drops the filegroup clause ON [PRIMARY] or TEXTIMAGE_ON PRIMARY, whether PRIMARY is a
        // word or a bracketed name. Nothing is dropped when the next token is KEY.
        if ((w == "ON" || w == "TEXTIMAGE_ON") && i + 1 < e &&
            (m_t[i + 1].is("PRIMARY") ||
             (m_t[i + 1].kind == Token::Ident && upper(m_t[i + 1].text) == "PRIMARY")) &&
            !(i + 2 < e && m_t[i + 2].is("KEY")))
            return 2;
        // Drops COLLATE and the collation name after it.
        if (w == "COLLATE" && i + 1 < e)
            return 2;
        if (w == "NOT" && i + 2 < e && m_t[i + 1].is("FOR") && m_t[i + 2].is("REPLICATION"))
            return 3;
        // Drops WITH FILLFACTOR = n as four tokens.
        if (w == "WITH" && i + 3 < e && m_t[i + 1].is("FILLFACTOR") && m_t[i + 2].isPunct("="))
            return 4;
        // Drops the WITH CHECK or WITH NOCHECK of constraint definitions.
        if (w == "WITH" && i + 1 < e && (m_t[i + 1].is("NOCHECK") || m_t[i + 1].is("CHECK")))
            return 2;
        // Drops an index option list WITH (NAME = value, ...) through its closing parenthesis; the
        // count includes WITH. An unclosed list falls through and is kept.
        if (w == "WITH" && i + 3 < e && m_t[i + 1].isPunct("(") && m_t[i + 2].kind == Token::Word &&
            m_t[i + 3].isPunct("=")) {
            int depth = 0;
            for (size_t k = i + 1; k < e; ++k) {
                if (m_t[k].isPunct("("))
                    ++depth;
                else if (m_t[k].isPunct(")") && --depth == 0)
                    return k - i + 1;
            }
        }
        return 0;
    }

    std::string tokensSql(size_t b, size_t e) const
    {
        std::string out;
        translateTokens(b, e, out);
        return out;
    }

    // Index of the ")" matching the "(" at i, or e.
    size_t closing(size_t i, size_t e) const
    {
        // Expects i to be at a "(". Depth counting skips nested pairs, and a list with no matching
        // ")" before e returns e.
        int depth = 0;
        for (size_t k = i; k < e; ++k) {
            if (m_t[k].isPunct("("))
                ++depth;
            else if (m_t[k].isPunct(")") && --depth == 0)
                return k;
        }
        return e;
    }

    // Comma-separated items at depth 0 of [b, e).
    std::vector<std::pair<size_t, size_t>> items(size_t b, size_t e) const
    {
        // An empty range gives one empty item (b, b), and a trailing comma gives an empty last
        // item; callers test ib >= ie when that matters.
        std::vector<std::pair<size_t, size_t>> out;
        int depth = 0;
        size_t start = b;
        for (size_t k = b; k < e; ++k) {
            if (m_t[k].isPunct("("))
                ++depth;
            else if (m_t[k].isPunct(")"))
                --depth;
            else if (depth == 0 && m_t[k].isPunct(",")) {
                out.emplace_back(start, k);
                start = k + 1;
            }
        }
        out.emplace_back(start, e);
        return out;
    }

    Statement translatePlain(size_t b, size_t e) const
    {
        Statement s;
        // Every branch yields kind Sql with one SQLite statement. second is the next token's
        // upper-cased text, whatever its kind.
        s.kind = Statement::Kind::Sql;
        const std::string lead = upper(m_t[b].text);
        const std::string second = b + 1 < e ? upper(m_t[b + 1].text) : std::string();
        if (lead == "SELECT") {
            s.sqlKind = Statement::SqlKind::Select;
            // SELECT ... INTO t FROM ...: SQLite makes the new table with CREATE TABLE AS.
            int depth = 0;
            size_t into = e;
            // The scan stops at the first depth-0 FROM, or once INTO is found. An INTO inside a
            // subquery or after FROM does not count.
            for (size_t k = b + 1; k < e && into == e; ++k) {
                if (m_t[k].isPunct("("))
                    ++depth;
                else if (m_t[k].isPunct(")"))
                    --depth;
                else if (depth == 0 && m_t[k].is("FROM"))
                    break;
                else if (depth == 0 && m_t[k].is("INTO"))
                    into = k;
            }
            if (into != e) {
                size_t from = into + 1;
                while (from < e && !m_t[from].is("FROM"))
                    ++from;
                // INTO followed directly by FROM has no table name and fails at FROM.
                if (from == into + 1)
                    fail(from);
                s.sqlKind = Statement::SqlKind::Other;
                // SELECT a, b INTO #t FROM s WHERE x = 1 becomes CREATE TEMP TABLE "#t" AS SELECT
                // a , b FROM s WHERE x = 1; a name without '#' gives a plain CREATE TABLE.
                s.sqlite.push_back(
                    std::string(localTemp(into + 1) ? "CREATE TEMP TABLE " : "CREATE TABLE ") +
                    tokensSql(into + 1, from) + " AS " + tokensSql(b, into) + " " +
                    tokensSql(from, e));
                return s;
            }
            s.sqlite.push_back(selectSql(b, e));
        } else if (lead == "INSERT") {
            s.sqlKind = Statement::SqlKind::Insert;
            // T-SQL allows INSERT and DELETE without INTO and FROM; SQLite needs them, so they are
            // added.
            s.sqlite.push_back(second == "INTO" ? tokensSql(b, e)
                                                : "INSERT INTO " + tokensSql(b + 1, e));
        } else if (lead == "DELETE") {
            s.sqlKind = Statement::SqlKind::Delete;
            s.sqlite.push_back(second == "FROM" ? tokensSql(b, e)
                                                : "DELETE FROM " + tokensSql(b + 1, e));
        } else if (lead == "UPDATE") {
            s.sqlKind = Statement::SqlKind::Update;
            s.sqlite.push_back(tokensSql(b, e));
        } else if (lead == "TRUNCATE") {
            // Only TRUNCATE TABLE is accepted; it becomes DELETE FROM with the same table and is
            // classed as a delete.
            if (second != "TABLE")
                fail(b + 1);
            s.sqlKind = Statement::SqlKind::Delete;
            s.sqlite.push_back("DELETE FROM " + tokensSql(b + 2, e));
        } else if (lead == "DROP") {
            s.sqlKind = Statement::SqlKind::Drop;
            if (second == "INDEX") {
                // DROP INDEX table.index: SQLite's index names are not qualified.
                size_t k = e;
                // Walks back to just after the last '.', so DROP INDEX t.ix gives DROP INDEX ix.
                // Without a dot k stops at b + 2 and the whole name is kept.
                while (k > b + 2 && !m_t[k - 1].isPunct("."))
                    --k;
                s.sqlite.push_back("DROP INDEX " + tokensSql(k > b + 2 ? k : b + 2, e));
            } else if (second == "TABLE" || second == "VIEW") {
                // DROP TABLE and DROP VIEW go through unchanged apart from the token rewriting.
                s.sqlite.push_back(tokensSql(b, e));
            } else {
                fail(b + 1);
            }
        } else if (lead == "ALTER") {
            alterTable(b, e, s);
        } else if (lead == "CREATE" && second == "TABLE") {
            createTable(b, e, s);
            // #name: a table of this session only, gone when it ends.
            if (localTemp(b + 2))
                s.sqlite.back() =
                    "CREATE TEMP TABLE" + s.sqlite.back().substr(tokensSql(b, b + 2).size());
        } else {
            // Everything else, such as CREATE INDEX, CREATE VIEW and UPDATE, is only rewritten
            // token by token.
            s.sqlite.push_back(tokensSql(b, e));
        }
        return s;
    }

    bool localTemp(size_t i) const
    {
        // Only a bare word starting with '#' counts; a bracketed [#t] is an Ident token and makes
        // an ordinary table.
        return i < m_t.size() && m_t[i].kind == Token::Word && m_t[i].text[0] == '#';
    }

    // SELECT [DISTINCT] TOP n ... becomes ... LIMIT n.
    std::string selectSql(size_t b, size_t e) const
    {
        // TOP is looked for right after SELECT, or after DISTINCT or ALL.
        size_t k = b + 1;
        if (wordAt(k, "DISTINCT") || wordAt(k, "ALL"))
            ++k;
        if (k < e && m_t[k].is("TOP")) {
            size_t n = k + 1;
            const bool paren = punctAt(n, "(");
            if (paren)
                ++n;
            // Only a literal count, with or without parentheses and without PERCENT, is moved. Any
            // other TOP passes through unchanged.
            if (n < e && m_t[n].kind == Token::Num && !wordAt(n + 1 + (paren ? 1 : 0), "PERCENT")) {
                const std::string limit = m_t[n].text;
                const size_t rest = n + 1 + (paren ? 1 : 0);
                // TOP (5 needs its ')' right after the number, or it fails there.
                if (paren && !punctAt(n + 1, ")"))
                    fail(n + 1);
                // SELECT DISTINCT TOP (5) a FROM t ORDER BY a becomes SELECT DISTINCT a FROM t
                // ORDER BY a LIMIT 5: the tokens from TOP through the count are removed, and LIMIT
                // goes at the end.
                std::string out = tokensSql(b, k) + " " + tokensSql(rest, e);
                return out + " LIMIT " + limit;
            }
        }
        return tokensSql(b, e);
    }

    // IDENTITY columns become SQLite's INTEGER PRIMARY KEY AUTOINCREMENT, the one way SQLite
    // numbers rows by itself; other primary keys of the table then become unique keys.
    void createTable(size_t b, size_t e, Statement& s) const
    {
        // Looks for the first "(" after CREATE TABLE and the name. If there is none, or it is
        // unclosed, the statement is passed through unchanged.
        size_t open = b + 2;
        while (open < e && !m_t[open].isPunct("("))
            ++open;
        const size_t close = closing(open, e);
        if (open >= e || close >= e) {
            s.sqlite.push_back(tokensSql(b, e));
            return;
        }
        const auto defs = items(open + 1, close);
        std::string identityColumn;
        size_t identityItem = defs.size();
        // Only the first definition containing IDENTITY is used. Its first token is taken as the
        // column name, upper-cased for comparison.
        for (size_t d = 0; d < defs.size(); ++d)
            for (size_t k = defs[d].first; k < defs[d].second; ++k)
                if (m_t[k].is("IDENTITY") && identityItem == defs.size()) {
                    identityItem = d;
                    identityColumn = upper(m_t[defs[d].first].text);
                }
        if (identityItem == defs.size()) {
            s.sqlite.push_back(tokensSql(b, e));
            return;
        }
        // Starts with "CREATE TABLE name (", then rebuilds each definition.
        std::string out = tokensSql(b, open + 1);
        bool firstDef = true;
        for (size_t d = 0; d < defs.size(); ++d) {
            auto [db, de] = defs[d];
            std::string def;
            if (d == identityItem) {
                size_t k = db;
                // This definition is known to contain IDENTITY, so the scan stops inside it.
                while (!m_t[k].is("IDENTITY"))
                    ++k;
                size_t after = k + 1;
                // Skips the (seed, increment) after IDENTITY; they are not carried into the SQLite
                // definition.
                if (punctAt(after, "("))
                    after = closing(after, de) + 1;
                // The declared type and anything between the name and IDENTITY are replaced. [Id]
                // int IDENTITY(1,1) NOT NULL becomes "Id" INTEGER PRIMARY KEY AUTOINCREMENT NOT
                // NULL.
                def = tokensSql(db, db + 1) + " INTEGER PRIMARY KEY AUTOINCREMENT";
                std::string rest = tokensSql(after, de);
                if (!rest.empty())
                    def += " " + rest;
            } else {
                // A table key on the identity column alone is the identity's key already.
                size_t pk = db;
                // Finds PRIMARY KEY inside the definition; pk + 1 < de means it was found.
                while (pk + 1 < de && !(m_t[pk].is("PRIMARY") && m_t[pk + 1].is("KEY")))
                    ++pk;
                if (pk + 1 < de) {
                    // A definition starting with CONSTRAINT or PRIMARY is a table constraint;
                    // otherwise PRIMARY KEY is inline on a column.
                    const bool tableKey = m_t[db].is("CONSTRAINT") || m_t[db].is("PRIMARY");
                    size_t open2 = pk + 2;
                    while (open2 < de && !m_t[open2].isPunct("("))
                        ++open2;
                    // A key over one column, "(" col ")", that is the identity column is left out:
                    // CONSTRAINT PK_T PRIMARY KEY CLUSTERED (Id) disappears when Id is the
                    // identity.
                    if (tableKey && open2 + 2 < de && m_t[open2 + 2].isPunct(")") &&
                        upper(m_t[open2 + 1].text) == identityColumn)
                        continue;
                    // A table can have only one primary key in SQLite, and the identity column
                    // holds it, so any other key becomes UNIQUE. CONSTRAINT PK PRIMARY KEY (A, B)
                    // gives CONSTRAINT PK UNIQUE ( A , B ), with CLUSTERED dropped.
                    def = tokensSql(db, pk) + " UNIQUE " + tokensSql(pk + 2, de);
                } else {
                    def = tokensSql(db, de);
                }
            }
            // Definitions are joined with " , " to match the spacing tokensSql gives elsewhere.
            out += firstDef ? " " : " , ";
            out += def;
            firstDef = false;
        }
        // The closing parenthesis is emitted here; trailing clauses such as ON [PRIMARY] are
        // dropped by droppedAt.
        out += " ) " + tokensSql(close + 1, e);
        s.sqlite.push_back(out);
    }

    // ALTER TABLE t ADD/DROP/ALTER ...: columns go to SQLite one by one; primary and unique
    // keys become unique indexes; defaults, checks and foreign keys are not kept.
    void alterTable(size_t b, size_t e, Statement& s) const
    {
        // Scans from the token after ALTER TABLE to the action word. An empty name, or no action
        // before the end, fails.
        size_t k = b + 2;
        const size_t nameStart = k;
        while (k < e && !(m_t[k].is("ADD") || m_t[k].is("DROP") || m_t[k].is("ALTER") ||
                          m_t[k].is("WITH") || m_t[k].is("NOCHECK") || m_t[k].is("CHECK")))
            ++k;
        if (k == nameStart || k >= e)
            fail(k);
        // table is the translated name, with dbo. dropped and brackets turned into quotes.
        // plainTable is the last name token's text, used in generated index names.
        const std::string table = tokensSql(nameStart, k);
        const std::string plainTable = objectName(m_t[k - 1].text);
        // WITH CHECK or WITH NOCHECK before ADD is stepped over, so the ADD that follows is still
        // handled.
        if (wordAt(k, "WITH"))
            k += 2;
        // NOCHECK/CHECK CONSTRAINT only switches constraint checking on or off, so nothing is
        // done.
        if (wordAt(k, "NOCHECK") || wordAt(k, "CHECK")) {
            s.kind = Statement::Kind::NoOp;
            return;
        }
        if (wordAt(k, "ALTER")) {
            // SQLite keeps any value in any column: a changed type needs no work.
            s.kind = Statement::Kind::NoOp;
            return;
        }
        if (wordAt(k, "DROP")) {
            ++k;
            const bool column = wordAt(k, "COLUMN");
            // DROP COLUMN a, b gives one SQLite DROP COLUMN per name. DROP CONSTRAINT, or DROP
            // with a bare name, gives DROP INDEX IF EXISTS, since keys added here become unique
            // indexes and other constraints are not kept.
            if (column || wordAt(k, "CONSTRAINT"))
                ++k;
            for (auto [ib, ie] : items(k, e)) {
                if (ib >= ie)
                    fail(ib);
                if (column)
                    s.sqlite.push_back("ALTER TABLE " + table + " DROP COLUMN " +
                                       tokensSql(ib, ie));
                else
                    s.sqlite.push_back("DROP INDEX IF EXISTS " + tokensSql(ib, ie));
            }
            return;
        }
        if (!wordAt(k, "ADD"))
            fail(k);
        ++k;
        for (auto [ib, ie] : items(k, e)) {
            if (ib >= ie)
                fail(ib);
            size_t c = ib;
            std::string constraintName;
            // An optional CONSTRAINT name comes first. For CONSTRAINT [PK_T] the token text is
            // PK_T, without brackets.
            if (m_t[c].is("CONSTRAINT")) {
                if (c + 1 >= ie)
                    fail(c + 1);
                constraintName = m_t[c + 1].text;
                c += 2;
            }
            const bool primary = wordAt(c, "PRIMARY");
            // Primary and unique keys become a unique index over the parenthesised columns. An
            // unnamed key gets PK_ or UQ_ plus the table name. ADD CONSTRAINT PK_T PRIMARY KEY
            // CLUSTERED (Id) on dbo.T gives CREATE UNIQUE INDEX "PK_T" ON T ( Id ).
            if (primary || wordAt(c, "UNIQUE")) {
                size_t open = c;
                while (open < ie && !m_t[open].isPunct("("))
                    ++open;
                if (open >= ie)
                    fail(ie);
                if (constraintName.empty())
                    constraintName = (primary ? "PK_" : "UQ_") + plainTable;
                s.sqlite.push_back("CREATE UNIQUE INDEX " + quoteIdent(constraintName) + " ON " +
                                   table + " " + tokensSql(open, closing(open, ie) + 1));
            } else if (wordAt(c, "DEFAULT") || wordAt(c, "CHECK") || wordAt(c, "FOREIGN")) {
                // Defaults, checks and foreign keys are not kept, so these items produce nothing.
                continue;
            } else {
                // Anything else is a column: ADD c INT, d TEXT gives two ALTER TABLE ... ADD
                // COLUMN statements.
                s.sqlite.push_back("ALTER TABLE " + table + " ADD COLUMN " + tokensSql(ib, ie));
            }
        }
        // When every item was skipped, the statement becomes a NoOp rather than an Sql statement
        // with nothing to run.
        if (s.sqlite.empty())
            s.kind = Statement::Kind::NoOp;
    }

    std::vector<Token> m_t;
    // The index of the next token not yet consumed; handlers advance it as they parse.
    size_t m_p = 0;
};

} // namespace

bool Token::is(std::string_view keyword) const
{
    // Only Word tokens can match, so a bracketed [KEY] or a string 'KEY' never counts as the
    // keyword. The lengths are compared first, then the bytes case-insensitively.
    if (kind != Word || text.size() != keyword.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) !=
            std::toupper(static_cast<unsigned char>(keyword[i])))
            return false;
    return true;
}

std::vector<Token> tokenize(std::string_view s)
{
    // Each token gets a kind, its text (the unquoted contents for quoted forms, otherwise the
    // source spelling) and raw, the exact source slice. Whitespace, NUL bytes and comments yield
    // no tokens.
    std::vector<Token> out;
    size_t i = 0;
    const size_t n = s.size();
    // The unclosed-quote error quotes everything from the start of the quoted contents to the end
    // of the batch.
    auto unclosed = [&](size_t from) {
        return SqlError{105, 1, 15,
                        "Unclosed quotation mark after the character string '" +
                            std::string(s.substr(from)) + "'."};
    };
    // Quoted text with the closing character doubled inside; i at the opening character.
    auto quoted = [&](char close, size_t contentStart) {
        std::string text;
        size_t k = contentStart;
        for (;;) {
            if (k >= n)
                throw unclosed(contentStart);
            if (s[k] == close) {
                if (k + 1 < n && s[k + 1] == close) {
                    text += close;
                    k += 2;
                    continue;
                }
                break;
            }
            text += s[k++];
        }
        i = k + 1;
        return text;
    };
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t start = i;
        if (std::isspace(c) || c == 0) {
            ++i;
            continue;
        }
        // A line comment runs to '\n' without consuming it; the newline is then skipped as
        // whitespace.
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
        // Starts as punctuation; the branches below replace the kind and text for other token
        // forms.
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
            t.text = std::string(s.substr(start, i - start));
        } else if (std::isdigit(c) ||
                   (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            t.kind = Token::Num;
            while (i < n && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.'))
                ++i;
            // An exponent is taken only when a digit follows the 'e' and optional sign: 1e5 is one
            // token, while 1e gives Num "1" and then Word "e".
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
            t.text = std::string(s.substr(start, i - start));
        } else if (c == '@') {
            // @@name is a SysVar and @name a Var; the text keeps the @ signs.
            t.kind = i + 1 < n && s[i + 1] == '@' ? Token::SysVar : Token::Var;
            i += t.kind == Token::SysVar ? 2 : 1;
            while (i < n && isWordChar(static_cast<unsigned char>(s[i])))
                ++i;
            t.text = std::string(s.substr(start, i - start));
        } else if (isWordStart(c)) {
            t.kind = Token::Word;
            while (i < n && isWordChar(static_cast<unsigned char>(s[i])))
                ++i;
            t.text = std::string(s.substr(start, i - start));
        } else {
            // Each of these two-character operators becomes one token, so <> is a single token.
            // Any other character is a one-character Punct; the pairs are distinct, so at most one
            // matches.
            static const char* const pairs[] = {"<=", ">=", "<>", "!=", "!<", "!>", "||"};
            t.text = std::string(1, static_cast<char>(c));
            for (const char* p : pairs)
                if (i + 1 < n && s[i] == p[0] && s[i + 1] == p[1])
                    t.text = p;
            i += t.text.size();
        }
        // raw keeps the source spelling with its quotes and N prefix; module definitions and
        // syntax errors use it.
        t.raw = std::string(s.substr(start, i - start));
        out.push_back(std::move(t));
    }
    return out;
}

std::vector<Statement> parseBatch(std::string_view sql)
{
    // Tokenizer errors are thrown before any parsing starts. On success the statements come back
    // in source order.
    Parser p(tokenize(sql));
    return p.batch();
}

std::string objectName(std::string_view q)
{
    // The last dot-separated part outside brackets and quotes.
    size_t partStart = 0;
    char inQuote = 0;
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
    std::string part(q.substr(partStart));
    // Trailing whitespace is trimmed before one surrounding pair of brackets or double quotes is
    // removed.
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back())))
        part.pop_back();
    if (part.size() >= 2 && ((part.front() == '[' && part.back() == ']') ||
                             (part.front() == '"' && part.back() == '"')))
        part = part.substr(1, part.size() - 2);
    return part;
}

int objectId(std::string_view name)
{
    // Each byte, lower-cased, is XORed into the hash, which is then multiplied by a fixed
    // constant. Names that differ only in case therefore get the same id, and a name gets the same
    // id on every call.
    uint32_t h = 2166136261u;
    for (char c : name) {
        h ^= static_cast<uint8_t>(std::tolower(static_cast<unsigned char>(c)));
        h *= 16777619u;
    }
    // Masking to 31 bits keeps the value a non-negative int; 0 is mapped to 1, so the result is
    // always between 1 and 2147483647.
    h &= 0x7FFFFFFF;
    return h == 0 ? 1 : static_cast<int>(h);
}

} // namespace standin

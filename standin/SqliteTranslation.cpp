// Table and data statements in SQLite's dialect: quoting, the T-SQL decoration SQLite has no use
// for, SELECT TOP, SELECT INTO, IDENTITY columns and ALTER TABLE one change at a time.
#include "SqliteTranslation.h"

#include <cctype>
#include <set>

#include "platform/Quote.h"

namespace standin
{

namespace
{

std::string quoteIdent(std::string_view name)
{
    return platform::quoted(name, '"');
}

std::string quoteString(std::string_view text)
{
    return platform::quoted(text, '\'');
}

// Type names that appendSqlite writes bare when bracketed, compared upper-cased.
bool isTypeName(std::string_view name)
{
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
    return types.contains(upperAscii(name));
}

} // namespace

// Message 102, naming the text where parsing stopped; an empty text gives Incorrect syntax near
// ''.
SqlError syntaxErrorNear(std::string_view what)
{
    return {102, 1, 15, "Incorrect syntax near '" + std::string(what) + "'."};
}

// Names and strings are shown by their text, other tokens as they were written. An index past the
// end points at the last token, and with no tokens at all the message names nothing.
void TokenView::failNear(size_t i) const
{
    if (m_tokens.empty())
        throw syntaxErrorNear("");
    const Token& t = i < m_tokens.size() ? m_tokens[i] : m_tokens.back();
    throw syntaxErrorNear(
        t.kind == Token::Ident || t.kind == Token::Str || t.kind == Token::NStr ? t.text : t.raw);
}

Statement SqliteTranslation::rename(const std::vector<std::string>& args, size_t argsAt) const
{
    Statement s;
    s.kind = Statement::Kind::Sql;
    // With two arguments the rename is of a table. A third argument of COLUMN renames a column,
    // and any other kind gets error 40000.
    const std::string type = args.size() == 3 ? upperAscii(args[2]) : "OBJECT";
    if (type == "COLUMN") {
        const std::string column = objectName(args[0]);
        // The column is the last part of args[0], and the dot sits one character before it, or
        // three when the name ends in ']' to step over both brackets: for "t.c", dot is 1. A
        // column longer than the name wraps dot to a huge value, which the check below catches.
        const size_t dot = args[0].size() - column.size() - (args[0].back() == ']' ? 3 : 1);
        if (column.empty() || dot >= args[0].size() || args[0][dot] != '.')
            failNear(argsAt);
        s.sqlite.push_back("ALTER TABLE " + quoteIdent(objectName(args[0].substr(0, dot))) +
                           " RENAME COLUMN " + quoteIdent(column) + " TO " + quoteIdent(args[1]));
    } else if (type == "OBJECT") {
        s.sqlite.push_back("ALTER TABLE " + quoteIdent(objectName(args[0])) + " RENAME TO " +
                           quoteIdent(args[1]));
    } else {
        s.kind = Statement::Kind::Unsupported;
        s.error = {40000, 1, 16, "The stand-in server does not rename " + args[2] + " objects."};
    }
    return s;
}

// Translates an expression; '+' between texts becomes SQLite's '||'.
std::string SqliteTranslation::expression(size_t b, size_t e) const
{
    // Any string literal in the range makes every '+' in it a concatenation, so 'a' + b + c
    // becomes 'a' || b || c.
    bool text = false;
    for (size_t i = b; i < e; ++i)
        text = text || m_tokens[i].kind == Token::Str || m_tokens[i].kind == Token::NStr;
    std::string out;
    appendSqlite(b, e, out, text);
    return out;
}

// Appends tokens [b, e) in SQLite's dialect. textPlus: '+' joins texts.
void SqliteTranslation::appendSqlite(size_t b, size_t e, std::string& out, bool textPlus) const
{
    for (size_t i = b; i < e; ++i) {
        const Token& t = m_tokens[i];
        // Dropped tokens are skipped whole; the loop's own ++i steps over the last one.
        const size_t skip = droppedTokensAt(i, e);
        if (skip > 0) {
            i += skip - 1;
            continue;
        }
        // Tokens are joined by single spaces, whatever spacing the source had.
        if (!out.empty())
            out += ' ';
        switch (t.kind) {
        case Token::Ident:
            // A bracketed type after a column name goes bare: SQLite drops the length and
            // scale of a quoted type name, and keeps them for a bare one.
            if (i > b &&
                (m_tokens[i - 1].kind == Token::Word || m_tokens[i - 1].kind == Token::Ident) &&
                isTypeName(t.text))
                out += t.text;
            else
                out += quoteIdent(t.text);
            break;
        case Token::Str:
        case Token::NStr:
            out += quoteString(t.text);
            break;
        case Token::Var:
            // A variable must be among the declared ones, else error 137. It becomes a call to the
            // SQL function standin_var with its upper-cased name.
            if (m_declared == nullptr || !m_declared->contains(upperAscii(t.text)))
                throw SqlError{137, 2, 15,
                               "Must declare the scalar variable \"" + std::string(t.text) + "\"."};
            out += "standin_var('" + upperAscii(t.text) + "')";
            break;
        case Token::SysVar:
            // @@ROWCOUNT becomes standin_sysvar('ROWCOUNT'), since the two @ signs are dropped.
            out += "standin_sysvar('" + upperAscii(t.text.substr(2)) + "')";
            break;
        case Token::Binary:
            // An odd count of hex digits gets a trailing 0 so the blob literal holds whole bytes:
            // 0xABC becomes X'ABC0'.
            out += "X'";
            out += t.text.substr(2);
            out += t.text.size() % 2 == 1 ? "0'" : "'";
            break;
        case Token::Word:
            // LEFT(, RIGHT( and ISNULL( are calls on SQL Server; to SQLite they are
            // keywords, unless quoted.
            if (t.text[0] == '#' || ((t.is("LEFT") || t.is("RIGHT") || t.is("ISNULL")) &&
                                     i + 1 < e && m_tokens[i + 1].isPunct("(")))
                out += quoteIdent(t.text);
            else
                out += t.text;
            break;
        case Token::Punct: {
            // '+' next to a text literal joins texts, as it does on SQL Server.
            auto text = [this](size_t k) {
                return m_tokens[k].kind == Token::Str || m_tokens[k].kind == Token::NStr;
            };
            const bool joins = textPlus || (i > b && text(i - 1)) || (i + 1 < e && text(i + 1));
            if (joins && t.text == "+")
                out += "||";
            else
                out += t.text;
            break;
        }
        case Token::Num:
            out += t.text;
            break;
        }
    }
}

// How many tokens at i are T-SQL decoration without meaning for SQLite (0: none).
size_t SqliteTranslation::droppedTokensAt(size_t i, size_t e) const
{
    // Asked for every token of every statement: compared in place, without an upper-case copy.
    const Token& t = m_tokens[i];
    const bool nameLike = t.kind == Token::Word || t.kind == Token::Ident;
    // dbo. before a name is dropped, leaving the bare name.
    if (nameLike && equalsAscii(t.text, "DBO") && i + 1 < e && m_tokens[i + 1].isPunct("."))
        return 2;
    // nvarchar(max): SQLite's type names take numbers only, and keep any length anyway.
    if (t.isPunct("(") && i + 2 < e && m_tokens[i + 1].is("MAX") && m_tokens[i + 2].isPunct(")"))
        return 3;
    if (t.kind != Token::Word)
        return 0;
    if (t.is("CLUSTERED") || t.is("NONCLUSTERED") || t.is("ROWGUIDCOL"))
        return 1;
    // ON PRIMARY and TEXTIMAGE_ON PRIMARY, with PRIMARY bare or bracketed, place data on a
    // filegroup and go. PRIMARY followed by KEY is left alone.
    if ((t.is("ON") || t.is("TEXTIMAGE_ON")) && i + 1 < e &&
        (m_tokens[i + 1].is("PRIMARY") ||
         (m_tokens[i + 1].kind == Token::Ident && equalsAscii(m_tokens[i + 1].text, "PRIMARY"))) &&
        !(i + 2 < e && m_tokens[i + 2].is("KEY")))
        return 2;
    // COLLATE and the collation name after it go together.
    if (t.is("COLLATE") && i + 1 < e)
        return 2;
    if (t.is("NOT") && i + 2 < e && m_tokens[i + 1].is("FOR") && m_tokens[i + 2].is("REPLICATION"))
        return 3;
    if (!t.is("WITH"))
        return 0;
    // WITH FILLFACTOR = n is four tokens.
    if (i + 3 < e && m_tokens[i + 1].is("FILLFACTOR") && m_tokens[i + 2].isPunct("="))
        return 4;
    // WITH CHECK and WITH NOCHECK go as a pair.
    if (i + 1 < e && (m_tokens[i + 1].is("NOCHECK") || m_tokens[i + 1].is("CHECK")))
        return 2;
    // WITH (option = ...) is dropped through the parenthesis that closes the list, found by
    // nesting depth; an unclosed list drops nothing.
    if (i + 3 < e && m_tokens[i + 1].isPunct("(") && m_tokens[i + 2].kind == Token::Word &&
        m_tokens[i + 3].isPunct("=")) {
        int depth = 0;
        for (size_t k = i + 1; k < e; ++k) {
            if (m_tokens[k].isPunct("("))
                ++depth;
            else if (m_tokens[k].isPunct(")") && --depth == 0)
                return k - i + 1;
        }
    }
    return 0;
}

std::string SqliteTranslation::sqliteText(size_t b, size_t e) const
{
    std::string out;
    appendSqlite(b, e, out);
    return out;
}

// Returns the index of the ')' closing the '(' at open, or end when the range holds no match.
size_t TokenView::matchingParen(size_t open, size_t end) const
{
    int depth = 0;
    for (size_t k = open; k < end; ++k) {
        if (m_tokens[k].isPunct("("))
            ++depth;
        else if (m_tokens[k].isPunct(")") && --depth == 0)
            return k;
    }
    return end;
}

// Splits on commas outside parentheses. The result always has at least one item, and an empty
// range gives one empty item (begin, begin) that callers reject.
std::vector<std::pair<size_t, size_t>> TokenView::commaItems(size_t begin, size_t end) const
{
    std::vector<std::pair<size_t, size_t>> out;
    int depth = 0;
    size_t start = begin;
    for (size_t k = begin; k < end; ++k) {
        if (m_tokens[k].isPunct("("))
            ++depth;
        else if (m_tokens[k].isPunct(")"))
            --depth;
        else if (depth == 0 && m_tokens[k].isPunct(",")) {
            out.emplace_back(start, k);
            start = k + 1;
        }
    }
    out.emplace_back(start, end);
    return out;
}

Statement SqliteTranslation::plainStatement(size_t b, size_t e) const
{
    Statement s;
    s.kind = Statement::Kind::Sql;
    const std::string lead = upperAscii(m_tokens[b].text);
    const std::string second = b + 1 < e ? upperAscii(m_tokens[b + 1].text) : std::string();
    if (lead == "SELECT") {
        s.sqlKind = Statement::SqlKind::Select;
        // SELECT ... INTO t FROM ...: SQLite makes the new table with CREATE TABLE AS.
        int depth = 0;
        size_t into = e;
        // Only an INTO before the first top-level FROM counts, so an INTO inside parentheses or
        // after FROM does not make a SELECT INTO.
        for (size_t k = b + 1; k < e && into == e; ++k) {
            if (m_tokens[k].isPunct("("))
                ++depth;
            else if (m_tokens[k].isPunct(")"))
                --depth;
            else if (depth == 0 && m_tokens[k].is("FROM"))
                break;
            else if (depth == 0 && m_tokens[k].is("INTO"))
                into = k;
        }
        if (into != e) {
            size_t from = into + 1;
            while (from < e && !m_tokens[from].is("FROM"))
                ++from;
            // No tokens between INTO and FROM means no table name, which is a syntax error there.
            if (from == into + 1)
                failNear(from);
            s.sqlKind = Statement::SqlKind::Other;
            // SELECT a INTO #t FROM x becomes CREATE TEMP TABLE #t AS SELECT a FROM x, with the
            // names quoted. The select list and everything from FROM on are kept.
            s.sqlite.push_back(
                std::string(isLocalTempAt(into + 1) ? "CREATE TEMP TABLE " : "CREATE TABLE ") +
                sqliteText(into + 1, from) + " AS " + sqliteText(b, into) + " " +
                sqliteText(from, e));
            return s;
        }
        s.sqlite.push_back(selectWithTop(b, e));
    } else if (lead == "INSERT") {
        s.sqlKind = Statement::SqlKind::Insert;
        // T-SQL lets INTO and FROM be left out here; they are added when missing.
        s.sqlite.push_back(second == "INTO" ? sqliteText(b, e)
                                            : "INSERT INTO " + sqliteText(b + 1, e));
    } else if (lead == "DELETE") {
        s.sqlKind = Statement::SqlKind::Delete;
        s.sqlite.push_back(second == "FROM" ? sqliteText(b, e)
                                            : "DELETE FROM " + sqliteText(b + 1, e));
    } else if (lead == "UPDATE") {
        s.sqlKind = Statement::SqlKind::Update;
        s.sqlite.push_back(sqliteText(b, e));
    } else if (lead == "TRUNCATE") {
        // TRUNCATE TABLE t empties t through DELETE FROM t; TRUNCATE without TABLE is a syntax
        // error.
        if (second != "TABLE")
            failNear(b + 1);
        s.sqlKind = Statement::SqlKind::Delete;
        s.sqlite.push_back("DELETE FROM " + sqliteText(b + 2, e));
    } else if (lead == "DROP") {
        s.sqlKind = Statement::SqlKind::Drop;
        if (second == "INDEX") {
            // DROP INDEX table.index: SQLite's index names are not qualified.
            size_t k = e;
            // Scans back from the end for the last dot, and the tokens after it are the index
            // name. With no dot, the name starts right after DROP INDEX.
            while (k > b + 2 && !m_tokens[k - 1].isPunct("."))
                --k;
            s.sqlite.push_back("DROP INDEX " + sqliteText(k > b + 2 ? k : b + 2, e));
        } else if (second == "TABLE" || second == "VIEW") {
            s.sqlite.push_back(sqliteText(b, e));
        } else {
            // Only INDEX, TABLE and VIEW can be dropped; anything else is a syntax error at the
            // second token.
            failNear(b + 1);
        }
    } else if (lead == "ALTER") {
        alterTable(b, e, s);
    } else if (lead == "CREATE" && second == "TABLE") {
        // createTable's output always starts with the translated CREATE TABLE tokens. For a #
        // table that prefix is cut off by its length and CREATE TEMP TABLE put in its place.
        createTable(b, e, s);
        // #name: a table of this session only, gone when it ends.
        if (isLocalTempAt(b + 2))
            s.sqlite.back() =
                "CREATE TEMP TABLE" + s.sqlite.back().substr(sqliteText(b, b + 2).size());
    } else {
        // Any other statement passes through with only the token translation.
        s.sqlite.push_back(sqliteText(b, e));
    }
    return s;
}

bool SqliteTranslation::isLocalTempAt(size_t i) const
{
    return i < m_tokens.size() && m_tokens[i].kind == Token::Word && m_tokens[i].text[0] == '#';
}

// SELECT [DISTINCT] TOP n ... becomes ... LIMIT n.
std::string SqliteTranslation::selectWithTop(size_t b, size_t e) const
{
    size_t k = b + 1;
    if (isWordAt(k, "DISTINCT") || isWordAt(k, "ALL"))
        ++k;
    // SELECT TOP 5 a FROM t becomes SELECT a FROM t LIMIT 5, and TOP (5) works too. TOP with
    // PERCENT, or with anything but a number, is passed through unchanged.
    if (k < e && m_tokens[k].is("TOP")) {
        size_t n = k + 1;
        const bool paren = isPunctAt(n, "(");
        if (paren)
            ++n;
        if (n < e && m_tokens[n].kind == Token::Num &&
            !isWordAt(n + 1 + (paren ? 1 : 0), "PERCENT")) {
            const std::string limit(m_tokens[n].text);
            const size_t rest = n + 1 + (paren ? 1 : 0);
            // TOP (5 without its closing parenthesis is a syntax error.
            if (paren && !isPunctAt(n + 1, ")"))
                failNear(n + 1);
            std::string out = sqliteText(b, k) + " " + sqliteText(rest, e);
            // LIMIT goes at the very end, after any ORDER BY.
            return out + " LIMIT " + limit;
        }
    }
    return sqliteText(b, e);
}

// IDENTITY columns become SQLite's INTEGER PRIMARY KEY AUTOINCREMENT, the one way SQLite
// numbers rows by itself; other primary keys of the table then become unique keys.
void SqliteTranslation::createTable(size_t b, size_t e, Statement& s) const
{
    size_t open = b + 2;
    while (open < e && !m_tokens[open].isPunct("("))
        ++open;
    const size_t close = matchingParen(open, e);
    // Without a balanced column list the statement passes through unchanged.
    if (open >= e || close >= e) {
        s.sqlite.push_back(sqliteText(b, e));
        return;
    }
    const auto defs = commaItems(open + 1, close);
    std::string identityColumn;
    size_t identityItem = defs.size();
    // Only the first definition holding IDENTITY counts. The identity column's name is the first
    // token of that definition, upper-cased for comparison.
    for (size_t d = 0; d < defs.size(); ++d)
        for (size_t k = defs[d].first; k < defs[d].second; ++k)
            if (m_tokens[k].is("IDENTITY") && identityItem == defs.size()) {
                identityItem = d;
                identityColumn = upperAscii(m_tokens[defs[d].first].text);
            }
    if (identityItem == defs.size()) {
        s.sqlite.push_back(sqliteText(b, e));
        return;
    }
    std::string out = sqliteText(b, open + 1);
    bool firstDef = true;
    for (size_t d = 0; d < defs.size(); ++d) {
        auto [db, de] = defs[d];
        std::string def;
        if (d == identityItem) {
            size_t k = db;
            while (!m_tokens[k].is("IDENTITY"))
                ++k;
            size_t after = k + 1;
            if (isPunctAt(after, "("))
                after = matchingParen(after, de) + 1;
            // The column's declared type and IDENTITY(seed, step) are dropped and the rest kept:
            // id INT IDENTITY(1,1) NOT NULL becomes id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL.
            def = sqliteText(db, db + 1) + " INTEGER PRIMARY KEY AUTOINCREMENT";
            std::string rest = sqliteText(after, de);
            if (!rest.empty())
                def += " " + rest;
        } else {
            // A table key on the identity column alone is the identity's key already.
            size_t pk = db;
            // Looks for PRIMARY KEY in this definition; pk + 1 < de means it was found.
            while (pk + 1 < de && !(m_tokens[pk].is("PRIMARY") && m_tokens[pk + 1].is("KEY")))
                ++pk;
            // SQLite allows one primary key per table and the identity column holds it, so every
            // other PRIMARY KEY, column-level or table-level, turns into UNIQUE.
            if (pk + 1 < de) {
                const bool tableKey = m_tokens[db].is("CONSTRAINT") || m_tokens[db].is("PRIMARY");
                size_t open2 = pk + 2;
                while (open2 < de && !m_tokens[open2].isPunct("("))
                    ++open2;
                // A table key whose list is just the identity column, as in PRIMARY KEY (id), is
                // left out entirely.
                if (tableKey && open2 + 2 < de && m_tokens[open2 + 2].isPunct(")") &&
                    upperAscii(m_tokens[open2 + 1].text) == identityColumn)
                    continue;
                def = sqliteText(db, pk) + " UNIQUE " + sqliteText(pk + 2, de);
            } else {
                def = sqliteText(db, de);
            }
        }
        // Definitions are joined with " , ", matching the spacing sqliteText gives elsewhere.
        out += firstDef ? " " : " , ";
        out += def;
        firstDef = false;
    }
    // Whatever follows the closing parenthesis is kept, after its own drops.
    out += " ) " + sqliteText(close + 1, e);
    s.sqlite.push_back(out);
}

// ALTER TABLE t ADD/DROP/ALTER ...: columns go to SQLite one by one; primary and unique
// keys become unique indexes; defaults, checks and foreign keys are not kept.
void SqliteTranslation::alterTable(size_t b, size_t e, Statement& s) const
{
    size_t k = b + 2;
    const size_t nameStart = k;
    // The table name runs up to the first action word.
    while (k < e &&
           !(m_tokens[k].is("ADD") || m_tokens[k].is("DROP") || m_tokens[k].is("ALTER") ||
             m_tokens[k].is("WITH") || m_tokens[k].is("NOCHECK") || m_tokens[k].is("CHECK")))
        ++k;
    // No name, or no action after it, is a syntax error.
    if (k == nameStart || k >= e)
        failNear(k);
    const std::string table = sqliteText(nameStart, k);
    // plainTable, the last name token passed through objectName, names default unique indexes.
    const std::string plainTable = objectName(m_tokens[k - 1].text);
    // WITH CHECK or WITH NOCHECK before ADD is skipped over. A statement that only checks or
    // unchecks constraints has nothing to do in SQLite.
    if (isWordAt(k, "WITH"))
        k += 2;
    if (isWordAt(k, "NOCHECK") || isWordAt(k, "CHECK")) {
        s.kind = Statement::Kind::NoOp;
        return;
    }
    if (isWordAt(k, "ALTER")) {
        // SQLite keeps any value in any column: a changed type needs no work.
        s.kind = Statement::Kind::NoOp;
        return;
    }
    if (isWordAt(k, "DROP")) {
        ++k;
        const bool column = isWordAt(k, "COLUMN");
        if (column || isWordAt(k, "CONSTRAINT"))
            ++k;
        // Each comma item is dropped by its own statement. Without COLUMN the items are constraint
        // names, dropped as the unique indexes that ADD creates; IF EXISTS makes a constraint that
        // never became an index drop nothing.
        for (auto [ib, ie] : commaItems(k, e)) {
            if (ib >= ie)
                failNear(ib);
            if (column)
                s.sqlite.push_back("ALTER TABLE " + table + " DROP COLUMN " + sqliteText(ib, ie));
            else
                s.sqlite.push_back("DROP INDEX IF EXISTS " + sqliteText(ib, ie));
        }
        return;
    }
    if (!isWordAt(k, "ADD"))
        failNear(k);
    ++k;
    for (auto [ib, ie] : commaItems(k, e)) {
        if (ib >= ie)
            failNear(ib);
        size_t c = ib;
        std::string constraintName;
        // For CONSTRAINT name, the name is taken from the next token and the rest is read after
        // it.
        if (m_tokens[c].is("CONSTRAINT")) {
            if (c + 1 >= ie)
                failNear(c + 1);
            constraintName = m_tokens[c + 1].text;
            c += 2;
        }
        const bool primary = isWordAt(c, "PRIMARY");
        if (primary || isWordAt(c, "UNIQUE")) {
            size_t open = c;
            while (open < ie && !m_tokens[open].isPunct("("))
                ++open;
            if (open >= ie)
                failNear(ie);
            // An unnamed key is named PK_ or UQ_ plus the table, so ALTER TABLE t ADD PRIMARY KEY
            // (a) makes the index PK_t on t (a).
            if (constraintName.empty())
                constraintName = (primary ? "PK_" : "UQ_") + plainTable;
            s.sqlite.push_back("CREATE UNIQUE INDEX " + quoteIdent(constraintName) + " ON " +
                               table + " " + sqliteText(open, matchingParen(open, ie) + 1));
        } else if (isWordAt(c, "DEFAULT") || isWordAt(c, "CHECK") || isWordAt(c, "FOREIGN")) {
            // Defaults, checks and foreign keys are skipped and produce no statement.
            continue;
        } else {
            s.sqlite.push_back("ALTER TABLE " + table + " ADD COLUMN " + sqliteText(ib, ie));
        }
    }
    // When every item was skipped, the statement becomes a no-op rather than an empty one.
    if (s.sqlite.empty())
        s.kind = Statement::Kind::NoOp;
}

} // namespace standin

// The stand-in's T-SQL tokenizer and parser: what each token says, where statements end, what
// SQLite receives, and which batches are refused before anything runs.
#include <gtest/gtest.h>

#include "TSqlParser.h"

using standin::parseBatch;
using standin::SqlError;
using standin::Statement;
using K = Statement::Kind;
using T = standin::Token;

namespace
{

// "kind text|raw" per token.
std::vector<std::string> tokensOf(const standin::TokenList& list)
{
    // Collects one string per token, in the order the tokenizer produced them.
    std::vector<std::string> out;
    for (const T& t : list.tokens)
        out.push_back(std::to_string(t.kind) + " " + std::string(t.text) + "|" +
                      std::string(t.raw));
    return out;
}

// Builds the same "kind text|raw" string as tokensOf, so expected lists compare with a single
// vector equality. For example, tok(T::Punct, "<>", "<>") gives the kind's number, a space, then
// "<>|<>".
std::string tok(T::Kind kind, const char* text, const char* raw)
{
    return std::to_string(kind) + " " + text + "|" + raw;
}

} // namespace

// Every kind of token, with the text the parser reads and the text as written; a quoted value
// with its quote doubled inside is the one text that differs from the batch.
TEST(TSqlTokenizer, ReadsEachKindOfTokenAsWritten)
{
    struct Case {
        const char* batch;
        std::vector<std::string> expected;
    };
    // Edge cases traced: "7e" has no exponent digits, so it splits into Num "7" and Word "e". A
    // block comment nested inside another vanishes whole. A batch of only whitespace and a line
    // comment yields no tokens at all.
    const Case cases[] = {
        {"SELECT a1#, #t FROM [x]]y] -- gone\nWHERE \"q\"\"r\" <> 'it''s'",
         {tok(T::Word, "SELECT", "SELECT"), tok(T::Word, "a1#", "a1#"), tok(T::Punct, ",", ","),
          tok(T::Word, "#t", "#t"), tok(T::Word, "FROM", "FROM"), tok(T::Ident, "x]y", "[x]]y]"),
          tok(T::Word, "WHERE", "WHERE"), tok(T::Ident, "q\"r", "\"q\"\"r\""),
          tok(T::Punct, "<>", "<>"), tok(T::Str, "it's", "'it''s'")}},
        {"n'a''''b' N'' '' 0x1F 1.5e-3 .5 7e @v @@ROWCOUNT",
         {tok(T::NStr, "a''b", "n'a''''b'"), tok(T::NStr, "", "N''"), tok(T::Str, "", "''"),
          tok(T::Binary, "0x1F", "0x1F"), tok(T::Num, "1.5e-3", "1.5e-3"), tok(T::Num, ".5", ".5"),
          tok(T::Num, "7", "7"), tok(T::Word, "e", "e"), tok(T::Var, "@v", "@v"),
          tok(T::SysVar, "@@ROWCOUNT", "@@ROWCOUNT")}},
        {"a/*x/*y*/z*/<=b||c!=d;",
         {tok(T::Word, "a", "a"), tok(T::Punct, "<=", "<="), tok(T::Word, "b", "b"),
          tok(T::Punct, "||", "||"), tok(T::Word, "c", "c"), tok(T::Punct, "!=", "!="),
          tok(T::Word, "d", "d"), tok(T::Punct, ";", ";")}},
        {"\t\r\n -- only a comment", {}},
    };
    // Each batch is checked on its own, and the batch text is streamed into the failure message so
    // the failing case can be told apart.
    for (const Case& c : cases) {
        // Kept elsewhere, as a caller keeps the list: the values it holds move with it.
        std::vector<standin::TokenList> kept;
        // The list is tokenized straight into the vector so that the next line's growth acts on
        // it.
        kept.push_back(standin::tokenize(c.batch));
        // A second element may make the vector reallocate and move the first list. The check below
        // then passes only if each token's text and raw text still read correctly after that move.
        kept.emplace_back();
        EXPECT_EQ(tokensOf(kept.front()), c.expected) << c.batch;
    }
}

namespace
{

// "kind|sqlite;sqlite" per statement, flattened (IF bodies follow their IF).
std::vector<std::string> describe(const std::vector<Statement>& statements)
{
    // Lines are emitted depth first, so an IF's branches appear right after the IF's own line.
    std::vector<std::string> out;
    for (const Statement& s : statements) {
        // Kind is cast to int because it is compared as its number, not by name.
        std::string d = std::to_string(static_cast<int>(s.kind));
        // Every SQLite string of the statement is appended after its own "|". A statement that
        // expands into two queries, like ALTER TABLE ADD with two columns, shows as
        // "kind|first|second".
        for (const std::string& q : s.sqlite)
            d += "|" + q;
        out.push_back(d);
        // The recursion adds two spaces per level of nesting. A Print inside a Block in an else
        // branch therefore gets "  else " from the IF and then "  " from the Block.
        for (const std::string& b : describe(s.body))
            out.push_back("  " + b);
        for (const std::string& b : describe(s.elseBody))
            out.push_back("  else " + b);
    }
    return out;
}

// Forms the line for a statement with exactly one SQLite string. Statements with no string are
// written as the bare kind number instead.
std::string sql(int kind, const std::string& text)
{
    return std::to_string(kind) + "|" + text;
}
// Kinds turned into plain ints once, so the expected strings can be built in the table below.
constexpr int Sql = static_cast<int>(K::Sql);
constexpr int If = static_cast<int>(K::If);
constexpr int NoOp = static_cast<int>(K::NoOp);

struct SplitCase {
    const char* batch;
    std::vector<std::string> expected;
};

// Each case pins the statement split and the exact SQLite text, token spacing included. Tokens are
// rejoined with single spaces, so "(a)" comes back as "( a )".
TEST(TSqlParser, SplitsStatementsAndTranslatesForSqlite)
{
    // Traced rewrites: TOP 3 moves to a trailing LIMIT 3, and a bracketed or double-quoted name
    // becomes double-quoted with any dbo schema dropped. A + joined to a string becomes ||, while
    // m + 1 keeps +. SELECT INTO and #names become CREATE [TEMP] TABLE ... AS, and an IF condition
    // is wrapped into SELECT CASE WHEN (...) THEN 1 ELSE 0 END. ";;" yields no empty statement.
    const SplitCase cases[] = {
        {"select 1 select 2", {sql(Sql, "select 1"), sql(Sql, "select 2")}},
        {"select 1;;select 2;", {sql(Sql, "select 1"), sql(Sql, "select 2")}},
        {"insert into t (a) values (1)\nselect * from t",
         {sql(Sql, "insert into t ( a ) values ( 1 )"), sql(Sql, "select * from t")}},
        {"insert into t select a from u union all select b from v",
         {sql(Sql, "insert into t select a from u union all select b from v")}},
        {"insert t values (N'x')", {sql(Sql, "INSERT INTO t values ( 'x' )")}},
        {"update t set a = 1 where b = 2 delete t where a = 1",
         {sql(Sql, "update t set a = 1 where b = 2"), sql(Sql, "DELETE FROM t where a = 1")}},
        {"select case when a = 1 then 'x' else 'y' end from t",
         {sql(Sql, "select case when a = 1 then 'x' else 'y' end from t")}},
        {"SELECT [a b], \"c\" FROM [dbo].[t x]", {sql(Sql, "SELECT \"a b\" , \"c\" FROM \"t x\"")}},
        {"select top 3 * from t order by a", {sql(Sql, "select * from t order by a LIMIT 3")}},
        {"select getdate(), @@rowcount",
         {sql(Sql, "select getdate ( ) , standin_sysvar('ROWCOUNT')")}},
        {"truncate table [t]", {sql(Sql, "DELETE FROM \"t\"")}},
        {"create table #work (a int) select a into #copy from #work",
         {sql(Sql, "CREATE TEMP TABLE \"#work\" ( a int )"),
          sql(Sql, "CREATE TEMP TABLE \"#copy\" AS select a from \"#work\"")}},
        {"select * into [bak] from t where a = 1",
         {sql(Sql, "CREATE TABLE \"bak\" AS select * from t where a = 1")}},
        {"update t set n = N'x' + n + 'y', m = m + 1",
         {sql(Sql, "update t set n = 'x' || n || 'y' , m = m + 1")}},
        {"exec sp_rename 't.a', 'b', 'COLUMN'",
         {sql(Sql, "ALTER TABLE \"t\" RENAME COLUMN \"a\" TO \"b\"")}},
        {"drop index t.ix_a", {sql(Sql, "DROP INDEX ix_a")}},
        {"CREATE TABLE [dbo].[t] ([id] [int] IDENTITY (1, 1) NOT NULL , [n] [nvarchar] (50) "
         "COLLATE Chinese_PRC_CI_AS NULL, CONSTRAINT [PK_t] PRIMARY KEY CLUSTERED ([id]) ON "
         "[PRIMARY]) ON [PRIMARY]",
         {sql(Sql, "CREATE TABLE \"t\" ( \"id\" INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL , "
                   "\"n\" nvarchar ( 50 ) NULL ) ")}},
        {"ALTER TABLE [dbo].[t] WITH NOCHECK ADD CONSTRAINT [PK_t] PRIMARY KEY CLUSTERED ([id]) ON "
         "[PRIMARY]",
         {sql(Sql, "CREATE UNIQUE INDEX \"PK_t\" ON \"t\" ( \"id\" )")}},
        {"ALTER TABLE t ADD [c] int NULL, d nvarchar(10)",
         {sql(Sql, "ALTER TABLE t ADD COLUMN \"c\" int NULL") +
          "|ALTER TABLE t ADD COLUMN d nvarchar ( 10 )"}},
        {"ALTER TABLE t ADD CONSTRAINT DF_t_a DEFAULT (0) FOR a", {std::to_string(NoOp)}},
        {"ALTER TABLE t DROP COLUMN a", {sql(Sql, "ALTER TABLE t DROP COLUMN a")}},
        {"exec sp_addextendedproperty N'MS_Description', N'x', N'user', N'dbo', N'table', N't'",
         {std::to_string(NoOp)}},
        {"if exists (select * from dbo.sysobjects where id = object_id(N'[dbo].[v_x]') and "
         "OBJECTPROPERTY(id, N'IsView') = 1) drop view [dbo].[v_x]",
         {sql(If, "SELECT CASE WHEN (exists ( select * from sysobjects where id = object_id ( "
                  "'[dbo].[v_x]' ) "
                  "and OBJECTPROPERTY ( id , 'IsView' ) = 1 )) THEN 1 ELSE 0 END"),
          "  " + sql(Sql, "drop view \"v_x\"")}},
        {"IF OBJECT_ID('x') IS NOT NULL DROP TABLE x select 1",
         {sql(If, "SELECT CASE WHEN (OBJECT_ID ( 'x' ) IS NOT NULL) THEN 1 ELSE 0 END"),
          "  " + sql(Sql, "DROP TABLE x"), sql(Sql, "select 1")}},
        {"if 1 = 0 print 'a' else begin print 'b' print 'c' end",
         {sql(If, "SELECT CASE WHEN (1 = 0) THEN 1 ELSE 0 END"),
          "  " + sql(static_cast<int>(K::Print), "SELECT 'a'"),
          "  else " + std::to_string(static_cast<int>(K::Block)),
          "  else   " + sql(static_cast<int>(K::Print), "SELECT 'b'"),
          "  else   " + sql(static_cast<int>(K::Print), "SELECT 'c'")}},
        {"create view v as select a from t union select b from u",
         {sql(Sql, "create view v as select a from t union select b from u")}},
        {"SET NOCOUNT ON SET ANSI_NULLS ON SET QUOTED_IDENTIFIER OFF select 1",
         {std::to_string(static_cast<int>(K::SetNocount)), std::to_string(NoOp),
          std::to_string(NoOp), sql(Sql, "select 1")}},
        {"-- note\nselect /* a /* nested */ comment */ 'it''s'", {sql(Sql, "select 'it''s'")}},
    };
    // parseBatch runs once per case, and the nested result is flattened by describe before
    // comparing.
    for (const SplitCase& c : cases)
        EXPECT_EQ(describe(parseBatch(c.batch)), c.expected) << c.batch;
}

// Covers the statement forms an upgrade tool sends, checking the fields the parser fills instead
// of any SQLite text.
TEST(TSqlParser, ReadsTheUpgradeToolsBackupAndRestoreStatements)
{
    auto backup =
        parseBatch("BACKUP DATABASE [shop] TO  DISK ='/tmp/x/it''s.dat' WITH INIT ,  NOUNLOAD , "
                   "NOSKIP ,  STATS = 10,  NOFORMAT ;Select 'ok'");
    // ASSERT stops the test here, so the indexing below never reads past the end.
    ASSERT_EQ(backup.size(), 2u);
    EXPECT_EQ(backup[0].kind, K::Backup);
    EXPECT_EQ(backup[0].name, "shop");
    // The doubled quote in the path is halved, just like a string token's read text.
    EXPECT_EQ(backup[0].path, "/tmp/x/it's.dat");
    EXPECT_EQ(backup[0].stats, 10);
    EXPECT_TRUE(backup[0].init);
    // The semicolon ends BACKUP. The next statement's SQLite text keeps the batch's own casing,
    // "Select".
    EXPECT_EQ(backup[1].sqlite, std::vector<std::string>{"Select 'ok'"});

    auto list = parseBatch("Restore FileListonly From Disk = '/tmp/x/b.dat'");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].kind, K::RestoreFileList);
    EXPECT_EQ(list[0].path, "/tmp/x/b.dat");

    auto restore = parseBatch(
        "Use Master;ALTER DATABASE shop SET OFFLINE WITH ROLLBACK IMMEDIATE;Restore Database shop "
        "From "
        "disk ='/tmp/x/b.dat' With Move 'shop_Data' to 'shop_Data.mdf',Move 'shop_Log' to "
        "'shop_Log.ldf';ALTER DATABASE shop SET ONLINE WITH ROLLBACK IMMEDIATE;");
    // USE, the two ALTER DATABASE statements and RESTORE give four statements, with the final
    // semicolon adding none.
    ASSERT_EQ(restore.size(), 4u);
    EXPECT_EQ(restore[0].kind, K::Use);
    EXPECT_EQ(restore[0].name, "Master");
    EXPECT_EQ(restore[1].kind, K::AlterDatabase);
    EXPECT_TRUE(restore[1].stateChange);
    EXPECT_FALSE(restore[1].flag);
    EXPECT_EQ(restore[2].kind, K::Restore);
    const std::vector<std::pair<std::string, std::string>> moves = {{"shop_Data", "shop_Data.mdf"},
                                                                    {"shop_Log", "shop_Log.ldf"}};
    // Each MOVE pair is kept in written order, as first and second quoted value.
    EXPECT_EQ(restore[2].moves, moves);
    EXPECT_TRUE(restore[3].flag);
}

// A refusal must throw SqlError with both the number and the message fixed per case.
TEST(TSqlParser, RefusesBatchesThatDoNotParse)
{
    struct Case {
        const char* batch;
        int number;
        const char* message;
    };
    // An unclosed bracket gets the same 105 message as an unclosed string. GO inside a batch is a
    // syntax error, not a separator.
    const Case cases[] = {
        // A database name with a blank, as the upgrade tool sends it unquoted.
        {"BACKUP DATABASE my shop TO DISK = 'x' ;Select 'ok'", 102,
         "Incorrect syntax near 'shop'."},
        {"Use Master;ALTER DATABASE my shop SET OFFLINE", 102, "Incorrect syntax near 'shop'."},
        {"select 'abc", 105, "Unclosed quotation mark after the character string 'abc'."},
        {"select [abc", 105, "Unclosed quotation mark after the character string 'abc'."},
        {"select 1 /* open", 113, "Missing end comment mark '*/'."},
        {"select 1\nGO\nselect 2", 102, "Incorrect syntax near 'GO'."},
        {"select @x", 137, "Must declare the scalar variable \"@x\"."},
        {"USE", 102, "Incorrect syntax near 'USE'."},
        {"RESTORE DATABASE d FROM DISK = 'x' WITH MOVE 'a' 'b'", 102, "Incorrect syntax near 'b'."},
    };
    for (const Case& c : cases) {
        // If a batch parses, ADD_FAILURE records it and the loop goes on with the next case.
        try {
            parseBatch(c.batch);
            ADD_FAILURE() << "parsed: " << c.batch;
        } catch (const SqlError& e) {
            EXPECT_EQ(e.number, c.number) << c.batch;
            EXPECT_EQ(e.message, c.message) << c.batch;
        }
    }
}

TEST(TSqlParser, UnknownStatementsBecomeErrorsNotCrashes)
{
    // A bare procedure name alone in the batch is read as Exec.
    auto proc = parseBatch("sp_who");
    ASSERT_EQ(proc.size(), 1u);
    EXPECT_EQ(proc[0].kind, K::Exec);
    EXPECT_EQ(proc[0].name, "sp_who");

    auto exec = parseBatch("exec dbo.sp_help 'a', 'b' select 1");
    ASSERT_EQ(exec.size(), 2u);
    EXPECT_EQ(exec[0].kind, K::Exec);
    // The schema prefix is stripped from the procedure name.
    EXPECT_EQ(exec[0].name, "sp_help");
    EXPECT_EQ(exec[1].kind, K::Sql);

    // Scalar variables are kept; table variables and cursors are not.
    auto declare = parseBatch("declare @a int, @b nvarchar(255)");
    ASSERT_EQ(declare.size(), 1u);
    EXPECT_EQ(declare[0].kind, K::Declare);
    // Declared names are kept uppercased, so "@a" is stored as "@A".
    EXPECT_EQ(declare[0].names, (std::vector<std::string>{"@A", "@B"}));
    for (const char* other :
         {"declare @t table (a int)", "declare @c cursor", "declare @a int = 5"}) {
        auto unsupported = parseBatch(other);
        ASSERT_EQ(unsupported.size(), 1u) << other;
        EXPECT_EQ(unsupported[0].kind, K::Unsupported) << other;
        EXPECT_EQ(unsupported[0].error.number, 40000) << other;
    }

    // A three-statement batch: declare, exec with a result variable, then select.
    auto lock = parseBatch("declare @r int exec @r = master..sp_getapplock @Resource = N'x', "
                           "@LockMode = 'Exclusive', @LockTimeout = -1 select @r");
    ASSERT_EQ(lock.size(), 3u);
    EXPECT_EQ(lock[1].kind, K::Exec);
    EXPECT_EQ(lock[1].name, "sp_getapplock");
    // "master..sp_getapplock" splits into database "master" and name "sp_getapplock", with the
    // empty schema between them dropped.
    EXPECT_EQ(lock[1].database, "master");
    // The result variable is uppercased like declared names, while the argument parameter names on
    // 272 keep their written case.
    EXPECT_EQ(lock[1].resultVariable, "@R");
    ASSERT_EQ(lock[1].arguments.size(), 3u);
    EXPECT_EQ(lock[1].arguments[0].parameter, "@Resource");
    EXPECT_EQ(lock[1].arguments[0].value.text, "x");
    // "-1" arrives as one value text, with the sign attached to the number.
    EXPECT_EQ(lock[1].arguments[2].value.text, "-1");
    // A positional argument after a named one is refused.
    EXPECT_THROW(parseBatch("exec sp_getapplock @Resource = 'x', 'Exclusive'"), SqlError);

    auto trigger = parseBatch("create trigger tr on t for insert as update t set a = 1");
    ASSERT_EQ(trigger.size(), 1u);
    EXPECT_EQ(trigger[0].kind, K::Unsupported);

    auto module = parseBatch("CREATE PROCEDURE [dbo].[p_x] @a int AS select @a\nselect 2");
    ASSERT_EQ(module.size(), 1u);
    EXPECT_EQ(module[0].kind, K::CreateModule);
    EXPECT_EQ(module[0].name, "p_x");
    EXPECT_EQ(module[0].objectType, "procedure");
    // The module definition takes the rest of the batch, the trailing "select 2" included. It is
    // rejoined with single spaces, so the newline becomes a space and the brackets stay as
    // written.
    EXPECT_EQ(module[0].definition, "CREATE PROCEDURE [dbo] . [p_x] @a int AS select @a select 2");

    // Arbitrary bytes never crash the parser.
    std::string noise;
    // Each byte is (i * 7919) % 251 + 1, so it lies between 1 and 251 and is never zero.
    for (int i = 0; i < 4000; ++i)
        noise += static_cast<char>((i * 7919) % 251 + 1);
    // Only SqlError is caught, so a parsed result or a refusal both pass. Any other exception or a
    // crash fails the test.
    try {
        parseBatch(noise);
    } catch (const SqlError&) {
    }
}

TEST(TSqlParser, ObjectNamesAndIds)
{
    // objectName keeps only the last dotted part and removes the brackets. A dot inside brackets
    // stays part of the name, as "[a.b]" gives "a.b".
    EXPECT_EQ(standin::objectName("[dbo].[v_x]"), "v_x");
    EXPECT_EQ(standin::objectName("dbo.t"), "t");
    EXPECT_EQ(standin::objectName("[a.b]"), "a.b");
    // objectId ignores case, so both spellings map to one id, and the id is positive.
    EXPECT_EQ(standin::objectId("T_Goods"), standin::objectId("t_goods"));
    EXPECT_GT(standin::objectId("x"), 0);
}

} // namespace

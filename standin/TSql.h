// The T-SQL the stand-in understands: tokens, statements, and their translation for SQLite.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin
{

struct Token {
    enum Kind { Word, Ident, Str, NStr, Num, Var, SysVar, Punct, Binary };
    Kind kind;
    std::string text; // Ident/Str/NStr: the unquoted value; otherwise as written
    std::string raw;  // as written in the batch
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

// Throws SqlError for an unclosed quote, bracket or comment.
std::vector<Token> tokenize(std::string_view sql);

struct Statement {
    enum class Kind {
        Sql,             // sqlite: the translated statements
        NoOp,            // accepted and ignored (SET options, constraints SQLite cannot add)
        Use,             // name
        CreateDatabase,  // name, files
        DropDatabase,    // names
        AlterDatabase,   // name, online (state change) or NoOp-like option
        Backup,          // name, path, init, stats
        RestoreFileList, // path
        RestoreVerify,   // path
        Restore,         // name, path, moves, stats
        Waitfor,         // delayMs
        Print,           // sqlite[0]: a SELECT giving the text
        Raiserror,       // sqlite[0]: a SELECT giving the text, severity, state
        If,              // sqlite[0]: a SELECT giving 1 or 0; body, elseBody
        Block,           // body
        SetNocount,      // flag
        SetImplicitTransactions, // flag
        BeginTran,
        CommitTran,
        RollbackTran,
        CreateModule, // name, objectType, definition; flag: ALTER (replace)
        DropModule,   // names, objectType
        Exec,         // name, database, arguments, resultVariable: a stored procedure call
        Declare,      // names: local variables of the batch, NULL until set
        Unsupported,  // error: number, message
    };
    enum class SqlKind { Select, Insert, Update, Delete, Drop, Other };

    Kind kind = Kind::NoOp;
    SqlKind sqlKind = SqlKind::Other;
    std::vector<std::string> sqlite;
    std::string name;
    std::vector<std::string> names;
    std::string path;
    std::vector<std::pair<std::string, std::string>> moves; // logical, physical
    // CreateDatabase: the logical names given in its file lists, as (type "D" or "L", name).
    std::vector<std::pair<std::string, std::string>> files;
    // Exec: the arguments as (parameter name with its "@", or empty when given by position;
    // value). A value is the text of a string, a number as written, or a variable's name.
    struct Argument {
        std::string parameter;
        Token value;
    };
    std::vector<Argument> arguments;
    std::string database;       // Exec: the database part of a three-part procedure name
    std::string resultVariable; // Exec: "@r" of EXEC @r = proc
    // SetNocount: ON; AlterDatabase: a state change to ONLINE; Raiserror: WITH LOG
    bool flag = false;
    bool stateChange = false;       // AlterDatabase: OFFLINE/ONLINE (else an accepted option)
    bool rollbackImmediate = false; // AlterDatabase: WITH ROLLBACK IMMEDIATE
    bool init = true;               // Backup: WITH INIT (NOINIT clears it)
    bool replace = false;           // Restore: WITH REPLACE
    int stats = 0;                  // STATS = n, 0 when absent
    long delayMs = 0;
    int severity = 0;
    int state = 0;
    SqlError error{};       // Unsupported
    std::string objectType; // CreateModule, DropModule: "procedure" or "function"
    std::string definition; // CreateModule: the statement's text
    std::vector<Statement> body;
    std::vector<Statement> elseBody;
};

// Splits and parses a batch. Throws SqlError (102 and friends) for a batch that does not parse,
// in which case SQL Server runs none of it either.
std::vector<Statement> parseBatch(std::string_view sql);

// SQL Server's stand-in id of a table or view name (what OBJECT_ID gives).
int objectId(std::string_view name);
// The object part of "[dbo].[name]", "dbo.name", "name".
std::string objectName(std::string_view qualified);

} // namespace standin

// The T-SQL the stand-in understands: a batch's statements, each with what carrying it out takes.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TSqlTokenizer.h"

namespace standin
{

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
    // value). A value is the text of a string, a number as written with its sign, a declared
    // variable's name in upper case, or a DEFAULT or NULL word.
    struct ArgumentValue {
        Token::Kind kind;
        std::string text;
    };
    struct Argument {
        std::string parameter;
        ArgumentValue value;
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

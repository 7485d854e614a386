// SQLite speaking as SQL Server: its errors in SQL Server's numbers, the built-in functions and
// catalog views that scripts use, and the set-up of each session's connection.
#pragma once

#include <string>

#include "TSqlParser.h"

struct sqlite3;

namespace standin
{

class Session;

// Names compare as SQL Server's default collation does: ignoring case.
bool sameName(const std::string& a, const std::string& b);

bool isSyntaxMessage(const std::string& sqliteMessage);
// 102 "Incorrect syntax near '...'." for SQLite's complaint about the text sql.
SqlError syntaxError(const std::string& sqliteMessage, const std::string& sql);
// SQLite's complaint in SQL Server's terms: the numbers clients know, SQLite's own text where
// SQL Server's would need facts SQLite does not give.
SqlError mapSqliteError(const std::string& sqliteMessage, const std::string& sql,
                        Statement::SqlKind kind);

// Type (table, view, trigger, procedure, function) and stored name of the object with this
// name, if the database holds one.
bool findObject(sqlite3* db, const std::string& name, std::string& type, std::string& realName);

// Functions, catalog views, lock waits and cancel checks for a session's new connection.
void prepareConnection(sqlite3* db, Session* session);

} // namespace standin

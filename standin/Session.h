// One client connection: pre-login, login, then SQL batches until the client leaves.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Catalog.h"
#include "TSqlParser.h"
#include "Wire.h"

struct sqlite3;
struct sqlite3_stmt;

namespace standin
{

class Server;

class Session
{
public:
    Session(Server& server, int fd, uint16_t spid);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    void run();

    // Used by the SQL functions registered with SQLite.
    std::string sysVar(const std::string& name, sqlite3* db) const;
    const std::string& currentDatabase() const;
    bool cancelled();
    // A variable the batch declared (upper-case name); empty while it is NULL.
    std::optional<long long> variable(const std::string& name) const;

private:
    bool preLogin(const std::string& payload);
    bool login(const std::string& payload);
    void batch(const std::string& payload);
    void transactionRequest(const std::string& payload);
    void finishReply(bool dropMidReply);

    void exec(const Statement& s);
    void execSql(const Statement& s);
    void runSql(sqlite3* h, const Statement& s);
    // Steps st to its end and sends its rows as one result set; returns the row count and
    // leaves SQLite's last step code in rc.
    uint64_t sendRows(sqlite3_stmt* st, int& rc);
    void use(const std::string& name);
    void createDatabase(const Statement& s);
    void dropDatabase(const Statement& s);
    void alterDatabase(const Statement& s);
    void backup(const Statement& s);
    void restoreFileList(const Statement& s, bool verifyOnly);
    void restore(const Statement& s);
    bool readBackupOrReport(const std::string& path, BackupInfo& info, std::string* image,
                            const SqlError& abnormal);
    void waitfor(long ms);
    bool reportProgress(int stats);
    // Answers a statement that reads a dynamic management view; false when it reads none.
    bool activityView(const Statement& s);
    void print(const Statement& s);
    void raiserror(const Statement& s);
    void ifStatement(const Statement& s);
    void transaction(Statement::Kind kind);
    void module(const Statement& s);
    // sp_getapplock and sp_releaseapplock; false when s calls another procedure.
    bool appLockCall(const Statement& s);
    void endTransactionLocks();
    void checkSyntax(const std::vector<Statement>& statements);
    // Whether the batch's statements fail before changing anything should one not compile, so
    // that checkSyntax need not prepare them first.
    bool failsBeforeAnyChange(const std::vector<Statement>& statements) const;

    // Runs f(sqlite3*) on the current database under its shared lock; false (with the
    // error sent) when the database cannot be used.
    bool withCurrent(const std::function<void(sqlite3*)>& f);
    sqlite3* handle(const std::shared_ptr<Database>& db);
    // Evaluates a one-value SELECT on the current database; false with the error sent.
    bool scalar(const std::string& sql, std::string& value, bool* isNull = nullptr);

    void sendError(const SqlError& e);
    void sendInfo(int number, int state, int cls, const std::string& text);
    void done(uint16_t status, uint16_t curCmd = 0, uint64_t count = 0);
    void releaseHeldDone();
    std::string resolvePath(const std::string& path) const;
    // The physical file a RESTORE ... WITH MOVE names, as the server would place it.
    std::string moveTarget(const std::string& path) const;

    Server& m_server;
    int m_fd;
    uint16_t m_spid;
    Connection m_conn;
    Tokens m_tokens{Tds74};
    std::string m_user;
    std::shared_ptr<Database> m_db;
    std::map<std::shared_ptr<Database>, std::shared_ptr<Handle>> m_handles;
    sqlite3* m_scratch = nullptr;

    long m_batches = 0;
    bool m_closing = false;
    bool m_cancelled = false;
    bool m_nocount = false;
    bool m_implicitTransactions = false; // SET IMPLICIT_TRANSACTIONS ON
    bool m_failed = false;               // the running statement sent an error
    bool m_abortBatch = false;           // the rest of the batch does not run
    int m_tranCount = 0;
    bool m_endAfterReply = false; // a fatal error: the connection ends once the reply is out
    std::map<std::string, std::optional<long long>> m_variables; // of the running batch
    uint64_t m_rowCount = 0;
    int m_lastError = 0;
    bool m_held = false;
    uint16_t m_heldStatus = 0;
    uint16_t m_heldCmd = 0;
    uint64_t m_heldCount = 0;
};

} // namespace standin

// What one upgrade run did, gathered while it runs: the package, the connection, the backup, each
// script's attempts and failed batches, the restore and the journal row. The report of
// jxcupgrade is written from it. Texts are ANSI code page bytes.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct ScriptRecord {
    enum class State {
        NotRun,  // the run never reached it (stopped, or an error ended the run)
        Ran,     // read and sent, batch by batch
        Missing, // listed in the manifest, absent from the package
        Refused, // not sent at all; reason says why
    };
    struct Failure {
        std::string firstLine; // the batch's first line
        std::string message;   // the server's message
    };
    std::string name;
    State state = State::NotRun;
    std::string reason;
    int attempts = 0;
    int batchesSent = 0;
    int batchesFailed = 0;
    bool failed = false; // counted among the failed scripts
    std::vector<Failure> failures;
};

struct RunRecord {
    std::string packagePath;
    std::string packageIdentity; // SHA-256 of the volumes in hex; empty until known
    std::vector<ScriptRecord> scripts;
    std::string server, database;
    std::string computer; // this computer's name, as the journal records it
    std::string backupFile;
    bool backupDone = false;
    std::string backupError;
    std::string startedUtc, endedUtc; // ISO 8601
    std::string serverStart;          // the server's clock when the run connected
    bool stopped = false;             // a stop request ended the run: before or during the scripts
    bool restoreAsked = false, restoreDone = false, restoreFailed = false;
    // A stop that ends the process came during the restore, which had not ended when the
    // process was about to end: the database may be unusable until restored from backupFile.
    bool restoreCutShort = false;
    bool journalWritten = false;   // the run's last journal row was committed
    std::string journalNote;       // why no row was written, when one should have been
    std::string journalRunId;      // the run's own journal row; empty until it is written
    std::string journalOutcome;    // the outcome its row was last set to
    std::string lastScript;        // the last script the run reached
    bool ranOverPartWay = false;   // the operator accepted a database left part way
    std::string partWayRunId;      // the run that left it part way, as the journal names it
    std::string partWayBackup;     // the backup file that run names
    std::string journalUnreadable; // the reason the journal could not be read; nothing was done
    std::string alreadyAppliedAt;  // the completion time of the same package, server time
    std::string errorLogFailure; // why an entry could not be written to the error log; empty: none

    int failedScripts() const;
    // The entry of the script, added at the end when the manifest did not list it.
    ScriptRecord& script(const std::string& name);
};

// The record the script runner and RunSQL report into; none (the default) makes every call of
// runrecord a no-op. The sequence sets it for the time of a run.
RunRecord* currentRunRecord();
RunRecord* setCurrentRunRecord(RunRecord* record);

namespace runrecord
{
// The runner reached a script; it becomes the current one.
void scriptStarted(const std::string& name);
// The runner is about to send the current script's first batch: the hook (the sequence's journal
// note) runs, and the record keeps the name.
void scriptReached(const std::string& name);
// Installs the hook scriptReached calls (none by default); returns the one installed before.
std::function<void(const std::string&)>
setScriptReachedHook(std::function<void(const std::string&)> hook);
// The current script was passed over without a batch sent.
void scriptSkipped(ScriptRecord::State state, const std::string& reason);
void scriptFailed();
void attemptStarted();
void batchSent();
// A batch that the server (or the access layer) refused. Outside the scripts it is the backup's
// message.
void batchFailed(const std::string& batchText, const std::string& message);
// A stop request ended the scripts.
void stopped();
// An entry could not be written to the error log (a full disk, a log another program holds).
void errorLogFailed(const std::string& reason);
// Leaves the scripts: later batch failures belong to the backup or the restore.
void scriptsEnded();
} // namespace runrecord

// The time now as UTC in ISO 8601 ("2026-01-31T08:05:09Z").
std::string utcTimestampNow();

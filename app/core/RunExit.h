// The ways a headless run ends, said once: each exit status with what it means in --help, in
// README's table and in the report (`exit.meaning`, `outcome`), and the console's closing line of
// each way the sequence can end. jxcupgrade and the report take them from here; a test holds
// README's table and --help's list against this one.
#pragma once

#include <string>
#include <vector>

#include "app/core/UpgradeSequence.h"

struct RunRecord;

// Exit statuses are an interface: scripts and the Ansible role rely on each number.
enum class RunExit : int {
    Complete = 0,
    ScriptFailed = 1,
    ConnectFailed = 2,
    BackupFailed = 3,
    PackageFailed = 4,
    NotRestored = 5,
    Stopped = 6,
    AlreadyApplied = 7,
    Busy = 8,
    LogUnwritable = 9,
    PartWay = 10,
    Usage = 64,
};

struct RunExitRow {
    RunExit exit;
    // The line of --help's "Exit status:" list (ASCII).
    const char* help;
    // The report's `exit.meaning` (ASCII); ScriptFailed's depends on the run (exitMeaning).
    const char* meaning;
    // The report's `outcome` word, or nullptr where what the run did decides it (reportOutcome).
    const char* outcome;
};

// Every exit status, in ascending order.
const std::vector<RunExitRow>& runExits();

int exitCode(RunExit exit);

// The exit status of each way the sequence can end.
RunExit runExit(UpgradeOutcome outcome);
// The exit status of an error that left the sequence: by how far the run got.
RunExit runExit(UpgradeStage reached);

// The console's closing line of a run stopped before its first script, and of one stopped during
// its scripts (UTF-8).
extern const char* const StoppedBeforeScriptsLine;
extern const char* const StoppedDuringScriptsLine;

// What an exit status says, for the report (and through it for Ansible's messages).
std::string exitMeaning(int status, const RunRecord& record);
// The outcome word of a run from its exit status and what it did.
std::string reportOutcome(int status, const RunRecord& record);

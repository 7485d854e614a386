// jxcupgrade's command line: its commands, the table of its options (from which the usage text is
// made) and the parser that picks the command.
#pragma once

#include <string>

// One command a call runs. A new command takes a value here, a row in Commands (Options.cpp) with
// the option that picks it, its bit in the options it takes, and a file of its own.
enum class Command { Run, Plan, History, Check, RestoreInterrupted };

struct Options {
    Command command = Command::Run;
    std::string backup, package, server, user, database, report, timeLimit;
    bool haveUser = false, haveDatabase = false, haveServer = false;
    bool passwordStdin = false, restoreOnFailure = false, showErrors = false;
    bool replaceBackup = false, again = false;
    unsigned timeLimitSeconds = 0; // --time-limit; 0: none
};

// On false, error says what was wrong with the command line.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);

// --help's text, made from the tables of commands, options and exit statuses.
std::string usageText();

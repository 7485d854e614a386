// The tables of jxcupgrade's commands and options, the usage text made from them, and the parser.
#include "tools/jxcupgrade/Options.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/core/RunExit.h"

namespace
{

// Each command's flag in an option's mask follows the enum's order: Run 1, Plan 2, History 4,
// Check 8, RestoreInterrupted 16.
constexpr unsigned bit(Command command)
{
    return 1u << static_cast<unsigned>(command);
}

// Masks for the table below. Alone is zero and matches no command, so findOption skips such a row
// and the parser reports --version as an unknown option.
constexpr unsigned Run = bit(Command::Run), Plan = bit(Command::Plan),
                   History = bit(Command::History), Check = bit(Command::Check),
                   Restore = bit(Command::RestoreInterrupted);
// Taken only alone (--version): listed in the usage, handled before the parser.
constexpr unsigned Alone = 0;

// One option: its spelling, its argument's placeholder in the usage, the mask of commands that
// take it and its help text. The parser uses the two member pointers to store the argument and to
// mark the option as given.
struct OptionRow {
    const char* name;
    const char* argument; // nullptr for a switch
    unsigned commands;    // the commands that take it
    const char* help;
    std::string Options::*value = nullptr; // where the argument goes
    bool Options::*given = nullptr;        // what the option sets
};

// The order of the rows is the order of the options in the usage and of the bracketed words in
// each synopsis. The rows of --plan, --history and --check hold neither member pointer: they count
// only through the list of given options that picks the command.
const std::vector<OptionRow> OptionRows = {
    {"--backup", "FILE", Run, "the backup file on the server (required for a run; see above)",
     &Options::backup},
    {"--package", "PATH", Run | Plan | Check | Restore,
     "the package (default: Data1.cab beside this program); the error log is written in its "
     "folder",
     &Options::package},
    {"--server", "NAME", Run | History | Check | Restore,
     "server as host, host,port or host\\instance (default: this computer's name)",
     &Options::server, &Options::haveServer},
    {"--user", "NAME", Run | History | Check | Restore,
     "login (default: \"Login\" of the registry file, else sa)", &Options::user,
     &Options::haveUser},
    {"--database", "NAME", Run | History | Check | Restore,
     "database (default: \"Database\" of the registry file)", &Options::database,
     &Options::haveDatabase},
    {"--password-stdin", nullptr, Run | History | Check | Restore,
     "read the password from the first line of stdin (default: the stored \"Password\" of the "
     "registry file); it is never taken from the command line; at a terminal it is asked for and "
     "not shown while it is typed",
     nullptr, &Options::passwordStdin},
    {"--restore-on-failure", nullptr, Run, "restore the backup when a script failed", nullptr,
     &Options::restoreOnFailure},
    {"--show-errors", nullptr, Run | Restore, "print every failing batch's message as it happens",
     nullptr, &Options::showErrors},
    {"--replace-backup", nullptr, Run,
     "let the backup replace an existing file of that name (without it an existing file is "
     "refused before anything is done, exit status 64)",
     nullptr, &Options::replaceBackup},
    {"--again", nullptr, Run | Check,
     "run a package that the database's journal says completed on it before (without it such a "
     "run does nothing, exit status 7), or upgrade a database that the journal says a previous "
     "run left part way, as it is (without it such a run does nothing, exit status 10); the "
     "run's journal row names the run it was started over",
     nullptr, &Options::again},
    {"--report", "FILE", Run | Restore,
     "write the report of the run (JSON, UTF-8) to FILE at its end, whatever the end; only FILE "
     "itself is replaced (a new file takes its name)",
     &Options::report},
    {"--time-limit", "SECONDS", Run | Check,
     "end by itself after SECONDS (1 to 2147483), first saying \"jxcupgrade: the time limit of "
     "SECONDS s ran out\" on stderr: a run gives itself the stop request a termination signal "
     "gives (see below), and is never killed; a dry run (--check) ends at once with exit status "
     "6, having changed nothing",
     &Options::timeLimit},
    {"--plan", nullptr, Plan,
     "print what a run would send, touching no server and leaving no work folder: the scripts in "
     "run order with their batches (count, first line of each), the %temp% replacements, the view "
     "scripts' retries, and every script missing from the package and every batch that would be "
     "refused, with warnings (separator-like lines, view scripts with INSERT/UPDATE/DELETE, UTF-8 "
     "without a byte-order mark, %temp% in a path with \"'\", stray volumes); exit 0 when "
     "everything would be sent, 1 otherwise (4 when the package itself cannot be used)"},
    {"--history", nullptr, History,
     "connect as a run would and print the database's journal, newest first, one line per run "
     "(exit 0, or 2 when it cannot connect)"},
    {"--check", nullptr, Check,
     "a dry run: read the package as a run would, connect, take the database's lock and give it "
     "back, read the journal, and say on stdout what a run would do, changing nothing on the "
     "server and leaving no work folder; exit 0 when a run would upgrade, 7 when the package was "
     "already applied (a run would do nothing), 2 when it cannot connect, 4 when the package is "
     "refused, 8 when another upgrade holds the database, 10 when the journal says a previous "
     "run left the database part way or cannot be read"},
    {"--restore-interrupted", nullptr, Restore,
     "connect as a run would and, when the journal's latest row says a previous run left the "
     "database part way (running, failed or stopped, not restored), verify the backup that row "
     "names (RESTORE VERIFYONLY) and restore the database from it, then add a `restored` row; "
     "exit 0 when restored or when nothing is part way, 5 when the backup is missing or "
     "unreadable or the restore failed, 10 when the journal cannot be read"},
    {"--version", nullptr, Alone, "print the version and exit"},
};

// A command's row: the parser picks the command by picks and demands required, and synopsis puts
// both first, without brackets.
struct CommandRow {
    Command command;
    const char* picks;    // the option that picks the command; nullptr for the run
    const char* required; // an option it cannot go without, or nullptr
    const char* refusal;  // the usage error of an option it does not take
};

// Checked in this order: the first whose option is given is the command.
const std::vector<CommandRow> CommandRows = {
    {Command::History, "--history", nullptr,
     "--history takes only --server, --user, --database and --password-stdin"},
    {Command::Plan, "--plan", nullptr, "--plan takes no option but --package"},
    {Command::Check, "--check", nullptr,
     "--check takes only --package, --server, --user, --database, --password-stdin, --again and "
     "--time-limit"},
    {Command::RestoreInterrupted, "--restore-interrupted", nullptr,
     "--restore-interrupted takes only --package, --server, --user, --database, "
     "--password-stdin, --show-errors and --report"},
    {Command::Run, nullptr, "--backup", ""},
};

const char* const Description =
    "Runs the upgrade of the window program without a window: unpacks the package into the work\n"
    "folder, reads its manifest, connects, backs the database up into FILE on the server "
    "(\".dat\"\n"
    "is appended unless FILE ends in a dot and three characters; a relative FILE is taken from "
    "the\n"
    "current folder), runs the upgrade scripts, and on failure restores the backup only when\n"
    "--restore-on-failure is given. Every status text goes to stderr; failed batches are logged "
    "to\n"
    "UpdateError.Txt beside the package.\n";

const char* const Closing =
    "Texts on the command line and stdin are UTF-8. The registry file is $JXCSJ_REGISTRY_FILE\n"
    "(default /etc/vorneljxcsj/registry.reg).\n"
    "\n"
    "Ctrl+C, a termination signal or a hangup (SIGINT, SIGTERM, SIGHUP) is acknowledged on stderr\n"
    "at once. Before the first script (the password prompt, connecting, the backup and its\n"
    "verification) it cancels the statement in flight and the run ends with status 6, the\n"
    "database unchanged. During the scripts the run stops after the batch in flight: that script\n"
    "counts as failed, the backup is restored when --restore-on-failure is given, the work\n"
    "folder removed. A closed stdout or stderr only loses the text written to it.\n";

// The width of the usage text that wrapped keeps to, unless a single word alone is longer.
constexpr size_t Width = 100;

// The longest time limit: Windows counts its waits in milliseconds, 32 bits.
constexpr unsigned MaxTimeLimit = 2147483;

// Accepts only 1 to 7 decimal digits, so stoul cannot go out of range or throw. "0" and "2147484"
// are refused, and "0000090" gives 90. On false, seconds may already hold the parsed number.
bool takeSeconds(const std::string& text, unsigned& seconds)
{
    if (text.empty() || text.size() > 7 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    seconds = static_cast<unsigned>(std::stoul(text));
    return seconds >= 1 && seconds <= MaxTimeLimit;
}

// Looks an argument up by its exact spelling. Rows with an Alone mask are never found, so
// --version and anything unlisted give nullptr.
const OptionRow* findOption(const std::string& name)
{
    for (const OptionRow& row : OptionRows)
        if (name == row.name && row.commands != Alone)
            return &row;
    return nullptr;
}

// The option as the usage shows it, e.g. "--backup FILE", or just "--again" for a switch.
std::string spelled(const OptionRow& row)
{
    return std::string(row.name) + (row.argument ? std::string(" ") + row.argument : "");
}

// Words after indent, each line within Width; the first line continues `line`.
std::string wrapped(std::string line, const std::string& text, size_t indent)
{
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(at, end - at);
        // A break comes only when the line already holds a word past the indent, so a word longer
        // than Width goes on a line of its own instead of leaving an empty one.
        if (line.size() > indent && line.size() + 1 + word.size() > Width) {
            out += line + "\n";
            line = std::string(indent, ' ');
        }
        // No space is added after a head padded to the indent or ending in a space: with indent
        // 24, "  --again" padded to 24 columns takes its first word at column 24 directly.
        line += (line.size() > indent && line.back() != ' ' ? " " : "") + word;
        at = end + 1;
    }
    return out + line + "\n";
}

// One usage line for a command: its picking and required options first and plain, then every other
// option whose mask holds the command, in brackets. Both prefixes are 18 characters, so wrapped
// continues at column 18 under the first word.
std::string synopsis(const CommandRow& command, bool first)
{
    std::string words;
    for (const char* lead : {command.picks, command.required})
        if (lead)
            words += spelled(*findOption(lead)) + " ";
    for (const OptionRow& row : OptionRows) {
        const bool lead = (command.picks && std::string(command.picks) == row.name) ||
                          (command.required && std::string(command.required) == row.name);
        if (!lead && (row.commands & bit(command.command))) {
            // Appended piece by piece: GCC 12 at -O3 (the Release build) takes "[" + text for
            // an overlapping copy (-Wrestrict) and the warning is an error there.
            words += '[';
            words += spelled(row);
            words += "] ";
        }
    }
    // Drops the space after the last word.
    words.pop_back();
    return wrapped(first ? "usage: jxcupgrade " : "       jxcupgrade ", words, 18);
}

} // namespace

// The synopses go in reverse table order, so the run's comes first with "usage:" and History's
// last. Then come the description, each option with its help from column 24, the closing notes,
// and the exit statuses from runExits() with their help from column 6.
std::string usageText()
{
    std::string text;
    for (auto command = CommandRows.rbegin(); command != CommandRows.rend(); ++command)
        text += synopsis(*command, command == CommandRows.rbegin());
    text += "\n" + std::string(Description) + "\n";
    for (const OptionRow& row : OptionRows) {
        std::string head = "  " + spelled(row);
        // Pads the head to 24 columns, or adds one space when it is already 23 or longer, so the
        // help always starts after at least one space.
        head.resize(std::max<size_t>(head.size() + 1, 24), ' ');
        text += wrapped(head, row.help, 24);
    }
    text += "\n" + std::string(Closing) + "\nExit status:\n";
    for (const RunExitRow& row : runExits()) {
        std::string head = "  " + std::to_string(exitCode(row.exit));
        head.resize(6, ' ');
        text += wrapped(head, row.help, 6);
    }
    return text;
}

// Works in two passes. First every argument is matched to a row, its value stored and its switch
// set, whatever the command. Then the first command row whose picking option was given decides
// which of the given options are allowed.
bool parseOptions(int argc, char** argv, Options& o, std::string& error)
{
    std::vector<const OptionRow*> given;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const OptionRow* row = findOption(a);
        if (!row) {
            // A word of two or more characters starting with '-' is an unknown option; a bare "-"
            // or any other word is an unexpected argument.
            error = (a.size() > 1 && a[0] == '-' ? "unknown option " : "unexpected argument ") + a;
            return false;
        }
        if (row->argument) {
            if (i + 1 >= argc) {
                error = "option " + a + " needs a value";
                return false;
            }
            // A repeated option keeps its last value; an option given twice is listed twice, which
            // changes nothing below.
            o.*(row->value) = argv[++i];
        }
        if (row->given)
            o.*(row->given) = true;
        given.push_back(row);
    }
    // Example: "--plan --history" picks History, the earlier row, and then fails on --plan with
    // History's refusal. The Run row has no picking option, so it is taken when no other command
    // is picked.
    for (const CommandRow& command : CommandRows) {
        bool picked = !command.picks;
        for (const OptionRow* row : given)
            picked = picked || std::string(command.picks) == row->name;
        if (!picked)
            continue;
        // Set before the checks, so on a false return o.command still names the command whose
        // rules were broken.
        o.command = command.command;
        for (const OptionRow* row : given)
            if (!(row->commands & bit(command.command))) {
                error = command.refusal;
                return false;
            }
        // The time limit is checked only after the options fit the command, so "--plan
        // --time-limit 0" reports the refusal, not the number.
        if (!o.timeLimit.empty() && !takeSeconds(o.timeLimit, o.timeLimitSeconds)) {
            error = "--time-limit takes a whole number of seconds from 1 to " +
                    std::to_string(MaxTimeLimit) + ", not " + o.timeLimit;
            return false;
        }
        // A required option given with an empty argument counts as absent and gives "--backup FILE
        // is required".
        if (command.required && (o.*(findOption(command.required)->value)).empty()) {
            error = std::string(command.required) + " " + findOption(command.required)->argument +
                    " is required";
            return false;
        }
        return true;
    }
    return true;
}

// jxcpack: writes, lists, verifies and extracts package archives through the archive unit.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "archive/ArchiveScan.h"
#include "archive/Backup.h"
#include "archive/BackupWriter.h"
#include "archive/Format.h"
#include "archive/PackageRules.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/ToolMain.h"
#include "platform/UiServices.h"
#include "platform/Version.h"

namespace
{

// clang-format off
const char* const Usage = R"(usage:
  jxcpack create [-t TITLE] [-l fastest|none|default|max] [-v VOLUME_BYTES] [--file-list]
                 ARCHIVE FILE...
  jxcpack list ARCHIVE
  jxcpack verify ARCHIVE
  jxcpack extract [--full-path] [--mode all|no-overwrite|newer|existing|existing-newer]
                  ARCHIVE DESTDIR
  jxcpack --version

create  packs the files in the order given. Every member is cut into chunks of 16384 bytes;
        a chunk is compressed with zlib at the chosen level (default fastest) unless that does
        not make it smaller, then it is stored as it is. -v splits the archive into volumes of
        at most VOLUME_BYTES bytes: ARCHIVE, then ARCHIVE with the extensions .002, .003 ...
        (a member may run on over several volumes). --file-list adds the packing side's
        FILE:LIST member (the stored names, one a line), which readers never restore.
        -t sets the title.
        Stored names take the Windows form the format expects: the FILE path as given, with
        a leading "/" and "./" parts dropped, "/" turned into "\" and "C:\" in front:
          a/b.sql -> C:\a\b.sql    ./DOZUpdate.ini -> C:\DOZUpdate.ini    /srv/x.sql -> C:\srv\x.sql
        A path with a ".." part, or a "\" or ":" in a name, is refused. Names are converted to
        the ANSI code page (JXCSJ_CODEPAGE, default CP936). The upgrade tool restores every
        member under the file-name part of its stored name: a/b.sql lands as b.sql.
        Refused too, before anything is written: an input that is the archive or one of its
        volumes (compared as files, not as spellings), a file name that is a device (CON, PRN,
        AUX, NUL, COM1-9, LPT1-9, with any extension), and two files that would land on one
        file (names compared without case, trailing dots and spaces). A file without a
        byte-order mark that is valid UTF-8 beyond ASCII is packed with a warning.
list    prints stored name, last-write date and size of every member, tab-separated.
verify  reads every record and chunk of every volume as a restore does, inflating every
        member (the FILE:LIST record is only measured), and applies the upgrade tool's
        package rules: no member or manifest entry named as a device, no two members landing
        on one file, TotalSize equal to the members' data, one [JXCDB] section without a key
        twice. Exit status 0 only when all is sound and
        nothing is refused. Volume files of the archive's name that the chain never reaches
        are named as a warning.
extract restores the archive into DESTDIR as the upgrade tool does (default mode all,
        file names only unless --full-path). The disk prompt answers OK when the next volume
        exists, else Cancel. Exit status 0 on success, 1 when the restore failed or was
        cancelled or a member could not be placed (each named on stderr), 2 when it stopped
        on damage (message on stderr).
)";
// clang-format on

int usageError(const std::string& what)
{
    // Prints the complaint, a blank line and the whole usage text on stderr, then returns 2, the
    // same status toolMain returns when a command throws.
    std::fprintf(stderr, "jxcpack: %s\n\n%s", what.c_str(), Usage);
    return 2;
}

// Command-line texts are UTF-8; the archive code speaks ANSI.
std::string toAnsi(const std::string& utf8Text)
{
    std::string out;
    // A failed conversion throws rather than returning an empty string, so every caller either
    // gets the full ANSI text or unwinds to toolMain, which prints the message and returns 2.
    if (!platform::tryUtf8ToAnsi(utf8Text, out))
        throw platform::Exception(platform::ansi("cannot convert to the ANSI code page: ") +
                                  platform::ansi(utf8Text));
    return out;
}

// Maps a command-line path to its stored Windows-form name, e.g. "./a//b.sql" splits into the
// parts a and b.sql and becomes "C:\a\b.sql". It works on the UTF-8 argument, and the caller
// converts the result to ANSI.
std::string storedNameFor(const std::string& givenPath)
{
    // On Windows "\\" separates folders as "/" does, and a drive in front ("D:") is dropped.
    const bool windowsPaths = platform::PathDelim == '\\';
    std::string path = givenPath;
    // Only a letter followed by ':' counts as a drive, and only where "\" is the separator; on
    // Linux "D:x" keeps its colon and is refused below.
    if (windowsPaths && path.size() >= 2 && path[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(path[0])))
        path.erase(0, 2);
    const char* separators = windowsPaths ? "/\\" : "/";
    std::vector<std::string> parts;
    size_t at = 0;
    // The loop runs while at <= size so that the part after the last separator is read. When no
    // separator is left, slash becomes size and at moves to size + 1, which ends the loop. A
    // trailing separator yields one empty part, which is dropped.
    while (at <= path.size()) {
        size_t slash = path.find_first_of(separators, at);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string part = path.substr(at, slash - at);
        // ".." is checked before empty and "." parts are dropped, so "a/../b" is refused rather
        // than folded to b.
        if (part == "..")
            throw platform::Exception(
                platform::ansi("a path with \"..\" cannot be packed: " + givenPath));
        // On Linux a "\" is not a separator here, but it would read as one in the stored name, so
        // it is refused. ":" is refused on both systems once any drive is gone, e.g. "a/b:c".
        if (part.find('\\') != std::string::npos || part.find(':') != std::string::npos)
            throw platform::Exception(
                platform::ansi("a name with \"\\\" or \":\" cannot be packed: " + givenPath));
        if (!part.empty() && part != ".")
            parts.push_back(part);
        at = slash + 1;
    }
    // An empty path, or one made only of separators and "." parts such as "/" or "./", leaves no
    // part to store.
    if (parts.empty())
        throw platform::Exception(platform::ansi("not a file path: " + givenPath));
    std::string stored = "C:";
    for (const std::string& part : parts)
        stored += "\\" + part;
    return stored;
}

// A device is never opened as an archive (on Windows "aux.cab" would wait for a serial line).
void refuseDevicePath(const std::string& ansiArchive)
{
    if (const std::string refusal = archive::devicePathRefusal(ansiArchive); !refusal.empty())
        throw platform::Exception(refusal);
}

// Unpacks an MS-DOS date-time: bits 25-31 hold years after 1980, 21-24 the month, 16-20 the day,
// 11-15 the hour, 5-10 the minute and 0-4 the seconds halved. E.g. 673251328 (20<<25 | 1<<21 |
// 1<<16) prints 2000-01-01 00:00:00, and 0 prints 1980-00-00 00:00:00.
std::string formatDos(int32_t dos)
{
    // The shifts work on an unsigned copy so that a date from 2044 on, whose year sets bit 31,
    // does not shift sign bits into the year.
    const auto u = static_cast<uint32_t>(dos);
    // The widest result is 19 characters (a year of at most 2107, every other field two digits),
    // so 32 bytes always suffice.
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (u >> 25),
                  (u >> 21) & 15, (u >> 16) & 31, (u >> 11) & 31, (u >> 5) & 63, (u & 31) * 2);
    return text;
}

// Parses the options and collects each input's ANSI path, stored name, DOS date and size. It runs
// both refusals before the writer is constructed, prints each written volume's name on success and
// returns 0. Anything thrown reaches toolMain.
int create(const std::vector<std::string>& args)
{
    std::string title;
    // The defaults follow the usage text: level fastest, no FILE:LIST member, and a volumeBytes of
    // 0, meaning no splitting, as the checks on volumeBytes > 0 read it.
    TCompressionLevel level = clFastest;
    int64_t volumeBytes = 0;
    bool fileList = false;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option that takes a value is only recognised when a value follows it. A trailing "-t"
        // falls through to the later branches: it is an unknown option before any positional and a
        // file name after one.
        const bool hasValue = i + 1 < args.size();
        if (a == "-t" && hasValue) {
            title = toAnsi(args[++i]);
        } else if (a == "-l" && hasValue) {
            const std::string& v = args[++i];
            if (v == "fastest")
                level = clFastest;
            else if (v == "none")
                level = clNone;
            else if (v == "default")
                level = clDefault;
            else if (v == "max")
                level = clMax;
            else
                return usageError("unknown level " + v);
        } else if (a == "-v" && hasValue) {
            char* end = nullptr;
            // end must reach the terminator, so "10k" is refused. An empty value leaves end on the
            // terminator and yields 0, which the <= 0 test refuses.
            volumeBytes = std::strtoll(args[++i].c_str(), &end, 10);
            if (*end != '\0' || volumeBytes <= 0)
                return usageError("bad volume size " + args[i]);
        } else if (a == "--file-list") {
            fileList = true;
        } else if (!a.empty() && a[0] == '-' && positional.empty()) {
            return usageError("unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() < 2)
        return usageError("create needs an archive and at least one file");

    // positional[0] is the archive; every later entry is an input, packed in command-line order.
    const std::string archiveName = toAnsi(positional[0]);
    refuseDevicePath(archiveName);
    // path and stored hold ANSI text, date is a DOS date-time and size is read from an open
    // stream.
    struct Input {
        std::string path, stored;
        int32_t date;
        int64_t size;
    };
    std::vector<Input> inputs;
    // The archive (or a volume of it) is truncated before the inputs are read: one that is also
    // an input would be destroyed, so such a call is refused before anything is written.
    auto refuseInputsThatAreOutputs = [](const std::string& archive, bool volumes,
                                         const std::vector<Input>& files) {
        // Without -v only ARCHIVE itself is compared. With -v every volume name from .002 to .999
        // is compared too, but only those that exist, since a file that does not exist yet cannot
        // be an input.
        std::vector<std::string> outputs{archive};
        for (int v = 2; volumes && v <= 999; ++v) {
            char suffix[8];
            std::snprintf(suffix, sizeof suffix, "%03d", v);
            outputs.push_back(archive::volumeName(archive, suffix));
        }
        for (const std::string& output : outputs) {
            if (!platform::FileExists(output))
                continue;
            for (const Input& in : files) {
                // By the system's identity of the files, not their spelling: another case, a
                // short name, a link or a non-ASCII path all name the same file.
                if (platform::sameFile(output, in.path))
                    throw platform::Exception("refused: the input " + in.path +
                                              " is also the archive or one of its "
                                              "volumes (" +
                                              output + "); nothing was written");
            }
        }
    };
    // The upgrade tool refuses a package with a member named as a device or two members that
    // land on one file: such a package is not written.
    auto refuseNamesThatAreNoPackage = [](const std::vector<Input>& files) {
        // Maps each landing key to the first stored name that took it, so a clash can name both
        // files; e.g. a/X.sql and b/x.sql both land as x.sql, and the second is refused.
        std::map<std::string, std::string> landed;
        for (const Input& in : files) {
            const std::string name = archive::entryFileName(in.stored);
            if (archive::isDeviceName(name))
                throw platform::Exception(platform::ansi("refused: the file name of ") + in.path +
                                          platform::ansi(" is a device name (CON, PRN, AUX, NUL, "
                                                         "COM1-9, LPT1-9); nothing was written"));
            // emplace keeps the earlier entry on a duplicate key, so fresh is false and at->second
            // is the first member's stored name.
            const auto [at, fresh] = landed.emplace(archive::sameFileKey(name), in.stored);
            if (!fresh)
                throw platform::Exception(
                    platform::ansi("refused: ") + at->second + platform::ansi(" and ") + in.stored +
                    platform::ansi(" land on one file when unpacked (names compared without "
                                   "case, trailing dots and spaces); nothing was written"));
        }
    };
    // Turns an ANSI path back into UTF-8 for the warning printed on the terminal.
    auto positionalUtf8 = [](const std::string& ansiPath) { return platform::utf8(ansiPath); };
    // The sum of all input sizes, kept in 64 bits and clamped only when it is written into the
    // header.
    int64_t total = 0;
    for (size_t i = 1; i < positional.size(); ++i) {
        Input in;
        in.path = toAnsi(positional[i]);
        if (!platform::FileExists(in.path))
            throw platform::Exception(platform::ansi("not a file: " + positional[i]));
        // The stored name is built from the command-line text and then converted to ANSI in the
        // same way as the path.
        in.stored = toAnsi(storedNameFor(positional[i]));
        // A file whose age cannot be read is stored with date 0.
        in.date = platform::fileAgeDos(in.path).value_or(0);
        // The stream is opened here only for its size; it closes at the end of the iteration and
        // is opened again when the member is written.
        platform::TFileStream f(in.path, platform::FileMode::OpenRead);
        in.size = f.Size();
        total += in.size;
        inputs.push_back(in);
    }

    // Both refusals run on the complete input list before the writer exists, so a refused call
    // leaves any existing archive as it was. The UTF-8 check after them only warns.
    refuseInputsThatAreOutputs(archiveName, volumeBytes > 0, inputs);
    refuseNamesThatAreNoPackage(inputs);
    // Each input is read whole into memory for this check, apart from the later read while
    // packing.
    for (const Input& in : inputs)
        if (archive::looksLikeUtf8WithoutMark(platform::readFileBytes(in.path)))
            std::fprintf(stderr,
                         "jxcpack: warning: %s has no byte-order mark but is valid UTF-8 beyond "
                         "ASCII: probably saved as UTF-8, while the upgrade tool reads it in the "
                         "code page %s (save it with a UTF-8 byte-order mark)\n",
                         positionalUtf8(in.path).c_str(), platform::packageCodePage().c_str());

    std::vector<std::string> written;
    try {
        archive::TBackupWriter writer(archiveName, level, volumeBytes);
        // The header's total is 32-bit: inputs of 3 GiB in all are recorded as 2147483647 rather
        // than wrapped.
        writer.writeHeader(title, static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX)));
        // When asked for, the FILE:LIST member is written before all data members and holds each
        // stored name followed by CR LF.
        if (fileList) {
            std::string list;
            for (const Input& in : inputs)
                list += in.stored + "\r\n";
            // The list is read as the names are: in the package's code page.
            std::string listBytes;
            if (!platform::tryToPackage(list, listBytes))
                throw platform::Exception(platform::ansi("a stored name cannot be written in the "
                                                         "code page ") +
                                          platform::packageCodePage());
            // The list has no source file, so it is written chunk by chunk through beginMember,
            // writeData and endMember, under a fixed date of 2000-01-01 00:00:00.
            writer.beginMember(std::string(archive::FileListName),
                               platform::dateTimeToDos(2000, 1, 1, 0, 0, 0));
            writer.writeData(listBytes.data(), listBytes.size());
            writer.endMember();
        }
        for (const Input& in : inputs) {
            platform::TFileStream source(in.path, platform::FileMode::OpenRead);
            // Members are written in command-line order, each from a new read stream.
            writer.addMember(in.stored, in.date, source);
        }
        writer.finish();
        // The names of the volumes the writer produced are taken only after every member and
        // finish() succeeded, so nothing is printed for a failed run.
        written = writer.volumes();
    } catch (...) {
        // Leave no half-written package behind.
        platform::DeleteFile(archiveName);
        // Volumes are deleted from .002 upward until the first one that cannot be deleted, which
        // ends the loop. The exception is then rethrown, so toolMain reports it with status 2.
        for (int v = 2; v <= 999; ++v) {
            char suffix[8];
            std::snprintf(suffix, sizeof suffix, "%03d", v);
            if (!platform::DeleteFile(archive::volumeName(archiveName, suffix)))
                break;
        }
        throw;
    }
    for (const std::string& v : written)
        std::printf("%s\n", platform::utf8(v).c_str());
    return 0;
}

// Prints one tab-separated line per scanned member on stdout (name, date, size) and each scan
// problem on stderr. It returns 0 only when the scan is sound, else 1.
int list(const std::string& archiveName)
{
    refuseDevicePath(toAnsi(archiveName));
    const archive::ScanResult scan = archive::scanArchive(toAnsi(archiveName));
    for (const archive::ScannedMember& m : scan.members)
        std::printf("%s\t%s\t%lld\n", platform::utf8(m.storedName).c_str(),
                    formatDos(m.fileDate).c_str(), static_cast<long long>(m.size));
    for (const std::string& p : scan.problems)
        std::fprintf(stderr, "jxcpack: %s\n", platform::utf8(p).c_str());
    return scan.sound() ? 0 : 1;
}

// Prints problems, refusals and warnings on stderr, then one summary line. The word in that line
// is DAMAGED when the scan is unsound, REFUSED when only the package rules refuse, and sound
// otherwise. Warnings alone never change the exit status.
int verify(const std::string& archiveName)
{
    refuseDevicePath(toAnsi(archiveName));
    // The same rules the upgrade tool applies before it unpacks.
    const archive::PackageInspection inspection = archive::inspectPackage(toAnsi(archiveName));
    const archive::ScanResult& scan = inspection.scan;
    // The totals are 64-bit, so chunk counts and sizes across large archives sum without overflow;
    // bytes adds up m.size, the figure list prints.
    int64_t chunks = 0, bytes = 0;
    for (const archive::ScannedMember& m : scan.members) {
        chunks += m.chunks;
        bytes += m.size;
    }
    for (const std::string& p : scan.problems)
        std::fprintf(stderr, "jxcpack: %s\n", platform::utf8(p).c_str());
    for (const std::string& p : inspection.findings.refusals)
        std::fprintf(stderr, "jxcpack: %s\n", platform::utf8(p).c_str());
    for (const std::string& w : inspection.findings.warnings)
        std::fprintf(stderr, "jxcpack: %s\n", platform::utf8(w).c_str());
    const bool sound = scan.sound() && !inspection.findings.refused();
    std::printf("%zu volume(s), %zu member(s), %lld chunk(s), %lld byte(s): %s\n",
                scan.volumes.size(), scan.members.size(), static_cast<long long>(chunks),
                static_cast<long long>(bytes),
                !scan.sound() ? "DAMAGED"
                : sound       ? "sound"
                              : "REFUSED");
    return sound ? 0 : 1;
}

// Builds a TBackupFile from the options and runs Restore with a console UI installed for its
// prompts. Any member that could not be placed counts as failure. It returns 0 or 1, while
// anything Restore throws reaches toolMain and yields 2.
int extract(const std::vector<std::string>& args)
{
    TBackupFile backup;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--full-path") {
            backup.RestoreFullPath = true;
        } else if (a == "--mode" && i + 1 < args.size()) {
            const std::string& v = args[++i];
            // The five mode names are distinct, so at most one entry matches, and an unknown name
            // is a usage error rather than a silent default.
            const struct {
                const char* name;
                TRestoreMode mode;
            } modes[] = {{"all", rmAll},
                         {"no-overwrite", rmNoOverwrite},
                         {"newer", rmNewer},
                         {"existing", rmExisting},
                         {"existing-newer", rmExistingNewer}};
            bool found = false;
            for (const auto& m : modes) {
                if (v == m.name) {
                    backup.RestoreMode = m.mode;
                    found = true;
                }
            }
            if (!found)
                return usageError("unknown mode " + v);
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return usageError("unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    // There must be exactly the archive and the destination folder; options may stand before,
    // between or after them.
    if (positional.size() != 2)
        return usageError("extract needs an archive and a folder");
    refuseDevicePath(toAnsi(positional[0]));
    platform::ConsoleUi console;
    // The previous UI is put back on both the normal and the exception path, so the console UI is
    // in place only while Restore runs.
    platform::UiServices* previous = platform::setUi(&console);
    bool ok;
    try {
        ok = backup.Restore(toAnsi(positional[0]), toAnsi(positional[1]));
    } catch (...) {
        platform::setUi(previous);
        throw;
    }
    platform::setUi(previous);
    // A member that could not be placed is no success, though the reader goes on without it.
    for (const std::string& name : backup.membersNotPlaced())
        std::fprintf(stderr,
                     "jxcpack: cannot place %s below %s: its folder cannot be made, or its "
                     "path leads outside\n",
                     platform::utf8(name).c_str(), positional[1].c_str());
    // Any unplaced member turns a Restore that returned true into exit status 1.
    if (!backup.membersNotPlaced().empty())
        ok = false;
    // An extra line naming the missing archive is added only when Restore failed with ErrorCode 0,
    // its continue flag still set, and no archive file exists.
    if (!ok && backup.ErrorCode() == 0 && backup.ContinueFlag() &&
        !platform::FileExists(toAnsi(positional[0])))
        std::fprintf(stderr, "jxcpack: no archive %s\n", positional[0].c_str());
    return ok ? 0 : 1;
}

} // namespace

// With no arguments the usage goes to stderr with status 2, while --help or -h as the first word
// sends it to stdout with status 0. --version counts only as the sole argument. list and verify
// take exactly one argument; any other count falls to the usage error.
int toolMain(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::fputs(Usage, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("jxcpack %s\n", platform::versionText());
        return 0;
    }
    const std::string command = args[0];
    args.erase(args.begin());
    try {
        if (command == "create")
            return create(args);
        if (command == "list" && args.size() == 1)
            return list(args[0]);
        if (command == "verify" && args.size() == 1)
            return verify(args[0]);
        if (command == "extract")
            return extract(args);
        return usageError("unknown command or wrong arguments: " + command);
    } catch (const platform::Exception& e) {
        std::fprintf(stderr, "jxcpack: %s\n", platform::utf8(e.message()).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "jxcpack: %s\n", e.what());
    }
    return 2;
}

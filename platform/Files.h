// Files and folders for the core, by ANSI path (converted with sysPath). No operating-system
// types in this header.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

// The Windows headers map DeleteFile to DeleteFileA or DeleteFileW; here it is ours.
#undef DeleteFile

namespace platform
{

// Local date and time, to the second.
struct LocalDateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// A file (not a folder) exists at the path; symbolic links are followed.
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Creates the folder and every missing parent; true when the folder exists afterwards.
bool ForceDirectories(const std::string& path);
// Creates one folder level; true on success. The mode (POSIX permissions) does not apply on
// Windows.
bool CreateDir(const std::string& path, unsigned mode = 0777);
// Removes a file; a symbolic link is removed itself, never its target. True on success.
bool DeleteFile(const std::string& path);
// Removes a folder tree without following symbolic links (a link is removed, never its target).
// True when nothing of it remains.
bool deleteTree(const std::string& path);
// The path of the file `name` in `folder` (which ends in "/" or not). Names of the package were
// made on a system whose file names ignore case, so when no file of exactly that name is there, a
// file whose name differs only in ASCII case is taken; failing that, the exact path is returned.
std::string fileInFolder(const std::string& folder, const std::string& name);
// The folder part of a path, up to and including its last separator (empty when it has none).
std::string ExtractFilePath(const std::string& path);

// Packed MS-DOS date and time (local time): bits 31-25 year-1980, 24-21 month, 20-16 day,
// 15-11 hour, 10-5 minute, 4-0 seconds/2.
int32_t dateTimeToDos(int year, int month, int day, int hour, int minute, int second);
// Last-write time of a file as packed local DOS time; nullopt when it cannot be read.
std::optional<int32_t> fileAgeDos(const std::string& path);
// Sets a file's last-write (and access) time from packed local DOS time.
bool setFileDateDos(const std::string& path, int32_t dosTime);
// The local time a packed DOS time names; nullopt when a field is out of range (month 0,
// 30 February, hour 24 ...).
std::optional<LocalDateTime> dosToDateTime(int32_t dosTime);
#ifndef _WIN32
// The time_t of a packed DOS time, read as local time; false when it names no time.
bool dosToTime(int32_t dosTime, time_t& out);
#endif

// What names one file for the system, whatever the spelling of its path (another case, a short
// 8.3 name, a link, "." and ".." parts): device and inode, or volume serial and file index.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileIdentity& other) const
    {
        return volume == other.volume && index == other.index;
    }
};
// The identity of the file or folder at the path (links followed); nullopt when there is none or
// it cannot be read.
std::optional<FileIdentity> fileIdentity(const std::string& path);
// Both paths name one existing file.
bool sameFile(const std::string& a, const std::string& b);
// Bytes free for this user on the volume that holds the folder; nullopt when the system cannot
// tell.
std::optional<int64_t> freeDiskBytes(const std::string& folder);

// Reads a whole file; throws EInOutError with the system's reason.
std::string readFileBytes(const std::string& path);
// Writes a whole file (truncating); throws EInOutError with the system's reason.
void writeFileBytes(const std::string& path, const std::string& bytes);

// A file opened for appending, created when absent; bytes go to its end, unchanged. It is
// created private to this user, and a symbolic link at its place is never followed.
class AppendFile
{
public:
    // Throws EInOutError "Cannot open file ..." with the system's reason.
    explicit AppendFile(const std::string& path);
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    // Throws EInOutError "Cannot write file ...".
    void write(const std::string& bytes);
    // Throws EInOutError "Cannot close file ..." when the system reports a failure.
    void close();

private:
    std::string m_path;
    intptr_t m_handle;
};

// What stands at a folder path that must be private to this user.
enum class PrivateFolder {
    Ready,   // a real folder of this user, private to it
    Missing, // nothing there, and none could be made
    Unsafe,  // a link, a file, or a folder of another owner
};
// Creates the folder when absent (private to this user) and checks what stands there; a folder
// of this user that others may enter is made private.
PrivateFolder makePrivateFolder(const std::string& path);

LocalDateTime Now();
// "yyyy-mm-dd hh:nn:ss"
std::string FormatDateTime(const LocalDateTime& t);

// The system's reason text for the last failed call of these services (ANSI).
std::string lastErrorText();
// What the last failed call of these services met, where the program must tell it apart: nothing
// at the path, or another program holding the file (a sharing violation on Windows, a busy file
// on POSIX).
bool lastErrorWasMissing();
bool lastErrorWasHeldByAnother();

} // namespace platform

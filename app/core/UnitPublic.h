// Shared upgrade state and the routines of the upgrade sequence. Every text is ANSI code page
// bytes; paths use the platform separator.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/Files.h"

class TBackupFile;
namespace platform
{
class StatusPanel;
}

// --- shared state ------------------------------------------------------------------------
extern std::string AppDir;     // program folder, ends in the separator
extern std::string TempDir;    // temporary folder, ends in the separator
extern std::string DBName;     // database being upgraded
extern std::string BackupPath; // chosen backup file
// Script file names in manifest order; absent until UpgradeSequence::prepare creates it.
extern std::unique_ptr<std::vector<std::string>> ScriptList;
extern int32_t FailCount;
// A package named on the command line, as an absolute path; empty: "Data1.cab" beside the program.
// An installed program cannot write beside itself, so the named package's folder then takes the
// program folder's place for the package and the error log.
extern std::string PackageFile;

// The package work folder name below TempDir.
inline constexpr const char* WorkDirName = "A927B1E8";
// TempDir + "A927B1E8", without a trailing separator.
std::string WorkDir();
// The folder of the package and the error log: AppDir, or PackageFile's folder when it is set.
// Ends in the separator.
std::string packageFolder();
// packageFolder() + "UpdateError.Txt"
std::string errorLogPath();
// The lock file beside the error log: one run at a time writes it.
inline constexpr const char* ErrorLogLockName = "UpdateError.Txt.lock";
// PackageFile when set, else AppDir + "Data1.cab"
std::string packageFilePath();
// The window program's arguments after the program name (UTF-8): none, or one package path, which
// becomes PackageFile. False, with the reason (UTF-8), for anything else, and for a path the code
// page cannot hold, which would name another file.
bool takePackageArgument(const std::vector<std::string>& arguments, std::string& error);

// Sets AppDir and TempDir from the platform, as the main window's first showing does.
// Raises platform::Exception when the configured code page is unknown.
void initFolders();

// Application texts (UTF-8; pass through platform::ansi where they become bytes).
inline constexpr const char* ApplicationTitle = "Vornel进销存网络版数据库升级程式";
inline constexpr const char* ShowMsgCaption = "提示信息";

// The message box of every notice and the one question: caption "提示信息"; flags exactly 0x10
// become 0x30. Returns the button code (1 OK, 6 Yes, 7 No).
int ShowMsg(const std::string& text, int flags);

// The message of the exception being handled (call from a catch block), as the application-level
// error report of a window shows it: the core's own texts as they are, fixed texts for running
// out of memory and for an error without a message.
std::string currentExceptionMessage();

// The backup file name rule: ".dat" is appended unless the fourth character from the end is ".".
std::string applyBackupFileNameRule(const std::string& chosenName);

// --- statements and error log ---------------------------------------------------------------
// The text is taken by value so that a batch can be moved in: a large batch is then held once as
// code page text (and once as the driver's UTF-16) on its way to the server, not copied again.
bool RunSQL(std::string sqlText, const std::string& sourceName, bool show);
void WriteErrorLog(const std::string& sourceName, const std::string& body,
                   const platform::LocalDateTime& when);

// After a script: a transaction it left open (@@TRANCOUNT above 0) is rolled back and logged
// under the script's name, and false comes back; false too when the count cannot be read,
// logged unless the script failed already (a lost link would add an entry to every script).
// True when nothing was left open.
bool closeScriptTransaction(const std::string& sourceName, bool scriptFailed);

// --- backup and restore ----------------------------------------------------------------------
bool BackupDatabase();
// Reads the backup's file list and restores with its first data and first log file's logical
// names. A file list that cannot be read or lacks either file is logged as a failed restore.
bool RestoreDatabase();

// --- script runner -----------------------------------------------------------------------------
bool RunUpgradeScripts(platform::StatusPanel& statusBar);

// --- local host ---------------------------------------------------------------------------------
std::string GetLocalIP();
std::string GetLocalComputerName();

// --- package
// --------------------------------------------------------------------------------------
// Another run holds what this one needs (the work folder, the error log), or another program
// holds a file of the work folder that must go before a package is unpacked: nothing was done.
class EUpgradeBusy : public platform::Exception
{
public:
    using Exception::Exception;
};

// The package breaks a rule of the package (a device name, two members on one file, a TotalSize
// that differs from the members' data, a repeated manifest key or section) or does not fit on the
// work folder's disk: nothing of it was unpacked.
class EPackageRefused : public platform::Exception
{
public:
    using Exception::Exception;
};

bool UnpackUpgradeFiles(TBackupFile& backupFile);
// UnpackUpgradeFiles for a package at another path (jxcupgrade --package). Raises EUpgradeBusy
// when another run holds the work folder or a file of it cannot be removed, EPackageRefused when
// the package breaks a rule of the package or does not fit on the disk.
bool unpackPackage(TBackupFile& backupFile, const std::string& packagePath);
void DeleteFolder(const std::string& folder);
// Empties the work folder this process holds (what a failed unpack wrote); nothing happens when
// it holds none.
void discardUnpackedFiles();
// Empties the work folder of a package that will not be run: the one this process holds, or a
// folder an earlier start left, when it is a real folder of this user that no other run holds.
void discardWorkFolder();
// Gives up the work folder this process holds, removing it first when asked; nothing happens
// when this process holds none (another run's folder is never removed).
void releaseWorkFolder(bool removeFolder);
// Creates the folder (private to this user) when absent and makes sure it is a real folder of this
// user, not a link or another user's folder; raises platform::Exception otherwise.
void ensurePrivateFolder(const std::string& folder);
bool LoadScriptList();
// The manifest's name in the package.
inline constexpr const char* ManifestName = "DOZUpdate.ini";
// The script names of a manifest (section "JXCDB", values in the order of their lines), as
// LoadScriptList reads them into ScriptList.
std::vector<std::string> readScriptList(const std::string& manifestPath);

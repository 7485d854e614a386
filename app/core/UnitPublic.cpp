// Shared upgrade state, the message-box routine and the backup file name rule.
#include "app/core/UnitPublic.h"

#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/UiServices.h"

#include <exception>
#include <new>

std::string AppDir;
std::string TempDir;
std::string DBName;
std::string BackupPath;
std::unique_ptr<std::vector<std::string>> ScriptList;
int32_t FailCount = 0;
std::string PackageFile;

std::string WorkDir()
{
    return TempDir + WorkDirName;
}

std::string packageFolder()
{
    if (PackageFile.empty())
        return AppDir;
    return platform::folderPart(PackageFile);
}

std::string errorLogPath()
{
    return packageFolder() + "UpdateError.Txt";
}

std::string packageFilePath()
{
    return PackageFile.empty() ? AppDir + "Data1.cab" : PackageFile;
}

bool takePackageArgument(const std::vector<std::string>& arguments, std::string& error)
{
    if (arguments.size() > 1) {
        error = "more than one package: " + arguments[1];
        return false;
    }
    if (arguments.empty())
        return true;
    if (!arguments[0].empty() && arguments[0][0] == '-') {
        error = "unknown option " + arguments[0];
        return false;
    }
    if (arguments[0].empty()) {
        error = "the package path is empty";
        return false;
    }
    try {
        PackageFile = platform::ansiPath(platform::absolutePath(arguments[0]));
    } catch (const platform::Exception& e) {
        error = platform::utf8(e.message());
        return false;
    }
    return true;
}

void initFolders()
{
    platform::checkAnsiCodePage();
    AppDir = platform::programFolder();
    if (AppDir.empty() || AppDir.back() != platform::PathDelim)
        AppDir += platform::PathDelim;
    TempDir = platform::tempFolder();
}

int ShowMsg(const std::string& text, int flags)
{
    // A bare stop icon shows as a warning; any other combination is used as given.
    if (flags == platform::MB_ICONSTOP)
        flags = platform::MB_ICONWARNING;
    return platform::ui().messageBox(text, platform::ansi(ShowMsgCaption), flags);
}

std::string applyBackupFileNameRule(const std::string& chosenName)
{
    std::string path = chosenName;
    if (path.empty())
        return ".dat";
    // The fourth character from the end; for shorter names the first one is tested.
    size_t index = path.size() >= 4 ? path.size() - 4 : 0;
    if (path[index] != '.')
        path += ".dat";
    return path;
}

std::string currentExceptionMessage()
{
    try {
        throw;
    } catch (const platform::Exception& e) {
        return e.message();
    } catch (const std::bad_alloc&) {
        return platform::ansi("内存不足");
    } catch (const std::exception& e) {
        // The core's texts are ANSI code page bytes, its exceptions' too.
        return e.what();
    } catch (...) {
        return platform::ansi("未知错误");
    }
}

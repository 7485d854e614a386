// Folders, paths and the local host on Windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Host.h"
#include "platform/Paths.h"

using namespace platform;

namespace
{

// Converts UTF-8 to UTF-16 in two passes: the first call, with no output buffer, returns the
// length n that is needed, and the second fills a string of exactly that size. An empty input
// gives n = 0 and an empty result.
std::wstring wideOf(const std::string& utf8Text)
{
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8Text.data(), int(utf8Text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8Text.data(), int(utf8Text.size()), out.data(), n);
    return out;
}

// The reverse of wideOf, sized the same two-pass way; it turns what the wide Windows calls report
// into the UTF-8 text the expectations are written in.
std::string utf8Of(const std::wstring& text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

} // namespace

TEST(PathsWin, ProgramFolderHoldsTheProgramAndEndsInOneBackslash)
{
    EXPECT_EQ(PathDelim, '\\');
    const std::string folder = programFolder();
    // A drive, a colon and a backslash, as in "C:\", is the shortest folder that can be reported.
    ASSERT_GE(folder.size(), 3u);
    EXPECT_EQ(folder.back(), '\\');
    // Together with the check before it, this requires exactly one trailing backslash, so
    // appending a file name gives a single separator.
    EXPECT_NE(folder[folder.size() - 2], '\\');
    // The test executable itself must be in the reported folder, which ties the result to the
    // running program rather than to the current directory.
    EXPECT_TRUE(FileExists(folder + "windows_platform_tests.exe")) << folder;
}

TEST(PathsWin, TempFolderIsTheSystemsTemporaryPathAsReported)
{
    wchar_t buffer[MAX_PATH + 1];
    // GetTempPathW returns the length without the terminator, so the first n characters are the
    // whole path, trailing backslash included.
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    // The expected text goes through utf8Of and then ansi, the same route from the wide system
    // answer to the narrow text that tempFolder returns.
    EXPECT_EQ(tempFolder(), ansi(utf8Of(std::wstring(buffer, n))));
    EXPECT_EQ(tempFolder().back(), '\\');
}

TEST(PathsWin, RelativeBackupNamesBecomeAbsoluteWithTheDrive)
{
    wchar_t cwd[MAX_PATH];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH, cwd);
    // Only a root such as "C:\" already ends in a backslash; any deeper current directory gets one
    // added so a file name joins it directly.
    std::string current = utf8Of(std::wstring(cwd, n));
    if (current.back() != '\\')
        current += '\\';
    // The two characters of the drive, such as "C:", are what a root-relative name is prefixed
    // with: with a current directory of C:\work, "shop.dat" becomes "C:\work\shop.dat" and
    // "\backup\shop.dat" becomes "C:\backup\shop.dat".
    const std::string drive = current.substr(0, 2);
    EXPECT_EQ(absolutePath("shop.dat"), current + "shop.dat");
    EXPECT_EQ(absolutePath("\\backup\\shop.dat"), drive + "\\backup\\shop.dat");
    // A path that already names a drive or a UNC share comes back unchanged.
    EXPECT_EQ(absolutePath("D:\\backup\\shop.dat"), "D:\\backup\\shop.dat");
    EXPECT_EQ(absolutePath("\\\\server\\share\\shop.dat"), "\\\\server\\share\\shop.dat");
    // A name in Chinese characters joins the current folder the same way, so the path handling
    // carries non-ASCII text through.
    EXPECT_EQ(absolutePath("备份.dat"), current + "备份.dat");
}

TEST(PathsWin, FolderPartsEndAtBackslashSlashOrDrive)
{
    const struct {
        const char* path;
        const char* folder;
    } cases[] = {
        {"C:\\a\\b.sql", "C:\\a\\"}, {"C:\\a/b.sql", "C:\\a/"}, {"C:b.sql", "C:"}, {"b.sql", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(ExtractFilePath(c.path), c.folder) << c.path;
}

TEST(PathsWin, ComputerNameIsTheSystemsAndLocalhostResolves)
{
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    // On success, size holds the number of characters copied, without the terminator.
    ASSERT_TRUE(GetComputerNameW(name, &size));
    EXPECT_EQ(hostName(), ansi(utf8Of(std::wstring(name, size))));
    EXPECT_EQ(firstIPv4Address("localhost"), "127.0.0.1");
    // The .invalid top-level domain never resolves, so an unknown host and an empty name both give
    // an empty text rather than an exception.
    EXPECT_EQ(firstIPv4Address("no-such-host.invalid"), "");
    EXPECT_EQ(firstIPv4Address(""), "");
    (void)wideOf;
}

namespace
{

// TMP and TEMP set for one test, the earlier values back at the end.
class TempSetting
{
public:
    // TMP and TEMP are each saved and then set to the folder; setting both means the folder is
    // taken whichever of the two is read.
    explicit TempSetting(const std::wstring& folder)
    {
        for (const wchar_t* name : {L"TMP", L"TEMP"}) {
            wchar_t old[32768];
            // 32768 wide characters is the largest possible environment value plus its terminator;
            // n is the value's length, and 0 when the variable is absent.
            const DWORD n = GetEnvironmentVariableW(name, old, 32768);
            m_saved.emplace_back(name, n ? std::wstring(old, n) : std::wstring());
            SetEnvironmentVariableW(name, folder.c_str());
        }
    }
    ~TempSetting()
    {
        // A saved empty value is restored by passing null, which deletes the variable, so a
        // variable that was absent before is absent again afterwards.
        for (const auto& [name, value] : m_saved)
            SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str());
    }

private:
    std::vector<std::pair<std::wstring, std::wstring>> m_saved;
};

// The system's identity of a folder: two spellings name the same folder when it is equal.
std::pair<DWORD, uint64_t> identity(const std::wstring& folder)
{
    // Zero access rights with FILE_FLAG_BACKUP_SEMANTICS open a folder handle only to query it,
    // and full sharing keeps the handle from blocking anyone else.
    HANDLE h =
        CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    if (!ok)
        return {0, 0};
    // The identity pairs the volume serial number with the 64-bit file index: nFileIndexHigh 1 and
    // nFileIndexLow 2 give 0x100000002. A folder that cannot be opened gives {0, 0}.
    return {info.dwVolumeSerialNumber, (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

} // namespace

// A "'" in the temporary path would break the scripts' %temp% texts: the folder is taken in its
// short form where that names it without the "'", and refused, naming the setting, where the short
// form keeps it ("'" is a valid short-name character, so "O'Brien" keeps it).
TEST(PathsWin, ATemporaryPathWithAQuoteIsTakenInItsShortFormOrRefused)
{
    wchar_t base[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, base);
    // In this name the quote sits inside a longer name, whereas the kept folder begins with it, so
    // its short name still holds the quote, as the comment above explains.
    const std::wstring shortened = std::wstring(base, n) + L"Profile of O'Brien\\";
    const std::wstring kept = std::wstring(base, n) + L"O'Brien Temp\\";
    // The results are not checked, so a folder that already exists is simply used.
    for (const std::wstring& folder : {shortened, kept})
        CreateDirectoryW(folder.c_str(), nullptr);
    {
        TempSetting setting(shortened);
        const std::string got = tempFolder();
        EXPECT_EQ(got.find('\''), std::string::npos) << got;
        EXPECT_EQ(got.back(), '\\');
        // A non-zero file index shows that the folder was really made and opened, so the
        // comparison below matches two real identities rather than two failures.
        EXPECT_NE(identity(shortened).second, 0u);
        // The returned path is spelled differently from the long name but must open the same
        // folder, judged by volume and file index.
        EXPECT_EQ(identity(wideOf(utf8(got))), identity(shortened)) << got;
    }
    {
        TempSetting setting(kept);
        try {
            const std::string got = tempFolder();
            ADD_FAILURE() << "taken: " << got;
        } catch (const EInOutError& e) {
            const std::string message = utf8(e.message());
            // The message must name both the setting and the folder, so the reader can tell which
            // value to change.
            EXPECT_NE(message.find("TEMP"), std::string::npos) << message;
            EXPECT_NE(message.find("O'Brien Temp"), std::string::npos) << message;
        }
    }
    for (const std::wstring& folder : {shortened, kept})
        RemoveDirectoryW(folder.c_str());
}

// A temporary path too long for a folder to be made in it is refused with the setting named;
// it never becomes an empty, relative work folder.
TEST(PathsWin, ATemporaryPathTooLongForTheWorkFolderIsRefused)
{
    // "C:\" plus 250 characters is 253, just under MAX_PATH (260) and with no room left for a
    // folder inside it; 400 and 5000 are beyond MAX_PATH.
    for (size_t length : {size_t(250), size_t(400), size_t(5000)}) {
        SCOPED_TRACE(length);
        TempSetting setting(L"C:\\" + std::wstring(length, L'x'));
        try {
            const std::string got = tempFolder();
            ADD_FAILURE() << "taken: " << got;
        } catch (const EInOutError& e) {
            EXPECT_NE(utf8(e.message()).find("TEMP"), std::string::npos) << utf8(e.message());
        }
    }
}

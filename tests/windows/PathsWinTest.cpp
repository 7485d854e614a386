// Folders, paths and the local host on Windows.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Host.h"
#include "platform/Paths.h"

using namespace platform;

namespace
{

// Converts in two passes: the first call, with no buffer, returns the count of wide characters
// needed, and the second fills a string of exactly that size, so no terminating null is added;
// empty input gives an empty string.
std::wstring wideOf(const std::string& utf8Text)
{
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8Text.data(), int(utf8Text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8Text.data(), int(utf8Text.size()), out.data(), n);
    return out;
}

std::string utf8Of(const std::wstring& text)
{
    // The same two-pass sizing as wideOf, from UTF-16 back to UTF-8.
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
    // At least three characters, as in "C:\", so that the index size - 2 below is valid.
    ASSERT_GE(folder.size(), 3u);
    EXPECT_EQ(folder.back(), '\\');
    // Exactly one trailing backslash: "C:\tools\\" would fail here.
    EXPECT_NE(folder[folder.size() - 2], '\\');
    EXPECT_TRUE(FileExists(folder + "windows_platform_tests.exe")) << folder;
}

TEST(PathsWin, TempFolderIsTheSystemsTemporaryPathAsReported)
{
    wchar_t buffer[MAX_PATH + 1];
    // On success n is the length without the terminating null, so the wstring holds only the path;
    // the expected value is converted to the ANSI code page because tempFolder gives it in that
    // form.
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    EXPECT_EQ(tempFolder(), ansi(utf8Of(std::wstring(buffer, n))));
    EXPECT_EQ(tempFolder().back(), '\\');
}

TEST(PathsWin, RelativeBackupNamesBecomeAbsoluteWithTheDrive)
{
    wchar_t cwd[MAX_PATH];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH, cwd);
    std::string current = utf8Of(std::wstring(cwd, n));
    if (current.back() != '\\')
        current += '\\';
    // The first two characters, e.g. "C:" from "C:\work\", which is what a root-relative name like
    // "\backup\shop.dat" takes.
    const std::string drive = current.substr(0, 2);
    EXPECT_EQ(absolutePath("shop.dat"), current + "shop.dat");
    EXPECT_EQ(absolutePath("\\backup\\shop.dat"), drive + "\\backup\\shop.dat");
    EXPECT_EQ(absolutePath("D:\\backup\\shop.dat"), "D:\\backup\\shop.dat");
    EXPECT_EQ(absolutePath("\\\\server\\share\\shop.dat"), "\\\\server\\share\\shop.dat");
    EXPECT_EQ(absolutePath("备份.dat"), current + "备份.dat");
}

TEST(PathsWin, FolderPartsEndAtBackslashSlashOrDrive)
{
    const struct {
        const char* path;
        const char* folder;
    } cases[] = {
        {"C:\\a\\b.sql", "C:\\a\\"}, {"C:\\a/b.sql", "C:\\a/"}, {"C:b.sql", "C:"}, {"b.sql", ""}};
    // "C:b.sql" is drive-relative, so its folder part is the bare drive "C:".
    for (const auto& c : cases)
        EXPECT_EQ(ExtractFilePath(c.path), c.folder) << c.path;
}

TEST(PathsWin, ComputerNameIsTheSystemsAndLocalhostResolves)
{
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    ASSERT_TRUE(GetComputerNameW(name, &size));
    // After success, size holds the name's length without the null.
    EXPECT_EQ(hostName(), ansi(utf8Of(std::wstring(name, size))));
    EXPECT_EQ(firstIPv4Address("localhost"), "127.0.0.1");
    EXPECT_EQ(firstIPv4Address("no-such-host.invalid"), "");
    EXPECT_EQ(firstIPv4Address(""), "");
    (void)wideOf;
}

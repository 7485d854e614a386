// The real registry on Windows (Wine's in CI), read only: the 32-bit view first, then the 64-bit
// one; an export file named by JXCSJ_REGISTRY_FILE still takes its place. The keys are written
// with the system's own "reg add" in the set-up.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "tests/support/TempFolder.h"

using namespace platform;

namespace
{

const std::wstring Base = L"HKLM\\SOFTWARE\\jxctest";

int reg(const std::wstring& arguments)
{
    return _wsystem((L"reg " + arguments + L" >NUL 2>&1").c_str());
}

class RegistryWin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _putenv_s("JXCSJ_REGISTRY_FILE", "");
        key = L"k" + std::to_wstring(GetCurrentProcessId()) + L"_" +
              std::to_wstring(GetTickCount64());
    }
    void TearDown() override
    {
        for (const wchar_t* view : {L"/reg:32", L"/reg:64"})
            reg(L"delete \"" + Base + L"\\" + key + L"\" /f " + view);
    }
    // Adds a value in one view ("32" or "64").
    void add(const wchar_t* view, const std::wstring& name, const std::wstring& type,
             const std::wstring& data)
    {
        std::wstring command = L"add \"" + Base + L"\\" + key + L"\" /v " + name + L" /t " + type +
                               L" /f /reg:" + view;
        if (!data.empty())
            command += L" /d \"" + data + L"\"";
        ASSERT_EQ(reg(command), 0) << "reg add failed";
    }
    std::string path() const
    {
        return "\\SOFTWARE\\jxctest\\" + std::string(key.begin(), key.end());
    }
    std::wstring key;
};

} // namespace

TEST_F(RegistryWin, The32BitViewComesFirstThe64BitViewSecond)
{
    add(L"64", L"Login", L"REG_SZ", L"from64");
    add(L"32", L"Login", L"REG_SZ", L"from32");
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKeyReadOnly(path()));
    EXPECT_EQ(registry.ReadString("Login"), "from32");

    TearDown();
    add(L"64", L"Database", L"REG_SZ", L"only64");
    ASSERT_TRUE(registry.OpenKeyReadOnly(path()));
    EXPECT_EQ(registry.ReadString("Database"), "only64");
}

// A key that is there but empty in the 32-bit view does not hide the values kept in the 64-bit
// view: each value is looked up in the 32-bit view, then the 64-bit one.
TEST_F(RegistryWin, EachValueIsLookedUpInThe32BitViewThenThe64BitView)
{
    ASSERT_EQ(reg(L"add \"" + Base + L"\\" + key + L"\" /f /reg:32"), 0);
    add(L"64", L"Login", L"REG_SZ", L"from64");
    add(L"64", L"Database", L"REG_SZ", L"db64");
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKeyReadOnly(path()));
    EXPECT_EQ(registry.ReadString("Login"), "from64");
    EXPECT_EQ(registry.ReadString("Database"), "db64");

    add(L"32", L"Database", L"REG_SZ", L"db32");
    add(L"32", L"Password", L"REG_DWORD", L"1");
    add(L"64", L"Password", L"REG_SZ", L"text64");
    ASSERT_TRUE(registry.OpenKeyReadOnly(path()));
    EXPECT_EQ(registry.ReadString("Login"), "from64");
    EXPECT_EQ(registry.ReadString("Database"), "db32");
    // The 32-bit view's value is the one the application wrote, whatever its type.
    EXPECT_THROW(registry.ReadString("Password"), ERegistryException);
}

TEST_F(RegistryWin, TextsReadAsAnsiAndOtherTypesAreReadFailures)
{
    add(L"32", L"Login", L"REG_SZ", L"管理员");
    add(L"32", L"Expand", L"REG_EXPAND_SZ", L"%JXC_UNSET%\\x");
    add(L"32", L"Count", L"REG_DWORD", L"7");
    add(L"32", L"Lines", L"REG_MULTI_SZ", L"a\\0b");
    add(L"32", L"Empty", L"REG_BINARY", L"");
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKeyReadOnly(path()));
    EXPECT_EQ(registry.ReadString("LOGIN"), ansi("管理员"));
    EXPECT_EQ(registry.ReadString("expand"), "%JXC_UNSET%\\x");
    EXPECT_THROW(registry.ReadString("Count"), ERegistryException);
    EXPECT_THROW(registry.ReadString("Lines"), ERegistryException);
    EXPECT_EQ(registry.ReadString("Empty"), "");
    EXPECT_EQ(registry.ReadString("Missing"), "");
}

TEST_F(RegistryWin, AMissingKeyDoesNotOpen)
{
    TRegistry registry;
    EXPECT_FALSE(registry.OpenKeyReadOnly(path()));
    EXPECT_FALSE(registry.keyOpen());
    EXPECT_EQ(registry.ReadString("Login"), "");
}

TEST_F(RegistryWin, AnExportFileNamedInTheEnvironmentTakesThePlaceOfTheRegistry)
{
    add(L"32", L"Login", L"REG_SZ", L"real");
    testsupport::TempFolder tmp;
    const std::string file = tmp.write("r.reg", "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE" + path() +
                                                    "]\r\n\"Login\"=\"fromfile\"\r\n");
    _putenv_s("JXCSJ_REGISTRY_FILE", file.c_str());
    TRegistry registry;
    EXPECT_EQ(TRegistry::filePath(), file);
    ASSERT_TRUE(registry.OpenKeyReadOnly(path()));
    EXPECT_EQ(registry.ReadString("Login"), "fromfile");
    _putenv_s("JXCSJ_REGISTRY_FILE", "");
    EXPECT_EQ(TRegistry::filePath(), "");
    ASSERT_TRUE(registry.OpenKeyReadOnly(path()));
    EXPECT_EQ(registry.ReadString("Login"), "real");
}

// The registry substitute: which export files open the key, how each value type reads, and the
// byte-level details of both export versions.
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/CodePage.h"
#include "platform/Files.h"
#include "tests/support/TempFolder.h"

namespace
{

// The key every test opens. A section names it under HKEY_LOCAL_MACHINE, and it matches without
// regard to case; the parent key, the same path under another hive and a subkey do not open it.
constexpr const char* KeyPath = "\\SOFTWARE\\vornel\\ravadovar\\MdsParam";
// The user "nobody", who owns nothing here.
constexpr uid_t NobodyId = 65534;

// UTF-8 -> UTF-16LE with a byte order mark, as version 5 exports are stored.
std::string utf16leFile(const std::string& utf8)
{
    // The bytes FF FE are the UTF-16LE byte order mark that tells the reader the file holds
    // little-endian wide text.
    std::string out = "\xFF\xFE";
    // Decodes one UTF-8 sequence on each pass. The lead byte alone gives the length, and each
    // following byte adds six bits.
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp;
        size_t n;
        // The lead byte's range picks the length: below 0x80 one byte, below 0xE0 two, below 0xF0
        // three, else four. The mask keeps only the lead byte's payload bits.
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if (c < 0xE0) {
            cp = c & 0x1F;
            n = 2;
        } else if (c < 0xF0) {
            cp = c & 0x0F;
            n = 3;
        } else {
            cp = c & 0x07;
            n = 4;
        }
        // Worked example: "总" is E6 80 BB. The lead gives 6, then (6<<6)|0x00 = 0x180, then
        // (0x180<<6)|0x3B = 0x603B, which is U+603B.
        for (size_t k = 1; k < n; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += n;
        // Each 16-bit unit goes out low byte first, as UTF-16LE requires.
        auto unit = [&](uint32_t u) {
            out += char(u & 0xFF);
            out += char(u >> 8);
        };
        // Code points above the basic plane become a surrogate pair. After subtracting 0x10000,
        // the top ten bits go into the high unit and the low ten into the low one. For example,
        // U+1F600 leaves 0xF600, giving D83D then DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

// Points the registry at a file in the test's own temporary folder through JXCSJ_REGISTRY_FILE, so
// each test writes its own export.
class RegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The third argument 1 overwrites any value already set, so a setting from the surrounding
        // environment cannot take effect here.
        setenv("JXCSJ_REGISTRY_FILE", m_folder.file("registry.reg").c_str(), 1);
    }
    // Removing the variable keeps this test's path from reaching any later code in the process.
    void TearDown() override { unsetenv("JXCSJ_REGISTRY_FILE"); }
    // Every test writes the one file name that SetUp points the setting at.
    void writeFile(const std::string& bytes) { m_folder.write("registry.reg", bytes); }

    testsupport::TempFolder m_folder;
};

// An empty setting counts as unset, so the fixed default path under /etc is used.
TEST_F(RegistryTest, FilePathSetting)
{
    EXPECT_EQ(platform::TRegistry::filePath(), m_folder.file("registry.reg"));
    setenv("JXCSJ_REGISTRY_FILE", "", 1);
    EXPECT_EQ(platform::TRegistry::filePath(), "/etc/vorneljxcsj/registry.reg");
}

TEST_F(RegistryTest, KeyDoesNotOpen)
{
    platform::TRegistry reg;
    // A missing file is just no key: the open returns false and raises nothing, unlike the
    // failures in the next test.
    EXPECT_FALSE(reg.OpenKeyReadOnly(KeyPath)) << "missing file";
    // Each export is well formed but names another key: the parent, the same path under another
    // hive, and a subkey.
    const std::string cases[] = {
        "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\vornel\\ravadovar]\r\n\"Login\"=\"x\"\r\n",
        "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\vornel\\ravadovar\\MdsParam]\r\n\"Login\"="
        "\"x\"\r\n",
        "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\vornel\\ravadovar\\MdsParam\\Sub]"
        "\r\n\"Login\"=\"x\"\r\n",
    };
    // The same TRegistry object is reused, so each failed open must also leave reads empty.
    for (const auto& file : cases) {
        writeFile(file);
        EXPECT_FALSE(reg.OpenKeyReadOnly(KeyPath)) << file;
        // Reading with no open key gives an empty string, not an error.
        EXPECT_EQ(reg.ReadString("Login"), "");
    }
}

// A file that is there but gives no key is not taken for an absent key: the failure names the
// file and says why, so that the operator knows what to mend.
TEST_F(RegistryTest, FileThatCannotBeReadSaysWhy)
{
    // Every row but the last names this path. The row for a folder turns it into a directory, so
    // each row first clears what the row before left.
    const std::string file = m_folder.file("registry.reg");
    const struct {
        const char* name;
        std::function<void()> make;
        std::string path; // the file named by the setting
        const char* reason;
    } rows[] = {
        {"empty", [&] { writeFile(""); }, file, "文件为空"},
        {"only zero bytes", [&] { writeFile(std::string(4096, '\0')); }, file, "文件只含零字节"},
        {"a folder", [&] { mkdir(file.c_str(), 0700); }, file, "这是一个目录，不是文件"},
        {"no export header",
         [&] {
             writeFile("[HKEY_LOCAL_MACHINE\\SOFTWARE\\vornel\\ravadovar\\MdsParam]\r\n"
                       "\"Login\"=\"x\"\r\n");
         },
         file, "不是注册表导出文件（第一行应为 REGEDIT4 或 Windows Registry Editor Version 5.00）"},
        {"blank lines only", [&] { writeFile("\r\n\r\n"); }, file, "不是注册表导出文件"},
        {"empty, under a Chinese name", [&] { m_folder.write(platform::ansi("注册表.reg"), ""); },
         m_folder.file("注册表.reg"), "文件为空"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // deleteTree removes either the file or the directory made by the "a folder" row, so every
        // row starts with nothing at this path.
        platform::deleteTree(file);
        row.make();
        // Set per row because the last row names a different file, whose name is given in the ANSI
        // code page.
        setenv("JXCSJ_REGISTRY_FILE", row.path.c_str(), 1);
        platform::TRegistry reg;
        try {
            // Any return, true or false, is a failure here: a file that exists but gives no key
            // must raise.
            reg.OpenKeyReadOnly(KeyPath);
            ADD_FAILURE() << "no failure raised";
        } catch (const platform::ERegistryException& e) {
            const std::string message = platform::utf8(e.message());
            // rfind at position 0 checks only that the message starts with the file and the
            // reason, so text after the reason may vary. The message is converted to UTF-8 so it
            // can be compared with the literal.
            EXPECT_EQ(message.rfind("无法读取注册表文件 " + row.path + "：" + row.reason, 0), 0u)
                << message;
        }
        // After the failure no key is open, and reads give empty text.
        EXPECT_FALSE(reg.keyOpen());
        EXPECT_EQ(reg.ReadString("Login"), "");
    }
}

// A file the user may not read: the failure names the reason. The superuser reads every file,
// so as root the key is opened by a child that has given up its rights.
TEST_F(RegistryTest, FileWithoutReadAccessSaysWhy)
{
    const std::string file = m_folder.file("registry.reg");
    // A valid header, so that the permission is the only obstacle; mode 0 then removes every right
    // to the file.
    writeFile("REGEDIT4\r\n");
    ASSERT_EQ(chmod(file.c_str(), 0), 0);
    const bool asRoot = geteuid() == 0;
    // The unprivileged user may pass through the folder, only the file is closed to it.
    if (asRoot) {
        // Giving the folder to that user lets the child, once it runs as that user, reach the
        // file, so the failure is about the file alone.
        ASSERT_EQ(chown(m_folder.path().c_str(), NobodyId, NobodyId), 0);
    }
    // The child reports its text through this pipe and its verdict through its exit status.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ends[0]);
        std::string said;
        // Groups are dropped first, then the group id, then the user id, since after setuid the
        // process can no longer change the others. If setuid(0) still succeeds afterwards, the
        // rights were not given up.
        if (asRoot && (setgroups(0, nullptr) != 0 || setgid(NobodyId) != 0 ||
                       setuid(NobodyId) != 0 || setuid(0) == 0)) {
            said = std::string("cannot drop the superuser's rights: ") + std::strerror(errno);
            (void)!::write(ends[1], said.data(), said.size());
            // Exit status 2 means the rights could not be dropped, and the parent skips the test
            // on it.
            _exit(2);
        }
        platform::TRegistry reg;
        try {
            reg.OpenKeyReadOnly(KeyPath);
            said = "no failure raised";
        } catch (const platform::ERegistryException& e) {
            said = platform::utf8(e.message());
        }
        (void)!::write(ends[1], said.data(), said.size());
        // Exit 1 means the key opened and 0 that it stayed shut. _exit leaves without running exit
        // handlers in the child.
        _exit(reg.keyOpen() ? 1 : 0);
    }
    ::close(ends[1]);
    // Closing the write end just before this lets the read loop reach end of file once the child
    // has exited.
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(n));
    ::close(ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << said;
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << said;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the key was opened";
    // This reason is the system's text for the error, not one of the fixed reasons of the test
    // above.
    EXPECT_EQ(said.rfind("无法读取注册表文件 " + file + "：Permission denied", 0), 0u) << said;
}

TEST_F(RegistryTest, Version4ValuesAreAnsiBytes)
{
    const std::string gbkTrailBackslash = platform::ansi("乗"); // second byte is "\"
    // Placed just before the closing quote, this backslash byte would read as an escaped quote to
    // a reader that ignores lead bytes. The value must come back ending in both bytes intact.
    ASSERT_EQ(gbkTrailBackslash, "\x81\\");
    // Held as an array so the embedded NUL survives; sizeof minus one drops the terminator.
    const char nulLine[] = "\"Nul\"=\"ab\0cd\"\r\n";
    writeFile("REGEDIT4\r\n"
              "\r\n"
              "; exported settings\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n"
              "\"Login\"=\"other\"\r\n"
              "\r\n"
              "[hkey_local_machine\\software\\VORNEL\\ravadovar\\mdsparam]\r\n"
              "\"LOGIN\"=\"sa\"\r\n"
              "\"Database\"=\"" +
              platform::ansi("总店") + gbkTrailBackslash +
              "\"\r\n"
              "\"Quoted\"=\"a\\\"b\\\\c\"\r\n"
              "\"Empty\"=\"\"\r\n"
              "\"Expand\"=hex(2):25,54,45,4d,50,25,00,41,00\r\n"
              "\"Long\"=hex(2):61,62,63,\\\r\n"
              "  64,65,00\r\n"
              "\"Plain\"=hex(1):79,00\r\n"
              "@=\"default\"\r\n"
              "\"Count\"=dword:00000010\r\n"
              "\"Blob\"=hex:01,02\r\n"
              "\"Multi\"=hex(7):61,00,00\r\n"
              "\"Gone\"=\"x\"\r\n"
              "\"Gone\"=-\r\n"
              "\"NoBytes\"=hex:\r\n"
              "\"NoneType\"=hex(0):\r\n" +
              std::string(nulLine, sizeof nulLine - 1));
    platform::TRegistry reg;
    // The section is written in lower case and still opens the key, so section names ignore case;
    // the value names read below do too.
    ASSERT_TRUE(reg.OpenKeyReadOnly(KeyPath));
    EXPECT_EQ(reg.ReadString("Login"), "sa");
    EXPECT_EQ(reg.ReadString("database"), platform::ansi("总店") + gbkTrailBackslash);
    EXPECT_EQ(reg.ReadString("Quoted"), "a\"b\\c");
    EXPECT_EQ(reg.ReadString("Empty"), "");
    EXPECT_EQ(reg.ReadString("Missing"), "");
    // The later "-" entry deletes the value set just above it, so the order of entries matters.
    EXPECT_EQ(reg.ReadString("Gone"), "");
    // In version 4, hex(2) holds code-page bytes, read up to the first 00, so the "A" after it is
    // dropped.
    EXPECT_EQ(reg.ReadString("Expand"), "%TEMP%"); // not expanded, cut at the first NUL
    // A backslash at the end of a hex list continues it on the next line, whose leading spaces are
    // skipped.
    EXPECT_EQ(reg.ReadString("Long"), "abcde");
    EXPECT_EQ(reg.ReadString("Plain"), "y");
    // "@" names the default value, which is read under the empty name.
    EXPECT_EQ(reg.ReadString(""), "default");
    // Zero-length values of any type read as empty texts; a text stops at its first NUL.
    EXPECT_EQ(reg.ReadString("NoBytes"), "");
    EXPECT_EQ(reg.ReadString("NoneType"), "");
    EXPECT_EQ(reg.ReadString("Nul"), "ab");
    // dword, binary and multi-string values are not text: ReadString raises with this fixed
    // English message instead of returning empty.
    for (const char* name : {"Count", "Blob", "Multi"}) {
        try {
            reg.ReadString(name);
            ADD_FAILURE() << name << " read as a text";
        } catch (const platform::ERegistryException& e) {
            EXPECT_EQ(e.message(), std::string("Invalid data type for '") + name + "'");
        }
    }
    // After CloseKey, reads are empty again, as before any open.
    reg.CloseKey();
    EXPECT_FALSE(reg.keyOpen());
    EXPECT_EQ(reg.ReadString("Login"), "");
}

TEST_F(RegistryTest, Version5IsUtf16AndConvertedToAnsi)
{
    const std::string exportText =
        "Windows Registry Editor Version 5.00\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\vornel\\ravadovar\\MdsParam]\r\n"
        "\"Login\"=\"管理员\"\r\n"
        "\"Database\"=hex(2):3b,60,97,5e,00,00,41,00\r\n" // "总店" UTF-16LE
        "\"Password\"=\"mvZKQo05iJ2\"\r\n"
        "\"数据\"=\"值\"\r\n";
    // The whole export, header included, is stored as UTF-16LE with a byte order mark. Names and
    // values come back in the ANSI code page, so the checks use ansi() on both sides.
    writeFile(utf16leFile(exportText));
    platform::TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(KeyPath));
    EXPECT_EQ(reg.ReadString("Login"), platform::ansi("管理员"));
    EXPECT_EQ(reg.ReadString("Database"), platform::ansi("总店"));
    EXPECT_EQ(reg.ReadString("password"), "mvZKQo05iJ2");
    // Value names are converted too, so a non-ASCII name is asked for in the code page.
    EXPECT_EQ(reg.ReadString(platform::ansi("数据")), platform::ansi("值"));

    // The same text without the byte order mark (a hand-written UTF-8 file) reads the same.
    writeFile(exportText);
    // The same object opens again and reads the new contents of the file.
    ASSERT_TRUE(reg.OpenKeyReadOnly(KeyPath));
    EXPECT_EQ(reg.ReadString("Login"), platform::ansi("管理员"));
    EXPECT_EQ(reg.ReadString("Database"), platform::ansi("总店"));
}

TEST_F(RegistryTest, FileIsNeverWritten)
{
    // Lines end in bare line feeds, with no carriage returns.
    const std::string bytes = "REGEDIT4\n\n[HKEY_LOCAL_"
                              "MACHINE\\SOFTWARE\\vornel\\ravadovar\\MdsParam]\n\"Login\"=\"u\"\n";
    writeFile(bytes);
    platform::TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(KeyPath)); // bare "\n" line ends too
    EXPECT_EQ(reg.ReadString("Login"), "u");
    reg.CloseKey();
    // Opening, reading and closing leave the bytes on disk exactly as written.
    EXPECT_EQ(m_folder.read("registry.reg"), bytes);
}

} // namespace

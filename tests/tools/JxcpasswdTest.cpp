// jxcpasswd as operators use it: stored texts it writes decode back in the product, and its
// decode side reports failures on stderr with exit status 1.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "controls/core/TarnEncrypt.h"
#include "platform/CodePage.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ToolUnderTest.h"

namespace
{

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// The program under test, and the start of a command that runs the Linux build.
const std::string Tested = testsupport::toolPath(JXCPASSWD_PATH, "JXCSJ_TEST_JXCPASSWD");
const std::string LinuxCommand = std::string("'") + JXCPASSWD_PATH + "'";

// Runs jxcpasswd with the given arguments and stdin bytes (the program under test unless another
// command is given).
RunResult run(const std::string& args, const std::string& input,
              const std::string& program = testsupport::toolCommand(Tested))
{
    testsupport::TempFolder folder;
    const std::string in = folder.write("in", input);
    const std::string command = program + " " + args + " <'" + in + "' >'" + folder.file("out") +
                                "' 2>'" + folder.file("err") + "'";
    RunResult result;
    result.status = testsupport::runToolCommand(command, folder.file("err"));
    result.out = folder.read("out");
    result.err = folder.read("err");
    return result;
}

TEST(Jxcpasswd, EncodedPasswordsDecodeInTheProduct)
{
    unsetenv("JXCSJ_PASSWORD_KEY");
    // UTF-8 on the terminal; the product holds CP936 bytes.
    const std::string passwords[] = {"",          "a",
                                     "Secret1",   "12345678",
                                     "123456789", "0123456789abcdef",
                                     "密码",      "数据库密码测试中"};
    for (const std::string& password : passwords) {
        for (const char* lineEnd : {"", "\n", "\r\n"}) {
            const RunResult encoded = run("encode", password + lineEnd);
            ASSERT_EQ(encoded.status, 0) << encoded.err;
            ASSERT_FALSE(encoded.out.empty());
            ASSERT_EQ(encoded.out.back(), '\n');
            const std::string stored = encoded.out.substr(0, encoded.out.size() - 1);
            EXPECT_EQ(DecryptPassword(stored), platform::ansi(password)) << password;

            const RunResult decoded = run("decode", encoded.out);
            EXPECT_EQ(decoded.status, 0) << decoded.err;
            EXPECT_EQ(decoded.out, password + "\n");
        }
    }
    // Only one line end is stripped: a password may itself end in a blank line.
    const RunResult twoLines = run("encode", "pw\n\n");
    EXPECT_EQ(DecryptPassword(twoLines.out.substr(0, twoLines.out.size() - 1)), "pw\n");
}

// Notepad saves UTF-8 with a byte-order mark: the mark is no part of the password or the stored
// text, while --bytes keeps every byte.
TEST(Jxcpasswd, AByteOrderMarkIsNoPartOfTheText)
{
    unsetenv("JXCSJ_PASSWORD_KEY");
    const std::string bom = "\xEF\xBB\xBF";
    const RunResult encoded = run("encode", bom + "密码\r\n");
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    const std::string stored = encoded.out.substr(0, encoded.out.size() - 1);
    EXPECT_EQ(DecryptPassword(stored), platform::ansi("密码"));
    const RunResult decoded = run("decode", bom + stored + "\r\n");
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(decoded.out, "密码\n");
    const RunResult raw = run("encode --bytes", bom + "pw");
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(DecryptPassword(raw.out.substr(0, raw.out.size() - 1)), bom + "pw");
}

TEST(Jxcpasswd, BytesModeKeepsBytesUnchanged)
{
    const std::string gbk = platform::ansi("口令");
    const RunResult encoded = run("encode --bytes", gbk);
    ASSERT_EQ(encoded.status, 0);
    EXPECT_EQ(DecryptPassword(encoded.out.substr(0, encoded.out.size() - 1)), gbk);
    const RunResult decoded = run("decode --bytes", encoded.out);
    EXPECT_EQ(decoded.out, gbk + "\n");
    // Without --bytes, GBK bytes are not UTF-8 and are refused rather than stored wrongly.
    const RunResult refused = run("encode", gbk);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.out.empty());
    EXPECT_EQ(refused.err.find(gbk), std::string::npos);
}

TEST(Jxcpasswd, DecodeFailuresPrintTheMessageOnStderr)
{
    struct Case {
        const char* stored;
        const char* message;
    };
    const Case cases[] = {
        {"abc", "错误的数据: 加密串错误，提供了错误的加密数据！"},
        {"abc def ghijk", "错误的数据: Error converting from Base64 - invalid character"},
        {"mvZKQo05iJ2=", "错误的数据: Error converting from Base64 - invalid character"},
    };
    for (const auto& c : cases) {
        const RunResult result = run("decode", c.stored);
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.out.empty());
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

TEST(Jxcpasswd, KeySettingIsShared)
{
    setenv("JXCSJ_PASSWORD_KEY", "991122", 1);
    const RunResult encoded = run("encode", "pw");
    EXPECT_EQ(DecryptPassword(encoded.out.substr(0, encoded.out.size() - 1)), "pw");
    unsetenv("JXCSJ_PASSWORD_KEY");
    EXPECT_NE(DecryptPassword(encoded.out.substr(0, encoded.out.size() - 1)), "pw");
}

TEST(Jxcpasswd, UsageErrors)
{
    EXPECT_EQ(run("", "").status, 2);
    EXPECT_EQ(run("scramble", "").status, 2);
    const RunResult help = run("--help", "");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("JXCSJ_PASSWORD_KEY"), std::string::npos);
}

} // namespace

// A stored text written on one system reads back on the other (the Linux and the Windows
// program when the tests run under Wine), in both directions.
TEST(Jxcpasswd, StoredTextsCrossBetweenTheLinuxAndTheTestedProgram)
{
    unsetenv("JXCSJ_PASSWORD_KEY");
    const std::string tested = testsupport::toolCommand(Tested);
    for (const std::string password : {"Secret1", "0123456789abcdef", "密码", "数据库密码测试中"}) {
        for (const auto& [encoder, decoder] :
             {std::pair{LinuxCommand, tested}, std::pair{tested, LinuxCommand}}) {
            const RunResult encoded = run("encode", password + "\n", encoder);
            ASSERT_EQ(encoded.status, 0) << encoded.err;
            const RunResult decoded = run("decode", encoded.out, decoder);
            ASSERT_EQ(decoded.status, 0) << decoded.err;
            EXPECT_EQ(decoded.out, password + "\n") << encoder;
        }
    }
}

// The upgrade script runner: line, separator, "%temp%" and batch rules without a server; the
// progress dots, missing and unreadable scripts, and through the stand-in the batches as the
// server receives them and the three-attempt rule of view scripts.
#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/UnitPublic.h"
#include "app/core/UnitPublicScripts.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/UiServices.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TempFolder.h"

namespace
{

using Strings = std::vector<std::string>;

Strings lines(const std::string& bytes)
{
    Strings out;
    scripts::forEachLine(scripts::scriptText(bytes),
                         [&](std::string_view l) { out.emplace_back(l); });
    return out;
}

Strings batches(const std::string& bytes, const std::string& replacement = "/W/")
{
    Strings out;
    scripts::cutBatches(
        scripts::scriptText(bytes), replacement, [](size_t) {},
        [&](const std::string& b) { out.push_back(b); });
    return out;
}

TEST(ScriptLines, EndAtCrLfLoneCrLoneLfAndNul)
{
    const struct {
        std::string bytes;
        Strings expected;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"\r\n", {""}},
        {"a\r\nb", {"a", "b"}},
        {"a\rb\nc\r\nd", {"a", "b", "c", "d"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"a\n\r", {"a", ""}},
        {"a\r\r\nb", {"a", "", "b"}},
        // Lone CRs before a later LF: each one still ends its own line.
        {"a\rb\r\rc\nd\re", {"a", "b", "", "c", "d", "e"}},
        {"\r\r\n\n", {"", "", ""}},
        {std::string("a\nb\0c\nd", 7), {"a", "b"}},
        {std::string("\0a", 2), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lines(c.bytes), c.expected) << "input: " << c.bytes;
        EXPECT_EQ(scripts::countLines(scripts::scriptText(c.bytes)), c.expected.size());
    }
}

// countLines counts line ends in blocks of bytes: every kind of end, at every place around a
// block's edges, gives the count of the lines forEachLine gives.
TEST(ScriptLines, CountIsTheNumberOfLinesWhereverTheEndsFall)
{
    for (const std::string end : {"\r\n", "\r", "\n", "\r\r\n", "\n\r"})
        for (size_t at = 230; at < 250; ++at)
            for (size_t length = at; length < at + 500; length += 97) {
                std::string text(length, 'x');
                for (size_t i = 7; i + end.size() < text.size(); i += 61)
                    text.replace(i, end.size(), end);
                text.replace(at, end.size(), end);
                EXPECT_EQ(scripts::countLines(text), lines(text).size())
                    << "ends " << end.size() << " bytes long, one at " << at << ", length "
                    << length;
            }
}

TEST(ScriptLines, SeparatorIsGoAloneInAnyCaseBetweenBlanksAndControls)
{
    const struct {
        std::string line;
        bool separates;
    } cases[] = {
        {"GO", true},         {"go", true},     {"gO", true},    {" \tGO\t ", true},
        {"\x01GO\x1f", true}, {"GO;", false},   {"GO 2", false}, {"GO -- end", false},
        {"G O", false},       {"GOO", false},   {"", false},     {"\xa0GO", false},
        {"\tgo;", false},     {"-- GO", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scripts::isSeparatorLine(c.line), c.separates) << "line: '" << c.line << "'";
}

TEST(ScriptBatches, CutAtSeparatorsEveryLineEndingInCrLf)
{
    const struct {
        std::string script;
        Strings expected;
    } cases[] = {
        {"select 1\r\nGO\r\nselect 2\r\n", {"select 1\r\n", "select 2\r\n"}},
        {"a\nb", {"a\r\nb\r\n"}},                            // no separator: one batch at the end
        {"a\nGO", {"a\r\n"}},                                // last line a separator: nothing more
        {"GO\nGO\n", {}},                                    // nothing between two separators
        {"GO\n\nGO", {"\r\n"}},                              // a blank line is still a batch
        {"", {}},                                            // empty script
        {"a\ngo\nb\n\tGO \nc", {"a\r\n", "b\r\n", "c\r\n"}}, // case, blanks and tabs
        {"a\nGO;\nb", {"a\r\nGO;\r\nb\r\n"}},                // "GO;" is an ordinary line
        {"a\nGO 2\n", {"a\r\nGO 2\r\n"}},                    // so is a count
        {"a\rb\r\nGO\rc", {"a\r\nb\r\n", "c\r\n"}},          // CR, CR LF and LF alike
    };
    for (const auto& c : cases)
        EXPECT_EQ(batches(c.script), c.expected) << "script: " << c.script;
}

TEST(ScriptBatches, TempPlaceholderReplacedExactlyAndNotSearchedAgain)
{
    EXPECT_EQ(batches("x%temp%y%temp%z\n%TEMP% %Temp%"), Strings{"x/W/y/W/z\r\n%TEMP% %Temp%\r\n"});
    EXPECT_EQ(batches("%temp%temp%"), Strings{"/W/temp%\r\n"});
    EXPECT_EQ(batches("%temp%", "/a%temp%/"), Strings{"/a%temp%/\r\n"});
    EXPECT_EQ(batches("%te\nmp%"), Strings{"%te\r\nmp%\r\n"});
}

TEST(ScriptProgress, StepIsNearestWholeNumberHalfToEven)
{
    const std::pair<size_t, size_t> cases[] = {
        {0, 0},  {10, 0}, {11, 1}, {14, 1}, {15, 2}, {25, 2}, {26, 3},   {34, 3},
        {35, 4}, {45, 4}, {46, 5}, {54, 5}, {55, 6}, {65, 6}, {100, 10}, {1000, 100},
    };
    for (const auto& [n, step] : cases)
        EXPECT_EQ(scripts::progressStep(n), step) << n << " lines";
}

// The first panel of the status bar as the runner sees it: keeps every text it was given and
// the texts at the moments it was repainted.
class RecordingPanel : public platform::StatusPanel
{
public:
    std::string text() const override { return m_text; }
    void setText(const std::string& text) override
    {
        m_text = text;
        sets.push_back(text);
    }
    void repaint() override { repaints.push_back(m_text); }
    Strings sets;
    Strings repaints;

private:
    std::string m_text;
};

// Runner cases that send nothing to a server: scripts of separator lines only, missing scripts.
class RunnerWithoutServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppDir = appDir.path();
        TempDir = tempDir.path();
        FailCount = 0;
        ScriptList = std::make_unique<std::vector<std::string>>();
    }
    void TearDown() override { ScriptList.reset(); }
    std::string addScript(const std::string& name, const std::string& bytes)
    {
        ScriptList->push_back(name);
        return tempDir.write(std::string(WorkDirName) + "/" + name, bytes);
    }
    testsupport::TempFolder appDir;
    testsupport::TempFolder tempDir;
    RecordingPanel panel;
};

std::string separators(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += "GO\r\n";
    return s;
}

TEST_F(RunnerWithoutServer, ProgressDotsFollowTheStep)
{
    const std::pair<size_t, size_t> cases[] = {{10, 0}, {11, 11}, {25, 13}, {100, 10}};
    for (const auto& [n, groups] : cases) {
        ScriptList->clear();
        addScript("s.sql", separators(n));
        panel.repaints.clear();
        EXPECT_TRUE(RunUpgradeScripts(panel));
        const std::string start = platform::ansi("正在升级脚本文件：") + "s.sql";
        EXPECT_EQ(panel.text(), start + std::string(3 * groups, '.')) << n << " lines";
        // One repaint for the status text, then one after every group of dots.
        ASSERT_EQ(panel.repaints.size(), groups + 1) << n << " lines";
        for (size_t g = 0; g <= groups; ++g)
            EXPECT_EQ(panel.repaints[g], start + std::string(3 * g, '.'));
    }
    EXPECT_EQ(FailCount, 0);
}

TEST_F(RunnerWithoutServer, EmptyListAndEmptyScriptsSucceed)
{
    EXPECT_TRUE(RunUpgradeScripts(panel));
    EXPECT_TRUE(panel.sets.empty());
    addScript("empty.sql", "");
    addScript("only-go.sql", "GO\r\n go \r\n");
    EXPECT_TRUE(RunUpgradeScripts(panel));
    EXPECT_EQ(FailCount, 0);
}

TEST_F(RunnerWithoutServer, MissingScriptIsCountedAndShownUntilTheNextScript)
{
    ScriptList->push_back("gone.sql");
    platform::ForceDirectories(tempDir.file(std::string(WorkDirName) + "/folder.sql"));
    ScriptList->push_back("folder.sql"); // a folder of that name does not count
    addScript("here.sql", "GO\r\n");
    ScriptList->push_back("last.sql");
    FailCount = 5; // the runner only adds
    EXPECT_FALSE(RunUpgradeScripts(panel));
    EXPECT_EQ(FailCount, 8);
    const std::string lost = platform::ansi("  丢失");
    EXPECT_EQ(panel.sets, (Strings{platform::ansi("正在升级脚本文件：") + "gone.sql",
                                   platform::ansi("脚本文件：") + "gone.sql" + lost,
                                   platform::ansi("正在升级脚本文件：") + "folder.sql",
                                   platform::ansi("脚本文件：") + "folder.sql" + lost,
                                   platform::ansi("正在升级脚本文件：") + "here.sql",
                                   platform::ansi("正在升级脚本文件：") + "last.sql",
                                   platform::ansi("脚本文件：") + "last.sql" + lost}));
    // The missing-script text is not repainted at once.
    EXPECT_EQ(panel.repaints.back(), platform::ansi("正在升级脚本文件：") + "last.sql");
}

// A manifest entry that leads out of the work folder is refused as a missing script would be,
// with its own text; the file it names is never read.
TEST_F(RunnerWithoutServer, ScriptNameLeadingOutOfTheWorkFolderIsRefused)
{
    // Separator lines only: were the file read, the script would succeed without a server.
    tempDir.write("secret.sql", "GO\r\n");
    tempDir.write(std::string(WorkDirName) + "/sub/keep.sql", "GO\r\n");
    const std::string refused[] = {
        "../secret.sql",
        tempDir.file("secret.sql"),
        "sub/../../secret.sql",
        "..\\secret.sql",
        "\\secret.sql",
        "C:secret.sql",
        "..",
    };
    for (const std::string& name : refused) {
        ScriptList->assign({name});
        FailCount = 0;
        panel.sets.clear();
        EXPECT_FALSE(RunUpgradeScripts(panel)) << name;
        EXPECT_EQ(FailCount, 1) << name;
        EXPECT_EQ(panel.sets, (Strings{platform::ansi("正在升级脚本文件：") + name,
                                       platform::ansi("脚本文件：") + name +
                                           platform::ansi("  不在工作目录内，未执行")}))
            << name;
    }
    // Names inside the work folder, dots in them included, are run.
    tempDir.write(std::string(WorkDirName) + "/a..b.sql", "GO\r\n");
    for (const std::string name : {"sub/keep.sql", "./sub/keep.sql", "a..b.sql"}) {
        ScriptList->assign({name});
        FailCount = 0;
        EXPECT_TRUE(RunUpgradeScripts(panel)) << name;
    }
}

TEST_F(RunnerWithoutServer, ScriptNameDifferingOnlyInCaseFindsItsFile)
{
    addScript("goods.sql", "");
    (*ScriptList)[0] = "Goods.SQL";
    EXPECT_TRUE(RunUpgradeScripts(panel));
    EXPECT_EQ(FailCount, 0);
    EXPECT_EQ(panel.text(), platform::ansi("正在升级脚本文件：") + "Goods.SQL");
}

// A script file that opens but cannot be read ends the script run as a failed run: logged under
// its name, counted, and no later script is tried.
TEST_F(RunnerWithoutServer, UnreadableScriptIsLoggedUnderItsNameAndEndsTheRun)
{
    const std::string path = tempDir.file(std::string(WorkDirName) + "/locked.sql");
    platform::ForceDirectories(platform::ExtractFilePath(path));
    // A file that opens but cannot be read, even for root.
    ASSERT_EQ(::symlink("/proc/self/mem", path.c_str()), 0);
    ScriptList->push_back("locked.sql");
    ScriptList->push_back("missing-after.sql");
    FailCount = 2;
    EXPECT_FALSE(RunUpgradeScripts(panel));
    EXPECT_EQ(FailCount, 3);
    EXPECT_EQ(panel.text(),
              platform::ansi("脚本文件：") + "locked.sql" + platform::ansi("  执行出错，升级终止"));
    const std::string log = platform::readFileBytes(appDir.file("UpdateError.Txt"));
    EXPECT_NE(log.find("locked.sql"), std::string::npos) << log;
    EXPECT_NE(log.find(platform::ansi("执行出错，升级终止")), std::string::npos) << log;
    EXPECT_EQ(log.find("missing-after.sql"), std::string::npos) << log;
}

// --- through the driver to the stand-in ----------------------------------------------------

// The log with the timestamp of every header line ("--yyyy-mm-dd hh:nn:ss  ") replaced by "<time>".
std::string maskTimes(const std::string& log)
{
    static const std::regex stamp("--[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}  ");
    return std::regex_replace(log, stamp, "--<time>  ");
}

class Runner : public dbtest::DbFixture
{
protected:
    void SetUp() override
    {
        DbFixture::SetUp();
        ScriptList = std::make_unique<std::vector<std::string>>();
    }
    void addScript(const std::string& name, const std::string& bytes)
    {
        ScriptList->push_back(name);
        tempDir.write(std::string(WorkDirName) + "/" + name, bytes);
    }
    size_t logEntries() const
    {
        const std::string log = errorLog();
        size_t n = 0;
        for (size_t p = log.find(platform::ansi("  脚本文件：")); p != std::string::npos;
             p = log.find(platform::ansi("  脚本文件："), p + 1))
            ++n;
        return n;
    }
    RecordingPanel panel;
};

// After each script that sent a batch, the runner asks whether it left a transaction open.
const char* const TranCountCheck = "SELECT @@TRANCOUNT";

TEST_F(Runner, ServerReceivesEachBatchAsCut)
{
    start();
    const std::string work = WorkDir() + "/";
    addScript("a.sql", "create table t (a int, b varchar(200))\r\n"
                       "go\r\n"
                       "insert into t values (1, '%temp%x.dat %temp%')\n"
                       "insert into t values (2, '%TEMP%')\r"
                       "\t GO \r\n"
                       "select 1\r\nGO;\r\nGO 2\r\n"
                       "GO\r\n"
                       "GO\r\n");
    // "GO;" and "GO 2" go to the server inside the batch, which rejects them.
    EXPECT_FALSE(RunUpgradeScripts(panel));
    EXPECT_EQ(FailCount, 1);
    EXPECT_EQ(newBatches(), (Strings{"create table t (a int, b varchar(200))\r\n",
                                     "insert into t values (1, '" + work + "x.dat " + work +
                                         "')\r\n"
                                         "insert into t values (2, '%TEMP%')\r\n",
                                     "select 1\r\nGO;\r\nGO 2\r\n", TranCountCheck}));
    EXPECT_EQ(ui->textsUtf8("messageDialog"),
              Strings{"升级数据库失败：Incorrect syntax near 'GO'."});
}

// Every failing batch is shown at once and logged under the script's name as listed (not its
// path): the batch's lines, the empty line its last CR LF makes, the server's message.
TEST_F(Runner, FailingBatchesAreShownLoggedAndTheScriptGoesOn)
{
    start();
    const std::string name = platform::ansi("升级.sql");
    addScript(name, "select * from nowhere1\r\nGO\r\nselect 1\r\nGO\r\n"
                    "select * from nowhere2\r\nGO\r\nselect * from nowhere3");
    addScript("good.sql", "select 2\r\n");
    EXPECT_FALSE(RunUpgradeScripts(panel));
    EXPECT_EQ(FailCount, 1);
    EXPECT_EQ(newBatches().size(), 5u + 2);
    std::string expectedLog;
    Strings expectedDialogs;
    for (const char* table : {"nowhere1", "nowhere2", "nowhere3"}) {
        const std::string message = std::string("Invalid object name '") + table + "'.";
        expectedLog += "--<time>" + platform::ansi("  脚本文件：") + name + "\r\n--select * from " +
                       table + "\r\n\r\n" + message + "\r\n";
        expectedDialogs.push_back("升级数据库失败：" + message);
    }
    EXPECT_EQ(maskTimes(errorLog()), expectedLog);
    EXPECT_EQ(ui->textsUtf8("messageDialog"), expectedDialogs);
}

// After the link to the server is lost every later batch fails at once, with a message, and the
// run goes through to its end.
TEST_F(Runner, LostLinkFailsEveryLaterBatchAndTheRunEnds)
{
    // Batch 1 is the connection's own reading of its session id.
    start({"--drop-after", "2"});
    addScript("a.sql", "select 1\r\nGO\r\nselect 2\r\nGO\r\nselect 3\r\n");
    addScript("b.sql", "select 4\r\n");
    EXPECT_FALSE(RunUpgradeScripts(panel));
    EXPECT_EQ(FailCount, 2);
    // The second batch reaches the server, which drops the link instead of answering it.
    EXPECT_EQ(newBatches(), (Strings{"select 1\r\n", "select 2\r\n"}));
    const Strings dialogs = ui->textsUtf8("messageDialog");
    ASSERT_EQ(dialogs.size(), 3u);
    for (const std::string& d : dialogs) {
        EXPECT_EQ(d.rfind("升级数据库失败：", 0), 0u) << d;
        EXPECT_GT(d.size(), std::string("升级数据库失败：").size()) << "no message";
    }
    EXPECT_EQ(logEntries(), 3u);
}

// A view script gets two quiet attempts and a third that shows its failures.
TEST_F(Runner, ViewScriptsRetryUpToThreeTimes)
{
    const struct {
        const char* failTimes; // how often the marked batch fails
        int failCount;
        size_t dialogs;
        size_t entries;
        size_t attempts;
    } cases[] = {
        {"1", 0, 0, 1, 2},
        {"2", 0, 0, 2, 3},
        {"3", 1, 1, 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("fails ") + c.failTimes + " times");
        start({"--fail-pattern", std::string("MARK_FAIL:") + c.failTimes});
        ScriptList->clear();
        ui->calls.clear();
        platform::DeleteFile(errorLogPath());
        FailCount = 0;
        addScript("ReView.sql", "select 1 -- MARK_FAIL\r\nGO\r\nselect 2\r\n");
        EXPECT_EQ(RunUpgradeScripts(panel), c.failCount == 0);
        EXPECT_EQ(FailCount, c.failCount);
        EXPECT_EQ(ui->calls.size(), c.dialogs);
        EXPECT_EQ(logEntries(), c.entries);
        // Every attempt reads the file again and sends all of its batches, then the check.
        EXPECT_EQ(newBatches().size(), 3 * c.attempts);
        TearDown();
        ui = std::make_unique<testsupport::FakeUi>();
        ScriptList = std::make_unique<std::vector<std::string>>();
    }
}

TEST_F(Runner, ViewDotsOfAllAttemptsFollowEachOther)
{
    start({"--fail-pattern", "MARK_FAIL"});
    std::string script = "select 1 -- MARK_FAIL\r\n";
    for (int i = 0; i < 10; ++i)
        script += "GO\r\n";
    addScript("v_view.sql", script); // 11 lines: 11 groups per attempt
    EXPECT_FALSE(RunUpgradeScripts(panel));
    EXPECT_EQ(panel.text(),
              platform::ansi("正在升级脚本文件：") + "v_view.sql" + std::string(3 * 33, '.'));
    EXPECT_EQ(FailCount, 1);
}

// A script that leaves a transaction open fails: its work is rolled back at once and the log
// says so under its name, and the scripts after it run outside that transaction. A view script
// is rolled back after each attempt.
TEST_F(Runner, ScriptLeavingATransactionOpenIsRolledBackLoggedAndFails)
{
    start();
    addScript("1_table.sql", "create table t (a int)\r\n");
    addScript("2_open.sql", "begin transaction\r\nGO\r\ninsert into t values (2)\r\n");
    addScript("3_after.sql", "insert into t values (3)\r\n");
    addScript("4_view.sql", "begin tran\r\ninsert into t values (4)\r\n");
    EXPECT_FALSE(RunUpgradeScripts(panel));
    EXPECT_EQ(FailCount, 2);
    const std::string rolledBack = platform::ansi(
        "\r\n--脚本执行结束时留有未提交的事务（@@TRANCOUNT = 1），该事务已回滚，脚本计为失败\r\n");
    std::string expected = "--<time>" + platform::ansi("  脚本文件：") + "2_open.sql" + rolledBack;
    for (int attempt = 0; attempt < 3; ++attempt)
        expected += "--<time>" + platform::ansi("  脚本文件：") + "4_view.sql" + rolledBack;
    EXPECT_EQ(maskTimes(errorLog()), expected);
    DM->ADODataSet.Close();
    DM->ADODataSet.CommandText =
        "select count(*) as n, sum(a) as total, @@TRANCOUNT as tran from t";
    DM->ADODataSet.Open();
    EXPECT_EQ(DM->ADODataSet.FieldByName("N"), "1");
    EXPECT_EQ(DM->ADODataSet.FieldByName("total"), "3");
    EXPECT_EQ(DM->ADODataSet.FieldByName("tran"), "0");
}

// SET IMPLICIT_TRANSACTIONS ON leaves the script's work in a transaction that nothing commits:
// the same failure, rolled back and logged.
TEST_F(Runner, ScriptLeftInImplicitTransactionsIsRolledBackAndFails)
{
    start();
    addScript("1_table.sql", "create table t (a int)\r\n");
    addScript("2_implicit.sql",
              "SET IMPLICIT_TRANSACTIONS ON\r\nGO\r\ninsert into t values (1)\r\n");
    EXPECT_FALSE(RunUpgradeScripts(panel));
    EXPECT_EQ(FailCount, 1);
    EXPECT_EQ(maskTimes(errorLog()),
              "--<time>" + platform::ansi("  脚本文件：") + "2_implicit.sql" +
                  platform::ansi("\r\n--脚本执行结束时留有未提交的事务（@@TRANCOUNT = 1），"
                                 "该事务已回滚，脚本计为失败\r\n"));
    ASSERT_TRUE(RunSQL("SET IMPLICIT_TRANSACTIONS OFF", "check", false));
    DM->ADODataSet.Close();
    DM->ADODataSet.CommandText = "select count(*) from t";
    DM->ADODataSet.Open();
    EXPECT_EQ(DM->ADODataSet.firstFieldAsString(), "0");
}

} // namespace

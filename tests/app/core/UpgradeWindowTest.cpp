// The main window's decisions without a toolkit: a recording window stands in for the Qt and the
// Windows windows, whose own tests run the same decisions against the real controls.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/core/CoreConnection.h"
#include "app/core/HandlerGuard.h"
#include "app/core/StatusPanels.h"
#include "app/core/UnitPublic.h"
#include "app/core/UpgradeRules.h"
#include "app/core/UpgradeWindow.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "tests/support/FakeUi.h"
#include "tests/support/TempFolder.h"

using platform::ansi;

namespace
{

// What a toolkit would show, kept by design name.
class RecordingWindow : public UpgradeWindow
{
public:
    std::map<std::string, bool> enabled{
        {"BtnUpdate", true}, {"BtnError", true}, {"BtnRestore", true}, {"BtnClose", true}};
    std::string focused = "BtnUpdate";
    std::map<std::string, std::string> captions;
    std::map<std::string, bool> bold;
    std::map<std::string, int> tops;
    std::vector<std::string> shownLabels;
    std::string status;
    std::vector<std::string> statuses; // every status text, in order
    std::vector<std::string> kept;     // what was kept beyond the window (UTF-8)
    bool statusRed = false;
    int saveDialogs = 0, connectionDialogs = 0, errorWindows = 0, closes = 0, repaints = 0;
    // What happens while the connection dialog is up.
    std::function<void()> whileConnecting;

    void setStatusText(const std::string& text) override
    {
        status = text;
        statuses.push_back(text);
    }
    void refreshWindow() override { ++repaints; }
    void refreshStatus() override {}

protected:
    void setInstructions(const std::string&) override {}
    void setStepLabel(const ControlDesign& label, const std::string& caption, bool b) override
    {
        captions[label.name] = caption;
        bold[label.name] = b;
    }
    void showStepLabel(const ControlDesign& label) override { shownLabels.push_back(label.name); }
    void moveStepLabel(const ControlDesign& label, int top) override { tops[label.name] = top; }
    void enableButton(const ControlDesign& button, bool on) override { enabled[button.name] = on; }
    bool buttonEnabled(const ControlDesign& button) const override
    {
        return enabled.at(button.name);
    }
    bool buttonFocused(const ControlDesign& button) const override
    {
        return focused == button.name;
    }
    void focusButton(const ControlDesign* button) override { focused = button ? button->name : ""; }
    void setStatusRed() override { statusRed = true; }
    bool showConnectionDialog() override
    {
        ++connectionDialogs;
        if (whileConnecting)
            whileConnecting();
        return false;
    }
    bool showSaveDialog(std::string&) override
    {
        ++saveDialogs;
        return false;
    }
    void showErrorWindow() override { ++errorWindows; }
    void closeWindow() override { ++closes; }
    void keepStopAcknowledgement(const std::string& text) override { kept.push_back(text); }
};

} // namespace

TEST(UpgradeWindow, FocusAfterARunIsOnTheUpgradeButtonAndNeverStaysOnClose)
{
    const struct {
        bool updateEnabled;
        const char* focusedBefore;
        const char* focusedAfter;
    } cases[] = {
        {true, "BtnClose", "BtnUpdate"},
        {true, "", "BtnUpdate"},
        {true, "BtnRestore", "BtnUpdate"},
        // A run left part way (an error left the handler) with the buttons off.
        {false, "BtnClose", ""},
        {false, "BtnError", "BtnError"},
    };
    for (const auto& c : cases) {
        RecordingWindow window;
        window.enabled["BtnUpdate"] = c.updateEnabled;
        window.focused = c.focusedBefore;
        window.focusAfterRun();
        EXPECT_EQ(window.focused, c.focusedAfter)
            << "update " << c.updateEnabled << ", before " << c.focusedBefore;
    }
}

// 还原 restores only after a yes: the question names the backup file and the database, has the
// question icon, and No is its default button.
TEST(UpgradeWindow, RestoreButtonAsksFirstAndNoDoesNothing)
{
    testsupport::FakeUi ui;
    ui.answers = {platform::IDNO};
    BackupPath = ansi("D:\\备份\\shop.dat");
    DBName = ansi("门店");
    RecordingWindow window;
    window.status = "before";
    window.buttonClicked(WindowButton::Restore);
    ASSERT_EQ(ui.calls.size(), 1u);
    EXPECT_EQ(ui.textsUtf8("messageBox").at(0),
              "确定要用备份文件 D:\\备份\\shop.dat 还原数据库 门店 吗？"
              "备份之后对数据库的所有修改都将丢失。");
    EXPECT_EQ(ui.calls[0].caption, ansi("提示信息"));
    EXPECT_EQ(ui.calls[0].flags,
              platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2);
    EXPECT_EQ(window.status, "before") << "nothing of the restore ran";
    EXPECT_EQ(window.focused, "BtnUpdate") << "the focus policy runs after the click";
    BackupPath.clear();
    DBName.clear();
}

// The file the backup would replace is the one written after the ".dat" rule; the question
// names it in the system's own words, No its default, and only a yes takes the name.
TEST(UpgradeWindow, SaveDialogTakesANameWhoseFileExistsOnlyAfterAYes)
{
    testsupport::TempFolder folder;
    const std::string existing = folder.write("shop.dat", "old backup");
    folder.write("plain.bak", "other backup");
    platform::writeFileBytes(platform::ansiPath(folder.file("门店备份.dat")), "old backup");
    ASSERT_TRUE(platform::ForceDirectories(folder.file("folder.dat")));
    const struct {
        std::string chosen;
        std::string asked; // empty: taken without a question
    } cases[] = {
        {folder.file("shop"), existing},
        {folder.file("shop.dat"), existing},
        {folder.file("plain.bak"), folder.file("plain.bak")},
        {folder.file("folder"), folder.file("folder.dat")},
        {folder.file("plain"), ""}, // plain.dat is free
        {folder.file("new.dat"), ""},
        // The dialog's name is UTF-8; the question names the file in the code page.
        {folder.file("门店备份"), platform::ansiPath(folder.file("门店备份.dat"))},
    };
    for (const auto& c : cases) {
        for (const bool answer : {false, true}) {
            testsupport::FakeUi ui;
            ui.answers = {answer ? platform::IDYES : platform::IDNO};
            RecordingWindow window;
            const bool taken = window.takeBackupFileName(c.chosen);
            if (c.asked.empty()) {
                EXPECT_TRUE(taken) << c.chosen;
                EXPECT_TRUE(ui.calls.empty()) << c.chosen;
                continue;
            }
            EXPECT_EQ(taken, answer) << c.chosen;
            ASSERT_EQ(ui.calls.size(), 1u) << c.chosen;
            EXPECT_EQ(ui.calls[0].kind, "messageBox");
            EXPECT_EQ(ui.calls[0].text, c.asked + ansi(" 已存在。\n要替换它吗?"));
            EXPECT_EQ(ui.calls[0].caption, ansi("确认另存为"));
            EXPECT_EQ(ui.calls[0].flags,
                      platform::MB_YESNO | platform::MB_ICONWARNING | platform::MB_DEFBUTTON2);
        }
        EXPECT_EQ(existingBackupFile(platform::ansiPath(c.chosen)).value_or(""), c.asked)
            << c.chosen;
    }
}

// The run's state as the window shows it: the step marked, the buttons of what may be started
// (none while a restore runs, 退出 never touched), the restore step brought up once; a repaint
// only when something changed.
TEST(UpgradeWindow, StateGoesToItsDesignedControlsAndRepaintsOnlyAChange)
{
    RecordingWindow window;
    UpgradeState state;
    state.step = UpgradeStep::Backup;
    window.showState(state);
    EXPECT_EQ(window.captions["LabBackup"], "→  备份数据库");
    EXPECT_TRUE(window.bold["LabBackup"]);
    EXPECT_TRUE(window.stepMarked(UpgradeStep::Backup));
    for (const char* button : {"BtnUpdate", "BtnError", "BtnRestore"})
        EXPECT_FALSE(window.enabled[button]) << button;
    EXPECT_TRUE(window.enabled["BtnClose"]);
    EXPECT_EQ(window.repaints, 1);
    window.showState(state);
    EXPECT_EQ(window.repaints, 1) << "nothing changed";

    state.step = UpgradeStep::Restore;
    state.restoreStepShown = true;
    state.logExists = true;
    state.canRestore = true;
    window.showState(state);
    EXPECT_EQ(window.captions["LabBackup"], "备份数据库");
    EXPECT_FALSE(window.bold["LabBackup"]);
    EXPECT_TRUE(window.bold["LabRestore"]);
    EXPECT_EQ(window.shownLabels, std::vector<std::string>{"LabRestore"});
    EXPECT_EQ(window.tops["LabFinish"], MainForm::FinishTopBelowRestore);
    EXPECT_TRUE(window.enabled["BtnError"]);
    EXPECT_TRUE(window.enabled["BtnRestore"]);
    EXPECT_EQ(window.repaints, 2);

    // A restore in flight takes every start away; its end gives back what the state offers.
    state.restoreRunning = true;
    state.canUpgrade = true;
    window.showState(state);
    for (const char* button : {"BtnUpdate", "BtnError", "BtnRestore"})
        EXPECT_FALSE(window.enabled[button]) << button;
    state.restoreRunning = false;
    state.canRestore = false;
    state.step.reset();
    window.showState(state);
    EXPECT_TRUE(window.enabled["BtnUpdate"]);
    EXPECT_TRUE(window.enabled["BtnError"]);
    EXPECT_FALSE(window.enabled["BtnRestore"]);
    EXPECT_FALSE(window.bold["LabRestore"]);
    EXPECT_EQ(window.shownLabels, std::vector<std::string>{"LabRestore"}) << "brought up once";
    EXPECT_EQ(window.repaints, 4);

    window.showReady(ansi("点击[升级]按钮即可进行升级"));
    EXPECT_TRUE(window.statusRed);

    window.buttonClicked(WindowButton::Close);
    EXPECT_EQ(window.closes, 1);
}

// 错误 shows the error log when there is one, otherwise a box saying there is none.
TEST(UpgradeWindow, ErrorButtonShowsTheLogOrSaysThereIsNone)
{
    testsupport::FakeUi ui;
    testsupport::TempFolder folder;
    AppDir = folder.path();
    PackageFile.clear();
    RecordingWindow window;
    window.buttonClicked(WindowButton::Error);
    EXPECT_EQ(ui.textsUtf8("messageBox"), std::vector<std::string>{"没有升级错误！"});
    EXPECT_EQ(window.errorWindows, 0);
    platform::writeFileBytes(errorLogPath(), "--\r\n");
    window.buttonClicked(WindowButton::Error);
    EXPECT_EQ(window.errorWindows, 1);
    EXPECT_EQ(ui.calls.size(), 1u);
    AppDir.clear();
}

// A stop's acknowledgement shows in the status line. A stop from outside closes the window once
// the run has ended, so its acknowledgement is kept beyond the window as well; the operator's
// stop (退出 answered 是) leaves the window open, which says it.
TEST(UpgradeWindow, OnlyAStopFromOutsideKeepsItsAcknowledgementBeyondTheWindow)
{
    testsupport::TempFolder folder;
    AppDir = folder.path();
    const std::string acknowledgement =
        "收到停止请求：正在取消当前操作，不会执行任何脚本，数据库不会被改动";
    for (const bool fromOutside : {true, false}) {
        SCOPED_TRACE(fromOutside ? "from outside" : "the operator's");
        testsupport::FakeUi ui;
        ui.answers = {platform::IDYES};
        RecordingWindow window;
        window.whileConnecting = [&window, fromOutside] {
            if (fromOutside)
                window.stopAsked();
            else
                window.buttonClicked(WindowButton::Close);
        };
        window.buttonClicked(WindowButton::Update);
        EXPECT_NE(std::find(window.statuses.begin(), window.statuses.end(), ansi(acknowledgement)),
                  window.statuses.end());
        EXPECT_EQ(window.kept, fromOutside ? std::vector<std::string>{acknowledgement}
                                           : std::vector<std::string>{});
        EXPECT_EQ(window.closes, fromOutside ? 1 : 0);
    }
    AppDir.clear();
}

// An error leaving a handler is shown in the error box and goes no further: the rest of the
// handler does not run, and the error does not leave the guard (it would cross the event loop).
TEST(UpgradeWindow, AnErrorLeavingAHandlerIsReportedInTheErrorBox)
{
    testsupport::FakeUi ui;
    int reached = 0;
    auto handler = [&reached](bool fail) {
        reached = 1;
        if (fail)
            throw platform::Exception(ansi("无法读取备份文件"));
        reached = 2;
    };
    EXPECT_NO_THROW(runGuarded([&] { handler(false); }));
    EXPECT_EQ(reached, 2);
    EXPECT_EQ(ui.textsUtf8("errorBox"), std::vector<std::string>{});

    EXPECT_NO_THROW(runGuarded([&] { handler(true); }));
    EXPECT_EQ(reached, 1) << "the handler went on after its error";
    EXPECT_EQ(ui.textsUtf8("errorBox"), std::vector<std::string>{"无法读取备份文件"});
}

TEST(ErrorLogLines, LinesEndAtCrLfCrOrLfAndANulEndsTheText)
{
    testsupport::TempFolder folder;
    AppDir = folder.path();
    PackageFile.clear();
    EXPECT_TRUE(errorLogLines().empty()) << "no log, no lines";
    const struct {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\r\nb\r\n", {"a", "b"}}, // a line end at the very end adds no empty line
        {"a\rb\nc", {"a", "b", "c"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {std::string("a\0b\r\nc", 6), {"a"}},
        {"", {}},
        {ansi("脚本 jxc_bad.sql 失败\r\n"), {ansi("脚本 jxc_bad.sql 失败")}},
    };
    for (const auto& c : cases) {
        platform::writeFileBytes(errorLogPath(), c.bytes);
        EXPECT_EQ(errorLogLines(), c.lines) << c.bytes;
    }
    AppDir.clear();
}

TEST(StatusPanels, IdsCountFromZeroAndTheLastPanelReachesTheEdge)
{
    StatusPanels<std::string> panels;
    panels.addPanel().Width = 50;
    panels.addPanel().Width = 80;
    panels.addPanel();
    EXPECT_EQ(panels.panel(2).ID, 2);
    EXPECT_EQ(panels.panelEdges(0, 584, 2), std::make_pair(0, 50));
    EXPECT_EQ(panels.panelEdges(1, 584, 2), std::make_pair(52, 132));
    EXPECT_EQ(panels.panelEdges(2, 584, 2), std::make_pair(134, 584));
}

// jxcupgrade starts from the connection dialog's designed boxes, as the dialog does.
TEST(DBConnectValues, StartAsTheDialogsBoxesAreDesigned)
{
    DBConnectValues boxes;
    EXPECT_EQ(boxes.boxText(DBConnectBox::User), "sa");
    EXPECT_EQ(boxes.boxText(DBConnectBox::IP), "127.0.0.1");
    EXPECT_EQ(boxes.boxText(DBConnectBox::Computer), "");
    EXPECT_EQ(boxes.boxText(DBConnectBox::Password), "");
    EXPECT_EQ(boxes.boxText(DBConnectBox::Database), "");
    boxes.setBoxText(DBConnectBox::Database, ansi("门店"));
    EXPECT_EQ(boxes.boxText(DBConnectBox::Database), ansi("门店"));
}

// The main window under Wine as an operator would drive it: clicks and keys as window messages,
// the connection dialog, the save dialog and the message boxes answered by the scripted operator,
// the Windows program talking through Wine's ODBC to the Linux stand-in. Button states, step
// labels and status texts are checked at the moments the operator sees them and after each run;
// while the server works the window paints and takes no input.
// The Windows headers first: the core's headers then name their message-box codes over them.
#include <windows.h>

#include "app/core/CoreConnection.h"
#include "app/core/DatabaseLock.h"
#include "app/core/UnitDM.h"
#include "app/core/UnitPublic.h"
#include "app/win/Main.h"
#include "app/win/UnitDBConnect.h"
#include "app/win/UnitError.h"
#include "app/win/WinUi.h"
#include "archive/Backup.h"
#include "db/Ado.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/StopRequest.h"
#include "platform/win/Text.h"
#include "tests/app/win/Screenshot.h"
#include "tests/app/win/ScriptedOperator.h"
#include "tests/app/win/WinTest.h"
#include "tests/support/Package.h"
#include "tests/support/SilentListener.h"
#include "tests/support/WindowBehaviour.h"

// After the Windows headers, whose button-code macros the core's headers take back.
#include "app/core/FormDesign.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

using wintest::ScriptedOperator;
using wintest::w;
using Action = ScriptedOperator::Action;

namespace
{

// Button states as (BtnUpdate, BtnError, BtnRestore, BtnClose).
struct Buttons {
    bool update, error, restore, close;
    bool operator==(const Buttons&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Buttons& b)
{
    return os << "{update " << b.update << ", error " << b.error << ", restore " << b.restore
              << ", close " << b.close << "}";
}
Buttons buttonsOf(const TFrmMain& frm)
{
    return {IsWindowEnabled(frm.BtnUpdate) != FALSE, IsWindowEnabled(frm.BtnError) != FALSE,
            IsWindowEnabled(frm.BtnRestore) != FALSE, IsWindowEnabled(frm.BtnClose) != FALSE};
}
const Buttons AllEnabled{true, true, true, true};
const Buttons Ready{true, false, false, true};
const Buttons Running{false, false, false, true};

// The names of the marked labels of the step column; a label is bold only when marked.
std::vector<std::string> markedLabels(const TFrmMain& frm)
{
    const std::pair<HWND, const char*> steps[] = {{frm.LabConnect, "LabConnect"},
                                                  {frm.LabBackup, "LabBackup"},
                                                  {frm.LabUpdate, "LabUpdate"},
                                                  {frm.LabFinish, "LabFinish"},
                                                  {frm.LabRestore, "LabRestore"}};
    std::vector<std::string> out;
    for (const auto& [label, name] : steps) {
        if (frm.isMarked(label))
            out.push_back(name);
        else
            EXPECT_LT(wintest::fontOf(label).lfWeight, FW_BOLD) << name;
    }
    return out;
}
using Names = std::vector<std::string>;

int designTop(HWND label)
{
    const RECT r = wintest::childRect(label);
    return MulDiv(r.top, winui::DesignDpi, winui::windowDpi(GetParent(label)));
}

// Records the status text each time the status bar paints, skipping repeats.
class StatusRecorder
{
public:
    StatusRecorder(TFrmMain& frm) : m_frm(frm)
    {
        SetWindowSubclass(frm.StatusBar->Handle(), proc, 1, reinterpret_cast<DWORD_PTR>(this));
    }
    ~StatusRecorder()
    {
        if (m_frm.StatusBar && IsWindow(m_frm.StatusBar->Handle()))
            RemoveWindowSubclass(m_frm.StatusBar->Handle(), proc, 1);
    }
    std::vector<std::string> texts;

private:
    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                 DWORD_PTR data)
    {
        if (message == WM_PAINT) {
            auto* self = reinterpret_cast<StatusRecorder*>(data);
            const std::string text = wintest::u8(self->m_frm.statusText());
            if (!text.empty() && (self->texts.empty() || self->texts.back() != text))
                self->texts.push_back(text);
        }
        return DefSubclassProc(window, message, wParam, lParam);
    }
    TFrmMain& m_frm;
};

// The scripts of the behaviour table shared by both windows' tests.
using behaviour::FailingScripts;
using behaviour::GoodScripts;

class MainWindowTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // The work folder goes below a temporary folder of this test; the registry has no key.
        _putenv_s("TMP", tmp.path().c_str());
        _putenv_s("TEMP", tmp.path().c_str());
        _putenv_s("JXCSJ_REGISTRY_FILE", app.file("absent.reg").c_str());
        AppDir.clear();
        TempDir.clear();
        DBName.clear();
        BackupPath.clear();
        ScriptList.reset();
        FailCount = 0;
        dm = std::make_unique<TDM>();
        DM = dm.get();
    }

    void TearDown() override
    {
        if (HasFailure())
            for (const auto& s : op.seen)
                std::cerr << "seen: " << wintest::u8(s.className) << " [" << wintest::u8(s.title)
                          << "] " << wintest::u8(s.text) << " / status "
                          << wintest::u8(s.statusText) << "\n";
        recorder.reset();
        frm.reset();
        FrmMain = nullptr;
        winui::setMainWindow(nullptr);
        if (dm)
            dm->ADOSqlServer.Close();
        DM = nullptr;
        dm.reset();
        ScriptList.reset();
        for (const char* name : {"TMP", "TEMP", "JXCSJ_REGISTRY_FILE"})
            _putenv_s(name, "");
    }

    bool needServer() { return wintest::Standin::port() != 0; }

    // Packs the manifest and the scripts (UTF-8 here, the code page in the package).
    void writePackage(const std::vector<std::pair<std::string, std::string>>& scripts)
    {
        testsupport::Package(scripts)
            .ansi()
            .folder("C:\\upgrade\\")
            .level(clNone)
            .date(platform::dateTimeToDos(2026, 12, 1, 10, 0, 0))
            .write(app.file("Data1.cab"));
    }

    // Creates and shows the window beside the package; FormShow runs.
    void showWindow()
    {
        frm = std::make_unique<TFrmMain>();
        FrmMain = frm.get();
        winui::setMainWindow(frm->Handle());
        frm->setProgramFolder(app.path());
        recorder = std::make_unique<StatusRecorder>(*frm);
        op.statusSource = [this] { return frm ? frm->statusText() : std::wstring(); };
        op.mainWindow = frm->Handle();
        frm->Show();
    }

    std::string status() const { return wintest::u8(frm->statusText()); }
    std::string logPath() const { return app.file("UpdateError.Txt"); }

    Action connect(const char* database) const
    {
        return ScriptedOperator::connectTo("127.0.0.1," + std::to_string(wintest::Standin::port()),
                                           wintest::Standin::User, wintest::Standin::Password,
                                           database);
    }
    // Runs a check against the window while a modal window is up, then answers it.
    static Action check(std::function<void()> test, Action answer)
    {
        return ScriptedOperator::inspect([test = std::move(test)](HWND) { test(); },
                                         std::move(answer));
    }
    // A database of the test's own on the stand-in.
    static void createDatabase(const std::string& name)
    {
        db::TADOConnection master;
        master.SetConnectionString(
            buildConnectionString(wintest::Standin::Password, wintest::Standin::User, "master",
                                  "127.0.0.1," + std::to_string(wintest::Standin::port())));
        master.Open();
        db::TADOCommand create;
        create.Connection = &master;
        create.CommandText = "CREATE DATABASE " + name;
        create.Execute();
    }
    // A click on a button as the button takes it; returns when its handler has returned.
    static void click(HWND button) { SendMessageW(button, BM_CLICK, 0, 0); }

    // Whether a statement runs on the open connection.
    static bool runs(const std::string& sql)
    {
        db::TADODataSet data;
        data.Connection = &DM->ADOSqlServer;
        data.CommandText = sql;
        try {
            data.Open();
            return true;
        } catch (const platform::Exception&) {
            return false;
        }
    }

    wintest::TempDir app;
    wintest::TempDir tmp;
    wintest::TempDir backups;
    std::unique_ptr<TDM> dm;
    std::unique_ptr<TFrmMain> frm;
    std::unique_ptr<StatusRecorder> recorder;
    ScriptedOperator op;
};

TEST_F(MainWindowTest, LayoutCaptionsFontsTabOrderAndPlace)
{
    TFrmMain main;
    HWND h = main.Handle();
    const UINT dpi = winui::windowDpi(h);
    auto scaled = [dpi](int v) { return winui::scaled(v, dpi); };
    EXPECT_EQ(platform::win::windowText(h), w("Vornel进销存(网络、连锁版)数据库升级程式"));
    RECT client, bounds;
    GetClientRect(h, &client);
    GetWindowRect(h, &bounds);
    EXPECT_EQ(client.right, scaled(584));
    EXPECT_EQ(client.bottom, scaled(284));
    const LONG style = GetWindowLongW(h, GWL_STYLE);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));
    // At the designed place when the window fits there, else moved fully onto the work area.
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(h, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT area = monitor.rcWork;
    const bool fits = scaled(187) + (bounds.right - bounds.left) <= area.right &&
                      scaled(158) + (bounds.bottom - bounds.top) <= area.bottom;
    if (fits) {
        EXPECT_EQ(bounds.left, scaled(187));
        EXPECT_EQ(bounds.top, scaled(158));
    }
    EXPECT_GE(bounds.left, area.left);
    EXPECT_GE(bounds.top, area.top);
    EXPECT_LE(bounds.right, area.right);
    EXPECT_LE(bounds.bottom, area.bottom);

    // Controls at their designed places (labels size themselves to their caption, so only
    // their corner is fixed), captions and fonts.
    const struct {
        HWND control;
        RECT design; // left, top, width, height; width 0: sized to the caption
        const char* caption;
        int fontHeight;
        bool bold;
    } controls[] = {
        {main.Label3, {2, 28, 0, 0}, "升级步骤=>", 14, true},
        {main.LabConnect, {6, 66, 0, 0}, "连接数据库", 12, false},
        {main.LabBackup, {6, 98, 0, 0}, "备份数据库", 12, false},
        {main.LabUpdate, {6, 130, 0, 0}, "升级数据库", 12, false},
        {main.LabFinish, {6, 162, 0, 0}, "完  成", 12, false},
        {main.LabRestore, {6, 162, 0, 0}, "还原数据库", 12, false},
        {main.Label1, {125 + 152, 11 + 8, 0, 0}, "郑重说明", 14, false},
        {main.Label2, {125 + 1, 11 + 24, 442, 179}, "", 12, false},
        {main.BtnUpdate, {271, 229 + 6, 75, 25}, "升级(&S)", 13, false},
        {main.BtnError, {346, 229 + 6, 75, 25}, "错误(&E)", 13, false},
        {main.BtnRestore, {421, 229 + 6, 75, 25}, "还原(&R)", 13, false},
        {main.BtnClose, {496, 229 + 6, 75, 25}, "退出(&X)", 13, false},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.caption);
        const RECT r = wintest::childRect(c.control);
        EXPECT_EQ(r.left, scaled(c.design.left));
        EXPECT_EQ(r.top, scaled(c.design.top));
        if (c.design.right) {
            EXPECT_EQ(r.right - r.left, scaled(c.design.right));
            EXPECT_EQ(r.bottom - r.top, scaled(c.design.bottom));
        }
        EXPECT_EQ(platform::win::windowText(c.control), w(c.caption));
        const LOGFONTW font = wintest::fontOf(c.control);
        EXPECT_EQ(std::wstring(font.lfFaceName), w("宋体"));
        EXPECT_EQ(font.lfCharSet, GB2312_CHARSET);
        EXPECT_EQ(font.lfHeight, -scaled(c.fontHeight));
        EXPECT_EQ(font.lfWeight >= FW_BOLD, c.bold);
    }
    const RECT bar = wintest::childRect(main.StatusBar->Handle());
    EXPECT_EQ(bar.left, 0);
    EXPECT_EQ(bar.top, scaled(265));
    EXPECT_EQ(bar.right, scaled(584));
    EXPECT_EQ(bar.bottom, scaled(284));
    EXPECT_EQ(main.StatusBar->panelCount(), 1);
    EXPECT_EQ(main.StatusBar->panel(0).Width, 50);
    EXPECT_FALSE(IsWindowVisible(main.LabRestore));

    // Tab order BtnUpdate, BtnError, BtnRestore, BtnClose; no button is the default.
    const HWND order[] = {main.BtnUpdate, main.BtnError, main.BtnRestore, main.BtnClose,
                          main.BtnUpdate};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        EXPECT_EQ(GetNextDlgTabItem(h, order[i], FALSE), order[i + 1]) << i;
    EXPECT_EQ(buttonsOf(main), AllEnabled) << "window created: every button enabled";

    // The instruction text as designed (its lines are checked with the design), unchanged on its
    // way into UTF-16.
    EXPECT_EQ(TFrmMain::instructionText(), w(MainForm::instructionText().c_str()));
}

// Without a package nothing can run: the status says so, 升级 and 还原 stay disabled, and 错误 is
// enabled because an earlier run's log lies there. The accelerators of the enabled buttons work.
TEST_F(MainWindowTest, PackageMissingAtStartLeavesOnlyErrorAndCloseAndTheAcceleratorsWork)
{
    platform::writeFileBytes(logPath(), "an earlier failure\r\n");
    showWindow();
    EXPECT_EQ(buttonsOf(*frm), (Buttons{false, true, false, true}));
    EXPECT_EQ(status(), "升级包不存在：" + app.file("Data1.cab"));
    EXPECT_TRUE(op.seen.empty());
    EXPECT_EQ(platform::win::windowText(frm->Label2), TFrmMain::instructionText());
    EXPECT_EQ(AppDir, app.path());
    EXPECT_EQ(TempDir, tmp.path());
    ASSERT_NE(ScriptList, nullptr);
    EXPECT_TRUE(ScriptList->empty());

    // Alt+S does nothing; Alt+E through the window's loop shows the log.
    PostMessageW(frm->BtnClose, WM_SYSCHAR, 's', 0x20000001);
    op.then(ScriptedOperator::press(TFrmError::IdBtnClose));
    PostMessageW(frm->BtnClose, WM_SYSCHAR, 'e', 0x20000001);
    ASSERT_TRUE(wintest::pumpUntil([&] { return op.done() && !op.seen.empty(); }));
    wintest::pumpUntil([&] { return IsWindowEnabled(frm->Handle()) != FALSE; });
    ASSERT_EQ(op.seen.size(), 1u);
    EXPECT_EQ(op.seen[0].className, TFrmError::ClassName);
    EXPECT_EQ(op.unexpected(), 0);

    // Alt+X closes the window, which ends the program.
    bool destroyed = false;
    frm->OnDestroyed = [&destroyed] { destroyed = true; };
    PostMessageW(frm->BtnClose, WM_SYSCHAR, 'x', 0x20000001);
    ASSERT_TRUE(wintest::pumpUntil([&] { return destroyed; }));
    EXPECT_EQ(frm->Handle(), nullptr);
}

// Another window of the session taken and the main window taken back: the button that had the
// keyboard has it again, so that Space still acts on it (the system alone would give the keyboard
// to the window itself). A deliberately unfocused window stays so.
TEST_F(MainWindowTest, TheFocusedButtonKeepsTheKeyboardWhenTheWindowIsLeftAndTakenBack)
{
    writePackage(GoodScripts);
    showWindow();
    ASSERT_EQ(GetFocus(), frm->BtnUpdate) << "the first focus";
    HWND other = CreateWindowExW(0, L"STATIC", L"another window", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    const auto leaveAndTakeBack = [&] {
        SetActiveWindow(other);
        wintest::pumpUntil([&] { return GetActiveWindow() == other; }, 5000);
        EXPECT_EQ(GetActiveWindow(), other);
        SetActiveWindow(frm->Handle());
        wintest::pumpUntil([&] { return GetActiveWindow() == frm->Handle(); }, 5000);
        EXPECT_EQ(GetActiveWindow(), frm->Handle());
    };
    leaveAndTakeBack();
    EXPECT_EQ(GetFocus(), frm->BtnUpdate) << "the upgrade button has the keyboard again";

    SetFocus(frm->BtnClose);
    leaveAndTakeBack();
    EXPECT_EQ(GetFocus(), frm->BtnClose) << "退出 has the keyboard again";

    SetFocus(frm->Handle());
    leaveAndTakeBack();
    EXPECT_EQ(GetFocus(), frm->Handle()) << "no button was given the keyboard";
    DestroyWindow(other);
}

// Nothing runs before the start has ended. The reader lets the window's messages through after
// each chunk it unpacks; a timer then clicks 升级 and 还原 as a mouse does, as BM_CLICK does and
// straight at the presenter. No dialog comes (a run would first ask for the connection; should
// one come, it is answered, so that the run shows rather than hangs) and no backup is made.
TEST_F(MainWindowTest, ClicksDuringTheStartRunNothing)
{
    if (!needServer())
        GTEST_SKIP() << "no stand-in server (run through scripts/test-winui.sh)";
    std::string big;
    while (big.size() < 1024 * 1024)
        big += "INSERT INTO Goods VALUES ('1001', '富士苹果');\r\n";
    writePackage({GoodScripts[0], GoodScripts[1], {"jxc_goods_more.sql", big}});
    op.then(connect("winstart"))
        .then(ScriptedOperator::saveAs(backups.wfile("early")))
        .then(ScriptedOperator::press(platform::IDOK));
    static MainWindowTest* self = nullptr;
    static int clicksDuringTheStart = 0;
    self = this;
    clicksDuringTheStart = 0;
    const UINT_PTR timer = SetTimer(nullptr, 0, 1, [](HWND, UINT, UINT_PTR, DWORD) {
        // Once a dialog came the test has failed: no more clicks, so that it ends.
        if (!self->frm || !self->frm->starting() || !self->op.seen.empty())
            return;
        ++clicksDuringTheStart;
        for (HWND button : {self->frm->BtnUpdate, self->frm->BtnRestore}) {
            RECT r{};
            GetClientRect(button, &r);
            const LPARAM centre = MAKELPARAM(r.right / 2, r.bottom / 2);
            SendMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, centre);
            SendMessageW(button, WM_LBUTTONUP, 0, centre);
            SendMessageW(button, BM_CLICK, 0, 0);
        }
        self->frm->buttonClicked(WindowButton::Update);
        self->frm->buttonClicked(WindowButton::Restore);
    });
    ASSERT_NE(timer, 0u);
    showWindow();
    KillTimer(nullptr, timer);
    EXPECT_GT(clicksDuringTheStart, 0) << "the start gave the window's messages no turn";
    EXPECT_TRUE(op.seen.empty());
    EXPECT_FALSE(op.done());
    EXPECT_EQ(status(), "点击[升级]按钮即可进行升级");
    EXPECT_EQ(buttonsOf(*frm), Ready);
    ASSERT_NE(ScriptList, nullptr);
    EXPECT_EQ(ScriptList->size(), 3u);
    EXPECT_FALSE(platform::FileExists(backups.file("early.dat")));
}

TEST_F(MainWindowTest, SuccessfulRunMarksEachStepAndReportsEveryStage)
{
    if (!needServer())
        GTEST_SKIP() << "no stand-in server (run through scripts/test-winui.sh)";
    writePackage(GoodScripts);
    showWindow();
    EXPECT_EQ(buttonsOf(*frm), Ready);
    EXPECT_EQ(status(), "点击[升级]按钮即可进行升级");
    EXPECT_EQ(frm->StatusBar->fontColor(), RGB(255, 0, 0));
    ASSERT_NE(ScriptList, nullptr);
    EXPECT_EQ(*ScriptList, (std::vector<std::string>{"jxc_goods.sql", "jxc_goods_data.sql"}));

    // A log of an earlier run is gone as soon as the run starts.
    platform::writeFileBytes(logPath(), "old\r\n");
    op.then(check(
                [&] {
                    EXPECT_FALSE(platform::FileExists(logPath()));
                    EXPECT_EQ(buttonsOf(*frm), Running);
                    EXPECT_EQ(markedLabels(*frm), Names{"LabConnect"});
                    EXPECT_EQ(platform::win::windowText(frm->LabConnect), w("→  连接数据库"));
                    EXPECT_EQ(status(), "连接数据库...");
                },
                connect("winok")))
        .then(check(
            [&] {
                EXPECT_EQ(buttonsOf(*frm), Running);
                EXPECT_EQ(markedLabels(*frm), Names{"LabBackup"});
                EXPECT_EQ(status(), "设置数据库备份路径...");
            },
            ScriptedOperator::saveAs(backups.wfile("shop"))))
        .then(check(
            [&] {
                EXPECT_EQ(markedLabels(*frm), Names{"LabFinish"});
                EXPECT_EQ(platform::win::windowText(frm->LabFinish), w("→  完  成"));
                EXPECT_EQ(buttonsOf(*frm), Running);
            },
            ScriptedOperator::press(platform::IDOK)));
    click(frm->BtnUpdate);
    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
    ASSERT_EQ(op.seen.size(), 3u);
    EXPECT_EQ(op.seen[0].className, TFrmDBConnect::ClassName);
    EXPECT_EQ(op.seen[1].className, L"#32770") << "the system's save dialog";
    EXPECT_EQ(op.seen[2].title, w("提示信息"));
    EXPECT_EQ(op.seen[2].text, w("数据库升级完成！"));
    EXPECT_EQ(op.seen[2].icon, LoadIconW(nullptr, IDI_WARNING));
    EXPECT_EQ(op.seen[2].statusText, w("数据库升级完成"));
    for (const auto& s : op.seen) {
        EXPECT_TRUE(s.ownerDisabled) << "every dialog is modal over the main window";
    }

    EXPECT_EQ(buttonsOf(*frm), Ready);
    EXPECT_EQ(markedLabels(*frm), Names{});
    EXPECT_FALSE(IsWindowVisible(frm->LabRestore));
    EXPECT_EQ(designTop(frm->LabFinish), 162);
    EXPECT_EQ(DBName, "winok");
    // The chosen name gets ".dat"; the server wrote the backup there.
    EXPECT_EQ(BackupPath, backups.file("shop.dat"));
    EXPECT_TRUE(platform::FileExists(backups.file("shop.dat")));
    EXPECT_FALSE(platform::FileExists(logPath()));
    EXPECT_TRUE(runs("SELECT GoodsName FROM Goods")) << "the scripts ran";
    EXPECT_EQ(GetFocus(), frm->BtnUpdate) << "the focus is back on the upgrade button";

    const std::vector<std::string> stages = {
        "连接数据库...",
        "正在连接数据库服务器，请稍候...",
        "连接数据库...",
        "设置数据库备份路径...",
        "正在备份数据库...",
        "升级数据库...",
        "正在升级脚本文件：jxc_goods.sql",
        "正在升级脚本文件：jxc_goods_data.sql",
        "数据库升级完成",
    };
    // Each stage was painted, in this order (progress texts may come between them).
    size_t next = 0;
    for (const std::string& text : recorder->texts)
        if (next < stages.size() && text == stages[next])
            ++next;
    EXPECT_EQ(next, stages.size()) << "painted: " << ::testing::PrintToString(recorder->texts);

    // The same package again: the run asks first, No the default button; Yes goes on. An
    // existing backup file is not replaced without a question; No offers the dialog again, whose
    // cancel ends the run.
    op.seen.clear();
    op.then(connect("winok"))
        .then(ScriptedOperator::press(platform::IDYES))
        .then(ScriptedOperator::saveAs(backups.wfile("shop.dat")))
        .then(ScriptedOperator::press(platform::IDNO))
        .then(ScriptedOperator::cancel());
    click(frm->BtnUpdate);
    EXPECT_TRUE(op.done());
    ASSERT_EQ(op.seen.size(), 5u);
    EXPECT_EQ(op.seen[1].text.rfind(L"该升级包已于 ", 0), 0u);
    EXPECT_NE(op.seen[3].text.find(backups.wfile("shop.dat")), std::wstring::npos);
    EXPECT_EQ(op.seen[3].icon, LoadIconW(nullptr, IDI_WARNING));
    EXPECT_EQ(status(), "取消数据库备份路径设置，升级终止");
    EXPECT_EQ(buttonsOf(*frm), Ready);
    EXPECT_EQ(markedLabels(*frm), Names{});
}

// Another upgrade holds the database: the window says so after the connection dialog, asks for
// no backup file, touches nothing and is ready again.
TEST_F(MainWindowTest, DatabaseHeldByAnotherUpgradeIsShownAndNothingIsDone)
{
    if (!needServer())
        GTEST_SKIP() << "no stand-in server (run through scripts/test-winui.sh)";
    const std::string server = "127.0.0.1," + std::to_string(wintest::Standin::port());
    db::TADOConnection other;
    other.SetConnectionString(buildConnectionString(wintest::Standin::Password,
                                                    wintest::Standin::User, "master", server));
    other.Open();
    db::TADOCommand create;
    create.Connection = &other;
    create.CommandText = "CREATE DATABASE winlocked";
    try {
        create.Execute();
    } catch (const db::EOleException&) {
        // made by an earlier run of this test against the same server
    }
    db::TADODataSet lock;
    lock.Connection = &other;
    lock.CommandText = databaseLockStatement("winlocked");
    lock.Open();
    ASSERT_EQ(lock.firstFieldAsString(), "0");

    writePackage(FailingScripts);
    showWindow();
    op.then(connect("winlocked")).then(ScriptedOperator::press(platform::IDOK));
    click(frm->BtnUpdate);
    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
    ASSERT_EQ(op.seen.size(), 2u);
    EXPECT_EQ(op.seen[1].title, w("提示信息"));
    EXPECT_EQ(op.seen[1].text, w("另一个升级正在进行：数据库“winlocked”正由另一个升级程序使用。"
                                 "本次升级已终止，没有对数据库做任何更改。"));
    EXPECT_EQ(op.seen[1].icon, LoadIconW(nullptr, IDI_WARNING));
    EXPECT_EQ(status(), "另一个升级正在进行，升级终止");
    EXPECT_EQ(buttonsOf(*frm), Ready);
    EXPECT_EQ(markedLabels(*frm), Names{});
    EXPECT_FALSE(platform::FileExists(logPath()));
    other.Close();
}

TEST_F(MainWindowTest, FailedRunAnsweredYesRestoresAndTheLogShowsInTheErrorWindow)
{
    if (!needServer())
        GTEST_SKIP() << "no stand-in server (run through scripts/test-winui.sh)";
    writePackage(FailingScripts);
    showWindow();
    op.then(connect("winfail"))
        .then(ScriptedOperator::saveAs(backups.wfile("before")))
        .then(ScriptedOperator::press(platform::IDOK)) // the failing batch's dialog
        .then(check(
            [&] {
                EXPECT_TRUE(IsWindowVisible(frm->LabRestore));
                EXPECT_EQ(designTop(frm->LabRestore), 162);
                EXPECT_EQ(designTop(frm->LabFinish), 200);
                EXPECT_EQ(markedLabels(*frm), Names{"LabRestore"});
                EXPECT_EQ(buttonsOf(*frm), (Buttons{false, true, true, true}));
            },
            ScriptedOperator::press(platform::IDYES)))
        .then(ScriptedOperator::press(platform::IDOK));
    click(frm->BtnUpdate);
    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
    ASSERT_EQ(op.seen.size(), 5u);
    EXPECT_EQ(op.seen[2].title, w(ApplicationTitle)) << "the failing batch's plain dialog";
    EXPECT_EQ(op.seen[2].text.rfind(w("升级数据库失败："), 0), 0u) << wintest::u8(op.seen[2].text);
    EXPECT_EQ(op.seen[3].title, w("提示信息"));
    EXPECT_EQ(op.seen[3].text, w("数据库升级失败，是否强制还原数据库？"));
    EXPECT_EQ(op.seen[3].icon, LoadIconW(nullptr, IDI_QUESTION));
    EXPECT_EQ(op.seen[3].buttons.size(), 2u);
    EXPECT_EQ(op.seen[3].statusText, w("数据库升级失败"));
    EXPECT_EQ(op.seen[4].text, w("数据库还原完成！"));
    EXPECT_EQ(FailCount, 1);

    EXPECT_EQ(status(), "数据库还原完成");
    EXPECT_EQ(buttonsOf(*frm), (Buttons{true, true, false, true}));
    EXPECT_EQ(markedLabels(*frm), Names{});
    EXPECT_TRUE(IsWindowVisible(frm->LabRestore));
    EXPECT_EQ(designTop(frm->LabFinish), 200);
    EXPECT_FALSE(runs("SELECT GoodsID FROM Goods")) << "the restore took the table away again";

    // The log names the failed script and shows in the error log window.
    std::wstring shown;
    op.seen.clear();
    op.then(ScriptedOperator::inspect(
        [&](HWND) { shown = platform::win::windowText(FrmError->dxMemo); },
        ScriptedOperator::press(TFrmError::IdBtnClose)));
    click(frm->BtnError);
    EXPECT_TRUE(op.done());
    ASSERT_EQ(op.seen.size(), 1u);
    EXPECT_EQ(op.seen[0].className, TFrmError::ClassName);
    EXPECT_EQ(op.seen[0].title, w("错误日志"));
    EXPECT_NE(shown.find(w("jxc_bad.sql")), std::wstring::npos) << wintest::u8(shown);
    EXPECT_NE(shown.find(L"INSERT INTO NoSuchTable"), std::wstring::npos);

    // The window as the operator sees it now.
    wintest::pump();
    wintest::writePng(wintest::grabWindow(frm->Handle()),
                      wintest::screenshotPath(L"win-main-after-restore.png"));
}

// A package in Big5, which lacks most of the program's own texts (连, 数, 库, 脚);
// scripts/test-winui.sh runs this case with JXCSJ_CODEPAGE=CP950. The status texts, the boxes
// and the error log window read right, and so do the script names and the SQL, read in Big5.
TEST_F(MainWindowTest, Big5PackageLeavesTheProgramsTextsReadable)
{
    if (platform::packageCodePage() != "CP950")
        GTEST_SKIP() << "needs JXCSJ_CODEPAGE=CP950 (run through scripts/test-winui.sh)";
    if (!needServer())
        GTEST_SKIP() << "no stand-in server (run through scripts/test-winui.sh)";
    writePackage({{"1_貨品.sql", "CREATE TABLE goods (name NVARCHAR(20))\r\nGO\r\n"
                                 "INSERT INTO goods VALUES (N'許多貨品')\r\n"},
                  {"2_許可.sql", "SELECT N'許可' AS x FROM no_such_table\r\n"}});
    showWindow();
    EXPECT_EQ(status(), "点击[升级]按钮即可进行升级");
    op.then(connect("winbig5"))
        .then(ScriptedOperator::saveAs(backups.wfile("big5")))
        .then(ScriptedOperator::press(platform::IDOK)) // the failing batch's dialog
        .then(ScriptedOperator::press(platform::IDNO));
    click(frm->BtnUpdate);
    EXPECT_TRUE(op.done());
    ASSERT_EQ(op.seen.size(), 4u);
    EXPECT_EQ(op.seen[0].statusText, w("连接数据库..."));
    EXPECT_EQ(op.seen[2].text.rfind(w("升级数据库失败："), 0), 0u) << wintest::u8(op.seen[2].text);
    EXPECT_EQ(op.seen[2].statusText, w("正在升级脚本文件：2_許可.sql"));
    EXPECT_EQ(op.seen[3].text, w("数据库升级失败，是否强制还原数据库？"));
    EXPECT_EQ(status(), "数据库升级失败");

    std::wstring shown;
    op.then(ScriptedOperator::inspect(
        [&](HWND) { shown = platform::win::windowText(FrmError->dxMemo); },
        ScriptedOperator::press(TFrmError::IdBtnClose)));
    click(frm->BtnError);
    EXPECT_TRUE(op.done());
    for (const char* expected :
         {"脚本文件：2_許可.sql", "--SELECT N'許可' AS x FROM no_such_table", "no_such_table'"})
        EXPECT_NE(shown.find(w(expected)), std::wstring::npos) << expected << "\n"
                                                               << wintest::u8(shown);
    EXPECT_EQ(shown.find(L'?'), std::wstring::npos) << wintest::u8(shown);
}

// While the server works (a batch that takes seconds), the window thread goes on: timers run,
// the window paints, and input is not acted on but a click on "退出" and a close request, each of
// which asks whether to stop; 否 lets the run go on to its end.
TEST_F(MainWindowTest, WhileTheServerWorksTheWindowPaintsAndOnlyAsksWhetherToStop)
{
    if (!needServer())
        GTEST_SKIP() << "no stand-in server (run through scripts/test-winui.sh)";
    writePackage({{"jxc_slow.sql",
                   "WAITFOR DELAY '00:00:03'\r\nGO\r\nCREATE TABLE Slow (a int)\r\nGO\r\n"}});
    showWindow();

    struct Watch {
        TFrmMain* frm = nullptr;
        int busyTicks = 0;
        int paintsBefore = -1;
        int paints = 0;
        bool poked = false;
    };
    static Watch watch;
    watch = Watch{frm.get()};
    static const SUBCLASSPROC countPaints = [](HWND window, UINT message, WPARAM wParam,
                                               LPARAM lParam, UINT_PTR, DWORD_PTR) -> LRESULT {
        if (message == WM_PAINT)
            ++watch.paints;
        return DefSubclassProc(window, message, wParam, lParam);
    };
    SetWindowSubclass(frm->Handle(), countPaints, 7, 0);
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) {
        if (!winui::busy() || watch.frm->statusText().find(L"jxc_slow.sql") == std::wstring::npos)
            return;
        ++watch.busyTicks;
        if (watch.poked)
            return;
        watch.poked = true;
        // An expose, a click on a disabled button, a click on "退出", a close request.
        watch.paintsBefore = watch.paints;
        InvalidateRect(watch.frm->Handle(), nullptr, TRUE);
        PostMessageW(watch.frm->BtnUpdate, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
        PostMessageW(watch.frm->BtnUpdate, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
        PostMessageW(watch.frm->BtnClose, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
        PostMessageW(watch.frm->BtnClose, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
        PostMessageW(watch.frm->Handle(), WM_CLOSE, 0, 0);
    });
    op.then(connect("winbusy"))
        .then(ScriptedOperator::saveAs(backups.wfile("busy")))
        .then(ScriptedOperator::press(platform::IDNO))
        .then(ScriptedOperator::press(platform::IDNO))
        .then(ScriptedOperator::press(platform::IDOK));
    click(frm->BtnUpdate);
    KillTimer(nullptr, timer);
    RemoveWindowSubclass(frm->Handle(), countPaints, 7);

    EXPECT_TRUE(op.done());
    EXPECT_TRUE(watch.poked) << "the timer ran while the batch was on the server";
    EXPECT_GE(watch.busyTicks, 3);
    EXPECT_GT(watch.paints, watch.paintsBefore) << "the window painted meanwhile";
    ASSERT_NE(frm->Handle(), nullptr) << "neither the click nor the close request closed it";
    EXPECT_TRUE(IsWindowVisible(frm->Handle()));
    EXPECT_EQ(status(), "数据库升级完成");
    EXPECT_EQ(op.texts(), (std::vector<std::string>{"确定要停止升级吗？", "确定要停止升级吗？",
                                                    "数据库升级完成！"}));
    for (const auto& seen : op.seen) {
        if (wintest::u8(seen.text) != "确定要停止升级吗？")
            continue;
        EXPECT_EQ(seen.defaultId, platform::IDNO);
        EXPECT_EQ(seen.icon, LoadIconW(nullptr, IDI_QUESTION));
        EXPECT_TRUE(seen.ownerDisabled);
    }
    wintest::pump();
    EXPECT_NE(frm->Handle(), nullptr) << "nothing of it was kept for later either";
}

// A backup whose server takes ten steps 400 ms apart: the percents reach the status line and are
// painted in their order while the window thread goes on running its timers, and the server's
// view gives figures while the backup still runs (those carry the time left the server estimates).
TEST_F(MainWindowTest, BackupPercentsArePaintedInOrderWhileTimersRun)
{
    if (!wintest::Standin::statsPort())
        GTEST_SKIP() << "no slow stand-in server (run through scripts/test-winui.sh)";
    writePackage(GoodScripts);
    showWindow();
    static int ticksWhileBusy;
    ticksWhileBusy = 0;
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) {
        if (winui::busy())
            ++ticksWhileBusy;
    });
    op.then(ScriptedOperator::connectTo(
                "127.0.0.1," + std::to_string(wintest::Standin::statsPort()),
                wintest::Standin::User, wintest::Standin::Password, "winstats"))
        .then(ScriptedOperator::saveAs(backups.wfile("progress")))
        .then(ScriptedOperator::press(platform::IDOK));
    click(frm->BtnUpdate);
    KillTimer(nullptr, timer);
    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
    EXPECT_EQ(status(), "数据库升级完成");

    // The painted texts from the backup's start to the scripts' start: the backup's figures,
    // then the verification's own text and its figures where the server's view gave any, each
    // rising, each once (a
    // figure from the view carries the time left after it).
    const std::vector<std::string>& texts = recorder->texts;
    const auto backup = std::find(texts.begin(), texts.end(), "正在备份数据库...");
    const auto scripts = std::find(texts.begin(), texts.end(), "升级数据库...");
    ASSERT_TRUE(backup < scripts) << ::testing::PrintToString(texts);
    const std::string backing = "正在备份数据库... ", verifying = "正在校验数据库备份... ";
    std::vector<int> percents, verifyPercents;
    bool verification = false;
    for (auto text = backup + 1; text != scripts; ++text) {
        // The verification's own text when it begins, then its figures.
        if (*text == "正在校验数据库备份...") {
            ASSERT_FALSE(verification) << ::testing::PrintToString(texts);
            verification = true;
            continue;
        }
        const bool isVerify = text->rfind(verifying, 0) == 0;
        ASSERT_TRUE(isVerify || !verification) << ::testing::PrintToString(texts);
        ASSERT_TRUE(isVerify || text->rfind(backing, 0) == 0) << *text;
        ASSERT_TRUE(isVerify || verifyPercents.empty()) << ::testing::PrintToString(texts);
        ASSERT_NE(text->find('%'), std::string::npos) << *text;
        (isVerify ? verifyPercents : percents)
            .push_back(std::atoi(text->c_str() + (isVerify ? verifying : backing).size()));
    }
    EXPECT_GE(percents.size(), 5u) << ::testing::PrintToString(texts);
    for (const auto* figures : {&percents, &verifyPercents}) {
        EXPECT_TRUE(std::adjacent_find(figures->begin(), figures->end(),
                                       std::greater_equal<int>()) == figures->end())
            << "rising, each once: " << ::testing::PrintToString(*figures);
        for (const int percent : *figures)
            EXPECT_TRUE(percent > 0 && percent <= 100) << percent;
    }
    EXPECT_TRUE(!percents.empty() && percents.back() == 100) << ::testing::PrintToString(texts);
    const auto estimated = std::count_if(backup, scripts, [&](const std::string& text) {
        return text.rfind(backing, 0) == 0 && text.find("，约 ") != std::string::npos;
    });
    EXPECT_GE(estimated, 2) << ::testing::PrintToString(texts);
    EXPECT_GE(ticksWhileBusy, 10) << "the window's timer ran while the server worked";
}

// The system's side of the end of the session, as Windows ends it: once begin() is called, a
// thread of its own sends WM_QUERYENDSESSION, then WM_ENDSESSION, to the window's session watch,
// and notes how long the hold took and what the error log held when it returned (the moment the
// process would end).
class SessionEnd
{
public:
    SessionEnd(HWND watch, std::string log)
        : m_begin(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          m_thread([this, watch, log = std::move(log)] {
              came = WaitForSingleObject(m_begin, 60000) == WAIT_OBJECT_0;
              if (!came)
                  return;
              query = SendMessageW(watch, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
              const ULONGLONG start = GetTickCount64();
              SendMessageW(watch, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
              heldMs = GetTickCount64() - start;
              if (platform::FileExists(log))
                  logAtEnd = platform::utf8(platform::readFileBytes(log));
          })
    {
    }
    ~SessionEnd()
    {
        SetEvent(m_begin);
        if (m_thread.joinable())
            m_thread.join();
        CloseHandle(m_begin);
    }
    SessionEnd(const SessionEnd&) = delete;
    SessionEnd& operator=(const SessionEnd&) = delete;

    void begin() { SetEvent(m_begin); }
    // Waits for the end of the messages; the results below are read after it.
    void join() { m_thread.join(); }

    bool came = false;
    LRESULT query = 0;
    ULONGLONG heldMs = 0;
    std::string logAtEnd; // UTF-8

private:
    HANDLE m_begin;
    std::thread m_thread;
};

// A timer of the window thread that begins the session's end once the window waits for the
// server while its status text holds text; KillTimer(nullptr, id) ends it.
UINT_PTR endSessionWhileWaiting(SessionEnd& session, TFrmMain& frm, std::wstring text)
{
    static SessionEnd* ending;
    static TFrmMain* window;
    static std::wstring awaited;
    ending = &session;
    window = &frm;
    awaited = std::move(text);
    return SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) {
        if (winui::busy() && window->statusText().find(awaited) != std::wstring::npos)
            ending->begin();
    });
}

// What every end of the session during the scripts must leave: the session was let end without a
// question, and the hold returned as soon as the run had logged the stop under the script's name,
// well before the late record's turn; the acknowledgement was painted while the run went on; no
// batch after it ran; no restore was asked for; the window closed once the run had ended.
void expectStoppedForTheEndOfSession(const SessionEnd& session, const std::string& script,
                                     const std::vector<std::string>& painted)
{
    ASSERT_TRUE(session.came) << "the moment to end the session never came";
    EXPECT_EQ(session.query, TRUE) << "the session may end";
    EXPECT_LT(session.heldMs, 3500u)
        << "held until the late record's turn: the run did not log the stop itself";
    EXPECT_NE(session.logAtEnd.find(script), std::string::npos) << session.logAtEnd;
    EXPECT_NE(session.logAtEnd.find("升级被中断：收到停止请求，此后的批次和脚本文件均未执行"),
              std::string::npos)
        << session.logAtEnd;
    const auto acknowledged =
        std::find(painted.begin(), painted.end(), "收到停止请求：当前批次结束后停止升级");
    ASSERT_NE(acknowledged, painted.end()) << ::testing::PrintToString(painted);
    EXPECT_NE(std::find(acknowledged, painted.end(), "脚本文件：" + script + "  升级被中断"),
              painted.end())
        << ::testing::PrintToString(painted);
}

// The session ends (logoff, shutdown) while a batch of the scripts is on the server. A stop stays
// for the process's life, so scripts/test-winui.sh runs each EndOfSession test in a process of
// its own.
TEST_F(MainWindowTest, EndOfSessionDuringABatchStopsAfterItWithoutAQuestion)
{
    if (!needServer())
        GTEST_SKIP() << "no stand-in server (run through scripts/test-winui.sh)";
    ASSERT_FALSE(platform::stopRequested()) << "run this test in a process of its own";
    writePackage({{"jxc_first.sql", "WAITFOR DELAY '00:00:02'\r\nGO\r\n"
                                    "CREATE TABLE EndLater (a int)\r\nGO\r\n"},
                  {"jxc_second.sql", "CREATE TABLE EndSecond (a int)\r\nGO\r\n"}});
    showWindow();
    ASSERT_TRUE(IsWindow(frm->endSessionWindow()));
    SessionEnd session(frm->endSessionWindow(), logPath());

    // The window thread notes when the first batch is on the server.
    const UINT_PTR timer = endSessionWhileWaiting(session, *frm, L"jxc_first.sql");
    op.then(connect("winend")).then(ScriptedOperator::saveAs(backups.wfile("end")));
    click(frm->BtnUpdate);
    session.join();
    KillTimer(nullptr, timer);

    expectStoppedForTheEndOfSession(session, "jxc_first.sql", recorder->texts);
    // No box, no question: the connection dialog and the save dialog were all.
    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
    EXPECT_EQ(op.seen.size(), 2u);
    EXPECT_EQ(status(), "数据库升级失败");
    EXPECT_EQ(frm->Handle(), nullptr) << "the window closes once the run has ended";
    EXPECT_FALSE(runs("SELECT a FROM EndLater")) << "a batch after the stop ran";
    EXPECT_FALSE(runs("SELECT a FROM EndSecond")) << "a script after the stop ran";
    EXPECT_TRUE(platform::FileExists(backups.file("end.dat")));
}

// The session ends while the box of a failed batch waits for the operator, who has left: the box
// closes by itself, the run stops before the next batch and logs it, and no restore question
// comes (the log names the backup that restores the database).
TEST_F(MainWindowTest, EndOfSessionWithTheBoxOfAFailedBatchUpClosesItAndStops)
{
    if (!needServer())
        GTEST_SKIP() << "no stand-in server (run through scripts/test-winui.sh)";
    ASSERT_FALSE(platform::stopRequested()) << "run this test in a process of its own";
    writePackage({{"jxc_box.sql", "INSERT INTO NoSuchTable VALUES (1)\r\nGO\r\n"
                                  "CREATE TABLE EndAfterBox (a int)\r\nGO\r\n"}});
    showWindow();
    SessionEnd session(frm->endSessionWindow(), logPath());
    op.then(connect("winendbox"))
        .then(ScriptedOperator::saveAs(backups.wfile("endbox")))
        // The box stays up, unanswered, while the session ends.
        .then([&session](HWND) { session.begin(); });
    click(frm->BtnUpdate);
    session.join();

    expectStoppedForTheEndOfSession(session, "jxc_box.sql", recorder->texts);
    EXPECT_NE(session.logAtEnd.find("NoSuchTable"), std::string::npos)
        << "the failed batch is logged as well: " << session.logAtEnd;
    EXPECT_EQ(op.unexpected(), 0) << "the box was closed by the stop, not by the test's patience";
    ASSERT_EQ(op.seen.size(), 3u) << "no box after the failed batch's";
    EXPECT_EQ(op.seen[2].text.rfind(w("升级数据库失败："), 0), 0u) << wintest::u8(op.seen[2].text);
    EXPECT_EQ(status(), "数据库升级失败");
    EXPECT_EQ(frm->Handle(), nullptr) << "the window closes once the run has ended";
    EXPECT_FALSE(runs("SELECT a FROM EndAfterBox")) << "a batch after the stop ran";
}

// The behaviour table's stops from outside, which the Qt window's tests run as well; here the
// session ends. scripts/test-winui.sh runs each case in a process of its own.
class EndOfSessionStopTable : public MainWindowTest, public ::testing::WithParamInterface<size_t>
{
};

TEST_P(EndOfSessionStopTable, AcknowledgesTheStopAndKeepsWhatItDidNotShowOnStderr)
{
    if (!needServer())
        GTEST_SKIP() << "no stand-in server (run through scripts/test-winui.sh)";
    ASSERT_FALSE(platform::stopRequested()) << "run this test in a process of its own";
    const behaviour::StopCase& c = behaviour::stopCases().at(GetParam());
    SCOPED_TRACE(c.name);
    const std::string database = "winstop" + std::to_string(GetParam());
    createDatabase(database);
    writePackage(c.scripts);
    showWindow();
    SessionEnd session(frm->endSessionWindow(), logPath());
    // The session ends while the window waits for the server on the first batch.
    const UINT_PTR timer = endSessionWhileWaiting(session, *frm, w(behaviour::SlowScriptStatus));
    op.then(connect(database.c_str())).then(ScriptedOperator::saveAs(backups.wfile("stopped")));
    ::testing::internal::CaptureStderr();
    click(frm->BtnUpdate);
    session.join();
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    KillTimer(nullptr, timer);

    ASSERT_TRUE(session.came) << "the run never waited on the first batch";
    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
    EXPECT_EQ(op.seen.size(), 2u) << "no box after the stop";
    EXPECT_NE(std::find(recorder->texts.begin(), recorder->texts.end(), c.acknowledgement),
              recorder->texts.end())
        << ::testing::PrintToString(recorder->texts);
    EXPECT_EQ(frm->Handle(), nullptr) << "the window closes once the run has ended";
    const std::vector<std::string> lines = behaviour::programLines(stderrText);
    ASSERT_EQ(lines.size(), c.stderrLines.size()) << stderrText;
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(behaviour::textMatches(lines[i], c.stderrLines[i])) << lines[i];
    const std::string log = platform::utf8(platform::readFileBytes(logPath()));
    EXPECT_NE(log.find(c.errorLogHolds), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Behaviour, EndOfSessionStopTable,
                         ::testing::Range<size_t>(0, behaviour::stopCases().size()));

// The clicks of an operator under a real window manager (the last pass of scripts/test-winui.sh:
// Wine manages its windows through openbox on Xvfb). The folder WINUI_WM_HANDSHAKE names is shared
// with the script, which moves the X pointer and reads the X server's stacking: box-N.txt (this
// side: the X windows of the main window and of the box, and the screen point to click, on the
// main window beside the box), clicked-N (the script clicked), settled-N (the click reached the
// main window and the window manager has had its turn), verdict-N (the script: "ok", or what the
// X server shows wrong).
class WindowManagerClicks
{
public:
    WindowManagerClicks(std::string folder, HWND main) : m_folder(std::move(folder)), m_main(main)
    {
        s_self = this;
        SetWindowSubclass(m_main, watchMain, 11, 0);
    }
    ~WindowManagerClicks()
    {
        if (IsWindow(m_main))
            RemoveWindowSubclass(m_main, watchMain, 11);
        s_self = nullptr;
    }
    WindowManagerClicks(const WindowManagerClicks&) = delete;
    WindowManagerClicks& operator=(const WindowManagerClicks&) = delete;

    int rounds() const { return m_round; }

    // Has the script click the main window beside the box that is up, then checks that the box
    // stayed in front: for Windows here, for the X server there.
    void clickBeside(HWND box)
    {
        const int round = ++m_round;
        SCOPED_TRACE("round " + std::to_string(round) + ": " +
                     wintest::u8(platform::win::windowText(box)));
        const auto xMain = xWindow(m_main);
        const auto xBox = xWindow(box);
        ASSERT_NE(xMain, 0u) << "Wine gave the main window no X window of its own";
        ASSERT_NE(xBox, 0u) << "Wine gave the box no X window of its own";
        POINT at{};
        ASSERT_TRUE(pointBeside(box, at)) << "the box covers the whole main window";
        m_clicksSeen = 0;
        const std::string name = std::to_string(round);
        writeAtOnce("box-" + name + ".txt",
                    "main=" + std::to_string(xMain) + " box=" + std::to_string(xBox) +
                        " x=" + std::to_string(at.x) + " y=" + std::to_string(at.y) + "\n");
        // The click reaches the disabled main window as a refused one (hit test HTERROR).
        ASSERT_TRUE(wintest::pumpUntil(
            [&] { return platform::FileExists(file("clicked-" + name)) && m_clicksSeen > 0; },
            30000))
            << "the script's click did not reach the main window";
        // The window manager raises what it was clicked on at once; Wine then hands the
        // activation to whichever window may take it. A box left unowned goes behind the main
        // window within this time.
        wintest::pumpUntil([&] { return GetForegroundWindow() != box || !above(box, m_main); },
                           1500);
        EXPECT_EQ(GetForegroundWindow(), box)
            << "the box lost the activation to "
            << wintest::u8(platform::win::windowText(GetForegroundWindow()));
        EXPECT_TRUE(above(box, m_main)) << "the main window came in front of the box";
        EXPECT_FALSE(IsWindowEnabled(m_main)) << "the main window takes input while the box is up";
        EXPECT_EQ(GetAncestor(box, GA_ROOTOWNER), m_main) << "the box belongs to the main window";
        writeAtOnce("settled-" + name, "");
        ASSERT_TRUE(wintest::pumpUntil(
            [&] { return platform::FileExists(file("verdict-" + name)); }, 30000))
            << "the script gave no verdict";
        std::string verdict = platform::readFileBytes(file("verdict-" + name));
        while (!verdict.empty() && (verdict.back() == '\n' || verdict.back() == '\r'))
            verdict.pop_back();
        EXPECT_EQ(verdict, "ok") << "the X server's stacking after the click";
    }

    // Tells the script that no box comes any more.
    void finish() { writeAtOnce("finished", std::to_string(m_round) + "\n"); }

private:
    static LRESULT CALLBACK watchMain(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                      UINT_PTR, DWORD_PTR)
    {
        if (message == WM_SETCURSOR && HIWORD(lParam) == WM_LBUTTONDOWN && s_self)
            ++s_self->m_clicksSeen;
        return DefSubclassProc(window, message, wParam, lParam);
    }

    // Wine's own record of the X window behind a top-level window.
    static uintptr_t xWindow(HWND window)
    {
        return reinterpret_cast<uintptr_t>(GetPropW(window, L"__wine_x11_whole_window"));
    }

    // True when upper comes before lower in the order of top-level windows, top first.
    static bool above(HWND upper, HWND lower)
    {
        for (HWND w = GetTopWindow(nullptr); w; w = GetWindow(w, GW_HWNDNEXT)) {
            if (w == upper)
                return true;
            if (w == lower)
                return false;
        }
        return false;
    }

    // A screen point on the main window's client area that the box does not cover.
    bool pointBeside(HWND box, POINT& at) const
    {
        RECT client, boxBounds;
        GetClientRect(m_main, &client);
        GetWindowRect(box, &boxBounds);
        const POINT candidates[] = {{8, 8},
                                    {8, client.bottom - 8},
                                    {client.right - 8, 8},
                                    {client.right - 8, client.bottom - 8}};
        for (POINT candidate : candidates) {
            ClientToScreen(m_main, &candidate);
            if (!PtInRect(&boxBounds, candidate)) {
                at = candidate;
                return true;
            }
        }
        return false;
    }

    std::string file(const std::string& name) const { return m_folder + name; }
    // Written under another name first, so that the script never reads half of it.
    void writeAtOnce(const std::string& name, const std::string& text) const
    {
        platform::writeFileBytes(file(name + ".part"), text);
        MoveFileExW(platform::win::wideOfAnsi(file(name + ".part")).c_str(),
                    platform::win::wideOfAnsi(file(name)).c_str(), MOVEFILE_REPLACE_EXISTING);
    }

    static inline WindowManagerClicks* s_self = nullptr;
    std::string m_folder;
    HWND m_main;
    int m_round = 0;
    int m_clicksSeen = 0;
};

// Every box and dialog of a failed run stays in front of the main window when the operator
// clicks the main window (a box gone behind a window that takes no input looks like a hung
// program): the connection dialog, the failing batch's box (shown for the worker thread) and the
// restore question.
TEST_F(MainWindowTest, WindowManagerKeepsEveryBoxInFrontOfTheMainWindowAtAClick)
{
    const char* folder = std::getenv("WINUI_WM_HANDSHAKE");
    if (folder == nullptr || !needServer())
        GTEST_SKIP() << "run by scripts/test-winui.sh under a window manager";
    writePackage(FailingScripts);
    showWindow();
    WindowManagerClicks clicks(folder, frm->Handle());
    auto clickBeside = [&clicks](Action answer) {
        return ScriptedOperator::inspect([&clicks](HWND box) { clicks.clickBeside(box); },
                                         std::move(answer));
    };
    op.then(clickBeside(connect("winwm")))
        .then(ScriptedOperator::saveAs(backups.wfile("wm")))
        .then(clickBeside(ScriptedOperator::press(platform::IDOK)))
        .then(clickBeside(ScriptedOperator::press(platform::IDNO)));
    click(frm->BtnUpdate);
    clicks.finish();
    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
    ASSERT_EQ(op.seen.size(), 4u);
    EXPECT_EQ(op.seen[0].className, TFrmDBConnect::ClassName);
    EXPECT_EQ(op.seen[2].text.rfind(w("升级数据库失败："), 0), 0u) << wintest::u8(op.seen[2].text);
    EXPECT_EQ(op.seen[3].text, w("数据库升级失败，是否强制还原数据库？"));
    EXPECT_EQ(clicks.rounds(), 3);
    EXPECT_EQ(status(), "数据库升级失败");
}

// While the dialog waits for a server that never answers (until the connection time-out, 2 s
// here), the pointer is the wait cursor and the status line says that the program connects; both
// come back before the failure's notice, and a cancelled dialog leaves the status text a
// cancelled connection always leaves.
TEST_F(MainWindowTest, AConnectionAttemptShowsThatItWaitsForTheServer)
{
    const testsupport::SilentListener listener;
    const std::string silent = "127.0.0.1," + std::to_string(listener.port());
    writePackage(GoodScripts);
    showWindow();
    DM->ADOSqlServer.ConnectionTimeout = 2;

    struct Watch {
        TFrmMain* frm = nullptr;
        bool seen = false;
        bool waitCursor = false;
    };
    static Watch watch;
    watch = Watch{frm.get()};
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) {
        if (watch.seen || !winui::busy() ||
            wintest::u8(watch.frm->statusText()) != "正在连接数据库服务器，请稍候...")
            return;
        watch.seen = true;
        watch.waitCursor =
            winui::waitCursorShown() && GetCursor() == LoadCursorW(nullptr, IDC_WAIT);
    });
    auto pointerBack = [this](HWND) {
        EXPECT_FALSE(winui::waitCursorShown());
        EXPECT_NE(GetCursor(), LoadCursorW(nullptr, IDC_WAIT));
        EXPECT_EQ(status(), "连接数据库...");
    };
    op.then(ScriptedOperator::connectTo(silent, wintest::Standin::User, wintest::Standin::Password,
                                        "winsilent"))
        .then(ScriptedOperator::inspect(pointerBack, ScriptedOperator::press(platform::IDOK)))
        .then(ScriptedOperator::inspect(pointerBack, ScriptedOperator::cancel()));
    click(frm->BtnUpdate);
    KillTimer(nullptr, timer);

    EXPECT_TRUE(watch.seen) << "the status line never said that the program connects";
    EXPECT_TRUE(watch.waitCursor) << "the pointer was not the wait cursor meanwhile";
    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
    EXPECT_EQ(op.texts(), std::vector<std::string>{"数据库连接失败，无法升级数据库！"});
    EXPECT_FALSE(winui::waitCursorShown());
    EXPECT_EQ(status(), "数据库连接失败，升级终止");
}

// What the behaviour table's operator does while a batch of the slow script is in flight.
struct Interruption {
    TFrmMain* frm = nullptr;
    enum Kind { None, Exit, CloseBox } kind = None;
    // The case's status text while the window waits for the server, and whether a timer of the
    // window's thread saw it then.
    std::string whileWaiting;
    bool sawWaiting = false;
};

// The main window with what a stop from outside does to the dialogs that are up.
class DismissingFrmMain : public TFrmMain
{
public:
    using TFrmMain::dismissDialogs;
};

} // namespace

// A box that is up when a stop from outside closes the dialogs takes the answer of the behaviour
// table, as in the Qt window.
TEST_F(MainWindowTest, DismissedBoxesTakeTheAnswerThatChangesNothing)
{
    DismissingFrmMain window;
    FrmMain = &window;
    winui::setMainWindow(window.Handle());
    window.setProgramFolder(app.path());
    op.mainWindow = window.Handle();
    window.Show();
    for (const behaviour::Dismissal& d : behaviour::dismissals()) {
        SCOPED_TRACE(d.name);
        op.then([&window](HWND box) {
            window.dismissDialogs();
            if (wintest::pumpUntil([box] { return !IsWindowVisible(box); }, 3000))
                return;
            ADD_FAILURE() << "the box stayed up";
            // Its first button answers it, so that the test goes on.
            if (HWND first = FindWindowExW(box, nullptr, L"Button", nullptr))
                PostMessageW(first, BM_CLICK, 0, 0);
        });
        EXPECT_EQ(platform::ui().messageBox(platform::ansi("数据库升级失败，是否强制还原数据库？"),
                                            platform::ansi("提示信息"), d.flags),
                  d.answer);
        EXPECT_TRUE(op.done());
        EXPECT_EQ(op.unexpected(), 0);
    }
    FrmMain = nullptr;
    winui::setMainWindow(nullptr);
}

// The behaviour table that the Qt window's tests run as well; each case has a database of its own.
TEST_F(MainWindowTest, BehaviourTableOfBothWindows)
{
    if (!needServer())
        GTEST_SKIP() << "no stand-in";
    using behaviour::Answer;
    const testsupport::SilentListener silent;
    const int loginTimeout = DM->ADOSqlServer.ConnectionTimeout;
    int number = 0;
    for (const behaviour::Case& c : behaviour::cases()) {
        SCOPED_TRACE(c.name);
        // A server that never answers is given up after a short while.
        DM->ADOSqlServer.ConnectionTimeout = c.whileWaiting.empty() ? loginTimeout : 2;
        const std::string database = "winbehaviour" + std::to_string(++number);
        createDatabase(database);
        behaviour::writePackage(c.package, app.file("Data1.cab"));
        if (c.earlierErrorLog)
            platform::writeFileBytes(logPath(), behaviour::EarlierErrorLog);
        for (const std::string& file : c.existingFiles)
            platform::writeFileBytes(backups.file(file), "earlier backup");
        op.seen.clear();
        std::wstring errorLog;
        auto actionOf = [&](const Answer& answer) -> Action {
            switch (answer.kind) {
            case Answer::Connect:
                return connect(database.c_str());
            case Answer::ConnectToSilentServer:
                return ScriptedOperator::connectTo("127.0.0.1," + std::to_string(silent.port()),
                                                   wintest::Standin::User,
                                                   wintest::Standin::Password, database.c_str());
            case Answer::CancelConnection:
                return ScriptedOperator::cancel();
            case Answer::SaveAs:
                return ScriptedOperator::saveAs(w(backups.file(answer.file).c_str()));
            case Answer::CancelSave:
                return ScriptedOperator::cancel();
            case Answer::Yes:
                return ScriptedOperator::press(platform::IDYES);
            case Answer::No:
                return ScriptedOperator::press(platform::IDNO);
            case Answer::Ok:
                return ScriptedOperator::press(platform::IDOK);
            case Answer::CloseWindow:
                return [&errorLog](HWND modal) {
                    errorLog = platform::win::windowText(FrmError->dxMemo);
                    ScriptedOperator::press(TFrmError::IdBtnClose)(modal);
                };
            case Answer::Exit:
            case Answer::CloseBox:
                break;
            }
            return ScriptedOperator::cancel();
        };
        for (const Answer& answer : c.startAnswers)
            op.then(actionOf(answer));
        showWindow();
        EXPECT_TRUE(op.done()) << "the start";
        const std::pair<const char*, HWND> buttons[] = {{"BtnUpdate", frm->BtnUpdate},
                                                        {"BtnError", frm->BtnError},
                                                        {"BtnRestore", frm->BtnRestore},
                                                        {"BtnClose", frm->BtnClose}};
        const auto focusedButton = [&buttons]() -> std::string {
            for (const auto& [name, button] : buttons)
                if (button == GetFocus())
                    return name;
            return "";
        };
        EXPECT_EQ(focusedButton(), behaviour::firstFocus(c)) << "the first focus";
        if (!behaviour::firstFocus(c).empty()) {
            EXPECT_EQ(SendMessageW(frm->Handle(), WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS, 0)
                << "the first focus is shown";
        }
        // 退出 (a mouse click) or the close box while the slow script's batch is in flight: the
        // window then waits for the server and no box is up.
        static Interruption interruption;
        interruption = Interruption{frm.get(), Interruption::None, c.whileWaiting, false};
        const UINT_PTR interrupter = SetTimer(nullptr, 0, 15, [](HWND, UINT, UINT_PTR, DWORD) {
            if (!interruption.whileWaiting.empty() && winui::busy() &&
                wintest::u8(interruption.frm->statusText()) == interruption.whileWaiting)
                interruption.sawWaiting = true;
            if (interruption.kind == Interruption::None || !winui::busy() ||
                wintest::u8(interruption.frm->statusText()).rfind(behaviour::SlowScriptStatus, 0) !=
                    0)
                return;
            if (interruption.kind == Interruption::Exit) {
                PostMessageW(interruption.frm->BtnClose, WM_LBUTTONDOWN, MK_LBUTTON,
                             MAKELPARAM(5, 5));
                PostMessageW(interruption.frm->BtnClose, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
            } else {
                PostMessageW(interruption.frm->Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
            }
            interruption.kind = Interruption::None;
        });
        for (const behaviour::Click& click : c.clicks) {
            for (const Answer& answer : click.answers) {
                if (answer.kind == Answer::Exit)
                    interruption.kind = Interruption::Exit;
                else if (answer.kind == Answer::CloseBox)
                    interruption.kind = Interruption::CloseBox;
                else
                    op.then(actionOf(answer));
            }
            for (const auto& [name, button] : buttons)
                if (std::string(name) == click.button)
                    MainWindowTest::click(button);
            EXPECT_TRUE(op.done()) << click.button;
            EXPECT_EQ(interruption.kind, Interruption::None)
                << click.button << ": the run never waited on the slow script";
            EXPECT_TRUE(frm->Handle() != nullptr && IsWindowVisible(frm->Handle())) << click.button;
        }
        KillTimer(nullptr, interrupter);
        EXPECT_EQ(op.unexpected(), 0);
        if (!c.whileWaiting.empty()) {
            EXPECT_TRUE(interruption.sawWaiting) << "the window's thread never ran while it waited";
        }

        std::vector<const ScriptedOperator::Seen*> boxes;
        for (const auto& seen : op.seen)
            if (seen.className == L"#32770" && !seen.text.empty())
                boxes.push_back(&seen);
        ASSERT_EQ(boxes.size(), c.boxes.size());
        for (size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_TRUE(behaviour::textMatches(wintest::u8(boxes[i]->text), c.boxes[i].text))
                << wintest::u8(boxes[i]->text);
            if (c.boxes[i].noByDefault) {
                EXPECT_EQ(boxes[i]->defaultId, platform::IDNO) << wintest::u8(boxes[i]->text);
            }
            // Every box belongs to a window of the program, which takes no input meanwhile.
            EXPECT_NE(boxes[i]->owner, nullptr) << wintest::u8(boxes[i]->text);
            EXPECT_TRUE(boxes[i]->ownerDisabled) << wintest::u8(boxes[i]->text);
        }
        EXPECT_TRUE(behaviour::textMatches(status(), c.status)) << status();
        const Buttons states = buttonsOf(*frm);
        EXPECT_EQ(
            (behaviour::ButtonStates{states.update, states.error, states.restore, states.close}),
            c.buttons);
        EXPECT_EQ(markedLabels(*frm), c.markedSteps);
        EXPECT_EQ(IsWindowVisible(frm->LabRestore) != FALSE, c.restoreStepShown);
        if (!c.focus.empty()) {
            EXPECT_EQ(focusedButton(), c.focus);
            const LRESULT uiState = SendMessageW(frm->Handle(), WM_QUERYUISTATE, 0, 0);
            EXPECT_EQ(uiState & UISF_HIDEFOCUS, 0) << "the focus is shown";
        }
        if (!c.errorLogShows.empty()) {
            EXPECT_NE(wintest::u8(errorLog).find(c.errorLogShows), std::string::npos)
                << wintest::u8(errorLog);
        }
        for (const std::string& file : c.backupFiles)
            EXPECT_TRUE(platform::FileExists(backups.file(file))) << file;
        for (const std::string& file : c.existingFiles)
            EXPECT_EQ(platform::readFileBytes(backups.file(file)), "earlier backup") << file;
        if (!behaviour::runnable(c.package)) {
            for (const std::string& name : behaviour::PackedNames)
                EXPECT_FALSE(platform::FileExists(platform::fileInFolder(WorkDir(), name))) << name;
            EXPECT_TRUE(ScriptList->empty());
        }

        recorder.reset();
        frm.reset();
        FrmMain = nullptr;
        winui::setMainWindow(nullptr);
        dm->ADOSqlServer.Close();
        platform::DeleteFile(logPath());
    }
}

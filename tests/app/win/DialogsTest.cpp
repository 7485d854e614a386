// The connection dialog, the error log window and the message boxes as real windows under Wine,
// answered by the scripted operator: layout, fonts, tab order, the dialog's notices and its
// connection, the log in the memo, the boxes' flags, captions and return codes.

#include "app/core/ServerWork.h"
#include "app/core/UnitDM.h"
#include "app/core/UnitPublic.h"
#include "app/win/Main.h"
#include "app/win/UnitDBConnect.h"
#include "app/win/UnitError.h"
#include "app/win/WinUi.h"
#include "controls/win/TarnEdit.h"
#include "controls/win/TarnIPEdit.h"
#include "db/Ado.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/win/Text.h"
#include "tests/app/win/ScriptedOperator.h"
#include "tests/app/win/WinTest.h"
#include "tests/support/SilentListener.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

using wintest::ScriptedOperator;
using wintest::w;
using Action = ScriptedOperator::Action;

namespace
{

struct Box {
    int left, top, width, height;
    bool operator==(const Box&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Box& b)
{
    return os << "{" << b.left << ", " << b.top << ", " << b.width << ", " << b.height << "}";
}
Box boxOf(HWND child)
{
    const RECT r = wintest::childRect(child);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}
// A design rectangle at the screen's density (96 dots per inch under Wine unless set otherwise).
Box scaledBox(HWND window, Box design)
{
    const UINT dpi = winui::windowDpi(window);
    return {winui::scaled(design.left, dpi), winui::scaled(design.top, dpi),
            winui::scaled(design.width, dpi), winui::scaled(design.height, dpi)};
}
SIZE clientSize(HWND window)
{
    RECT client;
    GetClientRect(window, &client);
    return {client.right, client.bottom};
}
POINT centreOf(HWND window)
{
    RECT r;
    GetWindowRect(window, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// The environment a window test needs: the registry read from a file the test names (absent by
// default), the program folder and the temporary folder of its own, a data module.
class WindowFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setEnv("JXCSJ_REGISTRY_FILE", app.file("absent.reg"));
        AppDir = app.path();
        DBName.clear();
        dm = std::make_unique<TDM>();
        DM = dm.get();
    }
    void TearDown() override
    {
        if (HasFailure())
            for (const auto& s : op.seen)
                std::cerr << "seen: " << wintest::u8(s.className) << " [" << wintest::u8(s.title)
                          << "] " << wintest::u8(s.text) << "\n";
        if (dm)
            dm->ADOSqlServer.Close();
        DM = nullptr;
        dm.reset();
        _putenv_s("JXCSJ_REGISTRY_FILE", "");
    }
    static void setEnv(const char* name, const std::string& value)
    {
        _putenv_s(name, value.c_str());
    }

    wintest::TempDir app;
    std::unique_ptr<TDM> dm;
    ScriptedOperator op;
};

// --- message boxes ------------------------------------------------------------------------------

TEST_F(WindowFixture, ShowMsgFlagsIconsButtonsAndReturnCodes)
{
    const struct {
        int flags;
        LPCWSTR icon;
        size_t buttons;
        int press;
        int result;
    } cases[] = {
        {0x10, IDI_WARNING, 1, platform::IDOK,
         platform::IDOK}, // a bare stop icon shows as a warning
        {0x30, IDI_WARNING, 1, platform::IDOK, platform::IDOK}, // every notice
        {0x11, IDI_HAND, 2, platform::IDCANCEL,
         platform::IDCANCEL}, // stop with OK and Cancel stays as given
        {0x24, IDI_QUESTION, 2, platform::IDYES, platform::IDYES}, // the question: Yes is 6
        {0x24, IDI_QUESTION, 2, platform::IDNO, platform::IDNO},   // and No is 7
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        op.seen.clear();
        op.then(ScriptedOperator::press(c.press));
        EXPECT_EQ(ShowMsg(platform::ansi("数据库升级完成！"), c.flags), c.result);
        ASSERT_EQ(op.seen.size(), 1u);
        EXPECT_EQ(op.seen[0].className, L"#32770");
        EXPECT_EQ(op.seen[0].title, w("提示信息"));
        EXPECT_EQ(op.seen[0].text, w("数据库升级完成！"));
        EXPECT_EQ(op.seen[0].icon, LoadIconW(nullptr, c.icon));
        EXPECT_EQ(op.seen[0].buttons.size(), c.buttons);
    }
    EXPECT_EQ(op.unexpected(), 0);
}

TEST_F(WindowFixture, ServicesDialogErrorBoxAndDiskPrompt)
{
    const std::wstring title = w(ApplicationTitle);
    op.then(ScriptedOperator::press(platform::IDOK))
        .then(ScriptedOperator::press(platform::IDOK))
        .then(ScriptedOperator::press(platform::IDOK))
        .then(ScriptedOperator::press(platform::IDCANCEL));
    platform::ui().messageDialog(platform::ansi("批处理失败 <b>"));
    platform::ui().errorBox(platform::ansi("错误的数据: 1"));
    EXPECT_TRUE(platform::ui().diskPrompt("Insert disk 2", "Data1.002"));
    EXPECT_FALSE(platform::ui().diskPrompt("Insert disk 2", "Data1.002"));
    ASSERT_EQ(op.seen.size(), 4u);
    // The plain message dialog: the application title, no icon, the text as written.
    EXPECT_EQ(op.seen[0].title, title);
    EXPECT_EQ(op.seen[0].text, w("批处理失败 <b>"));
    EXPECT_EQ(op.seen[0].icon, nullptr);
    EXPECT_EQ(op.seen[1].title, title);
    EXPECT_EQ(op.seen[1].icon, LoadIconW(nullptr, IDI_HAND));
    EXPECT_EQ(op.seen[2].buttons.size(), 2u);
    EXPECT_EQ(op.unexpected(), 0);
}

TEST_F(WindowFixture, ServicesCalledFromAnotherThreadShowOnTheWindowThread)
{
    op.then(ScriptedOperator::press(platform::IDYES));
    int answer = 0;
    winui::runOffThread([&answer] {
        answer = platform::ui().messageBox(platform::ansi("还原？"), "caption",
                                           platform::MB_YESNO | platform::MB_ICONQUESTION);
    });
    EXPECT_EQ(answer, platform::IDYES);
    ASSERT_EQ(op.seen.size(), 1u);
    EXPECT_EQ(op.seen[0].text, w("还原？"));
}

// Every box belongs to the window it is shown for: in front of it (also when the window is raised,
// as a click on it raises it), centred on it (the plain message dialog on the screen), the window
// disabled meanwhile, also for work on the worker thread; afterwards the control that had the
// focus has it again.
TEST_F(WindowFixture, BoxesBelongToTheirWindowAlsoForWorkOnTheWorkerThread)
{
    TFrmMain frm;
    FrmMain = &frm;
    winui::setMainWindow(frm.Handle());
    frm.setProgramFolder(app.path());
    frm.Show();
    SetFocus(frm.BtnClose);
    op.mainWindow = frm.Handle();
    std::vector<bool> inFront;
    std::vector<int> offCentre;
    std::vector<int> offScreenCentre;
    // The visible windows from the top down, so that a failure shows the stacking (this check
    // was seen failing once in a while under Wine: the main window above the third box).
    std::vector<std::string> stackings;
    const auto stacking = [&frm](HWND box) {
        std::string windows;
        for (HWND w = GetTopWindow(nullptr); w; w = GetWindow(w, GW_HWNDNEXT)) {
            if (!IsWindowVisible(w))
                continue;
            windows += w == box ? "[box] " : w == frm.Handle() ? "[main] " : "[other] ";
        }
        return windows;
    };
    auto check = [&](HWND box) {
        const std::string before = stacking(box);
        // A click on the main window raises it; its boxes stay above it.
        SetWindowPos(frm.Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        stackings.push_back("before the raise: " + before + "; after: " + stacking(box));
        bool above = false;
        for (HWND below = GetWindow(box, GW_HWNDNEXT); below; below = GetWindow(below, GW_HWNDNEXT))
            above = above || below == frm.Handle();
        inFront.push_back(above);
        RECT boxRect, mainRect;
        GetWindowRect(box, &boxRect);
        GetWindowRect(frm.Handle(), &mainRect);
        offCentre.push_back(
            std::abs((boxRect.left + boxRect.right) - (mainRect.left + mainRect.right)) / 2);
        RECT work;
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        offScreenCentre.push_back(
            std::abs((boxRect.left + boxRect.right) - (work.left + work.right)) / 2 +
            std::abs((boxRect.top + boxRect.bottom) - (work.top + work.bottom)) / 2);
    };
    op.then(ScriptedOperator::inspect(check, ScriptedOperator::press(platform::IDOK)))
        .then(ScriptedOperator::inspect(check, ScriptedOperator::press(platform::IDOK)))
        .then(ScriptedOperator::inspect(check, ScriptedOperator::press(platform::IDNO)));
    winui::runOffThread([] {
        platform::ui().messageDialog(platform::ansi("升级数据库失败：jxc_bad.sql"));
        ShowMsg(platform::ansi("数据库还原失败！"), platform::MB_ICONWARNING);
        ShowMsg(platform::ansi("数据库升级失败，是否强制还原数据库？"),
                platform::MB_YESNO | platform::MB_ICONQUESTION);
    });
    ASSERT_EQ(op.seen.size(), 3u);
    for (size_t i = 0; i < op.seen.size(); ++i) {
        SCOPED_TRACE(wintest::u8(op.seen[i].text));
        EXPECT_EQ(op.seen[i].owner, frm.Handle());
        EXPECT_TRUE(op.seen[i].ownerDisabled);
        EXPECT_TRUE(inFront[i]) << stackings[i];
        if (i == 0) {
            EXPECT_LE(offScreenCentre[i], 2) << "the plain message dialog";
        } else {
            EXPECT_LE(offCentre[i], 2);
        }
    }
    EXPECT_TRUE(IsWindowEnabled(frm.Handle()));
    EXPECT_EQ(GetFocus(), frm.BtnClose) << "the focus is back where it was";
    EXPECT_EQ(op.unexpected(), 0);
    FrmMain = nullptr;
    winui::setMainWindow(nullptr);
}

TEST_F(WindowFixture, AnErrorLeavingAHandlerIsReportedWithTheApplicationTitle)
{
    op.then(ScriptedOperator::press(platform::IDOK));
    bool after = false;
    winui::runGuarded([] { throw platform::Exception(platform::ansi("无法读取备份文件")); });
    after = true;
    EXPECT_TRUE(after);
    ASSERT_EQ(op.seen.size(), 1u);
    EXPECT_EQ(op.seen[0].title, w(ApplicationTitle));
    EXPECT_EQ(op.seen[0].text, w("无法读取备份文件"));
    EXPECT_EQ(op.seen[0].icon, LoadIconW(nullptr, IDI_HAND));
}

// --- connection dialog --------------------------------------------------------------------------

TEST_F(WindowFixture, ConnectionDialogLayoutFontsAndTabOrder)
{
    TFrmDBConnect dialog;
    HWND h = dialog.Handle();
    EXPECT_EQ(platform::win::windowText(h), w("数据库连接"));
    const SIZE client = clientSize(h);
    const Box size = scaledBox(h, {0, 0, 323, 206});
    EXPECT_EQ(client.cx, size.width);
    EXPECT_EQ(client.cy, size.height);
    const LONG style = GetWindowLongW(h, GWL_STYLE);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));

    const struct {
        HWND control;
        Box design;
        const char* caption; // nullptr: not checked
    } controls[] = {
        {dialog.Label1, {48, 29, 60, 12}, "计算机名称"},
        {dialog.Label4, {40, 54, 72, 12}, "计算机IP地址"},
        {dialog.Label2, {48, 79, 60, 12}, "数据库用户"},
        {dialog.Label3, {48, 105, 60, 12}, "数据库密码"},
        {dialog.Label5, {48, 130, 60, 12}, "数据库套帐"},
        {dialog.EdtComputer->Handle(), {125, 24, 156, 20}, ""},
        {dialog.EdtIP->Handle(), {125, 49, 156, 21}, nullptr},
        {dialog.EdtUser->Handle(), {125, 75, 156, 20}, "sa"},
        {dialog.EdtPass->Handle(), {125, 100, 156, 20}, ""},
        {dialog.EdtDBName->Handle(), {125, 125, 156, 20}, ""},
        {dialog.BtnOK, {163, 170, 69, 25}, "确定(&O)"},
        {dialog.BtnCancel, {232, 170, 68, 25}, "取消(&X)"},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.caption ? c.caption : "EdtIP");
        EXPECT_EQ(boxOf(c.control), scaledBox(h, c.design));
        if (c.caption) {
            EXPECT_EQ(platform::win::windowText(c.control), w(c.caption));
        }
        const LOGFONTW font = wintest::fontOf(c.control);
        EXPECT_EQ(std::wstring(font.lfFaceName), w("宋体"));
        EXPECT_EQ(font.lfHeight, -winui::scaled(12, winui::windowDpi(h)));
        EXPECT_EQ(font.lfCharSet, GB2312_CHARSET);
    }
    // The boxes: flat, enabled, the password shown as "*", the address at its form value.
    for (TTarnEdit* box : {dialog.EdtComputer, dialog.EdtUser, dialog.EdtPass, dialog.EdtDBName}) {
        EXPECT_TRUE(box->Enabled());
        EXPECT_FALSE(box->OnlyNumber);
        EXPECT_FALSE(GetWindowLongW(box->Handle(), GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
    }
    EXPECT_EQ(SendMessageW(dialog.EdtPass->Handle(), EM_GETPASSWORDCHAR, 0, 0), L'*');
    EXPECT_EQ(dialog.EdtIP->Text(), "1270  0  1");
    EXPECT_EQ(dialog.EdtIP->GetIPValue(), "127.0.0.1");

    // Tab order: computer, user, password, database, address, OK, Cancel, and round again.
    const HWND order[] = {dialog.EdtComputer->Handle(),
                          dialog.EdtUser->Handle(),
                          dialog.EdtPass->Handle(),
                          dialog.EdtDBName->Handle(),
                          dialog.EdtIP->Handle(),
                          dialog.BtnOK,
                          dialog.BtnCancel,
                          dialog.EdtComputer->Handle()};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        EXPECT_EQ(GetNextDlgTabItem(h, order[i], FALSE), order[i + 1]) << i;
    // Neither button is the default or the cancel button.
    for (HWND button : {dialog.BtnOK, dialog.BtnCancel}) {
        EXPECT_NE(GetDlgCtrlID(button), platform::IDOK);
        EXPECT_NE(GetDlgCtrlID(button), platform::IDCANCEL);
        EXPECT_FALSE(GetWindowLongW(button, GWL_STYLE) & BS_DEFPUSHBUTTON);
    }
}

TEST_F(WindowFixture, ConnectionDialogFillsFromTheRegistryAndTheHost)
{
    app.write("mds.reg", "REGEDIT4\r\n\r\n"
                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\vornel\\ravadovar\\MdsParam]\r\n"
                         "\"Login\"=\"jxc\"\r\n\"Password\"=\"\"\r\n\"Database\"=\"shop1\"\r\n");
    setEnv("JXCSJ_REGISTRY_FILE", app.file("mds.reg"));
    std::string user, pass, database, computer, ip;
    op.then(ScriptedOperator::inspect(
        [&](HWND) {
            user = FrmDBConnect->EdtUser->Text();
            pass = FrmDBConnect->EdtPass->Text();
            database = FrmDBConnect->EdtDBName->Text();
            computer = FrmDBConnect->EdtComputer->Text();
            ip = FrmDBConnect->EdtIP->GetIPValue();
        },
        ScriptedOperator::cancel()));
    EXPECT_FALSE(ShowDBConnect());
    EXPECT_EQ(user, "jxc");
    EXPECT_EQ(pass, "");
    EXPECT_EQ(database, "shop1");
    EXPECT_EQ(computer, GetLocalComputerName());
    EXPECT_EQ(ip, GetLocalIP());
    EXPECT_EQ(FrmDBConnect, nullptr) << "the dialog is destroyed";
}

TEST_F(WindowFixture, ConnectionDialogNoticesAndAFailedConnectionKeepTheDialogOpen)
{
    DBName = "earlier";
    HWND dialogSeen = nullptr;
    auto sameDialog = [&dialogSeen](HWND modal) {
        if (!dialogSeen)
            dialogSeen = modal;
        EXPECT_EQ(modal, dialogSeen) << "the dialog stays open between the notices";
    };
    const std::string nowhere = "127.0.0.1,1"; // nothing listens on port 1
    op.then(ScriptedOperator::inspect(sameDialog, ScriptedOperator::connectTo(" ", " ", "", "")))
        .then(ScriptedOperator::press(platform::IDOK))
        .then(
            ScriptedOperator::inspect(sameDialog, ScriptedOperator::connectTo("", "sa", "", " \t")))
        .then(ScriptedOperator::press(platform::IDOK))
        .then(ScriptedOperator::inspect(sameDialog,
                                        ScriptedOperator::connectTo(nowhere, "sa", "x", "shop")))
        .then(ScriptedOperator::press(platform::IDOK))
        .then(ScriptedOperator::inspect(sameDialog, ScriptedOperator::cancel()));
    EXPECT_FALSE(ShowDBConnect());
    const std::vector<std::string> expected = {"数据库用户名不能为空！", "数据库套帐不能为空！",
                                               "数据库连接失败，无法升级数据库！"};
    EXPECT_EQ(op.texts(), expected);
    for (const auto& s : op.seen) {
        if (s.className == L"#32770") {
            EXPECT_EQ(s.icon, LoadIconW(nullptr, IDI_WARNING));
        }
    }
    EXPECT_EQ(DBName, "earlier") << "a failed or cancelled dialog leaves DBName";
    EXPECT_FALSE(DM->ADOSqlServer.Connected());
    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
}

// After the failed-connection notice the focus is in the password box, its text selected, also
// when 确定 was clicked (the click took the focus to it), so that the right password goes there.
TEST_F(WindowFixture, ConnectionFailedNoticePutsTheFocusIntoThePasswordBox)
{
    HWND passwordBox = nullptr;
    HWND focusAfterNotice = nullptr;
    HWND noticeOwner = nullptr;
    bool dialogDisabled = false;
    DWORD selStart = 0;
    DWORD selEnd = 0;
    op.then([&](HWND modal) {
          SetWindowTextW(FrmDBConnect->EdtComputer->Handle(), L"127.0.0.1,1"); // nothing there
          SetWindowTextW(FrmDBConnect->EdtDBName->Handle(), L"shop");
          SetWindowTextW(FrmDBConnect->EdtPass->Handle(), L"wrong");
          passwordBox = FrmDBConnect->EdtPass->Handle();
          SetFocus(FrmDBConnect->BtnOK);
          PostMessageW(modal, WM_COMMAND, MAKEWPARAM(TFrmDBConnect::IdBtnOK, BN_CLICKED),
                       reinterpret_cast<LPARAM>(FrmDBConnect->BtnOK));
      })
        .then(ScriptedOperator::inspect(
            [&](HWND notice) {
                noticeOwner = GetWindow(notice, GW_OWNER);
                dialogDisabled = !IsWindowEnabled(FrmDBConnect->Handle());
            },
            ScriptedOperator::press(platform::IDOK)))
        .then(ScriptedOperator::inspect(
            [&](HWND) {
                focusAfterNotice = GetFocus();
                SendMessageW(passwordBox, EM_GETSEL, reinterpret_cast<WPARAM>(&selStart),
                             reinterpret_cast<LPARAM>(&selEnd));
            },
            ScriptedOperator::cancel()));
    EXPECT_FALSE(ShowDBConnect());
    ASSERT_EQ(op.texts(), std::vector<std::string>{"数据库连接失败，无法升级数据库！"});
    EXPECT_NE(noticeOwner, nullptr);
    EXPECT_TRUE(dialogDisabled) << "the dialog takes no input while its notice is up";
    EXPECT_EQ(focusAfterNotice, passwordBox);
    EXPECT_EQ(selStart, 0u);
    EXPECT_EQ(selEnd, 5u) << "the wrong password is selected";
    EXPECT_EQ(op.unexpected(), 0);
}

TEST_F(WindowFixture, ConnectionDialogConnectsToTheServerAndClosesTheCloseBoxReturnsFalse)
{
    if (!wintest::Standin::port())
        GTEST_SKIP() << "no stand-in server (run through scripts/test-winui.sh)";
    const std::string server = "127.0.0.1," + std::to_string(wintest::Standin::port());
    // A wrong password gets the notice; the corrected one connects and closes the dialog.
    op.then(ScriptedOperator::connectTo(server, wintest::Standin::User, "wrong", "windlg"))
        .then(ScriptedOperator::press(platform::IDOK))
        .then(ScriptedOperator::connectTo("", "", wintest::Standin::Password, "  windlg "));
    EXPECT_TRUE(ShowDBConnect());
    EXPECT_EQ(op.texts(), std::vector<std::string>{"数据库连接失败，无法升级数据库！"});
    EXPECT_EQ(DBName, "windlg") << "the trimmed database box";
    EXPECT_TRUE(DM->ADOSqlServer.Connected());

    // The close box ends the dialog like Cancel.
    op.then(ScriptedOperator::closeWindow());
    EXPECT_FALSE(ShowDBConnect());
    EXPECT_EQ(DBName, "windlg");
    EXPECT_EQ(op.unexpected(), 0);
}

// A server that accepts the connection and never answers: the dialog gives up after the
// connection time-out (15 s unless set; 2 s here), shows its notice and stays usable, and the
// window thread goes on running its timers meanwhile. The opening leaves the window thread once,
// where a run's server work does (the main window's runOffThread), called on the window thread.
TEST_F(WindowFixture, ConnectionDialogGivesUpOnAServerThatNeverAnswers)
{
    EXPECT_EQ(db::TADOConnection().ConnectionTimeout, 15);
    const testsupport::SilentListener listener;
    const std::string silent = "127.0.0.1," + std::to_string(listener.port());
    DM->ADOSqlServer.ConnectionTimeout = 2;

    static int ticksWhileConnecting;
    ticksWhileConnecting = 0;
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) {
        if (winui::busy())
            ++ticksWhileConnecting;
    });
    std::vector<bool> hopsFromWindowThread;
    const ServerWorkRunner previous =
        setServerWorkRunner([&hopsFromWindowThread](const std::function<void()>& work) {
            hopsFromWindowThread.push_back(winui::onUiThread());
            winui::runOffThread(work);
        });
    HWND dialog = nullptr;
    op.then(ScriptedOperator::inspect([&dialog](HWND modal) { dialog = modal; },
                                      ScriptedOperator::connectTo(silent, "sa", "x", "shop")))
        .then(ScriptedOperator::press(platform::IDOK))
        .then(ScriptedOperator::inspect(
            [&dialog](HWND modal) {
                EXPECT_EQ(modal, dialog) << "the dialog is still open";
                EXPECT_TRUE(IsWindowEnabled(modal)) << "and takes input again";
            },
            ScriptedOperator::cancel()));
    EXPECT_FALSE(ShowDBConnect());
    setServerWorkRunner(previous);
    KillTimer(nullptr, timer);

    EXPECT_EQ(hopsFromWindowThread, std::vector<bool>{true})
        << "the opening left the window thread before the server work did";
    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
    EXPECT_EQ(op.texts(), std::vector<std::string>{"数据库连接失败，无法升级数据库！"});
    EXPECT_FALSE(DM->ADOSqlServer.Connected());
    EXPECT_GE(ticksWhileConnecting, 10) << "the timer ran while the dialog waited";
}

TEST_F(WindowFixture, ConnectionDialogOpensCentredOnTheMainWindow)
{
    TFrmMain main;
    main.Show();
    op.mainWindow = main.Handle();
    POINT dialogCentre{};
    op.then(ScriptedOperator::inspect([&](HWND modal) { dialogCentre = centreOf(modal); },
                                      ScriptedOperator::cancel()));
    EXPECT_FALSE(ShowDBConnect(main.Handle()));
    const POINT mainCentre = centreOf(main.Handle());
    EXPECT_LE(std::abs(dialogCentre.x - mainCentre.x), 1);
    EXPECT_LE(std::abs(dialogCentre.y - mainCentre.y), 1);
    ASSERT_EQ(op.seen.size(), 1u);
    EXPECT_TRUE(op.seen[0].ownerDisabled) << "the dialog is modal over the main window";
    EXPECT_TRUE(IsWindowEnabled(main.Handle())) << "and gives it back when it closes";
}

// --- error log window ---------------------------------------------------------------------------

TEST_F(WindowFixture, ErrorLogWindowLayoutFontAndPlace)
{
    TFrmError window;
    HWND h = window.Handle();
    EXPECT_EQ(platform::win::windowText(h), w("错误日志"));
    const SIZE client = clientSize(h);
    EXPECT_EQ(client.cx, scaledBox(h, {0, 0, 430, 213}).width);
    EXPECT_EQ(client.cy, scaledBox(h, {0, 0, 430, 213}).height);
    EXPECT_FALSE(GetWindowLongW(h, GWL_STYLE) & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));
    EXPECT_EQ(boxOf(window.dxMemo), scaledBox(h, {16, 16, 401, 153}));
    EXPECT_EQ(boxOf(window.BtnClose), scaledBox(h, {342, 180, 75, 25}));
    EXPECT_EQ(platform::win::windowText(window.BtnClose), w("关闭(&X)"));
    const LONG memo = GetWindowLongW(window.dxMemo, GWL_STYLE);
    EXPECT_TRUE(memo & ES_MULTILINE);
    EXPECT_TRUE(memo & WS_VSCROLL);
    EXPECT_FALSE(memo & (WS_HSCROLL | ES_AUTOHSCROLL)) << "long lines wrap";
    EXPECT_FALSE(memo & ES_READONLY);
    for (HWND control : {window.dxMemo, window.BtnClose}) {
        const LOGFONTW font = wintest::fontOf(control);
        EXPECT_EQ(std::wstring(font.lfFaceName), L"MS Sans Serif");
        EXPECT_EQ(font.lfHeight, -winui::scaled(11, winui::windowDpi(h)));
        EXPECT_EQ(font.lfCharSet, DEFAULT_CHARSET);
        EXPECT_EQ(font.lfWeight, FW_NORMAL);
    }
    EXPECT_EQ(GetNextDlgTabItem(h, window.dxMemo, FALSE), window.BtnClose);
    // Centred on the desktop's work area.
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(h, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const POINT centre = centreOf(h);
    EXPECT_LE(std::abs(centre.x - (monitor.rcWork.left + monitor.rcWork.right) / 2), 1);
    EXPECT_LE(std::abs(centre.y - (monitor.rcWork.top + monitor.rcWork.bottom) / 2), 1);
}

TEST_F(WindowFixture, ErrorLogWindowShowsTheLogAfreshEachTimeAndNeverWritesIt)
{
    const std::string log =
        platform::ansi("2026-12-01 jxc_bad.sql\r\nInvalid object name 'NoSuchTable'.\r\n");
    platform::writeFileBytes(errorLogPath(), log);
    std::wstring shown;
    op.then(ScriptedOperator::inspect(
        [&](HWND modal) {
            shown = platform::win::windowText(FrmError->dxMemo);
            EXPECT_EQ(GetFocus(), FrmError->dxMemo) << "the memo has the focus";
            EXPECT_EQ(platform::win::windowText(modal), w("错误日志"));
            // Typed text changes the memo only.
            SetFocus(FrmError->dxMemo);
            wintest::type(FrmError->dxMemo, L"typed");
        },
        ScriptedOperator::press(TFrmError::IdBtnClose)));
    ShowErrorLog();
    // The lines joined by CR LF, as the memo takes them; no line end after the last.
    const std::wstring logLines = w("2026-12-01 jxc_bad.sql\r\nInvalid object name 'NoSuchTable'.");
    EXPECT_EQ(shown, logLines);
    EXPECT_EQ(FrmError, nullptr);
    EXPECT_EQ(platform::readFileBytes(errorLogPath()), log) << "the log is never written";

    // The next showing reads the file again: the typed text is gone, a changed file shows.
    const std::string changed = log + platform::ansi("第二行\r\n");
    platform::writeFileBytes(errorLogPath(), changed);
    op.then(ScriptedOperator::inspect(
        [&](HWND) { shown = platform::win::windowText(FrmError->dxMemo); },
        ScriptedOperator::closeWindow()));
    ShowErrorLog();
    EXPECT_EQ(shown, logLines + w("\r\n第二行"));

    // A log that vanished: the memo stays empty, no message.
    platform::DeleteFile(errorLogPath());
    op.then(ScriptedOperator::inspect(
        [&](HWND) { shown = platform::win::windowText(FrmError->dxMemo); },
        ScriptedOperator::press(TFrmError::IdBtnClose)));
    ShowErrorLog();
    EXPECT_EQ(shown, L"");
    EXPECT_EQ(op.unexpected(), 0);
}

// Checked after every message posted before it: a thread timer fires only once the queue holds
// no posted message.
void whenPostedHandled(TIMERPROC then)
{
    SetTimer(nullptr, 0, 1, then);
}

bool g_openAfterEsc = false;

TEST_F(WindowFixture, ErrorLogWindowIgnoresEscAndClosesWithItsAccelerator)
{
    platform::writeFileBytes(errorLogPath(), "line\r\n");
    g_openAfterEsc = false;
    op.then([](HWND) {
        // Keys go through the window's loop as the keyboard sends them.
        PostMessageW(FrmError->dxMemo, WM_KEYDOWN, VK_ESCAPE, 1);
        PostMessageW(FrmError->dxMemo, WM_CHAR, VK_ESCAPE, 1);
        whenPostedHandled([](HWND, UINT, UINT_PTR id, DWORD) {
            KillTimer(nullptr, id);
            g_openAfterEsc = FrmError && IsWindowVisible(FrmError->Handle());
            if (FrmError)
                PostMessageW(FrmError->dxMemo, WM_SYSCHAR, 'x', 0x20000001);
        });
    });
    ShowErrorLog();
    EXPECT_TRUE(g_openAfterEsc) << "Esc does not close the window";
    EXPECT_EQ(FrmError, nullptr) << "Alt+X closed it";
    EXPECT_EQ(op.seen.size(), 1u);
    EXPECT_EQ(op.unexpected(), 0);
}

} // namespace

// The main window, the connection dialog and the error log window as the screen shows them under
// Wine, saved as PNG files for anyone to look at, with a check that every Chinese character of
// their captions is in the font it is drawn with (readable text, not boxes).
#include "tests/app/win/Screenshot.h"
#include "app/core/UnitDM.h"
#include "app/core/UnitPublic.h"
#include "app/win/Main.h"
#include "app/win/UnitDBConnect.h"
#include "app/win/UnitError.h"
#include "app/win/WinUi.h"
#include "controls/win/TarnEdit.h"
#include "controls/win/TarnIPEdit.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/win/Text.h"
#include "tests/app/win/ScriptedOperator.h"
#include "tests/app/win/WinTest.h"

#include <gtest/gtest.h>

#include <memory>

using wintest::ScriptedOperator;
using wintest::w;

namespace
{

// Every character beyond Latin text of every caption below the window is in its font.
void expectReadableCaptions(HWND window)
{
    int checked = 0;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        const std::wstring text = platform::win::windowText(child);
        auto* font = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
        if (text.empty() || !font)
            continue;
        HDC dc = GetDC(child);
        HGDIOBJ old = SelectObject(dc, font);
        for (wchar_t c : text) {
            if (c < 0x2000)
                continue;
            WORD glyph = 0;
            GetGlyphIndicesW(dc, &c, 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS);
            EXPECT_NE(glyph, 0xFFFF) << wintest::u8(text) << ": U+" << std::hex
                                     << static_cast<unsigned>(c) << " has no glyph";
            ++checked;
        }
        SelectObject(dc, old);
        ReleaseDC(child, dc);
    }
    EXPECT_GT(checked, 0);
}

void save(HWND window, const wchar_t* name)
{
    UpdateWindow(window);
    wintest::pump();
    const wintest::Image image = wintest::grabWindow(window);
    EXPECT_GT(image.colourCount(), 8) << "more than an empty window";
    wintest::writePng(image, wintest::screenshotPath(name));
}

class ScreenshotTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _putenv_s("JXCSJ_REGISTRY_FILE", app.file("absent.reg").c_str());
        dm = std::make_unique<TDM>();
        DM = dm.get();
    }
    void TearDown() override
    {
        DM = nullptr;
        dm.reset();
        _putenv_s("JXCSJ_REGISTRY_FILE", "");
    }
    wintest::TempDir app;
    std::unique_ptr<TDM> dm;
    ScriptedOperator op;
};

TEST_F(ScreenshotTest, MainWindowConnectionDialogAndErrorLog)
{
    TFrmMain main;
    winui::setMainWindow(main.Handle());
    main.setProgramFolder(app.path());
    main.Show();
    // A run in progress as the operator sees it: a marked step and the red status text.
    expectReadableCaptions(main.Handle());
    main.StatusBar->panel(0).Text = w("正在备份数据库...");
    main.StatusBar->repaint();
    save(main.Handle(), L"win-main.png");
    EXPECT_GT(wintest::grabWindow(main.StatusBar->Handle()).redPixels(), 10)
        << "the status text is drawn red";

    // The connection dialog over the main window, filled.
    op.then(ScriptedOperator::inspect(
        [](HWND modal) {
            FrmDBConnect->EdtPass->SetText("secret");
            FrmDBConnect->EdtDBName->SetText("shop1");
            expectReadableCaptions(modal);
            save(modal, L"win-connect.png");
            // Shape1's frame in its pen colour.
            const wintest::Image image = wintest::grabWindow(modal);
            POINT origin{0, 0};
            ClientToScreen(modal, &origin);
            RECT bounds;
            GetWindowRect(modal, &bounds);
            const int x = origin.x - bounds.left +
                          winui::scaled(DBConnectForm::Shape1.left + 10, winui::windowDpi(modal));
            const int y = origin.y - bounds.top +
                          winui::scaled(DBConnectForm::Shape1.top, winui::windowDpi(modal));
            EXPECT_EQ(image.at(x, y), 0x808040u);
        },
        ScriptedOperator::cancel()));
    ShowDBConnect(main.Handle());

    // The error log window with a log of Chinese text and a long line that wraps.
    AppDir = app.path();
    platform::writeFileBytes(
        errorLogPath(),
        platform::ansi(
            "2026-12-01 10:00:00 脚本文件：jxc_bad.sql\r\n"
            "INSERT INTO NoSuchTable VALUES (1)\r\n"
            "对象名 'NoSuchTable' 无效。这一行很长，在备忘录的宽度处换行而不是横向滚动。\r\n"));
    op.then(ScriptedOperator::inspect(
        [](HWND modal) {
            expectReadableCaptions(modal);
            save(modal, L"win-error-log.png");
            // The memo's scroll bar is drawn, not left as the black of an unpainted frame.
            const wintest::Image image = wintest::grabWindow(modal);
            RECT window, memo;
            GetWindowRect(modal, &window);
            GetWindowRect(FrmError->dxMemo, &memo);
            const int x = memo.right - window.left - GetSystemMetrics(SM_CXVSCROLL) / 2 - 1;
            const int y = (memo.top + memo.bottom) / 2 - window.top;
            EXPECT_NE(image.at(x, y), 0u) << "the scroll bar at " << x << "," << y;
        },
        ScriptedOperator::press(TFrmError::IdBtnClose)));
    ShowErrorLog();
    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
    winui::setMainWindow(nullptr);
}

} // namespace

// The Qt user-interface services: ShowMsg's real message box (flags, caption, return codes), the
// plain message dialog, the error box, the disk prompt, the application-level error report and
// the owner-drawn status bar.
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/core/UnitPublic.h"
#include "app/qt/QtUi.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "tests/app/qt/ScriptedOperator.h"

using widgettest::ScriptedOperator;

namespace
{

const QString MsgCaption = QStringLiteral("提示信息");
const QString AppTitle = QString::fromUtf8(ApplicationTitle);

QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

struct ShowMsgCase {
    int flags;
    QMessageBox::StandardButton press;
    QMessageBox::Icon icon;
    QStringList buttons;
    int result;
};

} // namespace

TEST(QtUi, ShowMsgShowsTheFlagsButtonsAndIconAndReturnsTheButtonCode)
{
    const std::vector<ShowMsgCase> cases = {
        // A bare stop icon becomes the exclamation icon.
        {0x10, QMessageBox::Ok, QMessageBox::Warning, {u("确定")}, 1},
        // The stop bit together with others is used as given.
        {0x11, QMessageBox::Ok, QMessageBox::Critical, {u("确定"), u("取消")}, 1},
        {0x11, QMessageBox::Cancel, QMessageBox::Critical, {u("确定"), u("取消")}, 2},
        {0x30, QMessageBox::Ok, QMessageBox::Warning, {u("确定")}, 1},
        {0x24, QMessageBox::Yes, QMessageBox::Question, {u("是(&Y)"), u("否(&N)")}, 6},
        {0x24, QMessageBox::No, QMessageBox::Question, {u("是(&Y)"), u("否(&N)")}, 7},
        {0x40, QMessageBox::Ok, QMessageBox::Information, {u("确定")}, 1},
    };
    for (const ShowMsgCase& c : cases) {
        SCOPED_TRACE(c.flags);
        ScriptedOperator op;
        op.then(ScriptedOperator::press(c.press));
        const int result = ShowMsg(platform::ansi("数据库升级完成！"), c.flags);
        EXPECT_EQ(result, c.result);
        ASSERT_EQ(op.seen.size(), 1u);
        EXPECT_EQ(op.seen[0].className, QLatin1String("QMessageBox"));
        EXPECT_EQ(op.seen[0].title, MsgCaption);
        EXPECT_EQ(op.seen[0].text, u("数据库升级完成！"));
        EXPECT_EQ(op.seen[0].icon, c.icon);
        QStringList buttons = op.seen[0].buttons;
        buttons.sort();
        QStringList expected = c.buttons;
        expected.sort();
        EXPECT_EQ(buttons, expected);
        EXPECT_EQ(op.seen[0].defaultButton, c.buttons.first());
        EXPECT_EQ(op.unexpected(), 0);
    }
}

// Esc or the close box on the question answers No, so that nothing is restored by accident; on a
// notice they answer OK.
TEST(QtUi, EscAndTheCloseBoxAnswerNoToTheQuestion)
{
    const auto esc = [](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); };
    const struct {
        int flags;
        ScriptedOperator::Action answer;
        int result;
    } cases[] = {
        {0x24, esc, platform::IDNO},
        {0x24, ScriptedOperator::closeWindow(), platform::IDNO},
        {0x30, esc, platform::IDOK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        ScriptedOperator op;
        op.then(c.answer);
        EXPECT_EQ(ShowMsg(platform::ansi("数据库升级失败，是否强制还原数据库？"), c.flags),
                  c.result);
        EXPECT_TRUE(op.done());
        EXPECT_EQ(op.unexpected(), 0);
    }
}

TEST(QtUi, MessageBoxIsApplicationModalAndShowsMarkupAsPlainText)
{
    ScriptedOperator op;
    op.then(ScriptedOperator::inspect(
        [](QWidget* modal) { EXPECT_EQ(modal->windowModality(), Qt::ApplicationModal); },
        ScriptedOperator::pressOk()));
    // Server messages may hold "<": they must reach the person as written.
    ShowMsg(platform::ansi("列 <b>名</b> 无效"), 0x30);
    ASSERT_EQ(op.seen.size(), 1u);
    EXPECT_EQ(op.seen[0].text, u("列 <b>名</b> 无效"));
}

TEST(QtUi, PlainMessageDialogHasNoIconOneOkAndTheApplicationTitle)
{
    ScriptedOperator op;
    op.then(ScriptedOperator::pressOk());
    platform::ui().messageDialog(platform::ansi("升级数据库失败：对象名 'x' 无效。"));
    ASSERT_EQ(op.seen.size(), 1u);
    EXPECT_EQ(op.seen[0].title, AppTitle);
    EXPECT_EQ(op.seen[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(op.seen[0].buttons, QStringList{u("确定")});
    EXPECT_EQ(op.seen[0].text, u("升级数据库失败：对象名 'x' 无效。"));
}

// The plain message dialog belongs to the main window, as every box does, so that it cannot go
// behind it; it stands centred on the screen, not on the window.
TEST(QtUi, PlainMessageDialogBelongsToTheMainWindowAndStandsCentredOnTheScreen)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget main;
    main.setObjectName(QStringLiteral("FrmMain"));
    main.setFixedSize(584, 284);
    main.move(area.topLeft() + QPoint(20, 30));
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    ScriptedOperator op;
    op.then(ScriptedOperator::inspect(
        [&](QWidget* modal) {
            EXPECT_EQ(modal->parentWidget(), &main);
            EXPECT_EQ(modal->windowModality(), Qt::ApplicationModal);
            const QPoint offset = modal->frameGeometry().center() - area.center();
            EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << "," << offset.y();
        },
        ScriptedOperator::pressOk()));
    platform::ui().messageDialog(platform::ansi("升级数据库失败：对象名 'x' 无效。"));
    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
}

TEST(QtUi, ErrorBoxAndDiskPrompt)
{
    ScriptedOperator op;
    op.then(ScriptedOperator::pressOk())
        .then(ScriptedOperator::pressOk())
        .then(ScriptedOperator::press(QMessageBox::Cancel));
    platform::ui().errorBox("Compression error");
    EXPECT_TRUE(platform::ui().diskPrompt("Please insert disk 2 and click OK to continue.",
                                          "/x/Data1.002"));
    EXPECT_FALSE(platform::ui().diskPrompt("Please insert disk 3 and click OK to continue.",
                                           "/x/Data1.003"));
    ASSERT_EQ(op.seen.size(), 3u);
    EXPECT_EQ(op.seen[0].icon, QMessageBox::Critical);
    EXPECT_EQ(op.seen[0].text, QLatin1String("Compression error"));
    EXPECT_EQ(op.seen[0].buttons.size(), 1);
    EXPECT_EQ(op.seen[1].icon, QMessageBox::Information);
    EXPECT_EQ(op.seen[1].buttons.size(), 2);
    EXPECT_EQ(op.seen[2].text, QLatin1String("Please insert disk 3 and click OK to continue."));
}

TEST(QtUi, ProcessMessagesRunsPendingEvents)
{
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    platform::ui().processMessages();
    EXPECT_TRUE(ran);
}

// An error leaving an event handler is shown with the application title and the stop icon,
// and the program goes on: the next event is handled normally.
TEST(QtUi, ErrorEscapingAHandlerIsReportedAndTheProgramGoesOn)
{
    struct Thrower : QObject {
        int handled = 0;
        bool event(QEvent* e) override
        {
            if (e->type() != QEvent::User)
                return QObject::event(e);
            ++handled;
            if (handled == 1)
                throw platform::EInOutError(platform::ansi("无法写入文件：只读文件系统"));
            if (handled == 2)
                throw std::runtime_error("Cannot read archive");
            return true;
        }
    } thrower;

    ScriptedOperator op;
    op.then(ScriptedOperator::pressOk()).then(ScriptedOperator::pressOk());
    for (int i = 0; i < 3; ++i) {
        QEvent event(QEvent::User);
        QApplication::sendEvent(&thrower, &event);
    }
    EXPECT_EQ(thrower.handled, 3);
    ASSERT_EQ(op.seen.size(), 2u);
    for (const auto& s : op.seen) {
        EXPECT_EQ(s.title, AppTitle);
        EXPECT_EQ(s.icon, QMessageBox::Critical);
        EXPECT_EQ(s.buttons.size(), 1);
    }
    EXPECT_EQ(op.seen[0].text, u("无法写入文件：只读文件系统"));
    EXPECT_EQ(op.seen[1].text, QLatin1String("Cannot read archive"));

    // The guard around a handler reports in the same way.
    op.then(ScriptedOperator::pressOk());
    bool after = false;
    runGuarded([&] {
        throw platform::Exception(platform::ansi("错误的数据: 长度"));
        after = true;
    });
    EXPECT_FALSE(after);
    ASSERT_EQ(op.seen.size(), 3u);
    EXPECT_EQ(op.seen[2].text, u("错误的数据: 长度"));
    EXPECT_EQ(op.unexpected(), 0);
}

TEST(QtUi, StatusBarPanelsAreDrawnByTheirHandler)
{
    TStatusBar bar;
    bar.resize(584, 19);
    TStatusPanelItem& first = bar.addPanel();
    first.Width = 50;
    EXPECT_EQ(first.ID, 0);
    // The one panel is also the last and stretches to the right edge.
    EXPECT_EQ(bar.panelRect(0).right(), 584 - 2);

    // A handler receives the panel with its number and the rectangle inside the bevel.
    std::vector<int> ids;
    QRect drawnRect;
    bar.OnDrawPanel = [&](TStatusBar*, const TStatusPanelItem& p, QPainter&, const QRect& r) {
        ids.push_back(p.ID);
        drawnRect = r;
    };
    bar.grab();
    ASSERT_EQ(ids, std::vector<int>{0});
    EXPECT_EQ(drawnRect, bar.panelRect(0));
}

TEST(QtUi, LocaleOfCodePageNamesTheLanguageOfTheCodePage)
{
    const struct {
        const char* codePage;
        const char* locale;
    } cases[] = {
        {"CP936", "zh_CN"},  {"cp936", "zh_CN"}, {"GB2312", "zh_CN"}, {"GB18030", "zh_CN"},
        {"EUC-CN", "zh_CN"}, {"BIG5", "zh_TW"},  {"CP950", "zh_TW"},  {"SHIFT_JIS", "ja"},
        {"CP949", "ko"},     {"CP1252", ""},     {"UTF-8", ""},       {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(localeOfCodePage(c.codePage), QString::fromLatin1(c.locale)) << c.codePage;
}

// The test program loads the toolkit's translations as the window program does: with the
// default code page the save dialog's own buttons are Chinese.
TEST(QtUi, ToolkitTextsAreInTheLanguageOfTheCodePage)
{
    ASSERT_EQ(platform::ansiCodePage(), "CP936");
    EXPECT_EQ(QLocale().name(), QStringLiteral("zh_CN"));
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    ASSERT_NE(buttons->button(QDialogButtonBox::Save), nullptr);
    EXPECT_TRUE(buttons->button(QDialogButtonBox::Save)->text().contains(u("保存")))
        << buttons->button(QDialogButtonBox::Save)->text().toStdString();
    EXPECT_TRUE(buttons->button(QDialogButtonBox::Cancel)->text().contains(u("取消")));
}

// A window keeps the place asked for where its frame fits on the available area of the screen;
// otherwise it moves just far enough; one larger than the area keeps its top-left corner on it.
TEST(QtUi, WindowsArePlacedFullyOnTheAvailableScreenArea)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        const char* name;
        QSize size;
        QPoint wanted;
        QPoint expected; // frame top-left; (-1, -1): moved to touch the right and bottom edges
    } cases[] = {
        {"fits", {300, 200}, area.topLeft() + QPoint(10, 20), area.topLeft() + QPoint(10, 20)},
        {"off the right and bottom", {300, 200}, area.bottomRight() - QPoint(50, 50), {-1, -1}},
        {"off the left and top", {300, 200}, area.topLeft() - QPoint(80, 90), area.topLeft()},
        {"larger than the screen", area.size() + QSize(100, 100), area.topLeft() + QPoint(5, 5),
         area.topLeft()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.setFixedSize(c.size);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        placeOnScreen(&window, c.wanted);
        const QRect frame = window.frameGeometry();
        if (c.expected == QPoint(-1, -1)) {
            EXPECT_EQ(frame.right(), area.right());
            EXPECT_EQ(frame.bottom(), area.bottom());
        } else {
            EXPECT_EQ(frame.topLeft(), c.expected);
        }
        if (c.size.width() < area.width()) {
            EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y();
        }
    }
}

// A dialog centres on its owner; near the screen's edge it stays fully on the screen.
TEST(QtUi, DialogsCentreOnTheirOwnerWithinTheScreen)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    for (const QPoint ownerAt :
         {area.topLeft() + QPoint(100, 80), area.topLeft() - QPoint(150, 100),
          area.bottomRight() - QPoint(120, 90)}) {
        SCOPED_TRACE(ownerAt.x());
        QWidget owner;
        owner.setFixedSize(400, 300);
        owner.move(ownerAt);
        owner.show();
        QWidget dialog;
        dialog.setFixedSize(323, 206);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        placeCentred(&dialog, &owner);
        const QRect frame = dialog.frameGeometry();
        EXPECT_TRUE(area.contains(frame));
        if (area.contains(owner.frameGeometry())) {
            const QPoint offset = frame.center() - owner.frameGeometry().center();
            EXPECT_LE(offset.manhattanLength(), 2);
        }
    }
}

// Notices stand centred on the main window, also while another dialog is in front of it.
TEST(QtUi, NoticesCentreOnTheMainWindow)
{
    QWidget main;
    main.setObjectName(QStringLiteral("FrmMain"));
    main.setFixedSize(584, 284);
    main.move(QGuiApplication::primaryScreen()->availableGeometry().topLeft() + QPoint(20, 30));
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    QDialog front;
    front.setFixedSize(200, 100);
    front.move(main.frameGeometry().bottomRight() - QPoint(150, 50));
    const auto centredOnMain = [&](QWidget* modal) {
        const QPoint offset = modal->frameGeometry().center() - main.frameGeometry().center();
        EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << "," << offset.y();
    };
    ScriptedOperator op;
    op.then(ScriptedOperator::inspect(centredOnMain, ScriptedOperator::pressOk()))
        .then([](QWidget* modal) {
            ShowMsg(platform::ansi("数据库连接失败，无法升级数据库！"), 0x30);
            static_cast<QDialog*>(modal)->reject();
        })
        .then(ScriptedOperator::inspect(centredOnMain, ScriptedOperator::pressOk()));
    ShowMsg(platform::ansi("数据库升级完成！"), 0x30);
    front.exec();
    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
}

// The application object gives every window the project's icon, in every rendered size.
TEST(QtUi, WindowsCarryTheApplicationIcon)
{
    const QIcon icon = applicationIcon();
    for (const int size : {16, 32, 48, 256}) {
        SCOPED_TRACE(size);
        const QPixmap pixmap = icon.pixmap(size, size);
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_EQ(pixmap.size(), QSize(size, size));
    }
    QWidget window;
    EXPECT_EQ(window.windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
    EXPECT_FALSE(window.windowIcon().availableSizes().isEmpty());
}

// The second-button flag makes No the default button of a question (the repeated-package
// question): Enter then answers No.
TEST(QtUi, SecondButtonFlagMakesNoTheDefault)
{
    ScriptedOperator op;
    op.then(ScriptedOperator::press(QMessageBox::No));
    EXPECT_EQ(ShowMsg(platform::ansi("确定要再次升级吗？"),
                      platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2),
              platform::IDNO);
    ASSERT_EQ(op.seen.size(), 1u);
    EXPECT_EQ(op.seen[0].icon, QMessageBox::Question);
    EXPECT_EQ(op.seen[0].defaultButton, u("否(&N)"));
    EXPECT_EQ(op.unexpected(), 0);
}

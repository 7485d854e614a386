// The error log window: the log read afresh at every showing as code page text, editable but
// never saved, Esc ignored, the window destroyed after each showing also when reading fails.
#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/core/UnitPublic.h"
#include "app/qt/UnitError.h"
#include "platform/CodePage.h"
#include "tests/app/qt/ScriptedOperator.h"
#include "tests/support/TempFolder.h"

using widgettest::ScriptedOperator;

namespace
{

class UnitErrorTest : public ::testing::Test
{
protected:
    void SetUp() override { AppDir = folder.path(); }
    void TearDown() override { AppDir.clear(); }

    std::string logPath() const { return folder.file("UpdateError.Txt"); }

    testsupport::TempFolder folder;
};

// Reads what the window shows, types into it, and closes it by its button.
ScriptedOperator::Action readTypeAndClose(QString& shown, bool& wasModal)
{
    return [&shown, &wasModal](QWidget* modal) {
        auto* memo = modal->findChild<QPlainTextEdit*>(QStringLiteral("dxMemo"));
        shown = memo->toPlainText();
        wasModal = modal == FrmError && FrmError->isModal();
        QTest::keyClicks(memo, QStringLiteral("typed"));
        modal->findChild<QPushButton*>(QStringLiteral("BtnClose"))->click();
    };
}

} // namespace

TEST_F(UnitErrorTest, EachShowingReadsTheLogAfreshAndNeverWritesIt)
{
    const std::string first = platform::ansi("--2026-12-13 01:02:03  脚本文件：数据库备份\r\n"
                                             "--BACKUP DATABASE [demo]\r\n对象名 'x' 无效。\r\n");
    folder.write("UpdateError.Txt", first);

    ScriptedOperator op;
    QString shown;
    bool wasModal = false;
    op.then(readTypeAndClose(shown, wasModal));
    ShowErrorLog();
    EXPECT_TRUE(op.done());
    EXPECT_TRUE(wasModal);
    EXPECT_EQ(shown, QString::fromUtf8("--2026-12-13 01:02:03  脚本文件：数据库备份\n"
                                       "--BACKUP DATABASE [demo]\n对象名 'x' 无效。"));
    EXPECT_EQ(FrmError, nullptr);
    // What was typed is gone; the file is as it was.
    EXPECT_EQ(folder.read("UpdateError.Txt"), first);

    // Lone CR and LF end lines too; a NUL ends the text.
    folder.write("UpdateError.Txt", std::string("a\rb\nc\r\n\r\nd") + '\0' + "hidden");
    op.then(readTypeAndClose(shown, wasModal));
    ShowErrorLog();
    EXPECT_EQ(shown, QStringLiteral("a\nb\nc\n\nd"));
    EXPECT_EQ(FrmError, nullptr);
}

TEST_F(UnitErrorTest, WindowLayoutWrapsLongLinesAndIgnoresEsc)
{
    folder.write("UpdateError.Txt", std::string(2000, 'x') + "\r\n");
    ScriptedOperator op;
    op.then([](QWidget* modal) {
        auto* frm = qobject_cast<TFrmError*>(modal);
        ASSERT_NE(frm, nullptr);
        EXPECT_EQ(frm->windowTitle(), QString::fromUtf8("错误日志"));
        EXPECT_EQ(frm->size(), QSize(430, 213));
        EXPECT_EQ(frm->dxMemo->geometry(), QRect(16, 16, 401, 153));
        EXPECT_EQ(frm->BtnClose->geometry(), QRect(342, 180, 75, 25));
        EXPECT_EQ(frm->BtnClose->text(), QString::fromUtf8("关闭(&X)"));
        EXPECT_FALSE(frm->dxMemo->isReadOnly());
        EXPECT_EQ(frm->font().pixelSize(), 11);
        EXPECT_EQ(frm->font().families().value(0), QStringLiteral("MS Sans Serif"));
        EXPECT_EQ(frm->dxMemo->font(), frm->font());
        // Centred on the desktop, not placed over the main window.
        const QPoint offCentre =
            frm->geometry().center() - frm->screen()->availableGeometry().center();
        EXPECT_LE(offCentre.manhattanLength(), 2) << offCentre.x() << "," << offCentre.y();
        EXPECT_EQ(frm->focusWidget(), frm->dxMemo);
        EXPECT_EQ(frm->dxMemo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        // Wrapped at the memo's width, not scrolled sideways.
        EXPECT_EQ(frm->dxMemo->horizontalScrollBar()->maximum(), 0);
        EXPECT_GT(frm->dxMemo->document()->lineCount(), 1);
        QTest::keyClick(frm, Qt::Key_Escape);
        QTest::keyClick(frm->dxMemo, Qt::Key_Escape);
        EXPECT_TRUE(frm->isVisible());
        frm->close(); // the close box
    });
    ShowErrorLog();
    EXPECT_TRUE(op.done());
    EXPECT_EQ(FrmError, nullptr);
}

TEST_F(UnitErrorTest, LogGoneBeforeShowingLeavesTheMemoEmpty)
{
    ScriptedOperator op;
    QString shown = QStringLiteral("not read");
    bool wasModal = false;
    op.then(readTypeAndClose(shown, wasModal));
    ShowErrorLog();
    EXPECT_EQ(shown, QString());
    EXPECT_EQ(op.texts(), QStringList());
}

// A log that exists but cannot be read: the error is reported with the application title, the
// window is still shown with an empty memo, and it is destroyed when closed.
TEST_F(UnitErrorTest, ReadErrorIsReportedAndTheWindowStillShows)
{
    // A socket file exists as a file but cannot be opened for reading.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = logPath();
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    ScriptedOperator op;
    QString shown = QStringLiteral("not read");
    bool wasModal = false;
    op.then(ScriptedOperator::pressOk()).then(readTypeAndClose(shown, wasModal));
    ShowErrorLog();
    ::close(fd);
    EXPECT_TRUE(op.done());
    ASSERT_EQ(op.seen.size(), 2u);
    EXPECT_EQ(op.seen[0].className, QLatin1String("QMessageBox"));
    EXPECT_EQ(op.seen[0].title, QString::fromUtf8(ApplicationTitle));
    EXPECT_EQ(op.seen[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(op.seen[0].text.contains(QStringLiteral("UpdateError.Txt")))
        << op.seen[0].text.toStdString();
    EXPECT_EQ(op.seen[1].className, QLatin1String("TFrmError"));
    EXPECT_EQ(shown, QString());
    EXPECT_EQ(FrmError, nullptr);
}

// Renders the main window, the connection dialog and the error log window to PNG files under
// the build folder (screenshots/), so that anyone can look at them, and checks that the fonts
// the captions are drawn with hold every Chinese character of them (readable text, not boxes).
#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/core/UnitPublic.h"
#include "app/qt/Main.h"
#include "app/qt/QtUi.h"
#include "app/qt/UnitDBConnect.h"
#include "app/qt/UnitError.h"
#include "platform/CodePage.h"
#include "tests/support/TempFolder.h"
#include "tests/widgets/ScriptedOperator.h"

using widgettest::ScriptedOperator;

namespace
{

QString screenshotPath(const char* name)
{
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    return QStringLiteral(SCREENSHOT_DIR "/%1.png").arg(QString::fromLatin1(name));
}

// Every character of every caption below the window is in the font it is drawn with.
void expectReadableCaptions(QWidget* window)
{
    const auto widgets = window->findChildren<QWidget*>();
    int checked = 0;
    for (QWidget* w : widgets) {
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w))
            text = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            text = button->text();
        else if (auto* bar = qobject_cast<TStatusBar*>(w))
            text = bar->panel(0).Text;
        const QFontMetrics metrics(w->font());
        for (const char32_t c : text.toUcs4()) {
            if (c < 0x2000)
                continue; // Latin text and blanks
            EXPECT_TRUE(metrics.inFontUcs4(c))
                << w->objectName().toStdString() << ": U+" << std::hex << static_cast<unsigned>(c)
                << " is not in " << QFontInfo(w->font()).family().toStdString();
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

// The image is more than an empty window: several colours appear.
void expectDrawn(const QPixmap& pixmap)
{
    const QImage image = pixmap.toImage();
    ASSERT_FALSE(image.isNull());
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 8);
}

} // namespace

TEST(Screenshots, MainWindowConnectionDialogAndErrorLog)
{
    testsupport::TempFolder app;
    testsupport::TempFolder tmp;
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string oldTmpDir = oldTmp ? oldTmp : "";
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    ::setenv("JXCSJ_REGISTRY_FILE", app.file("absent.reg").c_str(), 1);

    TFrmMain frm;
    FrmMain = &frm;
    frm.setProgramFolder(app.path());
    frm.show();
    // The ready state's status line, as a package beside the program gives it.
    frm.StatusBar->panel(0).Text = QString::fromUtf8("点击[升级]按钮即可进行升级");
    const QPixmap main = frm.grab();
    EXPECT_TRUE(main.save(screenshotPath("main-window")));
    expectDrawn(main);
    expectReadableCaptions(&frm);

    ScriptedOperator op;
    op.then(ScriptedOperator::inspect(
        [](QWidget* modal) {
            const QPixmap dialog = modal->grab();
            EXPECT_TRUE(dialog.save(screenshotPath("connection-dialog")));
            expectDrawn(dialog);
            expectReadableCaptions(modal);
        },
        ScriptedOperator::pressNamed(QStringLiteral("BtnCancel"))));
    EXPECT_FALSE(ShowDBConnect());

    app.write("UpdateError.Txt",
              platform::ansi(
                  "--2026-12-13 01:02:03  脚本文件：jxc_goods_view.sql\r\n"
                  "--CREATE VIEW v_Goods AS SELECT * FROM Goods\r\n\r\n对象名 'Goods' 无效。\r\n"));
    AppDir = app.path();
    op.then(ScriptedOperator::inspect(
        [](QWidget* modal) {
            const QPixmap log = modal->grab();
            EXPECT_TRUE(log.save(screenshotPath("error-log")));
            expectDrawn(log);
            expectReadableCaptions(modal);
            auto* memo = modal->findChild<QPlainTextEdit*>(QStringLiteral("dxMemo"));
            EXPECT_TRUE(memo->toPlainText().contains(QString::fromUtf8("脚本文件")));
        },
        ScriptedOperator::closeWindow()));
    ShowErrorLog();
    EXPECT_TRUE(op.done());
    FrmMain = nullptr;
    ::unsetenv("JXCSJ_REGISTRY_FILE");
    if (oldTmp)
        ::setenv("TMPDIR", oldTmpDir.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

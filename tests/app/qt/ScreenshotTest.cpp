// Renders the main window, the connection dialog, the save dialog and the error log window to
// PNG files under the build folder (screenshots/), so that anyone can look at them, and checks
// that the fonts the captions are drawn with hold every Chinese character of them (readable text,
// not boxes). The same windows at twice the scale on a 1280 x 800 screen stay on the screen.
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/core/UnitPublic.h"
#include "app/qt/Main.h"
#include "app/qt/QtUi.h"
#include "app/qt/UnitDBConnect.h"
#include "app/qt/UnitError.h"
#include "platform/CodePage.h"
#include "tests/app/qt/ScriptedOperator.h"
#include "tests/support/TempFolder.h"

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

bool holdsChinese(const QString& text)
{
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
}

// The save dialog speaks the toolkit's Chinese: its title, the name label and the Save button.
void expectChineseSaveDialog(QWidget* modal)
{
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr) << modal->metaObject()->className();
    EXPECT_TRUE(holdsChinese(dialog->windowTitle())) << dialog->windowTitle().toStdString();
    auto* nameLabel = dialog->findChild<QLabel*>(QStringLiteral("fileNameLabel"));
    ASSERT_NE(nameLabel, nullptr);
    EXPECT_TRUE(holdsChinese(nameLabel->text())) << nameLabel->text().toStdString();
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    QPushButton* save = buttons->button(QDialogButtonBox::Save);
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(holdsChinese(save->text())) << save->text().toStdString();
}

// The program's surroundings for one test: a program folder without a package, a temporary
// folder of its own, no registry key.
class ProgramSurroundings
{
public:
    ProgramSurroundings()
    {
        if (const char* old = std::getenv("TMPDIR"))
            m_oldTmpDir = old;
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        ::setenv("JXCSJ_REGISTRY_FILE", app.file("absent.reg").c_str(), 1);
    }
    ~ProgramSurroundings()
    {
        FrmMain = nullptr;
        ::unsetenv("JXCSJ_REGISTRY_FILE");
        if (m_oldTmpDir)
            ::setenv("TMPDIR", m_oldTmpDir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    ProgramSurroundings(const ProgramSurroundings&) = delete;
    ProgramSurroundings& operator=(const ProgramSurroundings&) = delete;

    testsupport::TempFolder app;
    testsupport::TempFolder tmp;

private:
    std::optional<std::string> m_oldTmpDir;
};

std::string text(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
           "x" + std::to_string(r.height());
}

// A window lies fully within the area; one larger than the area keeps its top-left corner on it.
void expectOnScreen(const QWidget* window, const QRect& area)
{
    const QRect frame = window->frameGeometry();
    if (frame.width() <= area.width() && frame.height() <= area.height())
        EXPECT_TRUE(area.contains(frame))
            << window->metaObject()->className() << " at " << text(frame) << " on " << text(area);
    else
        EXPECT_TRUE(area.contains(frame.topLeft()))
            << window->metaObject()->className() << " at " << text(frame) << " on " << text(area);
}

} // namespace

TEST(Screenshots, MainWindowConnectionDialogAndErrorLog)
{
    ProgramSurroundings surroundings;
    const testsupport::TempFolder& app = surroundings.app;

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

    // The save dialog as the upgrade shows it, in the toolkit's Chinese.
    op.then(ScriptedOperator::inspect(
        [](QWidget* modal) {
            const QPixmap dialog = modal->grab();
            EXPECT_TRUE(dialog.save(screenshotPath("save-dialog")));
            expectDrawn(dialog);
            expectChineseSaveDialog(modal);
            expectReadableCaptions(modal);
        },
        ScriptedOperator::cancel()));
    EXPECT_FALSE(frm.SaveDialog.Execute(&frm));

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
}

// Registered to run at QT_SCALE_FACTOR=2 on an offscreen screen of 1280 x 800 device pixels, that
// is 640 x 400 in the toolkit's units: the main window, which would reach below the screen at its
// designed place, moves up onto it; the connection dialog centres on it; the save dialog, taller
// than the screen at the size it asks for, shrinks onto it; the error log window stays on it.
TEST(ScaledScreenshots, WindowsStayOnA1280x800ScreenAtScale2)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    if (screen->devicePixelRatio() != 2 || screen->geometry().size() != QSize(640, 400))
        GTEST_SKIP() << "needs QT_SCALE_FACTOR=2 on a 1280x800 screen (its own test entry)";
    const QRect area = screen->availableGeometry();
    ProgramSurroundings surroundings;

    TFrmMain frm;
    FrmMain = &frm;
    frm.setProgramFolder(surroundings.app.path());
    frm.show();
    // The window is moved once it is shown and its frame is known.
    EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(frm.frameGeometry()); }, 5000));
    expectOnScreen(&frm, area);
    EXPECT_EQ(frm.size(), QSize(584, 284)) << "the designed size in the toolkit's units";
    const QPixmap main = frm.grab();
    EXPECT_EQ(main.devicePixelRatio(), 2.0);
    EXPECT_TRUE(main.save(screenshotPath("main-window-scale2")));
    expectDrawn(main);

    ScriptedOperator op;
    op.then(ScriptedOperator::inspect(
        [&](QWidget* modal) {
            expectOnScreen(modal, area);
            const QPoint offset = modal->frameGeometry().center() - frm.frameGeometry().center();
            EXPECT_LE(offset.manhattanLength(), 2) << "not centred on the main window";
            EXPECT_TRUE(modal->grab().save(screenshotPath("connection-dialog-scale2")));
        },
        ScriptedOperator::pressNamed(QStringLiteral("BtnCancel"))));
    EXPECT_FALSE(ShowDBConnect());

    op.then(ScriptedOperator::inspect(
        [&](QWidget* modal) {
            // It would be taller than the screen at the size it asks for; it shrinks to fit.
            EXPECT_GT(modal->sizeHint().height(), area.height());
            EXPECT_TRUE(area.contains(modal->frameGeometry()))
                << text(modal->frameGeometry()) << " on " << text(area);
            expectChineseSaveDialog(modal);
            EXPECT_TRUE(modal->grab().save(screenshotPath("save-dialog-scale2")));
        },
        ScriptedOperator::cancel()));
    EXPECT_FALSE(frm.SaveDialog.Execute(&frm));

    surroundings.app.write("UpdateError.Txt", platform::ansi("--脚本文件：a.sql\r\n"));
    AppDir = surroundings.app.path();
    op.then(ScriptedOperator::inspect(
        [&](QWidget* modal) {
            expectOnScreen(modal, area);
            EXPECT_TRUE(modal->grab().save(screenshotPath("error-log-scale2")));
        },
        ScriptedOperator::closeWindow()));
    ShowErrorLog();
    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
}

// The main window driven as an operator would: the real connection dialog, save dialog and
// message boxes answered by a scripted operator, the real ODBC driver talking to tdsstandin.
// Button states, step labels, status texts, failures and the restore are checked at the moments
// the operator sees them and after each handler.
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QEvent>
#include <QFileDialog>
#include <QFont>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app/core/DatabaseLock.h"
#include "app/core/FormDesign.h"
#include "app/core/UnitDM.h"
#include "app/core/UnitPublic.h"
#include "app/qt/Main.h"
#include "app/qt/QtUi.h"
#include "app/qt/UnitError.h"
#include "archive/Backup.h"
#include "archive/BackupWriter.h"
#include "db/Ado.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "tests/app/qt/ScriptedOperator.h"
#include "tests/app/qt/WindowRun.h"
#include "tests/support/Package.h"
#include "tests/support/SilentListener.h"
#include "tests/support/Standin.h"
#include "tests/support/TempFolder.h"
#include "tests/support/UiPulse.h"
#include "tests/support/WindowBehaviour.h"

using widgettest::ScriptedOperator;
using Action = ScriptedOperator::Action;

namespace
{

QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

std::string repeated(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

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
    return {frm.BtnUpdate->isEnabled(), frm.BtnError->isEnabled(), frm.BtnRestore->isEnabled(),
            frm.BtnClose->isEnabled()};
}
const Buttons AllEnabled{true, true, true, true};
const Buttons Ready{true, false, false, true};
const Buttons Running{false, false, false, true};

bool isMarked(const QLabel* label)
{
    return label->text().startsWith(u("→  ")) && label->font().bold();
}

// The labels of the step column that are marked.
QStringList markedLabels(const TFrmMain& frm)
{
    QStringList out;
    for (const QLabel* l :
         {frm.LabConnect, frm.LabBackup, frm.LabUpdate, frm.LabFinish, frm.LabRestore}) {
        if (isMarked(l))
            out << l->objectName();
        else
            EXPECT_FALSE(l->font().bold()) << l->objectName().toStdString();
    }
    return out;
}

// Records the status text each time the status bar paints, skipping repeats.
class StatusRecorder : public QObject
{
public:
    explicit StatusRecorder(TStatusBar* bar) : m_bar(bar) { bar->installEventFilter(this); }
    QStringList texts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_bar && event->type() == QEvent::Paint) {
            const QString text = m_bar->panel(0).Text;
            if (texts.isEmpty() || texts.last() != text)
                texts << text;
        }
        return false;
    }

private:
    TStatusBar* m_bar;
};

// The main window, noting every status text it takes on the user-interface thread, in order:
// texts set in a row between two paints are painted only as the last of them.
class RecordingFrmMain : public TFrmMain
{
public:
    QStringList statusTexts;

    void setStatusText(const std::string& text) override
    {
        if (onUiThread())
            statusTexts << qstr(text);
        TFrmMain::setStatusText(text);
    }

    // What a stop from outside does to the dialogs that are up.
    using TFrmMain::dismissDialogs;
};

int redPixels(QWidget* widget)
{
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 180 && c.green() < 80 && c.blue() < 80)
                ++count;
        }
    return count;
}

class MainWindowTest : public widgettest::WindowRun<RecordingFrmMain>
{
public:
    std::unique_ptr<StatusRecorder> recorder;

protected:
    void windowMade() override { recorder = std::make_unique<StatusRecorder>(frm->StatusBar); }
};

// The scripts of the behaviour table shared by both windows' tests.
using behaviour::FailingScripts;
using behaviour::GoodScripts;

} // namespace

TEST(MainWindowLayout, ControlsCaptionsFontsAndTabOrderAsDesigned)
{
    TFrmMain frm;
    EXPECT_EQ(frm.windowTitle(), u("Vornel进销存(网络、连锁版)数据库升级程式"));
    EXPECT_EQ(frm.size(), QSize(584, 284));
    EXPECT_EQ(frm.pos(), QPoint(187, 158));
    EXPECT_FALSE(frm.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(frm.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(frm.font().pixelSize(), 14);

    const struct {
        const char* name;
        QRect geometry;
        const char* caption; // nullptr: no caption to check
    } controls[] = {
        {"Panel2", {0, 0, 112, 227}, nullptr},
        {"Label3", {2, 28, 76, 14}, "升级步骤=>"},
        {"LabConnect", {6, 66, 60, 12}, "连接数据库"},
        {"LabBackup", {6, 98, 60, 12}, "备份数据库"},
        {"LabUpdate", {6, 130, 60, 12}, "升级数据库"},
        {"LabFinish", {6, 162, 36, 12}, "完  成"},
        {"LabRestore", {6, 162, 60, 12}, "还原数据库"},
        {"Bevel1", {112, 0, 2, 227}, nullptr},
        {"Panel1", {125, 11, 444, 204}, nullptr},
        {"Label1", {152, 8, 56, 14}, "郑重说明"},
        {"Label2", {1, 24, 442, 179}, ""},
        {"Bevel2", {0, 227, 584, 2}, nullptr},
        {"Panel3", {0, 229, 584, 36}, nullptr},
        {"BtnUpdate", {271, 6, 75, 25}, "升级(&S)"},
        {"BtnError", {346, 6, 75, 25}, "错误(&E)"},
        {"BtnRestore", {421, 6, 75, 25}, "还原(&R)"},
        {"BtnClose", {496, 6, 75, 25}, "退出(&X)"},
        {"StatusBar", {0, 265, 584, 19}, nullptr},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        auto* w = frm.findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), c.geometry);
        if (c.caption == nullptr)
            continue;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            EXPECT_EQ(label->text(), u(c.caption));
        }
        if (auto* button = qobject_cast<QPushButton*>(w)) {
            EXPECT_EQ(button->text(), u(c.caption));
            EXPECT_EQ(button->font().pixelSize(), 13);
        }
    }
    EXPECT_TRUE(frm.Label3->font().bold());
    EXPECT_EQ(frm.Label3->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(frm.Label1->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    for (QLabel* step :
         {frm.LabConnect, frm.LabBackup, frm.LabUpdate, frm.LabFinish, frm.LabRestore}) {
        EXPECT_EQ(step->font().pixelSize(), 12);
        EXPECT_FALSE(step->font().bold());
    }
    EXPECT_TRUE(frm.LabRestore->isHidden());
    EXPECT_TRUE(frm.Label2->wordWrap());

    // Tab order BtnUpdate, BtnError, BtnRestore, BtnClose.
    EXPECT_EQ(frm.BtnUpdate->nextInFocusChain(), frm.BtnError);
    EXPECT_EQ(frm.BtnError->nextInFocusChain(), frm.BtnRestore);
    EXPECT_EQ(frm.BtnRestore->nextInFocusChain(), frm.BtnClose);

    // Window created: every button enabled.
    EXPECT_EQ(buttonsOf(frm), AllEnabled);

    EXPECT_FALSE(frm.Label1->font().bold());
    EXPECT_EQ(frm.Label1->font().pixelSize(), 14);
    EXPECT_EQ(frm.Label2->font().pixelSize(), 12);

    // Each button's "&" letter is its accelerator.
    const std::pair<QPushButton*, QKeySequence> accelerators[] = {
        {frm.BtnUpdate, QKeySequence(Qt::ALT | Qt::Key_S)},
        {frm.BtnError, QKeySequence(Qt::ALT | Qt::Key_E)},
        {frm.BtnRestore, QKeySequence(Qt::ALT | Qt::Key_R)},
        {frm.BtnClose, QKeySequence(Qt::ALT | Qt::Key_X)},
    };
    for (const auto& [button, keys] : accelerators)
        EXPECT_EQ(button->shortcut(), keys) << button->objectName().toStdString();

    // The instruction text as designed (its lines are checked with the design), unchanged on its
    // way into the toolkit's string.
    EXPECT_EQ(TFrmMain::instructionText().toStdString(), MainForm::instructionText());
}

TEST(MainWindowLayout, StatusTextIsDrawnRedAlsoBeforeFormShow)
{
    TFrmMain frm;
    frm.StatusBar->panel(0).Text = u("连接数据库...");
    EXPECT_GT(redPixels(frm.StatusBar), 10);
    // With no handler the same text is drawn in the bar's own colour.
    frm.StatusBar->OnDrawPanel = nullptr;
    EXPECT_EQ(redPixels(frm.StatusBar), 0);
}

// The panel with identity 0 is drawn red, whatever the font colour; any other panel in the
// colour it is given. The rectangle is filled with the brush, the text starts at its top-left
// corner, and nothing is drawn outside it.
TEST(MainWindowLayout, StatusBarDrawPanelFillsTheRectangleAndClipsTheText)
{
    TFrmMain frm;
    const QRect rect(20, 6, 60, 28);
    const QColor fill(0, 200, 0);
    for (const int id : {0, 1}) {
        SCOPED_TRACE(id);
        QImage image(120, 40, QImage::Format_RGB32);
        image.fill(Qt::white);
        TStatusPanelItem panel;
        panel.ID = id;
        panel.Text = u("数据库升级完成数据库升级完成数据库升级完成");
        {
            QPainter painter(&image);
            QFont font = frm.StatusBar->font();
            font.setPixelSize(12);
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.setBrush(fill);
            frm.StatusBarDrawPanel(frm.StatusBar, panel, painter, rect);
        }
        int red = 0, dark = 0, filled = 0;
        QPoint firstInk(rect.right(), rect.bottom());
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (!rect.contains(x, y)) {
                    ASSERT_EQ(c, QColor(Qt::white)) << x << "," << y;
                    continue;
                }
                if (c == fill) {
                    ++filled;
                    continue;
                }
                firstInk.setX(std::min(firstInk.x(), x));
                firstInk.setY(std::min(firstInk.y(), y));
                if (c.red() > 150 && c.green() < 100 && c.blue() < 100)
                    ++red;
                if (c.red() < 100 && c.green() < 100 && c.blue() < 100)
                    ++dark;
            }
        EXPECT_GT(filled, rect.width() * rect.height() / 4);
        EXPECT_LE(firstInk.x(), rect.left() + 3);
        EXPECT_LE(firstInk.y(), rect.top() + 4);
        if (id == 0) {
            EXPECT_GT(red, 10);
            EXPECT_EQ(dark, 0);
        } else {
            EXPECT_EQ(red, 0);
            EXPECT_GT(dark, 10);
        }
    }
}

// Without a package nothing can run: the status says so, and 升级 and 还原 stay disabled, so that
// no run backs up, sends nothing and reports success.
TEST_F(MainWindowTest, PackageMissingAtStartLeavesNothingToRun)
{
    startServer();
    showWindow();
    EXPECT_EQ(buttonsOf(*frm), (Buttons{false, false, false, true}));
    EXPECT_EQ(status(), u("升级包不存在：") + QString::fromStdString(app.file("Data1.cab")));
    EXPECT_TRUE(op.seen.empty());
    EXPECT_EQ(frm->Label2->text(), TFrmMain::instructionText());
    EXPECT_EQ(AppDir, app.path());
    EXPECT_EQ(TempDir, tmp.path());
    ASSERT_NE(ScriptList, nullptr);
    EXPECT_TRUE(ScriptList->empty());
    EXPECT_FALSE(platform::DirectoryExists(WorkDir()));

    // Nothing comes of the clicks, nor of one that reaches the handler anyway.
    op.then(connect());
    QTest::mouseClick(frm->BtnUpdate, Qt::LeftButton);
    QTest::mouseClick(frm->BtnRestore, Qt::LeftButton);
    frm->buttonClicked(WindowButton::Update);
    EXPECT_FALSE(op.done());
    EXPECT_TRUE(op.seen.empty());
    EXPECT_EQ(buttonsOf(*frm), (Buttons{false, false, false, true}));
    EXPECT_FALSE(platform::FileExists(logPath()));
}

// The reader hands the event loop each chunk while it unpacks: clicks on 升级 and 还原 during the
// start (the mouse, the accelerator, and one straight to the handler) are dropped, and nothing
// reaches the server, though the operator would answer the connection dialog at once.
TEST_F(MainWindowTest, ClicksDuringTheStartRunNothing)
{
    const std::string trace = app.file("trace.txt");
    startServer({"--trace", trace});
    std::string big;
    while (big.size() < 100 * 1024)
        big += "INSERT INTO Goods VALUES ('1001', '富士苹果');\r\n";
    writePackage({GoodScripts[0], GoodScripts[1], {"jxc_goods_more.sql", big}});
    op.then(connect())
        .then(ScriptedOperator::saveAs(backupFile("early")))
        .then(ScriptedOperator::pressOk());
    int clicksDuringTheStart = 0;
    QTimer clicker;
    clicker.setInterval(0);
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        if (!frm || !frm->starting())
            return;
        ++clicksDuringTheStart;
        QTest::mouseClick(frm->BtnUpdate, Qt::LeftButton);
        QTest::mouseClick(frm->BtnRestore, Qt::LeftButton);
        QTest::keyClick(frm.get(), Qt::Key_S, Qt::AltModifier);
        frm->buttonClicked(WindowButton::Update);
        frm->buttonClicked(WindowButton::Restore);
    });
    clicker.start();
    showWindow();
    clicker.stop();
    EXPECT_GT(clicksDuringTheStart, 0) << "the start gave the event loop no turn";
    EXPECT_TRUE(op.seen.empty());
    EXPECT_FALSE(op.done());
    EXPECT_EQ(status(), u("点击[升级]按钮即可进行升级"));
    EXPECT_EQ(buttonsOf(*frm), Ready);
    EXPECT_EQ(ScriptList->size(), 3u);
    EXPECT_FALSE(platform::FileExists(backups.file("early.dat")));
    EXPECT_TRUE(!platform::FileExists(trace) || platform::readFileBytes(trace).empty())
        << platform::readFileBytes(trace);
}

TEST_F(MainWindowTest, SuccessfulRunMarksEachStepAndReportsEveryStage)
{
    startServer();
    writePackage(GoodScripts);
    showWindow();
    EXPECT_EQ(buttonsOf(*frm), Ready);
    EXPECT_EQ(status(), u("点击[升级]按钮即可进行升级"));
    EXPECT_EQ(frm->StatusBar->fontColor(), QColor(Qt::red));
    ASSERT_NE(ScriptList, nullptr);
    EXPECT_EQ(*ScriptList, (std::vector<std::string>{"jxc_goods.sql", "jxc_goods_data.sql"}));

    // A log of an earlier run is gone as soon as the run starts.
    platform::writeFileBytes(logPath(), "old\r\n");
    op.then(check(
                [&] {
                    EXPECT_FALSE(platform::FileExists(logPath()));
                    EXPECT_EQ(buttonsOf(*frm), Running);
                    EXPECT_EQ(markedLabels(*frm), QStringList{"LabConnect"});
                    EXPECT_EQ(frm->LabConnect->text(), u("→  连接数据库"));
                    EXPECT_EQ(status(), u("连接数据库..."));
                },
                connect()))
        .then(check(
            [&] {
                EXPECT_EQ(buttonsOf(*frm), Running);
                EXPECT_EQ(markedLabels(*frm), QStringList{"LabBackup"});
                EXPECT_EQ(status(), u("设置数据库备份路径..."));
            },
            ScriptedOperator::saveAs(backupFile("shop"))))
        .then(check(
            [&] {
                EXPECT_EQ(markedLabels(*frm), QStringList{"LabFinish"});
                EXPECT_EQ(frm->LabFinish->text(), u("→  完  成"));
                EXPECT_EQ(buttonsOf(*frm), Running);
            },
            ScriptedOperator::pressOk()));
    clickUpdate();
    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
    ASSERT_EQ(op.seen.size(), 3u);
    EXPECT_EQ(op.seen[2].title, u("提示信息"));
    EXPECT_EQ(op.seen[2].text, u("数据库升级完成！"));
    EXPECT_EQ(op.seen[2].icon, QMessageBox::Warning);
    EXPECT_EQ(op.seen[2].statusText, u("数据库升级完成"));

    EXPECT_EQ(buttonsOf(*frm), Ready);
    EXPECT_EQ(markedLabels(*frm), QStringList());
    EXPECT_TRUE(frm->LabRestore->isHidden());
    EXPECT_EQ(frm->LabFinish->y(), 162);
    EXPECT_EQ(DBName, Database);
    // The chosen name gets ".dat"; the server wrote the backup there.
    EXPECT_EQ(BackupPath, backups.file("shop.dat"));
    EXPECT_TRUE(platform::FileExists(backups.file("shop.dat")));
    EXPECT_FALSE(platform::FileExists(logPath()));

    // Short scripts (10 lines or fewer) get no progress dots. While the dialog connects, the
    // status line says so.
    const QStringList expected = {
        u("连接数据库..."),
        u("正在连接数据库服务器，请稍候..."),
        u("连接数据库..."),
        u("设置数据库备份路径..."),
        u("正在备份数据库..."),
        u("升级数据库..."),
        u("正在升级脚本文件：jxc_goods.sql"),
        u("正在升级脚本文件：jxc_goods_data.sql"),
        u("数据库升级完成"),
    };
    QStringList seen = recorder->texts;
    seen.removeAll(QString());
    // The backup's progress ("正在备份数据库... 40%") and its verification's are painted as far as
    // they arrive in time.
    seen.removeIf([](const QString& text) {
        return text.startsWith(u("正在备份数据库... ")) || text.startsWith(u("正在校验数据库备份"));
    });
    EXPECT_EQ(seen, expected) << seen.join(QLatin1Char('|')).toStdString();

    // The same package again: the window asks first, No the default button; Yes goes on.
    // The save dialog offers the last name again, filters "*.dat", and has no default suffix;
    // cancelling it ends the run.
    op.then(connect())
        .then(ScriptedOperator::inspect(
            [&](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                ASSERT_NE(box, nullptr);
                EXPECT_TRUE(box->text().startsWith(u("该升级包已于 ")))
                    << box->text().toStdString();
                EXPECT_TRUE(box->text().endsWith(
                    u(" 在本数据库升级完成，再次升级可能重复写入数据。确定要再次升级吗？")));
                EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
            },
            ScriptedOperator::press(QMessageBox::Yes)))
        .then(ScriptedOperator::inspect(
            [&](QWidget* modal) {
                auto* dialog = qobject_cast<QFileDialog*>(modal);
                ASSERT_NE(dialog, nullptr);
                EXPECT_EQ(dialog->selectedFiles().value(0), backupFile("shop"));
                EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("*.dat")});
                EXPECT_EQ(dialog->defaultSuffix(), QString());
                EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
            },
            ScriptedOperator::cancel()));
    clickUpdate();
    EXPECT_TRUE(op.done());
    EXPECT_EQ(status(), u("取消数据库备份路径设置，升级终止"));
    EXPECT_EQ(buttonsOf(*frm), Ready);
    EXPECT_EQ(markedLabels(*frm), QStringList());
}

// The save dialog offers the name chosen last, so that Enter twice would write over the earlier
// backup: a file already present under the name that will be written ("shop" is written as
// "shop.dat") is replaced only after the system's question, in Chinese, which defaults to No.
TEST_F(MainWindowTest, AnExistingBackupIsReplacedOnlyAfterTheOverwriteQuestion)
{
    startServer();
    // A script that can run any number of times.
    writePackage({{"jxc_check.sql", "SELECT 1\r\nGO\r\n"}});
    showWindow();
    op.then(connect())
        .then(ScriptedOperator::saveAs(backupFile("shop")))
        .then(ScriptedOperator::pressOk());
    clickUpdate();
    ASSERT_TRUE(op.done());
    const std::string first = platform::readFileBytes(backups.file("shop.dat"));
    ASSERT_FALSE(first.empty());
    platform::writeFileBytes(backups.file("shop.dat"), "earlier backup");

    // Answered No: the dialog stays up for another name; cancelled, nothing is written.
    QString question;
    QStringList buttons;
    QString defaultButton;
    op.seen.clear();
    // The package was applied by the first run: the repeated-package question is answered Yes.
    op.then(connect())
        .then(ScriptedOperator::press(QMessageBox::Yes))
        .then(ScriptedOperator::saveAs(backupFile("shop")))
        .then([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            question = box->text();
            defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
            for (QAbstractButton* b : box->buttons())
                buttons << b->text();
            QPointer<QWidget> fileDialog = box->parentWidget();
            box->button(QMessageBox::No)->click();
            QTimer::singleShot(0, [fileDialog] {
                ASSERT_TRUE(fileDialog && fileDialog->isVisible());
                static_cast<QDialog*>(fileDialog.data())->reject();
            });
        });
    clickUpdate();
    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
    EXPECT_EQ(question,
              QString::fromStdString(backups.file("shop.dat")) + u(" 已存在。\n要替换它吗?"));
    EXPECT_EQ(buttons.size(), 2);
    EXPECT_EQ(defaultButton, op.seen.back().defaultButton);
    EXPECT_TRUE(defaultButton.contains(u("否"))) << defaultButton.toStdString();
    EXPECT_EQ(status(), u("取消数据库备份路径设置，升级终止"));
    EXPECT_EQ(platform::readFileBytes(backups.file("shop.dat")), "earlier backup");

    // Answered Yes: the run goes on and the server writes the new backup there.
    op.then(connect())
        .then(ScriptedOperator::press(QMessageBox::Yes))
        .then(ScriptedOperator::saveAs(backupFile("shop")))
        .then(ScriptedOperator::press(QMessageBox::Yes))
        .then(ScriptedOperator::pressOk());
    clickUpdate();
    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
    EXPECT_EQ(status(), u("数据库升级完成"));
    EXPECT_EQ(BackupPath, backups.file("shop.dat"));
    EXPECT_NE(platform::readFileBytes(backups.file("shop.dat")), "earlier backup");
}

// The early exits: each leaves the labels plain, only BtnUpdate and BtnClose enabled; the log of
// an earlier run is deleted at the start even when the run is then given up.
TEST_F(MainWindowTest, EarlyExitsAtConnectionSaveDialogAndBackup)
{
    startServer({"--fail-pattern", "MARK_BACKUP_FAILS"});
    writePackage(GoodScripts);
    const struct {
        const char* name;
        std::function<void(MainWindowTest&)> answers;
        const char* status;
        const char* message; // nullptr: none
    } rows[] = {
        {"connection dialog cancelled",
         [](MainWindowTest& t) {
             t.op.then(ScriptedOperator::pressNamed(QStringLiteral("BtnCancel")));
         },
         "数据库连接失败，升级终止", nullptr},
        {"connection dialog closed",
         [](MainWindowTest& t) { t.op.then(ScriptedOperator::closeWindow()); },
         "数据库连接失败，升级终止", nullptr},
        {"save dialog cancelled",
         [](MainWindowTest& t) { t.op.then(t.connect()).then(ScriptedOperator::cancel()); },
         "取消数据库备份路径设置，升级终止", nullptr},
        {"backup failed",
         [](MainWindowTest& t) {
             t.op.then(t.connect())
                 .then(ScriptedOperator::saveAs(t.backupFile("MARK_BACKUP_FAILS")))
                 .then(ScriptedOperator::pressOk());
         },
         "数据库备份失败，升级终止", "数据库备份失败，不能进行升级！"},
    };
    showWindow();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        platform::writeFileBytes(logPath(), "old\r\n");
        op.seen.clear();
        row.answers(*this);
        clickUpdate();
        EXPECT_TRUE(op.done());
        EXPECT_EQ(op.unexpected(), 0);
        EXPECT_EQ(status(), u(row.status));
        EXPECT_EQ(op.texts(), row.message ? QStringList{u(row.message)} : QStringList());
        if (row.message) {
            EXPECT_EQ(op.seen.back().icon, QMessageBox::Warning);
            EXPECT_EQ(op.seen.back().statusText, u(row.status));
        }
        EXPECT_EQ(buttonsOf(*frm), Ready);
        EXPECT_EQ(markedLabels(*frm), QStringList());
        EXPECT_TRUE(frm->LabRestore->isHidden());
        if (row.message) {
            // The failed backup statement is in the log, yet BtnError stays disabled.
            EXPECT_NE(platform::utf8(platform::readFileBytes(logPath())).find("数据库备份"),
                      std::string::npos);
            platform::DeleteFile(logPath());
        } else {
            EXPECT_FALSE(platform::FileExists(logPath()));
        }
    }
}

// Another upgrade holds the database: the window says so after the connection dialog, asks for
// no backup file, touches nothing and is ready again.
TEST_F(MainWindowTest, DatabaseHeldByAnotherUpgradeIsShownAndNothingIsDone)
{
    startServer();
    writePackage(GoodScripts);
    db::TADOConnection other;
    other.SetConnectionString(server->oledbConnectionString(Database));
    other.Open();
    db::TADODataSet lock;
    lock.Connection = &other;
    lock.CommandText = databaseLockStatement(Database);
    lock.Open();
    ASSERT_EQ(lock.firstFieldAsString(), "0");
    showWindow();
    op.then(connect()).then(ScriptedOperator::pressOk());
    clickUpdate();
    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
    EXPECT_EQ(op.texts(), QStringList{u("另一个升级正在进行：数据库“demo”正由另一个升级程序使用。"
                                        "本次升级已终止，没有对数据库做任何更改。")});
    EXPECT_EQ(op.seen.back().icon, QMessageBox::Warning);
    EXPECT_EQ(status(), u("另一个升级正在进行，升级终止"));
    EXPECT_EQ(buttonsOf(*frm), Ready);
    EXPECT_EQ(markedLabels(*frm), QStringList());
    EXPECT_FALSE(platform::FileExists(logPath()));
    other.Close();
}

TEST_F(MainWindowTest, FailedRunAnsweredNoThenErrorLogRestoreAndASecondRun)
{
    startServer();
    writePackage(FailingScripts);
    showWindow();
    op.then(connect())
        .then(ScriptedOperator::saveAs(backupFile("before")))
        .then(ScriptedOperator::pressOk()) // the failing batch's dialog
        .then(check(
            [&] {
                EXPECT_FALSE(frm->LabRestore->isHidden());
                EXPECT_EQ(frm->LabRestore->y(), 162);
                EXPECT_EQ(frm->LabFinish->y(), 200);
                EXPECT_EQ(markedLabels(*frm), QStringList{"LabRestore"});
                EXPECT_EQ(buttonsOf(*frm), (Buttons{false, true, true, true}));
            },
            ScriptedOperator::press(QMessageBox::No)));
    clickUpdate();
    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
    // The failing batch had its own dialog first, then the question.
    ASSERT_EQ(op.seen.size(), 4u) << op.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(op.seen[2].text.startsWith(u("升级数据库失败："))) << op.seen[2].text.toStdString();
    EXPECT_EQ(op.seen[2].title, QString::fromUtf8(ApplicationTitle));
    EXPECT_EQ(op.seen[3].title, u("提示信息"));
    EXPECT_EQ(op.seen[3].text, u("数据库升级失败，是否强制还原数据库？"));
    EXPECT_EQ(op.seen[3].icon, QMessageBox::Question);
    EXPECT_EQ(op.seen[3].statusText, u("数据库升级失败"));
    EXPECT_EQ(FailCount, 1);

    EXPECT_EQ(status(), u("数据库升级失败"));
    EXPECT_EQ(buttonsOf(*frm), AllEnabled);
    EXPECT_EQ(markedLabels(*frm), QStringList());
    EXPECT_FALSE(frm->LabRestore->isHidden());
    EXPECT_EQ(frm->LabFinish->y(), 200);

    // The log names the failed script and shows in the error log window.
    QString shown;
    op.seen.clear();
    op.then([&](QWidget* modal) {
        shown = modal->findChild<QPlainTextEdit*>(QStringLiteral("dxMemo"))->toPlainText();
        modal->close();
    });
    frm->BtnError->click();
    EXPECT_TRUE(op.done());
    ASSERT_EQ(op.seen.size(), 1u);
    EXPECT_EQ(op.seen[0].className, QLatin1String("TFrmError"));
    EXPECT_TRUE(shown.contains(u("脚本文件：jxc_bad.sql"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("INSERT INTO NoSuchTable")));

    // A later restore from the same backup asks first, No the default; after a yes it succeeds:
    // BtnRestore goes off, BtnError stays on.
    op.seen.clear();
    op.then(ScriptedOperator::press(QMessageBox::Yes)).then(ScriptedOperator::pressOk());
    frm->BtnRestore->click();
    EXPECT_TRUE(op.done());
    ASSERT_EQ(op.seen.size(), 2u);
    EXPECT_EQ(op.seen[0].text, u("确定要用备份文件 ") + QString::fromStdString(BackupPath) +
                                   u(" 还原数据库 ") + QString::fromStdString(Database) +
                                   u(" 吗？备份之后对数据库的所有修改都将丢失。"));
    EXPECT_EQ(op.seen[0].icon, QMessageBox::Question);
    EXPECT_EQ(op.seen[0].defaultButton, u("否(&N)"));
    EXPECT_EQ(op.seen[1].text, u("数据库还原完成！"));
    EXPECT_EQ(status(), u("数据库还原完成"));
    EXPECT_EQ(buttonsOf(*frm), (Buttons{true, true, false, true}));

    // A second run disables BtnError and BtnRestore again; the restore step stays shown.
    op.then(check(
        [&] {
            EXPECT_EQ(buttonsOf(*frm), Running);
            EXPECT_FALSE(frm->LabRestore->isHidden());
            EXPECT_EQ(frm->LabFinish->y(), 200);
        },
        ScriptedOperator::pressNamed(QStringLiteral("BtnCancel"))));
    clickUpdate();
    EXPECT_TRUE(op.done());
    EXPECT_EQ(buttonsOf(*frm), Ready);
    EXPECT_FALSE(frm->LabRestore->isHidden());
    EXPECT_EQ(frm->LabFinish->y(), 200);
    // A cancelled dialog leaves the database name of the first run.
    EXPECT_EQ(DBName, Database);
}

// A package in Big5, which lacks most of the program's own texts (连, 数, 库, 脚); CTest runs
// this case with JXCSJ_CODEPAGE=CP950 (MainTest.Big5Package). The status texts, the boxes and
// the error log window read right, and so do the script names and the SQL, read in Big5.
TEST_F(MainWindowTest, Big5PackageLeavesTheProgramsTextsReadable)
{
    if (platform::packageCodePage() != "CP950")
        GTEST_SKIP() << "needs JXCSJ_CODEPAGE=CP950";
    startServer();
    writePackage({{"1_貨品.sql", "CREATE TABLE goods (name NVARCHAR(20))\r\nGO\r\n"
                                 "INSERT INTO goods VALUES (N'許多貨品')\r\n"},
                  {"2_許可.sql", "SELECT N'許可' AS x FROM no_such_table\r\n"}});
    showWindow();
    EXPECT_EQ(status(), u("点击[升级]按钮即可进行升级"));
    op.then(check([&] { EXPECT_EQ(status(), u("连接数据库...")); }, connect()))
        .then(ScriptedOperator::saveAs(backupFile("big5")))
        .then(ScriptedOperator::pressOk()) // the failing batch's dialog
        .then(ScriptedOperator::press(QMessageBox::No));
    clickUpdate();
    EXPECT_TRUE(op.done());
    ASSERT_EQ(op.seen.size(), 4u) << op.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(op.seen[2].text.startsWith(u("升级数据库失败："))) << op.seen[2].text.toStdString();
    EXPECT_TRUE(op.seen[2].text.contains(QStringLiteral("no_such_table")));
    EXPECT_EQ(op.seen[3].text, u("数据库升级失败，是否强制还原数据库？"));
    EXPECT_TRUE(recorder->texts.contains(u("正在升级脚本文件：1_貨品.sql")))
        << recorder->texts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(status(), u("数据库升级失败"));

    QString shown;
    op.then([&](QWidget* modal) {
        shown = modal->findChild<QPlainTextEdit*>(QStringLiteral("dxMemo"))->toPlainText();
        modal->close();
    });
    frm->BtnError->click();
    EXPECT_TRUE(op.done());
    EXPECT_TRUE(shown.contains(u("脚本文件：2_許可.sql\n--SELECT N'許可' AS x FROM no_such_table")))
        << shown.toStdString();
    EXPECT_FALSE(shown.contains(QLatin1Char('?'))) << shown.toStdString();
}

TEST_F(MainWindowTest, FailedRunAnsweredYesRestoresOrReportsTheFailedRestore)
{
    const struct {
        const char* name;
        std::vector<std::string> serverArgs;
        const char* status;
        const char* message;
        Buttons after;
    } rows[] = {
        {"restore succeeds", {}, "数据库还原完成", "数据库还原完成！", {true, true, false, true}},
        {"restore fails",
         {"--fail-pattern", "Restore Database"},
         "数据库还原失败",
         "数据库还原失败！",
         AllEnabled},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        startServer(row.serverArgs);
        writePackage(FailingScripts);
        showWindow();
        op.seen.clear();
        op.then(connect())
            .then(ScriptedOperator::saveAs(backupFile("yes")))
            .then(ScriptedOperator::pressOk()) // the failing batch's dialog
            .then(ScriptedOperator::press(QMessageBox::Yes))
            .then(check(
                [&] {
                    EXPECT_EQ(status(), u(row.status));
                    EXPECT_EQ(buttonsOf(*frm).update, false);
                },
                ScriptedOperator::pressOk()));
        clickUpdate();
        EXPECT_TRUE(op.done());
        EXPECT_EQ(op.unexpected(), 0);
        ASSERT_GE(op.seen.size(), 5u);
        EXPECT_EQ(op.seen[4].text, u(row.message));
        EXPECT_EQ(op.seen[4].icon, QMessageBox::Warning);
        EXPECT_EQ(status(), u(row.status));
        EXPECT_EQ(buttonsOf(*frm), row.after);
        EXPECT_EQ(markedLabels(*frm), QStringList());
        EXPECT_FALSE(frm->LabRestore->isHidden());
        EXPECT_EQ(frm->LabFinish->y(), 200);
        if (row.after.restore) {
            // A failed restore leaves the buttons as they were, ready for another try, which
            // fails the same way.
            op.then(ScriptedOperator::press(QMessageBox::Yes)).then(ScriptedOperator::pressOk());
            frm->BtnRestore->click();
            EXPECT_TRUE(op.done());
            EXPECT_EQ(op.seen.back().text, u(row.message));
            EXPECT_EQ(status(), u(row.status));
            EXPECT_EQ(buttonsOf(*frm), row.after);
        }
        frm.reset();
        FrmMain = nullptr;
        dm->ADOSqlServer.Close();
        server.reset();
        // The next row chooses the same name; an existing file would bring the overwrite question.
        platform::DeleteFile(backups.file("yes.dat"));
    }
}

// The buttons before "退出" are disabled while a run goes on, which passes the focus to "退出";
// after the run it is back on the upgrade button, so that Space cannot end the program.
TEST_F(MainWindowTest, FocusAfterARunIsOnTheUpgradeButtonNeverOnClose)
{
    startServer();
    writePackage(FailingScripts);
    showWindow();
    frm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frm.get()));
    frm->BtnUpdate->setFocus();
    const struct {
        const char* name;
        std::function<void(MainWindowTest&)> run;
    } runs[] = {
        {"connection cancelled",
         [](MainWindowTest& t) {
             t.op.then(ScriptedOperator::pressNamed(QStringLiteral("BtnCancel")));
             t.clickUpdate();
         }},
        {"failed run answered No",
         [](MainWindowTest& t) {
             t.op.then(t.connect())
                 .then(ScriptedOperator::saveAs(t.backupFile("focus")))
                 .then(ScriptedOperator::pressOk())
                 .then(ScriptedOperator::press(QMessageBox::No));
             t.clickUpdate();
         }},
        {"restore that succeeds and disables its button",
         [](MainWindowTest& t) {
             t.op.then(ScriptedOperator::press(QMessageBox::Yes)).then(ScriptedOperator::pressOk());
             t.frm->BtnRestore->click();
             EXPECT_FALSE(t.frm->BtnRestore->isEnabled());
         }},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.name);
        r.run(*this);
        EXPECT_TRUE(op.done());
        EXPECT_EQ(op.unexpected(), 0);
        EXPECT_EQ(frm->focusWidget(), frm->BtnUpdate);
        // The style draws the focus frame, so the operator sees where Space goes.
        EXPECT_TRUE(frm->testAttribute(Qt::WA_KeyboardFocusChange));
    }
    frm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frm.get()));
    ASSERT_EQ(QApplication::focusWidget(), frm->BtnUpdate);
    // The focus frame is drawn: the button looks different without it.
    const QImage shown = frm->BtnUpdate->grab().toImage();
    frm->setAttribute(Qt::WA_KeyboardFocusChange, false);
    EXPECT_NE(frm->BtnUpdate->grab().toImage(), shown);
    frm->setAttribute(Qt::WA_KeyboardFocusChange, true);
    // Space now presses the upgrade button, not "退出".
    op.then(ScriptedOperator::pressNamed(QStringLiteral("BtnCancel")));
    QTest::keyClick(frm->BtnUpdate, Qt::Key_Space);
    EXPECT_TRUE(op.done());
    EXPECT_TRUE(frm->isVisible());
}

// Watches the main window while its status text starts with the text of one stage: the
// user-interface thread's pulse, and on the pulse's third beat what an impatient operator does
// (a click on "退出", Space on it, the close box, each of which asks whether to stop) and a
// request to repaint. The operator answers each question 否.
class ServerWorkProbe : public QObject
{
public:
    ServerWorkProbe(TFrmMain& frm, const QString& stage)
        : m_frm(frm), m_closeClicks(frm.BtnClose, &QPushButton::clicked),
          m_pulse([this, stage] { return m_frm.StatusBar->panel(0).Text.startsWith(stage); },
                  [this](size_t beat) {
                      if (beat != 3)
                          return;
                      m_paintsAfterUpdate = 0;
                      m_frm.update();
                      // From a timer of its own: the pulse goes on beating while the questions
                      // are up.
                      QTimer::singleShot(0, &m_frm, [this] {
                          QTest::mouseClick(m_frm.BtnClose, Qt::LeftButton);
                          QTest::keyClick(m_frm.BtnClose, Qt::Key_Space);
                          EXPECT_FALSE(m_frm.windowHandle()->close());
                      });
                  })
    {
        frm.installEventFilter(this);
    }
    ~ServerWorkProbe() override { stop(); }
    ServerWorkProbe(const ServerWorkProbe&) = delete;
    ServerWorkProbe& operator=(const ServerWorkProbe&) = delete;

    void stop()
    {
        m_pulse.stop();
        m_frm.removeEventFilter(this);
    }

    // The stage was watched long enough, the timer never paused over 200 ms (plus the reference
    // thread's lateness), a paint reached the window, and the input, answered 否, closed nothing,
    // also once the window could act on input queued behind the run.
    void expectAlive(const char* stageName)
    {
        stop();
        QTest::qWait(50);
        EXPECT_EQ(m_closeClicks.count(), 2);
        EXPECT_TRUE(m_frm.isVisible());
        ASSERT_GE(m_pulse.ticks(), 5u) << "the timer did not fire while " << stageName << " ran";
        EXPECT_LT(m_pulse.longestGapMs(), 200 + m_pulse.lateMs())
            << stageName << ": a plain thread was up to " << m_pulse.lateMs() << " ms late";
        EXPECT_GT(m_paintsAfterUpdate, 0)
            << "no paint reached the window while " << stageName << " ran";
    }

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_paintsAfterUpdate >= 0)
            ++m_paintsAfterUpdate;
        return false;
    }

private:
    TFrmMain& m_frm;
    QSignalSpy m_closeClicks;
    int m_paintsAfterUpdate = -1;
    testsupport::UiPulse m_pulse;
};

// While the server works (a backup reporting ten steps of 150 ms, every batch delayed 100 ms)
// the window keeps painting and its timers firing, and acts on no input but "退出" and the close
// box: a click on "退出", Space on it and the close box each ask whether to stop, and 否 lets the
// run go on to its end. The backup's progress reaches the status line in order.
TEST_F(MainWindowTest, WhileTheServerWorksTheWindowPaintsAndOnlyAsksWhetherToStop)
{
    startServer({"--stats-ms", "150", "--delay-ms", "100"});
    writePackage(GoodScripts);
    showWindow();
    frm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frm.get()));
    ServerWorkProbe probe(*frm, u("正在备份数据库..."));

    op.then(connect())
        .then(ScriptedOperator::saveAs(backupFile("slow")))
        .then(ScriptedOperator::press(QMessageBox::No))
        .then(ScriptedOperator::press(QMessageBox::No))
        .then(ScriptedOperator::press(QMessageBox::No))
        .then(ScriptedOperator::pressOk());
    clickUpdate();
    probe.stop();

    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
    EXPECT_EQ(op.texts(), QStringList({u("确定要停止升级吗？"), u("确定要停止升级吗？"),
                                       u("确定要停止升级吗？"), u("数据库升级完成！")}));
    for (const auto& seen : op.seen) {
        if (seen.text != u("确定要停止升级吗？"))
            continue;
        EXPECT_EQ(seen.icon, QMessageBox::Question);
        EXPECT_TRUE(seen.defaultButton.contains(u("否"))) << seen.defaultButton.toStdString();
    }
    EXPECT_EQ(status(), u("数据库升级完成"));
    probe.expectAlive("the backup");

    // The backup's progress reaches the status line between the step's own text and the next
    // step's: the backup's figures rising to the 100% of its last message, then the
    // verification's own text and its figures, if the server's view gave any, rising; whatever
    // of it is painted
    // is painted in that order.
    const QStringList& set = frm->statusTexts;
    const qsizetype from = set.indexOf(u("正在备份数据库..."));
    const qsizetype to = set.indexOf(u("升级数据库..."));
    ASSERT_GE(from, 0) << set.join(QLatin1Char('|')).toStdString();
    ASSERT_GT(to, from) << set.join(QLatin1Char('|')).toStdString();
    const QStringList progress = set.mid(from + 1, to - from - 1);
    const QString backing = u("正在备份数据库... "), verifying = u("正在校验数据库备份... ");
    QString lastBackup;
    int last = 0;
    bool verification = false;
    for (const QString& text : progress) {
        // The verification's own text when it begins, then its figures.
        if (text == u("正在校验数据库备份...")) {
            ASSERT_FALSE(verification) << set.join(QLatin1Char('|')).toStdString();
            verification = true;
            last = 0;
            continue;
        }
        const bool isVerify = text.startsWith(verifying);
        ASSERT_TRUE(isVerify || text.startsWith(backing)) << text.toStdString();
        if (isVerify && !verification) {
            verification = true;
            last = 0;
        }
        ASSERT_FALSE(verification && !isVerify) << set.join(QLatin1Char('|')).toStdString();
        const int percent =
            text.mid((isVerify ? verifying : backing).size()).section(u("%"), 0, 0).toInt();
        EXPECT_GT(percent, last) << set.join(QLatin1Char('|')).toStdString();
        last = percent;
        if (!isVerify)
            lastBackup = text;
    }
    EXPECT_EQ(lastBackup, u("正在备份数据库... 100%")) << set.join(QLatin1Char('|')).toStdString();
    qsizetype lastPainted = -1;
    for (const QString& text : recorder->texts) {
        const qsizetype at = progress.indexOf(text);
        if (at < 0)
            continue;
        EXPECT_GT(at, lastPainted) << text.toStdString() << " painted out of order";
        lastPainted = at;
    }
}

// During a slow backup and a slow restore (ten steps of 400 ms each), the figures the server's view
// gives are painted on the status line while the statement still runs, rising.
TEST_F(MainWindowTest, ProgressOfASlowBackupAndRestoreIsPaintedWhileTheyRun)
{
    startServer({"--stats-ms", "400", "--fail-pattern", "MARK_FAIL"});
    writePackage({{"a.sql", "SELECT 1 -- MARK_FAIL\r\n"}});
    showWindow();
    // The test's own connection to the server, in master (which stays online during the restore).
    db::TADOConnection observer;
    observer.SetConnectionString(server->oledbConnectionString("master"));
    observer.Open();
    // At every paint of a new progress text: the text and the statement the server ran then.
    struct PaintWatch : QObject {
        TStatusBar* bar = nullptr;
        db::TADOConnection* observer = nullptr;
        QList<QPair<QString, QString>> painted;
        bool eventFilter(QObject*, QEvent* event) override
        {
            const QString text = bar->panel(0).Text;
            if (event->type() != QEvent::Paint || !text.contains(QLatin1Char('%')) ||
                (!painted.isEmpty() && painted.last().first == text))
                return false;
            db::TADODataSet data;
            data.Connection = observer;
            data.CommandText = "SELECT command FROM sys.dm_exec_requests WHERE command IN "
                               "('BACKUP DATABASE', 'RESTORE DATABASE')";
            data.Open();
            painted.append({text, qstr(data.firstFieldAsString())});
            return false;
        }
    } watch;
    watch.bar = frm->StatusBar;
    watch.observer = &observer;
    frm->StatusBar->installEventFilter(&watch);

    op.then(connect())
        .then(ScriptedOperator::saveAs(backupFile("slow")))
        .then(ScriptedOperator::pressOk()) // the failing batch's dialog
        .then(ScriptedOperator::press(QMessageBox::Yes))
        .then(ScriptedOperator::pressOk());
    clickUpdate();
    frm->StatusBar->removeEventFilter(&watch);
    EXPECT_TRUE(op.done());
    EXPECT_EQ(status(), u("数据库还原完成"));

    QString all;
    for (const auto& [text, command] : watch.painted)
        all += text + u(" [") + command + u("]\n");
    const struct {
        const char* text;
        const char* command;
    } steps[] = {{"正在备份数据库... ", "BACKUP DATABASE"},
                 {"正在还原数据库... ", "RESTORE DATABASE"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.command);
        int last = 0, whileRunning = 0;
        for (const auto& [text, command] : watch.painted) {
            if (!text.startsWith(u(step.text)))
                continue;
            const int percent = text.mid(u(step.text).size()).section(u("%"), 0, 0).toInt();
            EXPECT_GT(percent, last) << all.toStdString();
            last = percent;
            whileRunning += command == QLatin1String(step.command) ? 1 : 0;
        }
        EXPECT_GE(whileRunning, 2) << all.toStdString();
    }
}

// The same while the restore runs after a failed script (its file-list query and its batch each
// delayed 300 ms): the window paints, its timers fire, every button but "退出" is disabled, and
// "退出" and the close box only ask whether to stop; the restore goes on to its end either way.
TEST_F(MainWindowTest, WhileTheRestoreRunsTheWindowPaintsAndOnlyAsksWhetherToStop)
{
    startServer({"--delay-ms", "300"});
    writePackage(FailingScripts);
    showWindow();
    frm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frm.get()));
    ServerWorkProbe probe(*frm, u("正在还原数据库..."));

    op.then(connect())
        .then(ScriptedOperator::saveAs(backupFile("slow")))
        .then(ScriptedOperator::pressOk()) // the failing batch's dialog
        .then(ScriptedOperator::press(QMessageBox::Yes))
        .then(check([this] { EXPECT_EQ(buttonsOf(*frm), Running); },
                    ScriptedOperator::press(QMessageBox::No)))
        .then(ScriptedOperator::press(QMessageBox::No))
        .then(ScriptedOperator::press(QMessageBox::No))
        .then(check([this] { EXPECT_EQ(buttonsOf(*frm), Running); }, ScriptedOperator::pressOk()));
    clickUpdate();
    probe.stop();

    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
    EXPECT_EQ(status(), u("数据库还原完成"));
    // After the restore: as the button table has it after a failed run with a restore.
    EXPECT_EQ(buttonsOf(*frm), (Buttons{true, true, false, true}));
    probe.expectAlive("the restore");
}

// 还原 after a failed run, and 退出 answered 是 while the restore runs: the restore goes on to its
// end, the window stays, and meanwhile no button but "退出" takes a click (升级 too).
TEST_F(MainWindowTest, AStopAskedDuringARestoreLetsTheRestoreFinish)
{
    startServer({"--delay-ms", "300"});
    writePackage(FailingScripts);
    showWindow();
    op.then(connect())
        .then(ScriptedOperator::saveAs(backupFile("later")))
        .then(ScriptedOperator::pressOk())
        .then(ScriptedOperator::press(QMessageBox::No));
    clickUpdate();
    ASSERT_TRUE(op.done());
    ASSERT_EQ(buttonsOf(*frm), AllEnabled);

    QStringList statusAtStop;
    bool asked = false;
    QTimer exit;
    exit.setInterval(15);
    QObject::connect(&exit, &QTimer::timeout, [&] {
        if (asked || QApplication::activeModalWidget() != nullptr ||
            !status().startsWith(u("正在还原数据库...")))
            return;
        asked = true;
        EXPECT_EQ(buttonsOf(*frm), Running);
        QTest::mouseClick(frm->BtnClose, Qt::LeftButton);
        statusAtStop << status();
    });
    exit.start();
    op.then(ScriptedOperator::press(QMessageBox::Yes))   // the restore's own question
        .then(ScriptedOperator::press(QMessageBox::Yes)) // 确定要停止升级吗？
        .then(ScriptedOperator::pressOk());
    frm->BtnRestore->click();
    exit.stop();

    EXPECT_TRUE(asked);
    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
    EXPECT_EQ(statusAtStop, QStringList{u("收到停止请求：数据库还原结束后停止")});
    ASSERT_GE(op.texts().size(), 2);
    EXPECT_EQ(op.texts().mid(op.texts().size() - 2),
              QStringList({u("确定要停止升级吗？"), u("数据库还原完成！")}));
    EXPECT_EQ(status(), u("数据库还原完成"));
    EXPECT_TRUE(frm->isVisible());
    EXPECT_EQ(buttonsOf(*frm), (Buttons{true, true, false, true}));
}

// 是 while the backup runs: the backup statement is cancelled, no script runs, the database is
// as it was, the stop's notice says so, and the window stays ready for another run.
TEST_F(MainWindowTest, AStopAskedDuringTheBackupCancelsItAndChangesNothing)
{
    startServer({"--stats-ms", "400"});
    writePackage(GoodScripts);
    showWindow();
    bool asked = false;
    QTimer exit;
    exit.setInterval(15);
    QObject::connect(&exit, &QTimer::timeout, [&] {
        if (asked || QApplication::activeModalWidget() != nullptr ||
            !status().startsWith(u("正在备份数据库...")))
            return;
        asked = true;
        QCloseEvent closeBox;
        QApplication::sendEvent(frm->windowHandle(), &closeBox);
    });
    exit.start();
    op.then(connect())
        .then(ScriptedOperator::saveAs(backupFile("cut")))
        .then(ScriptedOperator::press(QMessageBox::Yes))
        .then(ScriptedOperator::pressOk());
    clickUpdate();
    exit.stop();

    EXPECT_TRUE(asked);
    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
    EXPECT_EQ(op.texts(), QStringList({u("确定要停止升级吗？"),
                                       u("升级在执行任何脚本之前停止，数据库未改动！")}));
    EXPECT_EQ(status(), u("升级已停止，数据库未改动"));
    EXPECT_EQ(buttonsOf(*frm), Ready);
    EXPECT_TRUE(frm->isVisible());
    EXPECT_EQ(markedLabels(*frm), QStringList());
    db::TADOConnection observer;
    observer.SetConnectionString(server->oledbConnectionString(Database));
    observer.Open();
    db::TADODataSet goods;
    goods.Connection = &observer;
    goods.CommandText = "SELECT COUNT(*) FROM sqlite_master WHERE lower(name) = 'goods'";
    goods.Open();
    EXPECT_EQ(goods.firstFieldAsString(), "0");

    // The next run is not stopped by the earlier stop.
    op.then(connect())
        .then(ScriptedOperator::saveAs(backupFile("whole")))
        .then(ScriptedOperator::pressOk());
    clickUpdate();
    EXPECT_TRUE(op.done());
    EXPECT_EQ(status(), u("数据库升级完成"));
}

// Progress that arrives during server work (from the worker thread, as a driver hands the
// server's messages over) is painted on the status line in its order while the work goes on:
// each text is painted before the work reports the next.
TEST_F(MainWindowTest, ProgressArrivingDuringServerWorkIsPaintedInOrder)
{
    showWindow();
    std::atomic<int> painted{-1};
    QStringList texts;
    for (int p = 10; p <= 100; p += 10)
        texts << u("正在备份数据库... %1%").arg(p);
    struct Watch : QObject {
        TStatusBar* bar;
        const QStringList* texts;
        std::atomic<int>* painted;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                *painted = std::max<int>(*painted, texts->indexOf(bar->panel(0).Text));
            return false;
        }
    } watch;
    watch.bar = frm->StatusBar;
    watch.texts = &texts;
    watch.painted = &painted;
    frm->StatusBar->installEventFilter(&watch);
    bool inOrder = true;
    frm->runServerWork([&] {
        for (int i = 0; i < texts.size(); ++i) {
            frm->setStatusText(platform::ansi(texts[i].toStdString()));
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (painted < i && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            inOrder = inOrder && painted == i;
        }
    });
    frm->StatusBar->removeEventFilter(&watch);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(painted, texts.size() - 1);
    EXPECT_EQ(status(), texts.last());
}

// A view script that fails on its first two attempts and succeeds on the third: no dialog, the
// run counts as successful and the log written meanwhile is deleted.
TEST_F(MainWindowTest, ViewScriptSucceedingOnTheThirdTryEndsAsSuccess)
{
    startServer({"--fail-pattern", "MARK_VIEW_FAILS:2"});
    writePackage({
        {"jxc_goods.sql", "CREATE TABLE Goods (GoodsID varchar(20))\r\nGO\r\n"},
        // 11 lines: eleven groups of dots per attempt.
        {"jxc_goods_view.sql", "SELECT 1 -- MARK_VIEW_FAILS\r\n" + repeated("GO\r\n", 10)},
    });
    showWindow();
    op.then(connect())
        .then(ScriptedOperator::saveAs(backupFile("view")))
        .then(ScriptedOperator::pressOk());
    clickUpdate();
    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
    EXPECT_EQ(op.texts(), QStringList{u("数据库升级完成！")});
    EXPECT_EQ(FailCount, 0);
    EXPECT_EQ(status(), u("数据库升级完成"));
    EXPECT_FALSE(platform::FileExists(logPath()));
    EXPECT_EQ(buttonsOf(*frm), Ready);
    // The dots of all three attempts follow each other in the script's status text.
    EXPECT_TRUE(recorder->texts.contains(u("正在升级脚本文件：jxc_goods_view.sql") +
                                         QString(3 * 33, QLatin1Char('.'))))
        << recorder->texts.join(QLatin1Char('|')).toStdString();
}

// The restore's file-list query fails when the backup file is gone: a failed restore like any
// other, with the server's reason in the error log, which the error button shows.
TEST_F(MainWindowTest, BackupGoneBeforeTheRestoreIsAFailedRestoreWithItsReasonLogged)
{
    startServer();
    writePackage(FailingScripts);
    showWindow();
    op.then(connect())
        .then(ScriptedOperator::saveAs(backupFile("gone")))
        .then(ScriptedOperator::pressOk())
        .then(check([&] { platform::DeleteFile(BackupPath); },
                    ScriptedOperator::press(QMessageBox::Yes)))
        .then(ScriptedOperator::pressOk());
    clickUpdate();
    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
    ASSERT_EQ(op.seen.size(), 5u);
    EXPECT_EQ(op.seen[4].text, u("数据库还原失败！"));
    EXPECT_EQ(status(), u("数据库还原失败"));
    EXPECT_EQ(markedLabels(*frm), QStringList());
    EXPECT_EQ(buttonsOf(*frm), (Buttons{true, true, true, true}));
    const std::string log = platform::utf8(platform::readFileBytes(logPath()));
    EXPECT_NE(log.find("脚本文件：数据库恢复"), std::string::npos) << log;
    EXPECT_NE(log.find("Cannot open backup device"), std::string::npos) << log;

    // The error button shows the log.
    op.then(ScriptedOperator::closeWindow());
    frm->BtnError->click();
    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.seen.back().className, QLatin1String("TFrmError"));
}

// An error log that cannot be removed (a folder in its place) ends the run before the backup: the
// notice names the log and the reason, nothing is backed up, and the upgrade can be tried again.
TEST_F(MainWindowTest, ErrorLogThatCannotBeRemovedEndsTheRunBeforeTheBackup)
{
    startServer();
    writePackage(FailingScripts);
    showWindow();
    ASSERT_EQ(::mkdir(logPath().c_str(), 0755), 0);
    op.then(connect()).then(ScriptedOperator::pressOk());
    clickUpdate();
    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
    ASSERT_EQ(op.seen.size(), 2u);
    EXPECT_EQ(op.seen[1].icon, QMessageBox::Warning);
    EXPECT_TRUE(op.seen[1].text.startsWith(u("错误日志无法删除，升级终止：")))
        << op.seen[1].text.toStdString();
    EXPECT_EQ(status(), u("错误日志无法删除，升级终止"));
    EXPECT_EQ(markedLabels(*frm), QStringList{});
    EXPECT_TRUE(frm->BtnUpdate->isEnabled());
    ::rmdir(logPath().c_str());
}

TEST_F(MainWindowTest, ErrorButtonWithAndWithoutALog)
{
    // No package, and a log of an earlier run: 错误 is enabled; the log goes before it is pressed.
    platform::writeFileBytes(logPath(), "--\r\n");
    showWindow();
    ASSERT_TRUE(frm->BtnError->isEnabled());
    platform::DeleteFile(logPath());
    op.then(ScriptedOperator::pressOk());
    // Alt+E is the button's accelerator.
    frm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frm.get()));
    QTest::keyClick(frm->windowHandle(), Qt::Key_E, Qt::AltModifier);
    // An accelerator presses the button the way a click does, a moment later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return op.done() && !op.seen.empty(); }, 5000));
    ASSERT_EQ(op.seen.size(), 1u);
    EXPECT_EQ(op.seen[0].text, u("没有升级错误！"));
    EXPECT_EQ(op.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(op.seen[0].title, u("提示信息"));

    platform::writeFileBytes(logPath(),
                             platform::ansi("--2026-12-13 01:00:00  脚本文件：a.sql\r\n"));
    op.then(ScriptedOperator::closeWindow());
    frm->BtnError->click();
    EXPECT_TRUE(op.done());
    ASSERT_EQ(op.seen.size(), 2u);
    EXPECT_EQ(op.seen[1].className, QLatin1String("TFrmError"));
    EXPECT_EQ(FrmError, nullptr);
}

TEST_F(MainWindowTest, CloseButtonClosesTheWindow)
{
    showWindow();
    ASSERT_TRUE(frm->isVisible());
    frm->BtnClose->click();
    EXPECT_FALSE(frm->isVisible());
}

// Structural damage of the package: the reader's error is reported with the application title
// and the stop icon, and the window opens with nothing to run.
TEST_F(MainWindowTest, DamagedPackageAtStartIsReportedAndTheWindowStillOpens)
{
    platform::writeFileBytes(app.file("Data1.cab"), "EC");
    op.then(ScriptedOperator::pressOk());
    showWindow();
    EXPECT_TRUE(op.done());
    ASSERT_EQ(op.seen.size(), 1u);
    EXPECT_EQ(op.seen[0].title, QString::fromUtf8(ApplicationTitle));
    EXPECT_EQ(op.seen[0].icon, QMessageBox::Critical);
    EXPECT_EQ(op.seen[0].text, QStringLiteral("Cannot read archive"));
    EXPECT_TRUE(frm->isVisible());
    EXPECT_EQ(status(), u("升级包无法完整解压，升级终止"));
    EXPECT_EQ(buttonsOf(*frm), (Buttons{false, false, false, true}));
    ASSERT_NE(ScriptList, nullptr);
    EXPECT_TRUE(ScriptList->empty());
}

// A package of two volumes whose second one is missing: the reader's disk prompt comes up over
// the window; cancelled, the unpacking ends, and a package not unpacked whole is not run.
TEST_F(MainWindowTest, MissingSecondVolumeAsksForTheDisk)
{
    std::string big;
    for (int i = 0; i < 400; ++i)
        big += "INSERT INTO Goods VALUES ('" + std::to_string(i) + "', '富士苹果');\r\n";
    writePackage({{"jxc_goods.sql", "CREATE TABLE Goods (GoodsID varchar(20))\r\nGO\r\n"},
                  {"jxc_goods_data.sql", big}},
                 8000);
    ASSERT_TRUE(platform::FileExists(app.file("Data1.002")));
    platform::DeleteFile(app.file("Data1.002"));
    for (int n = 3; n < 10; ++n)
        platform::DeleteFile(app.file("Data1.00" + std::to_string(n)));

    op.then(ScriptedOperator::press(QMessageBox::Cancel));
    showWindow();
    EXPECT_TRUE(op.done());
    ASSERT_EQ(op.seen.size(), 1u);
    EXPECT_EQ(op.seen[0].text, QStringLiteral("Please insert disk 2 and click OK to continue."));
    EXPECT_EQ(op.seen[0].icon, QMessageBox::Information);
    EXPECT_EQ(op.seen[0].buttons.size(), 2);
    EXPECT_EQ(status(), u("升级包无法完整解压，升级终止"));
    EXPECT_EQ(buttonsOf(*frm), (Buttons{false, false, false, true}));
    EXPECT_FALSE(platform::FileExists(platform::fileInFolder(WorkDir(), "jxc_goods.sql")));
}

// While the dialog waits for a server that does not answer, the pointer is the wait cursor over
// every window and the status line says that the program connects; once the attempt has failed
// (the server went away) both come back before the notice, and a cancelled dialog leaves the
// status text a cancelled connection always leaves.
TEST_F(MainWindowTest, AConnectionAttemptShowsThatItWaitsForTheServer)
{
    startServer();
    writePackage(GoodScripts);
    showWindow();
    auto silent = std::make_unique<testsupport::SilentListener>();
    // Should the server's going not end the attempt, the time-out does.
    dm->ADOSqlServer.ConnectionTimeout = 3;
    op.answerWindowsComingBack = true;

    bool seenWaiting = false;
    QTimer watch;
    watch.setInterval(15);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (seenWaiting || status() != u("正在连接数据库服务器，请稍候..."))
            return;
        seenWaiting = true;
        const QCursor* cursor = QApplication::overrideCursor();
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(cursor->shape(), Qt::WaitCursor);
        // The connection waits for the server's answer until the server goes.
        silent.reset();
    });
    watch.start();
    auto pointerBack = [this] {
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(status(), u("连接数据库..."));
    };
    op.then(ScriptedOperator::connectTo(QStringLiteral("127.0.0.1,%1").arg(silent->port()),
                                        QString::fromLatin1(testsupport::StandinServer::User),
                                        QString::fromLatin1(testsupport::StandinServer::Password),
                                        QString::fromLatin1(Database)))
        .then(check(pointerBack, ScriptedOperator::pressOk()))
        .then(check(pointerBack, ScriptedOperator::pressNamed(QStringLiteral("BtnCancel"))));
    clickUpdate();
    watch.stop();

    EXPECT_TRUE(seenWaiting) << "the status line never said that the program connects";
    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
    EXPECT_EQ(op.texts(), QStringList{u("数据库连接失败，无法升级数据库！")});
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(status(), u("数据库连接失败，升级终止"));
    EXPECT_EQ(buttonsOf(*frm), Ready);
}

// A box that is up when a stop from outside closes the dialogs takes the answer of the behaviour
// table, as in the Windows window.
TEST_F(MainWindowTest, DismissedBoxesTakeTheAnswerThatChangesNothing)
{
    writePackage(GoodScripts);
    showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frm.get()));
    for (const behaviour::Dismissal& d : behaviour::dismissals()) {
        SCOPED_TRACE(d.name);
        op.then([this](QWidget*) { frm->dismissDialogs(); });
        EXPECT_EQ(platform::ui().messageBox(platform::ansi("数据库升级失败，是否强制还原数据库？"),
                                            platform::ansi("提示信息"), d.flags),
                  d.answer);
        EXPECT_TRUE(op.done());
        EXPECT_EQ(op.unexpected(), 0);
    }
}

// The behaviour table that the Windows window's tests run as well.
TEST_F(MainWindowTest, BehaviourTableOfBothWindows)
{
    using behaviour::Answer;
    const testsupport::SilentListener silent;
    const int loginTimeout = dm->ADOSqlServer.ConnectionTimeout;
    for (const behaviour::Case& c : behaviour::cases()) {
        SCOPED_TRACE(c.name);
        startServer();
        // A server that never answers is given up after a short while.
        dm->ADOSqlServer.ConnectionTimeout = c.whileWaiting.empty() ? loginTimeout : 2;
        behaviour::writePackage(c.package, app.file("Data1.cab"));
        if (c.earlierErrorLog)
            platform::writeFileBytes(logPath(), behaviour::EarlierErrorLog);
        for (const std::string& file : c.existingFiles)
            platform::writeFileBytes(backups.file(file), "earlier backup");
        op.seen.clear();
        QString errorLog;
        auto actionOf = [&](const Answer& answer) -> Action {
            switch (answer.kind) {
            case Answer::Connect:
                return connect();
            case Answer::ConnectToSilentServer:
                return ScriptedOperator::connectTo(
                    QStringLiteral("127.0.0.1,%1").arg(silent.port()),
                    QString::fromLatin1(testsupport::StandinServer::User),
                    QString::fromLatin1(testsupport::StandinServer::Password),
                    QString::fromLatin1(Database));
            case Answer::CancelConnection:
                return ScriptedOperator::pressNamed(QStringLiteral("BtnCancel"));
            case Answer::SaveAs:
                return ScriptedOperator::saveAs(backupFile(answer.file.c_str()));
            case Answer::CancelSave:
                return ScriptedOperator::cancel();
            case Answer::Yes:
                return ScriptedOperator::press(QMessageBox::Yes);
            case Answer::No:
                return ScriptedOperator::press(QMessageBox::No);
            case Answer::Ok:
                return ScriptedOperator::pressOk();
            case Answer::CloseWindow:
                return [&errorLog](QWidget* modal) {
                    errorLog =
                        modal->findChild<QPlainTextEdit*>(QStringLiteral("dxMemo"))->toPlainText();
                    modal->findChild<QPushButton*>(QStringLiteral("BtnClose"))->click();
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
        frm->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frm.get()));
        const QWidget* firstFocus = QApplication::focusWidget();
        if (behaviour::firstFocus(c).empty()) {
            EXPECT_TRUE(firstFocus == nullptr ||
                        qobject_cast<const QPushButton*>(firstFocus) == nullptr)
                << "the first focus: " << firstFocus->objectName().toStdString();
        } else {
            ASSERT_NE(firstFocus, nullptr) << "the first focus";
            EXPECT_EQ(firstFocus->objectName().toStdString(), behaviour::firstFocus(c));
            EXPECT_TRUE(frm->testAttribute(Qt::WA_KeyboardFocusChange)) << "the focus is shown";
        }
        op.answerWindowsComingBack = true;
        // 退出 or the close box while the slow script's batch is in flight: the window then waits
        // for the server (no modal window is up, and timers run only in its wait).
        std::optional<Answer::Kind> interruption;
        bool sawWaiting = false;
        QTimer interrupter;
        interrupter.setInterval(15);
        QObject::connect(&interrupter, &QTimer::timeout, [&] {
            if (!c.whileWaiting.empty() && status().toStdString() == c.whileWaiting)
                sawWaiting = true;
            if (!interruption || QApplication::activeModalWidget() != nullptr ||
                !status().startsWith(QString::fromUtf8(behaviour::SlowScriptStatus)))
                return;
            const Answer::Kind kind = *interruption;
            interruption.reset();
            if (kind == Answer::Exit) {
                QTest::mouseClick(frm->BtnClose, Qt::LeftButton);
            } else {
                QCloseEvent closeBox;
                QApplication::sendEvent(frm->windowHandle(), &closeBox);
            }
        });
        interrupter.start();
        for (const behaviour::Click& click : c.clicks) {
            for (const Answer& answer : click.answers) {
                if (answer.kind == Answer::Exit || answer.kind == Answer::CloseBox)
                    interruption = answer.kind;
                else
                    op.then(actionOf(answer));
            }
            frm->findChild<QPushButton*>(QString::fromLatin1(click.button))->click();
            EXPECT_TRUE(op.done()) << click.button;
            EXPECT_FALSE(interruption)
                << click.button << ": the run never waited on the slow script";
            EXPECT_TRUE(frm->isVisible()) << click.button;
        }
        interrupter.stop();
        EXPECT_EQ(op.unexpected(), 0);
        if (!c.whileWaiting.empty()) {
            EXPECT_TRUE(sawWaiting) << "the window's thread never ran while it waited";
        }

        std::vector<const ScriptedOperator::Seen*> boxes;
        for (const auto& seen : op.seen)
            if (seen.className == QLatin1String("QMessageBox"))
                boxes.push_back(&seen);
        ASSERT_EQ(boxes.size(), c.boxes.size()) << op.texts().join(u"|").toStdString();
        for (size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_TRUE(behaviour::textMatches(boxes[i]->text.toStdString(), c.boxes[i].text))
                << boxes[i]->text.toStdString();
            EXPECT_EQ(boxes[i]->ownerRoot, QLatin1String("FrmMain"))
                << "the box belongs to a window of the program: " << boxes[i]->text.toStdString();
            if (c.boxes[i].noByDefault) {
                EXPECT_TRUE(boxes[i]->defaultButton.contains(u("否")))
                    << boxes[i]->defaultButton.toStdString();
            }
        }
        EXPECT_TRUE(behaviour::textMatches(status().toStdString(), c.status))
            << status().toStdString();
        const Buttons buttons = buttonsOf(*frm);
        EXPECT_EQ((behaviour::ButtonStates{buttons.update, buttons.error, buttons.restore,
                                           buttons.close}),
                  c.buttons);
        QStringList expectedMarks;
        for (const std::string& mark : c.markedSteps)
            expectedMarks << QString::fromStdString(mark);
        EXPECT_EQ(markedLabels(*frm), expectedMarks);
        EXPECT_EQ(!frm->LabRestore->isHidden(), c.restoreStepShown);
        if (!c.focus.empty()) {
            ASSERT_NE(frm->focusWidget(), nullptr);
            EXPECT_EQ(frm->focusWidget()->objectName().toStdString(), c.focus);
            EXPECT_TRUE(frm->testAttribute(Qt::WA_KeyboardFocusChange)) << "the focus is shown";
        }
        if (!c.errorLogShows.empty()) {
            EXPECT_TRUE(errorLog.contains(QString::fromStdString(c.errorLogShows)))
                << errorLog.toStdString();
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

        frm.reset();
        FrmMain = nullptr;
        dm->ADOSqlServer.Close();
        server.reset();
        op.answerWindowsComingBack = false;
        platform::DeleteFile(logPath());
    }
}

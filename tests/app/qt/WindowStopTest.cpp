// The window program stopped by a real signal, as a session that ends or a service manager stops
// it: the run stops in order, the status text acknowledges the stop, nothing more is asked and the
// window closes. The stop is remembered for the life of the process, so CTest runs every case in
// a process of its own.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include "app/qt/Main.h"
#include "app/qt/QtUi.h"
#include "db/Ado.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/StopRequest.h"
#include "tests/app/qt/ScriptedOperator.h"
#include "tests/app/qt/WindowRun.h"
#include "tests/support/WindowBehaviour.h"

using widgettest::ScriptedOperator;

namespace
{

QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

void askToStop()
{
    ::kill(::getpid(), SIGTERM);
}

// Notes every status text, from whichever thread sets it.
class StoppedFrmMain : public TFrmMain
{
public:
    QStringList statusTexts;

    void setStatusText(const std::string& text) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            statusTexts << qstr(text);
        }
        TFrmMain::setStatusText(text);
    }

private:
    std::mutex m_mutex;
};

class WindowStopTest : public widgettest::WindowRun<StoppedFrmMain>
{
public:
    void SetUp() override
    {
        ASSERT_FALSE(platform::stopRequested()) << "each case needs a process of its own";
        WindowRun::SetUp();
    }

    // A stand-in that takes its time over every batch, and a package of one script of four.
    void startWithSlowBatches()
    {
        startServer({"--delay-ms", "400"});
        writePackage({{"jxc_goods.sql", "CREATE TABLE Goods (GoodsID int)\r\nGO\r\n"
                                        "INSERT INTO Goods VALUES (1)\r\nGO\r\n"
                                        "INSERT INTO Goods VALUES (2)\r\nGO\r\n"
                                        "INSERT INTO Goods VALUES (3)\r\nGO\r\n"}});
    }

    std::string query(const std::string& sql) const { return server->queryValue(Database, sql); }

    std::string errorLog() const
    {
        return platform::FileExists(logPath()) ? platform::utf8(platform::readFileBytes(logPath()))
                                               : std::string();
    }

protected:
    void windowMade() override { catchStopsFor(frm.get()); }
    void windowGoing() override { platform::endStopListener(); }
};

// During the scripts: the batch in flight ends, the rest is never sent, the stop is in the error
// log, no failure box or restore question comes, and the window closes.
TEST_F(WindowStopTest, StopDuringTheScriptsEndsAfterTheBatchAndClosesTheWindow)
{
    startWithSlowBatches();
    showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frm.get()));
    // The stop comes once the first batch has made the table: the second one is then in flight.
    std::atomic<bool> runEnded{false};
    std::thread stopper([this, &runEnded] {
        while (!runEnded) {
            if (query("SELECT COUNT(*) FROM sqlite_master WHERE lower(name) = 'goods'") == "1") {
                askToStop();
                return;
            }
            std::this_thread::yield();
        }
    });
    op.then(connect()).then(ScriptedOperator::saveAs(backupFile("before.dat")));
    clickUpdate();
    runEnded = true;
    stopper.join();

    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
    EXPECT_EQ(op.texts(), QStringList());
    EXPECT_TRUE(frm->statusTexts.contains(u("收到停止请求：当前批次结束后停止升级")))
        << frm->statusTexts.join(u"|").toStdString();
    EXPECT_FALSE(frm->isVisible());
    EXPECT_NE(errorLog().find("升级被中断：收到停止请求"), std::string::npos) << errorLog();
    EXPECT_TRUE(platform::FileExists(backups.file("before.dat")));
    EXPECT_LT(std::stoi(query("SELECT COUNT(*) FROM Goods")), 3);
}

// With the connection dialog up: the dialog closes as cancelled, nothing is backed up or sent,
// and the window closes without a notice.
TEST_F(WindowStopTest, StopWhileTheConnectionDialogIsUpTouchesNothing)
{
    startWithSlowBatches();
    showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frm.get()));
    op.then([](QWidget*) { askToStop(); });
    clickUpdate();

    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
    ASSERT_EQ(op.seen.size(), 1u);
    EXPECT_EQ(op.seen[0].className, QLatin1String("TFrmDBConnect"));
    EXPECT_TRUE(frm->statusTexts.contains(u("升级已停止，数据库未改动")))
        << frm->statusTexts.join(u"|").toStdString();
    EXPECT_FALSE(frm->isVisible());
    EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE lower(name) = 'goods'"), "0");
    EXPECT_EQ(errorLog(), "");
}

// With 还原's question up after a failed run nothing runs: the acknowledgement says so (not that
// a batch is ending), the question closes as No, nothing is restored, and the window closes.
TEST_F(WindowStopTest, StopWhileTheRestoreQuestionIsUpSaysNothingRuns)
{
    startServer();
    writePackage({{"jxc_goods.sql", "CREATE TABLE Goods (GoodsID int)\r\nGO\r\n"},
                  {"jxc_bad.sql", "INSERT INTO NoSuchTable VALUES (1)\r\nGO\r\n"}});
    showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frm.get()));
    op.then(connect())
        .then(ScriptedOperator::saveAs(backupFile("failed.dat")))
        .then(ScriptedOperator::pressOk())
        .then(ScriptedOperator::press(QMessageBox::No));
    clickUpdate();
    ASSERT_TRUE(op.done());
    ASSERT_TRUE(frm->BtnRestore->isEnabled());
    frm->statusTexts.clear();
    op.then([](QWidget*) { askToStop(); });
    frm->BtnRestore->click();

    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
    EXPECT_TRUE(op.seen.back().text.startsWith(u("确定要用备份文件 ")))
        << op.seen.back().text.toStdString();
    EXPECT_EQ(frm->statusTexts, QStringList{u("收到停止请求：没有正在进行的升级或还原")});
    EXPECT_TRUE(QTest::qWaitFor([this] { return !frm->isVisible(); }, 5000));
    EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE lower(name) = 'goods'"), "1")
        << "nothing was restored";
}

// The behaviour table's stops from outside, which the Windows window's tests run as well.
class WindowStopTableTest : public WindowStopTest, public ::testing::WithParamInterface<size_t>
{
};

TEST_P(WindowStopTableTest, AcknowledgesTheStopAndKeepsWhatItDidNotShowOnStderr)
{
    const behaviour::StopCase& c = behaviour::stopCases().at(GetParam());
    SCOPED_TRACE(c.name);
    startServer();
    writePackage(c.scripts);
    showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frm.get()));
    // The stop comes while the window waits for the server on the first batch.
    bool stopped = false;
    QTimer stopper;
    stopper.setInterval(15);
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (stopped || QApplication::activeModalWidget() != nullptr ||
            !status().startsWith(u(behaviour::SlowScriptStatus)))
            return;
        stopped = true;
        askToStop();
    });
    stopper.start();
    op.then(connect()).then(ScriptedOperator::saveAs(backupFile("stopped.dat")));
    ::testing::internal::CaptureStderr();
    clickUpdate();
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    stopper.stop();

    EXPECT_TRUE(stopped) << "the run never waited on the first batch";
    EXPECT_TRUE(op.done());
    EXPECT_EQ(op.unexpected(), 0);
    EXPECT_EQ(op.texts(), QStringList()) << "no box after the stop";
    EXPECT_TRUE(frm->statusTexts.contains(QString::fromStdString(c.acknowledgement)))
        << frm->statusTexts.join(u"|").toStdString();
    EXPECT_TRUE(QTest::qWaitFor([this] { return !frm->isVisible(); }, 5000));
    const std::vector<std::string> lines = behaviour::programLines(stderrText);
    ASSERT_EQ(lines.size(), c.stderrLines.size()) << stderrText;
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(behaviour::textMatches(lines[i], c.stderrLines[i])) << lines[i];
    EXPECT_NE(errorLog().find(c.errorLogHolds), std::string::npos) << errorLog();
}

INSTANTIATE_TEST_SUITE_P(Behaviour, WindowStopTableTest,
                         ::testing::Range<size_t>(0, behaviour::stopCases().size()));

// With no run under way the window closes at once.
TEST_F(WindowStopTest, StopWhileIdleClosesTheWindow)
{
    startWithSlowBatches();
    showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frm.get()));
    ASSERT_TRUE(frm->isVisible());
    askToStop();
    EXPECT_TRUE(QTest::qWaitFor([this] { return !frm->isVisible(); }, 5000));
    EXPECT_TRUE(op.seen.empty());
}

} // namespace

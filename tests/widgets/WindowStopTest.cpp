// The window program stopped by a real signal, as a session that ends or a service manager stops
// it: the run stops in order, the status text acknowledges the stop, nothing more is asked and the
// window closes. The stop is remembered for the life of the process, so CTest runs every case in
// a process of its own.
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

#include "app/core/UnitDM.h"
#include "app/core/UnitPublic.h"
#include "app/qt/Main.h"
#include "app/qt/QtUi.h"
#include "platform/Ado.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/StopRequest.h"
#include "tests/support/Package.h"
#include "tests/support/Standin.h"
#include "tests/support/TempFolder.h"
#include "tests/widgets/ScriptedOperator.h"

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

class WindowStopTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_FALSE(platform::stopRequested()) << "each case needs a process of its own";
        ASSERT_TRUE(testsupport::StandinServer::programBuilt());
        if (const char* old = std::getenv("TMPDIR"))
            oldTmpDir = old;
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        ::setenv("JXCSJ_REGISTRY_FILE", app.file("absent.reg").c_str(), 1);
        ScriptList.reset();
        dm = std::make_unique<TDM>();
        DM = dm.get();
    }

    void TearDown() override
    {
        platform::endStopListener();
        frm.reset();
        FrmMain = nullptr;
        if (dm)
            dm->ADOSqlServer.Close();
        DM = nullptr;
        dm.reset();
        server.reset();
        ScriptList.reset();
        ::unsetenv("JXCSJ_REGISTRY_FILE");
        if (oldTmpDir)
            ::setenv("TMPDIR", oldTmpDir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    // A stand-in that takes its time over every batch, and a package of one script of four.
    void startWithSlowBatches()
    {
        server = std::make_unique<testsupport::StandinServer>(
            std::vector<std::string>{"--database", "demo", "--delay-ms", "400"});
        testsupport::Package({{"jxc_goods.sql", "CREATE TABLE Goods (GoodsID int)\r\nGO\r\n"
                                                "INSERT INTO Goods VALUES (1)\r\nGO\r\n"
                                                "INSERT INTO Goods VALUES (2)\r\nGO\r\n"
                                                "INSERT INTO Goods VALUES (3)\r\nGO\r\n"}})
            .ansi()
            .write(app.file("Data1.cab"));
    }

    void showWindow()
    {
        frm = std::make_unique<StoppedFrmMain>();
        FrmMain = frm.get();
        frm->setProgramFolder(app.path());
        catchStopsFor(frm.get());
        frm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frm.get()));
    }

    ScriptedOperator::Action connect() const
    {
        return ScriptedOperator::connectTo(
            QStringLiteral("127.0.0.1,%1").arg(server->port()),
            QString::fromLatin1(testsupport::StandinServer::User),
            QString::fromLatin1(testsupport::StandinServer::Password), QStringLiteral("demo"));
    }

    std::string query(const std::string& sql) const
    {
        platform::TADOConnection observer;
        observer.SetConnectionString(server->oledbConnectionString("demo"));
        observer.Open();
        platform::TADODataSet set;
        set.Connection = &observer;
        set.CommandText = sql;
        set.Open();
        return set.firstFieldAsString();
    }

    std::string errorLog() const
    {
        const std::string path = app.file("UpdateError.Txt");
        return platform::FileExists(path) ? platform::utf8(platform::readFileBytes(path))
                                          : std::string();
    }

    std::optional<std::string> oldTmpDir;
    testsupport::TempFolder app;
    testsupport::TempFolder tmp;
    testsupport::TempFolder backups;
    std::unique_ptr<testsupport::StandinServer> server;
    std::unique_ptr<TDM> dm;
    std::unique_ptr<StoppedFrmMain> frm;
    ScriptedOperator op;
};

// During the scripts: the batch in flight ends, the rest is never sent, the stop is in the error
// log, no failure box or restore question comes, and the window closes.
TEST_F(WindowStopTest, StopDuringTheScriptsEndsAfterTheBatchAndClosesTheWindow)
{
    startWithSlowBatches();
    showWindow();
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
    op.then(connect()).then(
        ScriptedOperator::saveAs(QString::fromStdString(backups.file("before.dat"))));
    frm->BtnUpdate->click();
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
    op.then([](QWidget*) { askToStop(); });
    frm->BtnUpdate->click();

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

// With no run under way the window closes at once.
TEST_F(WindowStopTest, StopWhileIdleClosesTheWindow)
{
    startWithSlowBatches();
    showWindow();
    ASSERT_TRUE(frm->isVisible());
    askToStop();
    EXPECT_TRUE(QTest::qWaitFor([this] { return !frm->isVisible(); }, 5000));
    EXPECT_TRUE(op.seen.empty());
}

} // namespace

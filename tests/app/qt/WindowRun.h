// The main window beside a package of its own, on a stand-in of its own, answered by a scripted
// operator: the fixture of the tests that drive the window as an operator would. The work folder
// lies below a temporary folder of the test, and the registry has no key.
#pragma once

#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/UnitDM.h"
#include "app/core/UnitPublic.h"
#include "app/qt/Main.h"
#include "archive/Backup.h"
#include "platform/Files.h"
#include "tests/app/qt/ScriptedOperator.h"
#include "tests/support/Package.h"
#include "tests/support/Standin.h"
#include "tests/support/TempFolder.h"

namespace widgettest
{

template <class Window> class WindowRun : public ::testing::Test
{
public:
    using Action = ScriptedOperator::Action;

    void SetUp() override
    {
        ASSERT_TRUE(testsupport::StandinServer::programBuilt());
        if (const char* old = std::getenv("TMPDIR"))
            m_oldTmpDir = old;
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        ::setenv("JXCSJ_REGISTRY_FILE", app.file("absent.reg").c_str(), 1);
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
        if (this->HasFailure())
            for (const auto& seen : op.seen)
                std::cerr << "seen: " << seen.className.toStdString() << " ["
                          << seen.title.toStdString() << "] " << seen.text.toStdString()
                          << " / status " << seen.statusText.toStdString() << "\n";
        windowGoing();
        frm.reset();
        FrmMain = nullptr;
        if (dm)
            dm->ADOSqlServer.Close();
        DM = nullptr;
        dm.reset();
        server.reset();
        ScriptList.reset();
        ::unsetenv("JXCSJ_REGISTRY_FILE");
        if (m_oldTmpDir)
            ::setenv("TMPDIR", m_oldTmpDir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    void startServer(std::vector<std::string> extraArgs = {})
    {
        std::vector<std::string> args = {"--database", Database};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        server = std::make_unique<testsupport::StandinServer>(args);
    }

    // Packs the manifest and the scripts (UTF-8 here, CP936 in the package) into Data1.cab.
    void writePackage(const std::vector<std::pair<std::string, std::string>>& scripts,
                      int64_t volumeBytes = 0)
    {
        testsupport::Package(scripts)
            .ansi()
            .folder("C:\\upgrade\\")
            .level(clNone)
            .date(platform::dateTimeToDos(2026, 12, 1, 10, 0, 0))
            .volumes(volumeBytes)
            .write(app.file("Data1.cab"));
    }

    // Creates and shows the window beside the package; FormShow runs.
    void showWindow()
    {
        frm = std::make_unique<Window>();
        FrmMain = frm.get();
        frm->setProgramFolder(app.path());
        windowMade();
        op.statusSource = [this] { return frm ? frm->StatusBar->panel(0).Text : QString(); };
        frm->show();
    }

    QString status() const { return frm->StatusBar->panel(0).Text; }
    std::string logPath() const { return app.file("UpdateError.Txt"); }
    QString backupFile(const char* name) const
    {
        return QString::fromStdString(backups.file(name));
    }

    Action connect() const
    {
        return ScriptedOperator::connectTo(
            QStringLiteral("127.0.0.1,%1").arg(server->port()),
            QString::fromLatin1(testsupport::StandinServer::User),
            QString::fromLatin1(testsupport::StandinServer::Password),
            QString::fromLatin1(Database));
    }

    // Runs a check against the window while a modal window is up, then answers it.
    Action check(std::function<void()> test, Action answer) const
    {
        return ScriptedOperator::inspect([test](QWidget*) { test(); }, std::move(answer));
    }

    void clickUpdate() { frm->BtnUpdate->click(); }

    static constexpr const char* Database = "demo";
    testsupport::TempFolder app;
    testsupport::TempFolder tmp;
    testsupport::TempFolder backups;
    std::unique_ptr<testsupport::StandinServer> server;
    std::unique_ptr<TDM> dm;
    std::unique_ptr<Window> frm;
    ScriptedOperator op;

protected:
    // The window is made and placed beside the package; it is shown next.
    virtual void windowMade() {}
    // The test has ended; the window goes next.
    virtual void windowGoing() {}

private:
    std::optional<std::string> m_oldTmpDir;
};

} // namespace widgettest

// The console's part of the upgrade sequence, shared by the commands that connect: status texts
// as lines on stderr, the questions answered by the options, the connection opened from the
// values the dialog would show.
#pragma once

#include <functional>
#include <string>

#include "app/core/CoreConnection.h"
#include "app/core/UnitDM.h"
#include "app/core/UpgradeSequence.h"
#include "platform/CodePage.h"
#include "platform/Console.h"
#include "tools/jxcupgrade/ConsoleStatus.h"
#include "tools/jxcupgrade/Options.h"

// Console services that keep the status line tidy and print RunSQL's dialogs only on request.
class UpgradeConsole : public platform::ConsoleUi
{
public:
    UpgradeConsole(ConsoleStatus& status, bool showErrors)
        : m_status(status), m_showErrors(showErrors)
    {
    }
    int messageBox(const std::string& text, const std::string& caption, int flags) override;
    void messageDialog(const std::string& text) override;
    void errorBox(const std::string& text) override;

private:
    ConsoleStatus& m_status;
    bool m_showErrors;
};

class ConsoleFrontEnd : public UpgradeFrontEnd
{
public:
    ConsoleFrontEnd(ConsoleStatus& status, const Options& options) : m_status(status), m_o(options)
    {
    }

    // The server and database the run names in its report: as the boxes hold them, and once
    // the connection was asked for, as it was made.
    std::string server, database;

    // Fills the connection values as the connection dialog fills its boxes, then takes the
    // options' values over them; the password from stdin when the options say so. A value that
    // cannot be read ends the filling there, as in the dialog.
    void takeConnectionValues();

    void setStatusText(const std::string& text) override { m_status.setText(text); }
    void showStatusNow() override { m_status.repaint(); }
    void showStartRefused(const std::string& statusText) override { printLine(statusText); }
    bool askConnection() override;
    bool askBackupFile(std::string& chosenPath) override;
    bool askRunAgain(const std::string& question) override;
    bool askUpgradeAsItIs(const std::string& question) override;
    bool askRestore(const std::string& question) override;
    void showNotice(UpgradeNotice notice, const std::string& text) override;
    // A line of its own; after a batch the console also says what becomes of the database.
    void showStopAcknowledgement(StopEffect effect, const std::string& text) override;
    bool carryOnAfterError(UpgradeStage stage, const std::string& message) override;
    // Prints the text and has the report written (reportNow) before the process ends.
    void restoreCutShort(const RunRecord& record, const std::string& text) override;

    // Writes the report of the record at once; set by the command that has a report to write.
    std::function<void(const RunRecord&)> reportNow;

    // A line of its own on stderr (ANSI in, UTF-8 out).
    void printLine(const std::string& ansiText) { m_status.printLine(platform::utf8(ansiText)); }

private:
    ConsoleStatus& m_status;
    const Options& m_o;
    DBConnectValues m_boxes;
};

// The console, the data module and the front end of a command that connects but runs no upgrade
// (--check, --history), installed as the process's user interface and data module.
struct ConsoleSession {
    explicit ConsoleSession(const Options& options);
    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;

    ConsoleStatus status;
    UpgradeConsole console;
    TDM dataModule;
    ConsoleFrontEnd frontEnd;
};

// The console front end of the upgrade sequence.
#include "tools/jxcupgrade/ConsoleFrontEnd.h"

#include <iostream>

#include "app/core/RunRecord.h"
#include "app/core/UnitPublic.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/StopRequest.h"

namespace
{

// The first line of stdin (UTF-8). At a terminal the password is asked for and not echoed, so that
// it does not stay on the screen or in the terminal's scrollback.
std::string readPasswordLine()
{
    if (platform::stdinIsTerminal())
        return platform::readHiddenLine("Password: ");
    std::string line;
    // A stop while a pipe keeps the password back ends the wait; the caller asks stopRequested.
    if (platform::waitForInputUnlessStopped())
        std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // A file saved by Notepad begins with a byte-order mark, which is no part of the password.
    if (line.compare(0, 3, "\xEF\xBB\xBF") == 0)
        line.erase(0, 3);
    return line;
}

} // namespace

int UpgradeConsole::messageBox(const std::string& text, const std::string& caption, int flags)
{
    m_status.finishLine();
    return ConsoleUi::messageBox(text, caption, flags);
}

void UpgradeConsole::messageDialog(const std::string& text)
{
    if (!m_showErrors)
        return;
    m_status.finishLine();
    ConsoleUi::messageDialog(text);
}

void UpgradeConsole::errorBox(const std::string& text)
{
    m_status.finishLine();
    ConsoleUi::errorBox(text);
}

void ConsoleFrontEnd::takeConnectionValues()
{
    fillDBConnectBoxes(m_boxes);
    if (m_o.haveUser)
        m_boxes.setBoxText(DBConnectBox::User, platform::ansi(m_o.user));
    if (m_o.haveDatabase)
        m_boxes.setBoxText(DBConnectBox::Database, platform::ansi(m_o.database));
    if (m_o.passwordStdin)
        m_boxes.setBoxText(DBConnectBox::Password, platform::ansi(readPasswordLine()));
    if (m_o.haveServer)
        m_boxes.setBoxText(DBConnectBox::Computer, platform::ansi(m_o.server));
    server = m_boxes.boxText(DBConnectBox::Computer);
    database = m_boxes.boxText(DBConnectBox::Database);
}

bool ConsoleFrontEnd::askConnection()
{
    // The dialog's rules: trimmed boxes, the computer name else the address as the server, the
    // same notices; but the console says why a connection failed.
    DBConnectTarget target;
    if (const char* notice = readConnectTarget(m_boxes, target)) {
        printLine(platform::ansi(notice));
        return false;
    }
    server = target.server;
    database = target.database;
    try {
        openDatabaseConnection(target.password, target.user, target.database, target.server);
    } catch (const platform::Exception& e) {
        printLine(e.message());
        return false;
    }
    return true;
}

bool ConsoleFrontEnd::askBackupFile(std::string& chosenPath)
{
    // A relative backup file name would be resolved by the server in its own folder.
    chosenPath = platform::ansiPath(platform::absolutePath(m_o.backup));
    return true;
}

bool ConsoleFrontEnd::askRunAgain(const std::string& /*question*/)
{
    const std::string& at = currentRunRecord() ? currentRunRecord()->alreadyAppliedAt : "";
    printLine(platform::ansi("该升级包已于 ") + at + platform::ansi(" 在本数据库升级完成") +
              platform::ansi(m_o.again ? "，按 --again 再次升级"
                                       : "，未做任何操作（--again 可再次升级）"));
    return m_o.again;
}

bool ConsoleFrontEnd::askUpgradeAsItIs(const std::string& /*question*/)
{
    // The notice has printed the part-way run's facts and its backup.
    printLine(platform::ansi(m_o.again ? "按 --again 在数据库现在的状态上升级"
                                       : "未做任何操作（--restore-interrupted 用上述备份文件还原"
                                         "数据库，--again 在数据库现在的状态上升级）"));
    return m_o.again;
}

bool ConsoleFrontEnd::askRestore(const std::string& /*question*/)
{
    printLine(platform::ansi("失败的脚本数：") + std::to_string(FailCount));
    // A log that could not take an entry (a full disk, a log another program holds) is not
    // named as the record of the failures.
    const RunRecord* record = currentRunRecord();
    if (record != nullptr && !record->errorLogFailure.empty())
        printLine(platform::ansi("错误日志无法写入，失败的批次没有全部记入：") + errorLogPath() +
                  " (" + record->errorLogFailure + ")");
    else
        printLine(platform::ansi("错误日志：") + errorLogPath());
    if (!m_o.restoreOnFailure)
        printLine(platform::ansi("数据库未还原（未给出 --restore-on-failure）"));
    return m_o.restoreOnFailure;
}

void ConsoleFrontEnd::showNotice(UpgradeNotice notice, const std::string& text)
{
    printLine(text);
    if (notice == UpgradeNotice::BackupFailed)
        printLine(platform::ansi("错误日志：") + errorLogPath());
}

void ConsoleFrontEnd::showStopAcknowledgement(StopEffect effect, const std::string& text)
{
    std::string line = text;
    if (effect == StopEffect::AfterBatch)
        line += m_o.restoreOnFailure ? "，然后还原数据库"
                                     : "；数据库不会被还原（未给出 --restore-on-failure）";
    m_status.printLine(line);
}

bool ConsoleFrontEnd::carryOnAfterError(UpgradeStage stage, const std::string& message)
{
    if (stage == UpgradeStage::Scripts)
        printLine("jxcupgrade: " + message);
    else if (stage == UpgradeStage::Restore)
        printLine(message);
    else
        return false;
    return true;
}

void ConsoleFrontEnd::restoreCutShort(const RunRecord& record, const std::string& text)
{
    // The report first: the console's line may be the last thing anybody waits for.
    if (reportNow)
        reportNow(record);
    printLine(text);
}

ConsoleSession::ConsoleSession(const Options& options)
    : console(status, false), frontEnd(status, options)
{
    platform::setUi(&console);
    DM = &dataModule;
}

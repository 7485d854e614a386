// The main window's behaviour as an operator meets it, one table for both windows: the Qt window's
// tests (tests/app/qt) and the Windows window's tests under Wine (tests/app/win) each run every
// case against their real window, dialogs and boxes, through the real driver to the stand-in, so
// that the two windows cannot drift apart. Texts are UTF-8.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "archive/Backup.h"
#include "platform/Files.h"
#include "platform/UiServices.h"
#include "tests/support/Package.h"

namespace behaviour
{

// The package beside the window when it starts.
enum class Pack {
    Good,              // GoodScripts
    Failing,           // FailingScripts
    Slow,              // SlowScripts
    Missing,           // no package file
    CutInScript,       // CutScripts cut inside the second script, before its WHERE
    CutInManifest,     // cut inside the manifest, the first member
    CutBetweenMembers, // cut where the second script's record would begin
    NotAnArchive,      // two bytes that are no archive: the reader's error leaves it
    NoManifest,        // the scripts without DOZUpdate.ini
    NoScripts,         // a manifest without the [JXCDB] section
    BreaksRule,        // a second member that lands on the first script's file
};

// What the operator does with the next modal window that comes up.
struct Answer {
    enum Kind {
        Connect,               // fills the connection dialog for the stand-in and presses OK
        ConnectToSilentServer, // the same for a server that accepts and never answers
        CancelConnection,      // presses 取消 in the connection dialog
        SaveAs,      // types `file` (below the backup folder) in the save dialog and confirms
        CancelSave,  // cancels the save dialog
        Yes,         // a question: 是
        No,          // a question: 否
        Ok,          // a notice: 确定
        CloseWindow, // the error log window: its close button
        // Not a modal window: once the run waits for the server on the first script of
        // SlowScripts, the operator presses 退出 (Exit) or the main window's close box
        // (CloseBox), with the mouse. The question that follows takes the next answer.
        Exit,
        CloseBox,
    } kind;
    std::string file = {};
};

// A click of a button of the main window and the answers to what it brings up.
struct Click {
    const char* button; // design name: "BtnUpdate", "BtnError", "BtnRestore"
    std::vector<Answer> answers;
};

// A message box the operator saw: its text ("…" at an end or both: the text starts, ends or
// holds the rest) and whether 否 was its default button. Every box, the plain message dialog
// too, belongs to the main window or to a dialog over it, and the main window takes no input
// while it is up.
struct Box {
    std::string text;
    bool noByDefault = false;
};

// Which buttons are enabled: 升级, 错误, 还原, 退出.
struct ButtonStates {
    bool update, error, restore, close;
    bool operator==(const ButtonStates&) const = default;
};

struct Case {
    const char* name;
    Pack package;
    std::vector<std::string> existingFiles; // in the backup folder before the clicks
    std::vector<Click> clicks;
    // After the last click.
    std::vector<Box> boxes; // every message box, in order
    std::string status;
    ButtonStates buttons;
    std::vector<std::string> markedSteps; // design names of the marked step labels
    bool restoreStepShown;
    std::string focus;                    // design name of the focused button
    std::string errorLogShows;            // a text the error log window showed; empty: not shown
    std::vector<std::string> backupFiles; // in the backup folder afterwards; existingFiles keep
                                          // their content
    // What the operator answers to the boxes of the start (their texts lead `boxes`).
    std::vector<Answer> startAnswers = {};
    // An error log of an earlier run lies beside the package before the start.
    bool earlierErrorLog = false;
    // A status text the window showed while it waited for the server, its own thread free (a
    // timer of that thread saw it); empty: not checked.
    std::string whileWaiting = {};
};

inline const std::vector<std::pair<std::string, std::string>> GoodScripts = {
    {"jxc_goods.sql", "CREATE TABLE Goods (GoodsID varchar(20), GoodsName varchar(60))\r\nGO\r\n"},
    {"jxc_goods_data.sql", "INSERT INTO Goods VALUES ('1001', '富士苹果');\r\nGO\r\n"},
};
inline const std::vector<std::pair<std::string, std::string>> FailingScripts = {
    {"jxc_goods.sql", "CREATE TABLE Goods (GoodsID varchar(20), GoodsName varchar(60))\r\nGO\r\n"},
    {"jxc_bad.sql", "INSERT INTO NoSuchTable VALUES (1)\r\nGO\r\n"},
};

// Whether a start with this package leaves something to run.
inline bool runnable(Pack pack)
{
    return pack == Pack::Good || pack == Pack::Failing || pack == Pack::Slow;
}

// The first script waits a second on the server before its first batch ends: time for the
// operator to ask for a stop while it is in flight.
inline const std::vector<std::pair<std::string, std::string>> SlowScripts = {
    {"jxc_wait.sql", "WAITFOR DELAY '00:00:01'\r\nGO\r\n"
                     "CREATE TABLE Goods (GoodsID varchar(20), GoodsName varchar(60))\r\nGO\r\n"},
    {"jxc_goods_data.sql", "INSERT INTO Goods VALUES ('1001', '富士苹果');\r\nGO\r\n"},
};
// The status text while the first script of SlowScripts runs.
inline constexpr const char* SlowScriptStatus = "正在升级脚本文件：jxc_wait.sql";

// A package whose second script deletes one row: cut before its WHERE, it would delete them all.
inline const std::vector<std::pair<std::string, std::string>> CutScripts = {
    {"jxc_goods.sql", "CREATE TABLE Goods (GoodsID varchar(20), GoodsName varchar(60))\r\nGO\r\n"
                      "INSERT INTO Goods VALUES ('1001', '富士苹果')\r\nGO\r\n"},
    {"jxc_goods_clean.sql", "DELETE FROM Goods WHERE GoodsID = '1002'\r\nGO\r\n"},
};

// The names a package of the table may put into the work folder.
inline const std::vector<std::string> PackedNames = {"DOZUpdate.ini",       "jxc_goods.sql",
                                                     "jxc_goods_data.sql",  "jxc_bad.sql",
                                                     "jxc_goods_clean.sql", "jxc_wait.sql"};

// Writes the case's package at path (Data1.cab): UTF-8 here, the code page in the package, stored
// uncompressed, so that a cut can be placed by the bytes it falls in.
inline void writePackage(Pack pack, const std::string& path)
{
    platform::DeleteFile(path);
    if (pack == Pack::Missing)
        return;
    if (pack == Pack::NotAnArchive) {
        platform::writeFileBytes(path, "EC");
        return;
    }
    const bool cut =
        pack == Pack::CutInScript || pack == Pack::CutInManifest || pack == Pack::CutBetweenMembers;
    testsupport::Package package(pack == Pack::Failing ? FailingScripts
                                 : pack == Pack::Slow  ? SlowScripts
                                 : cut                 ? CutScripts
                                                       : GoodScripts);
    package.ansi()
        .folder("C:\\upgrade\\")
        .level(clNone)
        .date(platform::dateTimeToDos(2026, 12, 1, 10, 0, 0));
    if (pack == Pack::NoManifest)
        package.withoutManifest();
    if (pack == Pack::NoScripts)
        package.manifestText("[Other]\r\n1=jxc_goods.sql\r\n");
    if (pack == Pack::BreaksRule)
        package.member("C:\\upgrade\\old\\JXC_GOODS.SQL", "SELECT 1\r\n");
    package.write(path);
    if (!cut)
        return;
    const std::string bytes = platform::readFileBytes(path);
    size_t at = std::string::npos;
    if (pack == Pack::CutInScript)
        at = bytes.find(" WHERE GoodsID = '1002'");
    else if (pack == Pack::CutInManifest)
        at = bytes.find("[JXCDB]") + 4;
    else if (const size_t name = bytes.find("C:\\upgrade\\jxc_goods_clean.sql");
             name != std::string::npos)
        at = name - 4; // its NameLength
    if (at == std::string::npos || at >= bytes.size())
        throw std::logic_error("no place to cut the package");
    platform::writeFileBytes(path, bytes.substr(0, at));
}

// The box texts that a row gives as a prefix end in this mark.
inline constexpr const char* Prefix = "…";

inline const std::vector<Case>& cases()
{
    static const std::vector<Case> table = {
        {"successful run",
         Pack::Good,
         {},
         {{"BtnUpdate", {{Answer::Connect}, {Answer::SaveAs, "good"}, {Answer::Ok}}}},
         {{"数据库升级完成！"}},
         "数据库升级完成",
         {true, false, false, true},
         {},
         false,
         "BtnUpdate",
         "",
         {"good.dat"}},
        {"failed run answered No, then 还原 answered No and then Yes",
         Pack::Failing,
         {},
         {{"BtnUpdate",
           {{Answer::Connect}, {Answer::SaveAs, "failed"}, {Answer::Ok}, {Answer::No}}},
          {"BtnRestore", {{Answer::No}}},
          {"BtnRestore", {{Answer::Yes}, {Answer::Ok}}}},
         {{"升级数据库失败：…"},
          {"数据库升级失败，是否强制还原数据库？"},
          {"确定要用备份文件 …", true},
          {"确定要用备份文件 …", true},
          {"数据库还原完成！"}},
         "数据库还原完成",
         {true, true, false, true},
         {},
         true,
         "BtnUpdate",
         "",
         {"failed.dat"}},
        {"cancelled connection",
         Pack::Good,
         {},
         {{"BtnUpdate", {{Answer::CancelConnection}}}},
         {},
         "数据库连接失败，升级终止",
         {true, false, false, true},
         {},
         false,
         "BtnUpdate",
         "",
         {}},
        // The connection waits for the server off the window's thread, once, where every
        // server call of the run does: the window says so and takes no input meanwhile; the
        // login gives up, the notice comes, and the dialog stays for another try.
        {"a server that never answers, then the connection cancelled",
         Pack::Good,
         {},
         {{"BtnUpdate",
           {{Answer::ConnectToSilentServer}, {Answer::Ok}, {Answer::CancelConnection}}}},
         {{"数据库连接失败，无法升级数据库！"}},
         "数据库连接失败，升级终止",
         {true, false, false, true},
         {},
         false,
         "BtnUpdate",
         "",
         {},
         {},
         false,
         "正在连接数据库服务器，请稍候..."},
        // The name chosen is written as "kept.dat", which exists: the question, in the same
        // words in both windows, comes inside the save dialog, No keeps the dialog open, and the
        // earlier backup stays as it was.
        {"existing backup file",
         Pack::Good,
         {"kept.dat"},
         {{"BtnUpdate",
           {{Answer::Connect}, {Answer::SaveAs, "kept"}, {Answer::No}, {Answer::CancelSave}}}},
         {{"…kept.dat 已存在。\n要替换它吗?", true}},
         "取消数据库备份路径设置，升级终止",
         {true, false, false, true},
         {},
         false,
         "BtnUpdate",
         "",
         {"kept.dat"}},
        {"the error log after a failed run",
         Pack::Failing,
         {},
         {{"BtnUpdate", {{Answer::Connect}, {Answer::SaveAs, "log"}, {Answer::Ok}, {Answer::No}}},
          {"BtnError", {{Answer::CloseWindow}}}},
         {{"升级数据库失败：…"}, {"数据库升级失败，是否强制还原数据库？"}},
         "数据库升级失败",
         {true, true, true, true},
         {},
         true,
         "",
         "INSERT INTO NoSuchTable VALUES (1)",
         {"log.dat"}},
        // A failed run left without a restore leaves the database part way: the next 升级 does
        // nothing before it has said so and asked whether to restore from that run's backup
        // (否 the default), then whether to upgrade the database as it is (否 the default).
        // 是 to the first verifies that backup and restores it.
        {"升级 after a failed run not restored: restore from its backup answered 是",
         Pack::Failing,
         {},
         {{"BtnUpdate",
           {{Answer::Connect}, {Answer::SaveAs, "partway-yes"}, {Answer::Ok}, {Answer::No}}},
          {"BtnUpdate", {{Answer::Connect}, {Answer::Ok}, {Answer::Yes}, {Answer::Ok}}}},
         {{"升级数据库失败：…"},
          {"数据库升级失败，是否强制还原数据库？"},
          {"上一次升级没有完成，数据库可能只升级了一部分。…"},
          {"是否用备份文件 …", true},
          {"数据库还原完成！"}},
         "数据库还原完成",
         {true, false, false, true},
         {},
         true,
         "BtnUpdate",
         "",
         {"partway-yes.dat"}},
        // 否 to both: nothing is done, and 还原 stays offered for that backup.
        {"升级 after a failed run not restored: both questions answered 否",
         Pack::Failing,
         {},
         {{"BtnUpdate",
           {{Answer::Connect}, {Answer::SaveAs, "partway-no"}, {Answer::Ok}, {Answer::No}}},
          {"BtnUpdate", {{Answer::Connect}, {Answer::Ok}, {Answer::No}, {Answer::No}}}},
         {{"升级数据库失败：…"},
          {"数据库升级失败，是否强制还原数据库？"},
          {"上一次升级没有完成，数据库可能只升级了一部分。…"},
          {"是否用备份文件 …", true},
          {"是否仍然在数据库现在的状态上升级？…", true}},
         "上一次升级没有完成，升级终止",
         {true, false, true, true},
         {},
         true,
         "BtnUpdate",
         "",
         {"partway-no.dat"}},
        // 是 to the second runs the upgrade over the database as it is: a backup of its own,
        // then the scripts again.
        {"升级 after a failed run not restored: upgrade as it is answered 是",
         Pack::Failing,
         {},
         {{"BtnUpdate",
           {{Answer::Connect}, {Answer::SaveAs, "partway-again"}, {Answer::Ok}, {Answer::No}}},
          {"BtnUpdate",
           {{Answer::Connect},
            {Answer::Ok},
            {Answer::No},
            {Answer::Yes},
            {Answer::SaveAs, "as-it-is"},
            {Answer::Ok},
            {Answer::Ok},
            {Answer::No}}}},
         {{"升级数据库失败：…"},
          {"数据库升级失败，是否强制还原数据库？"},
          {"上一次升级没有完成，数据库可能只升级了一部分。…"},
          {"是否用备份文件 …", true},
          {"是否仍然在数据库现在的状态上升级？…", true},
          {"升级数据库失败：…"},
          {"升级数据库失败：…"},
          {"数据库升级失败，是否强制还原数据库？"}},
         "数据库升级失败",
         {true, true, true, true},
         {},
         true,
         "",
         "",
         {"partway-again.dat", "as-it-is.dat"}},
        // 是 stops the run after the batch in flight: the run fails, the rest of the scripts is
        // never sent, the log says why, and the restore is offered; the window stays.
        {"退出 during the scripts answered 是",
         Pack::Slow,
         {},
         {{"BtnUpdate",
           {{Answer::Connect},
            {Answer::SaveAs, "stopped"},
            {Answer::Exit},
            {Answer::Yes},
            {Answer::No}}},
          {"BtnError", {{Answer::CloseWindow}}}},
         {{"确定要停止升级吗？", true}, {"数据库升级失败，是否强制还原数据库？"}},
         "数据库升级失败",
         {true, true, true, true},
         {},
         true,
         "",
         "升级被中断：收到停止请求",
         {"stopped.dat"}},
        // 否, the default, lets the run go on to its end.
        {"the close box during the scripts answered 否",
         Pack::Slow,
         {},
         {{"BtnUpdate",
           {{Answer::Connect},
            {Answer::SaveAs, "goes-on"},
            {Answer::CloseBox},
            {Answer::No},
            {Answer::Ok}}}},
         {{"确定要停止升级吗？", true}, {"数据库升级完成！"}},
         "数据库升级完成",
         {true, false, false, true},
         {},
         false,
         "BtnUpdate",
         "",
         {"goes-on.dat"}},
        // A package that cannot be run leaves nothing in the work folder, says why in the status
        // line, and leaves 退出 enabled, and 错误 when there is a log; the reader's own failure
        // comes first in its box.
        {"package missing",
         Pack::Missing,
         {},
         {},
         {},
         "升级包不存在：…",
         {false, false, false, true},
         {},
         false,
         "",
         "",
         {}},
        {"package missing, the error log of an earlier run beside it",
         Pack::Missing,
         {},
         {{"BtnError", {{Answer::CloseWindow}}}},
         {},
         "升级包不存在：…",
         {false, true, false, true},
         {},
         false,
         "",
         "an earlier failure",
         {},
         {},
         true},
        {"package cut inside a script",
         Pack::CutInScript,
         {},
         {},
         {{"…ends before the data it announces"}},
         "升级包无法完整解压，升级终止",
         {false, false, false, true},
         {},
         false,
         "",
         "",
         {},
         {{Answer::Ok}}},
        {"package cut inside the manifest",
         Pack::CutInManifest,
         {},
         {},
         {{"…ends before the data it announces"}},
         "升级包无法完整解压，升级终止",
         {false, false, false, true},
         {},
         false,
         "",
         "",
         {},
         {{Answer::Ok}}},
        {"package cut between two members",
         Pack::CutBetweenMembers,
         {},
         {},
         {{"…ends before the data it announces"}},
         "升级包无法完整解压，升级终止",
         {false, false, false, true},
         {},
         false,
         "",
         "",
         {},
         {{Answer::Ok}}},
        {"not an archive",
         Pack::NotAnArchive,
         {},
         {},
         {{"Cannot read archive"}},
         "升级包无法完整解压，升级终止",
         {false, false, false, true},
         {},
         false,
         "",
         "",
         {},
         {{Answer::Ok}}},
        {"no manifest",
         Pack::NoManifest,
         {},
         {},
         {},
         "升级包中没有清单文件 DOZUpdate.ini，升级终止",
         {false, false, false, true},
         {},
         false,
         "",
         "",
         {}},
        {"a manifest that lists no script",
         Pack::NoScripts,
         {},
         {},
         {},
         "升级包的清单中没有升级脚本，升级终止：DOZUpdate.ini",
         {false, false, false, true},
         {},
         false,
         "",
         "",
         {}},
        {"two members on one file",
         Pack::BreaksRule,
         {},
         {},
         {{"升级包被拒绝：成员 …"}},
         "升级包被拒绝：成员 …",
         {false, false, false, true},
         {},
         false,
         "",
         "",
         {},
         {{Answer::Ok}}},
    };
    return table;
}

// A stop from outside the program (a termination signal; on Windows the end of the session) while
// the first batch of the package, which waits a second on the server, is in flight. The window
// acknowledges it in the status line, asks and shows nothing more, and closes once the run has
// ended; the acknowledgement and the boxes it did not show stay on its standard error. A stop
// lasts for the process, so each case runs in a process of its own.
struct StopCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> scripts; // the first one is jxc_wait.sql
    std::string acknowledgement;                              // a status text after the stop
    // The program's lines on stderr, in order ("…" as in Box): every line that begins with the
    // program's name.
    std::vector<std::string> stderrLines;
    std::string errorLogHolds;
};

inline const std::vector<StopCase>& stopCases()
{
    static const std::vector<StopCase> table = {
        {"the batch in flight succeeds",
         SlowScripts,
         "收到停止请求：当前批次结束后停止升级",
         {"vorneljxcsj: 收到停止请求：当前批次结束后停止升级"},
         "升级被中断：收到停止请求"},
        // The batch fails after the stop: its box is not shown, its text goes to stderr.
        {"the batch in flight then fails",
         {{"jxc_wait.sql",
           "WAITFOR DELAY '00:00:01'\r\nINSERT INTO NoSuchTable VALUES (1)\r\nGO\r\n"},
          {"jxc_goods_data.sql", "CREATE TABLE Goods (GoodsID varchar(20))\r\nGO\r\n"}},
         "收到停止请求：当前批次结束后停止升级",
         {"vorneljxcsj: 收到停止请求：当前批次结束后停止升级", "vorneljxcsj: 升级数据库失败：…"},
         "NoSuchTable"},
    };
    return table;
}

// The focus once the window is shown and the case's start has ended, before any click: 升级 when
// the start left something to run; else no button ("": Space or Enter then ends nothing).
inline std::string firstFocus(const Case& c)
{
    return runnable(c.package) ? "BtnUpdate" : "";
}

// A box that is up when a stop from outside closes the dialogs: its buttons (the flags) and the
// answer it takes, the one that changes nothing.
struct Dismissal {
    const char* name;
    int flags;
    int answer;
};

inline const std::vector<Dismissal>& dismissals()
{
    using namespace platform;
    static const std::vector<Dismissal> table = {
        {"a notice", MB_OK | MB_ICONWARNING, IDOK},
        {"OK and Cancel", MB_OKCANCEL | MB_ICONINFORMATION, IDCANCEL},
        {"a question, 否 the default", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, IDNO},
        {"a question", MB_YESNO | MB_ICONQUESTION, IDNO},
        {"yes, no and cancel", MB_YESNOCANCEL, IDCANCEL},
        {"retry and cancel", MB_RETRYCANCEL, IDCANCEL},
        {"abort, retry and ignore", MB_ABORTRETRYIGNORE, IDABORT},
    };
    return table;
}

// The lines of a program's stderr that begin with its name.
inline std::vector<std::string> programLines(const std::string& stderrText)
{
    const std::string name = "vorneljxcsj: ";
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < stderrText.size()) {
        size_t end = stderrText.find('\n', at);
        if (end == std::string::npos)
            end = stderrText.size();
        std::string line = stderrText.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, name.size(), name) == 0)
            lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

// The error log of an earlier run, for a case's earlierErrorLog.
inline constexpr const char* EarlierErrorLog = "an earlier failure\r\n";

// True when a box text matches a row's text: whole, or as a prefix ("abc…"), a suffix ("…abc")
// or a part ("…abc…").
inline bool textMatches(const std::string& seen, const std::string& expected)
{
    const std::string mark = Prefix;
    const bool openStart = expected.compare(0, mark.size(), mark) == 0;
    const bool openEnd = expected.size() >= mark.size() &&
                         expected.compare(expected.size() - mark.size(), mark.size(), mark) == 0;
    if (!openStart && !openEnd)
        return seen == expected;
    const std::string core = expected.substr(openStart ? mark.size() : 0,
                                             expected.size() - (openStart ? mark.size() : 0) -
                                                 (openEnd ? mark.size() : 0));
    if (openStart && openEnd)
        return seen.find(core) != std::string::npos;
    if (openEnd)
        return seen.compare(0, core.size(), core) == 0;
    return seen.size() >= core.size() &&
           seen.compare(seen.size() - core.size(), core.size(), core) == 0;
}

} // namespace behaviour

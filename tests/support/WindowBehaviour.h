// The main window's behaviour as an operator meets it, one table for both windows: the Qt window's
// tests (tests/widgets) and the Windows window's tests under Wine (tests/winui) each run every
// case against their real window, dialogs and boxes, through the real driver to the stand-in, so
// that the two windows cannot drift apart. Texts are UTF-8.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace behaviour
{

// What the operator does with the next modal window that comes up.
struct Answer {
    enum Kind {
        Connect,          // fills the connection dialog for the stand-in and presses OK
        CancelConnection, // presses 取消 in the connection dialog
        SaveAs,           // types `file` (below the backup folder) in the save dialog and confirms
        CancelSave,       // cancels the save dialog
        Yes,              // a question: 是
        No,               // a question: 否
        Ok,               // a notice: 确定
        CloseWindow,      // the error log window: its close button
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
// holds the rest) and whether 否 was its default button.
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
    bool failingScripts;                    // else every script succeeds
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
    bool slowScripts = false;             // SlowScripts in place of the two above
};

inline const std::vector<std::pair<std::string, std::string>> GoodScripts = {
    {"jxc_goods.sql", "CREATE TABLE Goods (GoodsID varchar(20), GoodsName varchar(60))\r\nGO\r\n"},
    {"jxc_goods_data.sql", "INSERT INTO Goods VALUES ('1001', '富士苹果');\r\nGO\r\n"},
};
inline const std::vector<std::pair<std::string, std::string>> FailingScripts = {
    {"jxc_goods.sql", "CREATE TABLE Goods (GoodsID varchar(20), GoodsName varchar(60))\r\nGO\r\n"},
    {"jxc_bad.sql", "INSERT INTO NoSuchTable VALUES (1)\r\nGO\r\n"},
};

// The first script waits a second on the server before its first batch ends: time for the
// operator to ask for a stop while it is in flight.
inline const std::vector<std::pair<std::string, std::string>> SlowScripts = {
    {"jxc_wait.sql", "WAITFOR DELAY '00:00:01'\r\nGO\r\n"
                     "CREATE TABLE Goods (GoodsID varchar(20), GoodsName varchar(60))\r\nGO\r\n"},
    {"jxc_goods_data.sql", "INSERT INTO Goods VALUES ('1001', '富士苹果');\r\nGO\r\n"},
};
// The status text while the first script of SlowScripts runs.
inline constexpr const char* SlowScriptStatus = "正在升级脚本文件：jxc_wait.sql";

inline const std::vector<std::pair<std::string, std::string>>& scriptsOf(bool failing, bool slow)
{
    return slow ? SlowScripts : failing ? FailingScripts : GoodScripts;
}

// The box texts that a row gives as a prefix end in this mark.
inline constexpr const char* Prefix = "…";

inline const std::vector<Case>& cases()
{
    static const std::vector<Case> table = {
        {"successful run",
         false,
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
         true,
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
         false,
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
        // The name chosen is written as "kept.dat", which exists: the question comes inside the
        // save dialog, No keeps the dialog open, and the earlier backup stays as it was.
        {"existing backup file",
         false,
         {"kept.dat"},
         {{"BtnUpdate",
           {{Answer::Connect}, {Answer::SaveAs, "kept"}, {Answer::No}, {Answer::CancelSave}}}},
         {{"…kept.dat…", true}},
         "取消数据库备份路径设置，升级终止",
         {true, false, false, true},
         {},
         false,
         "BtnUpdate",
         "",
         {"kept.dat"}},
        {"the error log after a failed run",
         true,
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
        // 是 stops the run after the batch in flight: the run fails, the rest of the scripts is
        // never sent, the log says why, and the restore is offered; the window stays.
        {"退出 during the scripts answered 是",
         false,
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
         {"stopped.dat"},
         true},
        // 否, the default, lets the run go on to its end.
        {"the close box during the scripts answered 否",
         false,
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
         {"goes-on.dat"},
         true},
    };
    return table;
}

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

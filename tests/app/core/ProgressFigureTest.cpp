// The progress figure of the backup and the restore: which report changes the status text, and
// how the text reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/ServerProgress.h"
#include "platform/CodePage.h"

namespace
{

// One report to the figure: a STATS message (command empty) or a row of the server's view.
struct Report {
    const char* command; // nullptr: a STATS message of the step's own statement
    // Kept as text: a message's percent goes through std::stoi, so message rows hold digits only,
    // while the view's percent is passed on as the server gave it, with or without a fraction.
    const char* percent;
    const char* millisecondsLeft;
};

// The texts (UTF-8) the reports bring, in order; a report that changes nothing brings none.
std::vector<std::string> shown(ServerStatement step, const std::vector<Report>& reports)
{
    // One figure serves the whole list, so each report is judged against what the earlier ones
    // showed.
    ProgressFigure figure(step);
    std::vector<std::string> texts;
    for (const Report& r : reports) {
        const std::string text = r.command == nullptr
                                     ? figure.fromMessage(std::stoi(r.percent))
                                     : figure.fromView(r.command, r.percent, r.millisecondsLeft);
        // An empty text means the report changed nothing, so it is left out.
        if (!text.empty())
            texts.push_back(platform::utf8(text));
    }
    return texts;
}

using Texts = std::vector<std::string>;

// A repeated or lower percent brings nothing, and 0 is no rise from the start; 40.7 and 40.9 are
// both cut to 40, so only the first shows; 180000 ms left reads 3 minutes; a time left of 0, or
// one that cannot be read, adds no time. Messages and the view raise a single figure, so 30 after
// 35 and 38 after 40 are passed over. The cut command "RESTORE VERIFYON" still counts as the
// verification. A restore step takes only its own restore's rows, and a backup step takes no
// restore.
TEST(ProgressFigure, EachTextIsANewWholePercentThatNeverGoesBack)
{
    const struct {
        const char* name;
        ServerStatement step;
        std::vector<Report> reports;
        Texts texts;
    } rows[] = {
        {"the messages of STATS",
         ServerStatement::Backup,
         {{nullptr, "10", ""}, {nullptr, "20", ""}, {nullptr, "20", ""}, {nullptr, "100", ""}},
         {"正在备份数据库... 10%", "正在备份数据库... 20%", "正在备份数据库... 100%"}},
        {"messages out of order after a lost link",
         ServerStatement::Backup,
         {{nullptr, "20", ""}, {nullptr, "30", ""}, {nullptr, "10", ""}},
         {"正在备份数据库... 20%", "正在备份数据库... 30%"}},
        {"the view with the time left, fractions cut",
         ServerStatement::Backup,
         {{"BACKUP DATABASE", "0", "0"},
          {"BACKUP DATABASE", "40.7", "180000"},
          {"BACKUP DATABASE", "40.9", "170000"},
          {"BACKUP DATABASE", "41.0", "0"}},
         {"正在备份数据库... 40%，约 3 分钟", "正在备份数据库... 41%"}},
        {"both sources feed one figure",
         ServerStatement::Backup,
         {{"BACKUP DATABASE", "35", "20000"},
          {nullptr, "30", ""},
          {nullptr, "40", ""},
          {"BACKUP DATABASE", "38", "9000"},
          {"BACKUP DATABASE", "52", "9000"}},
         {"正在备份数据库... 35%，约 20 秒", "正在备份数据库... 40%",
          "正在备份数据库... 52%，约 9 秒"}},
        {"the verification starts a figure of its own; the backup's late messages are passed over",
         ServerStatement::Backup,
         {{"BACKUP DATABASE", "90", "1000"},
          {"RESTORE VERIFYONLY", "20", "4000"},
          {nullptr, "100", ""},
          {"BACKUP DATABASE", "95", "0"},
          {"RESTORE VERIFYON", "100", "0"}},
         {"正在备份数据库... 90%，约 1 秒", "正在校验数据库备份... 20%，约 4 秒",
          "正在校验数据库备份... 100%"}},
        {"the restore, its command in any case and padding",
         ServerStatement::Restore,
         {{"restore database  ", "30", "61000"}, {nullptr, "50", ""}},
         {"正在还原数据库... 30%，约 1 分钟", "正在还原数据库... 50%"}},
        {"other statements of the session are not the step's",
         ServerStatement::Restore,
         {{"RESTORE FILELISTONLY", "50", "0"},
          {"ALTER DATABASE", "50", "0"},
          {"BACKUP DATABASE", "50", "0"},
          {"RESTORE VERIFYONLY", "50", "0"}},
         {}},
        {"a backup step takes no restore",
         ServerStatement::Backup,
         {{"RESTORE DATABASE", "50", "0"}, {"SELECT", "50", "0"}},
         {}},
        {"values that are no percent",
         ServerStatement::Backup,
         {{"BACKUP DATABASE", "", "0"},
          {"BACKUP DATABASE", "abc", "0"},
          {"BACKUP DATABASE", "nan", "0"},
          {"BACKUP DATABASE", "150", "0"},
          {"BACKUP DATABASE", "-5", "0"},
          {"BACKUP DATABASE", "12", "x"}},
         {"正在备份数据库... 12%"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(shown(row.step, row.reports), row.texts);
    }
}

// The verification's own text when it begins, whatever the server reports of it; the backup's
// late figures are passed over from then on, and the verification's rise from 0.
TEST(ProgressFigure, BeginningTheVerificationNamesItOnce)
{
    ProgressFigure backup(ServerStatement::Backup);
    EXPECT_EQ(platform::utf8(backup.fromMessage(100)), "正在备份数据库... 100%");
    // begin gives the verification's bare text only the first time; a second begin, or a begin on
    // a restore's figure, gives nothing.
    EXPECT_EQ(platform::utf8(backup.begin(ServerStatement::Verify)), "正在校验数据库备份...");
    EXPECT_EQ(backup.begin(ServerStatement::Verify), "");
    EXPECT_EQ(backup.fromView("BACKUP DATABASE", "100", "0"), "");
    EXPECT_EQ(platform::utf8(backup.fromView("RESTORE VERIFYONLY", "10", "0")),
              "正在校验数据库备份... 10%");
    ProgressFigure restore(ServerStatement::Restore);
    EXPECT_EQ(restore.begin(ServerStatement::Verify), "");
}

// The milliseconds are rounded: 1 ms still reads 1 second; above 59000 ms minutes take over, with
// 149000 (2.48 minutes) rounding to 2 and 151000 (2.52) to 3; from 3600000 hours are used, and
// 5400000 adds 30 minutes; -1 and 0 read as nothing.
TEST(ProgressFigure, TimeLeftIsWordedInSecondsMinutesAndHours)
{
    const struct {
        long long milliseconds;
        const char* text;
    } rows[] = {
        {-1, ""},
        {0, ""},
        {1, "约 1 秒"},
        {59000, "约 59 秒"},
        {59001, "约 1 分钟"},
        {149000, "约 2 分钟"},
        {151000, "约 3 分钟"},
        {3569000, "约 59 分钟"},
        {3600000, "约 1 小时"},
        {5400000, "约 1 小时 30 分钟"},
        {36000000, "约 10 小时"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(timeLeftText(row.milliseconds), row.text) << row.milliseconds;
}

// Only a whole message of the form "<n> percent processed.", with n from 0 to 100, gives n; a
// missing number or period, letters in the number, a figure over 100 and any other server message
// give -1.
TEST(ProgressFigure, OnlyTheServersProgressMessageCarriesAPercent)
{
    const struct {
        const char* message;
        int percent;
    } rows[] = {
        {"10 percent processed.", 10},
        {"100 percent processed.", 100},
        {"0 percent processed.", 0},
        {"101 percent processed.", -1},
        {"1000 percent processed.", -1},
        {" percent processed.", -1},
        {"1x percent processed.", -1},
        {"10 percent processed", -1},
        {"Processed 200 pages for database 'shop', file 'shop_Data' on file 1.", -1},
    };
    for (const auto& row : rows)
        EXPECT_EQ(percentProcessed(row.message), row.percent) << row.message;
}

} // namespace

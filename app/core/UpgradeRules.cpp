// The rules the windows and jxcupgrade share.
#include "app/core/UpgradeRules.h"

#include "app/core/UnitPublic.h"
#include "app/core/UnitPublicScripts.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/UiServices.h"

// The chosen name is first put through the backup file name rule, so the check and the returned
// path concern the file a backup would actually write, not the name as typed.
std::optional<std::string> existingBackupFile(const std::string& chosenName)
{
    const std::string written = applyBackupFileNameRule(chosenName);
    // A folder in the way would fail the backup; the operator should choose again there too.
    if (platform::FileExists(written) || platform::DirectoryExists(written))
        return written;
    return std::nullopt;
}

BoxQuestion replaceQuestion(const std::string& existingPath)
{
    return {existingPath + platform::ansi(" 已存在。\n要替换它吗?"), platform::ansi("确认另存为"),
            platform::MB_YESNO | platform::MB_ICONWARNING | platform::MB_DEFBUTTON2};
}

std::string restoreQuestion(const std::string& backupPath, const std::string& databaseName)
{
    // The path and database name are spliced in unconverted, since only the fixed wording passes
    // through platform::ansi.
    return platform::ansi("确定要用备份文件 ") + backupPath + platform::ansi(" 还原数据库 ") +
           databaseName + platform::ansi(" 吗？备份之后对数据库的所有修改都将丢失。");
}

std::vector<std::string> errorLogLines()
{
    std::vector<std::string> lines;
    const std::string path = errorLogPath();
    // A missing log is not an error: the list stays empty and no read is tried.
    if (!platform::FileExists(path))
        return lines;
    const std::string bytes = platform::readFileBytes(path);
    // Each line view is copied into its own string, so the lines outlive the text they were cut
    // from.
    scripts::forEachLine(scripts::scriptText(bytes),
                         [&lines](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

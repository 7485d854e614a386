// The main window's archive component settings, instruction text and step captions.
#include "app/core/FormDesign.h"

#include "archive/Backup.h"

namespace MainForm
{

namespace
{

// The 13 instruction lines, top to bottom as the window shows them; the empty entry is kept as a
// blank line.
const char* const InstructionLines[] = {
    "----------------------------------------------------------------",
    "数据库升级是一项特别重要的工作，务必按下面方法步骤操作！  ",
    "升级方法及步骤           ",
    "    1.升级前请先断开与客户端的连接(以确保数据错误或丢失);",
    "    2.请确保vorneljxcsj.exe和Data1.cab  在Sql2000server数据库服",
    "      务器上同一目录 。",
    "    3.运行vorneljxcsj.exe 点[升级]按钮后程式会按左边提示顺序进行",
    "      数据库升级操作。",
    "    4.在升级过程中出现错误提示请与开发人员联系,否则请强制还原数",
    "      据库。",
    "    5.升级完成后请作好升级记录并把升级程式备份下来。",
    "",
    "升级可能需求很长时间，请耐心等待！",
};

// Put before a marked step's caption: the arrow, then two blanks.
const char* const MarkPrefix = "→  ";

} // namespace

void setUpBackupFile(TBackupFile& backupFile)
{
    backupFile.SetVersion("5.00");
    backupFile.SetBackupMode(bmAll);
    backupFile.CompressionLevel = clFastest;
    backupFile.RestoreMode = rmAll;
    backupFile.MaxSize = 0;
    backupFile.SetArchiveFlag = false;
    backupFile.RestoreFullPath = false;
    backupFile.SaveFileID = false;
}

std::string instructionText()
{
    std::string text;
    for (const char* line : InstructionLines) {
        // Only the first entry is skipped, so 13 lines get 12 carriage returns between them and
        // none at the end.
        if (line != InstructionLines[0])
            text += '\r';
        text += line;
    }
    return text;
}

const ControlDesign& stepLabel(UpgradeStep step)
{
    switch (step) {
    case UpgradeStep::Connect:
        return LabConnect;
    case UpgradeStep::Backup:
        return LabBackup;
    case UpgradeStep::Update:
        return LabUpdate;
    case UpgradeStep::Finish:
        return LabFinish;
    case UpgradeStep::Restore:
        return LabRestore;
    }
    // Reached only by a value outside the five enumerators, which then gets the finish label.
    return LabFinish;
}

const ControlDesign& button(WindowButton which)
{
    switch (which) {
    case WindowButton::Update:
        return BtnUpdate;
    case WindowButton::Error:
        return BtnError;
    case WindowButton::Restore:
        return BtnRestore;
    case WindowButton::Close:
        return BtnClose;
    }
    // Reached only by a value outside the four enumerators, which then gets the close button.
    return BtnClose;
}

std::string stepCaption(UpgradeStep step, bool marked)
{
    // For example, a marked Connect step gives "→  连接数据库" and an unmarked one gives "连接数据库".
    const std::string plain = stepLabel(step).caption;
    return marked ? MarkPrefix + plain : plain;
}

} // namespace MainForm

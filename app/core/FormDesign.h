// The main window's and the connection dialog's fixed texts and designed places, written once for
// every window front end (the Qt window, the native Windows window). Texts are UTF-8; places are
// left, top, width and height in pixels at 96 pixels per inch, within the control's parent as the
// forms lay them out.
#pragma once

#include <string>

#include "app/core/UpgradeSequence.h"

class TBackupFile;

// The four buttons of the main window, in tab order.
enum class WindowButton { Update, Error, Restore, Close };

struct ControlDesign {
    const char* name;    // the design name, which is also the widget's object name
    const char* caption; // empty for none
    int left;
    int top;
    int width;
    int height;
};

namespace MainForm
{
inline constexpr const char* Caption = "Vornel进销存(网络、连锁版)数据库升级程式";
inline constexpr int ClientWidth = 584;
inline constexpr int ClientHeight = 284;
// The window's place on the screen as laid out (not centred).
inline constexpr int DesignedLeft = 187;
inline constexpr int DesignedTop = 158;

// The step column, docked left, and the etched line right of it.
inline constexpr ControlDesign Panel2{"Panel2", "", 0, 0, 112, 227};
inline constexpr ControlDesign Bevel1{"Bevel1", "", 112, 0, 2, 227};
// Within Panel2.
inline constexpr ControlDesign Label3{"Label3", "升级步骤=>", 2, 28, 76, 14};
inline constexpr ControlDesign LabConnect{"LabConnect", "连接数据库", 6, 66, 60, 12};
inline constexpr ControlDesign LabBackup{"LabBackup", "备份数据库", 6, 98, 60, 12};
inline constexpr ControlDesign LabUpdate{"LabUpdate", "升级数据库", 6, 130, 60, 12};
inline constexpr ControlDesign LabFinish{"LabFinish", "完  成", 6, 162, 36, 12};
inline constexpr ControlDesign LabRestore{"LabRestore", "还原数据库", 6, 162, 60, 12};
// Where the finish step goes once the restore step has taken its place.
inline constexpr int FinishTopBelowRestore = 200;

// The white instructions panel and, within it, its heading and the instruction text.
inline constexpr ControlDesign Panel1{"Panel1", "", 125, 11, 444, 204};
inline constexpr ControlDesign Label1{"Label1", "郑重说明", 152, 8, 56, 14};
inline constexpr ControlDesign Label2{"Label2", "", 1, 24, 442, 179};

// The etched line above the buttons, the button panel and, within it, the buttons in tab order.
inline constexpr ControlDesign Bevel2{"Bevel2", "", 0, 227, 584, 2};
inline constexpr ControlDesign Panel3{"Panel3", "", 0, 229, 584, 36};
inline constexpr ControlDesign BtnUpdate{"BtnUpdate", "升级(&S)", 271, 6, 75, 25};
inline constexpr ControlDesign BtnError{"BtnError", "错误(&E)", 346, 6, 75, 25};
inline constexpr ControlDesign BtnRestore{"BtnRestore", "还原(&R)", 421, 6, 75, 25};
inline constexpr ControlDesign BtnClose{"BtnClose", "退出(&X)", 496, 6, 75, 25};
// The button that has the keyboard once the window is shown and its start has ended, while it is
// enabled; when the start left it disabled, no button has it, so that Space or Enter ends nothing.
inline constexpr const ControlDesign& FirstFocus = BtnUpdate;

// The save dialog of the backup file: one entry whose description and pattern are both "*.dat",
// as the form stores a filter ("description|pattern").
inline constexpr const char* SaveFilter = "*.dat|*.dat";

inline constexpr ControlDesign StatusBar{"StatusBar", "", 0, 265, 584, 19};
inline constexpr int StatusPanelWidth = 50;
// Between two status panels, and above them.
inline constexpr int StatusPanelGap = 2;
inline constexpr int StatusPanelTopGap = 2;

// Colours as red, green and blue.
struct Colour {
    int red;
    int green;
    int blue;
};
inline constexpr Colour Blue{0, 0, 255};
inline constexpr Colour Red{255, 0, 0};
// "升级步骤=>" (bold) and "郑重说明" are blue; every other text has the window-text colour.
inline constexpr bool labelBlue(const ControlDesign& label)
{
    return &label == &Label3 || &label == &Label1;
}
inline constexpr bool labelBold(const ControlDesign& label)
{
    return &label == &Label3;
}
// The status text of the panel the bar numbered 0, its one panel, is drawn red whatever colour
// the bar's font has.
inline constexpr bool statusPanelRed(int panelId)
{
    return panelId == 0;
}

// The face of every text of the window, "宋体" with the GB2312 character set, then the installed
// CJK faces that stand in where it is missing, so that the captions stay readable (a toolkit that
// substitutes faces itself takes the first alone).
inline constexpr const char* FontFaces[] = {"宋体",
                                            "SimSun",
                                            "NSimSun",
                                            "WenQuanYi Zen Hei",
                                            "Noto Sans CJK SC",
                                            "Noto Serif CJK SC",
                                            "AR PL UMing CN"};
// The instruction lines stand one pixel more than the character height apart, as a bitmap
// "宋体" sets them, so that the 13 lines fit whichever face stands in.
inline constexpr int InstructionLineGap = 1;

// Character heights in pixels of "宋体": the window, the step labels, the buttons.
inline constexpr int FontHeight = 14;
inline constexpr int StepFontHeight = 12;
inline constexpr int ButtonFontHeight = 13;

// The window's archive component as designed: version "5.00", everything backed up and restored,
// fastest compression, no size limit, no archive flag, no full paths, no file identities.
void setUpBackupFile(TBackupFile& backupFile);

// The 13 lines of instructions joined by single carriage returns, blanks included.
std::string instructionText();
// Every step of the step column, top to bottom as first laid out.
inline constexpr UpgradeStep Steps[] = {UpgradeStep::Connect, UpgradeStep::Backup,
                                        UpgradeStep::Update, UpgradeStep::Finish,
                                        UpgradeStep::Restore};
// The label of a step of the sequence.
const ControlDesign& stepLabel(UpgradeStep step);
// The design of a button of the window.
const ControlDesign& button(WindowButton which);
// A step label's caption: a marked step shows the arrow and two blanks before its caption.
std::string stepCaption(UpgradeStep step, bool marked);
} // namespace MainForm

// The error log window: an editable memo with the log and a close button.
namespace ErrorForm
{
inline constexpr const char* Caption = "错误日志";
inline constexpr int ClientWidth = 430;
inline constexpr int ClientHeight = 213;
// "MS Sans Serif" at this character height, for the memo and the button.
inline constexpr const char* FontFace = "MS Sans Serif";
inline constexpr int FontHeight = 11;
inline constexpr ControlDesign dxMemo{"dxMemo", "", 16, 16, 401, 153};
inline constexpr ControlDesign BtnClose{"BtnClose", "关闭(&X)", 342, 180, 75, 25};
} // namespace ErrorForm

namespace DBConnectForm
{
inline constexpr const char* Caption = "数据库连接";
inline constexpr int ClientWidth = 323;
inline constexpr int ClientHeight = 206;
inline constexpr int FontHeight = 12;

// A rectangle frame with a clear fill in this pen colour (red 128, green 128, blue 64).
inline constexpr ControlDesign Shape1{"Shape1", "", 21, 13, 281, 143};
inline constexpr int Shape1PenRed = 128;
inline constexpr int Shape1PenGreen = 128;
inline constexpr int Shape1PenBlue = 64;

inline constexpr ControlDesign Label1{"Label1", "计算机名称", 48, 29, 60, 12};
inline constexpr ControlDesign Label4{"Label4", "计算机IP地址", 40, 54, 72, 12};
inline constexpr ControlDesign Label2{"Label2", "数据库用户", 48, 79, 60, 12};
inline constexpr ControlDesign Label3{"Label3", "数据库密码", 48, 105, 60, 12};
inline constexpr ControlDesign Label5{"Label5", "数据库套帐", 48, 130, 60, 12};

// The boxes, in tab order after EdtIP's place: EdtComputer, EdtUser, EdtPass, EdtDBName, EdtIP.
inline constexpr ControlDesign EdtComputer{"EdtComputer", "", 125, 24, 156, 20};
inline constexpr ControlDesign EdtIP{"EdtIP", "", 125, 49, 156, 21};
inline constexpr ControlDesign EdtUser{"EdtUser", "sa", 125, 75, 156, 20};
inline constexpr ControlDesign EdtPass{"EdtPass", "", 125, 100, 156, 20};
inline constexpr ControlDesign EdtDBName{"EdtDBName", "", 125, 125, 156, 20};
// The address entry's stored Text ("127.0.0.1" without the dots) and sections.
inline constexpr const char* EdtIPText = "1270  0  1";
inline constexpr int EdtIPSections[4] = {127, 0, 0, 1};
inline constexpr char PasswordChar = '*';

inline constexpr ControlDesign BtnOK{"BtnOK", "确定(&O)", 163, 170, 69, 25};
inline constexpr ControlDesign BtnCancel{"BtnCancel", "取消(&X)", 232, 170, 68, 25};
} // namespace DBConnectForm

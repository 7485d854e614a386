// The main window TFrmMain: layout as designed at 96 pixels per inch, and the upgrade sequence.
#include "app/win/Main.h"

#include "app/core/UnitPublic.h"
#include "app/win/UnitDBConnect.h"
#include "app/win/UnitError.h"
#include "controls/win/WinText.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Paths.h"

#include <algorithm>

#include <commdlg.h>

TFrmMain* FrmMain = nullptr;

namespace
{

constexpr int ClientWidth = 584;
constexpr int ClientHeight = 284;
constexpr POINT DesignPosition{187, 158};
const wchar_t* const Songti = L"宋体";
constexpr COLORREF Blue = RGB(0, 0, 255);
constexpr COLORREF Red = RGB(255, 0, 0);

const char* const Caption = "Vornel进销存(网络、连锁版)数据库升级程式";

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

// A marked step caption is the arrow, two blanks, then the plain caption.
const char* const MarkPrefix = "→  ";

// The system's own question before a file is replaced.
const char* const ReplaceQuestion = " 已存在。\n要替换它吗?";
const char* const ReplaceCaption = "确认另存为";

bool isBold(HWND window)
{
    LOGFONTW font = {};
    auto* handle = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    return handle && GetObjectW(handle, sizeof font, &font) && font.lfWeight >= FW_BOLD;
}

// The width of the longest run of text that fits, at least one character.
size_t fittingLength(HDC dc, const std::wstring& text, size_t start, int width)
{
    int fit = 0;
    SIZE size;
    GetTextExtentExPointW(dc, text.c_str() + start, static_cast<int>(text.size() - start), width,
                          &fit, nullptr, &size);
    return std::max<size_t>(static_cast<size_t>(fit), 1);
}

} // namespace

bool TSaveDialog::Execute(HWND owner)
{
    wchar_t file[MAX_PATH * 4] = {};
    FileName.copy(file, std::min(FileName.size(), std::size(file) - 1));
    OPENFILENAMEW dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = Filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file;
    dialog.nMaxFile = static_cast<DWORD>(std::size(file));
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_NOCHANGEDIR;
    if (!GetSaveFileNameW(&dialog) || file[0] == 0)
        return false;
    FileName = file;
    return true;
}

TFrmMain::TFrmMain()
{
    // Single fixed border with the system menu and the close box only.
    createWindow(ClassName, wintext::wideOfUtf8(Caption),
                 {WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, 0}, nullptr, ClientWidth, ClientHeight,
                 DesignPosition);
    const DWORD labelStyle = WS_VISIBLE | SS_LEFT | SS_NOPREFIX;
    auto label = [&](const char* caption, int id, int left, int top, int width, int height) {
        return addChild(L"STATIC", wintext::wideOfUtf8(caption), labelStyle, id, left, top, width,
                        height);
    };
    // The step column on the left.
    Label3 = label("升级步骤=>", IdLabel3, 2, 28, 76, 14);
    LabConnect = label("连接数据库", IdLabConnect, 6, 66, 60, 12);
    LabBackup = label("备份数据库", IdLabBackup, 6, 98, 60, 12);
    LabUpdate = label("升级数据库", IdLabUpdate, 6, 130, 60, 12);
    LabFinish = label("完  成", IdLabFinish, 6, 162, 36, 12);
    LabRestore = label("还原数据库", IdLabRestore, 6, 162, 60, 12);
    ShowWindow(LabRestore, SW_HIDE);
    for (HWND step : {LabConnect, LabBackup, LabUpdate, LabFinish, LabRestore})
        m_plainCaptions.emplace_back(step, wintext::windowText(step));

    // On the white instructions panel (its place plus the label's own).
    Label1 = label("郑重说明", IdLabel1, Panel1Rect.left + 152, Panel1Rect.top + 8, 56, 14);
    Label2 = addChild(L"STATIC", L"", WS_VISIBLE | SS_OWNERDRAW, IdLabel2, Panel1Rect.left + 1,
                      Panel1Rect.top + 24, 442, 179);

    // The buttons on the bottom panel (top 229), in tab order.
    constexpr int ButtonTop = 229 + 6;
    auto button = [&](const char* caption, int id, int left) {
        return addChild(L"BUTTON", wintext::wideOfUtf8(caption),
                        WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, id, left, ButtonTop, 75, 25);
    };
    BtnUpdate = button("升级(&S)", IdBtnUpdate, 271);
    BtnError = button("错误(&E)", IdBtnError, 346);
    BtnRestore = button("还原(&R)", IdBtnRestore, 421);
    BtnClose = button("退出(&X)", IdBtnClose, 496);

    StatusBar = std::make_unique<winui::TStatusBar>(Handle(), IdStatusBar);
    place(StatusBar->Handle(), 0, 265, 584, 19);
    StatusBar->addPanel().Width = 50;
    StatusBar->OnDrawPanel = [this](winui::TStatusBar* bar, const winui::TStatusPanelItem& panel,
                                    HDC canvas, HBRUSH brush, const RECT& rect) {
        StatusBarDrawPanel(bar, panel, canvas, brush, rect);
    };
    applyFonts();

    BackupFile.SetVersion("5.00");
    BackupFile.SetBackupMode(bmAll);
    BackupFile.CompressionLevel = clFastest;
    BackupFile.RestoreMode = rmAll;
    BackupFile.MaxSize = 0;
    BackupFile.SetArchiveFlag = false;
    BackupFile.RestoreFullPath = false;
    BackupFile.SaveFileID = false;
}

TFrmMain::~TFrmMain()
{
    if (FrmMain == this)
        FrmMain = nullptr;
}

void TFrmMain::applyFonts()
{
    setFont(Label3, font(Songti, 14, true, GB2312_CHARSET));
    for (HWND step : {LabConnect, LabBackup, LabUpdate, LabFinish, LabRestore})
        setFont(step, font(Songti, 12, isBold(step), GB2312_CHARSET));
    setFont(Label1, font(Songti, 14, false, GB2312_CHARSET));
    setFont(Label2, font(Songti, 12, false, GB2312_CHARSET));
    for (HWND button : {BtnUpdate, BtnError, BtnRestore, BtnClose})
        setFont(button, font(Songti, 13, false, GB2312_CHARSET));
    // Status bars take the system's status font.
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    StatusBar->setFont(
        font(metrics.lfStatusFont.lfFaceName,
             MulDiv(std::abs(metrics.lfStatusFont.lfHeight), static_cast<int>(winui::DesignDpi),
                    static_cast<int>(winui::windowDpi(nullptr))),
             false, metrics.lfStatusFont.lfCharSet));
    for (HWND autoSized : {Label3, LabConnect, LabBackup, LabUpdate, LabFinish, LabRestore, Label1})
        sizeToText(autoSized);
}

void TFrmMain::setProgramFolder(const std::string& ansiFolder)
{
    m_programFolder = ansiFolder;
}

std::wstring TFrmMain::instructionText()
{
    std::wstring text;
    for (const char* line : InstructionLines) {
        if (line != InstructionLines[0])
            text += L'\r';
        text += wintext::wideOfUtf8(line);
    }
    return text;
}

void TFrmMain::Show()
{
    ShowWindow(Handle(), SW_SHOW);
    SetFocus(BtnUpdate);
    UpdateWindow(Handle());
    if (m_formShown)
        return;
    m_formShown = true;
    winui::runGuarded([this] { FormShow(); });
}

bool TFrmMain::isMarked(HWND label) const
{
    return wintext::windowText(label).rfind(wintext::wideOfUtf8(MarkPrefix), 0) == 0 &&
           isBold(label);
}

// --- drawing --------------------------------------------------------------------------------

void TFrmMain::paint(HDC dc)
{
    const RECT bevel1 =
        scaledRect(Bevel1Rect.left, Bevel1Rect.top, Bevel1Rect.right, Bevel1Rect.bottom);
    RECT line = bevel1;
    DrawEdge(dc, &line, EDGE_ETCHED, BF_LEFT);
    line = scaledRect(Bevel2Rect.left, Bevel2Rect.top, Bevel2Rect.right, Bevel2Rect.bottom);
    DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
    RECT panel = scaledRect(Panel1Rect.left, Panel1Rect.top, Panel1Rect.right, Panel1Rect.bottom);
    FillRect(dc, &panel, GetSysColorBrush(COLOR_WINDOW));
    DrawEdge(dc, &panel, BDR_SUNKENOUTER, BF_RECT);
}

void TFrmMain::drawInstructions(const DRAWITEMSTRUCT& item)
{
    // Lines break at the carriage returns only, and wrap where one is too long. They are one
    // pixel more than the character height apart, as a bitmap "宋体" sets them, so that the 13
    // lines fit whichever CJK font stands in.
    HDC dc = item.hDC;
    RECT area = item.rcItem;
    FillRect(dc, &area, GetSysColorBrush(COLOR_WINDOW));
    const int saved = SaveDC(dc);
    SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(Label2, WM_GETFONT, 0, 0)));
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkMode(dc, TRANSPARENT);
    IntersectClipRect(dc, area.left, area.top, area.right, area.bottom);
    const int lineHeight = winui::scaled(12, dpi()) + 1;
    const int width = area.right - area.left;
    const std::wstring text = wintext::windowText(Label2);
    int y = area.top;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(L'\r', start);
        if (end == std::wstring::npos)
            end = text.size();
        const std::wstring line = text.substr(start, end - start);
        size_t at = 0;
        do {
            const size_t count = line.empty() ? 0 : fittingLength(dc, line, at, width);
            TextOutW(dc, area.left, y, line.c_str() + at, static_cast<int>(count));
            at += count;
            y += lineHeight;
        } while (at < line.size());
        start = end + 1;
    }
    RestoreDC(dc, saved);
}

LRESULT TFrmMain::labelColours(HDC dc, HWND label)
{
    SetBkMode(dc, TRANSPARENT);
    if (label == Label1) {
        SetTextColor(dc, Blue);
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    }
    SetTextColor(dc, label == Label3 ? Blue : GetSysColor(COLOR_WINDOWTEXT));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

void TFrmMain::StatusBarDrawPanel(winui::TStatusBar* /*statusBar*/,
                                  const winui::TStatusPanelItem& panel, HDC canvas, HBRUSH brush,
                                  const RECT& rect)
{
    if (panel.ID == 0)
        SetTextColor(canvas, Red);
    RECT area = rect;
    FillRect(canvas, &area, brush);
    DrawTextW(canvas, panel.Text.c_str(), static_cast<int>(panel.Text.size()), &area,
              DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
}

LRESULT TFrmMain::handleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled)
{
    switch (message) {
    case WM_PAINT: {
        handled = true;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(Handle(), &ps);
        paint(dc);
        EndPaint(Handle(), &ps);
        return 0;
    }
    case WM_CTLCOLORSTATIC:
        handled = true;
        return labelColours(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (item->hwndItem == StatusBar->Handle()) {
            handled = true;
            StatusBar->drawItem(*item);
            return TRUE;
        }
        if (item->hwndItem == Label2) {
            handled = true;
            drawInstructions(*item);
            return TRUE;
        }
        break;
    }
    case WM_COMMAND:
        if (HIWORD(wParam) != BN_CLICKED)
            break;
        handled = true;
        switch (LOWORD(wParam)) {
        case IdBtnUpdate:
            BtnUpdateClick();
            break;
        case IdBtnError:
            BtnErrorClick();
            break;
        case IdBtnRestore:
            BtnRestoreClick();
            break;
        case IdBtnClose:
            BtnCloseClick();
            break;
        default:
            break;
        }
        return 0;
    default:
        break;
    }
    return TForm::handleMessage(message, wParam, lParam, handled);
}

// --- the window's part of the upgrade sequence ------------------------------------------------

std::wstring TFrmMain::statusText() const
{
    return StatusBar->panel(0).Text;
}

void TFrmMain::setStatusText(const std::string& text)
{
    // Progress may arrive from the server work's thread.
    winui::invokeOnUiThread([&] {
        StatusBar->panel(0).Text = wintext::wideOfAnsi(text);
        StatusBar->update();
    });
}

void TFrmMain::showReady(const std::string& statusText)
{
    StatusBar->setFontColor(Red);
    setStatusText(statusText);
}

HWND TFrmMain::stepLabel(UpgradeStep step) const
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
    return LabFinish;
}

void TFrmMain::sizeToText(HWND label)
{
    // Labels size themselves to their caption.
    auto* labelFont = reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0));
    const SIZE size = winui::textExtent(labelFont, wintext::windowText(label));
    const RECT design = designRect(label);
    auto toDesign = [this](LONG pixels) {
        return MulDiv(pixels, static_cast<int>(winui::DesignDpi), static_cast<int>(dpi()));
    };
    moveChild(label, design.left, design.top, toDesign(size.cx), toDesign(size.cy));
}

// A marked step shows the arrow and two blanks before its caption, in bold; nothing else of the
// font changes.
void TFrmMain::setStep(HWND label, bool marked)
{
    std::wstring caption;
    for (const auto& [step, plain] : m_plainCaptions)
        if (step == label)
            caption = plain;
    if (marked)
        caption = wintext::wideOfUtf8(MarkPrefix) + caption;
    SetWindowTextW(label, caption.c_str());
    setFont(label, font(Songti, 12, marked, GB2312_CHARSET));
    sizeToText(label);
}

void TFrmMain::setStepMarked(UpgradeStep step, bool marked)
{
    setStep(stepLabel(step), marked);
}

void TFrmMain::setButtonEnabled(UpgradeButton button, bool enabled)
{
    switch (button) {
    case UpgradeButton::Update:
        EnableWindow(BtnUpdate, enabled);
        break;
    case UpgradeButton::Error:
        EnableWindow(BtnError, enabled);
        break;
    case UpgradeButton::Restore:
        EnableWindow(BtnRestore, enabled);
        break;
    }
}

void TFrmMain::refreshWindow()
{
    RedrawWindow(Handle(), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void TFrmMain::refreshStatus()
{
    winui::invokeOnUiThread([this] { StatusBar->repaint(); });
}

void TFrmMain::showRestoreStep()
{
    ShowWindow(LabRestore, SW_SHOW);
    const RECT finish = designRect(LabFinish);
    moveChild(LabFinish, finish.left, 200, finish.right, finish.bottom);
}

bool TFrmMain::askConnection()
{
    return ShowDBConnect(Handle());
}

bool TFrmMain::askBackupFile(std::string& chosenPath)
{
    for (;;) {
        if (!SaveDialog.Execute(Handle()))
            return false;
        chosenPath = platform::ansiPath(wintext::utf8OfWide(SaveDialog.FileName));
        // Pressing Enter twice would otherwise let the server write over the backup made before
        // an earlier upgrade: a file that exists under the name that will be written is replaced
        // only after the system's own question, and "No" offers the dialog again.
        const std::string written = applyBackupFileNameRule(chosenPath);
        if (!platform::FileExists(written) ||
            winui::showMessageBox(
                Handle(), wintext::wideOfAnsi(written) + wintext::wideOfUtf8(ReplaceQuestion),
                wintext::wideOfUtf8(ReplaceCaption),
                platform::MB_YESNO | platform::MB_ICONWARNING) == platform::IDYES)
            return true;
    }
}

bool TFrmMain::askRestore(const std::string& question)
{
    return ShowMsg(question, platform::MB_YESNO | platform::MB_ICONQUESTION) == platform::IDYES;
}

void TFrmMain::showNotice(UpgradeNotice /*notice*/, const std::string& text)
{
    ShowMsg(text, platform::MB_ICONWARNING);
}

void TFrmMain::showErrorLog()
{
    ShowErrorLog();
}

void TFrmMain::runServerWork(const std::function<void()>& work)
{
    winui::runOffThread(work);
}

// --- handlers ---------------------------------------------------------------------------------

void TFrmMain::FormShow()
{
    SetWindowTextW(Label2, instructionText().c_str());
    InvalidateRect(Label2, nullptr, TRUE);
    UpgradeSequence::prepare();
    if (m_programFolder) {
        AppDir = *m_programFolder;
        if (AppDir.empty() || AppDir.back() != platform::PathDelim)
            AppDir += platform::PathDelim;
    }
    m_sequence.start(BackupFile);
}

void TFrmMain::BtnUpdateClick()
{
    m_sequence.run();
    settleFocus();
}

void TFrmMain::BtnRestoreClick()
{
    m_sequence.restore();
}

void TFrmMain::BtnErrorClick()
{
    m_sequence.showErrors();
}

void TFrmMain::BtnCloseClick()
{
    Close();
}

void TFrmMain::settleFocus()
{
    if (IsWindowEnabled(BtnUpdate))
        SetFocus(BtnUpdate);
}

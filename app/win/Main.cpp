// The main window TFrmMain: layout as designed at 96 pixels per inch, and the upgrade sequence.
#include "app/win/Main.h"

#include "app/core/FormDesign.h"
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

const wchar_t* const Songti = L"宋体";
constexpr COLORREF Blue = RGB(0, 0, 255);
constexpr COLORREF Red = RGB(255, 0, 0);
constexpr UpgradeStep AllSteps[] = {UpgradeStep::Connect, UpgradeStep::Backup, UpgradeStep::Update,
                                    UpgradeStep::Finish, UpgradeStep::Restore};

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
    createWindow(ClassName, wintext::wideOfUtf8(MainForm::Caption),
                 {WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, 0}, nullptr, MainForm::ClientWidth,
                 MainForm::ClientHeight, POINT{MainForm::DesignedLeft, MainForm::DesignedTop});
    // Children of the window at their panel's place plus their own.
    auto child = [this](const wchar_t* className, const ControlDesign& parent,
                        const ControlDesign& design, DWORD style, int id) {
        return addChild(className, wintext::wideOfUtf8(design.caption), style, id,
                        parent.left + design.left, parent.top + design.top, design.width,
                        design.height);
    };
    const DWORD labelStyle = WS_VISIBLE | SS_LEFT | SS_NOPREFIX;
    // The step column on the left.
    Label3 = child(L"STATIC", MainForm::Panel2, MainForm::Label3, labelStyle, IdLabel3);
    LabConnect = child(L"STATIC", MainForm::Panel2, MainForm::LabConnect, labelStyle, IdLabConnect);
    LabBackup = child(L"STATIC", MainForm::Panel2, MainForm::LabBackup, labelStyle, IdLabBackup);
    LabUpdate = child(L"STATIC", MainForm::Panel2, MainForm::LabUpdate, labelStyle, IdLabUpdate);
    LabFinish = child(L"STATIC", MainForm::Panel2, MainForm::LabFinish, labelStyle, IdLabFinish);
    LabRestore = child(L"STATIC", MainForm::Panel2, MainForm::LabRestore, labelStyle, IdLabRestore);
    ShowWindow(LabRestore, SW_HIDE);

    // On the white instructions panel.
    Label1 = child(L"STATIC", MainForm::Panel1, MainForm::Label1, labelStyle, IdLabel1);
    Label2 =
        child(L"STATIC", MainForm::Panel1, MainForm::Label2, WS_VISIBLE | SS_OWNERDRAW, IdLabel2);

    // The buttons on the bottom panel, in tab order.
    const DWORD buttonStyle = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
    BtnUpdate = child(L"BUTTON", MainForm::Panel3, MainForm::BtnUpdate, buttonStyle, IdBtnUpdate);
    BtnError = child(L"BUTTON", MainForm::Panel3, MainForm::BtnError, buttonStyle, IdBtnError);
    BtnRestore =
        child(L"BUTTON", MainForm::Panel3, MainForm::BtnRestore, buttonStyle, IdBtnRestore);
    BtnClose = child(L"BUTTON", MainForm::Panel3, MainForm::BtnClose, buttonStyle, IdBtnClose);

    StatusBar = std::make_unique<winui::TStatusBar>(Handle(), IdStatusBar);
    const ControlDesign& bar = MainForm::StatusBar;
    place(StatusBar->Handle(), bar.left, bar.top, bar.width, bar.height);
    StatusBar->addPanel().Width = MainForm::StatusPanelWidth;
    StatusBar->OnDrawPanel = [this](winui::TStatusBar* bar, const winui::TStatusPanelItem& panel,
                                    HDC canvas, HBRUSH brush, const RECT& rect) {
        StatusBarDrawPanel(bar, panel, canvas, brush, rect);
    };
    applyFonts();

    MainForm::setUpBackupFile(BackupFile);
}

TFrmMain::~TFrmMain()
{
    if (FrmMain == this)
        FrmMain = nullptr;
}

void TFrmMain::applyFonts()
{
    setFont(Label3, font(Songti, MainForm::FontHeight, true, GB2312_CHARSET));
    for (HWND step : {LabConnect, LabBackup, LabUpdate, LabFinish, LabRestore})
        setFont(step, font(Songti, MainForm::StepFontHeight, isBold(step), GB2312_CHARSET));
    setFont(Label1, font(Songti, MainForm::FontHeight, false, GB2312_CHARSET));
    setFont(Label2, font(Songti, MainForm::StepFontHeight, false, GB2312_CHARSET));
    for (HWND button : {BtnUpdate, BtnError, BtnRestore, BtnClose})
        setFont(button, font(Songti, MainForm::ButtonFontHeight, false, GB2312_CHARSET));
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
    return wintext::wideOfUtf8(MainForm::instructionText());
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
    for (const UpgradeStep step : AllSteps)
        if (stepLabel(step) == label)
            return wintext::windowText(label) ==
                       wintext::wideOfUtf8(MainForm::stepCaption(step, true)) &&
                   isBold(label);
    return false;
}

// --- drawing --------------------------------------------------------------------------------

void TFrmMain::paint(HDC dc)
{
    auto scaledDesign = [this](const ControlDesign& design) {
        return scaledRect(design.left, design.top, design.width, design.height);
    };
    RECT line = scaledDesign(MainForm::Bevel1);
    DrawEdge(dc, &line, EDGE_ETCHED, BF_LEFT);
    line = scaledDesign(MainForm::Bevel2);
    DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
    RECT panel = scaledDesign(MainForm::Panel1);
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
    const int lineHeight = winui::scaled(MainForm::StepFontHeight, dpi()) + 1;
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
void TFrmMain::setStepMarked(UpgradeStep step, bool marked)
{
    HWND label = stepLabel(step);
    SetWindowTextW(label, wintext::wideOfUtf8(MainForm::stepCaption(step, marked)).c_str());
    setFont(label, font(Songti, MainForm::StepFontHeight, marked, GB2312_CHARSET));
    sizeToText(label);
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
    moveChild(LabFinish, finish.left, MainForm::FinishTopBelowRestore, finish.right, finish.bottom);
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
    UpgradeSequence::prepare(m_programFolder);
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

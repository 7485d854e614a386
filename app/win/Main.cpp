// The main window TFrmMain: layout as designed at 96 pixels per inch, and the upgrade sequence.
#include "app/win/Main.h"

#include "app/core/FormDesign.h"
#include "app/core/UnitPublic.h"
#include "app/win/UnitDBConnect.h"
#include "app/win/UnitError.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/StopRequest.h"
#include "platform/win/Text.h"

#include <algorithm>

#include <commdlg.h>

// The destructor clears this pointer only when it still points to the form being destroyed.
TFrmMain* FrmMain = nullptr;

namespace
{

// The system substitutes a face for a missing one itself: the designed face alone.
const wchar_t* songti()
{
    // Converted once, on first use. The static string keeps the returned pointer valid for the
    // rest of the program.
    static const std::wstring face = platform::win::wideOfUtf8(MainForm::FontFaces[0]);
    return face.c_str();
}

COLORREF colorref(MainForm::Colour colour)
{
    return RGB(colour.red, colour.green, colour.blue);
}
// Closes one dialog after another once a stop came, until none is up.
constexpr UINT_PTR DismissTimer = 1;
constexpr UINT DismissIntervalMs = 50;

// A control with no font set returns null for WM_GETFONT and counts as not bold.
bool isBold(HWND window)
{
    LOGFONTW font = {};
    auto* handle = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    return handle && GetObjectW(handle, sizeof font, &font) && font.lfWeight >= FW_BOLD;
}

// The width of the longest run of text that fits, at least one character.
size_t fittingLength(HDC dc, const std::wstring& text, size_t start, int width)
{
    // The length is at least one, so that drawInstructions always advances. For example, with a
    // width of 10 pixels and a first character 14 pixels wide, fit is 0 and one character is drawn
    // anyway.
    int fit = 0;
    SIZE size;
    GetTextExtentExPointW(dc, text.c_str() + start, static_cast<int>(text.size() - start), width,
                          &fit, nullptr, &size);
    return std::max<size_t>(static_cast<size_t>(fit), 1);
}

// The save dialog's hook: before the dialog takes a name, TakeName may refuse it, and the dialog
// stays open for another name.
UINT_PTR CALLBACK saveDialogHook(HWND hook, UINT message, WPARAM /*wParam*/, LPARAM lParam)
{
    // For the hook, lParam at WM_INITDIALOG is the OPENFILENAMEW. Its lCustData carries the
    // TSaveDialog, and it is kept on the hook window for later notifications.
    if (message == WM_INITDIALOG) {
        const auto* dialog = reinterpret_cast<const OPENFILENAMEW*>(lParam);
        SetWindowLongPtrW(hook, GWLP_USERDATA, static_cast<LONG_PTR>(dialog->lCustData));
        return TRUE;
    }
    if (message == WM_NOTIFY) {
        const auto* notice = reinterpret_cast<const OFNOTIFYW*>(lParam);
        auto* saveDialog = reinterpret_cast<TSaveDialog*>(GetWindowLongPtrW(hook, GWLP_USERDATA));
        // Only CDN_FILEOK with a non-empty name is checked, and only when a TakeName is set; every
        // other case lets the dialog proceed.
        if (notice->hdr.code == CDN_FILEOK && saveDialog && saveDialog->TakeName &&
            notice->lpOFN->lpstrFile && notice->lpOFN->lpstrFile[0] != 0) {
            bool take = true;
            // No exception may pass the system's dialog.
            winui::runGuarded(
                [&] { take = saveDialog->TakeName(notice->lpOFN->lpstrFile, GetParent(hook)); });
            if (!take) {
                // A nonzero DWLP_MSGRESULT refuses the name, and the dialog stays open.
                SetWindowLongPtrW(hook, DWLP_MSGRESULT, 1);
                return TRUE;
            }
        }
    }
    return 0;
}

} // namespace

// Turns a form filter such as "Text|*.txt|All|*.*" into null-separated pairs. The pushed null and
// the string's own terminator together end the list with the double null the system expects.
std::wstring systemFilter(const char* formFilter)
{
    std::wstring filter = platform::win::wideOfUtf8(formFilter);
    std::replace(filter.begin(), filter.end(), L'|', L'\0');
    filter.push_back(L'\0');
    return filter;
}

// A FileName longer than the buffer is cut so that a terminator still fits. On cancel, on failure,
// or with an empty result, FileName is left unchanged and false is returned.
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
    dialog.Flags =
        OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_NOCHANGEDIR | OFN_ENABLEHOOK;
    dialog.lpfnHook = saveDialogHook;
    dialog.lCustData = reinterpret_cast<LPARAM>(this);
    if (!GetSaveFileNameW(&dialog) || file[0] == 0)
        return false;
    FileName = file;
    return true;
}

// The window is created first, so Handle() exists for the children and the status bar. m_controls
// is filled before applyFonts, which finds the step labels and buttons through control().
TFrmMain::TFrmMain()
{
    // Single fixed border with the system menu and the close box only.
    createWindow(ClassName, platform::win::wideOfUtf8(MainForm::Caption),
                 {WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, 0}, nullptr, MainForm::ClientWidth,
                 MainForm::ClientHeight, POINT{MainForm::DesignedLeft, MainForm::DesignedTop});
    // Children of the window at their panel's place plus their own.
    auto child = [this](const wchar_t* className, const ControlDesign& parent,
                        const ControlDesign& design, DWORD style, int id) {
        // The position is the panel's design offset plus the control's own; the panels themselves
        // are only painted, not windows.
        return addChild(className, platform::win::wideOfUtf8(design.caption), style, id,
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
    // The restore step stays hidden until showStepLabel makes it visible.
    ShowWindow(LabRestore, SW_HIDE);

    // On the white instructions panel.
    Label1 = child(L"STATIC", MainForm::Panel1, MainForm::Label1, labelStyle, IdLabel1);
    // SS_OWNERDRAW sends its painting to WM_DRAWITEM, which is handled by drawInstructions.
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
    // Placing the status bar like a child makes it follow density changes through layout.
    place(StatusBar->Handle(), bar.left, bar.top, bar.width, bar.height);
    StatusBar->addPanel().Width = MainForm::StatusPanelWidth;
    StatusBar->OnDrawPanel = [this](winui::TStatusBar* bar, const winui::TStatusPanelItem& panel,
                                    HDC canvas, HBRUSH brush, const RECT& rect) {
        StatusBarDrawPanel(bar, panel, canvas, brush, rect);
    };
    // applyFonts finds the step labels by their designs.
    m_controls = {{&MainForm::LabConnect, LabConnect}, {&MainForm::LabBackup, LabBackup},
                  {&MainForm::LabUpdate, LabUpdate},   {&MainForm::LabFinish, LabFinish},
                  {&MainForm::LabRestore, LabRestore}, {&MainForm::BtnUpdate, BtnUpdate},
                  {&MainForm::BtnError, BtnError},     {&MainForm::BtnRestore, BtnRestore},
                  {&MainForm::BtnClose, BtnClose}};
    // The step labels are then sized to their captions, at the fonts just set.
    applyFonts();

    // The chosen name is passed as UTF-8; refusing it keeps the save dialog open.
    SaveDialog.TakeName = [this](const std::wstring& chosen, HWND /*dialog*/) {
        return takeBackupFileName(platform::win::utf8OfWide(chosen));
    };
    // The callback runs on the watch's own thread, not on the window thread.
    m_endSession = std::make_unique<TEndSessionWatch>([this] { return stopForEndOfSession(); });
    winui::takeInputDuringServerWork(Handle(), BtnClose);
}

TFrmMain::~TFrmMain()
{
    // The registration is undone, and the watch is ended before TForm's destructor destroys the
    // window. The members the watch's callback reaches therefore still exist for as long as it
    // runs.
    winui::takeInputDuringServerWork(nullptr, nullptr);
    m_endSession.reset();
    if (FrmMain == this)
        FrmMain = nullptr;
}

// Runs from the constructor and on each density change. The step labels are bold only while
// stepMarked(step) holds, so a density change keeps each step's marking.
void TFrmMain::applyFonts()
{
    setFont(Label3, font(songti(), MainForm::FontHeight, MainForm::labelBold(MainForm::Label3),
                         GB2312_CHARSET));
    for (const UpgradeStep step : MainForm::Steps)
        setFont(control(MainForm::stepLabel(step)),
                font(songti(), MainForm::StepFontHeight, stepMarked(step), GB2312_CHARSET));
    setFont(Label1, font(songti(), MainForm::FontHeight, MainForm::labelBold(MainForm::Label1),
                         GB2312_CHARSET));
    setFont(Label2, font(songti(), MainForm::StepFontHeight, false, GB2312_CHARSET));
    for (HWND button : {BtnUpdate, BtnError, BtnRestore, BtnClose})
        setFont(button, font(songti(), MainForm::ButtonFontHeight, false, GB2312_CHARSET));
    // Status bars take the system's status font.
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    // The system gives the status font's height in pixels at the system density. Converting it to
    // design units lets font() scale it to the window's density. For example, with a design at 96,
    // -15 at 144 becomes 10.
    StatusBar->setFont(
        font(metrics.lfStatusFont.lfFaceName,
             MulDiv(std::abs(metrics.lfStatusFont.lfHeight), static_cast<int>(winui::DesignDpi),
                    static_cast<int>(winui::windowDpi(nullptr))),
             false, metrics.lfStatusFont.lfCharSet));
    // Text extents depend on the fonts just handed out, so the sizing comes last.
    for (HWND autoSized : {Label3, LabConnect, LabBackup, LabUpdate, LabFinish, LabRestore, Label1})
        sizeToText(autoSized);
}

std::wstring TFrmMain::instructionText()
{
    return platform::win::wideOfUtf8(MainForm::instructionText());
}

void TFrmMain::Show()
{
    // UpdateWindow paints at once, before windowShown runs.
    ShowWindow(Handle(), SW_SHOW);
    UpdateWindow(Handle());
    windowShown();
}

bool TFrmMain::isMarked(HWND label) const
{
    // A step label counts as marked only when its text is the marked caption and its font is bold.
    // A window that is not a step label is never marked.
    for (const UpgradeStep step : MainForm::Steps)
        if (control(MainForm::stepLabel(step)) == label)
            return platform::win::windowText(label) ==
                       platform::win::wideOfUtf8(MainForm::stepCaption(step, true)) &&
                   isBold(label);
    return false;
}

// --- drawing --------------------------------------------------------------------------------

void TFrmMain::paint(HDC dc)
{
    // The bevels and the white panel are not windows. They are drawn on the form itself, in design
    // rectangles scaled to the current density.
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
    // The character height scales with the density, but the gap is added in pixels as it stands.
    const int lineHeight =
        winui::scaled(MainForm::StepFontHeight, dpi()) + MainForm::InstructionLineGap;
    const int width = area.right - area.left;
    const std::wstring text = platform::win::windowText(Label2);
    int y = area.top;
    size_t start = 0;
    // A text ending in a carriage return gives one more, empty line. For "ab\r", the first pass
    // draws "ab" and sets start to 3, which equals the size; the second pass finds no return and
    // draws an empty line.
    while (start <= text.size()) {
        size_t end = text.find(L'\r', start);
        if (end == std::wstring::npos)
            end = text.size();
        const std::wstring line = text.substr(start, end - start);
        size_t at = 0;
        do {
            // An empty line draws nothing but still moves y down by one line.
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
    // The returned brush fills the label's background. It is a system colour brush, so nothing
    // deletes it.
    SetBkMode(dc, TRANSPARENT);
    const bool blue = (label == Label1 && MainForm::labelBlue(MainForm::Label1)) ||
                      (label == Label3 && MainForm::labelBlue(MainForm::Label3));
    SetTextColor(dc, blue ? colorref(MainForm::Blue) : GetSysColor(COLOR_WINDOWTEXT));
    // 郑重说明 stands on the white instructions panel.
    return reinterpret_cast<LRESULT>(
        GetSysColorBrush(label == Label1 ? COLOR_WINDOW : COLOR_BTNFACE));
}

void TFrmMain::StatusBarDrawPanel(winui::TStatusBar* /*statusBar*/,
                                  const winui::TStatusPanelItem& panel, HDC canvas, HBRUSH brush,
                                  const RECT& rect)
{
    // Panels not marked red keep the device context's current text colour.
    if (MainForm::statusPanelRed(panel.ID))
        SetTextColor(canvas, colorref(MainForm::Red));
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
        // Both the status bar and Label2 are owner-drawn. Any other item falls through to the base
        // handling.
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
    case WM_CLOSE: {
        // The close box and Alt+F4: during a run, a question first. Once it may close, the
        // form closes it.
        if (m_closing)
            break;
        bool close = false;
        winui::runGuarded([this, &close] { close = closeAsked(); });
        if (close)
            break;
        handled = true;
        return 0;
    }
    case WM_TIMER:
        // Only the dismiss timer is handled here; other timers get the default handling.
        if (wParam != DismissTimer)
            break;
        handled = true;
        // The timer stops on the first tick that finds no dialog left to close.
        if (!dismissFrontDialog())
            KillTimer(Handle(), DismissTimer);
        return 0;
    case WM_COMMAND:
        // Each click is matched against the four buttons' handles, and the matching button's
        // WindowButton is passed on.
        if (HIWORD(wParam) != BN_CLICKED)
            break;
        handled = true;
        for (const WindowButton button : {WindowButton::Update, WindowButton::Error,
                                          WindowButton::Restore, WindowButton::Close}) {
            if (reinterpret_cast<HWND>(lParam) != control(MainForm::button(button)))
                continue;
            buttonClicked(button);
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
    // The program's status text lives in panel 0 alone.
    return StatusBar->panel(0).Text;
}

void TFrmMain::setStatusText(const std::string& text)
{
    // Progress may arrive from the server work's thread.
    winui::invokeOnUiThread([&] {
        // Status text arrives in the ANSI code page, not as UTF-8 as the captions do.
        StatusBar->panel(0).Text = platform::win::wideOfAnsi(text);
        StatusBar->update();
    });
}

void TFrmMain::setStatusRed()
{
    StatusBar->setFontColor(colorref(MainForm::Red));
}

// Controls are found by the address of their design, not by its value. A design that is not in
// m_controls gives null.
HWND TFrmMain::control(const ControlDesign& design) const
{
    for (const auto& [known, window] : m_controls)
        if (known == &design)
            return window;
    return nullptr;
}

void TFrmMain::sizeToText(HWND label)
{
    // Labels size themselves to their caption.
    auto* labelFont = reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0));
    // The pixel extent is turned back into design units, so that later density changes scale the
    // label too. For example, 150 pixels at 144, with a design at 96, gives 100.
    const SIZE size = winui::textExtent(labelFont, platform::win::windowText(label));
    const RECT design = designRect(label);
    auto toDesign = [this](LONG pixels) {
        return MulDiv(pixels, static_cast<int>(winui::DesignDpi), static_cast<int>(dpi()));
    };
    moveChild(label, design.left, design.top, toDesign(size.cx), toDesign(size.cy));
}

void TFrmMain::setInstructions(const std::string& utf8Text)
{
    SetWindowTextW(Label2, platform::win::wideOfUtf8(utf8Text).c_str());
    InvalidateRect(Label2, nullptr, TRUE);
}

void TFrmMain::setStepLabel(const ControlDesign& design, const std::string& utf8Caption, bool bold)
{
    HWND label = control(design);
    // The font is set before sizing, since the label's size depends on its boldness.
    SetWindowTextW(label, platform::win::wideOfUtf8(utf8Caption).c_str());
    setFont(label, font(songti(), MainForm::StepFontHeight, bold, GB2312_CHARSET));
    sizeToText(label);
}

void TFrmMain::showStepLabel(const ControlDesign& design)
{
    ShowWindow(control(design), SW_SHOW);
}

void TFrmMain::moveStepLabel(const ControlDesign& design, int top)
{
    HWND label = control(design);
    const RECT place = designRect(label);
    // The design rectangle's right and bottom are width and height, so only the top changes.
    moveChild(label, place.left, top, place.right, place.bottom);
}

void TFrmMain::enableButton(const ControlDesign& design, bool enabled)
{
    EnableWindow(control(design), enabled);
}

bool TFrmMain::buttonEnabled(const ControlDesign& design) const
{
    return IsWindowEnabled(control(design)) != FALSE;
}

bool TFrmMain::buttonFocused(const ControlDesign& design) const
{
    return GetFocus() == control(design);
}

void TFrmMain::focusButton(const ControlDesign* design)
{
    if (design == nullptr) {
        // The window itself keeps the keyboard, so that no button acts on Space or Enter.
        SetFocus(Handle());
        return;
    }
    // The focus rectangle shows at once, not only after the first key.
    SendMessageW(Handle(), WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
    SetFocus(control(*design));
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

// Called on the end-session watch's thread. A false result means no run was asked to stop, and
// then nothing is sent to the window thread.
bool TFrmMain::stopForEndOfSession()
{
    if (!finalStopForRun())
        return false;
    winui::invokeOnUiThread([this] { stopAsked(); });
    return true;
}

bool TFrmMain::showConnectionDialog()
{
    return ShowDBConnect(Handle());
}

bool TFrmMain::showSaveDialog(std::string& chosenName)
{
    if (!SaveDialog.Execute(Handle()))
        return false;
    // The name is handed on in the ANSI form that platform::ansiPath gives.
    chosenName = platform::ansiPath(platform::win::utf8OfWide(SaveDialog.FileName));
    return true;
}

void TFrmMain::showErrorWindow()
{
    ShowErrorLog(Handle());
}

void TFrmMain::closeWindow()
{
    // Close sends WM_CLOSE synchronously, so the flag is set exactly for the duration of this
    // close's handling.
    m_closing = true;
    Close();
    m_closing = false;
}

void TFrmMain::setWaitCursor(bool waiting)
{
    winui::setWaitCursor(waiting);
}

void TFrmMain::keepStopAcknowledgement(const std::string& utf8Text)
{
    winui::writeProgramLine(utf8Text);
}

void TFrmMain::dismissDialogs()
{
    // A dialog below the one in front is disabled until that one has gone: the timer, which runs
    // in every modal loop, closes them one by one.
    if (dismissFrontDialog())
        SetTimer(Handle(), DismissTimer, DismissIntervalMs, nullptr);
}

bool TFrmMain::dismissFrontDialog()
{
    const DWORD thread = GetCurrentThreadId();
    // Walks the top-level windows from the front. It takes the first one of this thread, other
    // than the main window, that is visible, enabled and owned by it; the dialogs behind the front
    // one are disabled and are skipped.
    for (HWND window = GetTopWindow(nullptr); window; window = GetWindow(window, GW_HWNDNEXT)) {
        if (window == Handle() || GetWindowThreadProcessId(window, nullptr) != thread ||
            !IsWindowVisible(window) || !IsWindowEnabled(window) ||
            GetAncestor(window, GA_ROOTOWNER) != Handle())
            continue;
        wchar_t className[32] = {};
        GetClassNameW(window, className, static_cast<int>(std::size(className)));
        const std::wstring kind = className;
        // A box, and the save dialog, takes the answer the core gives a dismissed box.
        std::vector<int> answers(std::begin(platform::DismissAnswers),
                                 std::end(platform::DismissAnswers));
        if (kind == TFrmDBConnect::ClassName)
            answers = {TFrmDBConnect::IdBtnCancel};
        else if (kind == TFrmError::ClassName)
            answers = {TFrmError::IdBtnClose};
        for (const int id : answers) {
            if (HWND button = GetDlgItem(window, id)) {
                // The click is posted, not sent, so the dialog handles it from its own modal loop.
                PostMessageW(button, BM_CLICK, 0, 0);
                return true;
            }
        }
        PostMessageW(window, WM_CLOSE, 0, 0);
        return true;
    }
    return false;
}

void TFrmMain::runServerWork(const std::function<void()>& work)
{
    // The work runs on another thread, through winui::runOffThread.
    winui::runOffThread(work);
}

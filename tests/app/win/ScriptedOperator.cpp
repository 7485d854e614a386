// The scripted operator: a thread timer that finds modal windows by class and caption.
#include "tests/app/win/ScriptedOperator.h"

#include "app/win/UnitDBConnect.h"
#include "app/win/UnitError.h"
#include "app/win/WinUi.h"
#include "platform/win/Text.h"

#include <algorithm>

#include <commdlg.h>
#include <dlgs.h>

namespace wintest
{

namespace
{

ScriptedOperator* g_operator = nullptr;
const wchar_t* const HandledProperty = L"ScriptedOperatorHandled";
// A message box's text control.
constexpr int MessageTextId = 0xFFFF;
// Ticks (15 ms each) a handled window may stay up before it is closed so that the test fails
// rather than hangs (a message box at any time; another window while the program is not working).
constexpr int StuckTicks = 400;

std::wstring classOf(HWND window)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

bool isModalKind(HWND window)
{
    const std::wstring name = classOf(window);
    return name == L"#32770" || name == TFrmDBConnect::ClassName || name == TFrmError::ClassName;
}

struct Found {
    std::vector<HWND> windows;
};

BOOL CALLBACK collect(HWND window, LPARAM data)
{
    if (IsWindowVisible(window) && IsWindowEnabled(window) && isModalKind(window))
        reinterpret_cast<Found*>(data)->windows.push_back(window);
    return TRUE;
}

BOOL CALLBACK collectButtons(HWND child, LPARAM data)
{
    if (classOf(child) == L"Button" && IsWindowVisible(child))
        reinterpret_cast<std::vector<std::wstring>*>(data)->push_back(
            platform::win::windowText(child));
    return TRUE;
}

// The icon a message box shows: its static control of the icon kind.
BOOL CALLBACK findIcon(HWND child, LPARAM data)
{
    if (classOf(child) == L"Static" && IsWindowVisible(child) &&
        (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
        *reinterpret_cast<HICON*>(data) =
            reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
        return FALSE;
    }
    return TRUE;
}

// The push button drawn as the default one (Enter presses it).
BOOL CALLBACK findDefault(HWND child, LPARAM data)
{
    if (classOf(child) == L"Button" && IsWindowVisible(child) &&
        (GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
        *reinterpret_cast<int*>(data) = GetDlgCtrlID(child);
        return FALSE;
    }
    return TRUE;
}

void setControlText(HWND dialog, int id, const std::string& utf8Value)
{
    if (!utf8Value.empty())
        SetWindowTextW(GetDlgItem(dialog, id), platform::win::wideOfUtf8(utf8Value).c_str());
}

// Clicks the dialog's control; a dialog without it was not the one the action was meant for.
void clickItem(HWND dialog, int id)
{
    if (HWND item = GetDlgItem(dialog, id)) {
        PostMessageW(item, BM_CLICK, 0, 0);
        return;
    }
    if (g_operator)
        g_operator->noteUnexpected();
    ScriptedOperator::cancel()(dialog);
}

} // namespace

ScriptedOperator::ScriptedOperator()
{
    g_operator = this;
    m_timer = SetTimer(nullptr, 0, 15, &ScriptedOperator::tick);
}

ScriptedOperator::~ScriptedOperator()
{
    KillTimer(nullptr, m_timer);
    if (g_operator == this)
        g_operator = nullptr;
}

ScriptedOperator& ScriptedOperator::then(Action action)
{
    m_actions.push_back(std::move(action));
    return *this;
}

std::vector<std::string> ScriptedOperator::texts() const
{
    std::vector<std::string> out;
    for (const Seen& s : seen)
        if (s.className == L"#32770" && !s.text.empty())
            out.push_back(platform::win::utf8OfWide(s.text));
    return out;
}

void CALLBACK ScriptedOperator::tick(HWND, UINT, UINT_PTR, DWORD)
{
    if (g_operator)
        g_operator->poll();
}

HWND ScriptedOperator::findModal() const
{
    Found found;
    EnumThreadWindows(GetCurrentThreadId(), collect, reinterpret_cast<LPARAM>(&found));
    if (found.windows.empty())
        return nullptr;
    // A modal window disables the others; the active one wins when several are enabled.
    HWND active = GetActiveWindow();
    if (std::find(found.windows.begin(), found.windows.end(), active) != found.windows.end())
        return active;
    return found.windows.front();
}

ScriptedOperator::Seen ScriptedOperator::describe(HWND modal) const
{
    Seen s;
    s.className = classOf(modal);
    s.title = platform::win::windowText(modal);
    if (HWND text = GetDlgItem(modal, MessageTextId)) {
        s.text = platform::win::windowText(text);
        EnumChildWindows(modal, findIcon, reinterpret_cast<LPARAM>(&s.icon));
        EnumChildWindows(modal, collectButtons, reinterpret_cast<LPARAM>(&s.buttons));
        EnumChildWindows(modal, findDefault, reinterpret_cast<LPARAM>(&s.defaultId));
    }
    s.owner = GetWindow(modal, GW_OWNER);
    if (statusSource)
        s.statusText = statusSource();
    s.ownerDisabled = mainWindow && !IsWindowEnabled(mainWindow);
    return s;
}

void ScriptedOperator::poll()
{
    // An action that waits in a loop of its own (for a click from outside) keeps its window: the
    // timer firing in that loop must not count the window as stuck, nor act on it again.
    if (m_acting)
        return;
    HWND modal = findModal();
    if (!modal)
        return;
    // A window gets the next action when it is new, or when it is back on top after another
    // window had its turn (the connection dialog after its notice).
    if (GetPropW(modal, HandledProperty) && modal == m_lastModal) {
        // Closes a window that stays up after its action while the program is not working.
        const bool waiting = !winui::busy() || classOf(modal) == L"#32770";
        if (modal == m_lastModal && waiting && ++m_ticksOnLastModal > StuckTicks) {
            m_ticksOnLastModal = 0;
            ++m_unexpected;
            cancel()(modal);
        }
        return;
    }
    SetPropW(modal, HandledProperty, reinterpret_cast<HANDLE>(1));
    m_lastModal = modal;
    m_ticksOnLastModal = 0;
    seen.push_back(describe(modal));
    if (m_actions.empty()) {
        ++m_unexpected;
        cancel()(modal);
        return;
    }
    Action action = std::move(m_actions.front());
    m_actions.pop_front();
    m_acting = true;
    action(modal);
    m_acting = false;
}

ScriptedOperator::Action ScriptedOperator::press(int id)
{
    return [id](HWND modal) { clickItem(modal, id); };
}

ScriptedOperator::Action ScriptedOperator::connectTo(const std::string& server,
                                                     const std::string& user,
                                                     const std::string& password,
                                                     const std::string& database)
{
    return [=](HWND modal) {
        setControlText(modal, TFrmDBConnect::IdEdtComputer, server);
        setControlText(modal, TFrmDBConnect::IdEdtUser, user);
        setControlText(modal, TFrmDBConnect::IdEdtPass, password);
        setControlText(modal, TFrmDBConnect::IdEdtDBName, database);
        clickItem(modal, TFrmDBConnect::IdBtnOK);
    };
}

ScriptedOperator::Action ScriptedOperator::saveAs(const std::wstring& path)
{
    return [path](HWND modal) {
        // The file name box of the system dialog, in either of its forms.
        for (int id : {edt1, cmb13})
            if (GetDlgItem(modal, id))
                SendMessageW(modal, CDM_SETCONTROLTEXT, id, reinterpret_cast<LPARAM>(path.c_str()));
        clickItem(modal, platform::IDOK);
    };
}

ScriptedOperator::Action ScriptedOperator::cancel()
{
    return [](HWND modal) {
        const std::wstring name = classOf(modal);
        if (name == TFrmDBConnect::ClassName)
            clickItem(modal, TFrmDBConnect::IdBtnCancel);
        else if (name == L"#32770" && GetDlgItem(modal, platform::IDCANCEL))
            clickItem(modal, platform::IDCANCEL);
        else if (name == L"#32770" && GetDlgItem(modal, platform::IDNO))
            clickItem(modal, platform::IDNO);
        else if (name == L"#32770" && GetDlgItem(modal, platform::IDOK))
            clickItem(modal, platform::IDOK);
        else
            PostMessageW(modal, WM_CLOSE, 0, 0);
    };
}

ScriptedOperator::Action ScriptedOperator::closeWindow()
{
    return [](HWND modal) { PostMessageW(modal, WM_CLOSE, 0, 0); };
}

ScriptedOperator::Action ScriptedOperator::inspect(std::function<void(HWND)> check, Action next)
{
    return [check = std::move(check), next = std::move(next)](HWND modal) {
        check(modal);
        next(modal);
    };
}

} // namespace wintest

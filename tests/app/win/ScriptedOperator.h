// A scripted operator for the window tests under Wine: a timer of the window thread watches for
// modal windows (message boxes, the save dialog, the connection dialog, the error log window),
// found by window class and caption, and answers each with the next queued action, as a person
// would, while the code under test waits in the window's own modal loop. A window that comes back
// on top after another one (the connection dialog after its notice) gets the next action again.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <windows.h>

namespace wintest
{

class ScriptedOperator
{
public:
    using Action = std::function<void(HWND modal)>;

    // What the operator saw of one modal window.
    struct Seen {
        std::wstring className; // "#32770" (message boxes, the save dialog), "TFrmDBConnect" ...
        std::wstring title;
        std::wstring text; // a message box's text
        HICON icon = nullptr;
        std::vector<std::wstring> buttons; // a message box's button captions, in order
        std::wstring statusText;           // what statusSource gave at that moment
        bool ownerDisabled = false;        // the main window took no input meanwhile
        int defaultId = 0;                 // a message box's default button (IDYES, IDNO ...)
        HWND owner = nullptr;              // the window it belongs to
    };

    ScriptedOperator();
    ~ScriptedOperator();
    ScriptedOperator(const ScriptedOperator&) = delete;
    ScriptedOperator& operator=(const ScriptedOperator&) = delete;

    ScriptedOperator& then(Action action);
    // True when every queued action has run.
    bool done() const { return m_actions.empty(); }
    // Modal windows that came without a queued action (each was closed to keep the test going).
    int unexpected() const { return m_unexpected; }
    void noteUnexpected() { ++m_unexpected; }

    std::vector<Seen> seen;
    // Read whenever a modal window appears (the main window's status text, for instance).
    std::function<std::wstring()> statusSource;
    // The main window, whose input state is recorded with each modal window.
    HWND mainWindow = nullptr;
    // The message-box texts seen, in order (UTF-8).
    std::vector<std::string> texts() const;

    // --- actions
    // Clicks the dialog's control with this identity (platform::IDOK, platform::IDYES, ...).
    static Action press(int id);
    // The connection dialog: fills the boxes (an empty value leaves a box as it is) and
    // presses OK.
    static Action connectTo(const std::string& server, const std::string& user,
                            const std::string& password, const std::string& database);
    // The save dialog: types the file name and confirms.
    static Action saveAs(const std::wstring& path);
    // Cancels a dialog: its cancel button, else its close box.
    static Action cancel();
    static Action closeWindow();
    // Runs a check on the modal window, then the next action on the same window.
    static Action inspect(std::function<void(HWND)> check, Action next);

private:
    static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD);
    void poll();
    HWND findModal() const;
    Seen describe(HWND modal) const;

    UINT_PTR m_timer = 0;
    std::deque<Action> m_actions;
    int m_unexpected = 0;
    HWND m_lastModal = nullptr;
    int m_ticksOnLastModal = 0;
    bool m_acting = false;
};

} // namespace wintest

// The one way from the core to the person: message boxes, the plain message dialog, the error
// box, the disk prompt and the message pump. The window program installs Qt services, the tools
// console services, the tests a recording fake. All texts are ANSI code page bytes.
#pragma once

#include <string>
#include <vector>

namespace platform
{

// Message-box flags and results, with the Windows values the system is written against. The
// Windows headers define the same names as macros of the same values; ours take their place, so
// a file that needs both includes the Windows headers first and uses platform::MB_OK and so on.
#undef MB_OK
#undef MB_OKCANCEL
#undef MB_YESNO
#undef MB_ICONSTOP
#undef MB_ICONQUESTION
#undef MB_ICONWARNING
#undef MB_ICONINFORMATION
#undef MB_DEFBUTTON2
#undef IDOK
#undef IDCANCEL
#undef IDYES
#undef IDNO
#undef MB_ABORTRETRYIGNORE
#undef MB_YESNOCANCEL
#undef MB_RETRYCANCEL
#undef MB_TYPEMASK
#undef MB_ICONMASK
#undef IDABORT
#undef IDRETRY
#undef IDIGNORE
enum : int {
    MB_OK = 0x00,
    MB_OKCANCEL = 0x01,
    MB_ABORTRETRYIGNORE = 0x02,
    MB_YESNOCANCEL = 0x03,
    MB_YESNO = 0x04,
    MB_RETRYCANCEL = 0x05,
    MB_TYPEMASK = 0x0F, // the buttons
    MB_ICONSTOP = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_ICONMASK = 0xF0,    // the icon
    MB_DEFBUTTON2 = 0x100, // the second button is the default
};
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

// The answers of a box of these flags, its buttons from left to right (IDOK, IDCANCEL ...).
std::vector<int> boxAnswers(int flags);
// The answers a box takes when it is dismissed rather than answered, first to last: the first of
// them that the box has is the one that changes nothing.
inline constexpr int DismissAnswers[] = {IDCANCEL, IDNO, IDABORT, IDOK};
// The answer of a box of these flags that is dismissed (its close box, Escape, a stop from outside
// that closes it) or no longer shown because the program is stopping: Cancel, else No, else
// Abort, else OK.
int dismissedAnswer(int flags);

class UiServices
{
public:
    virtual ~UiServices() = default;
    // A modal message box; returns the pressed button's code (IDOK, IDYES, ...).
    virtual int messageBox(const std::string& text, const std::string& caption, int flags) = 0;
    // The toolkit's plain message dialog: no icon, one OK button, the application title as caption.
    virtual void messageDialog(const std::string& text) = 0;
    // The modal error box with a single OK button (archive reader failures, error reports).
    virtual void errorBox(const std::string& text) = 0;
    // The disk prompt of the archive reader (OK and Cancel); nextVolume is the file the reader
    // will look for next, so that a console can answer by itself. True for OK.
    virtual bool diskPrompt(const std::string& text, const std::string& nextVolume) = 0;
    // Lets pending window messages be processed.
    virtual void processMessages() = 0;
};

// The first panel of the main window's status bar, as the script runner writes to it.
class StatusPanel
{
public:
    virtual ~StatusPanel() = default;
    virtual std::string text() const = 0;
    virtual void setText(const std::string& text) = 0;
    // Repaints at once.
    virtual void repaint() = 0;
};

// The installed services (console services until something else is installed).
UiServices& ui();
// Installs services; returns the previous ones. The caller keeps ownership.
UiServices* setUi(UiServices* services);

// Console services for the tools: boxes and notices go to stderr as lines (UTF-8), the disk prompt
// answers OK when the next volume exists, questions get the configured answer.
class ConsoleUi : public UiServices
{
public:
    explicit ConsoleUi(int questionAnswer = IDNO) : m_questionAnswer(questionAnswer) {}
    int messageBox(const std::string& text, const std::string& caption, int flags) override;
    void messageDialog(const std::string& text) override;
    void errorBox(const std::string& text) override;
    bool diskPrompt(const std::string& text, const std::string& nextVolume) override;
    void processMessages() override {}
    void setQuestionAnswer(int answer) { m_questionAnswer = answer; }

private:
    int m_questionAnswer;
};

} // namespace platform

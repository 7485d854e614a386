// The installed user-interface services, and the console services of the tools.
#include "platform/UiServices.h"

#include <algorithm>
#include <cstdio>

#include "platform/CodePage.h"
#include "platform/Files.h"

namespace platform
{

namespace
{

// Built on first use and kept to the program's end, so ui() always has services to return.
ConsoleUi& defaultUi()
{
    static ConsoleUi console;
    return console;
}

// Null means nothing is installed, and ui() falls back to the console services.
UiServices* g_ui = nullptr;

// Texts arrive in the ANSI code page and are converted to UTF-8 for stderr. The flush keeps each
// line in order with other output.
void printLine(const std::string& prefix, const std::string& ansiText)
{
    std::fprintf(stderr, "%s%s\n", prefix.c_str(), utf8(ansiText).c_str());
    std::fflush(stderr);
}

// Built by appending: GCC 12 at -O2 and above reports a false -Wrestrict overlap for
// "[" + std::string.
std::string captionPrefix(const std::string& caption)
{
    std::string prefix;
    if (!caption.empty()) {
        // A nonempty caption becomes "[caption] "; an empty one gives no prefix.
        prefix.append("[").append(utf8(caption)).append("] ");
    }
    return prefix;
}

} // namespace

std::vector<int> boxAnswers(int flags)
{
    // Only the button bits count. An unknown button type, such as 0x06, gives the single OK
    // button.
    switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
        return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
        return {IDYES, IDNO};
    case MB_RETRYCANCEL:
        return {IDRETRY, IDCANCEL};
    default:
        return {IDOK};
    }
}

int dismissedAnswer(int flags)
{
    const std::vector<int> answers = boxAnswers(flags);
    // The first entry of DismissAnswers that the box has wins: MB_YESNO has IDYES and IDNO, so it
    // gives IDNO.
    for (const int answer : DismissAnswers)
        if (std::find(answers.begin(), answers.end(), answer) != answers.end())
            return answer;
    return answers.front();
}

UiServices& ui()
{
    return g_ui ? *g_ui : defaultUi();
}

UiServices* setUi(UiServices* services)
{
    // The previous services are returned so that a caller can put them back.
    UiServices* previous = g_ui;
    g_ui = services;
    return previous;
}

int ConsoleUi::messageBox(const std::string& text, const std::string& caption, int flags)
{
    printLine(captionPrefix(caption), text);
    // Only yes/no and OK/cancel boxes use the configured answer. Any answer other than IDYES or
    // IDOK gives IDNO or IDCANCEL, and every other box type answers IDOK.
    int buttons = flags & 0x0F;
    if (buttons == MB_YESNO)
        return m_questionAnswer == IDYES ? IDYES : IDNO;
    if (buttons == MB_OKCANCEL)
        return m_questionAnswer == IDOK ? IDOK : IDCANCEL;
    return IDOK;
}

void ConsoleUi::messageDialog(const std::string& text)
{
    printLine("", text);
}

void ConsoleUi::errorBox(const std::string& text)
{
    printLine("error: ", text);
}

bool ConsoleUi::diskPrompt(const std::string& text, const std::string& nextVolume)
{
    // The answer depends only on whether the next volume exists at the moment of asking.
    bool present = FileExists(nextVolume);
    printLine("", text);
    printLine(present ? "-> OK: " : "-> Cancel, missing: ", nextVolume);
    return present;
}

} // namespace platform

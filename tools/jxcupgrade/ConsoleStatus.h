// The status line of jxcupgrade: every status text goes to stderr; a text that only grows by
// dots (the runner's progress) is continued on the same line, any other text (the backup's
// percentages too) starts a new line.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "platform/UiServices.h"

class ConsoleStatus : public platform::StatusPanel
{
public:
    explicit ConsoleStatus(std::FILE* out = stderr) : m_out(out) {}
    ~ConsoleStatus() override { finishLine(); }

    std::string text() const override { return m_text; }
    void setText(const std::string& text) override;
    void repaint() override { show(); }
    // Ends the current line, so that other output starts on a line of its own.
    void finishLine();
    // A line of its own (UTF-8, written as it is), from any thread.
    void printLine(const std::string& utf8Text);
    // A stop, from any thread: it runs with the output held, so that no line of the run comes
    // between the stop's act and the line that acknowledges it.
    void holdOutput(const std::function<void()>& stop);

private:
    void show();
    void finishLineLocked();

    std::recursive_mutex m_mutex;
    std::FILE* m_out;
    std::string m_text;    // ANSI
    std::string m_printed; // ANSI, what the current line shows
    bool m_lineOpen = false;
};

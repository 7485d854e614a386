/*
 * Keeps one open status line on the stream. setText stores the text and show prints it, either
 * appending only the new trailing dots or ending the open line and printing the text afresh.
 * printLine and finishLine close that line first, so other output starts clean. One recursive
 * mutex serializes all of it, so show runs inside setText's lock.
 */
#include "tools/jxcupgrade/ConsoleStatus.h"

#include "platform/CodePage.h"

void ConsoleStatus::setText(const std::string& text)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_text = text;
    show();
}

void ConsoleStatus::show()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_lineOpen && m_text == m_printed)
        return;
    // Example: "Running.." printed, then "Running...." writes just ".." to the open line.
    if (m_lineOpen && m_text.size() > m_printed.size() &&
        m_text.compare(0, m_printed.size(), m_printed) == 0 &&
        m_text.find_first_not_of('.', m_printed.size()) == std::string::npos) {
        std::fputs(platform::utf8(m_text.substr(m_printed.size())).c_str(), m_out);
    } else {
        finishLine();
        std::fputs(platform::utf8(m_text).c_str(), m_out);
        m_lineOpen = true;
    }
    m_printed = m_text;
    std::fflush(m_out);
}

void ConsoleStatus::finishLine()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    finishLineLocked();
}

void ConsoleStatus::printLine(const std::string& utf8Text)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    finishLineLocked();
    std::fputs((utf8Text + "\n").c_str(), m_out);
    std::fflush(m_out);
}

void ConsoleStatus::holdOutput(const std::function<void()>& stop)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    stop();
}

void ConsoleStatus::finishLineLocked()
{
    if (m_lineOpen) {
        std::fputc('\n', m_out);
        std::fflush(m_out);
    }
    m_lineOpen = false;
    m_printed.clear();
}

// The general exception type of the system: carries one message text (ANSI code page bytes).
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace platform
{

class Exception : public std::exception
{
public:
    explicit Exception(std::string message) : m_message(std::move(message)) {}
    const std::string& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

// A file or stream operation failed; the message carries the operating system's reason.
class EInOutError : public Exception
{
public:
    explicit EInOutError(std::string message, int systemError = 0)
        : Exception(std::move(message)), m_systemError(systemError)
    {
    }
    // The system's number for the reason (errno; GetLastError on Windows), 0 when not known.
    int systemError() const noexcept { return m_systemError; }

private:
    int m_systemError;
};

} // namespace platform

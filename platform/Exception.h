// The general exception type of the system: carries one message text (ANSI code page bytes).
#pragma once

#include <exception>
#include <string>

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
    using Exception::Exception;
};

} // namespace platform

#include "tests/support/ServerObserver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace testsupport
{

ServerObserver::ServerObserver(const StandinServer& server)
{
    m_connection.SetConnectionString(server.oledbConnectionString("master"));
    m_connection.Open();
}

std::string ServerObserver::value(const std::string& sql)
{
    db::TADODataSet data;
    data.Connection = &m_connection;
    data.CommandText = sql;
    data.Open();
    return data.firstFieldAsString();
}

int ServerObserver::otherSessions()
{
    // @@SPID is the observer's own session, so the count excludes only that one.
    return std::stoi(value("SELECT COUNT(*) FROM sys.dm_exec_sessions WHERE session_id <> @@SPID"));
}

bool ServerObserver::awaitOtherSessions(int count, int seconds)
{
    return await([this, count] { return otherSessions() == count; }, seconds);
}

bool ServerObserver::await(const std::function<bool()>& condition, int seconds)
{
    // steady_clock keeps the deadline from moving when the wall clock is changed.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        // The condition is tested before the deadline check, so it is tried at least once, even
        // with zero seconds.
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<size_t> risingProgress(const std::vector<std::string>& texts,
                                   const std::string& stepText)
{
    std::vector<size_t> steps;
    int last = -1;
    for (size_t i = 0; i < texts.size(); ++i) {
        // rfind at position 0 matches only texts that begin with the step text.
        if (texts[i].rfind(stepText, 0) != 0)
            continue;
        // stoi reads the leading whole number after the step text, so "... 45%" gives 45; text
        // with no number there throws.
        const int percent = std::stoi(texts[i].substr(stepText.size()));
        // last starts at -1, so a first figure of 0 passes. The figures must rise strictly, so a
        // repeated figure fails.
        EXPECT_GT(percent, last) << "the figure went back: " << texts[i];
        last = percent;
        steps.push_back(i);
    }
    return steps;
}

} // namespace testsupport

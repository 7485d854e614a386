// A look at the stand-in from outside while the product works: a connection of the test's own
// (sa, in master, which stays online while a restore takes a database offline) that reads the
// server's views; and the check that the progress texts of a step rise.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "db/Ado.h"
#include "tests/support/Standin.h"

namespace testsupport
{

class ServerObserver
{
public:
    explicit ServerObserver(const StandinServer& server);
    ServerObserver(const ServerObserver&) = delete;
    ServerObserver& operator=(const ServerObserver&) = delete;

    // The first column of the first row of the query ("" when there is none).
    std::string value(const std::string& sql);
    // The sessions of the server but the observer's own.
    int otherSessions();
    // Waits up to the seconds for the count of other sessions; false when it never came.
    bool awaitOtherSessions(int count, int seconds = 10);
    // Waits up to the seconds for the condition, looking every 20 ms; false when it never held.
    static bool await(const std::function<bool()>& condition, int seconds = 10);

private:
    db::TADOConnection m_connection;
};

// The texts (UTF-8) that begin with the step's text ("正在备份数据库... "), by their index: the
// whole percent after the step's text must rise from each to the next, and the test fails naming
// the text that does not.
std::vector<size_t> risingProgress(const std::vector<std::string>& texts,
                                   const std::string& stepText);

} // namespace testsupport

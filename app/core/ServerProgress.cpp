// The progress figure of the backup and the restore, and the second connection that reads it from
// the server while the statement runs.
#include "app/core/ServerProgress.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "app/core/ServerWork.h"
#include "app/core/UnitDM.h"
#include "db/Ado.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"

namespace
{

std::atomic<int> g_sessionId{-1};

// The second connection's statement may not hang on a server that stopped answering.
constexpr int ReadTimeoutSeconds = 5;

const char* stepText(ServerStatement statement)
{
    switch (statement) {
    case ServerStatement::Backup:
        return "正在备份数据库...";
    case ServerStatement::Verify:
        return "正在校验数据库备份...";
    case ServerStatement::Restore:
        return "正在还原数据库...";
    }
    return "";
}

std::string upperTrimmed(const std::string& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ')
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ')
        --end;
    std::string out = text.substr(begin, end - begin);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// A number as the driver gives it as text ("40", "40.5", "1.2e+04"); false when it is none.
bool number(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    while (end != nullptr && *end == ' ')
        ++end;
    return end != nullptr && *end == '\0' && std::isfinite(value);
}

} // namespace

void noteServerSession(db::TADOConnection& connection)
{
    g_sessionId = -1;
    try {
        double id = 0;
        if (number(queryValue(connection, "SELECT @@SPID"), id) && id > 0 && id < 1e9)
            g_sessionId = static_cast<int>(id);
    } catch (const platform::Exception&) {
        // Without the session id there is only the progress the messages bring.
    }
}

int serverSessionId()
{
    return g_sessionId.load();
}

int percentProcessed(const std::string& message)
{
    static const std::string suffix = " percent processed.";
    if (message.size() <= suffix.size() || message.size() > suffix.size() + 3 ||
        message.compare(message.size() - suffix.size(), suffix.size(), suffix) != 0)
        return -1;
    int percent = 0;
    for (size_t i = 0; i < message.size() - suffix.size(); ++i) {
        if (message[i] < '0' || message[i] > '9')
            return -1;
        percent = percent * 10 + (message[i] - '0');
    }
    return percent <= 100 ? percent : -1;
}

std::string timeLeftText(long long milliseconds)
{
    if (milliseconds <= 0)
        return {};
    // Appended piece by piece: GCC 12 at -O3 warns falsely on a literal + a temporary string.
    std::string text = "约 ";
    const long long seconds = (milliseconds + 999) / 1000;
    if (seconds < 60) {
        text.append(std::to_string(seconds)).append(" 秒");
        return text;
    }
    long long minutes = (seconds + 30) / 60;
    if (minutes < 60) {
        text.append(std::to_string(minutes)).append(" 分钟");
        return text;
    }
    text.append(std::to_string(minutes / 60)).append(" 小时");
    minutes %= 60;
    if (minutes > 0)
        text.append(" ").append(std::to_string(minutes)).append(" 分钟");
    return text;
}

std::string ProgressFigure::text(ServerStatement statement, int percent, long long millisecondsLeft)
{
    std::string utf8Text = std::string(stepText(statement)) + " " + std::to_string(percent) + "%";
    const std::string left = timeLeftText(millisecondsLeft);
    if (!left.empty())
        utf8Text += "，" + left;
    return platform::ansi(utf8Text);
}

std::string ProgressFigure::fromMessage(int percent)
{
    // The messages carry no estimate of their own.
    return rise(m_step, percent, 0);
}

std::string ProgressFigure::fromView(const std::string& command, const std::string& percent,
                                     const std::string& millisecondsLeft)
{
    const std::string name = upperTrimmed(command);
    ServerStatement statement;
    if (startsWith(name, "BACKUP DATABASE"))
        statement = ServerStatement::Backup;
    else if (startsWith(name, "RESTORE VERIFY"))
        statement = ServerStatement::Verify;
    else if (startsWith(name, "RESTORE DATABASE"))
        statement = ServerStatement::Restore;
    else
        return {}; // the restore's file list, the ALTER DATABASE around the restore, ...
    double value = 0, left = 0;
    if (!number(percent, value))
        return {};
    if (!number(millisecondsLeft, left) || left < 0 || left > 1e15)
        left = 0;
    return rise(statement, static_cast<int>(std::floor(value)), static_cast<long long>(left));
}

std::string ProgressFigure::begin(ServerStatement statement)
{
    const bool ofThisStep = m_step == ServerStatement::Restore
                                ? statement == ServerStatement::Restore
                                : statement != ServerStatement::Restore;
    if (!ofThisStep || statement <= m_current)
        return {};
    m_current = statement;
    m_shown = 0;
    return platform::ansi(stepText(statement));
}

std::string ProgressFigure::rise(ServerStatement statement, int percent, long long millisecondsLeft)
{
    const bool ofThisStep = m_step == ServerStatement::Restore
                                ? statement == ServerStatement::Restore
                                : statement != ServerStatement::Restore;
    if (!ofThisStep || statement < m_current || percent < 0 || percent > 100)
        return {};
    if (statement > m_current) {
        m_current = statement;
        m_shown = 0;
    }
    if (percent <= m_shown)
        return {};
    m_shown = percent;
    return text(statement, percent, percent < 100 ? millisecondsLeft : 0);
}

// What the step, its server works, the messages and the second connection share. Everything is
// under the mutex; the status line is written under it, so that texts arrive one at a time and
// none after the step has ended.
struct StatementProgress::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    platform::StatusPanel* statusLine; // null once the step has ended
    ProgressFigure figure;
    bool inWork = false;
    // A stop asked for before the step began (the restore after a stopped run) is not this
    // step's end.
    const bool stoppedBefore = runStopRequested();

    Shared(platform::StatusPanel& line, ServerStatement step) : statusLine(&line), figure(step) {}

    // Call with the mutex held.
    void show(const std::string& text)
    {
        if (!text.empty() && statusLine != nullptr && inWork)
            statusLine->setText(text);
    }

    bool ended()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return statusLine == nullptr || (!stoppedBefore && runStopRequested());
    }

    // Waits the seconds unless the step ends (or a stop is asked for) meanwhile; false then.
    bool pause(int seconds)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (statusLine == nullptr || (!stoppedBefore && runStopRequested()))
                return false;
            if (std::chrono::steady_clock::now() >= until)
                return true;
            // A stop request comes from a signal, which cannot notify: look again now and then.
            wake.wait_for(lock, std::chrono::milliseconds(100));
        }
    }
};

namespace
{

// The step under way, for progressStatementBegins.
std::mutex g_currentMutex;
std::weak_ptr<StatementProgress::Shared> g_current;

// The second connection: same server and login as the first, in master (the restore takes the
// database offline, which would end a connection in it), reading the first connection's request
// once a second until the step ends. Any failure ends it silently.
void watchRequests(const std::shared_ptr<StatementProgress::Shared>& shared,
                   const std::string& connectionString, int sessionId)
{
    if (!shared->pause(ProgressReadSeconds))
        return;
    try {
        db::TADOConnection connection;
        connection.ConnectionTimeout = 15;
        connection.SetConnectionString(connectionString + ";Initial Catalog=master");
        connection.Open();
        db::TADODataSet query;
        query.Connection = &connection;
        query.CommandTimeout = ReadTimeoutSeconds;
        query.CommandText = "SELECT command, percent_complete, estimated_completion_time "
                            "FROM sys.dm_exec_requests WHERE session_id = " +
                            std::to_string(sessionId);
        while (!shared->ended()) {
            query.Open();
            if (!query.Eof()) {
                const std::string command = query.FieldByName("command");
                const std::string percent = query.FieldByName("percent_complete");
                const std::string left = query.FieldByName("estimated_completion_time");
                std::lock_guard<std::mutex> lock(shared->mutex);
                shared->show(shared->figure.fromView(command, percent, left));
            }
            query.Close();
            if (!shared->pause(ProgressReadSeconds))
                break;
        }
    } catch (const platform::Exception&) {
        // No view (SQL Server 2000), no right to see the session, a lost link: no figure.
    }
}

} // namespace

void progressStatementBegins(ServerStatement statement)
{
    std::shared_ptr<StatementProgress::Shared> shared;
    {
        std::lock_guard<std::mutex> lock(g_currentMutex);
        shared = g_current.lock();
    }
    if (!shared)
        return;
    std::lock_guard<std::mutex> lock(shared->mutex);
    const std::string text = shared->figure.begin(statement);
    // Between the step's server works: on the step's own thread, so no gate is needed.
    if (!text.empty() && shared->statusLine != nullptr)
        shared->statusLine->setText(text);
}

StatementProgress::StatementProgress(platform::StatusPanel& statusLine, ServerStatement step)
    : m_shared(std::make_shared<Shared>(statusLine, step))
{
    std::shared_ptr<Shared> shared = m_shared;
    {
        std::lock_guard<std::mutex> lock(g_currentMutex);
        g_current = m_shared;
    }
    if (DM != nullptr)
        DM->ADOSqlServer.OnInfoMessage = [shared](const std::string& message) {
            const int percent = percentProcessed(message);
            if (percent < 0)
                return;
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->show(shared->figure.fromMessage(percent));
        };

    // Texts are let through only inside the step's server works, on whatever thread runs them.
    m_previousRunner = setServerWorkRunner(nullptr);
    setServerWorkRunner([shared, previous = m_previousRunner](const std::function<void()>& work) {
        auto gated = [&shared, &work] {
            struct Gate {
                Shared& s;
                explicit Gate(Shared& owner) : s(owner)
                {
                    std::lock_guard<std::mutex> lock(s.mutex);
                    s.inWork = true;
                }
                ~Gate()
                {
                    std::lock_guard<std::mutex> lock(s.mutex);
                    s.inWork = false;
                }
                Gate(const Gate&) = delete;
                Gate& operator=(const Gate&) = delete;
            } gate(*shared);
            work();
        };
        if (previous)
            previous(gated);
        else
            gated();
    });

    const int sessionId = serverSessionId();
    if (DM == nullptr || !DM->ADOSqlServer.Connected() || sessionId <= 0)
        return;
    try {
        // Never waited for, when its step ends nor at the program's end: one that meets a
        // server that never answers would hold the process (and with it the work folder's lock)
        // until its login or statement time-out. It owns what it uses (its connection, the
        // step's shared state) and ends on its own, or with the process.
        std::thread([shared, connectionString = DM->ADOSqlServer.ConnectionString(), sessionId] {
            try {
                watchRequests(shared, connectionString, sessionId);
            } catch (...) {
                // Whatever else went wrong (memory, a thread), the run goes on without figures.
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the messages alone.
    }
}

StatementProgress::~StatementProgress()
{
    {
        std::lock_guard<std::mutex> lock(g_currentMutex);
        if (g_current.lock() == m_shared)
            g_current.reset();
    }
    setServerWorkRunner(std::move(m_previousRunner));
    if (DM != nullptr)
        DM->ADOSqlServer.OnInfoMessage = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->statusLine = nullptr;
    }
    m_shared->wake.notify_all();
}

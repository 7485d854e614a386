// Listening, the session threads, logins, the batch trace and the fault switches.
#include "Server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "Session.h"

namespace standin
{

namespace
{

// Accepts only plain decimal digits, at most 12 of them. Signs, spaces and the empty string are
// rejected before stol can see them.
bool parseLong(const std::string& s, long& v)
{
    if (s.empty() || s.size() > 12)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    v = std::stol(s);
    return true;
}

// Login names compare byte by byte without regard to ASCII case. Other bytes must match exactly.
bool sameLogin(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Compares without an early exit, so that timing tells nothing about the password.
bool sameSecret(const std::string& a, const std::string& b)
{
    // A length mismatch sets diff at once. The loop then runs over the longer length, padding with
    // 0, so both lengths cost the same work. For example, "ab" and "abc" differ both in size and
    // at index 2.
    unsigned diff = a.size() == b.size() ? 0 : 1;
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

} // namespace

const char* usageText()
{
    return R"(usage: tdsstandin --data DIR --login NAME:PASSWORD [options]

A SQL Server stand-in for tests: speaks TDS 7.1-7.4 on loopback addresses, keeps each database
as a SQLite file DIR/NAME.sqlite, and handles USE, CREATE/DROP DATABASE, BACKUP DATABASE,
RESTORE FILELISTONLY|VERIFYONLY|DATABASE, ALTER DATABASE SET OFFLINE|ONLINE, WAITFOR DELAY,
PRINT and RAISERROR itself. It answers @@SPID and the views sys.dm_exec_sessions and
sys.dm_exec_requests, where, as for a login without VIEW SERVER STATE, every login but sa sees
its own session only. When ready it prints "listening on 127.0.0.1:PORT" on stdout.

  --data DIR            data folder (created when absent; master is created in it)
  --port N              TCP port (default 1433; 0 picks a free one)
  --address ADDR        also listen on this loopback address (127.0.0.0/8; repeatable)
  --login NAME:PASSWORD a login that may connect (repeatable; at least one is required)
  --login-file FILE     logins as NAME:PASSWORD lines, kept out of the process list
  --database NAME       create this database at start when absent (repeatable)
  --trace FILE          append every batch received, as "batch <bytes>\n<UTF-8 text>\n"

Fault switches for tests:
  --fail-pattern TEXT[:N]  a batch containing TEXT fails with error 50000 before any of it
                           runs; with :N only the first N such batches fail (repeatable)
  --delay-ms N             wait N ms before running every batch (attention still works)
  --delay-pattern TEXT:MS  wait MS ms before running a batch containing TEXT (repeatable)
  --stats-ms N             a BACKUP, RESTORE VERIFYONLY or RESTORE DATABASE takes ten steps of
                           N ms, its progress in sys.dm_exec_requests as it goes; WITH STATS
                           sends each "P percent processed." as soon as it is reached
  --no-dm-views            no sys.dm_exec_requests or sys.dm_exec_sessions, as SQL Server
                           2000 has none
  --drop-after N           close the connection when its batch N+1 arrives
  --drop-mid-reply TEXT    for a batch containing TEXT, send the reply without its final
                           DONE token, then close the connection (repeatable)
  --file-list-without D|L  RESTORE FILELISTONLY lists no data file (D) or no log file (L), as a
                           backup of other make or a damaged one may
  --file-list-without-physical-names
                           RESTORE FILELISTONLY gives NULL physical names
  --help                   this text
)";
}

// Walks argv in order. --help returns at once with help set, ignoring the rest. The two valueless
// flags are handled next. Every other option takes the next argument as its value. Repeatable
// options append to their lists; for single-valued options the last one wins. The required options
// are checked only after the loop.
bool parseOptions(int argc, char** argv, Options& o, std::string& error, bool& help)
{
    help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            help = true;
            return true;
        }
        if (a == "--file-list-without-physical-names") {
            o.fileListPhysicalNull = true;
            continue;
        }
        if (a == "--no-dm-views") {
            o.noDmViews = true;
            continue;
        }
        // A value-taking option that is the last argument has nothing to consume.
        if (i + 1 >= argc) {
            error = "option " + a + " needs a value";
            return false;
        }
        const std::string v = argv[++i];
        long n = 0;
        if (a == "--data") {
            o.dataDir = v;
        } else if (a == "--port") {
            // Port 0 is allowed and later means "pick a free port"; anything above 65535 is
            // refused.
            if (!parseLong(v, n) || n > 65535) {
                error = "bad port: " + v;
                return false;
            }
            o.port = static_cast<int>(n);
        } else if (a == "--address") {
            in_addr addr{};
            // The top octet of the address must be 127. Repeats of the same address text are
            // listed once.
            if (inet_pton(AF_INET, v.c_str(), &addr) != 1 || (ntohl(addr.s_addr) >> 24) != 127) {
                error = "refusing to listen on " + v +
                        ": only loopback addresses (127.0.0.0/8) are allowed";
                return false;
            }
            if (std::find(o.addresses.begin(), o.addresses.end(), v) == o.addresses.end())
                o.addresses.push_back(v);
        } else if (a == "--login") {
            // The split is at the first colon, so a password may itself contain colons. An empty
            // name is refused, but an empty password is accepted.
            const size_t colon = v.find(':');
            if (colon == std::string::npos || colon == 0) {
                error = "--login needs NAME:PASSWORD";
                return false;
            }
            o.logins.emplace_back(v.substr(0, colon), v.substr(colon + 1));
        } else if (a == "--login-file") {
            // The same NAME:PASSWORD lines from a file, so that no password shows in the
            // process list.
            std::ifstream f(v);
            if (!f) {
                error = "cannot read --login-file " + v;
                return false;
            }
            std::string line;
            while (std::getline(f, line)) {
                // The carriage return of a CRLF line is dropped. Blank lines and lines starting
                // with # are skipped.
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (line.empty() || line[0] == '#')
                    continue;
                const size_t colon = line.find(':');
                if (colon == std::string::npos || colon == 0) {
                    error = "--login-file " + v + ": a line is not NAME:PASSWORD";
                    return false;
                }
                o.logins.emplace_back(line.substr(0, colon), line.substr(colon + 1));
            }
        } else if (a == "--database") {
            if (!Catalog::validName(v)) {
                error = "bad database name: " + v;
                return false;
            }
            o.databases.push_back(v);
        } else if (a == "--trace") {
            o.traceFile = v;
        } else if (a == "--fail-pattern") {
            auto f = std::make_unique<FailPattern>();
            f->text = v;
            // Only a final colon followed by digits counts as the limit. "a:b" stays whole as the
            // text, and the limit then keeps its default.
            const size_t colon = v.rfind(':');
            if (colon != std::string::npos && parseLong(v.substr(colon + 1), n)) {
                f->text = v.substr(0, colon);
                f->limit = n;
            }
            if (f->text.empty()) {
                error = "--fail-pattern needs a text";
                return false;
            }
            o.failPatterns.push_back(std::move(f));
        } else if (a == "--delay-pattern") {
            const size_t colon = v.rfind(':');
            // The text before the last colon must be non-empty, and the milliseconds after it must
            // be digits.
            if (colon == std::string::npos || colon == 0 || !parseLong(v.substr(colon + 1), n) ||
                n < 0) {
                error = "--delay-pattern needs TEXT:MS";
                return false;
            }
            o.delayPatterns.emplace_back(v.substr(0, colon), n);
        } else if (a == "--delay-ms") {
            if (!parseLong(v, o.delayMs)) {
                error = "bad --delay-ms: " + v;
                return false;
            }
        } else if (a == "--stats-ms") {
            if (!parseLong(v, o.statsMs) || o.statsMs < 0) {
                error = "bad --stats-ms: " + v;
                return false;
            }
        } else if (a == "--drop-after") {
            if (!parseLong(v, o.dropAfter)) {
                error = "bad --drop-after: " + v;
                return false;
            }
        } else if (a == "--drop-mid-reply") {
            if (v.empty()) {
                error = "--drop-mid-reply needs a text";
                return false;
            }
            o.dropMidReply.push_back(v);
        } else if (a == "--file-list-without") {
            if (v != "D" && v != "L") {
                error = "--file-list-without needs D or L";
                return false;
            }
            o.fileListWithout = v;
        } else {
            error = "unknown option " + a;
            return false;
        }
    }
    if (o.dataDir.empty()) {
        error = "--data DIR is required";
        return false;
    }
    if (o.logins.empty()) {
        error = "at least one --login NAME:PASSWORD (or --login-file) is required";
        return false;
    }
    return true;
}

// Each --database is created at start. The "exists" answer is tolerated, so a restart with the
// same options succeeds. Any other error stops construction.
Server::Server(Options options) : m_options(std::move(options)), m_catalog(m_options.dataDir)
{
    for (const std::string& db : m_options.databases) {
        const std::string error = m_catalog.create(db);
        if (!error.empty() && error != "exists")
            throw std::runtime_error("cannot create database " + db + ": " + error);
    }
    if (!m_options.traceFile.empty()) {
        // Opened for appending, so several runs accumulate in one trace file.
        m_trace = std::fopen(m_options.traceFile.c_str(), "ab");
        if (m_trace == nullptr)
            throw std::runtime_error("cannot open trace file " + m_options.traceFile + ": " +
                                     std::strerror(errno));
    }
    // The zeroed buffer and the size reduced by one keep the host name NUL-terminated even when
    // gethostname truncates it. An empty result falls back to "localhost".
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    m_serverName = host[0] ? host : "localhost";
    // The pipe is nonblocking, so stop's write never blocks; close-on-exec keeps it out of child
    // processes.
    if (::pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("pipe failed");
}

Server::~Server()
{
    for (int fd : m_listeners)
        ::close(fd);
    ::close(m_wakePipe[0]);
    ::close(m_wakePipe[1]);
    if (m_trace)
        std::fclose(m_trace);
}

// Opens one listening socket per address, all on the same port. When the port is 0, the first bind
// picks a free port, and that port is reused for every later address and returned.
int Server::listen()
{
    int port = m_options.port;
    for (const std::string& address : m_options.addresses) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        // On failure, only this socket is closed here. Sockets already in m_listeners are closed
        // by the destructor.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 64) != 0) {
            const std::string reason = std::strerror(errno);
            ::close(fd);
            throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) +
                                     ": " + reason);
        }
        if (port == 0) {
            socklen_t len = sizeof sa;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
            port = ntohs(sa.sin_port);
        }
        m_listeners.push_back(fd);
    }
    return port;
}

void Server::stop()
{
    // The flag is set before the pipe is written, so the woken poll loop sees it and exits.
    m_stopping.store(true);
    const char c = 1;
    // The write's result is ignored: a full pipe already holds a pending wake-up byte.
    [[maybe_unused]] const ssize_t n = ::write(m_wakePipe[1], &c, 1);
}

void Server::run()
{
    std::vector<pollfd> fds;
    for (int fd : m_listeners)
        fds.push_back({fd, POLLIN, 0});
    // The wake pipe is placed last, so the accept loop below covers every entry but the last.
    fds.push_back({m_wakePipe[0], POLLIN, 0});
    while (!m_stopping.load()) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (size_t i = 0; i + 1 < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            const int client = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            // TCP_NODELAY sends small TDS replies at once instead of holding them back for
            // coalescing.
            const int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            {
                // The socket is registered and counted before its thread starts, so a shutdown in
                // run always finds it and waits for it.
                std::lock_guard<std::mutex> lock(m_sessionsMutex);
                m_sessionFds.insert(client);
                ++m_sessions;
            }
            std::thread([this, client] { serve(client); }).detach();
        }
    }
    // Wake every session; each finishes its statement (cancelled), closes its files and ends.
    std::unique_lock<std::mutex> lock(m_sessionsMutex);
    // Shutting the sockets down makes each session's blocked read return. The wait releases the
    // lock while blocked, so serve can take it and decrement the count.
    for (int fd : m_sessionFds)
        ::shutdown(fd, SHUT_RDWR);
    m_sessionsDone.wait(lock, [this] { return m_sessions == 0; });
}

void Server::serve(int fd)
{
    {
        // Session ids come from an atomic counter, truncated to 16 bits.
        auto spid = static_cast<uint16_t>(m_nextSpid.fetch_add(1));
        // The Session lives in an inner scope so it is destroyed, closing its files, before its
        // socket is closed and the count drops.
        Session session(*this, fd, spid);
        try {
            session.run();
        } catch (const std::exception& e) {
            // Exceptions are logged here rather than left to escape the detached thread, which
            // would end the whole process.
            std::cerr << "tdsstandin: session ended: " << e.what() << "\n";
        }
    }
    std::lock_guard<std::mutex> lock(m_sessionsMutex);
    // The socket leaves both lists under the lock before it is closed, which is the rule
    // endSessionsUsing depends on.
    m_sessionFds.erase(fd);
    m_sessionDatabases.erase(fd);
    ::close(fd);
    --m_sessions;
    m_sessionsDone.notify_all();
}

void Server::sessionUses(int fd, const std::shared_ptr<Database>& db)
{
    std::lock_guard<std::mutex> lock(m_sessionsMutex);
    // Remembers which Database object the session on this socket uses, for endSessionsUsing.
    m_sessionDatabases[fd] = db;
}

int Server::endSessionsUsing(const std::shared_ptr<Database>& db, int exceptFd)
{
    // Under the sessions lock a listed socket is still open (a session removes itself from the
    // list before it closes), so shutting it down never touches a reused descriptor.
    std::lock_guard<std::mutex> lock(m_sessionsMutex);
    int ended = 0;
    // Databases are compared by shared_ptr identity, not by name. Each other session using the
    // same object has its socket shut down and is counted. exceptFd spares the caller.
    for (const auto& [fd, used] : m_sessionDatabases)
        if (fd != exceptFd && used == db) {
            ::shutdown(fd, SHUT_RDWR);
            ++ended;
        }
    return ended;
}

bool Server::checkLogin(const std::string& user, const std::string& password,
                        std::string& canonical) const
{
    bool ok = false;
    for (const auto& [name, secret] : m_options.logins)
        if (sameLogin(name, user) && sameSecret(secret, password) && !ok) {
            ok = true;
            canonical = name;
        }
    return ok;
}

void Server::trace(const std::string& batchUtf8)
{
    if (m_trace == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_traceMutex);
    // The byte count precedes the text, so a reader can split batches that themselves contain
    // newlines.
    std::fprintf(m_trace, "batch %zu\n", batchUtf8.size());
    std::fwrite(batchUtf8.data(), 1, batchUtf8.size(), m_trace);
    std::fputc('\n', m_trace);
    // Flushing after every batch lets a test read the trace while the server runs. The mutex keeps
    // batches from concurrent sessions from interleaving.
    std::fflush(m_trace);
}

const FailPattern* Server::injectedFailure(const std::string& batchUtf8)
{
    for (auto& f : m_options.failPatterns) {
        if (batchUtf8.find(f->text) == std::string::npos)
            continue;
        // seen grows on every matching batch, even after the limit is used up. A negative limit
        // never runs out. With :2, the batches seeing 0 and 1 fail and the third, seeing 2, does
        // not; later patterns are still tried.
        const long seen = f->seen.fetch_add(1);
        if (f->limit < 0 || seen < f->limit)
            return f.get();
    }
    return nullptr;
}

long Server::patternDelay(const std::string& batchUtf8) const
{
    // The first matching pattern, in command-line order, decides the delay. No match gives 0.
    for (const auto& [text, ms] : m_options.delayPatterns)
        if (batchUtf8.find(text) != std::string::npos)
            return ms;
    return 0;
}

bool Server::dropMidReply(const std::string& batchUtf8) const
{
    // Any listed text contained in the batch makes this true.
    for (const std::string& p : m_options.dropMidReply)
        if (batchUtf8.find(p) != std::string::npos)
            return true;
    return false;
}

} // namespace standin

#include "tests/support/DbFixture.h"

#include "app/core/UnitPublic.h"
#include "platform/Files.h"

namespace dbtest
{

// The trace is a run of records, each "batch N", a line end, exactly N bytes and one separator
// byte. A missing file gives no batches, and a malformed record throws instead of returning a
// partial list. Example: "batch 3\nabc\n" yields "abc", and p moves from 0 to 8 + 3 + 1 = 12.
std::vector<std::string> readTrace(const std::string& traceFile)
{
    std::vector<std::string> batches;
    if (!platform::FileExists(traceFile))
        return batches;
    const std::string bytes = platform::readFileBytes(traceFile);
    size_t p = 0;
    const std::string tag = "batch ";
    while (p < bytes.size()) {
        if (bytes.compare(p, tag.size(), tag) != 0)
            throw std::runtime_error("trace: no batch header at " + std::to_string(p));
        const size_t eol = bytes.find('\n', p);
        if (eol == std::string::npos)
            throw std::runtime_error("trace: header without line end");
        const size_t count = std::stoul(bytes.substr(p + tag.size(), eol - p - tag.size()));
        // The final +1 counts the separator byte, so a record cut off just before it is refused as
        // well.
        if (eol + 1 + count + 1 > bytes.size())
            throw std::runtime_error("trace: batch runs past the end");
        batches.push_back(bytes.substr(eol + 1, count));
        p = eol + 1 + count + 1;
    }
    return batches;
}

void DbFixture::SetUp()
{
    ASSERT_TRUE(testsupport::StandinServer::programBuilt());
    ui = std::make_unique<testsupport::FakeUi>();
    AppDir = appDir.path();
    TempDir = tempDir.path();
    DBName = "shop";
    BackupPath.clear();
    FailCount = 0;
}

void DbFixture::start(const std::vector<std::string>& extraArgs)
{
    std::vector<std::string> args = {"--database", database, "--trace", traceDir.file("trace")};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    server = std::make_unique<testsupport::StandinServer>(args);
    dm = std::make_unique<TDM>();
    DM = dm.get();
    DM->ADOSqlServer.SetConnectionString(server->oledbConnectionString(database));
    DM->ADOSqlServer.Open();
    DBName = database;
    // Batches the connect itself produced are counted here, so the first newBatches call does not
    // return them.
    seenBatches = readTrace(traceDir.file("trace")).size();
}

void DbFixture::TearDown()
{
    // The connection is closed while its server still runs, and DM is cleared before the module it
    // points to is freed.
    if (dm)
        dm->ADOSqlServer.Close();
    DM = nullptr;
    dm.reset();
    server.reset();
    ScriptList.reset();
    ui.reset();
}

std::vector<std::string> DbFixture::newBatches()
{
    std::vector<std::string> all = readTrace(traceDir.file("trace"));
    std::vector<std::string> fresh(
        all.begin() + static_cast<long>(std::min(seenBatches, all.size())), all.end());
    seenBatches = all.size();
    return fresh;
}

std::string DbFixture::errorLog() const
{
    const std::string path = errorLogPath();
    // A missing log reads as an empty string instead of failing.
    return platform::FileExists(path) ? platform::readFileBytes(path) : std::string();
}

} // namespace dbtest

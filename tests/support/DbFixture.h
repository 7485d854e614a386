// A connected data module against a fresh stand-in, the shared state pointed at temporary
// folders, a recording user interface, and readers for the stand-in's batch trace.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/core/UnitDM.h"
#include "tests/support/FakeUi.h"
#include "tests/support/Standin.h"
#include "tests/support/TempFolder.h"

namespace dbtest
{

// The batches a stand-in received, from its --trace file, as UTF-8 texts.
std::vector<std::string> readTrace(const std::string& traceFile);

class DbFixture : public ::testing::Test
{
protected:
    // Starts the stand-in with the database, the trace and extra arguments, creates DM and
    // connects it; AppDir and TempDir become temporary folders.
    void start(const std::vector<std::string>& extraArgs = {});
    void SetUp() override;
    void TearDown() override;

    // The batches received since the last call, as UTF-8 texts.
    std::vector<std::string> newBatches();
    // The error log's bytes ("" when there is none).
    std::string errorLog() const;

    testsupport::TempFolder appDir;
    testsupport::TempFolder tempDir;
    testsupport::TempFolder traceDir;
    std::unique_ptr<testsupport::StandinServer> server;
    std::unique_ptr<TDM> dm;
    std::unique_ptr<testsupport::FakeUi> ui;
    std::string database = "shop"; // created by the stand-in, connected to, and DBName
    size_t seenBatches = 0;
};

} // namespace dbtest

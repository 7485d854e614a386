// The upgrade preview: a package made with the archive writer, planned without a server. The plan
// follows the runner's reading rules and the access layer's refusals, and leaves nothing behind.
#include <gtest/gtest.h>

#include <dirent.h>

#include "app/core/UnitPublic.h"
#include "app/core/UpgradePlan.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "tests/support/FakeUi.h"
#include "tests/support/Package.h"
#include "tests/support/TempFolder.h"

using platform::ansi;
using testsupport::TempFolder;
using Verdict = PlannedBatch::Verdict;
using State = PlannedScript::State;

namespace
{

// Members in order; the manifest lists `listed` (which may name scripts the package lacks).
void writePackage(const std::string& path, const std::vector<std::string>& listed,
                  const std::vector<std::pair<std::string, std::string>>& scripts)
{
    testsupport::Package(scripts).listing(listed).write(path);
}

std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

class Plan : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppDir = app.path();
        TempDir = temp.path();
    }

    TempFolder app, temp;
    testsupport::FakeUi ui;
};

} // namespace

TEST_F(Plan, ScriptsInRunOrderWithTheirBatchesReplacementsAndRetries)
{
    const std::string package = app.file("Data1.cab");
    writePackage(package, {"b.sql", "A_View.sql", "a.sql"},
                 {{"a.sql", "select 'a'\r\n"},
                  {"b.sql", "create table t (x int)\r\nGO\r\n\r\ngo\r\n"
                            "insert into t values (1)\r\n  GO  \r\nGO;\r\nselect 2"},
                  {"A_View.sql", "create view v as select '%temp%f.txt' as p, '%TEMP%' as q\r\n"
                                 "go\r\nselect '%temp%%temp%'\r\n"}});
    const UpgradePlan plan = planUpgrade(package);
    ASSERT_EQ(plan.package, UpgradePlan::Package::Ready);
    EXPECT_EQ(plan.tempReplacement, TempDir + "A927B1E8/");
    ASSERT_EQ(plan.scripts.size(), 3u);

    const PlannedScript& b = plan.scripts[0];
    EXPECT_EQ(b.name, "b.sql");
    EXPECT_FALSE(b.viewRetry);
    EXPECT_EQ(b.tempReplacements, 0u);
    // A blank line between separators is a batch; "GO;" is not a separator.
    ASSERT_EQ(b.batches.size(), 4u);
    EXPECT_EQ(b.batches[0].firstLine, "create table t (x int)");
    EXPECT_EQ(b.batches[1].firstLine, "");
    EXPECT_EQ(b.batches[2].firstLine, "insert into t values (1)");
    EXPECT_EQ(b.batches[3].firstLine, "GO;");

    const PlannedScript& view = plan.scripts[1];
    EXPECT_TRUE(view.viewRetry);
    EXPECT_EQ(view.tempReplacements, 3u);
    ASSERT_EQ(view.batches.size(), 2u);
    EXPECT_EQ(view.batches[0].firstLine,
              "create view v as select '" + TempDir + "A927B1E8/f.txt' as p, '%TEMP%' as q");

    EXPECT_EQ(plan.scripts[2].name, "a.sql");
    EXPECT_TRUE(plan.sendsEverything());
    const std::string text = formatUpgradePlan(plan);
    EXPECT_NE(text.find("every batch would be sent"), std::string::npos) << text;
    EXPECT_NE(text.find("2. A_View.sql: 2 batches, %temp% replaced 3 times, view script"),
              std::string::npos)
        << text;
}

// Every kind of script the run would not run whole, and every batch it would not send, is named;
// one of them is enough for the plan not to send everything.
TEST_F(Plan, MissingScriptsAndRefusedBatchesAreNamed)
{
    const std::string package = app.file("Data1.cab");
    writePackage(package, {"gone.sql", "../../etc/passwd", "c.sql"},
                 {{"c.sql", "select 1 where 1 = ?\r\nGO\r\ninsert into t values ('\xFF\xFE')\r\n"
                            "GO\r\nselect {d '2024-01-01'}\r\nGO\r\nselect '?{' -- ? {\r\n"}});
    const UpgradePlan plan = planUpgrade(package);
    ASSERT_EQ(plan.package, UpgradePlan::Package::Ready);
    ASSERT_EQ(plan.scripts.size(), 3u);
    EXPECT_EQ(plan.scripts[0].state, State::Missing);
    EXPECT_EQ(plan.scripts[1].state, State::OutsideWorkFolder);
    const auto& batches = plan.scripts[2].batches;
    ASSERT_EQ(batches.size(), 4u);
    EXPECT_EQ(batches[0].verdict, Verdict::Refused);
    EXPECT_NE(batches[0].reason.find("parameter marker"), std::string::npos);
    EXPECT_EQ(batches[1].verdict, Verdict::Refused);
    EXPECT_NE(batches[1].reason.find("the byte 0xFF on line 1"), std::string::npos);
    EXPECT_EQ(batches[2].verdict, Verdict::DriverDecides);
    // Inside quotes and comments both characters are text.
    EXPECT_EQ(batches[3].verdict, Verdict::Sent);
    EXPECT_FALSE(plan.sendsEverything());

    const std::string text = formatUpgradePlan(plan);
    for (const char* expected :
         {"1. gone.sql: MISSING from the package", "2. ../../etc/passwd: REFUSED",
          "REFUSED, the byte 0xFF on line 1", "MAY BE REFUSED", "NOT everything would be sent"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;

    // A plan with only the driver's doubt still does not promise that everything is sent.
    writePackage(package, {"d.sql"}, {{"d.sql", "select {fn curdate()}\r\n"}});
    EXPECT_FALSE(planUpgrade(package).sendsEverything());
}

TEST_F(Plan, PackageThatCannotBeUsedIsNamedAsSuch)
{
    EXPECT_EQ(planUpgrade(app.file("none.cab")).package, UpgradePlan::Package::Missing);

    const std::string package = app.file("Data1.cab");
    writePackage(package, {}, {{"a.sql", "select 1\r\n"}});
    EXPECT_EQ(planUpgrade(package).package, UpgradePlan::Package::NoScripts);

    testsupport::Package({{"a.sql", "x"}}).withoutManifest().folder("C:\\").write(package);
    const UpgradePlan noManifest = planUpgrade(package);
    EXPECT_EQ(noManifest.package, UpgradePlan::Package::NoManifest);
    EXPECT_FALSE(noManifest.sendsEverything());

    platform::writeFileBytes(package, "EC damaged");
    EXPECT_THROW(planUpgrade(package), platform::Exception);
}

// The plan unpacks into a folder of its own and removes it, also when the package is damaged; the
// work folder, where a run may be going on, is not touched.
TEST_F(Plan, LeavesNoFolderBehindAndTheWorkFolderAlone)
{
    temp.write("A927B1E8/running.sql", "a run's script");
    const std::string package = app.file("Data1.cab");
    writePackage(package, {"a.sql"}, {{"a.sql", "select 1\r\n"}});
    planUpgrade(package);
    EXPECT_EQ(entries(temp.path()), std::vector<std::string>{"A927B1E8"});
    EXPECT_EQ(entries(temp.file("A927B1E8")), std::vector<std::string>{"running.sql"});

    platform::writeFileBytes(package, "EC damaged");
    EXPECT_THROW(planUpgrade(package), platform::Exception);
    EXPECT_EQ(entries(temp.path()), std::vector<std::string>{"A927B1E8"});
}

/*
 * Exercises App directly, without HTTP: jobs are made, changed through a callback and read back,
 * and exports are written to a folder set in the configuration. Each test builds its App after
 * TestFolders, and the export tests first install a fake clock, so that the time added to a taken
 * file name is known. Clock, zone and program starter are set through free functions rather than
 * on the App, so a test that sets one puts nullptr back at its end. ExportDir is changed while
 * holding the configuration's lock.
 */
#include <gtest/gtest.h>

#include "support/perms.h"

#include <atomic>
#include <set>
#include <thread>

#include "base/files.h"
#include "platform/platform.h"
#include "server/app.h"
#include "support/temp_env.h"

namespace lumeo::server {
namespace {
namespace fs = std::filesystem;
using lumeo::testing::TestFolders;

// Accepts lower-case digits only, and also an empty string, so the length has to be checked
// separately.
bool isHex(const std::string& s) { return s.find_first_not_of("0123456789abcdef") == std::string::npos; }

TEST(Jobs, IdsAndChangesUnderTheLock) {
  TestFolders f;
  // Two characters come out per unit asked for: 16 gives 32.
  EXPECT_EQ(randHex(16).size(), 32u);
  EXPECT_NE(randHex(16), randHex(16));
  auto app = App::New("");
  EXPECT_TRUE(isHex(app->token()));
  Job j = app->newJob();
  EXPECT_EQ(j.ID.size(), 12u);
  EXPECT_TRUE(isHex(j.ID));
  // Compares the exact text, so key order counts too. A job without lines has no "lines" key at
  // all, unlike the finished job below.
  EXPECT_EQ(base::DumpJson(Json(j)), "{\"id\":\"" + j.ID + "\",\"step\":\"\",\"pct\":0,\"done\":false}");
  // The callback edits the stored job. j is a separate object, so the result has to be fetched
  // again with job().
  app->setJob(j.ID, [](Job& x) {
    x.Done = true;
    x.Pct = 100;
    x.Lines = {"sent to A", "sent to B"};
  });
  auto copy = app->job(j.ID);
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->Done);
  EXPECT_EQ(base::DumpJson(Json(*copy)),
            "{\"id\":\"" + j.ID + "\",\"step\":\"\",\"pct\":100,\"done\":true,\"lines\":[\"sent to A\",\"sent to B\"]}");
  EXPECT_FALSE(app->job("nosuch"));
}

TEST(ExportFolder, NamesAreCleanedAndNeverOverwritten) {
  TestFolders f;
  // 12:30:05 UTC plus 7200 seconds is 14:30:05, hence the "143005" in the names expected below.
  base::SetClock(std::make_shared<base::FakeClock>(base::ParseRFC3339("2025-03-31T12:30:05Z").value().utc));
  base::SetZone(std::make_shared<base::FixedZone>(7200));  // 14:30:05 local
  std::vector<std::string> opened;
  // Notes the last argument instead of starting a program, so opened shows which files would have
  // been opened.
  platform::SetStarter([&](const std::string&, const std::vector<std::string>& a) {
    opened.push_back(a.back());
    return base::Status{};
  });
  auto app = App::New("");
  fs::path dir = f.tmp / "exports" / "new";  // created on the first save
  {
    auto lock = app->cfg().Lock();
    app->cfg().ExportDir = dir.string();
  }
  // The cases share one folder and depend on their order: the second "Report.pdf" gets the time
  // only because the first exists. The time goes before the last dot, so "v1.2 pack.final.xlsx"
  // keeps its earlier dots, and "Notes", without an extension, gets it at the end.
  struct {
    std::string name, saved;
  } cases[] = {
      {"Trial balance 31/03/2025 10:30.xlsx", "Trial balance 31-03-2025 10-30.xlsx"},
      {"a\\b/c:d*e?f\"g<h>i|j.pdf", "a-b-c-d-e-f-g-h-i-j.pdf"},
      {"Report.pdf", "Report.pdf"},
      {"Report.pdf", "Report 143005.pdf"},
      {"Notes", "Notes"},
      {"Notes", "Notes 143005"},
      {"v1.2 pack.final.xlsx", "v1.2 pack.final.xlsx"},
      {"v1.2 pack.final.xlsx", "v1.2 pack.final 143005.xlsx"},
  };
  for (const auto& c : cases) {
    auto p = app->saveExport(c.name, "data of " + c.name, false);
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(*p, (dir / c.saved).string());
  }
  // A third save within the same second gets a name of its own; nothing is overwritten.
  auto third = app->saveExport("Report.pdf", "third", true);
  ASSERT_TRUE(third);
  // Only the two taken names are ruled out; the exact form of the third is left open.
  EXPECT_NE(*third, (dir / "Report.pdf").string());
  EXPECT_NE(*third, (dir / "Report 143005.pdf").string());
  EXPECT_EQ(base::ReadFile(dir / "Report.pdf").value(), "data of Report.pdf");
  EXPECT_EQ(base::ReadFile(*third).value(), "third");
  // Only the save that passed true as its last argument was opened; the eight before it passed
  // false.
  EXPECT_EQ(opened, std::vector<std::string>{*third});
  EXPECT_PERMS(base::PathOf(*third), 0644);

  // An export folder that cannot be made gives the system's error.
  base::WriteFile(f.tmp / "blocker", "x").value();
  {
    auto lock = app->cfg().Lock();
    // "blocker" is a regular file, so no folder can be made beneath it.
    app->cfg().ExportDir = (f.tmp / "blocker" / "exports").string();
  }
  EXPECT_FALSE(app->saveExport("x.pdf", "x", false));
  platform::SetStarter(nullptr);
  base::SetClock(nullptr);
  base::SetZone(nullptr);
}

// Folder names that are not ASCII (a user "José", a Chinese folder) reach the disk as they are
// written, and exports of one name saved at the same instant never share a file.
TEST(ExportFolder, NonAsciiFoldersAndSavesAtTheSameInstant) {
  TestFolders f;
  base::SetClock(std::make_shared<base::FakeClock>(base::ParseRFC3339("2025-03-31T12:30:05Z").value().utc));
  auto app = App::New("");
  std::string dir = base::PathText(f.tmp.path() / base::PathOf("José") / base::PathOf("报表"));
  {
    auto lock = app->cfg().Lock();
    app->cfg().ExportDir = dir;
  }
  constexpr int kSavers = 6;
  // Sized before the threads start: each one writes only its own element, so no lock is needed.
  std::vector<std::string> saved(kSavers);
  // Holds the threads back until all six have been created, so that their saves overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> savers;
  for (int i = 0; i < kSavers; i++)
    savers.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      auto p = app->saveExport("Bilan 季度.pdf", "copy " + std::to_string(i), false);
      // An error is stored as text, which then fails the starts_with check below and is printed
      // there.
      saved[i] = p ? *p : "error: " + p.error().text();
    });
  go = true;
  for (auto& t : savers) t.join();
  // Sets drop duplicates: six names and six contents together show that no save took over or
  // overwrote another's file.
  std::set<std::string> names, contents;
  for (int i = 0; i < kSavers; i++) {
    ASSERT_TRUE(saved[i].starts_with(dir)) << saved[i];
    names.insert(saved[i]);
    auto back = base::ReadFile(base::PathOf(saved[i]));
    ASSERT_TRUE(back) << back.error().text();
    contents.insert(*back);
  }
  EXPECT_EQ(names.size(), size_t(kSavers));
  EXPECT_EQ(contents.size(), size_t(kSavers));
  // The folder holds those files under those names, as the system lists them.
  size_t listed = 0;
  // count gives 0 or 1 per entry, so the sum reaches 6 only if each returned path is listed
  // exactly as saveExport spelled it.
  for (const auto& e : fs::directory_iterator(base::PathOf(dir))) listed += names.count(base::PathText(e.path()));
  EXPECT_EQ(listed, size_t(kSavers));
  base::SetClock(nullptr);
}

}  // namespace
}  // namespace lumeo::server

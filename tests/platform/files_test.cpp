/*
 * Exercises file creation, synced writing, replacing and reading on real files, with a temporary
 * folder of its own for each file test. Content goes in through one call and is read back through
 * another, so both sides have to agree on names and bytes. Two tests add threads: one sets writers
 * racing for a name, the other keeps a target open while it is replaced. Environment variables,
 * case mapping and, on Windows, the end of a tool's run are checked last.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/files.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "support/temp_env.h"

namespace lumeo::platform {
namespace {
namespace fs = std::filesystem;

TEST(Files, NewFilesNeverReplaceOneThatExists) {
  lumeo::testing::TempDir d;
  fs::path p = d / "export.pdf";
  ASSERT_TRUE(WriteNewFile(p, "first"));
  auto again = WriteNewFile(p, "second");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(base::kExists));
  EXPECT_EQ(base::ReadFile(p).value(), "first");
  // Parent folders are not made on the way, so a path below a missing folder fails.
  EXPECT_FALSE(WriteNewFile(d / "no" / "folder" / "x", "x"));
}

TEST(Files, OfWritersRacingForOneNameExactlyOneWins) {
  lumeo::testing::TempDir d;
  for (int round = 0; round < 20; round++) {
    // Each round needs a fresh name, because a name once written refuses every later writer.
    fs::path p = d / ("same-" + std::to_string(round));
    std::atomic<int> won{0}, refused{0};
    // The writers wait on this flag so that they reach WriteNewFile close together; otherwise the
    // first could be done before the last thread exists.
    std::atomic<bool> go{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; i++)
      writers.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        auto st = WriteNewFile(p, "writer " + std::to_string(i));
        // A failure of any other kind raises neither counter, so the two totals below would no
        // longer add up to 8.
        if (st) won++;
        else if (st.error().Is(base::kExists)) refused++;
      });
    go = true;
    for (auto& t : writers) t.join();
    EXPECT_EQ(won.load(), 1);
    EXPECT_EQ(refused.load(), 7);
  }
}

TEST(Files, NamesThatAreNotAsciiRoundTrip) {
  lumeo::testing::TempDir d;
  for (std::string name : {"José", "报表", "Ærø – ünïcødé"}) {
    fs::path dir = d.path() / base::PathOf(name);
    ASSERT_TRUE(MakeFolders(dir)) << name;
    fs::path file = dir / base::PathOf(name + ".json");
    ASSERT_TRUE(WriteSynced(file, "{}")) << name;
    EXPECT_EQ(base::PathText(file.filename()), name + ".json");
    // The path is turned into text and back before reading, so a loss in either direction would
    // miss the file.
    auto back = ReadWhole(base::PathOf(base::PathText(file)));
    ASSERT_TRUE(back && *back) << name;
    EXPECT_EQ(**back, "{}");
    // The folder listing gives the same name back, as UTF-8.
    bool listed = false;
    for (const auto& e : fs::directory_iterator(dir)) listed = listed || base::PathText(e.path().filename()) == name + ".json";
    EXPECT_TRUE(listed) << name;
  }
}

TEST(Files, ReplaceFileSwapsContentAndStampedReadsMatch) {
  lumeo::testing::TempDir d;
  fs::path target = d / "config.json", tmp = d / "config.json.tmp";
  ASSERT_TRUE(WriteSynced(target, "old"));
  ASSERT_TRUE(WriteSynced(tmp, "new"));
  ASSERT_TRUE(RenameOver(tmp, target));
  EXPECT_FALSE(fs::exists(tmp));
  auto s = ReadStamped(target);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->content, "new");
  auto m = ModifiedAt(target);
  ASSERT_TRUE(m);
  // Nothing writes between the two calls, so the time taken along with the content has to equal
  // the one asked for separately.
  EXPECT_EQ(*m, s->modified);
  EXPECT_FALSE(RenameOver(d / "missing", target));
  // A missing file is a success that holds no content, not an error.
  EXPECT_EQ(ReadWhole(d / "missing").value(), std::nullopt);
}

TEST(Files, ReplaceOverAFileAReaderHoldsOpen) {
  lumeo::testing::TempDir d;
  fs::path target = d / "hosted.json", tmp = d / "hosted.json.tmp";
  ASSERT_TRUE(WriteSynced(target, "old"));
  ASSERT_TRUE(WriteSynced(tmp, "new"));
  // A reader (or a virus scanner) holds the old file for a moment.
  std::FILE* reader = OpenCFile(target, "rb");
  ASSERT_NE(reader, nullptr);
  // The file is closed only after 300 ms. Where the system refuses to replace an open file,
  // RenameOver has to outlast that time.
  std::thread release([reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::fclose(reader);
  });
  auto st = RenameOver(tmp, target);
  // Join before the assertion: a failed ASSERT leaves the test, and destroying a thread that is
  // still joinable ends the whole program.
  release.join();
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(ReadWhole(target).value().value(), "new");
}

TEST(Files, EnvironmentAndCaseMapping) {
  // The manifest makes the narrow texts of the C library UTF-8 on Windows too.
  EXPECT_EQ(NarrowCodePage(), 65001u);
  SetEnv("LUMEO_FILES_TEST", std::string("José"));
  ASSERT_NE(std::getenv("LUMEO_FILES_TEST"), nullptr);
  EXPECT_STREQ(std::getenv("LUMEO_FILES_TEST"), "José");
  SetEnv("LUMEO_FILES_TEST", std::nullopt);
  EXPECT_EQ(std::getenv("LUMEO_FILES_TEST"), nullptr);
  EXPECT_EQ(UpperRune(U'é'), U'É');
  EXPECT_EQ(LowerRune(U'Ä'), U'ä');
  EXPECT_EQ(UpperRune(U'ж'), U'Ж');
  // Characters without an upper case come back unchanged.
  EXPECT_EQ(UpperRune(U'1'), U'1');
  EXPECT_EQ(UpperRune(U'报'), U'报');
}

}  // namespace
}  // namespace lumeo::platform

#ifdef _WIN32
// A tool that starts a lasting process of its own, which inherits the output pipe: the tool's
// answer still comes back when the tool ends, not when that process does.
TEST(Tools, ARunEndsWithTheToolNotWithWhatItStarted) {
  // 600 pings at about one a second far outlast the tool. They are killed before the checks, so a
  // failed check leaves none running.
  auto r = lumeo::platform::Run("cmd", {"/c", "start /b ping -n 600 127.0.0.1 >nul & echo done"});
  (void)lumeo::platform::Run("taskkill", {"/F", "/IM", "ping.exe"});
  ASSERT_TRUE(r.status) << r.status.error().text();
  EXPECT_NE(r.output.find("done"), std::string::npos) << r.output;
}
#endif

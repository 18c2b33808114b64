// Many processes on one hosted settings file at once, and writers killed in the middle of a save.
// The children are forked copies of this program; they report through their exit code and small
// files of their own, never through test assertions.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/file.h"
#include "store/temp_dir.h"

namespace lumeo::store {
namespace {

using base::Json;
using testutil::readFile;
using testutil::TempDir;
namespace fs = std::filesystem;

pid_t spawn(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int rc = 1;
    try {
      rc = body();
    } catch (...) {
    }
    ::_exit(rc);
  }
  return pid;
}

// Parses the file as a reader would meet it; the text of the problem, or "" when it is whole.
std::string wholeFileProblem(const std::string& path) {
  auto j = base::ParseJson(readFile(path));
  if (!j) return j.error().text();
  if (!j->is_object() || !j->contains("settings") || !j->contains("rules")) return "members are missing";
  return "";
}

void makeStale(const std::string& lock) {
  fs::last_write_time(lock, fs::file_time_type::clock::now() - std::chrono::seconds(60));
}

constexpr const char* kDeadLock = "DEADPC 999 2025-03-01T09:30:00Z 00000000000000000000000000000000";

TEST(HostedFileProcesses, ManyWritersClaimOnceAndLoseNoUpdate) {
  constexpr int kProcs = 10, kClaims = 20, kIncrements = 8, kKeys = 4, kNotes = 3;
  TempDir data, out;
  const std::string path = data / "SQL1_HOST1.json";
  ASSERT_TRUE(OpenFile(path, "SQL1|HOST1"));
  // A lock left by a writer that died: every process meets it at once and only one may remove it.
  testutil::writeOldFile(path + ".lock", kDeadLock, std::chrono::seconds(60));

  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; p++) {
    kids.push_back(spawn([&, p]() -> int {
      base::Ctx ctx = base::Ctx::Background();
      std::string me = "P" + std::to_string(p);
      std::ofstream wins(out / ("wins." + me)), errs(out / ("err." + me));
      auto fail = [&](const base::Error& e) {
        errs << e.text() << "\n";
        return 1;
      };
      auto f = OpenFile(path, "SQL1|HOST1");
      if (!f) return fail(f.error());
      Store& s = **f;
      int increments = 0, keys = 0, notes = 0;
      for (int k = 0; k < kClaims; k++) {
        auto won = s.ClaimSetting(ctx, "Once." + std::to_string(k), "", me);
        if (!won) return fail(won.error());
        if (*won) wins << k << "\n" << std::flush;
        // Read-then-claim increments: a lost update would show as a short count.
        while (increments < kIncrements * (k + 1) / kClaims) {
          auto cur = s.Settings(ctx, "Counter");
          if (!cur) return fail(cur.error());
          std::string before = cur->count("Counter") ? cur->at("Counter") : "";
          auto next = std::to_string((before.empty() ? 0 : std::stoi(before)) + 1);
          auto ok = s.ClaimSetting(ctx, "Counter", before, next);
          if (!ok) return fail(ok.error());
          if (*ok) increments++;
        }
        if (keys < kKeys * (k + 1) / kClaims) {
          if (auto st = s.SetSettings(ctx, {{me + ".key" + std::to_string(keys), "v"}}); !st) return fail(st.error());
          keys++;
        }
        if (notes < kNotes * (k + 1) / kClaims) {
          Note n;
          n.DB = "paldbDemo";
          n.Account = me;
          n.Text = me + "." + std::to_string(notes);
          if (auto r = s.AddNote(ctx, n); !r) return fail(r.error());
          notes++;
        }
      }
      return 0;
    }));
  }

  // While they write, every read of the file finds it whole.
  int reads = 0;
  std::set<pid_t> running(kids.begin(), kids.end());
  std::map<pid_t, int> codes;
  while (!running.empty()) {
    std::string problem = wholeFileProblem(path);
    ASSERT_EQ(problem, "") << "after " << reads << " reads";
    reads++;
    for (auto it = running.begin(); it != running.end();) {
      int status = 0;
      if (::waitpid(*it, &status, WNOHANG) == *it) {
        codes[*it] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        it = running.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (int p = 0; p < kProcs; p++)
    EXPECT_EQ(codes[kids[p]], 0) << "P" << p << ": " << readFile(out / ("err.P" + std::to_string(p)));
  RecordProperty("reads", reads);

  auto f = OpenFile(path, "SQL1|HOST1");
  ASSERT_TRUE(f) << f.error().text();
  base::Ctx ctx = base::Ctx::Background();
  auto settings = (*f)->Settings(ctx, "");
  ASSERT_TRUE(settings);

  std::vector<int> winners(kClaims, 0);
  for (int p = 0; p < kProcs; p++) {
    std::ifstream in(out / ("wins.P" + std::to_string(p)));
    for (int k; in >> k;) {
      winners[k]++;
      EXPECT_EQ(settings->at("Once." + std::to_string(k)), "P" + std::to_string(p)) << k;
    }
  }
  EXPECT_EQ(winners, std::vector<int>(kClaims, 1));
  EXPECT_EQ(settings->at("Counter"), std::to_string(kProcs * kIncrements));
  for (int p = 0; p < kProcs; p++)
    for (int k = 0; k < kKeys; k++)
      EXPECT_EQ(settings->count("P" + std::to_string(p) + ".key" + std::to_string(k)), 1u) << p << "/" << k;

  auto notes = (*f)->Notes(ctx, "paldbDemo", "");
  ASSERT_TRUE(notes);
  std::set<int64_t> seqs;
  std::set<std::string> texts;
  for (const auto& n : *notes) seqs.insert(n.Seq), texts.insert(n.Text);
  EXPECT_EQ(notes->size(), size_t(kProcs * kNotes));
  EXPECT_EQ(seqs.size(), size_t(kProcs * kNotes));
  EXPECT_EQ(*seqs.begin(), 1);
  EXPECT_EQ(*seqs.rbegin(), kProcs * kNotes);
  EXPECT_EQ(texts.size(), size_t(kProcs * kNotes));

  // No lock, temporary file or moved-aside lock is left behind.
  EXPECT_THAT(testutil::namesIn(data.path()), ::testing::ElementsAre("SQL1_HOST1.json"));
}

// Writers that meet a stale lock at the same instant: one of them removes it, and the others wait
// for the lock of whoever then takes it instead of removing that one too.
TEST(HostedFileProcesses, WritersMeetingAStaleLockTogetherGetInOneAtATime) {
  constexpr int kRounds = 12, kProcs = 8;
  TempDir data;
  const std::string path = data / "SQL1_HOST1.json";
  // The children use copies of this value: each is a process of its own with a lock of its own.
  auto file = OpenFile(path, "SQL1|HOST1");
  ASSERT_TRUE(file);

  for (int round = 0; round < kRounds; round++) {
    int ready[2], start[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcs; p++) {
      kids.push_back(spawn([&, p]() -> int {
        ::close(ready[0]);
        ::close(start[1]);
        char c = 'r';
        if (::write(ready[1], &c, 1) != 1) return 3;
        // Every child leaves this read at once, when the parent closes the other end.
        (void)::read(start[0], &c, 1);
        Note n;
        n.DB = "paldbDemo";
        n.Text = std::to_string(round) + "." + std::to_string(p);
        auto added = (*file)->AddNote(base::Ctx::Background(), n);
        if (!added) fprintf(stderr, "child %d: %s\n", p, added.error().text().c_str());
        return added ? 0 : 4;
      }));
    }
    ::close(ready[1]);
    ::close(start[0]);
    char buf[kProcs];
    size_t got = 0;
    while (got < size_t(kProcs)) {
      ssize_t n = ::read(ready[0], buf, sizeof buf);
      ASSERT_GT(n, 0);
      got += size_t(n);
    }
    testutil::writeOldFile(path + ".lock", kDeadLock, std::chrono::seconds(60));
    ::close(start[1]);
    for (pid_t k : kids) {
      int status = 0;
      ASSERT_EQ(::waitpid(k, &status, 0), k);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ", status " << status;
    }
    ::close(ready[0]);
  }

  auto notes = (*file)->Notes(base::Ctx::Background(), "paldbDemo", "");
  ASSERT_TRUE(notes);
  std::set<int64_t> seqs;
  for (const auto& n : *notes) seqs.insert(n.Seq);
  EXPECT_EQ(notes->size(), size_t(kRounds * kProcs)) << "notes were lost";
  EXPECT_EQ(seqs.size(), notes->size()) << "two writers gave out the same number";
  EXPECT_THAT(testutil::namesIn(data.path()), ::testing::ElementsAre("SQL1_HOST1.json"));
}

// Locks taken over from writers that are still at work, as when a computer's clock runs ahead of
// the others': a writer may then be told the file is busy, but what it is told was saved stays.
TEST(HostedFileProcesses, WhatIsReportedSavedSurvivesALockTakenOverFromALiveWriter) {
  constexpr int kProcs = 4, kKeys = 40, kIncrements = 15;
  TempDir data, out;
  const std::string path = data / "SQL1_HOST1.json";
  base::Ctx ctx = base::Ctx::Background();
  {
    auto f = OpenFile(path, "SQL1|HOST1");
    ASSERT_TRUE(f);
    // A large file keeps each save long enough for a take-over to land inside it.
    ASSERT_TRUE((*f)->SetSettings(ctx, {{"Pad", std::string(1 << 20, 'p')}}));
  }

  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; p++) {
    kids.push_back(spawn([&, p]() -> int {
      std::string me = "P" + std::to_string(p);
      std::ofstream saved(out / ("saved." + me)), counted(out / ("counted." + me));
      // Opening writes too, so it may be told the file is busy like any change.
      auto f = OpenFile(path, "SQL1|HOST1");
      for (int tries = 0; !f && tries < 100; tries++) f = OpenFile(path, "SQL1|HOST1");
      if (!f) return 1;
      Store& s = **f;
      // Bounded, so that a damaged file ends the child too.
      for (int k = 0, inc = 0, round = 0; (k < kKeys || inc < kIncrements) && round < 20 * (kKeys + kIncrements);
           round++) {
        if (k < kKeys) {
          if (s.SetSettings(ctx, {{me + ".key" + std::to_string(k), "v"}})) saved << k << "\n" << std::flush;
          k++;
        }
        if (inc < kIncrements) {
          auto cur = s.Settings(ctx, "Counter");
          if (!cur) continue;
          std::string before = cur->count("Counter") ? cur->at("Counter") : "";
          auto won = s.ClaimSetting(ctx, "Counter", before, std::to_string((before.empty() ? 0 : std::stoi(before)) + 1));
          if (won && *won) {
            counted << "1\n" << std::flush;
            inc++;
          }
        }
      }
      return 0;
    }));
  }

  std::set<pid_t> running(kids.begin(), kids.end());
  std::map<pid_t, int> codes;
  int forced = 0;
  std::string damage;
  while (!running.empty()) {
    // Every lock looks a minute old to the next writer.
    std::error_code ec;
    fs::last_write_time(path + ".lock", fs::file_time_type::clock::now() - std::chrono::seconds(60), ec);
    if (!ec) forced++;
    if (damage.empty()) damage = wholeFileProblem(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (auto it = running.begin(); it != running.end();) {
      int status = 0;
      if (::waitpid(*it, &status, WNOHANG) == *it) {
        codes[*it] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        it = running.erase(it);
      } else {
        ++it;
      }
    }
  }
  ASSERT_EQ(damage, "") << "a reader met a damaged file";
  for (pid_t k : kids) EXPECT_EQ(codes[k], 0);
  EXPECT_GT(forced, 0);
  RecordProperty("forced", forced);

  auto f = OpenFile(path, "SQL1|HOST1");
  ASSERT_TRUE(f) << f.error().text();
  auto settings = (*f)->Settings(ctx, "");
  ASSERT_TRUE(settings);
  int increments = 0, savedKeys = 0;
  for (int p = 0; p < kProcs; p++) {
    std::string me = "P" + std::to_string(p);
    std::ifstream saved(out / ("saved." + me)), counted(out / ("counted." + me));
    for (int k; saved >> k; savedKeys++) EXPECT_EQ(settings->count(me + ".key" + std::to_string(k)), 1u) << me << "/" << k;
    for (int one; counted >> one;) increments++;
  }
  EXPECT_GT(increments, 0);
  EXPECT_EQ(settings->at("Counter"), std::to_string(increments));
  EXPECT_GT(savedKeys, 0);
  RecordProperty("savedKeys", savedKeys);
}

TEST(HostedFileProcesses, AWriterKilledMidSaveLeavesTheOldOrTheNewFileWhole) {
  constexpr int kRounds = 12;
  TempDir data;
  const std::string path = data / "SQL1_HOST1.json";
  base::Ctx ctx = base::Ctx::Background();
  {
    auto f = OpenFile(path, "SQL1|HOST1");
    ASSERT_TRUE(f);
    // A large file keeps each save long enough to be interrupted.
    ASSERT_TRUE((*f)->SetSettings(ctx, {{"Pad", std::string(4 << 20, 'p')}, {"Gen", "0"}}));
  }

  std::mt19937 rng(7);
  int lastGen = 0, interrupted = 0;
  for (int round = 0; round < kRounds; round++) {
    pid_t kid = spawn([&]() -> int {
      auto f = OpenFile(path, "SQL1|HOST1");
      if (!f) return 1;
      auto cur = (*f)->Settings(ctx, "Gen");
      if (!cur) return 1;
      for (int g = std::stoi(cur->at("Gen")) + 1;; g++)
        if (!(*f)->SetSettings(ctx, {{"Gen", std::to_string(g)}})) return 1;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 120)(rng)));
    ::kill(kid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own";

    ASSERT_EQ(wholeFileProblem(path), "") << "round " << round;
    Json j = Json::parse(readFile(path));
    EXPECT_EQ(j["settings"]["Pad"].get<std::string>().size(), size_t(4 << 20));
    EXPECT_EQ(j["rules"].size(), 5u);
    int gen = std::stoi(j["settings"]["Gen"].get<std::string>());
    EXPECT_GE(gen, lastGen);
    lastGen = gen;

    // The killed writer's lock, and the breaker when the kill landed while it was held, are left
    // to age; the next writer takes them over.
    if (testutil::namesIn(data.path()).size() > 1) interrupted++;
    for (const char* left : {".lock", ".lock.break"})
      if (fs::exists(path + left)) makeStale(path + left);
  }
  EXPECT_GT(interrupted, 0) << "no kill landed inside a save";
  RecordProperty("interrupted", interrupted);

  auto f = OpenFile(path, "SQL1|HOST1");
  ASSERT_TRUE(f) << f.error().text();
  ASSERT_TRUE((*f)->SetSettings(ctx, {{"Gen", "done"}}));
  EXPECT_EQ(Json::parse(readFile(path))["settings"]["Gen"], "done");
  EXPECT_FALSE(fs::exists(path + ".lock"));
}

}  // namespace
}  // namespace lumeo::store

// The Linux stand-in of the Windows layer.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <thread>

#include "base/files.h"
#include "platform/parallel.h"
#include "platform/platform.h"
#include "support/temp_env.h"

namespace lumeo::platform {
namespace {
namespace fs = std::filesystem;
using lumeo::testing::TestFolders;

TEST(PlatformFolders, ComeFromTheWindowsVariables) {
  TestFolders f;
  EXPECT_EQ(DataDir(), f.dataDir().string());
  EXPECT_EQ(UserDir(), f.userDir().string());
  EXPECT_EQ(HomeDir(), (f.tmp / "home").string());
  // Both variables are cleared so that neither can decide the folder, which leaves the one below
  // the home folder.
  f.env.Set("ProgramData", std::nullopt);
  f.env.Set("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(DataDir(), (f.tmp / "home" / ".local/share/VORA Lumeo").string());
  EXPECT_FALSE(ExePath().empty());
}

TEST(PlatformProtection, RoundTripsInBothScopesAndKeepsKeysPrivate) {
  TestFolders f;
  // Unprotect takes no scope, so the same call has to open what either function sealed.
  for (auto protect : {&Protect, &ProtectUser}) {
    auto sealed = protect("pa55 word");
    ASSERT_TRUE(sealed) << sealed.error().text();
    EXPECT_EQ(sealed->find("pa55"), std::string::npos);
    auto back = Unprotect(*sealed);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, "pa55 word");
  }
  // Both key files exist by now because the loop sealed once in each scope.
  for (const fs::path& key : {f.dataDir() / "keys" / "machine.key", f.userDir() / "user.key"}) {
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0) << key;
    // The mask drops the file type bits that stat keeps in the same field; 0600 lets the owner
    // alone read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << key;
  }
  // Empty input needs no key at all.
  TestFolders fresh;
  EXPECT_EQ(Protect("").value(), "");
  EXPECT_EQ(Unprotect("").value(), "");
  // This needs the fresh folders, since those of f already hold keys.
  EXPECT_FALSE(fs::exists(fresh.dataDir()));
}

TEST(PlatformProtection, AnotherUserOrComputerCannotUnprotect) {
  TestFolders f;
  auto mine = ProtectUser("mine").value();
  auto machine = Protect("shared").value();
  // From here on the user key no longer fits, while the machine key stays the same.
  f.becomeOtherUser("bob");
  EXPECT_FALSE(Unprotect(mine));
  EXPECT_EQ(Unprotect(machine).value(), "shared");  // same computer
  (void)ProtectUser("bob's own");                    // bob gets a key of his own; it still does not fit
  // Bob has a key by now, so this refusal comes from a key that differs and not from one that is
  // absent.
  EXPECT_FALSE(Unprotect(mine));

  TestFolders other;  // another computer: other machine key
  (void)Protect("x");
  // Sealing "x" first gave this computer its own machine key, so here too it is a differing key
  // that refuses.
  EXPECT_FALSE(Unprotect(machine));
  std::string tampered = mine;
  tampered.back() ^= 1;
  EXPECT_FALSE(Unprotect(tampered));
  EXPECT_FALSE(Unprotect("not protected data at all"));
}

TEST(PlatformRun, CollectsOutputAndReportsFailuresWithIt) {
  auto ok = platform::Run("sh", {"-c", "echo out; echo err >&2"});
  ASSERT_TRUE(ok) << ok.status.error().text();
  // Both streams are collected into one text, in the order they were written.
  EXPECT_EQ(ok.output, "out\nerr\n");
  auto bad = platform::Run("sh", {"-c", "echo 'ERROR: no such task'; exit 1"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.output, "ERROR: no such task\n");
  // The error joins program, exit status and output, so a caller that shows only the error still
  // shows what the tool said.
  EXPECT_EQ(bad.status.error().text(), "sh: exit status 1: ERROR: no such task\n");
  auto missing = platform::Run("no-such-program-here", {});
  ASSERT_FALSE(missing);
  // A program that cannot be started has no exit status; its name is followed directly by the
  // reason, whose wording is left open here.
  EXPECT_TRUE(missing.status.error().text().starts_with("no-such-program-here: "));
}

TEST(PlatformRun, ToolRunnersReplaceTools) {
  TestFolders f;
  std::vector<std::vector<std::string>> calls;
  SetToolRunner("icacls", [&](const std::string& p, const std::vector<std::string>& a) {
    calls.push_back(a);
    return RunResult{"processed 1 file\n", {}};
  });
  // The runner was set as "icacls" but is found for a full path in capitals with an extension, so
  // the match goes by the bare name, without regard to case.
  auto r = platform::Run("C:\\Windows\\System32\\ICACLS.EXE", {"dir", "/grant", "*S-1-5-32-545:(OI)(CI)M"});
  // The runner holds calls by reference, so it has to be removed before the test ends.
  SetToolRunner("icacls", nullptr);
  EXPECT_TRUE(r);
  EXPECT_EQ(r.output, "processed 1 file\n");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0][1], "/grant");
  // Without a runner the stand-in notes the call and succeeds.
  EXPECT_TRUE(platform::Run("taskkill", {"/F", "/IM", "voralumeo.exe"}));
  // A log that cannot be read counts as empty text, so the search finds nothing and the check
  // fails.
  EXPECT_NE(base::ReadFile(f.dataDir() / "standin" / "tools.log").value_or("").find("taskkill /F /IM voralumeo.exe"),
            std::string::npos);
}

TEST(PlatformRun, TaskSchedulerStandIn) {
  TestFolders f;
  const std::string name = "VORA Lumeo\\Scheduled reports";
  auto query = [&] { return platform::Run("schtasks", {"/Query", "/TN", name}); };
  EXPECT_FALSE(query());
  auto created = platform::Run("schtasks", {"/Create", "/F", "/TN", name, "/SC", "MINUTE", "/MO", "15", "/TR",
                                  "\"/opt/voralumeo\" --reports", "/RU", "SYSTEM"});
  ASSERT_TRUE(created) << created.status.error().text();
  auto q = query();
  ASSERT_TRUE(q);
  EXPECT_NE(q.output.find("--reports"), std::string::npos);
  EXPECT_FALSE(platform::Run("schtasks", {"/Create", "/TN", name, "/TR", "x"}));  // exists, no /F
  // The task is deleted under another spelling of its name. The second delete, with the first
  // spelling, then finds nothing, which proves that both mean the same task.
  EXPECT_TRUE(platform::Run("schtasks", {"/Delete", "/TN", "vora lumeo\\scheduled REPORTS", "/F"}));
  auto gone = platform::Run("schtasks", {"/Delete", "/TN", name, "/F"});
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.status.error().text().find("cannot find"), std::string::npos);
}

TEST(PlatformRegistry, StandInAndHook) {
  TestFolders f;
  ASSERT_TRUE(RegSetValues("SOFTWARE\\X", {{"DisplayName", std::string("VORA Lumeo")}, {"NoModify", uint32_t(1)}}));
  auto text = base::ReadFile(f.dataDir() / "standin" / "registry.json").value();
  // A number is stored as a bare JSON number, without quotes.
  EXPECT_NE(text.find("\"NoModify\": 1"), std::string::npos);
  EXPECT_TRUE(RegDeleteKey("SOFTWARE\\X"));
  EXPECT_EQ(base::ReadFile(f.dataDir() / "standin" / "registry.json").value().find("NoModify"), std::string::npos);
  std::vector<std::string> keys;
  // Only the function for setting values is given; the other may stay null because no key is
  // deleted while the hook is in place.
  SetRegistryHook({[&](std::string_view k, const std::vector<RegValue>&) {
                     keys.emplace_back(k);
                     return Status{};
                   },
                   nullptr});
  EXPECT_TRUE(RegSetValues("SOFTWARE\\Y", {}));
  // The hook writes into keys by reference, so it is taken off before keys goes away.
  SetRegistryHook({});
  EXPECT_EQ(keys, std::vector<std::string>{"SOFTWARE\\Y"});
}

// A fake program file on a PATH of its own.
void fakeProgram(const fs::path& dir, const std::string& name) {
  fs::create_directories(dir);
  std::ofstream(dir / name) << "#!/bin/sh\nexit 0\n";
  // A file made by a stream has no execute bits, and a search for programs may pass over such a
  // file.
  fs::permissions(dir / name, fs::perms(0755));
}

TEST(PlatformAppWindow, BrowserInAppModeElseOpenerElseTheAddressPrinted) {
  TestFolders f;
  fs::path bin = f.tmp / "bin";
  // With PATH cut down to this folder, browsers installed on the machine running the test cannot
  // be found.
  f.env.Set("PATH", bin.string());
  std::vector<std::pair<std::string, std::vector<std::string>>> started;
  // Records each start instead of launching anything, and refuses chromium so that the step to the
  // next browser is exercised.
  SetStarter([&](const std::string& p, const std::vector<std::string>& a) {
    started.emplace_back(p, a);
    return fs::path(p).filename() == "chromium" ? Status(base::Err("cannot start")) : Status{};
  });
  fakeProgram(bin, "xdg-open");
  fakeProgram(bin, "chromium");  // exists but does not start: skipped
  fakeProgram(bin, "google-chrome");
  ASSERT_TRUE(OpenAppWindow("http://127.0.0.1:5000/?t=abc#help:quick"));
  // The two starts are the refused chromium and then google-chrome. The opener is present as well
  // but is not reached once a browser has started.
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(fs::path(started[1].first).filename(), "google-chrome");
  EXPECT_EQ(started[1].second, appWindowArgs("http://127.0.0.1:5000/?t=abc#help:quick", (f.userDir() / "window").string()));
  EXPECT_TRUE(fs::is_directory(f.userDir() / "window"));

  started.clear();
  fs::remove(bin / "chromium");
  fs::remove(bin / "google-chrome");
  ASSERT_TRUE(OpenAppWindow("http://a/"));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(fs::path(started[0].first).filename(), "xdg-open");
  // The opener gets the address alone, without the switches meant for a browser window.
  EXPECT_EQ(started[0].second, std::vector<std::string>{"http://a/"});

  started.clear();
  fs::remove(bin / "xdg-open");
  ::testing::internal::CaptureStderr();
  // Having no program to start still counts as success, because the address on standard error lets
  // the user open it by hand.
  EXPECT_TRUE(OpenAppWindow("http://b/"));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("http://b/"), std::string::npos);
  EXPECT_TRUE(started.empty());
  SetStarter(nullptr);
}

TEST(PlatformMessageBoxes, GoToStandardErrorAndAnswerTheDefault) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBox("VORA Lumeo", "VORA Lumeo could not start:\n\nport taken", kMbOk | kMbIconError), kIdOk);
  EXPECT_EQ(MessageBox("VORA Lumeo Setup", "Open VORA Lumeo now?", kMbYesNo | kMbIconInfo), kIdYes);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("VORA Lumeo: VORA Lumeo could not start:\n\nport taken"), std::string::npos);
  // The hook answers No where the default would be Yes, so the answer can only have come from the
  // hook.
  SetMessageBoxHook([](std::string_view, std::string_view, unsigned) { return kIdNo; });
  EXPECT_EQ(MessageBox("t", "x", kMbYesNo), kIdNo);
  SetMessageBoxHook(nullptr);
}

// A process held to one processor (taskset, a job object) spreads its work over that one.
TEST(Processors, WorkStaysOnTheProcessorsTheProcessMayUse) {
  // The set this process may use can be smaller than the machine's, and UsableCPUs has to count
  // the former.
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(UsableCPUs(), unsigned(CPU_COUNT(&all)));
  // Processor 0 may lie outside the allowed set: with only 2 and 3 allowed, the search ends at 2.
  int first = 0;
  while (!CPU_ISSET(first, &all)) first++;
  // The limit is set in a thread of its own and ends with it, so the main thread and later tests
  // keep their processors.
  std::thread pinned([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);  // this thread and what it starts
    EXPECT_EQ(UsableCPUs(), 1u);
    std::set<std::thread::id> threads;
    std::vector<int> done(100, 0);
    ParallelFor(done.size(), [&](size_t i) {
      // The set needs no lock as long as ParallelFor stays on the calling thread, which the last
      // check here confirms.
      threads.insert(std::this_thread::get_id());
      done[i]++;
    });
    // Each index has to run exactly once: a skipped one would leave 0 and a repeated one 2, and
    // neither is counted.
    EXPECT_EQ(std::count(done.begin(), done.end(), 1), 100);
    EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
  });
  pinned.join();
}

}  // namespace
}  // namespace lumeo::platform

// The main program run as a process, as Task Scheduler and the shortcuts start it.
#include <gtest/gtest.h>

#include <fstream>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "base/files.h"
#include "start.h"
#include "platform/platform.h"
#include "support/temp_env.h"

// posix_spawn hands this to the child, which therefore sees what a test has set before the start,
// such as the PATH from fakeBrowser.
extern char** environ;

namespace {
namespace fs = std::filesystem;
using lumeo::platform::Run;
using lumeo::testing::TestFolders;

// Runs the program through the shell; only standard output is kept when stdoutOnly is set.
lumeo::platform::RunResult program(const std::string& args, bool stdoutOnly = false) {
  return Run("sh", {"-c", std::string("'") + VORALUMEO_EXE + "' " + args + (stdoutOnly ? " 2>/dev/null" : "")});
}

// Run reports a failed program in words, so the code is cut out of the error text: "exit status 2"
// gives 2, the 12 being the length of "exit status ". Success gives 0, and an error without these
// words gives -1, which matches no code the tests expect.
int exitCode(const lumeo::platform::RunResult& r) {
  if (r) return 0;
  auto& t = r.status.error().text();
  auto at = t.find("exit status ");
  return at == std::string::npos ? -1 : std::stoi(t.substr(at + 12));
}

TEST(MainProgram, VersionPrintsOneLineAndNothingElse) {
  TestFolders f;
  auto r = program("--version --agent", true);
  ASSERT_TRUE(r) << r.status.error().text();
  EXPECT_EQ(r.output, "VORA Lumeo 1.6.0 (build 19) (1.6.0.19)\n");
  EXPECT_FALSE(fs::exists(f.userDir()));
  EXPECT_FALSE(fs::exists(f.dataDir()));
}

TEST(MainProgram, FlagErrorsEndWithCodeTwoBeforeAnyFolderIsMade) {
  TestFolders f;
  auto r = program("--port abc");
  EXPECT_EQ(exitCode(r), 2);
  EXPECT_NE(r.output.find("invalid value \"abc\" for flag -port"), std::string::npos);
  EXPECT_FALSE(fs::exists(f.userDir()));
  EXPECT_EQ(exitCode(program("-h")), 0);
}

TEST(MainProgram, BackgroundModesEndWithAMessageAndTheirCode) {
  TestFolders f;
  struct {
    std::string args, says, log;
    int code;
  } cases[] = {
      // Nothing is configured here, so the background runs have no background connection.
      {"--agent --phone --reports", "agent: no connection chosen for background sending", "agent", 2},
      {"--phone --reports",
       "phone access: no connection chosen for background sending (choose the connection under Setup > Background "
       "sending)",
       "phone", 1},
  };
  // Both rounds share the same folders, so the log of the first is still there in the second, and
  // the start of the file name tells the modes apart. In the first row --agent wins over the other
  // two flags.
  for (const auto& c : cases) {
    auto r = program(c.args);
    EXPECT_EQ(exitCode(r), c.code) << c.args;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << ": " << r.output;
    bool logged = false;
    for (const auto& e : fs::directory_iterator(f.dataDir() / "logs"))
      logged = logged || e.path().filename().string().starts_with(c.log + "-");
    EXPECT_TRUE(logged) << c.log;
  }
  EXPECT_TRUE(fs::is_directory(f.userDir()));
}

TEST(MainProgram, ReportsModeWithoutABackgroundConnectionFails) {
  TestFolders f;
  EXPECT_EQ(exitCode(program("-reports")), 1);
  std::string log;
  for (const auto& e : fs::directory_iterator(f.dataDir() / "logs"))
    if (e.path().filename().string().starts_with("reports-")) log = lumeo::base::ReadFile(e.path().string()).value_or("");
  EXPECT_NE(log.find("scheduled reports: no connection chosen for background sending"), std::string::npos) << log;
}

TEST(MainProgram, ThePerUserFolderIsMadePrivateAndNeverWidened) {
  TestFolders f;
  (void)program("--agent");
  ASSERT_TRUE(fs::is_directory(f.userDir()));
  // The mask keeps the nine read, write and execute bits, so the folder has to be exactly 0700
  // after the very first run.
  EXPECT_EQ(fs::status(f.userDir()).permissions() & fs::perms::all, fs::perms::owner_all);

  // A folder that others could read (an earlier version made it so) is its owner's alone again: it
  // holds the saved passwords and the address with the running program's token.
  fs::permissions(f.userDir(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec |
                                   fs::perms::group_read | fs::perms::group_exec);
  (void)program("--agent");
  EXPECT_EQ(fs::status(f.userDir()).permissions() & fs::perms::all, fs::perms::owner_all);
  fs::permissions(f.userDir(), fs::perms::owner_all);
  (void)program("--agent");
  EXPECT_EQ(fs::status(f.userDir()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(MainProgram, OldCopiesOfTheProgramAreRemoved) {
  TestFolders f;
  fs::path exe = f.tmp / "voralumeo";
  // The program looks for leftovers beside its own file, so it runs from a copy here and the
  // folder of the built program is left alone.
  fs::copy_file(VORALUMEO_EXE, exe);
  // the copy the last update left, and one an earlier update moved aside while it still ran
  for (const char* left : {".old", ".old.1"}) std::ofstream(exe.string() + left) << "left by an update";
  // What follows ".old." decides: .old.1 ends in a number and goes, .old.notes does not and has to
  // stay.
  std::ofstream(exe.string() + ".old.notes") << "not an update's";
  (void)lumeo::platform::Run(exe.string(), {"--agent"});
  EXPECT_FALSE(fs::exists(exe.string() + ".old"));
  EXPECT_FALSE(fs::exists(exe.string() + ".old.1"));
  EXPECT_TRUE(fs::exists(exe.string() + ".old.notes"));
}

// A desktop-mode process of the program, ended by the test.
struct Desktop {
  pid_t pid = 0;
  // argv points into the strings of args, which live until the constructor returns, and it ends
  // with the null pointer that marks the end of the list for posix_spawn.
  explicit Desktop(std::vector<std::string> args = {}) {
    std::vector<char*> argv{const_cast<char*>(VORALUMEO_EXE)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn(&pid, VORALUMEO_EXE, nullptr, nullptr, argv.data(), environ);
  }
  // Waiting after the signal reaps the process and makes sure it has ended before the test's
  // folders go: they are declared earlier and so destroyed later.
  ~Desktop() {
    ::kill(pid, SIGTERM);
    int st;
    ::waitpid(pid, &st, 0);
  }
};

// Asks f every 20 ms until it holds or the limit is over, then once more for the answer. f
// therefore runs at least twice and must be free of side effects and still hold when asked again.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!f() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return f();
}

// A browser stand-in on PATH that notes each start's arguments.
fs::path fakeBrowser(TestFolders& f) {
  fs::path bin = f.tmp / "bin", record = f.tmp / "windows.txt";
  fs::create_directories(bin);
  // The script appends its first argument as a line of its own, so one line stands for one window.
  // It needs mode 0755 to be started as a program.
  lumeo::base::WriteFile(bin / "chromium", "#!/bin/sh\necho \"$1\" >> '" + record.string() + "'\n", fs::perms(0755))
      .value();
  f.env.Set("PATH", bin.string() + ":/usr/bin:/bin");
  return record;
}

TEST(MainProgram, ASecondStartOpensAWindowOnTheFirstServerAndEnds) {
  TestFolders f;
  fs::path windows = fakeBrowser(f);
  fs::path running = f.userDir() / "running.url";
  Desktop first;
  ASSERT_TRUE(eventually([&] { return fs::exists(running); }));
  std::string url = lumeo::base::ReadFile(running).value();
  auto server = lumeo::cli::ParseRunningURL(url);
  ASSERT_TRUE(server);
  // Both windows open on one-time addresses: the token is never on a command line.
  std::string page = "--app=http://" + server->hostPort + "/?c=";
  // The first window must be recorded before the second start; otherwise the two lines could come
  // in either order, and the last need not be the second's.
  ASSERT_TRUE(eventually([&] { return lumeo::base::ReadFile(windows).value_or("").find(page) != std::string::npos; }));

  auto started = std::chrono::steady_clock::now();
  auto second = lumeo::platform::Run(VORALUMEO_EXE, {"--open", " help:quick "});
  EXPECT_TRUE(second) << second.status.error().text();
  // Run waits for the program to end, so coming back within two seconds shows that it handed over
  // instead of staying on as a server.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_TRUE(eventually([&] {
    std::string w = lumeo::base::ReadFile(windows).value_or("");
    // Different first and last positions mean two windows. The hash is looked for from the last
    // one on, and the newline right after it shows that the blanks around help:quick are gone.
    size_t first = w.find(page), last = w.rfind(page);
    return first != last && w.find("#help:quick\n", last) != std::string::npos;
  }));
  EXPECT_EQ(lumeo::base::ReadFile(windows).value_or("").find(server->token), std::string::npos);
  EXPECT_EQ(lumeo::base::ReadFile(running).value(), url);  // no second server
}

TEST(MainProgram, AStaleRunningUrlOnlyDelaysTheStart) {
  TestFolders f;
  fakeBrowser(f);
  fs::create_directories(f.userDir());
  fs::path running = f.userDir() / "running.url";
  std::string stale = "http://127.0.0.1:9/?t=0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(lumeo::base::WriteFile(running, stale));
  auto started = std::chrono::steady_clock::now();
  Desktop d;
  // A moment in which the file cannot be read counts as stale, so the wait ends only once another
  // address is in it.
  ASSERT_TRUE(eventually([&] { return lumeo::base::ReadFile(running).value_or(stale) != stale; }));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  bool logged = false;
  for (const auto& e : fs::directory_iterator(f.dataDir() / "logs"))
    logged = logged || lumeo::base::ReadFile(e.path()).value_or("").find("VORA Lumeo 1.6.0.19 starting") != std::string::npos;
  EXPECT_TRUE(logged);
}

}  // namespace

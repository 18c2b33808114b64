// The start and stop commands, over the fake engine: a fresh folder, a generated login that
// works, details only the owner can read, and no server left behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "harness.h"
#include "support/sqlstandin.h"
#include "tds/standin_info.h"

namespace sqlstandin::testing {
namespace {

namespace fs = std::filesystem;

// The exit code is -1 when the command did not exit normally, for example when a signal ended it.
// The text holds stdout and stderr together.
struct Outcome {
  int code;
  std::string out;
};

// Each argument is put in single quotes for the shell, so spaces are fine but an argument must not
// contain a single quote itself. Reading goes on until every holder of the pipe has closed it, so
// a server left running by start must not keep the inherited output open, or this call would hang.
Outcome run(const std::vector<std::string>& args) {
  std::string cmd = FAKE_STANDIN;
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Running, and not merely waiting to be reaped.
bool alive(int pid) {
  // The process name stands in parentheses and may itself contain one, so the search runs from the
  // end: in "7 (a) b) S 1" the state letter is two past the last ")". A process that is gone has
  // no such file, which leaves the text empty and the answer false.
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t paren = stat.rfind(')');
  return pid > 0 && paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart and the counter keeps tests within one run apart.
    root_ = fs::temp_directory_path() / fmt::format("standin-test-{}-{}", ::getpid(), counter_++);
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    // Stop must come before the folder is removed, because it finds the server through the info
    // file. It also runs after tests that started nothing or have already stopped, where it is
    // harmless.
    run({"stop", "--info", info()});
    fs::remove_all(root_);
  }
  // SetUp does not create this folder, so start meets a path that does not exist unless the test
  // makes it first.
  std::string data() const { return (root_ / "data").string(); }
  std::string info() const { return (root_ / "standin.info").string(); }
  fs::path root_;
  // Static, since googletest builds a new fixture for each test and a plain member would be back
  // at 0 every time.
  static inline int counter_ = 0;
};

TEST_F(StandIn, StartServesAGeneratedLoginAndStopEndsIt) {
  Outcome r = run({"start", "--data", data(), "--info", info(), "--login", "lumeo_it"});
  ASSERT_EQ(r.code, 0) << r.out;
  StandInInfo details;
  std::string error;
  ASSERT_TRUE(ReadStandInInfo(info(), &details, &error)) << error;
  EXPECT_EQ(details.host, "127.0.0.1");
  EXPECT_EQ(details.login, "lumeo_it");
  EXPECT_EQ(details.password.size(), 20u);
  EXPECT_EQ(details.dataDir, data());
  EXPECT_NE(r.out.find(fmt::format("address  127.0.0.1:{}\n", details.port)), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("password " + details.password + "\n"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat(info().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds the password
  ASSERT_TRUE(alive(details.pid));

  // Tests of other modules find it through the support header.
  ::setenv("SQLSTANDIN_INFO", info().c_str(), 1);
  std::string why;
  auto found = lumeo::testsupport::FindStandIn(&why);
  ::unsetenv("SQLSTANDIN_INFO");
  // The variable is already unset by now, because a failing ASSERT returns at once and would leave
  // it set for later tests.
  ASSERT_TRUE(found) << why;
  EXPECT_EQ(found->port, details.port);
  Odbc db;
  EXPECT_TRUE(db.Connect(found->OdbcConnectionString()));

  r = run({"stop", "--info", info()});
  EXPECT_EQ(r.code, 0) << r.out;
  // Checked with no wait, so stop may return only after the server has ended.
  EXPECT_FALSE(alive(details.pid));
  EXPECT_FALSE(fs::exists(info()));
  EXPECT_EQ(run({"stop", "--info", info()}).code, 0);  // nothing to stop is no error
}

TEST_F(StandIn, StartWipesItsOwnFolderAndStopsTheServerLeftOnIt) {
  ASSERT_EQ(run({"start", "--data", data(), "--info", info()}).code, 0);
  StandInInfo first;
  std::string error;
  ASSERT_TRUE(ReadStandInInfo(info(), &first, &error));
  std::ofstream(fs::path(data()) / "left-over.sqlite") << "x";

  // No stop in between: this start has to find the running server and end it before wiping the
  // folder.
  Outcome r = run({"start", "--data", data(), "--info", info()});
  ASSERT_EQ(r.code, 0) << r.out;
  StandInInfo second;
  ASSERT_TRUE(ReadStandInInfo(info(), &second, &error));
  EXPECT_FALSE(alive(first.pid));
  EXPECT_TRUE(alive(second.pid));
  EXPECT_NE(first.password, second.password);
  EXPECT_FALSE(fs::exists(fs::path(data()) / "left-over.sqlite"));
}

TEST_F(StandIn, StartRefusesAFolderItDidNotMake) {
  fs::create_directories(data());
  std::ofstream(fs::path(data()) / "precious.txt") << "keep me";
  Outcome r = run({"start", "--data", data(), "--info", info()});
  // Code 1 is a refusal to run; a bad command line gives 2.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("holds files the stand-in did not make"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(fs::path(data()) / "precious.txt"));
  EXPECT_FALSE(fs::exists(info()));
}

TEST_F(StandIn, BadCommandLinesAreRefused) {
  // In order: no command, an unknown command, a port above 65535, an unknown option, and stop
  // without its info file.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"begin"}, {"start", "--port", "70000"}, {"start", "--bogus"}, {"stop"}}) {
    Outcome r = run(args);
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find("usage: sqlstandin"), std::string::npos);
  }
}

}  // namespace
}  // namespace sqlstandin::testing

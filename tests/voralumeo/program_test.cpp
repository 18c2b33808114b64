// The main program run as a process, as Task Scheduler and the shortcuts start it.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/platform.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using lumeo::platform::Run;
using lumeo::testing::TestFolders;

// Runs the program through the shell; only standard output is kept when stdoutOnly is set.
lumeo::platform::RunResult program(const std::string& args, bool stdoutOnly = false) {
  return Run("sh", {"-c", std::string("'") + VORALUMEO_EXE + "' " + args + (stdoutOnly ? " 2>/dev/null" : "")});
}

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

TEST(MainProgram, ModesNotBuiltYetFailWithAMessage) {
  TestFolders f;
  struct {
    std::string args, says, log;
  } cases[] = {
      {"--agent --phone --reports", "background reminder run is not built", "agent"},
      {"--phone --reports", "phone server is not built", "phone"},
      {"-reports", "scheduled-report run is not built", "reports"},
  };
  for (const auto& c : cases) {
    auto r = program(c.args);
    EXPECT_EQ(exitCode(r), 1) << c.args;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << ": " << r.output;
    bool logged = false;
    for (const auto& e : fs::directory_iterator(f.dataDir() / "logs"))
      logged = logged || e.path().filename().string().starts_with(c.log + "-");
    EXPECT_TRUE(logged) << c.log;
  }
  EXPECT_TRUE(fs::is_directory(f.userDir()));
}

TEST(MainProgram, OldCopyOfTheProgramIsRemoved) {
  TestFolders f;
  fs::path exe = f.tmp / "voralumeo";
  fs::copy_file(VORALUMEO_EXE, exe);
  std::ofstream(exe.string() + ".old") << "left by an update";
  (void)lumeo::platform::Run(exe.string(), {"--agent"});
  EXPECT_FALSE(fs::exists(exe.string() + ".old"));
}

}  // namespace

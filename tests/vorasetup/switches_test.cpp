#include <gtest/gtest.h>

#include "platform/platform.h"
#include "base/files.h"
#include "carried.h"
#include "support/temp_env.h"
#include "switches.h"

namespace lumeo::setup {
namespace {

TEST(SetupSwitches, AnyCaseAnyLeadingMarks) {
  struct {
    std::vector<std::string> args;
    bool quiet, uninstall;
  } cases[] = {
      {{}, false, false},           {{"/UPDATE"}, true, false},         {{"-update"}, true, false},
      {{"--silent"}, true, false},  {{"update"}, true, false},          {{"/Uninstall"}, false, true},
      {{"/x", "//silent"}, true, false}, {{"/"}, false, false},
  };
  for (const auto& c : cases) {
    auto s = ReadSwitches(c.args);
    EXPECT_EQ(s.quiet, c.quiet) << ::testing::PrintToString(c.args);
    EXPECT_EQ(s.uninstall, c.uninstall) << ::testing::PrintToString(c.args);
  }
}

// The built installer, run as the main program's update step runs it: quiet, it installs the
// program it carries and a copy of itself; the installed copy then removes the program again.
TEST(SetupProgram, InstallsWhatItCarriesAndItsCopyRemovesIt) {
  if (!platform::IsStandIn()) GTEST_SKIP() << "Linux-only: on Windows the message boxes wait for a click";
  if (!platform::IsAdmin()) GTEST_SKIP() << "the stand-in gives administrator rights to root alone";
  testing::TestFolders f;
  f.env.Set("ProgramW6432", testing::TestFolders::text(f.tmp / "pf"));
  f.env.Set("PUBLIC", testing::TestFolders::text(f.tmp / "public"));
  const std::filesystem::path dir = f.tmp / "pf" / "VORA Lumeo";

  auto r = platform::Run(VORASETUP_EXE, {"/update"});
  ASSERT_TRUE(r) << r.status.error().text();
  EXPECT_TRUE(base::ReadFile(dir / "voralumeo.exe").value_or("") == base::ReadFile(VORALUMEO_EXE).value_or("-"));
  EXPECT_TRUE(base::ReadFile(dir / "uninstall.exe").value_or("") == base::ReadFile(VORASETUP_EXE).value_or("-"));
  std::string registry = base::ReadFile(f.dataDir() / "standin" / "registry.json").value_or("");
  EXPECT_NE(registry.find("\"DisplayVersion\": \"1.6.0.19\""), std::string::npos) << registry;
  EXPECT_NE(base::ReadFile(f.dataDir() / "standin" / "tools.log").value_or("").find("explorer.exe "), std::string::npos);

  // The stand-in's boxes take their default buttons: remove, and remove the saved data too.
  r = platform::Run(base::PathText(dir / "uninstall.exe"), {"/uninstall"});
  ASSERT_TRUE(r) << r.status.error().text();
  EXPECT_NE(r.output.find("VORA Lumeo Setup: Remove VORA Lumeo from this computer?"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(dir / "voralumeo.exe"));
  EXPECT_FALSE(std::filesystem::exists(f.dataDir() / "standin" / "registry.json"));
  // Only the folder's own command, written after the saved data went, is left in the tools log.
  std::string log = base::ReadFile(f.dataDir() / "standin" / "tools.log").value_or("");
  EXPECT_TRUE(log.starts_with("cmd /C for /L")) << log;
}

TEST(SetupProgram, CarriesTheMainProgramByteForByte) {
  auto program = base::ReadFile(VORALUMEO_EXE);
  ASSERT_TRUE(program) << program.error().text();
  ASSERT_GT(program->size(), 100000u);
  EXPECT_TRUE(CarriedProgram() == *program);
}

}  // namespace
}  // namespace lumeo::setup

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "base/files.h"
#include "carried.h"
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

TEST(SetupProgram, SaysItIsNotBuiltAndFails) {
  if (!platform::IsStandIn()) GTEST_SKIP() << "Linux-only: on Windows the message box waits for a click";
  auto r = platform::Run(VORASETUP_EXE, {"/update"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.status.error().text().find("exit status 1"), std::string::npos);
  EXPECT_NE(r.output.find("VORA Lumeo Setup: "), std::string::npos);
  EXPECT_NE(r.output.find("not built"), std::string::npos);
}

TEST(SetupProgram, CarriesTheMainProgramByteForByte) {
  auto program = base::ReadFile(VORALUMEO_EXE);
  ASSERT_TRUE(program) << program.error().text();
  ASSERT_GT(program->size(), 100000u);
  EXPECT_TRUE(CarriedProgram() == *program);
}

}  // namespace
}  // namespace lumeo::setup

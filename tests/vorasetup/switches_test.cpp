#include <gtest/gtest.h>

#include "platform/platform.h"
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
  auto r = platform::Run(VORASETUP_EXE, {"/update"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.status.error().text().find("exit status 1"), std::string::npos);
  EXPECT_NE(r.output.find("VORA Lumeo Setup: "), std::string::npos);
  EXPECT_NE(r.output.find("not built"), std::string::npos);
}

}  // namespace
}  // namespace lumeo::setup

/*
 * Checks how the command line turns into a mode, a port and a page to open, and how the version
 * line, the page hash and the saved server address are made or read. ParseCommandLine gives either
 * options, from which ChooseMode picks one mode, or an exit code with a message. The functions are
 * called directly, with no process started.
 */
#include <gtest/gtest.h>

#include "start.h"

namespace lumeo::cli {
namespace {

TEST(CommandLine, FlagTable) {
  struct Case {
    std::vector<std::string> args;
    // Empty when the program goes on, 0 after a request for help and 2 after a flag error.
    std::optional<int> exit;
    Mode mode;
    int port;
    std::string open;
  } cases[] = {
      {{}, {}, Mode::Desktop, 0, ""},
      {{"-agent"}, {}, Mode::Agent, 0, ""},
      {{"--agent"}, {}, Mode::Agent, 0, ""},
      {{"--agent=true"}, {}, Mode::Agent, 0, ""},
      {{"--agent=false"}, {}, Mode::Desktop, 0, ""},
      {{"--version", "--agent"}, {}, Mode::Version, 0, ""},
      {{"--agent", "--phone", "--reports"}, {}, Mode::Agent, 0, ""},
      {{"--reports", "--phone"}, {}, Mode::Phone, 0, ""},
      {{"-reports"}, {}, Mode::Reports, 0, ""},
      {{"--phone", "--port", "9000"}, {}, Mode::Phone, 9000, ""},
      {{"--phone", "-port=9001"}, {}, Mode::Phone, 9001, ""},
      {{"--open", "help:quick"}, {}, Mode::Desktop, 0, "help:quick"},
      {{"--open=help:manual", "stray", "--agent"}, {}, Mode::Desktop, 0, "help:manual"},  // stops at "stray"
      {{"--", "--agent"}, {}, Mode::Desktop, 0, ""},
      {{"--port", "abc"}, 2, Mode::Desktop, 0, ""},
      {{"--port"}, 2, Mode::Desktop, 0, ""},
      {{"--agent=maybe"}, 2, Mode::Desktop, 0, ""},
      {{"--nosuch"}, 2, Mode::Desktop, 0, ""},
      {{"---agent"}, 2, Mode::Desktop, 0, ""},
      {{"-h"}, 0, Mode::Desktop, 0, ""},
      {{"--help"}, 0, Mode::Desktop, 0, ""},
  };
  for (const auto& c : cases) {
    auto p = ParseCommandLine(c.args);
    std::string label = ::testing::PrintToString(c.args);
    ASSERT_EQ(p.exitCode, c.exit) << label;
    // Rows with an exit code are not checked further, so their mode, port and open are mere
    // fillers.
    if (c.exit) {
      EXPECT_NE(p.message.find("-port int"), std::string::npos) << label;  // the list of flags
      continue;
    }
    // The order in which the flags stand does not matter: version comes before agent, agent before
    // phone and phone before reports.
    EXPECT_EQ(ChooseMode(p.options), c.mode) << label;
    EXPECT_EQ(p.options.port, c.port) << label;
    EXPECT_EQ(p.options.open, c.open) << label;
  }
  EXPECT_NE(ParseCommandLine({"--nosuch"}).message.find("flag provided but not defined: -nosuch"), std::string::npos);
  EXPECT_NE(ParseCommandLine({"--port", "x"}).message.find("invalid value \"x\" for flag -port"), std::string::npos);
}

TEST(CommandLine, StartHash) {
  struct {
    std::string open, hash;
  } cases[] = {{"help:quick", "#help:quick"}, {"  help:quick\t", "#help:quick"}, {"Help:quick", ""},
               {"help:quick2", ""},           {"help/quick", ""},              {"", ""},
               {"   ", ""}};
  // Blanks around the text are dropped, but the rest must match exactly, case included; anything
  // else gives an empty hash and not an error.
  for (const auto& c : cases) EXPECT_EQ(StartHash(c.open), c.hash) << c.open;
}

TEST(CommandLine, VersionLineAndRunningURL) {
  EXPECT_EQ(VersionLine(), "VORA Lumeo 1.6.0 (build 19) (1.6.0.19)");
  auto r = ParseRunningURL(" http://127.0.0.1:51234/?t=0123456789abcdef0123456789abcdef\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->hostPort, "127.0.0.1:51234");
  EXPECT_EQ(r->token, "0123456789abcdef0123456789abcdef");
  EXPECT_FALSE(ParseRunningURL("garbage"));
  // The shape is right but the host is empty, which is refused as well.
  EXPECT_FALSE(ParseRunningURL("http:///?t=x"));
}

}  // namespace
}  // namespace lumeo::cli

// The --agent mode as Task Scheduler runs it: its exit codes and the lines of its monthly log,
// against the shared stand-in in hosted mode (the settings file in a folder of the test).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "agent/agent.h"
#include "config/config.h"
#include "support/sqlstandin.h"
#include "support/temp_env.h"

namespace lumeo::agent {
namespace {

using ::testing::HasSubstr;
using lumeo::testing::TestFolders;
namespace fs = std::filesystem;

std::string logText(const TestFolders& f) {
  std::string all;
  for (const auto& e : fs::directory_iterator(f.dataDir() / "logs")) {
    std::ifstream in(e.path());
    std::stringstream s;
    s << in.rdbuf();
    all += s.str();
  }
  return all;
}

class AgentMode : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = testsupport::FindStandIn();
    ASSERT_TRUE(s);
    profile_.Name = "Head Office";
    profile_.Server = s->host;
    profile_.Port = s->port;
    profile_.Auth = "sql";
    profile_.User = s->login;
    profile_.Encrypt = "disable";
    profile_.System = "klipboard";
    profile_.Mode = "hosted";
    profile_.HostedFolder = (f_.tmp / "hosted").string();
    password_ = s->password;
    config::Config c = config::Load();
    c.Put(profile_);
    c.AgentProfile = profile_.Name;
    ASSERT_TRUE(c.Save());
  }
  void savePassword() {
    profile_.PasswordEnc = config::EncryptSecret(password_).value();
    config::Config c = config::Load();
    c.Put(profile_);
    ASSERT_TRUE(c.Save());
  }
  // The settings of the hosted store, written through a connection of the test's own.
  void settings(const std::map<std::string, std::string>& values) {
    auto c = Open(base::Ctx::Background());
    ASSERT_TRUE(c) << c.error().text();
    ASSERT_TRUE((*c)->SetSettings(base::Ctx::Background(), values));
    (*c)->Close();
  }

  TestFolders f_;
  config::Profile profile_;
  std::string password_;
};

TEST_F(AgentMode, ExitCodes) {
  EXPECT_EQ(Main(), 2);
  EXPECT_THAT(logText(f_), HasSubstr("agent: no saved password for connection Head Office"));

  savePassword();
  EXPECT_EQ(Main(), 0) << logText(f_);
  EXPECT_THAT(logText(f_), HasSubstr("Background reminders are switched off."));

  // Switched on at every hour of every day, test mode without a test address: the run fails.
  settings({{"AR.Enabled", "1"}, {"AR.SendFrom", "0"}, {"AR.SendTo", "24"}, {"AR.Weekdays", "0"},
            {"AR.TestMode", "1"}, {"AR.TestTo", ""}});
  EXPECT_EQ(Main(), 1);
  EXPECT_THAT(logText(f_), HasSubstr("agent: test mode is on but no test email address is set"));
}

}  // namespace
}  // namespace lumeo::agent

/*
 * Tests how background sending gets its e-mail settings and its database connection. The first
 * test gives plain maps to mailSettingsOf and PasswordComputers, then a failing reader to
 * MailSettings, so it needs no store. The second keeps one connection profile, changes it step by
 * step, saves it and calls Open after each change. Those steps build on one another, so their
 * order matters: first no chosen connection, then no password, a wrong one, the right one, and
 * last another kind of login.
 */
#include <gtest/gtest.h>

#include "agent/agent.h"
#include "config/config.h"
#include "support/sqlstandin.h"
#include "support/temp_env.h"

namespace lumeo::agent {
namespace {

using lumeo::testing::TestFolders;
using Map = std::map<std::string, std::string>;

// Encrypted when the test runs, so the expected values below can be compared in clear.
std::string protect(std::string_view s) { return config::EncryptSecret(s).value(); }

TEST(MailSettings, PasswordPerComputer) {
  TestFolders f;
  const std::string undecryptable = "bm90IGEgcHJvdGVjdGVkIHZhbHVl";  // Base64, but protected by nobody
  Map base = {{"Email.Host", "smtp.example.com"}, {"Email.Port", "465"}, {"Email.Security", "ssl"},
              {"Email.User", "reports@example.com"}, {"Email.FromName", "Accounts"},
              {"Email.FromAddress", "reports@example.com"}, {"Email.ReplyTo", "r@example.com"},
              {"Email.BCC", "audit@example.com"}};
  struct Case {
    std::string name;
    Map extra;
    std::string computer;
    std::string wantPassword;
    std::string wantError;
  } cases[] = {
      {"own key", {{"Email.PasswordEnc.PC1", protect("pw1")}}, "PC1", "pw1", ""},
      {"others only",
       {{"Email.PasswordEnc.PC2", protect("x")}, {"Email.PasswordEnc.PC1", protect("y")}},
       "PC3", "",
       "the email password has not been entered on this computer (PC3). It is saved on PC1, PC2. Enter it once "
       "under Email on this computer"},
      {"key without computer", {{"Email.PasswordEnc", protect("old")}}, "PC9", "old", ""},
      {"own key from before a reinstall",
       {{"Email.PasswordEnc.PC1", undecryptable}},
       "PC1", "",
       "the email password has not been entered on this computer (PC1). It is saved on PC1. Enter it once under "
       "Email on this computer"},
      {"unnamed key from elsewhere",
       {{"Email.PasswordEnc", undecryptable}},
       "PC1", "",
       "the email password was saved on another computer: enter it once under Email on this computer (PC1)"},
      {"empty key is no computer", {{"Email.PasswordEnc.PC1", ""}}, "PC2", "", ""},
  };
  for (const auto& c : cases) {
    // insert leaves a key that base already has, so a case can add settings but not override one
    // of these.
    Map all = base;
    all.insert(c.extra.begin(), c.extra.end());
    // For PC3 with keys of PC2 and PC1, the password stays empty and the error lists "PC1, PC2":
    // the map orders the keys, not the case.
    MailResult r = mailSettingsOf(all, c.computer);
    EXPECT_EQ(r.settings.Password, c.wantPassword) << c.name;
    EXPECT_EQ(r.status ? "" : r.status.error().text(), c.wantError) << c.name;
    EXPECT_EQ(r.settings.Host, "smtp.example.com") << "the settings come back with an error too: " << c.name;
    EXPECT_EQ(r.settings.Port, 465);
    EXPECT_EQ(r.settings.FromAddr, "reports@example.com");
  }

  // The blank in "587 " makes the port unreadable, which gives 0 and no error.
  MailResult open = mailSettingsOf({{"Email.Host", "h"}, {"Email.Port", "587 "}}, "PC1");
  EXPECT_TRUE(open.status) << "no user and no password: a mailbox without login";
  EXPECT_EQ(open.settings.Port, 0);

  // B and A come back sorted. C is left out because its value is empty, D because the prefix
  // counts with its letter case, and the last key because it names no computer.
  EXPECT_EQ(PasswordComputers({{"Email.PasswordEnc.B", "x"}, {"Email.PasswordEnc.A", "y"},
                               {"Email.PasswordEnc.C", ""}, {"email.passwordenc.D", "z"}, {"Email.PasswordEnc", "w"}}),
            (std::vector<std::string>{"A", "B"}));

  // A failed read passes its error on unchanged and leaves the settings at their defaults.
  MailResult failed = MailSettings(base::Ctx::Background(), [](const base::Ctx&, std::string_view prefix) {
    EXPECT_EQ(prefix, "Email.");
    return base::Result<Map>(base::Err("the settings could not be read"));
  });
  EXPECT_EQ(failed.status.error().text(), "the settings could not be read");
  EXPECT_EQ(failed.settings.Host, "");
}

TEST(BackgroundConnection, Choice) {
  TestFolders f;
  auto s = testsupport::FindStandIn();
  ASSERT_TRUE(s);
  config::Profile p;
  p.Name = "Head Office";
  p.Server = s->host;
  p.Port = s->port;
  p.Auth = "sql";
  p.User = s->login;
  p.Encrypt = "disable";
  config::Config c = config::Load();
  c.Put(p);
  ASSERT_TRUE(c.Save());
  auto ctx = base::Ctx::Background();

  EXPECT_EQ(Open(ctx).error().text(), "no connection chosen for background sending");
  c.AgentProfile = "head office";  // the name counts with its letter case
  ASSERT_TRUE(c.Save());
  EXPECT_EQ(Open(ctx).error().text(), "no connection chosen for background sending");
  c.AgentProfile = "Head Office";
  ASSERT_TRUE(c.Save());
  EXPECT_EQ(Open(ctx).error().text(), "no saved password for connection Head Office");

  // This secret decrypts but is not the login's password, so the error comes from connecting and
  // carries the "connect: " prefix, unlike the missing password above.
  p.PasswordEnc = protect("wrong");
  c.Put(p);
  ASSERT_TRUE(c.Save());
  auto wrong = Open(ctx);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().text().starts_with("connect: ")) << wrong.error().text();

  p.PasswordEnc = protect(s->password);
  c.Put(p);
  ASSERT_TRUE(c.Save());
  // Read back from the saved file, not from p, so that a write made by Open would show.
  std::string before = config::Load().Profiles.at(0).LastUsed.IsZero() ? "zero" : "set";
  auto client = Open(ctx);
  ASSERT_TRUE(client) << client.error().text();
  EXPECT_EQ((*client)->Profile.Name, "Head Office");
  (*client)->Close();
  EXPECT_EQ(config::Load().Profiles.at(0).LastUsed.IsZero() ? "zero" : "set", before) << "nothing is written";

  // Windows authentication needs no saved password: the connection is tried with the process's
  // account (which the stand-in refuses).
  p.Auth = "WINDOWS";
  // Without this the working password of the step before would stay in the profile, and the test
  // would not show that this login does without one.
  p.PasswordEnc.clear();
  c.Put(p);
  ASSERT_TRUE(c.Save());
  auto win = Open(ctx);
  ASSERT_FALSE(win);
  EXPECT_TRUE(win.error().text().starts_with("connect: ")) << win.error().text();
}

}  // namespace
}  // namespace lumeo::agent

// The served app of an API test signed in to the shared stand-in with the sample companies, in
// hosted mode so that the settings file in the test's folder is the store.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "harness.h"
#include "support/sqlstandin.h"

namespace lumeo::server {

// Connected as the stand-in's administrator ("Head office"), the exports going to the test's
// folder "exports"; the settings file in hostedFolder (by default the test's folder "hosted"), so
// that two desktops can share one. Use under ASSERT_NO_FATAL_FAILURE.
inline void ConnectSample(Served& s, bool savePassword = false, std::filesystem::path hostedFolder = {}) {
  std::string why;
  auto si = testsupport::FindStandIn(&why);
  ASSERT_TRUE(si) << why;
  if (hostedFolder.empty()) hostedFolder = s.folders.tmp / "hosted";
  Json b = {{"mode", "hosted"},     {"hostedFolder", hostedFolder.string()},
            {"system", "klipboard"}, {"name", "Head office"}, {"server", si->host}, {"port", si->port},
            {"auth", "sql"},         {"user", si->login},     {"savePassword", savePassword}, {"encrypt", "disable"},
            {"trustServerCertificate", false}, {"password", si->password}};
  ApiAnswer a = CallApi(s, "connect", &b, 300);
  ASSERT_EQ(a.status, 200) << a.error();
  auto lock = s.app->cfg().Lock();
  s.app->cfg().ExportDir = (s.folders.tmp / "exports").string();
}

// Connected in database mode to a stand-in of the test's own as its administrator. Use under
// ASSERT_NO_FATAL_FAILURE.
inline void ConnectOwn(Served& s, const testsupport::StandIn& si) {
  Json b = {{"mode", "database"}, {"hostedFolder", ""},    {"system", "klipboard"}, {"name", "Own"},
            {"server", si.host},  {"port", si.port},       {"auth", "sql"},         {"user", si.login},
            {"savePassword", false}, {"encrypt", "disable"}, {"trustServerCertificate", false},
            {"password", si.password}};
  ApiAnswer a = CallApi(s, "connect", &b, 300);
  ASSERT_EQ(a.status, 200) << a.error();
}

// The same, with the own database installed.
inline void ConnectOwnServer(Served& s, const testsupport::StandIn& si) {
  ASSERT_NO_FATAL_FAILURE(ConnectOwn(s, si));
  base::Ctx cx = base::Ctx::Background().WithTimeout(std::chrono::minutes(5));
  std::vector<std::string> lines;
  auto installed = (*s.app->conn())->Install(cx, lines);
  ASSERT_TRUE(installed) << installed.error().text();
}

// Saved files and mail drafts are not opened in another program while the test runs (undone by
// platform::SetStarter(nullptr)).
inline void OpenNothing() {
  platform::SetStarter([](const std::string&, const std::vector<std::string>&) -> base::Status { return {}; });
}

// The mailbox user / password of a test SMTP server on port, over STARTTLS, as the one to send from.
inline void SaveMailbox(Served& s, int port, const std::string& user, const std::string& password) {
  Json mailbox = {{"host", "localhost"}, {"port", port}, {"security", "starttls"},
                  {"user", user}, {"password", password}, {"fromName", "Accounts"},
                  {"fromAddress", "accounts@example.com"}, {"replyTo", ""}, {"bcc", ""}};
  ApiAnswer a = CallApi(s, "email/settings", &mailbox, 300);
  ASSERT_EQ(a.status, 200) << a.error();
}

}  // namespace lumeo::server

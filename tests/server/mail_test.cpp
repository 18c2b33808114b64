// E-mail settings, the test message, report delivery in its three modes, the reminder settings and
// the reminder task, over HTTP against the stand-in SQL Server (hosted mode, so the settings file
// is the oracle of what was stored) and the test SMTP servers of tests/mailer/smtpd.py.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/files.h"
#include "base/strings.h"
#include "config/config.h"
#include "mailer/mailer.h"
#include "platform/platform.h"
#include "sample_session.h"
#include "server/report.h"
#include "support/smtp_servers.h"
#include "support/sqlstandin.h"

namespace lumeo::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::StandIn;

// The SMTP servers are started with this pair and mailbox() sends the same user, so the two must
// stay in step.
constexpr const char* kUser = "mailbox";
constexpr const char* kPassword = "s3cret-pass";

using Answer = ApiAnswer;
// The body goes to CallApi by pointer; get passes nullptr for a request without one.
Answer post(const Served& s, const std::string& route, const Json& body) { return CallApi(s, route, &body, 120); }
Answer get(const Served& s, const std::string& route) { return CallApi(s, route, nullptr, 120); }

// Gives each test a freshly connected server with IT access open, while the SMTP servers are
// shared by the whole suite. What a test did is read back from three places: the messages the SMTP
// servers received, the hosted settings file, and the list of things the server tried to open.
class MailRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { servers_.Start("lumeo-mailroutes", kUser, kPassword); }
  static void TearDownTestSuite() { servers_.Stop(); }

  void SetUp() override {
    // The servers outlive a single test, so earlier messages are dropped first; the tests count
    // what was received from zero.
    servers_.Clear();
    // A fatal assertion inside a helper only leaves that helper; this wrapper makes SetUp stop as
    // well.
    ASSERT_NO_FATAL_FAILURE(ConnectSample(s, true));
    // Open by default because saving the mailbox requires it; tests of the refusals close it
    // themselves.
    s.app->setITOpen(true);
    // Keeps the last argument, or the program itself when it has none, and reports success without
    // starting anything.
    platform::SetStarter([this](const std::string& program, const std::vector<std::string>& args) -> base::Status {
      std::lock_guard lock(mu_);
      opened_.push_back(args.empty() ? program : args.back());
      return {};
    });
  }
  // The recorder holds this fixture's address, and opened_ and mu_ are destroyed before s, so it
  // is removed while they still exist.
  void TearDown() override { platform::SetStarter(nullptr); }

  // An empty password does not clear the saved one: the route then keeps what it has.
  Json mailbox(const std::string& password) const {
    return Json{{"host", "localhost"}, {"port", servers_.Port("starttls")}, {"security", "starttls"},
                {"user", kUser}, {"password", password}, {"fromName", "Accounts"},
                {"fromAddress", "accounts@example.com"}, {"replyTo", "desk@example.com"}, {"bcc", ""}};
  }
  // The settings file of the connection: what the store holds.
  Json hosted() const {
    auto c = s.app->conn();
    auto text = base::ReadFile((*c)->HostedPath());
    return text ? base::ParseJson(*text).value_or(Json()) : Json();
  }
  Json emailLog() const {
    Json h = hosted();
    return h.contains("emailLog") ? h["emailLog"] : Json::array();
  }
  static std::vector<Json> received() { return servers_.Received(); }
  // Returns a copy made under the lock, so the caller can look through it while the recorder may
  // still add entries.
  std::vector<std::string> opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }

  Served s;
  std::mutex mu_;
  std::vector<std::string> opened_;
  static inline testsupport::SmtpServers servers_;
};

TEST_F(MailRoutes, SettingsPasswordPerComputerAndTestMessage) {
  Answer a = post(s, "email/settings", mailbox(kPassword));
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["passwordSaved"], true);
  EXPECT_FALSE(a.body.contains("warning"));
  // The reply tells only whether a password is saved, not what it is.
  EXPECT_FALSE(a.body["settings"].contains("password"));
  EXPECT_EQ(a.body["settings"]["fromAddress"], "accounts@example.com");
  const std::string me = config::ComputerName();
  EXPECT_EQ(a.body["computer"], me);
  EXPECT_EQ(a.body["passwordComputers"], Json::array({me}));
  // The password is stored protected, never as typed.
  EXPECT_EQ(base::DumpJson(hosted()).find(kPassword), std::string::npos);

  // Left blank, the saved password stays.
  a = post(s, "email/settings", mailbox(""));
  EXPECT_EQ(a.body["passwordSaved"], true) << a.body;

  // The semicolon separates two recipients: the server sees two addresses, while the log row keeps
  // the text as typed.
  a = post(s, "email/test", Json{{"To", "it@example.com; boss@example.com"}});
  ASSERT_EQ(a.status, 200) << a.error();
  auto got = received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["server"], "starttls");
  EXPECT_EQ(got[0]["tls"], true);
  EXPECT_EQ(got[0]["rcptTos"], Json::array({"it@example.com", "boss@example.com"}));
  EXPECT_EQ(got[0]["subject"], "VORA Lumeo - test email");
  Json log = emailLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["kind"], "TEST");
  EXPECT_EQ(log[0]["to"], "it@example.com; boss@example.com");
  EXPECT_EQ(log[0]["status"], "SENT");

  // A refused recipient: the page gets the error and the log a FAILED row with the same text.
  a = post(s, "email/test", Json{{"To", "refuse@example.com"}});
  EXPECT_EQ(a.status, 400);
  EXPECT_TRUE(a.error().starts_with("recipient refuse@example.com refused")) << a.error();
  log = emailLog();
  // New rows go to the end, so the failed attempt is at index 1, after the sent one.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["status"], "FAILED");
  EXPECT_EQ(log[1]["message"], a.error());

  // The password entered only on PC1 (this computer's key emptied): not readable here.
  auto c = *s.app->conn();
  // Each computer has its own key, ending in its name. An empty value counts as no password, so
  // this computer leaves the list and PC1 alone remains; the warning has to name both.
  ASSERT_TRUE(c->SetSettings(base::Ctx::Background(),
                             {{"Email.PasswordEnc." + me, ""}, {"Email.PasswordEnc.PC1", "c29tZXRoaW5n"}}));
  a = get(s, "email/settings");
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["passwordSaved"], false);
  EXPECT_EQ(a.body["passwordComputers"], Json::array({"PC1"}));
  std::string warning = a.body.value("warning", "");
  EXPECT_NE(warning.find(me), std::string::npos) << warning;
  EXPECT_NE(warning.find("PC1"), std::string::npos) << warning;

  // Saving the mailbox is for IT.
  s.app->setITOpen(false);
  EXPECT_EQ(post(s, "email/settings", mailbox(kPassword)).status, 400);
}

// The order of the attachments matters: web mail delivery returns the path of the last file saved,
// here the .xlsx. That one also leaves its content type empty.
mailer::Message report(std::vector<std::string> to) {
  mailer::Message m;
  m.To = std::move(to);
  m.Subject = "Income statement";
  m.HTML = "<p>Attached.</p>";
  m.Attachments = {{"Income statement.pdf", "application/pdf", "%PDF-1.4 x", ""},
                   {"Income statement.xlsx", "", "PK xlsx", ""}};
  return m;
}

TEST_F(MailRoutes, DeliveryInItsThreeModes) {
  ASSERT_EQ(post(s, "email/settings", mailbox(kPassword)).status, 200);
  // One limit of 300 seconds spans all the deliveries of this test, not each of them.
  base::Ctx ctx = base::Ctx::Background().WithTimeout(300s);
  const fs::path exports = s.folders.tmp / "exports";

  // SMTP, with the sender already in To in other letter case.
  emailReq req{.To = "Ann.Lee@example.com", .SenderName = "Ann Lee", .SenderEmail = "ann.lee@EXAMPLE.com"};
  auto a = s.app->deliverReport(ctx, req, "Income statement", report({"Ann.Lee@example.com"}));
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(*a, (Json{{"sent", true}}));
  auto got = received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["rcptTos"], Json::array({"Ann.Lee@example.com"}));
  std::string raw = base::Base64Decode(got[0]["raw"].get<std::string>()).value_or("");
  EXPECT_NE(raw.find("Reply-To: ann.lee@EXAMPLE.com\r\n"), std::string::npos);
  Json log = emailLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["kind"], "REPORT");
  EXPECT_EQ(log[0]["status"], "SENT");

  // No recipient: refused before anything is sent or logged.
  a = s.app->deliverReport(ctx, emailReq{}, "Income statement", report({}));
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().text(), "type who the email goes to in the To box");
  EXPECT_EQ(emailLog().size(), 1u);

  // Web mail: both files saved, the folder and the compose page opened, the path of the last file.
  emailReq gm{.To = "boss@example.com", .CC = "", .Message = "See attached", .Mode = "gmail"};
  a = s.app->deliverReport(ctx, gm, "Income statement", report({"boss@example.com"}));
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ((*a)["gmail"], true);
  EXPECT_EQ((*a)["path"], (exports / "Income statement.xlsx").string());
  EXPECT_TRUE(fs::exists(exports / "Income statement.pdf"));
  auto o = opened();
  // The SMTP delivery opened nothing, so both entries come from web mail: the folder first, then
  // the compose page.
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0], exports.string());
  EXPECT_EQ(o[1], gmailURL("boss@example.com", "", "Income statement", "See attached"));
  // An empty CC leaves the parameter out of the address instead of sending it blank.
  EXPECT_EQ(o[1].find("cc="), std::string::npos);

  // Draft: saved with the time added since the name is taken, opened, unsigned.
  ASSERT_TRUE(base::WriteFile((exports / "Income statement.eml").string(), "older"));
  emailReq ol = req;
  ol.Mode = "outlook";
  a = s.app->deliverReport(ctx, ol, "Income statement", report({}));
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ((*a)["draft"], true);
  std::string path = (*a)["path"];
  EXPECT_NE(path, (exports / "Income statement.eml").string());
  EXPECT_TRUE(path.ends_with(".eml"));
  std::string draft = base::ReadFile(path).value_or("");
  EXPECT_TRUE(draft.starts_with("X-Unsent: 1\r\n")) << draft.substr(0, 40);
  EXPECT_EQ(draft.find("From:"), std::string::npos);
  // The sender is already the recipient in req, so no Cc line is added for them either.
  EXPECT_EQ(draft.find("Cc:"), std::string::npos);
  EXPECT_EQ(opened().back(), path);
  // Still the one row of the SMTP delivery: web mail and drafts are not logged, as the program
  // itself sends nothing.
  EXPECT_EQ(emailLog().size(), 1u);
}

TEST_F(MailRoutes, SendFailsWithoutMailboxAndLogsIt) {
  // Nothing set up: the sender's own refusal, logged as FAILED.
  auto st = s.app->sendMail(base::Ctx::Background(), "REPORT", report({"x@example.com"}));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "email is not set up yet: IT sets the mailbox up once on the Email screen");
  Json log = emailLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["status"], "FAILED");
  EXPECT_EQ(log[0]["message"], st.error().text());
}

TEST_F(MailRoutes, ReminderSettingsAndTheirChecks) {
  s.app->setITOpen(false);
  // An everyday user of a hosted server (signed in, no IT password): nine keys are free.
  s.app->setSession(Session{.User = "clerk"});
  // Two keys are allowed and two are not. The others are dropped silently: the request still
  // succeeds with status 200.
  Json body = {{"AR.Enabled", "1"}, {"AR.MinOverdue", "50"}, {"AR.Other", "x"}, {"Email.Host", "evil"}};
  Answer a = post(s, "ar/settings", body);
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["settings"]["AR.Enabled"], "1");
  EXPECT_EQ(a.body["settings"]["AR.MinOverdue"], "50");
  EXPECT_FALSE(a.body["settings"].contains("AR.Other"));
  EXPECT_EQ(a.body["scheduled"], false);
  auto c = *s.app->conn();
  // Asked of the store itself, since the reply of this route would not prove that the mail host
  // stayed untouched.
  EXPECT_EQ(c->Setting(base::Ctx::Background(), "Email.Host"), "");

  // Test mode sent unchanged is fine; changed, it is refused and nothing of the request is saved.
  a = post(s, "ar/settings", Json{{"AR.TestMode", ""}, {"AR.Enabled", "0"}});
  EXPECT_EQ(a.status, 200) << a.error();
  // AR.Enabled is sent along to show that a refusal is all or nothing: it is still "0" when read
  // back below.
  a = post(s, "ar/settings", Json{{"AR.TestMode", "1"}, {"AR.Enabled", "1"}});
  EXPECT_EQ(a.status, 400);
  EXPECT_TRUE(a.error().starts_with("only IT can change test mode or the invoice folder: ")) << a.error();
  a = post(s, "ar/settings", Json{{"AR.InvoiceFolder", "D:\\Invoices"}});
  EXPECT_EQ(a.status, 400);
  a = get(s, "ar/settings");
  EXPECT_EQ(a.body["settings"]["AR.Enabled"], "0");
  EXPECT_EQ(a.body["settings"].value("AR.TestMode", ""), "");

  s.app->setITOpen(true);
  a = post(s, "ar/settings", Json{{"AR.TestMode", "1"}, {"AR.TestTo", "t@example.com"}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["settings"]["AR.TestMode"], "1");

  // Nobody signed in: reading is allowed, changing is not.
  s.app->setSession(std::nullopt);
  EXPECT_EQ(get(s, "ar/settings").status, 200);
  a = post(s, "ar/settings", Json{{"AR.Enabled", "1"}});
  EXPECT_EQ(a.status, 400);
  EXPECT_TRUE(a.error().starts_with("sign in")) << a.error();
}

TEST_F(MailRoutes, ReminderTaskThroughTaskScheduler) {
  // The path contains spaces, so the command stored in the task must have it in quotes, with
  // --agent outside them.
  s.app->Exe = "C:\\Program Files\\VORA Lumeo\\VORALumeo.exe";
  Answer a = post(s, "ar/schedule", Json{{"Enable", true}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["scheduled"], true);
  EXPECT_EQ(a.body["runsAs"], "always");
  auto tasks = base::ParseJson(base::ReadFile((s.folders.dataDir() / "standin" / "tasks.json").string()).value_or(""));
  ASSERT_TRUE(tasks);
  // Tasks are keyed by name in capitals, while the name field keeps the original letter case.
  const Json& t = (*tasks)["VORA LUMEO\\ACCOUNTS RECEIVABLE REMINDERS"];
  EXPECT_EQ(t["name"], "VORA Lumeo\\Accounts Receivable reminders");
  // MINUTE with a modifier of 30 runs the task every half hour. Under SYSTEM it needs nobody
  // signed in, which the reply calls "always".
  EXPECT_EQ(t["SC"], "MINUTE");
  EXPECT_EQ(t["MO"], "30");
  EXPECT_EQ(t["TR"], "\"C:\\Program Files\\VORA Lumeo\\VORALumeo.exe\" --agent");
  EXPECT_EQ(t["RU"], "SYSTEM");
  {
    // Switching the task on also notes the connected profile as the one for the agent and leaves a
    // protected password in it. The lock is held because the server uses the same configuration.
    auto lock = s.app->cfg().Lock();
    EXPECT_EQ(s.app->cfg().AgentProfile, "Head office");
    auto [p, found] = s.app->cfg().Get("Head office");
    EXPECT_TRUE(found);
    EXPECT_FALSE(p.PasswordEnc.empty());
  }
  EXPECT_EQ(get(s, "ar/settings").body["agentProfile"], "Head office");

  a = post(s, "ar/schedule", Json{{"Enable", false}});
  ASSERT_EQ(a.status, 200) << a.error();
  // The whole body is compared, so runsAs must be absent once the task is off.
  EXPECT_EQ(a.body, (Json{{"scheduled", false}}));
  // Switching off what is not there: the tool's own message.
  a = post(s, "ar/schedule", Json{{"Enable", false}});
  EXPECT_EQ(a.status, 400);
  EXPECT_NE(a.error().find("cannot find the file specified"), std::string::npos) << a.error();

  // Without administrator rights SYSTEM is refused: the task runs as the signed-in user.
  std::vector<std::vector<std::string>> calls;
  // Fails only calls that contain /RU, which lets the first attempt be refused and the one without
  // an account succeed.
  platform::SetToolRunner("schtasks", [&](const std::string& prog, const std::vector<std::string>& args) {
    calls.push_back(args);
    platform::RunResult r;
    if (std::find(args.begin(), args.end(), "/RU") != args.end())
      r.status = base::Err(prog + ": exit status 1: ERROR: Access is denied.");
    return r;
  });
  a = post(s, "ar/schedule", Json{{"Enable", true}});
  // Removed before the assertions: the runner refers to the local calls, and a failed ASSERT
  // leaves the function at once.
  platform::SetToolRunner("schtasks", nullptr);
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["runsAs"], "signed-in");
  ASSERT_GE(calls.size(), 2u);
  // The first attempt has the ten arguments listed below plus /RU and its account, so 12. More
  // calls may follow the second, hence the check for at least two.
  EXPECT_EQ(calls[0].size(), 12u);
  EXPECT_EQ(calls[1], (std::vector<std::string>{"/Create", "/F", "/TN", "VORA Lumeo\\Accounts Receivable reminders", "/SC",
                                                "MINUTE", "/MO", "30", "/TR",
                                                "\"C:\\Program Files\\VORA Lumeo\\VORALumeo.exe\" --agent"}));
}

TEST_F(MailRoutes, AgentPasswordNeedsTheSavedPassword) {
  // A profile connected without "Save password": no secret of this user to protect for the machine.
  config::Profile p;
  p.Name = "No password";
  p.Auth = "sql";
  s.app->cfg().Put(p);
  EXPECT_EQ(s.app->agentPassword("No password").error().text(),
            "background sending needs the SQL password saved on this computer - reconnect with 'Save password' ticked");
  // A refusal leaves the profile as it was, without a half-made password.
  EXPECT_TRUE(s.app->cfg().Get("No password").first.PasswordEnc.empty());
  // A name that is not in the configuration gets a different message from a profile without a
  // password.
  EXPECT_EQ(s.app->agentPassword("Nobody").error().text(), "connect first");
  p.Name = "Windows";
  // Windows sign-in uses no SQL password, so the call succeeds with nothing saved.
  p.Auth = "Windows";
  s.app->cfg().Put(p);
  EXPECT_TRUE(s.app->agentPassword("Windows"));
}

TEST_F(MailRoutes, ExportFolderIsForIT) {
  const fs::path dir = s.folders.tmp / "Reports here";
  // Blanks around the folder are trimmed, while the one inside "Reports here" stays.
  Answer a = post(s, "exportdir", Json{{"Dir", "  " + dir.string() + "  "}});
  ASSERT_EQ(a.status, 200) << a.error();
  // The route creates the folder itself; the test never does.
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(s.app->cfg().ExportDir, dir.string());
  // Loads the configuration anew, which shows that the folder was saved and not only changed in
  // memory.
  EXPECT_EQ(config::Load().ExportDir, dir.string());
  // Only blanks are left here, so trimming gives an empty name, which is refused.
  EXPECT_EQ(post(s, "exportdir", Json{{"Dir", "  "}}).error(), "enter a folder");
  s.app->setITOpen(false);
  a = post(s, "exportdir", Json{{"Dir", (s.folders.tmp / "other").string()}});
  EXPECT_EQ(a.status, 400);
  // The right to change the folder is checked before anything is created, so a refused request
  // leaves nothing on disk.
  EXPECT_FALSE(fs::exists(s.folders.tmp / "other"));
}

}  // namespace
}  // namespace lumeo::server

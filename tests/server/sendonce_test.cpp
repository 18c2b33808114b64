// Sending exactly once, as Task Scheduler and the desk do it: two `voralumeo --agent` processes at
// once, and "Send now" while a background run is sending, each against a company of the test's own
// on a stand-in of its own, in both modes (the own database, with its real column widths, and the
// hosted settings file), every letter counted at a recording SMTP server. And the scheduled reports
// of a background login that may read the own database but not write it.
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "agent/agent.h"
#include "base/files.h"
#include "base/log.h"
#include "config/config.h"
#include "harness.h"
#include "platform/platform.h"
#include "server/modes.h"
#include "server/schedule.h"
#include "store/claim.h"
#include "support/both_stores.h"
#include "support/smtp_servers.h"

namespace lumeo::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr const char* kUser = "mailbox";
constexpr const char* kPassword = "once-pass-1";
constexpr const char* kDB = "paldbOnce";
constexpr int kPlain = 5;      // customers with one address each
constexpr int kContacts = 40;  // named contacts of the last customer: a list of more than 2,000 characters

// Five customers with an invoice 20 days overdue whatever the day, and one more whose letters go
// to its named contacts.
std::string companySql() {
  std::string sql =
      "USE paldbOnce;\n"
      "CREATE TABLE dbo.tblCompany (strName nvarchar(100) NOT NULL, strAddress1 nvarchar(60) NULL, "
      "dteYearStarts datetime NULL);\n"
      "INSERT INTO dbo.tblCompany VALUES (N'Once Trading', N'1 Main Rd', '20260101');\n"
      "CREATE TABLE dbo.tblJournalEnt (intJournal int NULL);\n"
      "CREATE TABLE dbo.tblCurrency (strCurrency nvarchar(10) NOT NULL, bitHome bit NOT NULL);\n"
      "INSERT INTO dbo.tblCurrency VALUES (N'USD', 1);\n"
      "CREATE TABLE dbo.tblCustomer (strCustID nvarchar(20) NOT NULL, strCustDesc nvarchar(100) NULL, "
      "strEmail nvarchar(200) NULL);\n"
      "CREATE TABLE dbo.tblCustTrans (strCustID nvarchar(20) NOT NULL, strInvoiceNo nvarchar(20) NOT NULL, "
      "dteInvDate datetime NULL, dteDueDate datetime NULL, intTransType int NOT NULL, decInvAmount decimal(19,4) NOT "
      "NULL, decInvAmountF decimal(19,4) NOT NULL, decBalance decimal(19,4) NOT NULL, decBalanceF decimal(19,4) NOT "
      "NULL, strCurrency nvarchar(10) NULL, decExchange decimal(19,8) NOT NULL, bitVoid bit NOT NULL);\n";
  for (int i = 1; i <= kPlain + 1; i++) {
    std::string n = std::to_string(i);
    sql += "INSERT INTO dbo.tblCustomer VALUES (N'O" + n + "', N'Customer " + n + "', N'o" + n + "@cust.test');\n";
    sql += "INSERT INTO dbo.tblCustTrans VALUES (N'O" + n + "', N'INV" + n +
           "', DATEADD(day, -50, GETDATE()), DATEADD(day, -20, GETDATE()), 1, 100, 100, 100, 100, N'USD', 1, 0);\n";
  }
  return sql + "USE master;";
}

std::string contactList() {
  std::string list;
  for (int i = 0; i < kContacts; i++)
    list += (list.empty() ? "" : "; ") + ("accounts.payable.department.office" + std::to_string(i) +
                                          "@customer-example.test");
  return list;
}

class SendOnce : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    servers_.Start("lumeo-sendonce", kUser, kPassword);
    testsupport::OwnDatabaseServer& own = testsupport::SharedOwnDatabase();
    ASSERT_TRUE(own.client);
    auto ctx = base::Ctx::Background().WithTimeout(2min);
    for (std::string sql : {std::string("CREATE DATABASE paldbOnce"), companySql()}) {
      auto st = own.client->M.Exec(ctx, sql);
      ASSERT_TRUE(st) << st.error().text();
    }
  }
  static void TearDownTestSuite() { servers_.Stop(); }

  void SetUp() override {
    servers_.Clear();
    own_ = &testsupport::SharedOwnDatabase();
    ASSERT_TRUE(own_->client);
    if (database()) ASSERT_TRUE(testsupport::EmptyOwnDatabase(*own_->client));
    profile_ = own_->Profile("Once");
    if (!database()) {
      profile_.Mode = "hosted";
      profile_.HostedFolder = (folders_.tmp / "hosted").string();
    }
    profile_.PasswordEnc = config::EncryptSecret(own_->server->get().password).value();
    config::Config c = config::Load();
    c.Put(profile_);
    c.AgentProfile = profile_.Name;
    ASSERT_TRUE(c.Save());
    client_ = agent::Open(base::Ctx::Background().WithTimeout(2min)).value_or(nullptr);
    ASSERT_TRUE(client_);

    std::string pw = config::EncryptSecret(kPassword).value();
    ASSERT_TRUE(client_->SetSettings(
        ctx(), {{"AR.Enabled", "1"}, {"AR.SendFrom", "0"}, {"AR.SendTo", "24"}, {"AR.Weekdays", "0"},
                {"AR.Companies", kDB}, {"QT.Auto", "0"}, {"Email.Host", "127.0.0.1"},
                {"Email.Port", std::to_string(servers_.Port("plain"))}, {"Email.Security", "none"},
                {"Email.User", kUser}, {"Email.FromAddress", "accounts@once.test"},
                {"Email.PasswordEnc." + config::ComputerName(), pw}}));
    store::Contact many;
    for (int i = 0; i < kContacts; i++)
      many.People.push_back({"Person " + std::to_string(i),
                             "accounts.payable.department.office" + std::to_string(i) + "@customer-example.test", "",
                             "accounts", "", "to"});
    auto st = client_->Store();
    ASSERT_TRUE(st);
    ASSERT_TRUE((*st)->SaveContact(ctx(), kDB, "O" + std::to_string(kPlain + 1), many));
  }
  void TearDown() override {
    if (client_) client_->Close();
  }

  bool database() const { return GetParam() == testsupport::kOwnDatabase; }
  static base::Ctx ctx() { return base::Ctx::Background().WithTimeout(2min); }

  // Who the SMTP server received letters for: each recipient and how many letters reached it.
  std::map<std::string, int> received() const {
    std::map<std::string, int> out;
    for (const base::Json& m : servers_.Received())
      for (const auto& to : m["rcptTos"]) out[to.get<std::string>()]++;
    return out;
  }
  void expectEachLetterOnce() {
    auto got = received();
    for (int i = 1; i <= kPlain; i++) EXPECT_EQ(got["o" + std::to_string(i) + "@cust.test"], 1) << i;
    EXPECT_EQ(got["accounts.payable.department.office0@customer-example.test"], 1);
    EXPECT_EQ(got["accounts.payable.department.office39@customer-example.test"], 1);
    EXPECT_EQ(servers_.Received().size(), size_t(kPlain + 1)) << "one message per customer";

    auto st = client_->Store();
    ASSERT_TRUE(st);
    auto rows = (*st)->RecentReminders(ctx(), 50);
    ASSERT_TRUE(rows) << rows.error().text();
    ASSERT_EQ(rows->size(), size_t(kPlain + 1)) << "one row per invoice";
    bool whole = false;
    for (const store::LogRow& r : *rows) {
      EXPECT_EQ(r.Status, "SENT") << r.Account;
      if (r.Account == "O" + std::to_string(kPlain + 1)) whole = r.To == contactList();
    }
    EXPECT_TRUE(whole) << "the reminder log keeps the whole list of recipients";
    EXPECT_EQ(emailLogTo(), contactList()) << "so does the e-mail log";
  }
  // The recipients of the e-mail log's row for the customer with the named contacts.
  std::string emailLogTo() {
    if (database()) {
      auto r = own_->client->R().value().QueryRow(
          ctx(), "SELECT ToAddress FROM dbo.EmailLog WHERE ToAddress LIKE N'accounts.payable%'");
      return r ? r->GetOr<std::string>(0, "") : r.error().text();
    }
    auto text = base::ReadFile(client_->HostedPath());
    Json h = text ? base::ParseJson(*text).value_or(Json()) : Json();
    for (const Json& row : h.value("emailLog", Json::array()))
      if (row["to"].get<std::string>().starts_with("accounts.payable")) return row["to"].get<std::string>();
    return "";
  }
  std::string agentLog() const {
    std::string all;
    for (const auto& e : fs::directory_iterator(folders_.dataDir() / "logs")) {
      std::ifstream in(e.path());
      all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return all;
  }

  static inline testsupport::SmtpServers servers_;
  lumeo::testing::TestFolders folders_;
  testsupport::OwnDatabaseServer* own_ = nullptr;
  config::Profile profile_;
  std::shared_ptr<kdb::Client> client_;
};

pid_t startAgent() {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(VORALUMEO_EXE, VORALUMEO_EXE, "--agent", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

int exitCode(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_P(SendOnce, TwoAgentProcessesAtOnceSendEachLetterOnce) {
  pid_t a = startAgent(), b = startAgent();
  EXPECT_EQ(exitCode(a), 0);
  EXPECT_EQ(exitCode(b), 0);
  expectEachLetterOnce();
  std::string log = agentLog();
  EXPECT_THAT(log, HasSubstr("Once Trading: reminders are being sent by " + config::ComputerName() +
                             " (background run) (since "))
      << log;
  EXPECT_THAT(log, HasSubstr("Done: 6 sent, 0 failed, 0 skipped."));
}

TEST_P(SendOnce, SendNowDuringABackgroundRunSendsNothingTwice) {
  Served s;
  Json body = {{"mode", database() ? "database" : "hosted"},
               {"hostedFolder", profile_.HostedFolder},
               {"system", "klipboard"},
               {"name", "Desk"},
               {"server", profile_.Server},
               {"port", profile_.Port},
               {"auth", "sql"},
               {"user", profile_.User},
               {"savePassword", false},
               {"encrypt", "disable"},
               {"trustServerCertificate", false},
               {"password", own_->server->get().password}};
  ApiAnswer a = CallApi(s, "connect", &body, 300);
  ASSERT_EQ(a.status, 200) << a.error();
  // The served program has machine folders (and so a machine key) of its own: the mailbox
  // password is entered again for it.
  ASSERT_TRUE(client_->SetSettings(
      ctx(), {{"Email.PasswordEnc." + config::ComputerName(), config::EncryptSecret(kPassword).value()}}));
  auto sendNow = [&] {
    Json run = {{"DB", kDB}};
    ApiAnswer started = CallApi(s, "ar/run", &run, 60);
    EXPECT_EQ(started.status, 200) << started.error();
    for (int i = 0; i < 600; i++) {
      ApiAnswer j = CallApi(s, "job?id=" + started.body.value("id", ""), nullptr, 60);
      if (j.status != 200 || j.body["done"] == true) return j.body;
      std::this_thread::sleep_for(200ms);
    }
    return Json();
  };

  // A background run (another process) holds the company: Send now leaves it to that run.
  auto st = client_->Store();
  ASSERT_TRUE(st);
  {
    auto held = store::RunClaim::Take(ctx(), **st, store::RunClaim::Name("Reminders", kDB), "SERVER1 (background run)");
    ASSERT_TRUE(held && held->Held());
    Json job = sendNow();
    EXPECT_FALSE(job.contains("error")) << job;
    EXPECT_THAT(job["lines"][0].get<std::string>(),
                ::testing::StartsWith("Once Trading: reminders are being sent by SERVER1 (background run) (since "));
    EXPECT_TRUE(servers_.Received().empty());
  }
  // Once it has finished, Send now sends what is still due, and again nothing.
  Json job = sendNow();
  EXPECT_EQ(job["lines"].back(), "Done: 6 sent, 0 failed, 0 skipped.") << job;
  job = sendNow();
  EXPECT_EQ(job["lines"].back(), "Done: 0 sent, 0 failed, 0 skipped.") << job;
  expectEachLetterOnce();
}

INSTANTIATE_TEST_SUITE_P(Stores, SendOnce, testsupport::kBothStores, testsupport::StoreName);

// A background login that may read the own database but not write it cannot claim the sending
// role: the run fails (exit code 1) and keeps this computer's task, rather than removing it as if
// another computer sent.
TEST(ScheduledReports, AReadOnlyLoginFailsAndKeepsTheTask) {
  lumeo::testing::TestFolders folders;
  testsupport::OwnDatabaseServer& own = testsupport::SharedOwnDatabase();
  ASSERT_TRUE(own.client);
  auto ctx = base::Ctx::Background().WithTimeout(2min);
  ASSERT_TRUE(testsupport::EmptyOwnDatabase(*own.client));
  for (const char* sql : {"IF SUSER_ID('lookonly') IS NULL CREATE LOGIN lookonly WITH PASSWORD = N'Look-only-1'",
                          "USE VORAReports; IF USER_ID('lookonly') IS NULL CREATE USER lookonly FOR LOGIN lookonly; "
                          "USE master;"}) {
    auto st = own.client->M.Exec(ctx, sql);
    ASSERT_TRUE(st) << sql << ": " << st.error().text();
  }
  config::Profile p = own.Profile("Look only");
  p.User = "lookonly";
  p.PasswordEnc = config::EncryptSecret("Look-only-1").value();
  config::Config c = config::Load();
  c.Put(p);
  c.AgentProfile = p.Name;
  ASSERT_TRUE(c.Save());
  ASSERT_TRUE(platform::Run("schtasks", {"/Create", "/F", "/TN", std::string(kSchedTask), "/SC", "MINUTE", "/MO",
                                         "15", "/TR", "\"voralumeo\" --reports"}));

  std::vector<std::string> lines;
  std::mutex mu;
  base::SetLogObserver([&](std::string_view line) {
    std::lock_guard l(mu);
    lines.emplace_back(line);
  });
  EXPECT_EQ(ReportsMain(), 1);
  base::SetLogObserver(nullptr);
  EXPECT_TRUE(platform::Run("schtasks", {"/Query", "/TN", std::string(kSchedTask)})) << "the task stays";
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back(), ::testing::StartsWith("scheduled reports: could not settle which computer sends: "));
  EXPECT_EQ(own.client->Setting(ctx, kSchedHost), "") << "nothing was claimed";
}

}  // namespace
}  // namespace lumeo::server

// Reminder letters handed to a real mail server on loopback (the test SMTP servers): what arrives,
// and the log rows SENDING, then SENT or FAILED with the server's words.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "arap/remind.h"
#include "base/encoding.h"
#include "store/file.h"
#include "support/log_store.h"
#include "support/smtp_servers.h"
#include "support/temp_env.h"

namespace lumeo::arap {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Sends one reminder letter at a time over SMTP to a test server on this machine and checks both
// what arrived and what the reminder log recorded. sendOne() plans the letter for a one-invoice
// ledger and hands it to Execute, whose send function delivers through mailer::Send with the
// settings in mail_. The server is started once for the whole suite and emptied before each test,
// while the store, its folder and the settings are new for each test.
class LettersBySmtp : public ::testing::Test {
 protected:
  // Starts the server with the same user and password that SetUp puts into mail_; change them
  // together.
  static void SetUpTestSuite() { servers_.Start("lumeo-remind-smtp", "mailbox", "pw-remind"); }
  static void TearDownTestSuite() { servers_.Stop(); }
  void SetUp() override {
    // The server outlives a test, so letters of an earlier one would otherwise still be in
    // Received().
    servers_.Clear();
    auto f = store::OpenFile((tmp_.path() / "settings.json").string(), "TEST|PC");
    ASSERT_TRUE(f) << f.error().text();
    st_ = std::make_unique<testsupport::LogStore>(*f);
    mail_.Host = "localhost";
    mail_.Port = servers_.Port("starttls");
    mail_.Security = "starttls";
    mail_.User = "mailbox";
    mail_.Password = "pw-remind";
    mail_.FromName = "Accounts";
    mail_.FromAddr = "accounts@demo.test";
    opts_.MinOverdue = base::Decimal::FromInt(1);
    opts_.AsAt = base::Time::UTC(base::FromCivil(base::Civil{2026, 3, 31}, 0));
  }

  Ledger ledgerOf(std::string email) {
    Item it;
    it.Account = "C1";
    it.Doc = "INV1";
    // Set by hand, not worked out from Due: 15 days is past the second default step at 14 and
    // short of the third at 21, hence Stage 2 in the log.
    it.DaysOver = 15;
    it.Open = it.OpenBase = it.Amount = 250;
    it.Currency = "USD";
    it.Date = base::Time::UTC(base::FromCivil(base::Civil{2026, 2, 1}, 0));
    it.Due = base::Time::UTC(base::FromCivil(base::Civil{2026, 3, 6}, 0));
    Party p;
    p.Account = "C1";
    p.Name = "Cust One";
    p.Email = std::move(email);
    p.Overdue = p.Total = 250;
    p.ByCur["USD"] = 250;
    p.Items = {it};
    Ledger l;
    l.DB = "paldbX";
    l.Company = "Demo Trading";
    l.Side = "AR";
    l.HomeCur = "USD";
    l.Parties = {p};
    return l;
  }

  // Plans and sends the one letter of the ledger.
  base::Status sendOne(const Ledger& l) {
    auto plan = Plan(base::Ctx::Background(), *st_, l, store::DefaultRules(), opts_);
    // EXPECT and a separate return, because ASSERT needs a function that returns void and this one
    // returns a Status.
    EXPECT_TRUE(plan && plan->size() == 1u);
    if (!plan || plan->empty()) return base::Err("no letter planned");
    CompanyInfo co{"paldbX", "Demo Trading", {"1 Main Road"}, ""};
    SendFunc send = [this](const mailer::Message& m) { return mailer::Send(mail_, m); };
    return Execute(base::Ctx::Background(), *st_, l, send, co, plan->front(), opts_);
  }

  static inline testsupport::SmtpServers servers_;
  lumeo::testing::TempDir tmp_;
  std::unique_ptr<testsupport::LogStore> st_;
  mailer::Settings mail_;
  RemindOptions opts_;
};

TEST_F(LettersBySmtp, AcceptedLetterArrivesAndIsLoggedSent) {
  ASSERT_TRUE(sendOne(ledgerOf("ap@cust.test")));
  auto got = servers_.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["rcptTos"], base::Json::array({"ap@cust.test"}));
  EXPECT_THAT(got[0]["subject"].get<std::string>(), HasSubstr("Demo Trading"));
  std::vector<std::string> files;
  for (const auto& part : got[0]["parts"])
    if (!part.value("filename", "").empty()) files.push_back(part["filename"].get<std::string>());
  EXPECT_THAT(files, ElementsAre("Statement C1 2026-03-31.pdf"));

  ASSERT_EQ(st_->added.size(), 1u);
  // LogStore keeps the row as it was first written in added and the later status change in closed.
  EXPECT_EQ(st_->added[0].Status, "SENDING");
  EXPECT_EQ(st_->added[0].Stage, 2);
  ASSERT_EQ(st_->closed.size(), 1u);
  EXPECT_EQ(st_->closed[0].Status, "SENT");
  EXPECT_EQ(st_->RecentReminders(base::Ctx::Background(), 5).value().at(0).Status, "SENT");
  // Sent once: the next plan has nothing for the customer.
  EXPECT_TRUE(Plan(base::Ctx::Background(), *st_, ledgerOf("ap@cust.test"), store::DefaultRules(), opts_)->empty());
}

TEST_F(LettersBySmtp, RefusedLetterIsLoggedFailedWithTheServersWords) {
  auto refused = sendOne(ledgerOf("refuse@cust.test"));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().text(), HasSubstr("no such mailbox"));
  EXPECT_TRUE(servers_.Received().empty());
  ASSERT_EQ(st_->closed.size(), 1u);
  EXPECT_EQ(st_->closed[0].Status, "FAILED");
  EXPECT_THAT(st_->closed[0].Message, HasSubstr("no such mailbox"));
  EXPECT_TRUE(st_->Notes(base::Ctx::Background(), "paldbX", "C1")->empty()) << "no note for a letter that did not go";
  // A FAILED row does not count as a step sent, so the same letter is planned again.
  EXPECT_EQ(Plan(base::Ctx::Background(), *st_, ledgerOf("refuse@cust.test"), store::DefaultRules(), opts_)->size(),
            1u);
}

}  // namespace
}  // namespace lumeo::arap

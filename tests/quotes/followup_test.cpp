// The follow-up plan of quotations, the filled e-mails, the contact details completed from the
// customer record or the delivery details, the decisions read entry by entry and merged, and
// sending with the reminder log's two writes (on both stores).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "arap/remind_send.h"
#include "quotes/quotes.h"
#include "store/file.h"
#include "support/both_stores.h"
#include "support/log_store.h"
#include "support/temp_env.h"

namespace lumeo::quotes {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Builds a UTC time from an ISO date, with the hour put in by hand because the date text carries
// none. The zero passed to FromCivil keeps the result apart from the zone of the machine running
// the tests.
base::Time day(const std::string& ymd, int hour = 0) {
  base::Civil c = base::ParseIsoDate(ymd).value();
  c.hour = hour;
  return base::Time::UTC(base::FromCivil(c, 0));
}

// Fixed as-at moment, midnight UTC, handed to FollowUps in place of the clock so that ages and
// expiries come out the same on every run.
const base::Time kToday = day("2026-03-31");

using Log = std::map<std::string, std::vector<store::SentStep>>;

// The follow-up log of QT1 with steps 1..sent, the last of them gone daysAgo days before today.
Log logOf(int64_t sent, int daysAgo = 30) {
  // Steps are spaced 7 days apart, counted back from the last: with sent 2 and daysAgo 7, step 1
  // went 14 days ago and step 2 went 7 days ago. With sent 0 the loop never runs, so the log has
  // no entry for QT1 at all.
  Log log;
  for (int64_t stage = 1; stage <= sent; stage++)
    log["Q:ACME|QT1"].push_back(
        {"", 0, stage, base::Time::UTC(kToday.utc - std::chrono::hours(24) * (daysAgo + (sent - stage) * 7))});
  return log;
}

// Wraps the readable decisions and leaves the set of unreadable ones empty.
Decisions decided(std::map<std::string, Decision> d) { return Decisions{std::move(d), {}}; }

// An open quotation with an address of its own, so a test changes just the field it is about.
Doc quote(int daysOld, std::string number = "QT1") {
  Doc d;
  d.Kind = "QUOTE";
  d.DB = "paldbX";
  d.Number = std::move(number);
  // Dated 15:00, not midnight, so the age must be counted in calendar days: a quotation 7 days old
  // is only 6 days and 9 hours before kToday, yet the tests expect Days to be 7.
  d.Date = base::Time::UTC(kToday.utc - std::chrono::hours(24) * daysOld + std::chrono::hours(15));
  d.Customer = "ACME";
  d.Name = "Acme Ltd";
  d.Email = "buyer@acme.test";
  return d;
}

TEST(FollowUps, StateFollowsTheLogAndTheDays) {
  struct Case {
    int days;
    int64_t sent;
    std::string decision;
    bool closed;
    std::string state;
    int stage;
    bool approval;
    int lastDaysAgo = 7;  // when the last step logged went
  };
  // A step needs both the age and the gap since the previous step. Sent 1 at 13 days waits
  // although the last step went 7 days ago, because step 2 starts at day 14; at 30 days with the
  // last step 6 days ago it waits for the gap. After step 2 the same rule gives "no-answer" from
  // day 21. Only step 1 asks for approval, "deciding" does not hold a step back, and a closed
  // quotation is "closed" even when a decision is stored.
  const std::vector<Case> cases = {
      {6, 0, "", false, "open", 0, false},
      {7, 0, "", false, "due", 1, true},
      {40, 0, "", false, "due", 1, true},  // the due step follows the log, not the age
      {13, 1, "", false, "waiting", 0, false},
      {14, 1, "", false, "due", 2, false},
      // Step 1 of an old quotation approved late: step 2 waits its own 7 days from then.
      {30, 1, "", false, "waiting", 0, false, 0},
      {30, 1, "", false, "waiting", 0, false, 6},
      {30, 1, "", false, "due", 2, false, 7},
      {20, 2, "", false, "waiting", 0, false},
      {21, 2, "", false, "no-answer", 0, false},
      {10, 0, "deciding", false, "due", 1, true},
      {10, 0, "stop", false, "decided", 0, false},
      {10, 0, "accepted", false, "decided", 0, false},
      {10, 0, "declined", false, "decided", 0, false},
      {10, 0, "revised", false, "decided", 0, false},
      {10, 0, "accepted", true, "closed", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.days << " days, sent " << c.sent << " " << c.lastDaysAgo << " days ago, "
                                      << c.decision);
    Doc d = quote(c.days);
    d.Closed = c.closed;
    std::map<std::string, Decision> dec;
    // An empty decision in the table means no stored entry, not an entry with an empty value; the
    // Decided check below relies on that difference.
    if (!c.decision.empty()) dec["QT1"] = Decision{c.decision, "", {}, ""};
    auto plans = FollowUps({d}, logOf(c.sent, c.lastDaysAgo), decided(dec), kToday);
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_EQ(plans[0].Days, c.days);
    EXPECT_EQ(plans[0].Sent, c.sent);
    EXPECT_EQ(plans[0].State, c.state);
    EXPECT_EQ(plans[0].Stage, c.stage);
    EXPECT_EQ(plans[0].NeedsApproval, c.approval);
    // Skip is for obstacles such as a missing address, so it stays empty in the states where
    // nothing is due as well.
    EXPECT_EQ(plans[0].Skip, "");
    EXPECT_EQ(plans[0].Decided.has_value(), !c.decision.empty());
  }
}

TEST(FollowUps, SkipsExpiredAndAddresslessAndSortsNewestFirst) {
  Doc expired = quote(10, "OLD");
  // One second before the as-at moment is already expired, while an expiry equal to it still
  // counts as valid.
  expired.Expiry = base::Time::UTC(kToday.utc - std::chrono::seconds(1));
  Doc atMoment = quote(10, "EDGE");
  atMoment.Expiry = kToday;  // not yet past
  Doc noMail = quote(8, "NOMAIL");
  noMail.Email = "";
  Doc newer = quote(2, "NEW");
  auto plans = FollowUps({expired, atMoment, noMail, newer}, {}, {}, kToday);
  ASSERT_EQ(plans.size(), 4u);
  EXPECT_EQ(plans[0].Number, "NEW");
  EXPECT_EQ(plans[1].Number, "NOMAIL");
  EXPECT_EQ(plans[1].Skip, "no email address on the quotation, the customer or the delivery details");
  // Equal dates keep their order.
  EXPECT_EQ(plans[2].Number, "OLD");
  // The reason to skip stands beside the state and does not replace it: the step is still due,
  // only held back.
  EXPECT_EQ(plans[2].State, "due");
  EXPECT_EQ(plans[2].Skip, "the quotation has expired");
  EXPECT_EQ(plans[3].Number, "EDGE");
  EXPECT_EQ(plans[3].Skip, "");
}

TEST(FollowUps, LogKeyCutsLongAccountsWithoutSplittingACharacter) {
  std::string ascii(45, 'A');
  // The cut applies to the account, not to the "Q:" prefix, so the longest key part is 42 bytes.
  EXPECT_EQ(LogAccount(ascii), "Q:" + std::string(40, 'A'));
  std::string wide = std::string(39, 'B') + "\xC3\xA9" + "X";  // the 40th byte starts a two-byte character
  // Cutting at 40 bytes would keep the first half of the two-byte character and leave invalid
  // UTF-8, so the whole character goes and 39 bytes remain.
  EXPECT_EQ(LogAccount(wide), "Q:" + std::string(39, 'B'));
  Doc d = quote(15);
  d.Customer = ascii;
  // The log is keyed by the cut account while the document carries all 45 letters. The plan finds
  // step 1 only if FollowUps shortens the account in the same way; otherwise Sent would be 0 and
  // step 1 would go out again.
  Log log{{"Q:" + std::string(40, 'A') + "|QT1", {{"", 0, 1, day("2026-03-01")}}}};
  auto plans = FollowUps({d}, log, {}, kToday);
  EXPECT_EQ(plans[0].Sent, 1);
  EXPECT_EQ(plans[0].Stage, 2);
}

// Takes a plan made with an empty log and sets the step by hand, so the wording of step 2 can be
// tested without logging step 1. State and the other fields stay as FollowUps left them.
Plan planOf(Doc d, int stage) {
  auto plans = FollowUps({std::move(d)}, {}, {}, kToday);
  plans[0].Stage = stage;
  return plans[0];
}

TEST(FollowUpMail, PlaceholdersTotalsAndEscaping) {
  arap::CompanyInfo co{"paldbX", "Demo & Sons", {}, ""};
  Doc d = quote(9);
  // 26 days before kToday, which is the figure {Days} gives further down.
  d.Date = day("2026-03-05", 9);
  d.Name = "Tom & Jerry <Pty>";
  d.Total = 1234.5;
  d.Currency = "USD";
  d.Rep = "Rudo";
  Plan p = planOf(d, 1);
  // No saved templates are passed, so the built-in wording is used. The company name keeps its
  // plain ampersand in the subject, which is not HTML, and is escaped in the body.
  mailer::Message m = Message({}, p, co);
  EXPECT_EQ(m.Subject, "Quotation QT1 from Demo & Sons - your decision");
  EXPECT_THAT(m.To, ElementsAre("buyer@acme.test"));
  EXPECT_THAT(m.HTML, StartsWith("Dear Tom &amp; Jerry &lt;Pty&gt;,<br><br>"));
  EXPECT_THAT(m.HTML, HasSubstr("dated 05 Mar 2026 for <b>USD 1,234.50</b>"));
  EXPECT_THAT(m.HTML, ::testing::EndsWith("Kind regards,<br>Rudo<br>Demo &amp; Sons"));

  struct Case {
    double total;
    std::string cur, want;
  };
  // A zero total is worded instead of printed as 0.00, and a missing currency leaves the number
  // alone with no stray space before it.
  for (const Case& c : std::vector<Case>{{0, "USD", "the amount quoted"}, {1234.5, "", "1,234.50"}}) {
    Plan q = p;
    q.Total = c.total;
    q.Currency = c.cur;
    EXPECT_EQ(fill("{QuoteTotal}", "X", false, q), c.want);
  }
  Plan anon = p;
  // With no name or contact the greeting turns impersonal, and an empty Rep drops its whole line,
  // so no blank line is left above the company.
  anon.Name = anon.Contact = anon.Rep = "";
  EXPECT_THAT(Message({}, anon, co).HTML, StartsWith("Dear Sir/Madam,"));
  EXPECT_THAT(Message({}, anon, co).HTML, ::testing::EndsWith("Kind regards,<br>Demo &amp; Sons"));
  // One pass: texts put in are not read again, and unknown names stay.
  Plan tricky = p;
  tricky.Name = "{Company}";
  // The customer's name is itself a placeholder here; a second pass would turn it into "Co".
  EXPECT_EQ(fill("{CustomerName} {Other} {Days} {Rep}{Expiry}", "Co", false, tricky), "{Company} {Other} 26 Rudo - ");
  tricky.Expiry = day("2026-04-04");
  EXPECT_EQ(fill("{Expiry}", "Co", true, tricky), ", valid until 04 Apr 2026");
}

TEST(FollowUpMail, SavedWordingServesTheStepsItHas) {
  arap::CompanyInfo co{"paldbX", "Co", {}, ""};
  // Templates are taken by step: the first serves step 1, and step 2 falls back to the built-in
  // wording because the list has no second entry.
  std::vector<Template> one = {{"First {QuoteNo}", "Body one"}};
  EXPECT_EQ(Message(one, planOf(quote(9), 1), co).Subject, "First QT1");
  EXPECT_EQ(Message(one, planOf(quote(15), 2), co).Subject, "Following up: quotation QT1 - Co");
  EXPECT_EQ(Message({}, planOf(quote(15), 2), co).Subject, "Following up: quotation QT1 - Co");
}

TEST(Resolve, CashSalesAndCustomerRecords) {
  arap::ContactInfo record{"Acme Ltd", "accounts@acme.test", "+263 4 123 4567", "Ms Accounts"};
  {
    // A walk-in sale under the cash name: the buyer typed on the document, nothing of the record.
    Doc d = quote(3);
    d.Name = "Cash Sales";
    d.Email = d.EmailFrom = "";
    // The first block, "Cash", is itself a cash name and is passed over, so the name comes from
    // the first line of the second. The house number 12 is not taken for a phone number, and the
    // full stop after the address is dropped.
    d.Delivery = {"Cash", "Acme Traders\r\n12 Fife Avenue, call 077 123 4567\r\nbuyer@traders.test."};
    Resolve(d, arap::ContactInfo{"Cash sales", "till@shop.test", "000", "Till"});
    EXPECT_EQ(d.Name, "Acme Traders");
    EXPECT_EQ(d.Email, "buyer@traders.test");
    EXPECT_EQ(d.EmailFrom, "delivery");
    EXPECT_EQ(d.Phone, "077 123 4567");
    // The record's contact "Till" must not leak in, since it belongs to the shop's account and not
    // to this buyer.
    EXPECT_EQ(d.Contact, "");
  }
  {
    // The record is the shared walk-in account and the document gives no address.
    Doc d = quote(3);
    d.Customer = "WALK";
    d.Name = "";
    d.Email = "";
    // The record's name may fill the gap, but its address may not: it is shared by walk-in buyers,
    // so the quotation would reach the wrong mailbox.
    Resolve(d, arap::ContactInfo{"Walk-in customer", "shop@x.test", "", ""});
    EXPECT_EQ(d.Email, "");
    EXPECT_EQ(d.Name, "Walk-in customer");
  }
  {
    // A normal customer: what the document lacks comes from the record.
    Doc d = quote(3);
    d.Email = d.EmailFrom = "";
    Resolve(d, record);
    EXPECT_EQ(d.Email, "accounts@acme.test");
    // EmailFrom tells where the address was found: "customer" for the record, "delivery" for the
    // text typed on the document.
    EXPECT_EQ(d.EmailFrom, "customer");
    EXPECT_EQ(d.Phone, "+263 4 123 4567");
    EXPECT_EQ(d.Contact, "Ms Accounts");
  }
}

TEST(Resolve, TextHelpers) {
  // Texts are searched in order and the first address wins, without the angle brackets and the
  // stop around it.
  EXPECT_EQ(FindEmail({"no address", "Anna Moyo <anna.moyo@x.co.zw>.", "b@y.test"}), "anna.moyo@x.co.zw");
  EXPECT_EQ(FindEmail({"ends with a stop: sales@acme.test."}), "sales@acme.test");
  EXPECT_EQ(FindEmail({"nothing here"}), "");
  EXPECT_EQ(FindPhone({"call +263 77 123 4567 today"}), "+263 77 123 4567");
  EXPECT_EQ(FindPhone({"box 12"}), "");
  EXPECT_EQ(FirstLine("\r\n  \n  Acme  \r\nRoad"), "Acme");
  EXPECT_EQ(FirstLine(" \n "), "");
  for (const char* cash : {"CASH", "Walk in", "walk-in customer", "Counter sale", "COD", "Retail Customer"})
    EXPECT_TRUE(LooksCash(cash)) << cash;
  // Cash words count only as whole words: these names begin with "Cash" and "Cod" but are ordinary
  // customers.
  for (const char* normal : {"Cashel Farms", "Codrington Ltd", "Acme"}) EXPECT_FALSE(LooksCash(normal)) << normal;
  // A lone dash passes as a name because the table and column settings use it to switch an entry
  // off.
  EXPECT_TRUE(ValidName("-"));
  EXPECT_TRUE(ValidName("tbl_Quote2"));
  EXPECT_FALSE(ValidName(""));
  EXPECT_FALSE(ValidName("tbl Quote"));
  EXPECT_FALSE(ValidName("x]"));
  // Semicolons and commas both separate; entries are trimmed and empty ones dropped, so doubled or
  // trailing separators do no harm.
  EXPECT_THAT(splitList(" 2; 7,, QUO ,"), ElementsAre("2", "7", "QUO"));
}

TEST(OpenOrders, OpenOnesByCustomerInOrder) {
  auto order = [](std::string no, std::string cust, bool closed) {
    Doc d;
    d.Kind = "ORDER";
    d.Number = std::move(no);
    d.Customer = std::move(cust);
    d.Closed = closed;
    d.Currency = "USD";
    d.Total = 10;
    d.Delivery = {"Gate 2", "Mon only"};
    return d;
  };
  // Customers are grouped by upper-cased code, so "acme" and "Acme" share one list. The closed SO3
  // and the order without a customer are left out, and SO2 stays ahead of SO1 because the given
  // order is kept, not sorted by number.
  auto m = OpenOrders({order("SO2", "acme", false), order("SO3", "ACME", true), order("SO4", "", false),
                       order("SO1", "Acme", false)});
  ASSERT_EQ(m.size(), 1u);
  ASSERT_EQ(m["ACME"].size(), 2u);
  EXPECT_EQ(m["ACME"][0].Doc, "SO2");
  EXPECT_EQ(m["ACME"][0].Ref, "Gate 2, Mon only");
  EXPECT_EQ(m["ACME"][1].Doc, "SO1");
}

TEST(Decisions, EachEntryIsReadOnItsOwnAndASaveMergesIntoWhatIsStored) {
  // One entry that cannot be read: the others are read, and it holds its quotation back, since it
  // may have said "stop".
  const std::string stored = R"({"QT1":{"decision":"stop","note":"","at":"2026-03-02T10:00:00Z","by":"ann"},)"
                             R"("QT2":{"decision":7,"at":"yesterday"},"QT3":"revised"})";
  // QT2 fails on a number where text is expected and QT3 on being a bare string instead of an
  // object.
  auto d = ReadDecisions(stored);
  ASSERT_TRUE(d) << d.error().text();
  ASSERT_EQ(d->Read.size(), 1u);
  EXPECT_EQ(d->Read.at("QT1").Value, "stop");
  EXPECT_EQ(d->Unreadable, (std::set<std::string>{"QT2", "QT3"}));
  auto plans = FollowUps({quote(10, "QT1"), quote(9, "QT2"), quote(8, "QT4")}, {}, *d, kToday);
  ASSERT_EQ(plans.size(), 3u);
  EXPECT_EQ(plans[0].Number, "QT4");
  EXPECT_EQ(plans[0].Skip, "");
  EXPECT_EQ(plans[1].Number, "QT2");
  EXPECT_EQ(plans[1].State, "due");
  // The quotation still shows as due, so the held-back step stays visible in the plan together
  // with its reason.
  EXPECT_EQ(plans[1].Skip, kUnreadableDecision);
  EXPECT_EQ(plans[2].State, "decided");

  // A decision saved is merged: every other entry stays exactly as stored, also those that cannot
  // be read; removing one leaves the others.
  auto merged = MergeDecision(stored, "QT4", Decision{"accepted", "yes", day("2026-03-30"), "bo"});
  ASSERT_TRUE(merged) << merged.error().text();
  auto again = ReadDecisions(*merged).value();
  EXPECT_EQ(again.Read.at("QT1").Value, "stop");
  EXPECT_EQ(again.Read.at("QT4").Note, "yes");
  EXPECT_EQ(again.Unreadable, (std::set<std::string>{"QT2", "QT3"}));
  // Compared as parsed JSON, so a merge may change the spacing of the text but not the content of
  // an entry it could not read.
  EXPECT_EQ(base::ParseJson(*merged)->at("QT2"), base::ParseJson(stored)->at("QT2"));
  auto removed = ReadDecisions(MergeDecision(*merged, "QT1", std::nullopt).value()).value();
  EXPECT_FALSE(removed.Read.contains("QT1"));
  EXPECT_TRUE(removed.Read.contains("QT4"));
  // Empty text counts as no decisions yet, and removing an entry that is not there is no error.
  EXPECT_TRUE(ReadDecisions(MergeDecision("", "QT9", std::nullopt).value())->Read.empty());

  // A text that is no JSON object is damaged: nothing is read and nothing can be merged into it.
  for (const char* bad : {"{not json", "[1,2]"}) {
    EXPECT_THAT(ReadDecisions(bad).error().text(), StartsWith("the saved quotation decisions are damaged")) << bad;
    // The merge refuses, because writing a fresh object over damaged text would lose whatever
    // decisions it held.
    EXPECT_FALSE(MergeDecision(bad, "QT1", std::nullopt)) << bad;
  }
  EXPECT_TRUE(ReadDecisions("  ")->Read.empty());
}

// Runs Send against a new store for each test, once per kind of store. LogStore wraps the real
// one: it keeps the rows added and closed for checking and can make either write fail on demand.
class Sending : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    auto f = testsupport::FreshStore(GetParam(), tmp_.path());
    ASSERT_TRUE(f);
    st_ = std::make_unique<testsupport::LogStore>(f);
  }
  // Steps logged as done, by account and document number; the flag says whether rows of test mode
  // count.
  std::map<std::string, int64_t> logged(bool test) {
    return st_->SentStages(base::Ctx::Background(), "paldbX", test).value();
  }
  // The same log with its times, in the form FollowUps takes, so a test can send and then plan
  // again.
  Log steps(bool test) { return st_->SentSteps(base::Ctx::Background(), "paldbX", test).value(); }
  // Declared before st_, so the store is destroyed before the directory that holds it.
  lumeo::testing::TempDir tmp_;
  std::unique_ptr<testsupport::LogStore> st_;
  arap::CompanyInfo co_{"paldbX", "Demo", {}, ""};
  std::vector<mailer::Message> mails_;
  // Stands for a mail server that accepts everything; mails_ shows what would have gone out.
  SendFunc ok_ = [this](const mailer::Message& m) {
    mails_.push_back(m);
    return base::Status{};
  };
};

TEST_P(Sending, LogsSendingThenSentAndTheNextPlanWaits) {
  Plan p = FollowUps({quote(8)}, {}, {}, kToday)[0];
  // The empty test address means a live send. The row is written as SENDING before the mail and
  // closed afterwards, so a run that stops in between leaves a trace that prevents a second mail.
  ASSERT_TRUE(Send(base::Ctx::Background(), *st_, {}, "", co_, p, ok_));
  ASSERT_EQ(mails_.size(), 1u);
  ASSERT_EQ(st_->added.size(), 1u);
  EXPECT_EQ(st_->added[0].Status, "SENDING");
  EXPECT_EQ(st_->added[0].Account, "Q:ACME");
  EXPECT_EQ(st_->added[0].To, "buyer@acme.test");
  ASSERT_EQ(st_->closed.size(), 1u);
  EXPECT_EQ(st_->closed[0].Status, "SENT");
  auto next = FollowUps({quote(8)}, steps(false), {}, kToday);
  EXPECT_EQ(next[0].State, "waiting");
}

TEST_P(Sending, TestModeGoesToTheTestAddressAndCountsOnlyInTestMode) {
  Plan p = FollowUps({quote(8)}, {}, {}, kToday)[0];
  ASSERT_TRUE(Send(base::Ctx::Background(), *st_, {}, "qa@office.test, boss@office.test", co_, p, ok_));
  ASSERT_EQ(mails_.size(), 1u);
  // The subject names the real recipient, as the mail itself goes only to the test addresses.
  EXPECT_THAT(mails_[0].Subject, StartsWith("[TEST - would go to buyer@acme.test] Quotation QT1"));
  EXPECT_THAT(mails_[0].To, ElementsAre("qa@office.test", "boss@office.test"));
  EXPECT_EQ(st_->closed.at(0).Status, "TEST");
  // A trial must not use up the step: the live log still shows nothing sent.
  EXPECT_TRUE(logged(false).empty());
  EXPECT_EQ(logged(true).at("Q:ACME|QT1"), 1);
}

TEST_P(Sending, RefusalsAndFailures) {
  Doc noMail = quote(8);
  noMail.Email = "";
  Plan skipped = FollowUps({noMail}, {}, {}, kToday)[0];
  EXPECT_EQ(Send(base::Ctx::Background(), *st_, {}, "", co_, skipped, ok_).error().text(), "nothing to send for QT1");
  // At 3 days no step is due yet, so Stage is 0 and Send has nothing to do, even though the
  // address is good.
  Plan open = FollowUps({quote(3)}, {}, {}, kToday)[0];
  EXPECT_EQ(Send(base::Ctx::Background(), *st_, {}, "", co_, open, ok_).error().text(), "nothing to send for QT1");
  Plan p = FollowUps({quote(8)}, {}, {}, kToday)[0];
  // Changed after planning, so Skip is still empty and step 1 is due; only Send's own check of the
  // address can catch it.
  p.Email = "not an address";
  EXPECT_EQ(Send(base::Ctx::Background(), *st_, {}, "", co_, p, ok_).error().text(), "no email address");
  // All three refusals come before the first log write, so they leave no row behind.
  EXPECT_TRUE(st_->added.empty());
  EXPECT_TRUE(mails_.empty());

  // The mail server refuses: the row ends FAILED and the step stays due.
  Plan due = FollowUps({quote(8)}, {}, {}, kToday)[0];
  auto refused = Send(base::Ctx::Background(), *st_, {}, "", co_, due,
                      [](const mailer::Message&) { return base::Status(base::Err("550 mailbox unavailable")); });
  EXPECT_EQ(refused.error().text(), "550 mailbox unavailable");
  // A refused mail must be distinguishable from a failed log write, since only the latter has to
  // stop the run.
  EXPECT_FALSE(arap::IsErrLog(refused.error()));
  EXPECT_EQ(st_->closed.back().Status, "FAILED");
  EXPECT_EQ(st_->closed.back().Message, "550 mailbox unavailable");
  // A FAILED row does not count as sent, so the next plan offers the same step again.
  EXPECT_EQ(FollowUps({quote(8)}, steps(false), {}, kToday)[0].State, "due");
}

TEST_P(Sending, LogWritesThatFailStopTheRun) {
  Plan p = FollowUps({quote(8)}, {}, {}, kToday)[0];
  st_->failAdd = true;
  auto first = Send(base::Ctx::Background(), *st_, {}, "", co_, p, ok_);
  ASSERT_FALSE(first);
  EXPECT_TRUE(arap::IsErrLog(first.error()));
  EXPECT_EQ(first.error().text(), "could not write the reminder log: the disk is full");
  // Without the SENDING row nothing may go out, or the mail would leave no record and could be
  // repeated.
  EXPECT_TRUE(mails_.empty());

  // The closing write fails after the e-mail went: the run must stop; the row stays SENDING and
  // keeps counting as done.
  st_->failAdd = false;
  st_->failClose = true;
  auto closing = Send(base::Ctx::Background(), *st_, {}, "", co_, p, ok_);
  ASSERT_FALSE(closing);
  // The error must still be recognised after a caller has wrapped it with more text.
  EXPECT_TRUE(arap::IsErrLog(closing.error().Wrap("sending QT1")));
  EXPECT_EQ(mails_.size(), 1u);
  EXPECT_EQ(logged(false).at("Q:ACME|QT1"), 1);

  // After a failed send a failed closing write is not the error.
  auto both = Send(base::Ctx::Background(), *st_, {}, "", co_, p,
                   [](const mailer::Message&) { return base::Status(base::Err("connection refused")); });
  // failClose is still set here, so both the mail and the closing write fail, and the mail's error
  // is the one reported.
  EXPECT_EQ(both.error().text(), "connection refused");
}

// Each Sending test runs once per store, and StoreName puts the store into the test's name.
INSTANTIATE_TEST_SUITE_P(Stores, Sending, testsupport::kBothStores, testsupport::StoreName);

}  // namespace
}  // namespace lumeo::quotes

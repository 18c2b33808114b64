// The reminder run over a connection of the test's own (settings, companies, ledgers and
// quotations held in memory; the store each of the two, the own database on a stand-in of the
// test's own) on a fixed clock: the sending window, the chosen companies, the per-run maximum, the
// quotation follow-ups, the run-stopping log failures, two runs at once and long recipient lists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent/agent.h"
#include "store/file.h"
#include "support/both_stores.h"
#include "support/log_store.h"
#include "support/temp_env.h"

namespace lumeo::agent {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Map = std::map<std::string, std::string>;

// 2026-04-01 is a Wednesday; the zone is two hours east of UTC.
base::SysTime at(int day, int hour, int minute) {
  // The offset in seconds must match the zone that SetUp installs: at(1, 10, 0) is then 10:00 on
  // the run's clock and 08:00 UTC.
  return base::FromCivil(base::Civil{2026, 4, day, hour, minute, 0, 0}, 2 * 3600);
}

// Open and OpenBase get the same amount, as for an item already in the company's base currency.
arap::Item item(std::string doc, int64_t days, double open) {
  arap::Item it;
  it.Doc = std::move(doc);
  it.DaysOver = days;
  it.Open = it.OpenBase = open;
  it.Currency = "USD";
  return it;
}

// The name is built from the account, which gives the "A1 Ltd" of the expected lines.
arap::Party party(std::string account, std::vector<arap::Item> items, std::string email = "ap@cust.test") {
  arap::Party p;
  p.Account = account;
  p.Name = account + " Ltd";
  p.Email = std::move(email);
  // Must run before items is moved into the party. Only items past due count: 10 days over with
  // 100 open adds 100, while 0 days or fewer adds nothing.
  for (auto& it : items)
    if (it.DaysOver > 0) p.Overdue += it.OpenBase;
  p.Items = std::move(items);
  return p;
}

// Everything the run reaches outside itself, answered from memory and recorded for the checks. A
// copy has its own maps and records but shares the store pointer until that is replaced, which the
// test with two runs relies on.
class FakeEnv : public Env {
 public:
  Map settings;
  std::vector<kdb::Company> companies;
  std::map<std::string, std::vector<arap::Party>> ledgers;  // by database
  std::map<std::string, std::vector<quotes::Doc>> quoteDocs;
  std::shared_ptr<testsupport::LogStore> store;
  std::vector<mailer::Message> sent;
  std::vector<std::string> emailLog;  // "kind status to"
  std::set<std::string> refuse;       // addresses the mail server refuses
  std::set<std::string> unreadable;   // setting prefixes whose read fails
  // Called on the thread that runs the reminder run, also for a message that is then refused.
  std::function<void()> beforeSend;   // runs before each message goes
  bool companiesRead = false;

  base::Result<std::map<std::string, std::string>> Settings(const base::Ctx&, std::string_view prefix) override {
    // The prefix asked for must begin with the unreadable one: "QD." blocks a read of "QD." or of
    // anything longer, but not of a shorter prefix.
    for (const std::string& u : unreadable)
      if (prefix.starts_with(u)) return base::Err("the settings are locked");
    Map out;
    for (const auto& [k, v] : settings)
      if (k.starts_with(prefix)) out[k] = v;
    return out;
  }
  // A missing key and an empty value look the same to the caller, and the unreadable prefixes do
  // not apply here.
  std::string Setting(const base::Ctx&, std::string_view key) override {
    auto it = settings.find(std::string(key));
    return it == settings.end() ? "" : it->second;
  }
  // Empty settings are enough, because Send below ignores them.
  MailResult Mail(const base::Ctx&) override { return {}; }
  base::Result<std::shared_ptr<store::Store>> Store() override { return std::shared_ptr<store::Store>(store); }
  base::Result<std::vector<kdb::Company>> Companies(const base::Ctx&) override {
    companiesRead = true;
    return companies;
  }
  base::Status LogEmail(const base::Ctx& ctx, std::string_view kind, std::string_view to, std::string_view subject,
                        std::string_view status, std::string_view message) override {
    // Recorded before the store is asked, so a row is listed here even when the store then fails
    // to write it.
    emailLog.push_back(std::string(kind) + " " + std::string(status) + " " + std::string(to));
    return store->LogEmail(ctx, kind, to, subject, status, message);
  }
  base::Status Ledger(const base::Ctx&, store::Store*, const kdb::Company& co, const base::Time&,
                      arap::Ledger& out) override {
    auto it = ledgers.find(co.DB);
    // A database without an entry is a read error. For a company that owes nothing, the entry must
    // exist and be empty.
    if (it == ledgers.end()) return base::Err("the customer table was not found");
    out.DB = co.DB;
    out.Company = co.Name;
    out.Parties = it->second;
    return {};
  }
  arap::CompanyInfo Letterhead(const base::Ctx&, store::Store*, std::string_view db) override {
    return {std::string(db), "Letterhead", {}, ""};
  }
  base::Result<std::vector<quotes::Doc>> Documents(const base::Ctx&, store::Store*, std::string_view db,
                                                   std::string_view kind, const base::Time&,
                                                   quotes::Mapping& m) override {
    // Other kinds of document come back empty and leave the mapping untouched.
    if (kind != quotes::kQuote) return std::vector<quotes::Doc>{};
    m.OK = true;
    auto it = quoteDocs.find(std::string(db));
    // Unlike a ledger, a database without an entry simply has no quotations.
    return it == quoteDocs.end() ? std::vector<quotes::Doc>{} : it->second;
  }
  std::map<std::string, arap::ContactInfo> Contacts(const base::Ctx&, store::Store*, std::string_view) override {
    // The key is in capitals while the quotations below name the customer "acme"; their follow-ups
    // still reach this address, so the run matches the two without regard to letter case.
    return {{"ACME", {"Acme Ltd", "buyer@acme.test", "", ""}}};
  }
  base::Status Send(const mailer::Settings&, const mailer::Message& m, const base::Ctx&) override {
    // The hook comes first, so it can cancel or hold the run while a letter is on its way. Only
    // accepted messages reach sent; the refusal looks at the To addresses and not at the copies.
    if (beforeSend) beforeSend();
    for (const auto& to : m.To)
      if (refuse.contains(to)) return base::Err("550 5.1.1 no such mailbox");
    sent.push_back(m);
    return {};
  }
};

// Runs each test once per kind of store, whose name is the parameter. Some tests call SetUp again
// by hand to start over, so it has to replace all state and not add to it.
class Runs : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // Drops the records, hooks and failures that an earlier round left behind.
    env_ = FakeEnv{};
    // A Wednesday at 10:00 lies inside the default sending hours, so a test that does not move the
    // clock is never held back by them.
    clock_ = std::make_shared<base::FakeClock>(at(1, 10, 0));
    base::SetClock(clock_);
    base::SetZone(std::make_shared<base::FixedZone>(2 * 3600));
    shared_ = testsupport::FreshStore(GetParam(), tmp_.path());
    ASSERT_TRUE(shared_);
    // The wrapper can be told to fail its writes, while shared_ still reads the same store
    // directly.
    env_.store = std::make_shared<testsupport::LogStore>(shared_);
    // Follow-ups are switched off by the "0" and not by leaving the key out: the tests that want
    // them erase it.
    env_.settings = {{"AR.Enabled", "1"}, {"AR.Companies", "paldbA"}, {"QT.Auto", "0"}};
    env_.refuse = {"refuse@cust.test"};
    env_.companies = {{"paldbA", "Alpha", "USD", {}, ""}, {"paldbB", "Beta", "USD", {}, ""},
                      {"paldbC", "Gamma", "USD", {}, ""}};
    // Each company starts with one letter due, so a plain run of paldbA alone sends exactly one.
    env_.ledgers["paldbA"] = {party("A1", {item("INV1", 10, 100)})};
    env_.ledgers["paldbB"] = {party("B1", {item("INV2", 10, 100)})};
    env_.ledgers["paldbC"] = {party("C1", {item("INV3", 10, 100)})};
  }
  void TearDown() override {
    // The clock and the zone are set outside this fixture and would otherwise stay in force for
    // the tests that follow.
    base::SetClock(nullptr);
    base::SetZone(nullptr);
  }
  // Without arguments this is a scheduled run over the chosen companies; a manual run names its
  // company.
  RunOutcome go(bool manual = false, std::string db = "", base::Ctx ctx = base::Ctx::Background()) {
    return run(ctx, env_, manual, db);
  }

  // The store as a second process opens it: the same file opened again, or the same own database.
  std::shared_ptr<store::Store> again() {
    if (GetParam() == testsupport::kOwnDatabase) return shared_;
    // The cast is to a reference, so a store of another type throws here instead of giving a null
    // pointer.
    auto f = store::OpenFile(dynamic_cast<store::File&>(*shared_).Path, "TEST|PC");
    EXPECT_TRUE(f);
    return f ? *f : nullptr;
  }

  lumeo::testing::TempDir tmp_;
  std::shared_ptr<base::FakeClock> clock_;
  std::shared_ptr<store::Store> shared_;
  FakeEnv env_;
};

// The opening hour is included and the closing hour is not: 08:00 and 16:59 send, 17:00 does not.
// A blank hour takes its default, but an unreadable one becomes 0, so a closing hour of "five"
// shuts the window for the whole day. A manual run passes over the switch, the hours and the
// weekend alike.
TEST_P(Runs, SendingWindowAndSwitch) {
  struct Case {
    std::string name;
    base::SysTime when;
    Map settings;
    bool manual;
    std::string line;  // the only line, or "" when the run proceeds
  };
  const std::string outside = "Outside sending hours (08:00-17:00).";
  const std::vector<Case> cases = {
      {"07:59", at(1, 7, 59), {}, false, outside},
      {"08:00", at(1, 8, 0), {}, false, ""},
      {"16:59", at(1, 16, 59), {}, false, ""},
      {"17:00", at(1, 17, 0), {}, false, outside},
      {"blank opening hour is 8", at(1, 7, 0), {{"AR.SendFrom", " "}}, false, outside},
      {"unreadable closing hour is 0", at(1, 12, 0), {{"AR.SendTo", "five"}}, false,
       "Outside sending hours (08:00-00:00)."},
      {"other hours", at(1, 6, 30), {{"AR.SendFrom", "6"}, {"AR.SendTo", "7"}}, false, ""},
      {"Saturday", at(4, 10, 0), {}, false, "Weekend - reminders go out on weekdays only."},
      {"Sunday, weekdays set to 1", at(5, 10, 0), {{"AR.Weekdays", "1"}}, false,
       "Weekend - reminders go out on weekdays only."},
      {"Saturday, every day allowed", at(4, 10, 0), {{"AR.Weekdays", "0"}}, false, ""},
      {"switched off", at(1, 10, 0), {{"AR.Enabled", "0"}}, false, "Background reminders are switched off."},
      {"switch missing", at(1, 10, 0), {{"AR.Enabled", ""}}, false, "Background reminders are switched off."},
      {"manual: off, outside hours, weekend", at(4, 22, 0), {{"AR.Enabled", "0"}}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh store: once INV1 is logged as sent, a later case would find nothing
    // to send and its count would be 0. The test framework adds its own SetUp before the loop and
    // TearDown after it, which does no harm.
    SetUp();
    clock_->Set(c.when);
    // Assigned by key, so a case can replace what SetUp has put in, such as AR.Enabled.
    for (const auto& [k, v] : c.settings) env_.settings[k] = v;
    RunOutcome r = go(c.manual, c.manual ? "paldbA" : "");
    ASSERT_TRUE(r.status) << r.status.error().text();
    if (!c.line.empty()) {
      // Exactly one line: a run that is held back gives its reason and no closing "Done" line.
      EXPECT_THAT(r.result.Lines, ElementsAre(c.line));
      EXPECT_TRUE(env_.sent.empty());
    } else {
      EXPECT_EQ(r.result.Sent, 1);
      EXPECT_EQ(r.result.Lines.back(), "Done: 1 sent, 0 failed, 0 skipped.");
    }
    TearDown();
  }
}

TEST_P(Runs, ChosenCompaniesAndOneCompany) {
  // Blanks around a name, empty entries and letter case do not matter. The companies go in the
  // order of the company list, so Alpha comes before Beta although paldbb is written first.
  env_.settings["AR.Companies"] = " paldbb ;;PALDBA; ";
  RunOutcome r = go();
  ASSERT_TRUE(r.status);
  EXPECT_THAT(r.result.Lines,
              ElementsAre("Alpha / A1 Ltd: reminder 1 sent (INV1)", "Beta / B1 Ltd: reminder 1 sent (INV2)",
                          "Done: 2 sent, 0 failed, 0 skipped."));
  EXPECT_THAT(env_.emailLog, ElementsAre("REMINDER SENT ap@cust.test", "REMINDER SENT ap@cust.test"));

  // A named company goes whether or not it is chosen, and alone.
  r = go(true, "PALDBC");
  EXPECT_THAT(r.result.Lines, ElementsAre("Gamma / C1 Ltd: reminder 1 sent (INV3)", "Done: 1 sent, 0 failed, 0 skipped."));

  // A company whose ledger cannot be read is reported and passed over.
  env_.companies.insert(env_.companies.begin(), kdb::Company{"paldbZ", "Zulu", "USD", {}, ""});
  // A new account and invoice, because the first run has already sent and logged the letter for
  // INV1.
  env_.ledgers["paldbA"] = {party("A2", {item("INV5", 10, 100)})};
  env_.settings["AR.Companies"] = "paldbZ;paldbA";
  r = go();
  // The company that could not be read gets a line of its own but is not counted, so the total
  // still says 0 failed.
  EXPECT_THAT(r.result.Lines, ElementsAre("Zulu: the customer table was not found",
                                          "Alpha / A2 Ltd: reminder 1 sent (INV5)", "Done: 1 sent, 0 failed, 0 skipped."));
}

TEST_P(Runs, MaximumSkipsAndFailures) {
  // The maximum counts attempts, not successes: A1 sent and A3 refused make 2, the skipped A2
  // costs nothing, and the run stops before A4. The stop line then takes the place of the "Done"
  // line.
  env_.settings["AR.MaxPerRun"] = "2";
  env_.settings["AR.MinOverdue"] = "abc";  // counts as 1
  env_.ledgers["paldbA"] = {party("A1", {item("INV1", 10, 100)}), party("A2", {item("INV2", 10, 0.5)}),
                            party("A3", {item("INV3", 10, 100)}, "refuse@cust.test"),
                            party("A4", {item("INV4", 10, 100)})};
  RunOutcome r = go();
  ASSERT_TRUE(r.status);
  EXPECT_THAT(r.result.Lines,
              ElementsAre("Alpha / A1 Ltd: reminder 1 sent (INV1)",
                          "Alpha / A2 Ltd: skipped - overdue 0.50 is below the minimum 1.00",
                          "Alpha / A3 Ltd: FAILED - 550 5.1.1 no such mailbox",
                          "Stopped at 2 emails for this run; the rest go next run."));
  EXPECT_EQ(r.result.Sent, 1);
  EXPECT_EQ(r.result.Failed, 1);
  EXPECT_EQ(r.result.Skipped, 1);
  // A skipped customer leaves no row in the e-mail log; a refused letter does.
  EXPECT_THAT(env_.emailLog, ElementsAre("REMINDER SENT ap@cust.test", "REMINDER FAILED refuse@cust.test"));

  // The next run picks up where this one stopped; the failed letter is tried again.
  r = go();
  EXPECT_THAT(r.result.Lines, Contains("Alpha / A4 Ltd: reminder 1 sent (INV4)"));
  EXPECT_THAT(r.result.Lines, Contains("Alpha / A3 Ltd: FAILED - 550 5.1.1 no such mailbox"));
  EXPECT_THAT(r.result.Lines, Not(Contains(HasSubstr("A1 Ltd"))));
}

TEST_P(Runs, ErrorsThatEndTheRun) {
  env_.settings["AR.TestMode"] = "1";
  // Not empty, but without one usable address, which counts the same as no test address.
  env_.settings["AR.TestTo"] = " ; not-an-address";
  RunOutcome r = go();
  EXPECT_EQ(r.status.error().text(), "test mode is on but no test email address is set");
  // Has to be checked before the next go(), because the flag is not reset between runs.
  EXPECT_FALSE(env_.companiesRead) << "before any company is looked at";

  env_.settings["AR.TestMode"] = "0";
  env_.ledgers["paldbA"] = {party("A1", {item("INV1", 10, 100)}), party("A2", {item("INV2", 10, 100)})};
  // The reminder log is written before the letter goes, so when that write fails nothing has been
  // sent and the run ends without trying A2. Sending first could leave a letter that no log knows
  // of, and the next run would send it again.
  env_.store->failAdd = true;
  r = go();
  ASSERT_FALSE(r.status);
  EXPECT_TRUE(arap::IsErrLog(r.status.error()));
  EXPECT_THAT(r.result.Lines, ElementsAre("Alpha / A1 Ltd: could not write the reminder log: the disk is full - "
                                          "stopped this run so nothing is sent twice"));
  EXPECT_EQ(r.result.Failed, 1);
  EXPECT_TRUE(env_.sent.empty());

  // The deadline is tested before each planned letter.
  env_.store->failAdd = false;
  base::Ctx over = base::Ctx::Background().WithCancel();
  // Cancels while A1's letter is being sent. The context was passed by value, so its copies share
  // the cancelled state. A1 is still finished and logged, and the run stops before A2.
  env_.beforeSend = [&] { over.Cancel(); };
  r = go(false, "", over);
  // Running out of time is no error: what is left is still due at the next run.
  EXPECT_TRUE(r.status);
  EXPECT_THAT(r.result.Lines, ElementsAre("Alpha / A1 Ltd: reminder 1 sent (INV1)",
                                          "Stopped: the run took too long; the rest go next run."));
}

TEST_P(Runs, QuotationFollowUpsGoFirstAndCountTowardsTheMaximum) {
  quotes::Doc q;
  q.Kind = "QUOTE";
  q.DB = "paldbA";
  q.Number = "QT7";
  q.Customer = "acme";
  // Fifteen days old with step 1 logged seven days ago, which makes step 2 due on the fixed clock.
  q.Date = base::Time::UTC(base::Now() - std::chrono::hours(24 * 15));
  env_.quoteDocs["paldbA"] = {q};
  // Step 1 was approved and sent a week ago; step 2 goes without approval.
  const base::Time weekAgo = base::Time::Local(base::Now() - std::chrono::hours(24 * 7));
  ASSERT_TRUE(env_.store->AddReminder(base::Ctx::Background(),
                                      {weekAgo, "paldbA", "Q:acme", "QT7", 1, "buyer@acme.test", "SENT", ""}));
  testsupport::DateTheLog(GetParam(), weekAgo);
  env_.settings["AR.MaxPerRun"] = "1";

  env_.settings["QT.Auto"] = "0";
  RunOutcome off = go();
  // The single letter reaches the maximum of 1, yet the line says "Done": the stop line appears
  // only when something is still waiting.
  EXPECT_THAT(off.result.Lines, ElementsAre("Alpha / A1 Ltd: reminder 1 sent (INV1)", "Done: 1 sent, 0 failed, 0 skipped."));

  // Starts over with an empty log in which INV1 is due again. Otherwise A1 would have nothing to
  // send, and the test could not show that the quotation goes before it.
  SetUp();
  env_.quoteDocs["paldbA"] = {q};
  ASSERT_TRUE(env_.store->AddReminder(base::Ctx::Background(),
                                      {weekAgo, "paldbA", "Q:acme", "QT7", 1, "buyer@acme.test", "SENT", ""}));
  testsupport::DateTheLog(GetParam(), weekAgo);
  env_.settings["AR.MaxPerRun"] = "1";
  // A missing QT.Auto means on, whereas a blank AR.Enabled means off.
  env_.settings.erase("QT.Auto");
  RunOutcome on = go();
  // The follow-up takes the only place, so A1's letter waits for the next run.
  EXPECT_THAT(on.result.Lines, ElementsAre("Alpha / quotation QT7: follow-up 2 sent",
                                           "Stopped at 1 emails for this run; the rest go next run."));
  ASSERT_EQ(env_.sent.size(), 1u);
  EXPECT_THAT(env_.sent[0].To, ElementsAre("buyer@acme.test"));
  EXPECT_TRUE(env_.emailLog.empty()) << "follow-ups write no e-mail log row";
}

// A manual run ("Send now") started while a background run is sending the same company: the
// second finds the company claimed and leaves it, so no letter goes twice.
TEST_P(Runs, TwoRunsAtOnceSendEachLetterOnce) {
  env_.ledgers["paldbA"] = {party("A1", {item("INV1", 10, 100)}), party("A2", {item("INV2", 20, 100)}),
                            party("A3", {item("INV3", 65, 100)})};
  // Copied before beforeSend is set, so the second run does not get the hook. The copied store
  // pointer is replaced on the next line, so the second run has a log store of its own.
  FakeEnv other = env_;
  other.store = std::make_shared<testsupport::LogStore>(again());

  std::mutex mu;
  std::condition_variable cv;
  bool inSend = false, secondDone = false;
  // The first letter reports that it is being sent and then waits for the second run to end. For
  // the later letters secondDone is already true, so they pass straight through. The time limit
  // keeps a failed test from hanging.
  env_.beforeSend = [&] {
    std::unique_lock l(mu);
    inSend = true;
    cv.notify_all();
    cv.wait_for(l, std::chrono::seconds(60), [&] { return secondDone; });
  };
  // Written by the background thread and read only after join, so it needs no lock.
  RunOutcome first;
  std::thread background([&] { first = go(); });
  {
    std::unique_lock l(mu);
    // From here on the background run is inside Send and holds its claim on the company, which the
    // second run has to meet.
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(60), [&] { return inSend; }));
  }
  // Runs to its end on this thread while the background run is held in its first letter.
  RunOutcome second = run(base::Ctx::Background(), other, true, "paldbA");
  {
    // Set under the mutex, so the waiting thread cannot miss the change between testing the flag
    // and going to sleep.
    std::lock_guard l(mu);
    secondDone = true;
  }
  cv.notify_all();
  background.join();

  ASSERT_TRUE(first.status) << first.status.error().text();
  ASSERT_TRUE(second.status) << second.status.error().text();
  EXPECT_EQ(env_.sent.size(), 3u);
  EXPECT_TRUE(other.sent.empty());
  ASSERT_EQ(second.result.Lines.size(), 2u);
  // The line says who holds the claim, what kind of run it is and since when; name and time vary,
  // so only the fixed parts are compared.
  EXPECT_THAT(second.result.Lines[0], ::testing::StartsWith("Alpha: reminders are being sent by "));
  EXPECT_THAT(second.result.Lines[0], HasSubstr("(background run) (since "));
  EXPECT_THAT(second.result.Lines[0], ::testing::EndsWith(" - this run leaves them to it"));
  // Checks the log as well as the fake mail server: three letters, each with one step, so neither
  // run has logged a letter twice.
  auto steps = shared_->SentSteps(base::Ctx::Background(), "paldbA", false).value();
  EXPECT_EQ(steps.size(), 3u);
  for (const auto& [key, list] : steps) EXPECT_EQ(list.size(), 1u) << key;

  // Once the background run has given the claim back, a run finds nothing left to send.
  RunOutcome later = run(base::Ctx::Background(), other, true, "paldbA");
  ASSERT_TRUE(later.status);
  EXPECT_THAT(later.result.Lines, ElementsAre("Done: 0 sent, 0 failed, 0 skipped."));
}

// A customer with many contacts: the letter goes to every one, the logs keep the whole list, and
// the customers after it are served.
TEST_P(Runs, ALongRecipientListIsSentLoggedWholeAndTheRunGoesOn) {
  arap::Party many = party("A1", {item("INV1", 10, 100)});
  std::string list;
  // The loop counts the people added, so i goes from 0 to 39 and keeps the addresses distinct. The
  // list is joined with "; ", the form in which both logs are expected to hold it.
  for (int i = 0; many.People.size() < 40; i++) {
    std::string mail = "accounts.payable.department.office" + std::to_string(i) + "@customer-example.test";
    // The last field puts each person in To by hand, so the rules by job and step cannot move
    // anyone to copy.
    many.People.push_back({"Person " + std::to_string(i), mail, "", "accounts", "", "to"});
    list += (list.empty() ? "" : "; ") + mail;
  }
  // Ten addresses of 57 characters, thirty of 58 and 39 separators of two make 2388 characters.
  ASSERT_GT(list.size(), 2000u);
  env_.ledgers["paldbA"] = {many, party("A2", {item("INV2", 10, 100)})};
  RunOutcome r = go();
  ASSERT_TRUE(r.status) << r.status.error().text();
  EXPECT_EQ(r.result.Sent, 2);
  ASSERT_EQ(env_.sent.size(), 2u);
  EXPECT_EQ(env_.sent[0].To.size(), 40u);
  auto rows = shared_->RecentReminders(base::Ctx::Background(), 10).value();
  // The newest row comes first, so A1, which was sent first, is rows[1].
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].To, list) << "the whole list, readable";
  EXPECT_EQ(rows[1].Status, "SENT");
  EXPECT_THAT(env_.store->emails, ElementsAre("REMINDER SENT " + list, "REMINDER SENT ap@cust.test"));
}

TEST_P(Runs, AnEmailLogRowThatCannotBeWrittenStopsTheRun) {
  env_.ledgers["paldbA"] = {party("A1", {item("INV1", 10, 100)}), party("A2", {item("INV2", 10, 100)})};
  // This log is written after the letter has gone, so A1 is reported as sent and then as not
  // logged. The run stops there, before A2.
  env_.store->failEmailLog = true;
  RunOutcome r = go();
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text(), "could not write the e-mail log: the e-mail log is locked");
  EXPECT_THAT(r.result.Lines, ElementsAre("Alpha / A1 Ltd: reminder 1 sent (INV1)",
                                          "Alpha / A1 Ltd: could not write the e-mail log: the e-mail log is locked "
                                          "- stopped this run"));
  EXPECT_EQ(env_.sent.size(), 1u) << "nothing more goes unrecorded";
}

// The decisions that hold quotations back: one that cannot be read holds its own quotation, and
// decisions that cannot be read at all stop the run before any follow-up goes.
TEST_P(Runs, QuotationDecisionsThatCannotBeReadHoldTheirFollowUps) {
  // Each quotation is old enough for its second step, so only the decisions can hold one back.
  auto quote = [](std::string number, std::string customer) {
    quotes::Doc q;
    q.Kind = "QUOTE";
    q.DB = "paldbA";
    q.Number = std::move(number);
    q.Customer = std::move(customer);
    q.Date = base::Time::UTC(base::Now() - std::chrono::hours(24 * 15));
    return q;
  };
  env_.quoteDocs["paldbA"] = {quote("QT1", "acme"), quote("QT2", "acme"), quote("QT3", "acme")};
  const base::Time weekAgo = base::Time::Local(base::Now() - std::chrono::hours(24 * 7));
  for (const char* doc : {"QT1", "QT2", "QT3"})
    ASSERT_TRUE(env_.store->AddReminder(base::Ctx::Background(),
                                        {weekAgo, "paldbA", "Q:acme", doc, 1, "buyer@acme.test", "SENT", ""}));
  testsupport::DateTheLog(GetParam(), weekAgo);
  env_.settings.erase("QT.Auto");
  // QT1 is stopped, QT2 has a list where a word belongs and so cannot be read, and QT3 has no
  // decision. The key carries the database name in capitals, although the company is listed as
  // paldbA.
  env_.settings["QD.PALDBA"] = R"({"QT1":{"decision":"stop","note":"","at":"2026-03-30T10:00:00Z","by":"ann"},)"
                               R"("QT2":{"decision":["stop"]}})";
  // Emptied and not erased: without an entry the ledger read would fail and add a line of its own.
  env_.ledgers["paldbA"] = {};

  env_.unreadable = {"QD."};
  RunOutcome stopped = go();
  ASSERT_FALSE(stopped.status);
  EXPECT_EQ(stopped.status.error().text(),
            "Alpha: could not read the quotation decisions, so no quotation follow-up was sent: the settings are locked");
  EXPECT_TRUE(env_.sent.empty());

  // The stopped run sent and logged nothing, so the same three quotations are still due and the
  // store needs no reset.
  env_.unreadable.clear();
  RunOutcome r = go();
  ASSERT_TRUE(r.status) << r.status.error().text();
  // Both held quotations stay out of the lines and out of the skipped count.
  EXPECT_THAT(r.result.Lines, ElementsAre("Alpha / quotation QT3: follow-up 2 sent", "Done: 1 sent, 0 failed, 0 skipped."));
}

// Without this the TEST_P tests above would have no parameter to run with; it runs each of them on
// both stores and names them after the store.
INSTANTIATE_TEST_SUITE_P(Stores, Runs, testsupport::kBothStores, testsupport::StoreName);

// The fallback stands in for a blank value only. Text that is not a whole number gives 0, which is
// why the closing hour "five" above shows as 00:00.
TEST(Settings, WholeNumbers) {
  EXPECT_EQ(wholeSetting("", 8), 8);
  EXPECT_EQ(wholeSetting("  ", 8), 8);
  EXPECT_EQ(wholeSetting("6", 8), 6);
  EXPECT_EQ(wholeSetting(" 6", 8), 0) << "the value as stored is read";
  EXPECT_EQ(wholeSetting("6pm", 8), 0);
}

}  // namespace
}  // namespace lumeo::agent

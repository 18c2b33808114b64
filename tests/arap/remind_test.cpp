// Reminder planning over a small ledger, the filled letters, and sending one letter with the
// reminder log's two writes (the mail server stood in for by a function here; the real one in
// remind_smtp_test.cpp). Everything that reads or writes the log runs on both stores.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "arap/remind.h"
#include "store/file.h"
#include "support/both_stores.h"
#include "support/log_store.h"
#include "support/temp_env.h"

namespace lumeo::arap {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// Plans reminders from small hand-made ledgers, fills letter texts and sends planned letters
// through a function that keeps the message instead of mailing it. The helpers here build items,
// parties, ledgers and notes; the Reminders fixture puts a store, rules and options behind plan(),
// and Sending adds run(), which sends an entry against the ledger that due() last planned. The log
// ties the two together: what run() writes decides what the next plan() still offers. Tests on
// these fixtures run once for each store.
base::Time day(const std::string& ymd) {
  base::Civil c = base::ParseIsoDate(ymd).value();
  return base::Time::UTC(base::FromCivil(c, 0));
}

// Both the statement date and the clock of the plans. Promises are judged against it: one for
// 2026-03-30 has run out, one for 2026-04-10 still holds.
const base::Time kNow = day("2026-03-31");

// The days overdue are given, not worked out from Due, which is the same for each item; the plan
// goes by DaysOver. OpenBase equals Open in any currency, so a ZWG item counts at a rate of 1.
Item item(std::string doc, int64_t days, double open, std::string cur = "USD") {
  Item it;
  it.Doc = std::move(doc);
  it.DaysOver = days;
  it.Open = open;
  it.OpenBase = open;
  it.Currency = std::move(cur);
  it.Date = day("2026-01-05");
  it.Due = day("2026-02-04");
  return it;
}

// Adds up the totals the ledger would carry: 100 at 10 days over and 20 not yet due give Overdue
// 100 and Total 120. A credit past its date lowers Overdue as well. The account is read from p,
// since the argument has been moved from, and the items are moved in after the sums.
Party party(std::string account, std::vector<Item> items, std::string email = "ap@cust.test") {
  Party p;
  p.Account = std::move(account);
  p.Name = p.Account + " Ltd";
  p.Email = std::move(email);
  for (Item& it : items) {
    it.Account = p.Account;
    if (it.DaysOver > 0) p.Overdue += it.OpenBase;
    p.Total += it.OpenBase;
  }
  p.Items = std::move(items);
  return p;
}

Ledger ledger(std::vector<Party> parties) {
  Ledger l;
  l.DB = "paldbX";
  l.Company = "Demo & Sons";
  l.Side = "AR";
  l.HomeCur = "USD";
  l.Parties = std::move(parties);
  return l;
}

// An empty doc makes the note count for the whole customer, otherwise for that one invoice. The
// text, writer and date are fixed because the plan quotes them when it gives a hold as the reason
// to skip.
store::Note note(std::string account, std::string kind, std::string doc = "", std::string promise = "") {
  store::Note n;
  n.DB = "paldbX";
  n.Account = std::move(account);
  n.Kind = std::move(kind);
  n.Doc = std::move(doc);
  n.Text = "customer disputes the delivery";
  n.By = "Ann";
  n.At = day("2026-03-20");
  if (!promise.empty()) {
    n.PromiseDate = promise;
    n.PromiseAmount = 10;
    n.PromiseCurrency = "USD";
  }
  return n;
}

// The parameter names the store to run on. LogStore stands between the tests and that store: it
// records the rows added and closed and can be told to fail log reads, note reads, adds or closing
// writes.
class Reminders : public ::testing::TestWithParam<std::string> {
 protected:
  // Tests also call this in the middle of their run, so it has to renew the store, rules and
  // options together. What Sending adds, such as mails_, is not reset here.
  void SetUp() override {
    // A fresh store each time: the table test starts over for every case.
    auto f = testsupport::FreshStore(GetParam(), tmp_.path());
    ASSERT_TRUE(f);
    st_ = std::make_unique<testsupport::LogStore>(f);
    rules_ = store::DefaultRules();
    for (store::Rule& r : rules_) r.Subject = "Reminder " + std::to_string(r.Stage) + " - {Company}";
    opts_ = RemindOptions{};
    opts_.MinOverdue = base::Decimal::FromInt(1);
    opts_.AsAt = kNow;
    opts_.Now = kNow;
  }
  // Writes a row the way a letter does: first as SENDING, then the status is changed through the
  // same row. Passing SENDING leaves it as a letter whose result never came in.
  void log(std::string account, std::string doc, int64_t stage, std::string status) {
    store::LogRow r{base::Time::Now(), "paldbX", std::move(account), std::move(doc), stage, "x@y.test",
                    std::string(store::kSending), ""};
    ASSERT_TRUE(st_->AddReminder(base::Ctx::Background(), r));
    r.Status = std::move(status);
    ASSERT_TRUE(st_->SetReminderStatus(base::Ctx::Background(), r));
  }
  // A failed plan is reported here and comes back empty, so that callers can go on to check the
  // size. The error is read only on failure, because gtest does not evaluate the streamed text
  // otherwise.
  std::vector<Planned> plan(const Ledger& l) {
    auto p = Plan(base::Ctx::Background(), *st_, l, rules_, opts_);
    EXPECT_TRUE(p) << p.error().text();
    return p ? *p : std::vector<Planned>{};
  }

  lumeo::testing::TempDir tmp_;
  std::unique_ptr<testsupport::LogStore> st_;
  std::vector<store::Rule> rules_;
  RemindOptions opts_;
};

// Each case: one customer's items, what is logged and noted, and what the plan makes of it.
TEST_P(Reminders, PlanTable) {
  struct Case {
    std::string name;
    std::vector<Item> items;
    std::vector<std::tuple<std::string, int64_t, std::string>> logged;  // doc, stage, status
    std::vector<store::Note> notes;
    std::function<void(Party&, RemindOptions&, std::vector<store::Rule>&)> tweak;
    // False means the plan has no entry for the customer at all; the fields below are then not
    // compared. A customer who is skipped still has an entry, with the reason in skip.
    bool entry;
    int64_t stage;
    std::map<std::string, int64_t> stages;
    int64_t days;
    std::string skip;
  };
  auto none = [](Party&, RemindOptions&, std::vector<store::Rule>&) {};
  // The default steps fall at 7, 14, 21, 30 and 60 days, and a document takes the highest active
  // one it has reached: 10 days gives step 1, 20 gives step 2, 65 gives step 5, and 6 gives none.
  // SENT and SENDING rows block a step, FAILED rows do not, and TEST rows do so in test mode
  // alone. The entry takes the highest step and days among the documents it covers.
  const std::vector<Case> cases = {
      {"10 days: step 1", {item("INV1", 10, 100)}, {}, {}, none, true, 1, {{"INV1", 1}}, 10, ""},
      {"step 1 sent: nothing", {item("INV1", 10, 100)}, {{"INV1", 1, "SENT"}}, {}, none, false, 0, {}, 0, ""},
      {"step 1 still SENDING: nothing", {item("INV1", 10, 100)}, {{"INV1", 1, "SENDING"}}, {}, none, false, 0, {}, 0,
       ""},
      {"step 1 FAILED: again", {item("INV1", 10, 100)}, {{"INV1", 1, "FAILED"}}, {}, none, true, 1, {{"INV1", 1}},
       10, ""},
      {"TEST row ignored outside test mode", {item("INV1", 10, 100)}, {{"INV1", 1, "TEST"}}, {}, none, true, 1,
       {{"INV1", 1}}, 10, ""},
      {"TEST row blocks in test mode", {item("INV1", 10, 100)}, {{"INV1", 1, "TEST"}}, {},
       [](Party&, RemindOptions& o, auto&) { o.TestMode = true; }, false, 0, {}, 0, ""},
      {"65 days never reminded: jumps to step 5", {item("INV1", 65, 100)}, {}, {}, none, true, 5, {{"INV1", 5}}, 65,
       ""},
      {"step 5 inactive: step 4", {item("INV1", 65, 100)}, {}, {},
       [](Party&, RemindOptions&, std::vector<store::Rule>& r) { r[4].Active = false; }, true, 4, {{"INV1", 4}}, 65,
       ""},
      {"two invoices at their own steps", {item("INV1", 10, 100), item("INV2", 65, 50)}, {}, {}, none, true, 5,
       {{"INV1", 1}, {"INV2", 5}}, 65, ""},
      {"lower step not sent after a higher one", {item("INV1", 65, 100)}, {{"INV1", 5, "SENT"}}, {}, none, false, 0,
       {}, 0, ""},
      {"6 days: below every step", {item("INV1", 6, 100)}, {}, {}, none, false, 0, {}, 0, ""},
      {"credit and zero items never cause a letter", {item("CR1", 40, -100), item("INV0", 40, 0)}, {}, {}, none,
       false, 0, {}, 0, ""},
      {"stage 0 is never planned", {item("INV1", 10, 100)}, {}, {},
       [](Party&, RemindOptions&, std::vector<store::Rule>& r) {
         // The braces copy the first rule before the list is replaced, so one rule is left, which
         // then gets stage 0.
         r = {r[0]};
         r[0].Stage = 0;
       },
       false, 0, {}, 0, ""},
      {"customer hold wins over exclusion and minimum", {item("INV1", 10, 0.5)}, {}, {note("C1", "hold")},
       [](Party& p, RemindOptions&, auto&) { p.Exclude = true; }, true, 1, {{"INV1", 1}}, 10,
       "on hold: customer disputes the delivery (Ann, 20 Mar)"},
      {"customer hold with nothing due: no entry", {item("INV1", 3, 100)}, {}, {note("C1", "hold")}, none, false, 0,
       {}, 0, ""},
      {"every invoice held", {item("INV1", 10, 100), item("INV2", 20, 100)}, {},
       {note("C1", "hold", "INV1"), note("C1", "promise", "INV2", "2026-04-10")}, none, true, 0, {}, 0,
       "every overdue invoice is on hold or promised"},
      {"held invoice left out of a letter", {item("INV1", 10, 100), item("INV2", 20, 100)}, {},
       {note("C1", "hold", "INV1")}, none, true, 2, {{"INV2", 2}}, 20, ""},
      {"promise kept past: due again", {item("INV1", 10, 100)}, {}, {note("C1", "promise", "", "2026-03-30")}, none,
       true, 1, {{"INV1", 1}}, 10, ""},
      {"excluded", {item("INV1", 10, 100)}, {}, {}, [](Party& p, RemindOptions&, auto&) { p.Exclude = true; }, true,
       1, {{"INV1", 1}}, 10, "customer is excluded from reminders"},
      {"below the minimum", {item("INV1", 10, 0.5)}, {}, {}, none, true, 1, {{"INV1", 1}}, 10,
       "overdue 0.50 is below the minimum 1.00"},
      {"no address", {item("INV1", 10, 100)}, {}, {}, [](Party& p, RemindOptions&, auto&) { p.Email = ""; }, true, 1,
       {{"INV1", 1}}, 10, "no email address (add one under Accounts Receivable > Contacts)"},
      {"no address in test mode: planned", {item("INV1", 10, 100)}, {}, {},
       [](Party& p, RemindOptions& o, auto&) {
         p.Email = "";
         o.TestMode = true;
       },
       true, 1, {{"INV1", 1}}, 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a new store the rows and notes of one case would hold back the letters of the next.
    SetUp();
    Party p = party("C1", c.items);
    c.tweak(p, opts_, rules_);
    for (const auto& [doc, stage, status] : c.logged) log("C1", doc, stage, status);
    for (const store::Note& n : c.notes) ASSERT_TRUE(st_->AddNote(base::Ctx::Background(), n));
    auto got = plan(ledger({p}));
    ASSERT_EQ(got.size(), c.entry ? 1u : 0u);
    if (!c.entry) continue;
    EXPECT_EQ(got[0].Stage, c.stage);
    EXPECT_EQ(got[0].newStages, c.stages);
    EXPECT_EQ(got[0].Days, c.days);
    EXPECT_EQ(got[0].Skip, c.skip);
    // Overdue stays the customer's whole amount: with INV1 held and INV2 due, 100 each, it is 200
    // though just INV2 gets a step.
    EXPECT_EQ(got[0].Overdue, p.Overdue);
    std::vector<std::string> docs;
    for (const Item& it : p.Items)
      if (c.stages.contains(it.Doc)) docs.push_back(it.Doc);
    EXPECT_EQ(got[0].NewDocs, docs) << "in the order of the customer's items";
  }
}

TEST_P(Reminders, PlanEntriesAndErrors) {
  Party withPeople = party("C2", {item("INV9", 40, 300)});
  withPeople.People = {{"Bo", "bo@cust.test", "", "ap", "", ""}, {"Di", "di@cust.test", "", "md", "", ""}};
  Party plain = party("C1", {item("INV1", 10, 100)});
  plain.CC = "boss@cust.test";
  auto got = plan(ledger({plain, withPeople}));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Account, "C1");
  EXPECT_EQ(got[0].To, "ap@cust.test");
  EXPECT_EQ(got[0].CC, "boss@cust.test");
  EXPECT_EQ(got[0].Subject, "Reminder 1 - Demo & Sons") << "the subject takes plain values";
  EXPECT_EQ(got[1].Stage, 4);
  EXPECT_THAT(got[1].To, HasSubstr("bo@cust.test"));

  base::Json j = got[0];
  EXPECT_EQ(j["daysOverdue"], 10);
  EXPECT_EQ(j["newDocs"], base::Json::array({"INV1"}));
  EXPECT_FALSE(j.contains("skip"));
  EXPECT_FALSE(j.contains("rule"));

  // Without the log the plan cannot tell what has gone out, so it must fail as a whole and not
  // offer letters.
  st_->failReadLog = true;
  EXPECT_EQ(Plan(base::Ctx::Background(), *st_, ledger({plain}), rules_, opts_).error().text(),
            "could not read the reminder log, so nothing was sent: the log is locked");
  st_->failReadLog = false;
  st_->failNotes = true;
  EXPECT_EQ(Plan(base::Ctx::Background(), *st_, ledger({plain}), rules_, opts_).error().text(),
            "could not read the follow-up notes, so nothing was sent: the notes are locked");
  // An empty map still counts as given. failNotes is on, so a plan that read the notes would fail
  // here.
  opts_.NoteStates = std::map<std::string, State>{};
  EXPECT_TRUE(Plan(base::Ctx::Background(), *st_, ledger({plain}), rules_, opts_)) << "given states: no notes read";
}

TEST(Letters, Placeholders) {
  // Two USD invoices are overdue, 100 and 50, and INV4 for 20 is not; INV3 is 5 ZWG overdue. That
  // gives USD 150 overdue out of 170, with ZWG 5 in both totals.
  Party p = party("C/1", {item("INV<1>", 10, 100), item("INV2", 20, 50), item("INV3", 5, 5, "ZWG"),
                          item("INV4", 0, 20)});
  p.Name = "Tom <&> Co";
  p.Contact = "  ";
  Ledger l = ledger({p});
  RemindOptions o;
  o.AsAt = day("2026-03-05");
  // True asks for plain text, false for HTML with values escaped. A contact of blanks falls back
  // to the customer's name, a placeholder that recurs is filled again, and both an unknown
  // placeholder and one without its closing brace stay as written.
  EXPECT_EQ(fill("{Company}/{Company} {CustomerName} {Contact} {StatementDate} {Other} {CustomerID", l, p, true, o),
            "Demo & Sons/Demo & Sons Tom <&> Co Tom <&> Co 05 Mar 2026 {Other} {CustomerID");
  EXPECT_EQ(fill("{CustomerName}|{OverdueTotal}|{BalanceTotal}", l, p, false, o),
            "Tom &lt;&amp;&gt; Co|USD 150.00, ZWG 5.00|USD 170.00, ZWG 5.00");
  // The table exists in HTML alone; in plain text its placeholder leaves nothing behind.
  EXPECT_EQ(fill("a{InvoiceTable}b", l, p, true, o), "ab");
  // A value holding a placeholder's name is not filled again.
  p.Name = "{Company}";
  EXPECT_EQ(fill("{CustomerName}", l, p, true, o), "{Company}");
  p.Contact = "Mary";
  EXPECT_EQ(fill("{Contact}", l, p, true, o), "Mary");

  // Three items, one row: INV4 is not overdue and CR is a credit, so neither is listed.
  std::string t = fill("{InvoiceTable}", l, party("C1", {item("INV<1>", 10, 1234.5), item("INV4", 0, 20),
                                                          item("CR", 30, -5)}), false, o);
  EXPECT_THAT(t, HasSubstr("<table style=\"border-collapse:collapse; font-size:10pt\" cellpadding=\"5\">"));
  EXPECT_THAT(t, HasSubstr("<tr style=\"background:#1F3A5F; color:#fff\"><th align=\"left\">Invoice</th>"));
  EXPECT_THAT(t, HasSubstr("<td>INV&lt;1&gt;</td><td>05 Jan 2026</td><td>04 Feb 2026</td><td align=\"right\">10</td>"
                           "<td>USD</td><td align=\"right\">1,234.50</td>"));
  EXPECT_THAT(t, Not(HasSubstr("INV4")));
  EXPECT_THAT(t, Not(HasSubstr(">CR<")));

  // Slash and colon cannot stand in a Windows file name and become dashes.
  EXPECT_EQ(statementFileName("A/B:C", day("2026-03-05")), "Statement A-B-C 2026-03-05.pdf");
}

// due() and run() share l_: planning through due() replaces it and sending reads it, so an entry
// should be run before another customer's is planned. Statements and invoice copies come from
// docs_, which notes the request in made_ and returns dummy bytes.
class Sending : public Reminders {
 protected:
  Planned due(Party p) {
    Ledger l = ledger({std::move(p)});
    l_ = l;
    auto got = plan(l_);
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? Planned{} : got[0];
  }
  base::Status run(const Planned& p, const SendFunc& send) {
    return execute(base::Ctx::Background(), *st_, l_, send, co_, p, opts_, docs_);
  }
  std::map<std::string, int64_t> logged(bool test) {
    return st_->SentStages(base::Ctx::Background(), "paldbX", test).value();
  }
  Ledger l_;
  CompanyInfo co_{"paldbX", "Demo", {}, ""};
  std::vector<mailer::Message> mails_;
  SendFunc ok_ = [this](const mailer::Message& m) {
    mails_.push_back(m);
    return base::Status{};
  };
  std::vector<std::string> made_;
  LetterDocs docs_{
      [this](const CompanyInfo&, const Party& p, const base::Time&, std::string_view note,
             const std::vector<OpenOrder>& orders) -> base::Result<std::string> {
        made_.push_back("statement " + p.Account + " " + std::string(note) + " " + std::to_string(orders.size()));
        return std::string("%PDF statement");
      },
      [this](const CompanyInfo&, const Party&, const Item& it,
             std::string_view) -> base::Result<std::pair<std::string, std::string>> {
        // A failing copy, to show that the letter goes without that attachment.
        if (it.Doc == "BAD") return base::Err("no copy");
        made_.push_back("invoice " + it.Doc);
        return std::pair<std::string, std::string>{"Invoice " + it.Doc + ".pdf", "%PDF invoice"};
      }};
};

// Steps added, removed or moved after a run: the preview never plans for a document a step it
// has had, nor a step at or below the days of one it has had (it never goes back down the ladder).
TEST_P(Sending, ChangedStepsNeverPlanWhatWasSent) {
  using Days = std::map<std::string, int64_t>;  // document -> days overdue of its step
  struct Case {
    std::string name;
    std::vector<int64_t> ladder;
    std::vector<int64_t> docs;  // days overdue of one invoice per customer, "INV<days>"
    // Steps are told apart by days overdue, not by number, because the numbers may shift when a
    // step is added or removed.
    Days firstRun;
    std::function<void(std::vector<store::Rule>&)> change;
    Days preview;
  };
  // The new step is appended with stage 0, which is never planned. Saving and reading back has to
  // give it a real number before it can show up in the preview.
  auto add = [](int64_t days) {
    return [days](std::vector<store::Rule>& r) { r.push_back({0, days, "new", "b", false, false, true, ""}); };
  };
  auto dropAt = [](int64_t days) {
    return [days](std::vector<store::Rule>& r) {
      std::erase_if(r, [&](const store::Rule& x) { return x.DaysOverdue == days; });
    };
  };
  // With 14 added, INV20 had nothing before and takes it, while INV35 already had 30 and must not
  // drop back. With 30 moved to 90, INV95 had 60 and goes on to 90; INV35 had 30 and waits for 60.
  const std::vector<Case> cases = {
      {"14 added before 30 and 60", {30, 60}, {20, 35, 65}, {{"INV35", 30}, {"INV65", 60}}, add(14),
       {{"INV20", 14}}},
      {"3 added before the five defaults", {7, 14, 21, 30, 60}, {4, 10, 70}, {{"INV10", 7}, {"INV70", 60}}, add(3),
       {{"INV4", 3}}},
      {"a step that went removed", {7, 14, 30}, {20, 40}, {{"INV20", 14}, {"INV40", 30}}, dropAt(14), {}},
      {"the final notice removed", {7, 14, 21, 30, 60}, {65}, {{"INV65", 60}}, dropAt(60), {}},
      {"30 moved past 60", {30, 60}, {35, 65, 95}, {{"INV35", 30}, {"INV65", 60}, {"INV95", 60}},
       [](std::vector<store::Rule>& r) { r[0].DaysOverdue = 90; }, {{"INV95", 90}}},
      {"a step's days raised", {7, 14}, {10}, {{"INV10", 7}},
       [](std::vector<store::Rule>& r) { r[0].DaysOverdue = 9; }, {}},
      {"nothing changed", {7, 14}, {10, 20}, {{"INV10", 7}, {"INV20", 14}}, [](std::vector<store::Rule>&) {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    std::vector<store::Rule> ladder;
    for (int64_t d : c.ladder) ladder.push_back({0, d, "Reminder", "b", false, false, true, ""});
    ASSERT_TRUE(st_->SaveRules(base::Ctx::Background(), ladder));
    rules_ = st_->Rules(base::Ctx::Background()).value();
    std::vector<Party> parties;
    for (int64_t d : c.docs)
      parties.push_back(party("C" + std::to_string(d), {item("INV" + std::to_string(d), d, 100)}));
    l_ = ledger(parties);

    Days sent;
    for (const Planned& p : plan(l_)) {
      ASSERT_TRUE(run(p, ok_));
      for (const auto& [doc, step] : p.newSteps) sent[doc] = step.DaysOverdue;
    }
    EXPECT_EQ(sent, c.firstRun);

    std::vector<store::Rule> changed = rules_;
    c.change(changed);
    ASSERT_TRUE(st_->SaveRules(base::Ctx::Background(), changed));
    rules_ = st_->Rules(base::Ctx::Background()).value();
    Days planned;
    for (const Planned& p : plan(l_))
      for (const auto& [doc, step] : p.newSteps) planned[doc] = step.DaysOverdue;
    EXPECT_EQ(planned, c.preview);
  }
}

TEST_P(Sending, SentLetterLogsTwiceAttachesAndNotes) {
  opts_.StatementNote = "Thank you";
  opts_.Orders = std::map<std::string, std::vector<OpenOrder>>{{"C/1", {OpenOrder{"SO1"}}}};
  Party p = party("c/1", {item("INV1", 22, 100), item("BAD", 25, 10), item("OLD", 25, 10)});
  p.CC = "boss@cust.test";
  // Has to come before due(), whose plan reads the log: OLD then counts as reminded at step 3 and
  // gets no new step.
  log("c/1", "OLD", 3, "SENT");
  Planned e = due(p);
  ASSERT_EQ(e.Stage, 3);
  ASSERT_TRUE(run(e, ok_));
  ASSERT_EQ(mails_.size(), 1u);
  const mailer::Message& m = mails_[0];
  EXPECT_THAT(m.To, ElementsAre("ap@cust.test"));
  EXPECT_THAT(m.CC, ElementsAre("boss@cust.test"));
  EXPECT_EQ(m.Subject, "Reminder 3 - Demo & Sons");
  EXPECT_THAT(m.HTML, HasSubstr("<td>INV1</td>"));
  EXPECT_THAT(m.HTML, HasSubstr("<td>OLD</td>")) << "the table lists every overdue invoice";
  // The statement and one copy: the copy for BAD fails, yet the letter goes and BAD is logged as
  // reminded.
  ASSERT_EQ(m.Attachments.size(), 2u);
  EXPECT_EQ(m.Attachments[0].Name, "Statement c-1 2026-03-31.pdf");
  EXPECT_EQ(m.Attachments[0].Type, "application/pdf");
  EXPECT_EQ(m.Attachments[1].Name, "Invoice INV1.pdf");
  EXPECT_THAT(made_, ElementsAre("statement c/1 Thank you 1", "invoice INV1"))
      << "orders are looked up under the upper-case account; only the stepped invoices are copied";

  ASSERT_EQ(st_->added.size(), 3u);  // OLD's own row and the two of this letter
  for (size_t i = 1; i < 3; i++) {
    EXPECT_EQ(st_->added[i].Status, "SENDING");
    EXPECT_EQ(st_->added[i].To, "ap@cust.test");
    EXPECT_EQ(st_->added[i].Stage, 3);
  }
  EXPECT_EQ(logged(false), (std::map<std::string, int64_t>{{"c/1|INV1", 3}, {"c/1|BAD", 3}, {"c/1|OLD", 3}}));
  auto rows = st_->RecentReminders(base::Ctx::Background(), 10).value();
  for (const auto& r : rows) EXPECT_EQ(r.Status, "SENT");
  auto notes = st_->Notes(base::Ctx::Background(), "paldbX", "c/1").value();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].Kind, "reminder");
  EXPECT_EQ(notes[0].By, "VORA Lumeo");
  // One note for the letter, with the documents in order of name, not of the items, where INV1
  // comes first.
  EXPECT_EQ(notes[0].Text, "Step 3 to ap@cust.test, copy boss@cust.test - BAD, INV1");
  EXPECT_THAT(plan(l_), IsEmpty()) << "no step goes twice";
}

TEST_P(Sending, TestModeGoesToTheTestAddresses) {
  opts_.TestMode = true;
  opts_.TestTo = "qa@office.test; boss@office.test";
  Planned e = due(party("C1", {item("INV1", 10, 100)}, ""));
  ASSERT_TRUE(run(e, ok_));
  ASSERT_EQ(mails_.size(), 1u);
  // The party has no address, and the subject says so; in test mode that does not skip the letter.
  EXPECT_EQ(mails_[0].Subject, "[TEST - would go to no address] Reminder 1 - Demo & Sons");
  EXPECT_THAT(mails_[0].To, ElementsAre("qa@office.test", "boss@office.test"));
  EXPECT_THAT(mails_[0].CC, IsEmpty());
  EXPECT_EQ(st_->closed.at(0).Status, "TEST");
  EXPECT_EQ(st_->closed.at(0).To, "qa@office.test; boss@office.test");
  // TEST rows do not count for a real run, so the customer can still get the step for real later
  // on.
  EXPECT_TRUE(logged(false).empty());
  EXPECT_TRUE(st_->Notes(base::Ctx::Background(), "paldbX", "C1").value().empty());
  EXPECT_THAT(plan(l_), IsEmpty()) << "a test pass does not send the same step twice";

  Party copy = party("C2", {item("INV2", 10, 100)});
  copy.CC = "boss@cust.test";
  mails_.clear();
  // due() also replaces l_, and it does so before run() reads it.
  ASSERT_TRUE(run(due(copy), ok_));
  EXPECT_EQ(mails_.at(0).Subject,
            "[TEST - would go to ap@cust.test, copy boss@cust.test] Reminder 1 - Demo & Sons");
}

TEST_P(Sending, RefusedFailedAndLogFailures) {
  // 22 and 30 days give steps 3 and 4 in one letter, hence two log rows, both closed as FAILED
  // with the server's words.
  Planned e = due(party("C1", {item("INV1", 22, 100), item("INV2", 30, 100)}));
  auto refused = run(e, [](const mailer::Message&) { return base::Status(base::Err("550 no such mailbox")); });
  EXPECT_EQ(refused.error().text(), "550 no such mailbox");
  EXPECT_FALSE(IsErrLog(refused.error()));
  ASSERT_EQ(st_->closed.size(), 2u);
  for (const auto& r : st_->closed) {
    EXPECT_EQ(r.Status, "FAILED");
    EXPECT_EQ(r.Message, "550 no such mailbox");
  }
  EXPECT_TRUE(st_->Notes(base::Ctx::Background(), "paldbX", "C1").value().empty());
  EXPECT_EQ(plan(l_).size(), 1u) << "a failed step is planned again";

  // The letter's rows cannot all be written: nothing is sent and nothing of it is logged, so both
  // documents are planned again (a SENDING row would have counted its document as reminded).
  st_->failAdd = true;
  // The first row can be written and the second cannot, the case where a lone SENDING row could be
  // left behind.
  st_->addsBeforeFailing = 1;
  auto stopped = run(e, ok_);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(IsErrLog(stopped.error()));
  EXPECT_EQ(stopped.error().text(), "could not write the reminder log: the disk is full");
  EXPECT_TRUE(mails_.empty());
  EXPECT_TRUE(logged(false).empty());
  st_->failAdd = false;
  ASSERT_EQ(plan(l_).size(), 1u);
  EXPECT_THAT(plan(l_)[0].NewDocs, ElementsAre("INV1", "INV2"));

  // The closing write fails after the letter went: an ErrLog; the rows stay SENDING.
  SetUp();
  e = due(party("C1", {item("INV1", 22, 100)}));
  st_->failClose = true;
  auto closing = run(e, ok_);
  EXPECT_TRUE(IsErrLog(closing.error()));
  // SetUp does not renew mails_; it was still empty because nothing went out above, so the one
  // message is this letter.
  EXPECT_EQ(mails_.size(), 1u);
  // A row left at SENDING blocks its step in later plans, so the letter that did go is not
  // repeated.
  EXPECT_EQ(st_->RecentReminders(base::Ctx::Background(), 5).value().at(0).Status, "SENDING");
  // After a failed send a failed closing write is not the error.
  auto both = run(e, [](const mailer::Message&) { return base::Status(base::Err("connection refused")); });
  EXPECT_EQ(both.error().text(), "connection refused");

  // Skip is honoured by the sending too, not just shown in the plan: the call succeeds and mails
  // nothing.
  Planned skipped = e;
  skipped.Skip = "customer is excluded from reminders";
  mails_.clear();
  EXPECT_TRUE(run(skipped, ok_));
  EXPECT_TRUE(mails_.empty());
}

INSTANTIATE_TEST_SUITE_P(Stores, Reminders, testsupport::kBothStores, testsupport::StoreName);
// Sending derives from Reminders but is a suite of its own, so gtest needs this second
// instantiation to run its tests on both stores.
INSTANTIATE_TEST_SUITE_P(Stores, Sending, testsupport::kBothStores, testsupport::StoreName);

}  // namespace
}  // namespace lumeo::arap

// Balances at a date over a scripted engine: the reading of the procedure's result, the retries
// while Klipboard is busy posting (time passes on a fake clock), and the calendar rules.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "kdb/engine.h"
#include "position/position.h"
#include "support/scripted_engine.h"

namespace lumeo::position {
namespace {

using namespace std::chrono_literals;
using base::Civil;
using base::Ctx;
using kdb::Type;
using kdb::Value;
using testsupport::Answer;
using testsupport::Script;

const Civil kDay{2026, 11, 30};

// Hands out the first n headers of one shared list, so a test picks the width of the result by
// number alone: 9 stops at Warning, 12 stops before FHome, 13 is the full set. n must stay within
// 0 to 13, since begin() + n may not pass the end of the list.
kdb::Columns columns(int n) {
  static const std::vector<kdb::Column> all = {
      {"DatabaseName", Type::Text}, {"CompanyName", Type::Text}, {"HomeCur", Type::Text}, {"TypeID", Type::Int},
      {"ClassID", Type::Int},       {"AccountCode", Type::Text}, {"AccountName", Type::Text}, {"Balance", Type::Float},
      {"Warning", Type::Text},      {"FCur", Type::Text},        {"FOrig", Type::Float},     {"FCurs", Type::Int},
      {"FHome", Type::Float}};
  return kdb::Columns(all.begin(), all.begin() + n);
}

// The nine values stand in the order of the first nine headers in columns(), so index 7 is the
// amount and index 8 the warning. A new column has to be added in both places at the same
// position.
std::vector<Value> row(std::string account, double amount, Value warning = Value::Null()) {
  return {Value::Text("paldbA"), Value::Text("Alpha Ltd"), Value::Text("USD"), Value::Int(1), Value::Int(2),
          Value::Text(std::move(account)), Value::Text("Bank"), Value::Float(amount), std::move(warning)};
}

// Every row is brought to exactly n values, so rows and headers agree in width whatever the test
// passes in. An empty list of rows still gives a result with its headers, which is how a company
// without accounts is played.
Answer answer(std::vector<std::vector<Value>> rows, int n = 9) {
  Answer a;
  a.cols = columns(n);
  for (auto& r : rows) {
    while (int(r.size()) < n) r.push_back(Value::Null());
    // After the padding above this can only cut, for a row that came in wider than n.
    r.resize(n);
    a.rows.push_back(std::move(r));
  }
  return a;
}

// The trouble travels as data here: the row has a normal amount of 5 and the statement itself
// succeeds. A reader that looked only at the engine's error would take this answer for a good one.
Answer warned(std::string text) { return answer({row("1000", 5, Value::Text(std::move(text)))}); }

class Retries : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed start keeps the tests independent of the real date and time.
    clock_ = std::make_shared<base::FakeClock>(base::SysTime(std::chrono::hours(24 * 20000)));
    // The clock is installed through a free function and not handed to Balances, so it outlives
    // the test unless TearDown takes it away.
    base::SetClock(clock_);
    // Taken after the fake clock is in place; a start read from another clock would make waited()
    // meaningless.
    start_ = clock_->Steady();
  }
  void TearDown() override { base::SetClock(nullptr); }
  base::Duration waited() { return clock_->Steady() - start_; }

  // The order of these members matters: the engine is built from the script and the runner from
  // the engine, and members are initialised in the order they are declared.
  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  std::shared_ptr<kdb::Engine> engine_ = testsupport::ScriptedEngine(script_);
  EngineRunner run_{*engine_};
  std::shared_ptr<base::FakeClock> clock_;
  base::SteadyTime start_;
};

// The server's whole sentence is used, so the match is tried against the words as they arrive and
// not just against a keyword.
constexpr std::string_view kDeadlock =
    "Transaction (Process ID 61) was deadlocked on lock resources with another process and has been chosen as the "
    "deadlock victim. Rerun the transaction.";

// Busy answers come in both forms, as an engine error and as a warning in a row, and both must
// lead to another try. The row of 5 that came with the warning must not reach the result.
TEST_F(Retries, ThreeBusyAnswersThenACleanOne) {
  script_->Add(Answer::Error(std::string(kDeadlock)));
  script_->Add(warned("paldbA: Lock request time out period exceeded."));
  script_->Add(Answer::Error(std::string(kDeadlock)));
  script_->Add(answer({row("1000", 12.5)}));
  auto r = Balances(Ctx::Background(), run_, "paldbA", kDay);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].Amount, 12.5);
  EXPECT_EQ(script_->Count(), 4u);
  // This is the sum of the waits after the three busy answers. Together with the 20 seconds
  // expected after five tries it pins the timing, so a change to the waits has to be made in both
  // tests.
  EXPECT_EQ(waited(), 12s);
}

// The busy texts are numbered so that the message shows which one was quoted. Four are warnings
// and the last is an error, so the final text must be kept from whichever form it came in.
TEST_F(Retries, FiveBusyAnswersGiveUpQuotingTheLast) {
  for (int i = 1; i <= 4; i++) script_->Add(warned("paldbA: deadlock " + std::to_string(i)));
  script_->Add(Answer::Error("Lock request time out period exceeded. (5)"));
  script_->Add(answer({row("1000", 1)}));  // never read
  auto r = Balances(Ctx::Background(), run_, "paldbA", kDay);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "Klipboard was busy posting and the ledger could not be read after 5 tries - please run the position "
            "again in a minute (Lock request time out period exceeded. (5))");
  // Five answers were taken out of six: the good one left over proves that the limit ended the
  // loop, not an empty script.
  EXPECT_EQ(script_->Count(), 5u);
  EXPECT_EQ(waited(), 20s);
}

// A warning that is not about a busy server becomes an error with the database named in front.
// That is why paldbA appears twice in the text: once from the prefix and once from the warning
// itself. An engine error is passed on word for word.
TEST_F(Retries, OtherWarningsAndErrorsEndAtOnce) {
  script_->Add(warned("paldbA: balance sheet dates before 01 Jan 2025 are not available yet"));
  auto r = Balances(Ctx::Background(), run_, "paldbA", kDay);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "could not read the ledger for paldbA: paldbA: balance sheet dates before 01 Jan 2025 are not available yet");

  script_->Add(Answer::Error("Could not find stored procedure 'dbo.usp_AccountBalances'."));
  r = Balances(Ctx::Background(), run_, "paldbA", kDay);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Could not find stored procedure 'dbo.usp_AccountBalances'.");
  // One try for each of the two calls, so neither text was taken for a passing condition.
  EXPECT_EQ(script_->Count(), 2u);
  EXPECT_EQ(waited(), 0s);
}

TEST_F(Retries, TheEndOfTheCallersContextEndsTheWait) {
  // The callback below holds its own copy of this context, so the test relies on copies sharing
  // one cancelled state.
  Ctx ctx = Ctx::Background().WithCancel();
  script_->Add(Answer::Error(std::string(kDeadlock)));
  // Cancelling from inside the first execution means the context has already ended when the
  // deadlock would start a wait. The caller must then get the cancellation and not the deadlock
  // text, without a second try.
  script_->onExec = [ctx] { ctx.Cancel(); };
  auto r = Balances(ctx, run_, "paldbA", kDay);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::kCancelled)) << r.error().text();
  EXPECT_EQ(script_->Count(), 1u);
}

TEST_F(Retries, OneReadAsksForTheCompanyAndTheDay) {
  // No rows is a good answer: the result is an empty list and not an error.
  script_->Add(answer({}));
  auto r = Balances(Ctx::Background(), run_, "paldbDEMO1", kDay);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->empty());
  ASSERT_EQ(script_->seen.size(), 1u);
  // The company and the day are bound as parameters in this order and are not written into the
  // statement. The company goes through in the case the caller gave.
  EXPECT_EQ(script_->seen[0], "EXEC dbo.usp_AccountBalances @Company=@p1, @FinishDate=@p2");
  ASSERT_EQ(script_->params[0].size(), 2u);
  EXPECT_EQ(script_->params[0][0], Value::Text("paldbDEMO1"));
  EXPECT_EQ(script_->params[0][1], Value::Date(kDay));
}

// One read without retries: balancesOnce hands the warning back beside the balances and judges
// neither. Here the warning is a busy one and the call still succeeds; turning it into a retry or
// an error is left to Balances.
TEST(Read, ThirteenColumnsCarryTheForeignCurrency) {
  auto script = std::make_shared<Script>();
  auto engine = testsupport::ScriptedEngine(script);
  EngineRunner run(*engine);
  // The empty warning in this first row must not count as one, since the result has to carry the
  // text from the second row.
  std::vector<Value> mixed = row("  1010 ", -250.75, Value::Text(""));
  // The values follow the header order FCur, FOrig, FCurs, FHome, with the whole number between
  // the two amounts. FCurs of 2 is what sets FMixed on this row; the null in the next row leaves
  // it unset.
  for (Value v : {Value::Text(" ZAR "), Value::Float(-300), Value::Int(2), Value::Float(-20.5)}) mixed.push_back(v);
  // Nulls stand wherever they are allowed and must read as empty text or 0. FKnown is still true
  // for this row, because it depends on the width of the result and not on the values.
  std::vector<Value> sparse = {Value::Text("paldbA"), Value::Text("Alpha Ltd"), Value::Null(), Value::Null(Type::Int),
                               Value::Null(Type::Int), Value::Text("4000"), Value::Null(), Value::Float(0),
                               Value::Text("paldbB: Lock request time out period exceeded."), Value::Null(),
                               Value::Null(Type::Float), Value::Null(Type::Int), Value::Null(Type::Float)};
  script->Add(answer({mixed, sparse}, 13));
  auto r = balancesOnce(Ctx::Background(), run, "paldbA", kDay);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->warning, "paldbB: Lock request time out period exceeded.");
  ASSERT_EQ(r->balances.size(), 2u);
  const Balance& a = r->balances[0];
  EXPECT_EQ(a.Database, "paldbA");
  EXPECT_EQ(a.Company, "Alpha Ltd");
  EXPECT_EQ(a.HomeCur, "USD");
  EXPECT_EQ(a.TypeID, 1);
  EXPECT_EQ(a.ClassID, 2);
  EXPECT_EQ(a.Account, "1010");
  EXPECT_EQ(a.Amount, -250.75);
  EXPECT_EQ(a.FCur, "ZAR");
  EXPECT_EQ(a.FOrig, -300);
  EXPECT_EQ(a.FHome, -20.5);
  EXPECT_TRUE(a.FMixed);
  EXPECT_TRUE(a.FKnown);
  const Balance& b = r->balances[1];
  EXPECT_EQ(b.HomeCur, "");
  EXPECT_EQ(b.TypeID, 0);
  EXPECT_EQ(b.Name, "");
  EXPECT_EQ(b.FCur, "");
  EXPECT_FALSE(b.FMixed);
  EXPECT_TRUE(b.FKnown);
  // A row with an amount of 0 does not count as a balance, so a list can hold accounts and still
  // have none.
  EXPECT_FALSE(HasBalances({b}));
  EXPECT_TRUE(HasBalances(r->balances));
}

// Twelve columns are a trap: FCur, FOrig and FCurs are filled and only FHome is absent. The
// foreign part is taken whole or not at all, so ZAR and 99 must not show in the balance.
TEST(Read, OlderResultsOfNineToTwelveColumnsKnowNoForeignCurrency) {
  for (int n : {9, 12}) {
    auto script = std::make_shared<Script>();
    auto engine = testsupport::ScriptedEngine(script);
    EngineRunner run(*engine);
    std::vector<Value> r1 = row("1000", 3);
    for (int i = 9; i < n; i++) r1.push_back(i == 9 ? Value::Text("ZAR") : Value::Float(99));
    script->Add(answer({r1}, n));
    auto r = balancesOnce(Ctx::Background(), run, "paldbA", kDay);
    ASSERT_TRUE(r) << n << ": " << r.error().text();
    ASSERT_EQ(r->balances.size(), 1u);
    EXPECT_FALSE(r->balances[0].FKnown) << n;
    EXPECT_EQ(r->balances[0].FCur, "") << n;
    EXPECT_EQ(r->balances[0].FOrig, 0) << n;
  }
}

// The first row is good in both halves, yet no partial list may come back: totals over it would
// look complete and be wrong.
TEST(Read, ANullInARequiredColumnOrABrokenResultIsAnError) {
  auto script = std::make_shared<Script>();
  auto engine = testsupport::ScriptedEngine(script);
  EngineRunner run(*engine);
  std::vector<Value> nullAmount = row("1000", 0);
  nullAmount[7] = Value::Null(Type::Float);
  script->Add(answer({row("1000", 1), nullAmount}));
  auto r = balancesOnce(Ctx::Background(), run, "paldbA", kDay);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("Balance"), std::string::npos) << r.error().text();

  Answer broken = answer({row("1000", 1)});
  // The error follows the rows, as when a connection breaks during the read, so it has to be
  // looked for after the last row as well.
  broken.after = base::Error("Communication link failure", kdb::kDbError);
  script->Add(broken);
  r = balancesOnce(Ctx::Background(), run, "paldbA", kDay);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Communication link failure");
}

// Sunday is the one day off and weeks start on Monday. PreviousWorkingDay is strictly before the
// day given, even when that is a working day itself.
TEST(Calendar, WorkingDaysWeeksAndPeriods) {
  // 2026-11-30 is a Monday.
  struct Case {
    Civil day, previous, weekStart;
  } cases[] = {
      {{2026, 11, 30}, {2026, 11, 28}, {2026, 11, 30}},  // Monday: the Saturday before
      {{2026, 11, 29}, {2026, 11, 28}, {2026, 11, 23}},  // Sunday: the Saturday; its week began six days back
      {{2026, 12, 1}, {2026, 11, 30}, {2026, 11, 30}},   // Tuesday
      {{2026, 11, 28}, {2026, 11, 27}, {2026, 11, 23}},  // Saturday is a working day
      {{2027, 1, 1}, {2026, 12, 31}, {2026, 12, 28}},    // across the year
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PreviousWorkingDay(c.day), c.previous) << base::IsoDate(c.day);
    EXPECT_EQ(WeekStart(c.day), c.weekStart) << base::IsoDate(c.day);
  }
  // Civil carries a time of day, and the expected value has none: the result must be a bare day,
  // or comparing it with another day would fail.
  Civil withTime{2026, 11, 30, 23, 59, 59};
  EXPECT_EQ(PreviousWorkingDay(withTime), (Civil{2026, 11, 28}));

  auto iso = [](const std::vector<Civil>& ds) {
    std::vector<std::string> out;
    for (const Civil& d : ds) out.push_back(base::IsoDate(d));
    return out;
  };
  // Both ends are included. Without Sundays the 29th drops out and three days are left; with them
  // the same span gives four.
  EXPECT_EQ(iso(Days({2026, 11, 28}, {2026, 12, 1}, false)),
            (std::vector<std::string>{"2026-11-28", "2026-11-30", "2026-12-01"}));
  EXPECT_EQ(Days({2026, 11, 28}, {2026, 12, 1}, true).size(), 4u);
  EXPECT_EQ(iso(Days({2026, 11, 29}, {2026, 11, 29}, true)), (std::vector<std::string>{"2026-11-29"}));
  // A start after the end gives no days rather than an error or a span counted backwards.
  EXPECT_TRUE(Days({2026, 12, 2}, {2026, 12, 1}, true).empty());
}

// Upper and lower case do not matter. The Retries tests add that the word deadlock alone is
// enough, as in "paldbA: deadlock 1". Empty text is not busy, so a result without a warning is not
// retried.
TEST(Busy, TheServersWordsForAPostingInTheWay) {
  EXPECT_TRUE(IsBusy(kDeadlock));
  EXPECT_TRUE(IsBusy("Lock Request Time Out period exceeded."));
  EXPECT_FALSE(IsBusy("Login failed for user 'x'."));
  EXPECT_FALSE(IsBusy(""));
}

}  // namespace
}  // namespace lumeo::position

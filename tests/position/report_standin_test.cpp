// The Treasury Position of the sample companies on the shared stand-in: a day against the day
// before and a period of 31 days, with the automatic layout. Section totals are checked against
// the sample generator's own balance sheet (expected.tsv) where it has one, and on every day against
// sums of the company tables written here; foreign currency against both as well.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>

#include "base/strings.h"
#include "kdb/client.h"
#include "kdb/engine.h"
#include "position/position.h"
#include "support/hosted_sample.h"
#include "support/temp_env.h"

namespace lumeo::position {
namespace {

using base::Civil;
using testsupport::SampleCtx;

// Balance-sheet lines of expected.tsv: (db, date, line, key) -> amount, signed as the statement
// shows them (liabilities and equity as credits).
using Expected = std::map<std::tuple<std::string, std::string, std::string, std::string>, double>;

// Keeps only the IFRS balance-sheet rows of the tab-separated file, keyed by database, date, line
// and key. The first line is the header and is thrown away. Tests look up a date in the result
// before relying on it, because not every day has figures.
Expected readExpected() {
  Expected out;
  std::ifstream in(std::string(SAMPLE_DIR) + "/expected.tsv");
  EXPECT_TRUE(in) << SAMPLE_DIR;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    auto c = base::Split(line, "\t");
    // The column count is tested first, so a short or blank line is passed over before its fields
    // are indexed.
    if (c.size() != 8 || c[4] != "BS_IFRS") continue;
    out[{c[0], c[3], c[5], c[6]}] = std::stod(c[7]);
  }
  return out;
}

// The generator's balance sheet as the position's sections see it, debit-positive.
std::map<std::string, double> sectionsFromBalanceSheet(const Expected& x, const std::string& db,
                                                       const std::string& date, const std::string& key) {
  // A line that is not in the file counts as zero. A date the file lacks therefore gives zeros in
  // all sections, which is why callers test for the CASH total before they compare.
  auto get = [&](const char* l) {
    auto it = x.find({db, date, l, key});
    return it == x.end() ? 0.0 : it->second;
  };
  // Liabilities and equity are stored as positive credits and are turned round here: trade
  // payables of 100, other current liabilities of 20 and borrowings of 30 give a LIAB of -150.
  // Long-term assets and equity share NONWC, so the sections of a balanced sheet add up to nil.
  return {{"CASH", get("CASH")},
          {"RECV", get("TOR") + get("OCA")},
          {"LIAB", -(get("TOP") + get("CTL") + get("BORC"))},
          {"SEMI", get("INV")},
          {"NONWC", get("PPE") + get("INVNC") + get("ONCA") - get("BORNC") - get("SC") - get("OR") - get("RE")}};
}

// Where the automatic layout puts an account: income and expense on the profit line, the others
// by their category.
std::string sectionOf(int cls, int type) {
  // The type comes before the class, so an income account goes to the profit line whatever its
  // class is.
  if (type == 4 || type == 5) return "NONWC";
  if (cls == 1 || cls == 2) return "CASH";
  if (cls == 0 || cls == 3 || cls == 4) return "RECV";
  if (cls == 5) return "SEMI";
  if (cls >= 10 && cls <= 19) return "LIAB";
  // This range overlaps the one above, so the order counts: class 12 has already gone to LIAB, and
  // only 6 to 9 and 20 to 28 get here.
  if (cls >= 6 && cls <= 28) return "NONWC";
  // A class outside the known ranges falls back on the type: an asset becomes a receivable, a
  // liability a LIAB item, and anything else is left out of working capital.
  return type == 1 ? "RECV" : type == 2 ? "LIAB" : "NONWC";
}

// Gives each test its own client on the hosted sample, with one helper that asks the engine for
// balances and others that work out the same figures by plain SQL. Tests compare the two, so the
// SQL helpers must not call the position code they are there to check.
class Position : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so no test gets as far as using a null
    // client_.
    if (!testsupport::CarriesLedgerProcedures()) GTEST_SKIP() << "the carried scripts do not load ledgers yet";
    client_ = testsupport::HostedSampleClient(tmp_.path());
    ASSERT_TRUE(client_);
  }

  // Asks the engine under test for the balances at the end of a day. An error is recorded as a
  // test failure and gives an empty list, so the caller carries on and may report further failures
  // that stem from it.
  std::vector<Balance> balances(const std::string& db, const Civil& day) {
    auto lease = client_->Engine(SampleCtx());
    EXPECT_TRUE(lease) << lease.error().text();
    if (!lease) return {};
    EngineRunner run(**lease);
    auto b = Balances(SampleCtx(), run, db, day);
    EXPECT_TRUE(b) << b.error().text();
    return b ? *b : std::vector<Balance>{};
  }

  // Maps each class to its label for the automatic layout. A custom label wins unless it is blank:
  // trimming and NULLIF turn one made of spaces into null, and the default label takes its place.
  std::map<int, std::string> classNames(const std::string& db) {
    std::map<int, std::string> out;
    auto rows = client_->M.Query(SampleCtx(), "SELECT intAcctClassID, ISNULL(NULLIF(LTRIM(RTRIM(strCustomLabel)), N''), "
                                              "strDefaultLabel) FROM [" + db + "].dbo.tblAccountClass");
    EXPECT_TRUE(rows) << rows.error().text();
    if (rows)
      for (const kdb::Row& r : *rows) out[int(r.GetOr<int64_t>(0, 0))] = r.GetOr<std::string>(1, "");
    return out;
  }

  // Section sums at the end of each day from this year's openings and journals of the company.
  std::map<std::string, std::map<std::string, double>> sectionSums(const std::string& db,
                                                                   const std::vector<Civil>& days) {
    // The database name goes into the SQL text because an object name cannot be passed as a
    // parameter. The names come from the tests' own constants.
    std::string q = "[" + db + "].dbo.";
    std::map<std::string, std::map<std::string, double>> out;
    std::map<std::string, std::pair<int, int>> acct;  // code -> (class, type)
    std::map<std::string, double> opening;
    auto accounts = client_->M.Query(SampleCtx(), "SELECT CAST(intGLNumber AS nvarchar(50)), intAccClass, intAccType, "
                                                  "decOpenBalance FROM " + q + "tblAccounts");
    EXPECT_TRUE(accounts) << accounts.error().text();
    if (!accounts) return out;
    // Opening balances are stored positive on their natural side, so assets are added while
    // liabilities and equity are subtracted: a loan opening at 500 becomes -500. Income and
    // expense openings are left out.
    for (const kdb::Row& r : *accounts) {
      std::string code = r.GetOr<std::string>(0, "");
      int cls = int(r.GetOr<int64_t>(1, 0)), type = int(r.GetOr<int64_t>(2, 0));
      acct[code] = {cls, type};
      double open = r.GetOr<base::Decimal>(3, {}).ToDouble();
      if (type == 1) opening[sectionOf(cls, type)] += open;
      else if (type == 2 || type == 3) opening[sectionOf(cls, type)] -= open;
    }
    // The upper bound is the start of the day after the last one, so a journal with a time of day
    // on the last day still counts. The days must come in ascending order, since only the last of
    // them sets this bound.
    auto lines = client_->M.Query(SampleCtx(),
                                  "SELECT CAST(e.intGLNumber AS nvarchar(50)), CONVERT(nvarchar(10), j.dteJournalDate, 23), "
                                  "SUM(e.decDebits - e.decCredits) FROM " + q + "tblJournalEnt e JOIN " + q +
                                      "tblJournal j ON j.lngJourID = e.lngJourID WHERE j.dteJournalDate < @p1 "
                                      "GROUP BY e.intGLNumber, CONVERT(nvarchar(10), j.dteJournalDate, 23)",
                                  kdb::Value::Date(base::AddDays(days.back(), 1)));
    EXPECT_TRUE(lines) << lines.error().text();
    if (!lines) return out;
    // Each day starts from the openings alone, so a day without journals still has its sums.
    for (const Civil& d : days) out[base::IsoDate(d)] = opening;
    for (const kdb::Row& r : *lines) {
      auto [cls, type] = acct[r.GetOr<std::string>(0, "")];
      std::string when = r.GetOr<std::string>(1, "");
      double amt = r.GetOr<base::Decimal>(2, {}).ToDouble();
      // A movement is added to its own day and each later one, which makes the sums running
      // balances. Both sides are ISO dates, so comparing the text compares the dates: a journal of
      // 2026-11-28 counts for 2026-11-30 but not for 2026-11-27.
      for (auto& [day, sums] : out)
        if (when <= day) sums[sectionOf(cls, type)] += amt;
    }
    return out;
  }

  // Own-currency amounts of every account in each currency other than the home one at the end of
  // a day: account -> currency -> amount.
  std::map<std::string, std::map<std::string, double>> foreignHeld(const std::string& db, const Civil& day) {
    std::string q = "[" + db + "].dbo.";
    std::map<std::string, std::map<std::string, double>> out;
    // The home currency is left out of both queries below, as its own-currency amounts are not
    // foreign holdings.
    auto home = client_->M.QueryRow(SampleCtx(), "SELECT TOP 1 UPPER(strCurrency) FROM " + q + "tblCurrency WHERE bitHome = 1");
    EXPECT_TRUE(home) << home.error().text();
    std::string h = home ? home->GetOr<std::string>(0, "") : "";
    auto open = client_->M.Query(SampleCtx(), "SELECT CAST(intGLNumber AS nvarchar(50)), UPPER(LTRIM(RTRIM(strCurrency))), "
                                              "intAccType, decOpenBalanceF FROM " + q + "tblAccounts WHERE decOpenBalanceF <> 0");
    EXPECT_TRUE(open) << open.error().text();
    if (open)
      for (const kdb::Row& r : *open) {
        std::string cur = r.GetOr<std::string>(1, "");
        int64_t type = r.GetOr<int64_t>(2, 0);
        // Only assets, liabilities and equity carry an opening forward, as in sectionSums.
        if (cur.empty() || cur == h || type < 1 || type > 3) continue;
        double v = r.GetOr<base::Decimal>(3, {}).ToDouble();
        // The same turn to debit-positive as for the home amounts. Adding to the entry lets the
        // journal movements below build on the opening.
        out[r.GetOr<std::string>(0, "")][cur] += type == 1 ? v : -v;
      }
    auto lines = client_->M.Query(SampleCtx(),
                                  "SELECT CAST(e.intGLNumber AS nvarchar(50)), UPPER(LTRIM(RTRIM(e.strCurrency))), "
                                  "SUM(e.decDebitsF - e.decCreditsF) FROM " + q + "tblJournalEnt e JOIN " + q +
                                      "tblJournal j ON j.lngJourID = e.lngJourID WHERE j.dteJournalDate < @p1 "
                                      "AND e.strCurrency IS NOT NULL AND LTRIM(RTRIM(e.strCurrency)) <> N'' "
                                      "AND UPPER(LTRIM(RTRIM(e.strCurrency))) <> @p2 "
                                      "GROUP BY e.intGLNumber, UPPER(LTRIM(RTRIM(e.strCurrency)))",
                                  kdb::Value::Date(base::AddDays(day, 1)), h);
    EXPECT_TRUE(lines) << lines.error().text();
    if (lines)
      for (const kdb::Row& r : *lines)
        out[r.GetOr<std::string>(0, "")][r.GetOr<std::string>(1, "")] += r.GetOr<base::Decimal>(2, {}).ToDouble();
    // Currencies that have come back to nil stay in the map, so a caller has to drop small amounts
    // before it counts an account's currencies.
    return out;
  }

  // Declared before the client, so it is destroyed after it: the directory stays in place until
  // this fixture has let go of the client that was set up in it.
  lumeo::testing::TempDir tmp_;
  std::shared_ptr<kdb::Client> client_;
};

// Returns the first match, or null when there is none. The pointer leads into the caller's vector
// and is good only as long as that report lives.
const Row* rowOf(const std::vector<Row>& rows, std::string_view kind, std::string_view section) {
  for (const Row& r : rows)
    if (r.Kind == kind && r.Section == section) return &r;
  return nullptr;
}

// Checks one report per case in four stages: section totals on both days, foreign currency, a
// layout with the bank accounts taken off, and finally a count showing that the generator's
// figures were really used.
TEST_F(Position, DayAgainstTheDayBeforeMatchesTheLedger) {
  const Expected x = readExpected();
  struct Case {
    const char* db;
    Civil day;
  } cases[] = {{"paldbDEMO1", {2026, 11, 30}}, {"paldbDEMO2", {2026, 11, 30}}, {"paldbDEMO1", {2026, 10, 1}},
               {"paldbDEMO2", {2026, 10, 1}},
               // books with only the columns the program is documented to read
               {"paldbSTRICT", {2026, 11, 30}}};
  int generatorChecks = 0;
  for (const Case& c : cases) {
    // 30 November 2026 is a Monday, so its comparison reaches back over a weekend, while 1 October
    // is compared with the last day of a quarter.
    Civil prevDay = PreviousWorkingDay(c.day);
    SCOPED_TRACE(std::string(c.db) + " " + base::IsoDate(c.day) + " against " + base::IsoDate(prevDay));
    auto today = balances(c.db, c.day), prev = balances(c.db, prevDay);
    ASSERT_FALSE(today.empty());
    // The layout is built from both days' balances, so an account found on only one of them has a
    // line too. The check below that mapped and total accounts are equal rests on this.
    Layout l = AutoLayout(nullptr, c.db, classNames(c.db), {today, prev});
    Report r = Build(l, today, prev, c.day, prevDay);
    EXPECT_EQ(r.Company, today.front().Company);
    EXPECT_EQ(r.Accounts, int(today.size()));
    EXPECT_EQ(r.Mapped, r.Accounts);

    auto sums = sectionSums(c.db, {prevDay, c.day});
    // Each date is paired with a pointer to the member that holds its column, so the same checks
    // run on Today and on Previous.
    for (auto [date, pick] : {std::pair{r.Date, &Row::Today}, std::pair{r.CompareDate, &Row::Previous}}) {
      SCOPED_TRACE(date);
      std::map<std::string, double>& want = sums[date];
      for (const std::string& sec : Sections) {
        const Row* t = rowOf(r.Rows, "T", sec);
        ASSERT_TRUE(t) << sec;
        EXPECT_NEAR(t->*pick, want[sec], 0.005) << sec;
      }
      // LIAB is already negative, so adding it takes the liabilities off: cash of 100, receivables
      // of 50 and liabilities of -80 leave 70.
      double liquid = want["CASH"] + want["RECV"] + want["LIAB"];
      for (const Row& p : r.Rows) {
        if (p.Label == kLiquidityPosition) {
          EXPECT_NEAR(p.*pick, liquid, 0.005);
        } else if (p.Label == kSemiLiquidPosition) {
          EXPECT_NEAR(p.*pick, liquid + want["SEMI"], 0.005);
        } else if (p.Kind == "C") {
          // The control row adds up the whole ledger, and debits equal credits, so anything but
          // nil means that an account was lost or counted twice.
          EXPECT_NEAR(p.*pick, 0, 0.005);
        }
      }
      // Month and quarter ends have the generator's balance sheet.
      auto bs = sectionsFromBalanceSheet(x, c.db, date, "~TOTAL");
      if (!x.count({c.db, date, "CASH", "~TOTAL"})) continue;
      // Counted because the line above passes over dates without figures. If the file or its dates
      // changed, these checks could all drop out unnoticed, and the total at the end would show
      // it.
      generatorChecks++;
      for (const std::string& sec : Sections) EXPECT_NEAR(rowOf(r.Rows, "T", sec)->*pick, bs[sec], 0.005) << sec;
    }

    // Foreign currency: every account's own-currency amount, and the cash section's per currency
    // as the generator's balance sheet holds it.
    auto held = foreignHeld(c.db, c.day);
    int foreign = 0;
    std::map<std::string, double> cashByCur;
    for (const Row& row : r.Rows) {
      if (row.Kind != "L") continue;
      std::map<std::string, double> line;
      for (const AccRow& a : row.Accounts) {
        auto it = held.find(a.Account);
        // The expected amount means something only when exactly one currency holds a balance. With
        // two, it keeps whichever came last, and the test on curs below discards it.
        double want = 0;
        int curs = 0;
        if (it != held.end())
          for (const auto& [cur, v] : it->second)
            if (std::abs(v) >= 0.005) curs++, want = v;
        // Accounts without a single currency have no one amount to compare, so they are left out
        // here and of the line's sum as well.
        if (a.Cur.empty() || a.Mixed || curs != 1) continue;
        foreign++;
        EXPECT_NEAR(a.Orig, want, 0.005) << a.Account << " " << a.Cur;
        line[a.Cur] += a.Orig;
      }
      std::map<std::string, double> got;
      for (const FXAmt& f : row.FX) got[f.Cur] = f.Today;
      for (const auto& [cur, v] : line)
        if (std::abs(v) > 0.005) {
          // Indexing gives zero for a currency the row does not show, so a missing currency fails
          // here as a wrong amount.
          EXPECT_NEAR(got[cur], v, 0.005) << row.Label << " " << cur;
        }
    }
    // Guards against the loop passing because every account was skipped.
    EXPECT_GT(foreign, 0);
    // Only days with a generator balance sheet can be checked per currency. The total and the home
    // currency are dropped from the expected side, as the report lists foreign holdings only.
    if (x.count({c.db, r.Date, "CASH", "~TOTAL"})) {
      ASSERT_FALSE(r.FXHeld.empty());
      EXPECT_EQ(r.FXHeld.front().Section, "CASH");
      std::map<std::string, double> got, want;
      for (const FXAmt& f : r.FXHeld.front().Amounts) got[f.Cur] = f.Today;
      for (const auto& [k, v] : x)
        if (std::get<0>(k) == c.db && std::get<1>(k) == r.Date && std::get<2>(k) == "CASH" &&
            std::get<3>(k) != "~TOTAL" && std::get<3>(k) != r.Currency && std::abs(v) > 0.005)
          want[std::get<3>(k)] = v;
      // The sizes are compared first, since the loop below goes through the expected currencies
      // and would not notice an extra one in the report.
      ASSERT_EQ(got.size(), want.size());
      for (const auto& [cur, v] : want) EXPECT_NEAR(got[cur], v, 0.005) << cur;
    }

    // With the bank accounts taken off the layout they are unmapped: all of them are listed, the
    // unmapped row only those that hold something on either day, and the control stays nil.
    Layout off = l;
    std::set<std::string> banks;
    // Takes the same accounts that sectionOf puts under CASH for class 2. Income and expense
    // accounts of that class sit on the profit line and must stay mapped for the cash comparison
    // to hold.
    for (const Balance& b : today)
      if (b.ClassID == 2 && b.TypeID != 4 && b.TypeID != 5) banks.insert(b.Account), off.Map.erase(b.Account);
    ASSERT_FALSE(banks.empty());
    Report u = Build(off, today, prev, c.day, prevDay);
    EXPECT_EQ(u.Unmapped.size(), banks.size());
    // The unmapped row stands just before the control row, which is the last. The kind is asserted
    // before its figures are used, in case that order changes.
    const Row& urow = u.Rows[u.Rows.size() - 2];
    ASSERT_EQ(urow.Kind, "U");
    EXPECT_EQ(u.UnmappedLive, int(urow.Accounts.size()));
    double sum = 0;
    for (const AccRow& a : urow.Accounts) {
      EXPECT_TRUE(std::abs(a.Today) > 0.005 || std::abs(a.Previous) > 0.005) << a.Account;
      sum += a.Today;
    }
    EXPECT_LT(urow.Accounts.size(), banks.size());  // the closed bank holds nothing
    EXPECT_NEAR(urow.Today, sum, 0.005);
    // The control takes in the unmapped row, so an account without a line cannot upset it.
    EXPECT_NEAR(u.Rows.back().Today, 0, 0.005);
    // Taking accounts off the layout only moves their money. If cash was 100 and the banks held 70
    // of it, the cash total falls to 30 and the unmapped row shows 70.
    EXPECT_NEAR(rowOf(u.Rows, "T", "CASH")->Today + urow.Today, rowOf(r.Rows, "T", "CASH")->Today, 0.005);
  }
  EXPECT_EQ(generatorChecks, 5);  // both companies on 30 November and 30 September, the strict one on 30 November
}

// Runs the period report over a month end and checks each day by itself, so an error that cancels
// out by the last day still shows.
TEST_F(Position, ThirtyOneDaysMatchTheLedgerEveryDay) {
  const Expected x = readExpected();
  for (const char* db : {"paldbDEMO1", "paldbDEMO2"}) {
    SCOPED_TRACE(db);
    // Both ends are included: 31 October and the 30 days of November, weekends among them.
    std::vector<Civil> days = Days({2026, 10, 31}, {2026, 11, 30}, true);
    ASSERT_EQ(days.size(), 31u);
    std::vector<std::vector<Balance>> bs;
    for (const Civil& d : days) bs.push_back(balances(db, d));
    // All 31 days go into the layout, so an account that appears in mid-month has a line from the
    // start.
    Layout l = AutoLayout(nullptr, db, classNames(db), bs);
    MultiReport m = BuildMulti(l, days, bs);
    ASSERT_EQ(m.Dates.size(), 31u);
    auto sums = sectionSums(db, days);
    auto bs30 = sectionsFromBalanceSheet(x, db, "2026-11-30", "~TOTAL");
    // Makes sure the day has generator figures. Without this, bs30 would hold only zeros and the
    // comparison below would be with nothing.
    ASSERT_TRUE(x.count({db, "2026-11-30", "CASH", "~TOTAL"}));
    for (const MultiRow& t : m.Rows) {
      if (t.Kind != "T" && t.Kind != "C") continue;
      SCOPED_TRACE(t.Label);
      // Values run parallel to the dates, so the length is asserted before the loop indexes them.
      ASSERT_EQ(t.Values.size(), 31u);
      for (size_t i = 0; i < days.size(); i++) {
        double want = t.Kind == "C" ? 0 : sums[m.Dates[i]][t.Section];
        EXPECT_NEAR(t.Values[i], want, 0.005) << m.Dates[i];
      }
      if (t.Kind == "T") {
        EXPECT_NEAR(t.Values.back(), bs30[t.Section], 0.005);
      }
      // The movement is the last day less the first, not a sum of the days: from 100 to 130 it is
      // 30, whatever lies between.
      EXPECT_NEAR(t.Movement, t.Values.back() - t.Values.front(), 0.005);
    }
    // The period's currencies are those of its last day, as the daily position of that day has them.
    Report last = Build(l, bs.back(), bs.front(), days.back(), days.front());
    ASSERT_EQ(m.FXHeld.size(), last.FXHeld.size());
    ASSERT_FALSE(m.FXHeld.empty());
    // Goes from the report to the generator's figures, so a currency the generator does not hold
    // fails as not found.
    for (const FXAmt& f : m.FXHeld.front().Amounts) {
      auto it = x.find({db, "2026-11-30", "CASH", f.Cur});
      ASSERT_TRUE(it != x.end()) << f.Cur;
      EXPECT_NEAR(f.Today, it->second, 0.005) << f.Cur;
    }
    m.MakeNotes(50000);
    ASSERT_FALSE(m.Notes.empty());
    EXPECT_TRUE(m.Notes.front().starts_with("The liquidity position")) << m.Notes.front();
  }
}

// The liquidity statement over the automatic layout: working capital on both days against the
// ledger's sums (and the generator's balance sheet at a month end), the day's profit and revenue
// against the income and expense journals, and a bridge that adds up.
TEST_F(Position, LiquidityWorkingCapitalMatchesTheLedger) {
  const Expected x = readExpected();
  struct Case {
    const char* db;
    Civil day;
  } cases[] = {{"paldbDEMO1", {2026, 11, 30}}, {"paldbDEMO2", {2026, 11, 26}}};
  bool revenueSeen = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.db) + " " + base::IsoDate(c.day));
    // The week's base is the closing balance of the day before the week starts. Measuring from the
    // first day itself would leave that day's income out of the week.
    Civil prevDay = PreviousWorkingDay(c.day), weekBaseDay = base::AddDays(WeekStart(c.day), -1);
    auto today = balances(c.db, c.day), prev = balances(c.db, prevDay);
    LiqInputs in;
    in.WeekBase = balances(c.db, weekBaseDay);
    in.WeekAgo = balances(c.db, base::AddDays(c.day, -7));
    in.WeekFrom = WeekStart(c.day);
    in.DormantFrom = base::AddDays(c.day, -7);
    // An adjustment with an amount easy to recognise. It must move the adjusted figure alone, so
    // the working capital checked below is without it.
    in.Adjust = {{"Cheque in the post", 1250.5}};
    Layout l = AutoLayout(nullptr, c.db, classNames(c.db), {today, prev});
    Report r = Build(l, today, prev, c.day, prevDay);
    Liquidity q = BuildLiquidity(r, today, prev, in);

    auto sums = sectionSums(c.db, {prevDay, c.day});
    // Uses the copy of sums made for these two days. Any other date would insert an empty entry
    // and give zero.
    auto wc = [&](const Civil& d) {
      auto& s = sums[base::IsoDate(d)];
      return s["CASH"] + s["RECV"] + s["LIAB"];
    };
    EXPECT_NEAR(q.WCToday, wc(c.day), 0.005);
    EXPECT_NEAR(q.WCPrevious, wc(prevDay), 0.005);
    EXPECT_NEAR(q.Adjusted, wc(c.day) + 1250.5, 0.005);
    if (x.count({c.db, q.Date, "CASH", "~TOTAL"})) {
      auto bs = sectionsFromBalanceSheet(x, c.db, q.Date, "~TOTAL");
      EXPECT_NEAR(q.WCToday, bs["CASH"] + bs["RECV"] + bs["LIAB"], 0.005);
    }

    // Income and expense posted after the compare day, and income since the week began.
    std::string t = "[" + std::string(c.db) + "].dbo.";
    // Sums the journals after one day up to and including the case's day: with 25 November and a
    // case of 26 November, the range runs from the start of the 26th to just before the 27th. A
    // sum over no rows is null in SQL and is read as 0.
    auto posted = [&](const Civil& after, const char* types) {
      auto row = client_->M.QueryRow(
          SampleCtx(),
          "SELECT SUM(e.decDebits - e.decCredits) FROM " + t + "tblJournalEnt e JOIN " + t +
              "tblJournal j ON j.lngJourID = e.lngJourID JOIN " + t +
              "tblAccounts a ON a.intGLNumber = e.intGLNumber WHERE j.dteJournalDate >= @p1 AND "
              "j.dteJournalDate < @p2 AND a.intAccType IN (" + types + ")",
          kdb::Value::Date(base::AddDays(after, 1)), kdb::Value::Date(base::AddDays(c.day, 1)));
      EXPECT_TRUE(row) << row.error().text();
      return row ? row->GetOr<base::Decimal>(0, {}).ToDouble() : 0.0;
    };
    // Income is a credit and so comes out negative as debits less credits. Turned round, income of
    // 100 against expenses of 60 is a profit of 40.
    double profit = -posted(prevDay, "4, 5");
    // Needed before the lookup by position below: the first driver is the opening working capital,
    // the second the profit and the last the closing working capital.
    ASSERT_GE(q.Drivers.size(), 5u);
    EXPECT_NEAR(q.Drivers[1].Amount, profit, 0.005);
    EXPECT_NEAR(q.Revenue.Today, -posted(prevDay, "4"), 0.05);
    // The week starts from the base day's close, so this takes in the journals of each day since
    // then, not just those after the compare day.
    EXPECT_NEAR(q.Revenue.WTD, -posted(weekBaseDay, "4"), 0.05);
    // The amounts above would also agree if both sides were zero, so at least one case has to list
    // revenue accounts.
    if (!q.Revenue.Accounts.empty()) revenueSeen = true;

    // The ends of the bridge are compared exactly, without a tolerance, because they must be the
    // same figures as the working capital and not sums that come close to it.
    EXPECT_EQ(q.Drivers.front().Amount, q.WCPrevious);
    EXPECT_EQ(q.Drivers.back().Amount, q.WCToday);
    EXPECT_TRUE(q.DriversOK);
  }
  EXPECT_TRUE(revenueSeen);
}

}  // namespace
}  // namespace lumeo::position

// The daily Treasury Position, the position over a period, the commentary written over both, and
// the currency words of account and line names.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/json.h"
#include "position/position.h"

namespace lumeo::position {
namespace {

using base::Civil;

// Makes the plain balance that most cases start from. The foreign currency fields other than
// FKnown are left as they are, and fx fills them when a case needs them. Credit amounts are passed
// in negative, as with the -200 of account 4000.
Balance bal(std::string acct, double amount, int type = 1, std::string db = "paldbDEMO") {
  Balance b;
  b.Database = std::move(db);
  b.Company = "Demo Ltd";
  b.HomeCur = "USD";
  b.Account = std::move(acct);
  // Reads b.Account, not acct, because acct was moved from on the line before and its content
  // can't be relied on. Several expectations depend on this name: "0601" shows up in the
  // commentary as "0601 Account 0601".
  b.Name = "Account " + b.Account;
  b.TypeID = type;
  b.Amount = amount;
  b.FKnown = true;
  return b;
}

// Takes the balance by value, so it can wrap a call to bal directly. Amount stays as it was: a
// case has to pass a home value that agrees with it, as in fx(bal("1100", 55), "ZAR", 1000, 55).
Balance fx(Balance b, std::string cur, double orig, double home, bool mixed = false) {
  b.FCur = std::move(cur);
  b.FOrig = orig;
  b.FHome = home;
  b.FMixed = mixed;
  return b;
}

// Leaves Title unset on purpose of the cases: Build then falls back to the company name of the
// balances. A case that wants its own title sets it afterwards.
Layout layout(std::vector<Line> lines, std::map<std::string, std::string> map) {
  Layout l;
  l.Database = "paldbDEMO";
  l.Lines = std::move(lines);
  l.Map = std::move(map);
  l.Mode = "custom";
  return l;
}

// Joins kind and label into one string per row, so that a single comparison checks the order of
// the rows, their kinds and their labels together.
std::vector<std::string> kinds(const Report& r) {
  std::vector<std::string> out;
  for (const Row& row : r.Rows) out.push_back(row.Kind + " " + row.Label);
  return out;
}

// Returns a reference into the report, so the report must outlive it. With two rows of the same
// label the first one is returned.
const Row& row(const Report& r, std::string_view label) {
  for (const Row& x : r.Rows)
    if (x.Label == label) return x;
  // Static because the function returns a reference, and a local row would be gone by then.
  // ADD_FAILURE marks the test as failed but lets it run on, so something valid must still be
  // returned.
  static Row none;
  ADD_FAILURE() << "no row " << label;
  return none;
}

// The day reported on and the day it is compared with. 5 February 2024 is a Monday and 2 February
// the Friday before, so the pair spans a weekend and the commentary says "since Fri 02 Feb".
const Civil kMon{2024, 2, 5}, kFri{2024, 2, 2};

TEST(Build, LaysOutSectionsLinesTotalsUnmappedAndControl) {
  Layout l = layout({{"Bank", "CASH"}, {"Debtors", "RECV"}, {"Creditors", "LIAB"}, {"Stock", "SEMI"},
                     {"Equity", "NONWC"}, {"Spare", "CASH"}},
                    {{"1000", "Bank"}, {"1010", "Bank"}, {"3000", "Debtors"}, {"4000", "Creditors"},
                     {"5000", "Stock"}, {"9000", "Equity"}, {"7000", "No such line"}, {"1020", "Bank"}});
  // The two days hold different sets of accounts: 5000 and 7000 appear only today, 1010 only on
  // the compare day. Build has to take the union of both and count a missing side as zero.
  std::vector<Balance> today = {bal("1000", 500), bal("3000", 300), bal("4000", -200, 2), bal("5000", 50),
                                bal("9000", -700, 3), bal("7000", 40), bal("8000", 0.004), bal("1020", 0)};
  std::vector<Balance> prev = {bal("1000", 400), bal("1010", 25), bal("3000", 300), bal("4000", -100, 2),
                               bal("9000", -600, 3), bal("8000", 0.004), bal("1020", 0)};
  Report r = Build(l, today, prev, kMon, kFri);

  EXPECT_EQ(kinds(r), (std::vector<std::string>{
                          "H Liquid Assets - Cash & Bank",
                          "L Bank",
                          "L Spare",
                          "T Total Liquid Assets - Cash & Bank",
                          "H Liquid Assets - Receivables and other assets",
                          "L Debtors",
                          "T Total Liquid Assets - Receivables and other assets",
                          "P Total Current Assets",
                          "H Current Liabilities",
                          "L Creditors",
                          "T Total Current Liabilities",
                          "P Liquidity Position (net working capital)",
                          "H Semi-Liquid Assets and Liabilities",
                          "L Stock",
                          "T Total Semi-Liquid Assets and Liabilities",
                          "P Semi-Liquid Position",
                          "H Non Working Capital Items",
                          "L Equity",
                          "T Total Non Working Capital Items",
                          "U Unmapped accounts",
                          "C Control - all accounts (should be nil)",
                      }));
  EXPECT_EQ(r.Date, "2024-02-05");
  EXPECT_EQ(r.CompareDate, "2024-02-02");
  EXPECT_EQ(r.Title, "Demo Ltd");  // no title of its own
  EXPECT_EQ(r.Currency, "USD");
  // Eight accounts today plus 1010, which only the compare day has.
  EXPECT_EQ(r.Accounts, 9);
  // Leaves out 7000 and 8000. An entry in the map is not enough: 7000 has one, but the line it
  // names is not in the layout.
  EXPECT_EQ(r.Mapped, 7);

  // The bank line: 1010 exists only on the compare day, 1020 has no balance but is listed.
  const Row& bank = row(r, "Bank");
  EXPECT_EQ(bank.Section, "CASH");
  EXPECT_EQ(bank.Today, 500);
  EXPECT_EQ(bank.Previous, 425);
  // Today less the compare day: 500 - (400 + 25) = 75.
  EXPECT_EQ(bank.Movement, 75);
  ASSERT_EQ(bank.Accounts.size(), 3u);
  EXPECT_EQ(bank.Accounts[1].Account, "1010");
  EXPECT_EQ(bank.Accounts[1].Today, 0);
  EXPECT_EQ(bank.Accounts[1].Movement, -25);
  // Accounts come in order of their code, so 1020 is last although the map names it after all the
  // others.
  EXPECT_EQ(bank.Accounts[2].Account, "1020");

  // The position rows carry on from one another: current assets 500 + 300 = 800, less liabilities
  // of 200 gives 600, plus stock of 50 gives 650. The compare day has no stock, so its semi-liquid
  // position stays at 725 - 100 = 625.
  struct Want {
    const char* label;
    double today, previous;
  } totals[] = {{"Total Liquid Assets - Cash & Bank", 500, 425},
                {"Total Current Assets", 800, 725},
                {"Total Current Liabilities", -200, -100},
                {"Liquidity Position (net working capital)", 600, 625},
                {"Semi-Liquid Position", 650, 625},
                {"Total Non Working Capital Items", -700, -600},
                {"Unmapped accounts", 40, 0},
                // 8000's 0.004 on both days is left out of the unmapped row, so the control shows it.
                {"Control - all accounts (should be nil)", -10 + 0, 25}};
  // Today: 500 + 300 - 200 + 50 - 700 + 40 = -10; compare day: 425 + 300 - 100 - 600 = 25.
  for (const Want& w : totals) {
    const Row& t = row(r, w.label);
    // The tolerance only absorbs floating-point noise. It is far finer than the 0.004 of account
    // 8000, so a total that took in this crumb would fail here.
    EXPECT_NEAR(t.Today, w.today, 1e-9) << w.label;
    EXPECT_NEAR(t.Previous, w.previous, 1e-9) << w.label;
    EXPECT_NEAR(t.Movement, w.today - w.previous, 1e-9) << w.label;
  }
  const Row& spare = row(r, "Spare");
  // A line without accounts keeps its row, so the printed layout doesn't change with the balances.
  EXPECT_TRUE(spare.Accounts.empty());

  // 7000 is mapped to a line the layout lacks; 8000 is on no line and never above half a cent.
  ASSERT_EQ(r.Unmapped.size(), 2u);
  EXPECT_EQ(r.Unmapped[0].Account, "7000");
  EXPECT_EQ(r.Unmapped[1].Account, "8000");
  // Unmapped lists both accounts, while UnmappedLive and the accounts of the unmapped row leave
  // out 8000, whose balance stays under half a cent on both days.
  EXPECT_EQ(r.UnmappedLive, 1);
  const Row& u = row(r, "Unmapped accounts");
  ASSERT_EQ(u.Accounts.size(), 1u);
  EXPECT_EQ(u.Accounts[0].Account, "7000");
}

TEST(Build, EmptyBalancesGiveEveryRowAtZero) {
  Layout l = layout({{"Bank", "CASH"}}, {});
  // A title in the layout wins over the company name. It also has to hold here, where there is no
  // balance to take a company from.
  l.Title = "Treasury";
  Report r = Build(l, {}, {}, kMon, kFri);
  EXPECT_EQ(r.Rows.size(), 16u);  // five H and T rows, three P rows, the line, U and C
  for (const Row& x : r.Rows) {
    EXPECT_EQ(x.Today, 0) << x.Label;
    EXPECT_EQ(x.Previous, 0) << x.Label;
  }
  // Company and currency come from the balances, so without any they stay empty.
  EXPECT_EQ(r.Company, "");
  EXPECT_EQ(r.Currency, "");
  EXPECT_EQ(r.Title, "Treasury");
  base::Json j = r;
  // An empty list of unmapped accounts is written as null, while fxHeld and threshold are left out
  // altogether. Code that reads the JSON has to cope with both forms. MakeNotes, which sets
  // Threshold, has not run on this report.
  EXPECT_TRUE(j["unmapped"].is_null());
  EXPECT_FALSE(j.contains("fxHeld"));
  EXPECT_FALSE(j.contains("threshold"));
}

// Two companies that share an account code: each keeps its own balance and name, so no account
// row ever holds the sum of both.
TEST(Build, KeepsTwoCompaniesAccountsApart) {
  Layout l = layout({{"Bank", "CASH"}}, {{"1000", "Bank"}});
  // The map is keyed by account code alone, so both balances land on Bank. What keeps them apart
  // is Database, the one key field in which they differ.
  Balance a = bal("1000", 100, 1, "paldbDEMO1"), b = bal("1000", 7, 1, "paldbDEMO2");
  b.Name = "Other bank";
  Report r = Build(l, {a, b}, {a}, kMon, kFri);
  const Row& bank = row(r, "Bank");
  ASSERT_EQ(bank.Accounts.size(), 2u);
  EXPECT_EQ(bank.Accounts[0].Today, 100);
  EXPECT_EQ(bank.Accounts[0].Previous, 100);
  EXPECT_EQ(bank.Accounts[1].Today, 7);
  // The second company has no balance on the compare day. Matching by code alone would give it the
  // 100 of the first company here.
  EXPECT_EQ(bank.Accounts[1].Previous, 0);
  EXPECT_EQ(bank.Accounts[1].Name, "Other bank");
  EXPECT_EQ(r.Accounts, 2);

  // BuildMulti takes the days oldest first, with one list of balances per day in the same order.
  // Build takes today's balances before the compare day's.
  MultiReport m = BuildMulti(l, {kFri, kMon}, {{a}, {a, b}});
  for (const MultiRow& x : m.Rows)
    if (x.Label == "Bank") {
      ASSERT_EQ(x.Accounts.size(), 2u);
      EXPECT_EQ(x.Accounts[0].Values, (std::vector<double>{100, 100}));
      // An account missing on a day gets a 0 there, so Values lines up with the dates.
      EXPECT_EQ(x.Accounts[1].Values, (std::vector<double>{0, 7}));
    }
}

TEST(Build, ForeignCurrencyPerAccountLineAndSection) {
  Layout l = layout({{"Bank ZAR", "CASH"}, {"Nostro", "CASH"}, {"Debtors", "RECV"}, {"Tiny", "LIAB"}},
                    {{"1100", "Bank ZAR"}, {"1110", "Bank ZAR"}, {"1200", "Nostro"}, {"1300", "Nostro"},
                     {"3000", "Debtors"}, {"4000", "Tiny"}, {"4010", "Tiny"}});
  std::vector<Balance> today = {
      fx(bal("1100", 55), "ZAR", 1000, 55),        fx(bal("1110", 11), "zar", 200, 11),
      fx(bal("1200", 90), "EUR", 80, 90),          fx(bal("1300", 70), "GBP", 60, 70, true),  // two currencies
      fx(bal("3000", 20), "ZAR", 400, 20),         fx(bal("4000", 0), "BWP", 0.003, 0),
      fx(bal("4010", 0), "KES", 0.003, 0),
  };
  // Account 1200 comes twice, in EUR and in USD, without the mixed flag on either balance. Build
  // has to notice the second currency itself.
  std::vector<Balance> prev = {fx(bal("1100", 50), "ZAR", 900, 50), fx(bal("1200", 85), "EUR", 78, 85),
                               fx(bal("1200", 1), "USD", 1, 1), fx(bal("4000", 0), "BWP", 0.002, 0),
                               fx(bal("4010", 1), "KES", 10, 1)};
  Report r = Build(l, today, prev, kMon, kFri);
  EXPECT_TRUE(r.FXKnown);

  const Row& zar = row(r, "Bank ZAR");
  ASSERT_EQ(zar.Accounts.size(), 2u);
  EXPECT_EQ(zar.Accounts[0].Cur, "ZAR");
  EXPECT_EQ(zar.Accounts[0].Orig, 1000);
  EXPECT_EQ(zar.Accounts[0].OrigPrev, 900);
  // The home value is today's: 55, not the 50 of the compare day.
  EXPECT_EQ(zar.Accounts[0].OrigHome, 55);
  ASSERT_EQ(zar.FX.size(), 1u);  // "zar" and "ZAR" are one currency
  EXPECT_EQ(zar.FX[0].Cur, "ZAR");
  // Both accounts add up: 1000 + 200 = 1200 today, worth 55 + 11 = 66 at home. The compare day has
  // 900 from 1100 alone, as 1110 had no balance then.
  EXPECT_EQ(zar.FX[0].Today, 1200);
  EXPECT_EQ(zar.FX[0].Previous, 900);
  EXPECT_EQ(zar.FX[0].Home, 66);

  // 1200 met a second currency on the compare day and 1300 holds two itself: both are mixed.
  const Row& nostro = row(r, "Nostro");
  EXPECT_TRUE(nostro.Accounts[0].Mixed);
  EXPECT_TRUE(nostro.Accounts[1].Mixed);
  // A mixed account has no single currency its original amount could be added under, so it gives
  // nothing to the line's currency amounts.
  EXPECT_TRUE(nostro.FX.empty());

  // BWP never reaches half a cent; KES held 10 on the compare day.
  const Row& tiny = row(r, "Tiny");
  // A currency is kept if either day reaches half a cent. KES has 0.003 today but 10 before, so it
  // stays; BWP has 0.003 and 0.002 and is dropped.
  ASSERT_EQ(tiny.FX.size(), 1u);
  EXPECT_EQ(tiny.FX[0].Cur, "KES");

  // Sections without a foreign amount are left out, so the list holds three and not all five. The
  // ZAR of CASH and of RECV are kept apart, at 1200 and 400.
  ASSERT_EQ(r.FXHeld.size(), 3u);
  EXPECT_EQ(r.FXHeld[0].Section, "CASH");
  EXPECT_EQ(r.FXHeld[0].Label, "Liquid Assets - Cash & Bank");
  ASSERT_EQ(r.FXHeld[0].Amounts.size(), 1u);
  EXPECT_EQ(r.FXHeld[0].Amounts[0].Today, 1200);
  EXPECT_EQ(r.FXHeld[1].Section, "RECV");
  EXPECT_EQ(r.FXHeld[1].Amounts[0].Today, 400);
  EXPECT_EQ(r.FXHeld[2].Section, "LIAB");

  base::Json j = r;
  // Row 0 is the heading of the CASH section, so row 1 is its first line, Bank ZAR.
  const base::Json& acc = j["rows"][1]["accounts"][0];
  // Compares the exact text, which fixes the names and the order of the keys as well as the
  // values. An account in one currency carries no key for being mixed.
  EXPECT_EQ(acc.dump(), R"({"account":"1100","name":"Account 1100","type":1,"today":55.0,"previous":50.0,)"
                        R"("movement":5.0,"cur":"ZAR","orig":1000.0,"origPrev":900.0,"origHome":55.0})");
  EXPECT_EQ(j["fxHeld"][0]["amounts"][0].dump(), R"({"cur":"ZAR","today":1200.0,"previous":900.0,"home":66.0})");
}

TEST(BuildMulti, ValuesPerDayMovementsAndTheLastDaysCurrency) {
  Layout l = layout({{"Bank", "CASH"}, {"Equity", "NONWC"}}, {{"1000", "Bank"}, {"1001", "Bank"}, {"9000", "Equity"}});
  std::vector<Civil> days = {{2024, 2, 5}, {2024, 2, 6}, {2024, 2, 7}};
  std::vector<std::vector<Balance>> bs = {
      {bal("1000", 10), bal("1001", 0.004), bal("9000", -10, 3), bal("7000", 0)},
      {bal("1000", 12), bal("1001", 0.004), bal("9000", -12, 3)},
      {bal("1000", 15), fx(bal("1500", 30), "ZAR", 600, 30), bal("1001", 0.004), bal("9000", -45, 3)},
  };
  MultiReport m = BuildMulti(l, days, bs);
  EXPECT_EQ(m.Dates, (std::vector<std::string>{"2024-02-05", "2024-02-06", "2024-02-07"}));
  // Counts the accounts over all days together: 1000, 1001, 9000 and 7000 from the first day and
  // 1500 from the third. The three in the map are the mapped ones.
  EXPECT_EQ(m.Accounts, 5);
  EXPECT_EQ(m.Mapped, 3);
  EXPECT_EQ(m.UnmappedLive, 1);  // 1500 from the third day on; 7000 never held anything
  EXPECT_EQ(m.Title, "Demo Ltd");
  std::map<std::string, const MultiRow*> rows;
  for (const MultiRow& r : m.Rows) rows[r.Label] = &r;
  // The 15 rows every layout has, as counted in the test of empty balances, plus the two lines.
  ASSERT_EQ(m.Rows.size(), 17u);
  const MultiRow& bank = *rows["Bank"];
  EXPECT_NEAR(bank.Values[2], 15.004, 1e-9);  // 1001 counts but is not listed
  ASSERT_EQ(bank.Accounts.size(), 1u);
  EXPECT_EQ(bank.Accounts[0].Account, "1000");
  // The last day less the first: 15.004 - 10.004 = 5. The day between has no part in it.
  EXPECT_EQ(bank.Movement, 5);
  const MultiRow& u = *rows["Unmapped accounts"];
  EXPECT_EQ(u.Values, (std::vector<double>{0, 0, 30}));
  EXPECT_EQ(u.Movement, 30);
  EXPECT_EQ(u.Accounts[0].Values, (std::vector<double>{0, 0, 30}));
  EXPECT_NEAR(rows["Liquidity Position (net working capital)"]->Values[1], 12.004, 1e-9);
  // 15.004 + 30 - 45 = 0.004. A crumb on a mapped account counts in its line, and so reaches the
  // control, even though the account itself is not listed.
  EXPECT_NEAR(rows["Control - all accounts (should be nil)"]->Values[2], 0.004, 1e-9);
  EXPECT_TRUE(m.FXKnown);
  ASSERT_EQ(m.FXHeld.size(), 0u);  // the ZAR is on no line

  base::Json j = m;
  // Headings have no amounts. Their values are null in the JSON and not a list of zeros.
  EXPECT_TRUE(j["rows"][0]["values"].is_null());
  EXPECT_EQ(j["rows"][0]["section"], "CASH");
  // The rows before it are heading, Bank and total of CASH, then heading and total of RECV. A
  // position row sums over several sections, so it belongs to none.
  EXPECT_FALSE(j["rows"][5].contains("section"));  // the first P row

  // One day: movements of nil and the day's currency against itself. No days: nothing at all.
  Layout zl = layout({{"Bank ZAR", "CASH"}}, {{"1500", "Bank ZAR"}});
  MultiReport one = BuildMulti(zl, {days[2]}, {bs[2]});
  for (const MultiRow& r : one.Rows) {
    // Headings are skipped because they carry no values, whatever the number of days.
    if (r.Kind != "H") {
      EXPECT_EQ(r.Values.size(), 1u) << r.Label;
    }
    EXPECT_EQ(r.Movement, 0) << r.Label;
  }
  ASSERT_EQ(one.Rows[1].FX.size(), 1u);
  EXPECT_EQ(one.Rows[1].FX[0].Today, 600);
  EXPECT_EQ(one.Rows[1].FX[0].Previous, 600);
  ASSERT_EQ(one.FXHeld.size(), 1u);
  MultiReport none = BuildMulti(zl, {}, {});
  for (const MultiRow& r : none.Rows) {
    EXPECT_TRUE(r.Values.empty());
    EXPECT_EQ(r.Movement, 0);
    EXPECT_TRUE(r.FX.empty());
  }
  EXPECT_TRUE(none.FXHeld.empty());
  // With no days there is no first or last value to write about. MakeNotes must return without
  // notes and still record the threshold.
  none.MakeNotes(100);
  EXPECT_TRUE(none.Notes.empty());
  EXPECT_EQ(none.Threshold, 100);
}

// ---- Commentary over built reports ----

// A report line with the compare day's and today's balance of each of its accounts.
struct L {
  std::string name, section;
  // The compare day comes first in each pair, the reverse of the order in which Build takes its
  // balances.
  std::vector<std::pair<double, double>> accs;
};

// The daily position of lines whose accounts are numbered by line; an equity account in NONWC
// balances the books on both days, so the control is nil unless unmapped crumbs are left out.
Report daily(const std::vector<L>& lines, std::vector<std::pair<double, double>> unmapped = {}) {
  Layout l;
  l.Database = "paldbDEMO";
  std::vector<Balance> today, prev;
  double sumT = 0, sumP = 0;
  // Books one account on both days and keeps the running sums from which the equity account is
  // worked out at the end.
  auto add = [&](const std::string& code, std::pair<double, double> v) {
    prev.push_back(bal(code, v.first));
    today.push_back(bal(code, v.second));
    sumP += v.first;
    sumT += v.second;
  };
  for (size_t i = 0; i < lines.size(); i++) {
    l.Lines.push_back({lines[i].name, lines[i].section});
    for (size_t k = 0; k < lines[i].accs.size(); k++) {
      // Two digits for the line and two for the account, both counted from 1: the first account of
      // the sixth line is 0601. The expected sentences quote these codes.
      std::string code = fmt::format("{:02d}{:02d}", i + 1, k + 1);
      l.Map[code] = lines[i].name;
      add(code, lines[i].accs[k]);
    }
  }
  // These codes get no entry in the map, so Build reports them as unmapped. Their amounts still go
  // into the sums: two crumbs of 0.004 make equity 0.008 larger than the rows shown, and the
  // control comes to -0.008, printed as (0.01).
  for (size_t k = 0; k < unmapped.size(); k++) add(fmt::format("U{:02d}", k + 1), unmapped[k]);
  l.Lines.push_back({"Equity", "NONWC"});
  l.Map["9999"] = "Equity";
  // Has to come last, when both sums are complete. An account added after it would leave the books
  // out of balance and bring the control sentence into every case.
  add("9999", {-sumP, -sumT});
  return Build(l, today, prev, kMon, kFri);
}

TEST(Commentary, DailyReportsSentenceBySentence) {
  // Ten lines above the default threshold, from 101,000 to 110,000, two far below it and a NONWC
  // line that moves most of all. Working capital goes from 500 to 1,055,000 + 100 = 1,055,100;
  // Plant's million is in neither figure.
  auto tenAbove = [] {
    std::vector<L> ls;
    for (int i = 1; i <= 10; i++) ls.push_back({fmt::format("Line {:02d}", i), "RECV", {{0, 100000 + i * 1000}}});
    ls.push_back({"Small A", "RECV", {{0, 100}}});
    ls.push_back({"Small B", "CASH", {{500, 0}}});
    ls.push_back({"Plant", "NONWC", {{0, 1000000}}});
    return ls;
  };
  struct Case {
    const char* what;
    Report report;
    // Passed to MakeNotes. With 0 the sentences use the default of 50,000.00.
    double threshold;
    // The whole commentary in order: the liquidity position, then the lines by size of movement
    // whatever its sign, then the counts, unmapped accounts and control. A movement equal to the
    // threshold still gets its sentence, as Creditors does with 10,000. A line that changes sign
    // has "moved", since neither rose nor a grown credit balance would fit.
    std::vector<std::string> notes;
  } cases[] = {
      {"working capital rose; a line of one account names none",
       daily({{"Bank", "CASH", {{1000000, 1250000}}}}),
       0,
       {"The liquidity position (net working capital) rose by 250,000.00 since Fri 02 Feb, from 1,000,000.00 to "
        "1,250,000.00.",
        "Bank rose by 250,000.00, from 1,000,000.00 to 1,250,000.00."}},
      {"rose, fell, moved and both credit cases, with the account that drove each line",
       daily({{"Bank", "CASH", {{90000, 15000}}},
              {"Debtors", "RECV", {{0, 80000}, {10000, 0}}},
              {"Loan", "LIAB", {{-40000, -100000}}},
              {"Overdraft", "LIAB", {{20000, -5000}}},
              {"Creditors", "LIAB", {{-30000, -20000}}},
              {"Stock", "SEMI", {{0, 30000}, {0, 25000}, {0, 16000}}}}),
       10000,
       {"The liquidity position (net working capital) moved by (80,000.00) since Fri 02 Feb, from 50,000.00 to "
        "(30,000.00).",
        "Bank fell by 75,000.00, from 90,000.00 to 15,000.00.",
        "Stock rose by 71,000.00, from - to 71,000.00. Largest 0601 Account 0601: 30,000.00.",
        "Debtors rose by 70,000.00, from 10,000.00 to 80,000.00. Mainly 0201 Account 0201: 80,000.00.",
        "Loan credit balance grew by 60,000.00, from (40,000.00) to (100,000.00).",
        "Overdraft moved by (25,000.00), from 20,000.00 to (5,000.00).",
        "Creditors credit balance reduced by 10,000.00, from (30,000.00) to (20,000.00)."}},
      // Past the eighth sentence the lines that moved by the threshold or more are counted apart
      // from the smaller ones; the NONWC line is neither.
      {"eight line sentences at most",
       daily(tenAbove()),
       0,
       {"The liquidity position (net working capital) rose by 1,054,600.00 since Fri 02 Feb, from 500.00 to "
        "1,055,100.00.",
        "Line 10 rose by 110,000.00, from - to 110,000.00.", "Line 09 rose by 109,000.00, from - to 109,000.00.",
        "Line 08 rose by 108,000.00, from - to 108,000.00.", "Line 07 rose by 107,000.00, from - to 107,000.00.",
        "Line 06 rose by 106,000.00, from - to 106,000.00.", "Line 05 rose by 105,000.00, from - to 105,000.00.",
        "Line 04 rose by 104,000.00, from - to 104,000.00.", "Line 03 rose by 103,000.00, from - to 103,000.00.",
        "2 further lines moved by 50,000.00 or more each.", "2 other lines moved by less than 50,000.00 each."}},
      {"one further line and one smaller one are counted in the singular",
       daily([&] {
         auto ls = tenAbove();
         ls.erase(ls.begin());
         ls.erase(ls.begin() + 9);  // Small A
         return ls;
       }()),
       0,
       {"The liquidity position (net working capital) rose by 953,500.00 since Fri 02 Feb, from 500.00 to "
        "954,000.00.",
        "Line 10 rose by 110,000.00, from - to 110,000.00.", "Line 09 rose by 109,000.00, from - to 109,000.00.",
        "Line 08 rose by 108,000.00, from - to 108,000.00.", "Line 07 rose by 107,000.00, from - to 107,000.00.",
        "Line 06 rose by 106,000.00, from - to 106,000.00.", "Line 05 rose by 105,000.00, from - to 105,000.00.",
        "Line 04 rose by 104,000.00, from - to 104,000.00.", "Line 03 rose by 103,000.00, from - to 103,000.00.",
        "1 further line moved by 50,000.00 or more.", "1 other line moved by less than 50,000.00."}},
      {"nothing moved",
       daily({{"Bank", "CASH", {{100, 100}}}}),
       50000,
       {"The liquidity position is unchanged since Fri 02 Feb at 100.00.", "No report line moved."}},
      {"only small lines, a threshold of nil counting as the default",
       daily({{"A", "CASH", {{0, 10}}}, {"B", "RECV", {{0, 20}}}, {"C", "LIAB", {{0, -30}}}, {"D", "CASH", {{5, 5}}}}),
       0,
       {"The liquidity position is unchanged since Fri 02 Feb at 5.00.",
        "No report line moved by more than 50,000.00; 3 lines had smaller movements."}},
      {"unmapped accounts and a control that is not nil",
       daily({{"Bank", "CASH", {{0, 100000}}}}, {{0, 60000}, {0.004, 0.004}, {0.004, 0.004}}),
       0,
       {"The liquidity position (net working capital) rose by 100,000.00 since Fri 02 Feb, from - to 100,000.00.",
        "Bank rose by 100,000.00, from - to 100,000.00.", "Unmapped accounts rose by 60,000.00, from - to 60,000.00.",
        "1 account with a balance is not mapped to a report line yet; it is shown under Unmapped accounts.",
        "The control total is (0.01) instead of nil - the figures should be checked before use."}},
  };
  for (auto& c : cases) {
    // Writes the notes into the report itself, which is why the loop takes the cases by a
    // reference that is not const.
    c.report.MakeNotes(c.threshold);
    EXPECT_EQ(c.report.Notes, c.notes) << c.what;
    // The report keeps the threshold as it was given: a 0 stays 0 here, although the sentences
    // were written with the default.
    EXPECT_EQ(c.report.Threshold, c.threshold) << c.what;
  }
}

// Builds a report over Monday 5 to Friday 9 February from lines of one account each. Every line
// must bring five values, one per day, as they are read by index without a check.
MultiReport period(std::vector<std::pair<std::string, std::vector<double>>> cashLines) {
  Layout l;
  l.Database = "paldbDEMO";
  std::vector<Civil> days;
  for (int d = 5; d <= 9; d++) days.push_back({2024, 2, d});
  // Grouped by day, as BuildMulti wants it, while the cases give their values by line. The loops
  // below turn one into the other.
  std::vector<std::vector<Balance>> bs(days.size());
  std::vector<double> sum(days.size());
  for (size_t i = 0; i < cashLines.size(); i++) {
    std::string code = fmt::format("{:04d}", i + 1);
    l.Lines.push_back({cashLines[i].first, "CASH"});
    l.Map[code] = cashLines[i].first;
    for (size_t d = 0; d < days.size(); d++) {
      bs[d].push_back(bal(code, cashLines[i].second[d]));
      sum[d] += cashLines[i].second[d];
    }
  }
  l.Lines.push_back({"Equity", "NONWC"});
  l.Map["9999"] = "Equity";
  // Runs once the sums over all lines are complete, so equity offsets each day in full and no
  // control sentence appears in the notes.
  for (size_t d = 0; d < days.size(); d++) bs[d].push_back(bal("9999", -sum[d], 3));
  return BuildMulti(l, days, bs);
}

TEST(Commentary, PeriodReportsWithTheBiggestDay) {
  struct Case {
    const char* what;
    MultiReport report;
    // In the last case the daily changes are 10,000, 60,000, 60,000 and -30,000. The second and
    // third are equal, so the sentence names Wednesday, the earlier of the two.
    std::vector<std::string> notes;
  } cases[] = {
      {"unchanged",
       period({{"Bank", {5000, 5000, 5000, 5000, 5000}}}),
       {"The liquidity position is unchanged over the period, Mon 05 Feb to Fri 09 Feb, at 5,000.00.",
        "No report line moved."}},
      {"one comma after the period",
       period({{"Bank", {5000, 5050, 5020, 5100, 5100}}}),
       {"The liquidity position (net working capital) rose by 100.00 over the period, Mon 05 Feb to Fri 09 Feb, "
        "from 5,000.00 to 5,100.00.",
        "No report line moved by more than 50,000.00; 1 line had a smaller movement."}},
      // The first of two equal one-day changes wins.
      {"the biggest one-day change",
       period({{"Bank", {0, 10000, 70000, 130000, 100000}}}),
       {"The liquidity position (net working capital) rose by 100,000.00 over the period, Mon 05 Feb to Fri 09 Feb, "
        "from - to 100,000.00.",
        "Bank rose by 100,000.00, from - to 100,000.00. The biggest one-day change was on Wed 07 Feb (60,000.00)."}},
  };
  for (auto& c : cases) {
    c.report.MakeNotes(50000);
    EXPECT_EQ(c.report.Notes, c.notes) << c.what;
  }
}

TEST(Commentary, DayNamesAndAmounts) {
  EXPECT_EQ(dayName("2024-09-03"), "Tue 03 Sep");
  // There is no 30 February, so the text comes back unchanged, just like text that is no date at
  // all.
  EXPECT_EQ(dayName("2024-02-30"), "2024-02-30");
  EXPECT_EQ(dayName("yesterday"), "yesterday");
  // Less than half a cent rounds to nil and prints as a dash. At half a cent the amount counts as
  // 0.01, and a negative one stands in brackets.
  EXPECT_EQ(Amount(0.004), "-");
  EXPECT_EQ(Amount(-0.005), "(0.01)");
  // Rounding has to come before the thousands are separated: 999.999 has no comma until it has
  // become 1,000.00.
  EXPECT_EQ(Amount(999.999), "1,000.00");
  EXPECT_EQ(Amount(1234567.891), "1,234,567.89");
}

TEST(CurrencyOf, TheLastCurrencyWordStandingAlone) {
  struct Case {
    const char* name;
    // Empty where the name holds no currency word. A letter straight after the code rules it out,
    // as in USDollar, but a digit does not, as in USD1. Older or longer spellings come back as one
    // code: ZWG as ZIG, Euro as EUR.
    const char* want;
  } cases[] = {
      {"Bank USD ZAR", "USD"},       // the blank between belongs to USD
      {"Bank USD - ZAR", "ZAR"},     {"Call account zar", "ZAR"}, {"Euro account", "EUR"},
      {"Nostro (EUR)", "EUR"},       {"USDollar account", ""},    {"Bank ZiG", "ZIG"},
      {"CABS ZWG current", "ZIG"},   {"Petty cash", ""},          {"ZAR", "ZAR"},
      {"Stanbic USD1", "USD"},
  };
  for (const auto& c : cases) EXPECT_EQ(currencyOf(c.name), c.want) << c.name;
  // Gives the spellings to look for, whatever the case of the code passed in. The order is part of
  // what is checked, and the code currencyOf returns is not always first: ZWG stands before ZIG.
  EXPECT_EQ(currencySpellings("zig"), (std::vector<std::string_view>{"ZWG", "ZIG"}));
  EXPECT_EQ(currencySpellings("EUR"), (std::vector<std::string_view>{"EUR", "EURO"}));
}

}  // namespace
}  // namespace lumeo::position

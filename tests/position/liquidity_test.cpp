// The liquidity statement: its rows and working capital, the adjustments, overdrawn and dormant
// cash, revenue and shareholder loans that moved, the bridge between the two days' working
// capital, the ageing bands, and the user's inputs read from the settings.
#include <gtest/gtest.h>

#include "base/json.h"
#include "position/position.h"
#include "mem_settings.h"

namespace lumeo::position {
namespace {

using base::Civil;

// Amounts carry the ledger's sign: assets and expenses are positive, liabilities and income
// negative. FKnown is set so that the statement treats the foreign currency part as read.
Balance bal(std::string acct, double amount, int type = 1) {
  Balance b;
  b.Database = "paldbDEMO";
  b.Company = "Demo Ltd";
  b.HomeCur = "USD";
  b.Account = std::move(acct);
  b.Name = "Account " + b.Account;
  b.TypeID = type;
  b.Amount = amount;
  b.FKnown = true;
  return b;
}

// A flat 18 rand to the dollar, so 9,000 rand give 500. On today's petty cash 15,000 rand give
// 833.33 beside a balance of 800; the two need not agree.
Balance fx(Balance b, double orig) {
  b.FCur = "ZAR";
  b.FOrig = orig;
  b.FHome = orig / 18;
  return b;
}

// A Wednesday and the day before it, so the week that began on Monday 5 February has a base that
// differs from the compare day.
const Civil kDay{2024, 2, 7}, kCompare{2024, 2, 6};

// U1 is left out of the map so that the ledger has an unmapped account. Three lines have loan in
// their name, but only two of them also name the shareholders.
Layout layout() {
  Layout l;
  l.Database = "paldbDEMO";
  l.Mode = "custom";
  l.Lines = {{"Bank", "CASH"},
             {"Petty cash", "CASH"},
             {"Debtors", "RECV"},
             {"Creditors", "LIAB"},
             {"Stock", "SEMI"},
             {"Loans from shareholders", "NONWC"},
             {"Shareholder loan account", "NONWC"},
             {"Directors loan", "NONWC"},
             {"Equity", "NONWC"},
             {"Current year profit / (loss)", "NONWC"}};
  l.Map = {{"1000", "Bank"},      {"1001", "Bank"},   {"1002", "Bank"},  {"1003", "Bank"},
           {"1004", "Bank"},      {"1005", "Bank"},   {"1010", "Petty cash"}, {"2000", "Debtors"},
           {"3000", "Creditors"}, {"4000", "Stock"},  {"5000", "Loans from shareholders"},
           {"5001", "Shareholder loan account"},      {"5002", "Directors loan"}, {"5100", "Equity"},
           {"I100", "Current year profit / (loss)"},  {"I200", "Current year profit / (loss)"},
           {"E100", "Current year profit / (loss)"}};
  return l;
}

// A ledger whose movement from the compare day to today balances; the unmapped suspense account
// U1 moves by u and the debtors take up the difference.
struct Ledger {
  std::vector<Balance> today, previous, weekBase, weekAgo;
};

// Each day adds up to -5,750.01 and not to nil; what balances is the movement between them. The
// bridge works on movements, so a new account here needs an opposite movement elsewhere, or
// DriversOK turns false.
Ledger ledger(double u) {
  Ledger g;
  g.previous = {bal("1000", -300), bal("1001", 2000), bal("1002", 0),     bal("1003", -0.004),
                bal("1004", -0.006), bal("1005", 700), fx(bal("1010", 500), 9000), bal("2000", 10000),
                bal("3000", -4000), fx(bal("4000", 3000), 100), bal("5000", -5000), bal("5001", -1000),
                bal("5002", -700),  bal("5100", -5000), bal("I100", -10000, 4), bal("I200", -50, 4),
                bal("E100", 4000, 5), bal("U1", 100)};
  g.today = {bal("1000", -800), bal("1001", 2000), bal("1002", 0),     bal("1003", -0.004),
             bal("1004", -0.006), bal("1005", 700), fx(bal("1010", 800), 15000), bal("2000", 12800 - u),
             bal("3000", -4200), fx(bal("4000", 3100), 100), bal("5000", -6000), bal("5001", -1000),
             bal("5002", -700),  bal("5100", -5000), bal("I100", -12000, 4), bal("I200", -50, 4),
             bal("E100", 4500, 5), bal("U1", 100 + u)};
  g.weekBase = g.previous;
  // Different figures from the compare day make the week's movement differ from the day's: sales
  // move 2,000 today but 5,000 since the week base, the loan 1,000 and 1,500.
  for (Balance& b : g.weekBase) {
    if (b.Account == "I100") b.Amount = -7000;
    if (b.Account == "5000") b.Amount = -4500;
  }
  g.weekAgo = g.previous;
  for (Balance& b : g.weekAgo)
    if (b.Account == "1005") b.Amount = 600;  // moved within the week: not dormant
  return g;
}

// Gives the two extra days and their dates only. Adjustments, remarks, chosen loan lines and the
// year start stay at their defaults until a test sets them.
LiqInputs inputs(const Ledger& g) {
  LiqInputs in;
  in.WeekBase = g.weekBase;
  in.WeekAgo = g.weekAgo;
  in.WeekFrom = WeekStart(kDay);
  in.DormantFrom = base::AddDays(kDay, -7);
  return in;
}

std::vector<std::string> codes(const std::vector<AccRow>& rows) {
  std::vector<std::string> out;
  for (const AccRow& a : rows) out.push_back(a.Account);
  return out;
}

TEST(BuildLiquidity, WorkingCapitalCashMoversAndTheBridge) {
  Ledger g = ledger(10);
  // The report and the statement must be built from the same two lists, because the statement
  // takes its lines from the one and its accounts from the other.
  Report r = Build(layout(), g.today, g.previous, kDay, kCompare);
  r.GroupNotes = {{"CASH", "Bank statement still to come"}};
  LiqInputs in = inputs(g);
  // The adjustments come to 3,500 in total. They change Adjusted alone; working capital and the
  // bridge stay as the ledger has them.
  in.Adjust = {{"Cheque in the post", 5000}, {"Tax due", -1500}};
  in.Remarks = {{"Bank", "see the bank letter"}};
  Liquidity q = BuildLiquidity(r, g.today, g.previous, in);

  // Stock and the non-working-capital lines have no row here, although the report covers them.
  // They come back only as shifts in the bridge.
  std::vector<std::string> rows;
  for (const Row& x : q.Rows) rows.push_back(x.Kind + " " + x.Label);
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "H Liquid Assets - Cash & Bank", "L Bank", "L Petty cash", "T Total Liquid Assets - Cash & Bank",
                      "H Liquid Assets - Receivables and other assets", "L Debtors",
                      "T Total Liquid Assets - Receivables and other assets", "P Total Current Assets",
                      "H Current Liabilities", "L Creditors", "T Total Current Liabilities", "P Working capital"}));
  // Cash 2,699.99 + debtors 12,790 - creditors 4,200 today; 2,899.99 + 10,000 - 4,000 before.
  EXPECT_NEAR(q.WCToday, 11289.99, 1e-9);
  EXPECT_NEAR(q.WCPrevious, 8899.99, 1e-9);
  // Compared exactly, not within a margin: the last row must show the very figure the statement
  // reports as working capital.
  EXPECT_EQ(q.Rows.back().Today, q.WCToday);
  EXPECT_NEAR(q.Adjusted, q.WCToday + 3500, 1e-9);
  EXPECT_EQ(q.WeekFrom, "2024-02-05");
  EXPECT_EQ(q.DormantFrom, "2024-01-31");
  EXPECT_EQ(q.Remarks, in.Remarks);

  // Amounts are judged at cents: -0.006 rounds to -0.01 and is overdrawn. Account 1000 is listed
  // for its -800.
  EXPECT_EQ(codes(q.Negative), (std::vector<std::string>{"1000", "1004"}));  // -0.004 is not overdrawn
  // An overdraft that stood still all week is dormant as well.
  EXPECT_EQ(codes(q.Dormant), (std::vector<std::string>{"1001", "1004"}));

  // The sign of income is turned for the reader: a ledger balance of -12,000 is shown as 12,000.
  // Today is 12,000 less 10,000 and the week 12,000 less 7,000.
  ASSERT_EQ(q.Revenue.Accounts.size(), 1u);  // expenses and unmoved income are not listed
  const MoverAcc& sales = q.Revenue.Accounts[0];
  EXPECT_EQ(sales.Account, "I100");
  EXPECT_EQ(sales.Balance, 12000);
  EXPECT_EQ(sales.Today, 2000);
  EXPECT_EQ(sales.WTD, 5000);
  EXPECT_EQ(q.Revenue.Today, 2000);
  EXPECT_EQ(q.Revenue.WTD, 5000);

  // The name rule wants both the shareholder and the loan, so "Directors loan" is left out until
  // the user chooses it.
  EXPECT_EQ(q.LoanLines, (std::vector<std::string>{"Loans from shareholders", "Shareholder loan account"}));
  // Unlike the income list, this one keeps an account that stood still: 5001 is at -1,000 on each
  // day and still shown. The amounts also keep the ledger's sign, so a larger loan is a negative
  // movement.
  ASSERT_EQ(q.Loans.Accounts.size(), 2u);
  EXPECT_EQ(q.Loans.Accounts[0].Balance, -6000);
  EXPECT_EQ(q.Loans.Accounts[0].Today, -1000);
  EXPECT_EQ(q.Loans.Accounts[0].WTD, -1500);
  EXPECT_EQ(q.Loans.Today, -1000);
  EXPECT_EQ(q.Loans.WTD, -1500);
  EXPECT_TRUE(q.Notes.empty());

  ASSERT_EQ(q.FXHeld.size(), 1u);  // the stock's rand is not working capital
  EXPECT_EQ(q.FXHeld[0].Section, "CASH");
  // The notes were set on the report after Build and must travel with it into the statement.
  EXPECT_EQ(q.GroupNotes, r.GroupNotes);

  // The rows between the first and the last must lead from one to the other: 8,899.99 + 1,500 -
  // 100 + 1,000 - 10 = 11,289.99. An asset outside working capital that grows takes money out, so
  // 100 more stock is -100; 1,000 more of shareholder loans brings it in. The profit is 2,000 of
  // income less 500 of expenses.
  struct {
    const char* label;
    double amount;
  } want[] = {{"Working capital at 06 Feb 2024", 8899.99},
              {"Profit / (loss) for the day", 1500},
              {"Shift to or from semi-liquid items", -100},
              {"Shift to or from non-working-capital items", 1000},
              {"Accounts not yet mapped to a line", -10},
              {"Working capital at 07 Feb 2024", 11289.99}};
  ASSERT_EQ(q.Drivers.size(), std::size(want));
  for (size_t i = 0; i < q.Drivers.size(); i++) {
    EXPECT_EQ(q.Drivers[i].Label, want[i].label);
    EXPECT_NEAR(q.Drivers[i].Amount, want[i].amount, 1e-9) << want[i].label;
  }
  EXPECT_EQ(q.Drivers[1].Note, "income less expenses posted since 06 Feb 2024");
  EXPECT_TRUE(q.DriversOK);

  // Lists that a reader always walks through are written even when empty, while optional parts are
  // left out altogether: the first driver has no note, and there are no notes and no ageing.
  base::Json j = q;
  EXPECT_EQ(j["negative"].size(), 2u);
  EXPECT_TRUE(j["dormant"].is_array());
  EXPECT_EQ(j["adjust"][1]["label"], "Tax due");
  EXPECT_EQ(j["driversOk"], true);
  EXPECT_EQ(j["drivers"][0].contains("note"), false);
  EXPECT_EQ(j["fxKnown"], true);
  EXPECT_FALSE(j.contains("notes"));
  EXPECT_FALSE(j.contains("ageing"));
  EXPECT_TRUE(j.contains("fxHeld"));
  // Six totals that add up to 21. The statement is converted again as a whole, since j does not
  // follow later changes to q.
  q.Ageing = position::Ageing{"2024-02-07", "USD", {1, 2, 3, 4, 5, 6}, 21, {}, {}, ""};
  j = q;
  EXPECT_EQ(j["ageing"]["totals"].size(), 6u);
  EXPECT_FALSE(j["ageing"].contains("summary"));
  EXPECT_FALSE(j.contains("payables"));
}

TEST(BuildLiquidity, BridgeRowsAndLoanLinesByCase) {
  // Unmapped accounts moving by less than half a cent add no driver; the bridge still adds up.
  for (double u : {10.0, 0.003}) {
    Ledger g = ledger(u);
    Report r = Build(layout(), g.today, g.previous, kDay, kCompare);
    Liquidity q = BuildLiquidity(r, g.today, g.previous, inputs(g));
    // With 10 the unmapped accounts get their own row; with 0.003 the row is dropped and the
    // bridge is short by that amount, which the check must tolerate.
    EXPECT_EQ(q.Drivers.size(), u > 1 ? 6u : 5u) << u;
    EXPECT_TRUE(q.DriversOK) << u;
  }

  // A ledger that does not balance is told by the bridge.
  Ledger g = ledger(10);
  // Exists today only and has no counter entry, so working capital rises by 50 that no row of the
  // bridge can explain.
  g.today.push_back(bal("2001", 50));
  Layout l = layout();
  l.Map["2001"] = "Debtors";
  Report off = Build(l, g.today, g.previous, kDay, kCompare);
  EXPECT_FALSE(BuildLiquidity(off, g.today, g.previous, inputs(g)).DriversOK);

  // Chosen loan lines, trimmed and in any case, stand in place of the name rule.
  g = ledger(10);
  Report r = Build(layout(), g.today, g.previous, kDay, kCompare);
  LiqInputs in = inputs(g);
  // Matching ignores case and the spaces at the ends, but the choice is handed back as it was
  // typed.
  in.LoanLines = {" directors LOAN "};
  Liquidity q = BuildLiquidity(r, g.today, g.previous, in);
  EXPECT_EQ(q.LoanLines, in.LoanLines);
  ASSERT_EQ(q.Loans.Accounts.size(), 1u);
  EXPECT_EQ(q.Loans.Accounts[0].Account, "5002");

  // No rows at all: nothing to count, and the note asks for the loan line.
  Liquidity empty = BuildLiquidity(Report{}, {}, {}, LiqInputs{});
  EXPECT_EQ(empty.WCToday, 0);
  EXPECT_EQ(empty.Notes, (std::vector<std::string>{std::string(kNoLoanLines)}));
  // The two ends, the profit and the two shifts are there even when all are nil; only the row for
  // unmapped accounts comes and goes.
  EXPECT_EQ(empty.Drivers.size(), 5u);
  EXPECT_EQ(empty.Drivers.front().Label, "Working capital at ");
  EXPECT_TRUE(empty.DriversOK);
  base::Json j = empty;
  // Without loan accounts this list is written as null, whereas negative and adjust are empty
  // arrays. Whoever reads the JSON has to accept both.
  EXPECT_TRUE(j["loans"]["accounts"].is_null());
  EXPECT_TRUE(j["negative"].is_array() && j["negative"].empty());
  EXPECT_TRUE(j["adjust"].is_array());
  EXPECT_TRUE(j["remarks"].is_object());
}

// Income and expense accounts restart from nil at the year end, on 1 March here: a base day in
// the old year holds its whole profit of 40,000, which is no movement of the new year's first day.
TEST(BuildLiquidity, FirstDayOfAFinancialYear) {
  const Civil day{2024, 3, 1}, compare{2024, 2, 29};  // a Friday and the old year's last day
  Layout l;
  l.Mode = "custom";
  l.Lines = {{"Bank", "CASH"}, {"Debtors", "RECV"}, {"Creditors", "LIAB"},
             {"Equity", "NONWC"}, {"Current year profit / (loss)", "NONWC"}};
  l.Map = {{"1000", "Bank"}, {"2000", "Debtors"}, {"3000", "Creditors"}, {"5100", "Equity"},
           {"I100", "Current year profit / (loss)"}, {"E100", "Current year profit / (loss)"}};
  // Both days add up to nil. The 40,000 of old profit leaves the income and expense accounts and
  // turns up in equity, which goes from -5,000 to -45,000.
  std::vector<Balance> previous = {bal("1000", 10000), bal("2000", 60000), bal("3000", -25000), bal("5100", -5000),
                                   bal("I100", -100000, 4), bal("E100", 60000, 5)};
  // The old year's profit is closed into equity; the new year sold 2,000 on credit and owes 500.
  std::vector<Balance> today = {bal("1000", 10000), bal("2000", 62000), bal("3000", -25500), bal("5100", -45000),
                                bal("I100", -2000, 4), bal("E100", 500, 5)};
  std::vector<Balance> weekBase = previous;  // Sunday 25 February
  // Index 4 is the income account I100; its place in the list above must not change.
  weekBase[4].Amount = -90000;
  Report r = Build(l, today, previous, day, compare);
  LiqInputs in;
  in.WeekBase = weekBase;
  in.WeekAgo = previous;
  in.WeekFrom = WeekStart(day);
  in.DormantFrom = base::AddDays(day, -7);

  struct {
    const char* name;
    std::optional<Civil> yearStart;
    // A base day before the year start counts as nil for income and expenses. In the new year the
    // profit is 2,000 - 500 = 1,500. Without that rule it is 1,500 - 40,000 = -38,500, and equity
    // shows the 40,000 as a shift. Both ways lead from 45,000 to 46,500, so DriversOK cannot tell
    // them apart.
    double profit, revenueToday, revenueWTD, nonwcShift;
  } cases[] = {
      {"new year", Civil{2024, 3, 1}, 1500, 2000, 2000, 0},
      {"no year start", std::nullopt, -38500, -98000, -88000, 40000},
      {"year start long past", Civil{2023, 3, 1}, -38500, -98000, -88000, 40000},
      {"compare day opens the year, week base before it", Civil{2024, 2, 29}, -38500, -98000, 2000, 40000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The year start is the one input that changes; report and balances stay the same. In the last
    // case the compare day is itself the first day of the year and keeps its figures, while the
    // earlier week base is nil: today is 2,000 - 100,000, the week just 2,000.
    in.YearStart = c.yearStart;
    Liquidity q = BuildLiquidity(r, today, previous, in);
    EXPECT_EQ(q.WCPrevious, 45000);
    EXPECT_EQ(q.WCToday, 46500);
    ASSERT_EQ(q.Drivers.size(), 5u);
    EXPECT_EQ(q.Drivers[1].Amount, c.profit);
    EXPECT_EQ(q.Drivers[3].Label, "Shift to or from non-working-capital items");
    EXPECT_EQ(q.Drivers[3].Amount, c.nonwcShift);
    EXPECT_TRUE(q.DriversOK);
    EXPECT_EQ(q.Revenue.Today, c.revenueToday);
    EXPECT_EQ(q.Revenue.WTD, c.revenueWTD);
    ASSERT_EQ(q.Revenue.Accounts.size(), 1u);
    EXPECT_EQ(q.Revenue.Accounts[0].Balance, 2000);
    EXPECT_EQ(q.Revenue.Accounts[0].Today, c.revenueToday);
    EXPECT_EQ(q.Revenue.Accounts[0].WTD, c.revenueWTD);
  }
}

// A choice replaces the name rule and does not add to it: once "Directors loan" is chosen, a line
// that the rule would accept no longer counts.
TEST(BuildLiquidity, LoanLineNames) {
  struct {
    const char* line;
    std::vector<std::string> chosen;
    bool want;
  } cases[] = {{"Loans from shareholders", {}, true},  {"Shareholder loan account", {}, true},
               {"SHAREHOLDERS' LOANS", {}, true},     {"Directors loan", {}, false},
               {"Shareholder equity", {}, false},     {"Directors loan", {"directors loan "}, true},
               {"Loans from shareholders", {"Directors loan"}, false}};
  for (const auto& c : cases) EXPECT_EQ(isLoanLine(c.line, c.chosen), c.want) << c.line;
}

// The upper end of each band belongs to it, so 30 days is still in 22-30 and 31 starts the next.
// Zero and negative days are not yet due.
TEST(Summarise, EightBandsAndAccountsWithANetAmount) {
  struct {
    int days, want;
  } bands[] = {{-5, 0}, {0, 0}, {1, 1}, {7, 1}, {8, 2}, {14, 2}, {15, 3}, {21, 3},
               {22, 4}, {30, 4}, {31, 5}, {60, 5}, {61, 6}, {90, 6}, {91, 7}, {400, 7}};
  for (const auto& b : bands) EXPECT_EQ(BracketFor(b.days), b.want) << b.days;

  // Accounts are netted within a band before they are counted, so the two amounts of A make one
  // account with 150. In 8-14 days D reaches half a cent and is counted while C does not, yet both
  // amounts go into the 0.009.
  std::vector<Bracket> s = Summarise({{"A", 0, 100},
                                      {"A", -3, 50},
                                      {"A", 30, 0.1},
                                      {"B", 30, 0.2},
                                      {"A", 31, 7},
                                      {"A", 90, 8},
                                      {"A", 91, 9},
                                      {"B", 5, 100},
                                      {"B", 6, -100},  // nets to nil in 1-7 days
                                      {"C", 10, 0.004},
                                      {"D", 10, 0.005}});
  struct {
    const char* label;
    double amount;
    int accounts;
  } want[] = {{"Not yet due", 150, 1}, {"1-7 days", 0, 0},   {"8-14 days", 0.009, 1}, {"15-21 days", 0, 0},
              {"22-30 days", 0.3, 2},  {"31-60 days", 7, 1}, {"61-90 days", 8, 1},    {"Over 90 days", 9, 1}};
  ASSERT_EQ(s.size(), 8u);
  for (size_t i = 0; i < s.size(); i++) {
    EXPECT_EQ(s[i].Label, want[i].label);
    EXPECT_EQ(s[i].Amount, want[i].amount) << want[i].label;  // summed in decimals: no binary dust
    EXPECT_EQ(s[i].Accounts, want[i].accounts) << want[i].label;
  }
  // All bands are there without any input, so a table built from them keeps its shape.
  EXPECT_EQ(Summarise({}).size(), 8u);
}

// These loaders return plain values, so a caller cannot tell missing, damaged and unreadable
// apart; each gives empty inputs. Load for the layout is stricter and reports damage, as a lost
// mapping would change the figures.
TEST(LiquidityInputs, SavedValuesOrEmptyOnAnyProblem) {
  base::Ctx ctx = base::Ctx::Background();
  MemSettings s;
  s.values = {{"Position.GroupNotes.PALDBDEMO.2024-02-07", R"({"CASH":"Bank letter due"})"},
              {"Position.Liquidity.PALDBDEMO", R"({"remarks":{"Bank":"overdraft agreed"},"loanLines":["Directors loan"]})"},
              {"Position.Adjust.PALDBDEMO.2024-02-07", R"([{"label":"Cheque","amount":5000}])"},
              {"Position.Adjust.PALDBDEMO.2024-02-08", R"([{"label":"Cheque","amount":"lots"}])"},
              {"Position.GroupNotes.PALDBDEMO.2024-02-08", "not json"},
              {"Position.Liquidity.PALDBDEMO2", R"({"remarks":[]})"}};

  EXPECT_EQ(LoadGroupNotes(ctx, s, "paldbDemo", "2024-02-07"),
            (std::map<std::string, std::string>{{"CASH", "Bank letter due"}}));
  // One stored value holds both the remarks and the loan lines, so damage to either part costs
  // both: for paldbDemo2 the remarks are an array where an object is needed.
  LiqSettings ls = LoadLiqSettings(ctx, s, "paldbDemo");
  EXPECT_EQ(ls.Remarks.at("Bank"), "overdraft agreed");
  EXPECT_EQ(ls.LoanLines, (std::vector<std::string>{"Directors loan"}));
  auto adj = LoadAdjustments(ctx, s, "paldbDemo", "2024-02-07");
  ASSERT_EQ(adj.size(), 1u);
  EXPECT_EQ(adj[0].Label, "Cheque");
  EXPECT_EQ(adj[0].Amount, 5000);

  EXPECT_TRUE(LoadAdjustments(ctx, s, "paldbDemo", "2024-02-08").empty());  // damaged
  EXPECT_TRUE(LoadGroupNotes(ctx, s, "paldbDemo", "2024-02-08").empty());   // damaged
  EXPECT_TRUE(LoadGroupNotes(ctx, s, "paldbDemo", "2024-02-09").empty());   // missing
  EXPECT_TRUE(LoadAdjustments(ctx, s, "paldbDemo", "2024-2-7").empty());    // not a day
  LiqSettings other = LoadLiqSettings(ctx, s, "paldbDemo2");
  EXPECT_TRUE(other.Remarks.empty() && other.LoanLines.empty());
  // Both values are present and were read correctly above, so the empty results below come from
  // the failing read alone.
  s.failRead = true;
  EXPECT_TRUE(LoadLiqSettings(ctx, s, "paldbDemo").Remarks.empty());
  EXPECT_TRUE(LoadAdjustments(ctx, s, "paldbDemo", "2024-02-07").empty());
}

}  // namespace
}  // namespace lumeo::position

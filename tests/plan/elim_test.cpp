// Eliminations over small statements made by hand: what is taken out, how lines and totals add up
// again, the check line's imbalance, and the rows that carry no new values.
#include <gtest/gtest.h>

#include "plan/elim.h"

namespace lumeo::plan {
namespace {

using base::Decimal;

Decimal D(double v) { return Decimal::FromDouble(v); }

stmt::Row row(std::string type, std::string line, std::string account, std::vector<double> values) {
  stmt::Row r;
  r.Type = std::move(type);
  r.LineCode = std::move(line);
  r.AccountCode = account;
  r.Label = account.empty() ? r.LineCode : account + "  Account " + account;
  std::vector<Decimal> v;
  for (double x : values) v.push_back(D(x));
  r.Values = std::move(v);
  return r;
}

// A statement of financial position of two companies: B's column first by name ("Beta" sorts
// after "Alpha", but the columns come in the engine's order), then the group.
stmt::Statement balanceSheet() {
  stmt::Statement s;
  s.Params.Statement = "bs_ifrs";
  s.Columns = {{1, "paldbA", "Alpha"}, {2, "paldbB", "Beta"}, {999, "~TOTAL", "Consolidated USD"}};
  stmt::Row head;
  head.Type = "H";
  head.Label = "ASSETS";
  s.Rows.push_back(head);
  s.Rows.push_back(row("A", "TOR", "1200", {500, 300, 800}));
  s.Rows.push_back(row("A", "TOR", "1210", {100, 0, 100}));   // Alpha's loan to Beta
  s.Rows.push_back(row("U", "TOR", "", {600, 300, 900}));
  s.Rows.push_back(row("A", "TOP", "2100", {40, 100, 140}));   // Beta's loan from Alpha
  s.Rows.push_back(row("L", "TOP", "", {40, 100, 140}));
  s.Rows.push_back(row("T", "NA", "", {560, 200, 760}));
  s.Rows.push_back(row("C", "RE", "", {60, 20, 80}));          // profit to date
  s.Rows.push_back(row("T", "TE", "", {560, 200, 760}));
  return s;
}

const TotalFormulas kBS = {{"NA", {{"TOR", 1}, {"TOP", -1}}}, {"TE", {{"RE", 1}}}};

std::vector<double> values(const stmt::Row& r) {
  std::vector<double> out;
  for (const Decimal& d : *r.Values) out.push_back(d.ToDouble());
  return out;
}

TEST(Eliminate, NothingTickedCopiesTheGroupFigure) {
  stmt::Statement s = balanceSheet();
  ElimResult e = Eliminate(s, {}, kBS);
  ASSERT_EQ(s.Columns.size(), 5u);
  EXPECT_EQ(s.Columns[3].Key, "~ELIM");
  EXPECT_EQ(s.Columns[3].Name, "Eliminations");
  EXPECT_EQ(s.Columns[3].Seq, 1000);
  EXPECT_EQ(s.Columns[4].Key, "~AFTER");
  EXPECT_EQ(s.Columns[4].Name, "After eliminations");
  EXPECT_EQ(s.Columns[4].Seq, 1001);
  EXPECT_EQ(values(s.Rows[1]), (std::vector<double>{500, 300, 800, 0, 800}));
  EXPECT_EQ(values(s.Rows[6]), (std::vector<double>{560, 200, 760, 0, 760}));
  EXPECT_TRUE(e.Lines.empty());
  EXPECT_EQ(e.Ticked, 0);
  EXPECT_EQ(e.CheckLine, "NA");
  EXPECT_EQ(e.Imbalance, 0);
}

TEST(Eliminate, BothSidesOfALoanNetOffOnNetAssets) {
  stmt::Statement s = balanceSheet();
  // Lower case and a trailing blank still match; the zero of Beta on 1210 gives no line; ticks of
  // a company without a column count but take nothing out.
  IC ticks = {{"paldbA", {"1210 "}}, {"PALDBB", {"2100", "1210"}}, {"PALDBC", {"9999", "9999", "8888"}}};
  ElimResult e = Eliminate(s, ticks, kBS);
  EXPECT_EQ(e.Ticked, 5);
  EXPECT_EQ(values(s.Rows[2]), (std::vector<double>{100, 0, 100, -100, 0}));
  EXPECT_EQ(values(s.Rows[3]), (std::vector<double>{600, 300, 900, -100, 800}));
  EXPECT_EQ(values(s.Rows[4]), (std::vector<double>{40, 100, 140, -100, 40}));
  EXPECT_EQ(values(s.Rows[5]), (std::vector<double>{40, 100, 140, -100, 40}));
  EXPECT_EQ(values(s.Rows[6]), (std::vector<double>{560, 200, 760, 0, 760}));
  EXPECT_EQ(e.Imbalance, 0);
  // Headings stay without values; the profit-to-date category gets no new values.
  EXPECT_FALSE(s.Rows[0].Values);
  EXPECT_EQ(values(s.Rows[7]), (std::vector<double>{60, 20, 80}));
  EXPECT_EQ(values(s.Rows[8]), (std::vector<double>{560, 200, 760, 0, 760}));

  ASSERT_EQ(e.Lines.size(), 2u);
  EXPECT_EQ(e.Lines[0].Account, "1210");
  EXPECT_EQ(e.Lines[0].Company, "Alpha");
  EXPECT_EQ(e.Lines[0].DB, "paldbA");
  EXPECT_EQ(e.Lines[0].Name, "1210  Account 1210");
  EXPECT_EQ(e.Lines[0].Line, "TOR");
  EXPECT_EQ(e.Lines[0].Amount, 100);
  EXPECT_EQ(e.Lines[1].Account, "2100");
  EXPECT_EQ(e.Lines[1].Company, "Beta");
}

TEST(Eliminate, OneSidedTickLeavesTheImbalanceOnNetAssets) {
  stmt::Statement s = balanceSheet();
  ElimResult e = Eliminate(s, {{"PALDBB", {"2100"}}}, kBS);
  EXPECT_EQ(e.Imbalance, 100);  // a liability less: net assets up by its amount
  EXPECT_EQ(values(s.Rows[6]), (std::vector<double>{560, 200, 760, 100, 860}));
}

TEST(Eliminate, SameAccountInTwoCompaniesAndTheOrderOfTheLines) {
  stmt::Statement s = balanceSheet();
  s.Columns[0].Name = "Zulu";  // the company name orders lines of one account
  ElimResult e = Eliminate(s, {{"PALDBA", {"1200", "2100"}}, {"PALDBB", {"1200"}}}, kBS);
  ASSERT_EQ(e.Lines.size(), 3u);
  EXPECT_EQ(e.Lines[0].Account + " " + e.Lines[0].Company, "1200 Beta");
  EXPECT_EQ(e.Lines[1].Account + " " + e.Lines[1].Company, "1200 Zulu");
  EXPECT_EQ(e.Lines[2].Account + " " + e.Lines[2].Company, "2100 Zulu");
  EXPECT_EQ(values(s.Rows[1]), (std::vector<double>{500, 300, 800, -800, 0}));
  // TOR down 800, TOP down 40: net assets down 760.
  EXPECT_EQ(e.Imbalance, -760);
}

TEST(Eliminate, IntercompanySaleAgainstExpenseNetsOffOnProfit) {
  struct Case {
    const char* statement;
    const char* check;
    TotalFormulas totals;
  } cases[] = {
      // Income and costs both positive.
      {"IS_KLIP", "PAT", {{"PAT", {{"REV", 1}, {"EXP", -1}}}}},
      // Costs negative, so the profit adds its lines.
      {"IS_IFRS", "PFY", {{"PFY", {{"REV", 1}, {"EXP", 1}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    bool ifrs = std::string_view(c.statement) == "IS_IFRS";
    double fee = ifrs ? -100 : 100;
    stmt::Statement s;
    s.Params.Statement = c.statement;
    s.Columns = {{1, "A", "Alpha"}, {2, "B", "Beta"}, {999, "~TOTAL", "Consolidated"}};
    s.Rows.push_back(row("A", "REV", "4100", {100.004, 0, 100.004}));
    s.Rows.push_back(row("L", "REV", "", {100.004, 0, 100.004}));
    s.Rows.push_back(row("A", "EXP", "6100", {0, fee, fee}));
    s.Rows.push_back(row("L", "EXP", "", {0, fee, fee}));
    s.Rows.push_back(row("T", c.check, "", {100.004, ifrs ? fee : -fee, 0.004}));
    ElimResult e = Eliminate(s, {{"A", {"4100"}}, {"B", {"6100"}}}, c.totals);
    EXPECT_EQ(e.CheckLine, c.check);
    EXPECT_EQ(e.Imbalance, 0);
    EXPECT_EQ(values(s.Rows[0]), (std::vector<double>{100.004, 0, 100.004, -100, 0}));  // to cents
    EXPECT_EQ(values(s.Rows[3]), (std::vector<double>{0, fee, fee, -fee, 0}));
    EXPECT_EQ(values(s.Rows[4]).back(), 0);
  }
}

TEST(Eliminate, WithoutACheckLine) {
  stmt::Statement s;
  s.Params.Statement = "CF_DIRECT";
  s.Columns = {{1, "A", "Alpha"}, {999, "~TOTAL", "Consolidated USD"}};
  s.Rows.push_back(row("A", "OPAY", "6100", {25, 25}));
  s.Rows.push_back(row("T", "NET", "", {25, 25}));
  ElimResult e = Eliminate(s, {{"A", {"6100"}}}, {});
  EXPECT_EQ(e.CheckLine, "");
  EXPECT_EQ(e.Imbalance, 0);
  EXPECT_EQ(values(s.Rows[0]), (std::vector<double>{25, 25, -25, 0}));
  EXPECT_EQ(values(s.Rows[1]), (std::vector<double>{25, 25, 0, 25}));  // a total without a formula
}

// Companies in different home currencies have no group figure: eliminating would add a USD amount
// to a ZIG one, so the amounts are listed and nothing is taken out.
TEST(Eliminate, NothingIsTakenOutAcrossCurrencies) {
  stmt::Statement s;
  s.Params.Statement = "BS_IFRS";
  s.Warning = "The companies keep their books in different home currencies (USD: Alpha; ZIG: Beta).";
  s.Columns = {{1, "A", "Alpha (USD)"}, {2, "B", "Beta (ZIG)"}};
  s.Rows.push_back(row("A", "TOR", "1600", {100, 0}));
  s.Rows.push_back(row("A", "TOP", "2100", {0, 2600}));
  s.Rows.push_back(row("T", "NA", "", {100, -2600}));
  ElimResult e = Eliminate(s, {{"A", {"1600"}}, {"B", {"2100"}}}, kBS);
  EXPECT_EQ(s.Columns.size(), 2u);
  for (const auto& r : s.Rows) EXPECT_EQ(r.Values->size(), 2u);
  EXPECT_EQ(e.Imbalance, 0);
  ASSERT_EQ(e.Lines.size(), 2u);
  EXPECT_EQ(e.Lines[0].Company, "Alpha (USD)");
  EXPECT_EQ(e.Lines[1].Amount, 2600);
  EXPECT_TRUE(s.Warning.ends_with(
      "(USD: Alpha; ZIG: Beta). The eliminations are left out as well, as they would add amounts of different "
      "currencies."))
      << s.Warning;
}

}  // namespace
}  // namespace lumeo::plan

// Finding transfers among journal lines, the totals by user, the leg text, and the readers' error
// paths on a scripted engine.
#include <gtest/gtest.h>

#include "banktx/banktx.h"
#include "support/scripted_engine.h"

namespace lumeo::banktx {
namespace {

using testsupport::Answer;
using testsupport::Script;

// Each call starts a fresh 30 second deadline, so time spent in one reader is not taken from the
// next one in the same test.
base::Ctx ctx() { return base::Ctx::Background().WithTimeout(std::chrono::seconds(30)); }

// A line of journal key on date (day of March 2026); cash lines are the 1xxx accounts.
Line L(std::string key, int day, std::string account, double debit, double credit, std::string cur = "USD",
       double orig = 0, std::string user = "ANNA") {
  Line l;
  l.Key = key;
  // The first character of the key is dropped to get the journal number, so "C10" gives "10" and
  // "L4" gives "4".
  l.Journal = key.substr(1);
  l.Date = base::Civil{2026, 3, day};
  l.Source = "Transfer";
  l.Reference = "BANK";
  l.Comment = "";
  l.User = std::move(user);
  l.Account = std::move(account);
  // From here on the account is read from l.Account, since the parameter has been moved from.
  l.Name = "Account " + l.Account;
  l.Currency = std::move(cur);
  l.Debit = debit;
  l.Credit = credit;
  // A USD line given no own amount takes its home movement, debit less credit: a credit of 0.5
  // gives -0.5. A line in another currency keeps the zero, so a case that needs a foreign amount
  // must pass it.
  l.Orig = orig == 0 && l.Currency == "USD" ? debit - credit : orig;
  // The first character is read without a check, so the account must not be empty.
  l.Cash = l.Account[0] == '1';
  return l;
}

// Writes a transfer as one line for comparison: "-" for paying legs, "+" for receiving legs, "o"
// for the rest, each followed by a space. Amounts are cut to whole units, so a leg of 0.004 would
// still show up as ":0". A currency is shown only on the two cash sides, and only when it is not
// USD.
std::string sides(const Transfer& t) {
  std::string s;
  for (const Leg& l : t.From) s += "-" + l.Account + (l.Currency == "USD" ? "" : l.Currency) + ":" + std::to_string(int(l.Amount)) + " ";
  for (const Leg& l : t.To) s += "+" + l.Account + (l.Currency == "USD" ? "" : l.Currency) + ":" + std::to_string(int(l.Amount)) + " ";
  for (const Leg& l : t.Other) s += "o" + l.Account + ":" + std::to_string(int(l.Amount)) + " ";
  return s;
}

// A transfer needs two different cash accounts, one paying and one receiving. The amount is what
// the paying side gave up, fee included: 1025 leaves 1000, of which 1010 receives 1000 and 6420
// takes 25. When the home amounts are nil, the own amounts decide the direction: -1800 ZAR makes
// 1020 the payer although its home amount is 0. One account on both sides is no transfer, even in
// two currencies.
TEST(Find, JournalsBetweenCashAccounts) {
  struct Case {
    const char* name;
    std::vector<Line> lines;
    std::string want;  // the sides of the one transfer, empty when none is found
    double amount = 0;
  } cases[] = {
      {"bank to bank", {L("C1", 2, "1000", 0, 1000), L("C1", 2, "1010", 1000, 0)}, "-1000:1000 +1010:1000 ", 1000},
      {"with the bank's fee", {L("C1", 2, "1000", 0, 1025), L("C1", 2, "1010", 1000, 0), L("C1", 2, "6420", 25, 0)},
       "-1000:1025 +1010:1000 o6420:25 ", 1025},
      {"a correction on one bank", {L("C1", 2, "1000", 0, 500), L("C1", 2, "1000", 500, 0)}, ""},
      {"the same bank in two currencies",
       {L("C1", 2, "1000", 0, 100, "USD"), L("C1", 2, "1000", 100, 0, "ZAR", 1800)}, ""},
      {"home amounts net to nil, own currency paid out",
       {L("C1", 2, "1020", 0, 0, "ZAR", -1800), L("C1", 2, "1000", 0, 0, "USD", 5), L("C1", 2, "1020", 0, 0, "ZAR", 0)},
       "-1020ZAR:0 +1000:0 ", 0},
      {"a supplier paid from the bank", {L("C1", 2, "1000", 0, 300), L("C1", 2, "2100", 300, 0)}, ""},
      {"amounts below half a cent are left out",
       {L("C1", 2, "1000", 0, 50), L("C1", 2, "1010", 50, 0), L("C1", 2, "6420", 0.004, 0), L("C1", 2, "7000", 0, 0.004)},
       "-1000:50 +1010:50 ", 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Find(c.lines);
    if (c.want.empty()) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    // Checked with ASSERT because the next lines read got[0].
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(sides(got[0]), c.want);
    EXPECT_NEAR(got[0].Amount, c.amount, 1e-9);
  }
}

TEST(Find, OwnCurrencyLegsAndJournalFacts) {
  // A ZAR account topped up from the home bank: the ZAR leg carries its own amount, a charge in
  // the same journal is an Other leg with its sign; user and comment come from the first line
  // that has them.
  std::vector<Line> lines = {L("C7", 4, "1020", 1000, 0, "ZAR", 18000, ""), L("C7", 4, "1000", 0, 1030, "USD", 0, ""),
                             L("C7", 4, "6420", 30, 0, "USD", 0, "BEN"), L("C7", 4, "7100", 0, 0.5, "USD", 0, "ANNA")};
  // Only the second line carries a comment, so the transfer's comment has to be looked for beyond
  // the first line.
  lines[1].Comment = "Currency bought";
  auto got = Find(lines);
  ASSERT_EQ(got.size(), 1u);
  const Transfer& t = got[0];
  // The first two lines name nobody; BEN on the third is taken and ANNA on the fourth comes too
  // late.
  EXPECT_EQ(t.User, "BEN");
  EXPECT_EQ(t.Comment, "Currency bought");
  EXPECT_EQ(t.Date, "2026-03-04");
  EXPECT_EQ(t.Journal, "7");
  ASSERT_EQ(t.To.size(), 1u);
  EXPECT_EQ(t.To[0].Currency, "ZAR");
  EXPECT_DOUBLE_EQ(t.To[0].Orig, 18000);
  ASSERT_EQ(t.Other.size(), 2u);
  EXPECT_DOUBLE_EQ(t.Other[0].Amount, 30);
  // Other legs count debits as positive, so the 0.5 credited to 7100 comes back as -0.5.
  EXPECT_DOUBLE_EQ(t.Other[1].Amount, -0.5);
  EXPECT_DOUBLE_EQ(t.Other[1].Orig, -0.5);

  // Nobody named on any line.
  auto none = Find({L("C8", 4, "1000", 0, 10, "USD", 0, ""), L("C8", 4, "1010", 10, 0, "USD", 0, "")});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].User, "(not recorded)");
}

TEST(Find, DateOrderKeepsTheQueryOrderWithinADay) {
  std::vector<Line> lines;
  // Only the first pair spells out its type; the others in the braces take it from there. Both
  // days appear twice and out of order, and 10 stands before 9 so that sorting by journal number
  // would be noticed.
  for (auto [key, day] : {std::pair{"C10", 5}, {"C2", 3}, {"C9", 5}, {"L4", 3}}) {
    lines.push_back(L(key, day, "1000", 0, 10));
    lines.push_back(L(key, day, "1010", 10, 0));
  }
  auto got = Find(lines);
  std::vector<std::string> order;
  for (const Transfer& t : got) order.push_back(t.Journal);
  // The two journals of day 3 come first, then those of day 5, each pair in the order its lines
  // came in.
  EXPECT_EQ(order, (std::vector<std::string>{"2", "4", "10", "9"}));
}

// Only the count ranks a user; the amount plays no part. BEN (2 + 8 = 10) and TAFADZWA (4 + 16 =
// 20) both have two transfers, and BEN leads because he appears first. ANNA with 1 stays ahead of
// ZED with 32 for the same reason.
TEST(Summarise, MostTransfersFirstTiesInFirstAppearance) {
  auto t = [](std::string user, double amount) {
    Transfer x;
    x.User = std::move(user);
    x.Amount = amount;
    return x;
  };
  auto got = Summarise({t("ANNA", 1), t("BEN", 2), t("TAFADZWA", 4), t("BEN", 8), t("TAFADZWA", 16), t("ZED", 32)});
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].User, "BEN");
  EXPECT_EQ(got[0].Count, 2);
  EXPECT_DOUBLE_EQ(got[0].Amount, 10);
  EXPECT_EQ(got[1].User, "TAFADZWA");
  EXPECT_EQ(got[2].User, "ANNA");
  EXPECT_EQ(got[3].User, "ZED");
}

TEST(Legs, OwnCurrencyOnlyWhenItDiffersFromHome) {
  auto fmt = [](double x) { return base::FormatAmount(x); };
  // The rows cover a name with blanks around it, a foreign account, the home currency in small
  // letters, and a leg with neither name nor currency. The foreign one shows its own amount,
  // -1800.5, and not the home amount of 100; the last one shrinks to its bare code.
  std::vector<Leg> legs = {{"1000", " Bank - USD ", "USD", 10, 10},
                           {"1020", "Bank ZAR", "ZAR", 100, -1800.5},
                           {"1030", "Bank US", "usd", 5, 5},
                           {"1040", "", "", 1, 1}};
  EXPECT_EQ(Legs(legs, "USD", fmt), "1000 Bank - USD; 1020 Bank ZAR (ZAR (1,800.50)); 1030 Bank US; 1040");
  EXPECT_EQ(Legs({}, "USD", fmt), "");
}

// The cash-class rows as the table gives them: class, database, IsCash.
Answer classRows(std::vector<std::tuple<int, std::string, int>> rows) {
  Answer a;
  a.cols = {{"AcctClassID", kdb::Type::Int}, {"DatabaseName", kdb::Type::Text}, {"IsCash", kdb::Type::Int}};
  // The values must stand in the order of the columns above.
  for (auto& [c, db, cash] : rows) a.rows.push_back({kdb::Value::Int(c), kdb::Value::Text(db), kdb::Value::Int(cash)});
  return a;
}

// Rows with a blank database apply to every company, and rows naming the company then change that
// set. Class 1 stays, 2 is taken away by the company's 0, and 4 is added although its name has
// blanks and other letter case. Rows of another database, 3 and 6, have no effect, and 5 is a
// general row that is not cash. That leaves {1, 4}.
TEST(CashClasses, CompanyRowsAddAndRemoveClasses) {
  auto s = std::make_shared<Script>();
  s->Add(classRows({{1, "", 1}, {2, "", 1}, {3, "PALDBOTHER", 1}, {4, " paldbdemo1 ", 1}, {2, "paldbDEMO1", 0},
                    {5, "", 0}, {6, "paldbOTHER", 0}}));
  auto e = testsupport::ScriptedEngine(s);
  EngineRunner q(*e);
  auto got = cashClasses(ctx(), q, "paldbDEMO1");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, (std::set<int>{1, 4}));
  EXPECT_NE(s->seen[0].find("FROM VORAReports.dbo.CashClasses"), std::string::npos) << s->seen[0];
}

TEST(Readers, ErrorTexts) {
  base::Civil from{2026, 3, 1}, to{2026, 3, 31};
  {
    auto s = std::make_shared<Script>();
    s->Add(Answer::Error("Invalid object name 'CashClasses'."));
    auto e = testsupport::ScriptedEngine(s);
    CashBalances cb;
    auto st = LoadCashBalances(ctx(), EngineRunner(*e), "paldbDEMO1", "Demo Trading", from, to, cb);
    ASSERT_FALSE(st);
    // Finding the text at position 0 means the message starts with it; the engine's own words may
    // follow.
    EXPECT_EQ(st.error().text().rfind("could not read which accounts are cash: ", 0), 0u) << st.error().text();
  }
  {
    auto s = std::make_shared<Script>();
    // The company row removes the only general class, which leaves no cash class at all.
    s->Add(classRows({{1, "", 1}, {1, "paldbDEMO1", 0}}));
    auto e = testsupport::ScriptedEngine(s);
    CashBalances cb;
    auto st = LoadCashBalances(ctx(), EngineRunner(*e), "paldbDEMO1", "Demo Trading", from, to, cb);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(),
              "no account class is marked as cash for Demo Trading: set it under Setup (cash accounts for the cash "
              "flow statement)");
    // The dates are filled in before the classes are read, so they are set even though the call
    // fails. The opening date is the day before the period, here the last of February.
    EXPECT_EQ(cb.OpenDate, "2026-02-28");
    EXPECT_EQ(cb.To, "2026-03-31");
    EXPECT_EQ(s->Count(), 1u);  // no balances were read
  }
  {
    // No home currency marked, then the journal query refused.
    auto s = std::make_shared<Script>();
    // The answer has its column but no rows, which is how a company without a marked home currency
    // looks; Home then falls back to USD.
    Answer noRows;
    noRows.cols = {{"strCurrency", kdb::Type::Text}};
    s->Add(noRows);
    s->Add(Answer::Error("Invalid column name 'strCuVeGeInID'."));
    auto e = testsupport::ScriptedEngine(s);
    Report r;
    auto st = Load(ctx(), EngineRunner(*e), "pal]db", "Odd Co", from, to, r);
    ASSERT_FALSE(st);
    // The message names the company by its display name, not by its database.
    EXPECT_EQ(st.error().text(), "could not read the journals of Odd Co: Invalid column name 'strCuVeGeInID'.");
    EXPECT_EQ(r.Home, "USD");
    EXPECT_EQ(r.From, "2026-03-01");
    ASSERT_EQ(s->seen.size(), 2u);
    // The closing bracket in the database name is doubled inside the brackets; otherwise it would
    // end the quoted name early.
    EXPECT_NE(s->seen[1].find("[pal]]db].dbo.tblJournalHist"), std::string::npos);
    EXPECT_EQ(s->params[1].size(), 4u);
  }
}

TEST(Json, NamesAndEmptyLists) {
  Report r;
  r.Home = "USD";
  base::Json j = r;
  // Empty lists in a report are written as null and not as [], so whoever reads the JSON must
  // accept null here.
  EXPECT_TRUE(j["transfers"].is_null());
  EXPECT_TRUE(j["byUser"].is_null());
  EXPECT_FALSE(j.contains("notes"));
  EXPECT_EQ(j["homeCurrency"], "USD");
  CashBalances cb;
  cb.Accounts.push_back({"1000", "Bank", 1, 2, 1, "", 0, 0});
  j = cb;
  // An empty currency and a zero own amount are left out of the account, while the empty openDate
  // is still written.
  EXPECT_FALSE(j["accounts"][0].contains("cur"));
  EXPECT_FALSE(j["accounts"][0].contains("openingCur"));
  EXPECT_TRUE(j.contains("openDate"));
}

}  // namespace
}  // namespace lumeo::banktx

// The tables of the bank screens as the documents get them.
#include <gtest/gtest.h>

#include "server/report.h"

namespace lumeo::server {
namespace {

// A cell of another kind comes back as "<not text>", so a wrong cell type fails the comparison
// with a readable value instead of dereferencing null.
std::string text(const export_::Cell& c) { return c.text() ? *c.text() : "<not text>"; }

TEST(BankTables, BalancesOwnCurrencyCellsOnlyForForeignAccounts) {
  banktx::CashBalances cb;
  cb.Company = "Demo Trading";
  cb.Home = "USD";
  cb.From = "2026-03-01";
  cb.To = "2026-03-31";
  cb.OpenDate = "2026-02-28";
  // The third to fifth values are home-currency opening, closing and movement; the last two are
  // opening and closing in the account's own currency. An empty currency marks a home-currency
  // account.
  cb.Accounts = {{"10200", "Bank", 0, 0, 0, "", 0, 0}, {"10400", "Bank ZAR", 100, 150, 50, "ZAR", 1800, 2700}};
  cb.Opening = 100;
  cb.Closing = 150;
  export_::Table t = cashBalancesTable(cb);
  EXPECT_EQ(t.Title, "Bank and cash accounts - Demo Trading");
  ASSERT_EQ(t.Subtitle.size(), 1u);
  EXPECT_EQ(t.Subtitle[0],
            "Actual Klipboard balances: opening as at 28 Feb 2026, closing as at 31 Mar 2026. Amounts in USD; a "
            "foreign-currency account also shows its own currency.");
  EXPECT_EQ(t.Headers, (std::vector<std::string>{"Account", "Name", "Currency", "Opening (own)", "Closing (own)",
                                                 "Opening USD", "Closing USD", "Movement USD"}));
  EXPECT_EQ(t.Widths.size(), 8u);
  EXPECT_FALSE(t.Landscape);
  ASSERT_EQ(t.Rows.size(), 2u);
  // A home-currency account: no own-currency amounts, but its home amounts even when nil.
  EXPECT_TRUE(t.Rows[0][3].empty());
  EXPECT_TRUE(t.Rows[0][4].empty());
  for (int i : {5, 6, 7}) ASSERT_TRUE(t.Rows[0][i].amount()) << i;
  EXPECT_DOUBLE_EQ(*t.Rows[1][3].amount(), 1800);
  EXPECT_DOUBLE_EQ(*t.Rows[1][4].amount(), 2700);
  EXPECT_EQ(text(t.Rows[1][2]), "ZAR");
  ASSERT_TRUE(t.Totals);
  EXPECT_EQ(text((*t.Totals)[0]), "Total");
  // Own-currency columns stay blank in the total, since amounts in different currencies cannot be
  // added up.
  for (int i : {1, 2, 3, 4}) EXPECT_TRUE((*t.Totals)[i].empty());
  // Both routes give 50: closing 150 less opening 100, or the account movements 0 and 50 added.
  EXPECT_DOUBLE_EQ(*(*t.Totals)[7].amount(), 50);
}

TEST(BankTables, TransfersWithoutAnyStillHaveBothTables) {
  banktx::Report r;
  r.Company = "Demo Trading";
  r.Home = "USD";
  r.From = "2026-03-01";
  r.To = "2026-03-17";
  // The first table sums up by user, the second lists each transfer; both come back, in this
  // order, even with nothing to show.
  auto ts = transfersTables(r);
  ASSERT_EQ(ts.size(), 2u);
  EXPECT_EQ(ts[0].Title, "Bank transfers by user - Demo Trading");
  EXPECT_EQ(ts[0].Subtitle[0], "01 Mar 2026 to 17 Mar 2026. Amounts in USD.");
  EXPECT_TRUE(ts[0].Rows.empty());
  ASSERT_TRUE(ts[0].Totals);
  EXPECT_EQ(text((*ts[0].Totals)[0]), "Total");
  // The number of transfers is a whole-number cell, not an amount, so its kind is checked before
  // it is dereferenced.
  ASSERT_TRUE((*ts[0].Totals)[1].whole());
  EXPECT_EQ(*(*ts[0].Totals)[1].whole(), 0);
  EXPECT_DOUBLE_EQ(*(*ts[0].Totals)[2].amount(), 0);
  EXPECT_TRUE(ts[1].Landscape);
  EXPECT_TRUE(ts[1].Rows.empty());
  EXPECT_DOUBLE_EQ(*(*ts[1].Totals)[5].amount(), 0);
  EXPECT_EQ(ts[1].Totals->size(), 8u);
}

TEST(BankTables, TransferRowsLegsAndDescription) {
  banktx::Report r;
  r.Company = "Demo Trading";
  r.Home = "USD";
  r.From = "2026-03-01";
  r.To = "2026-03-31";
  banktx::Transfer a;
  a.Journal = "41";
  a.Date = "2026-03-03";
  a.Reference = "FX";
  a.User = "ANNA";
  a.From = {{"10200", "Bank", "usd", 1030, 1030}};
  // A leg gives the home amount before the own-currency amount: here 1000 USD is 18000 ZAR. With
  // the 30 of charges it makes up the 1030 that left the bank.
  a.To = {{"10400", "Bank ZAR", "ZAR", 1000, 18000}};
  a.Amount = 1030;
  a.Other = {{"64200", "Bank charges", "USD", 30, 30}};
  // Copied before the edits, so b keeps the legs of a but has a comment and no other lines, the
  // reverse of a.
  banktx::Transfer b = a;
  b.Comment = "Currency bought";
  b.Other.clear();
  r.Transfers = {a, b};
  // Two transfers of 1030 each make 2060.
  r.ByUser = {{"ANNA", 2, 2060}};
  auto ts = transfersTables(r);
  ASSERT_EQ(ts[0].Rows.size(), 1u);
  EXPECT_EQ(*ts[0].Rows[0][1].whole(), 2);
  EXPECT_EQ(*(*ts[0].Totals)[1].whole(), 2);
  EXPECT_DOUBLE_EQ(*(*ts[0].Totals)[2].amount(), 2060);
  const auto& row = ts[1].Rows[0];
  ASSERT_TRUE(row[0].time());
  EXPECT_EQ(export_::dayText(*row[0].time()), "03 Mar 2026");
  EXPECT_EQ(text(row[3]), "10200 Bank");  // usd is the home currency
  // A foreign leg adds its currency and own amount in brackets; the home leg above shows only code
  // and name.
  EXPECT_EQ(text(row[4]), "10400 Bank ZAR (ZAR 18,000.00)");
  EXPECT_EQ(text(row[7]), "Also: 64200 Bank charges");
  EXPECT_EQ(text(ts[1].Rows[1][7]), "Currency bought");
  a.Comment = "Currency bought";
  // The list holds copies, so the changed a must be put in again. With both a comment and other
  // lines, the description joins them with a full stop.
  r.Transfers = {a};
  EXPECT_EQ(text(transfersTables(r)[1].Rows[0][7]), "Currency bought. Also: 64200 Bank charges");
}

}  // namespace
}  // namespace lumeo::server

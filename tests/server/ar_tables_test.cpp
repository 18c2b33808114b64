// The ageing tables as the documents get them, and the check of a saved contact list.
#include <gtest/gtest.h>

#include "server/report.h"

namespace lumeo::server {
namespace {

// The marker for a cell without text equals none of the expected texts, so a wrong kind of cell
// fails the comparison instead of following a null pointer.
std::string text(const export_::Cell& c) { return c.text() ? *c.text() : "<not text>"; }

// A ledger whose figures agree with each other: the first bucket, 10, is INV-1, not yet due, and
// the last, 5, is INV-2, 130 days over. Together they make the total of 15.
arap::Ledger sample() {
  arap::Ledger l;
  l.DB = "paldbDEMO1";
  l.Company = "Acme Trading";
  l.Side = "AR";
  l.HomeCur = "USD";
  l.AsAt = "2026-03-05";
  arap::Party a;
  a.Account = "C001";
  a.Name = "Alpha";
  a.Email = "a@x.co";
  a.Buckets = {10, 0, 0, 0, 0, 5};
  a.Total = 15;
  arap::Item i1, i2;
  i1.Doc = "INV-1";
  i1.Currency = "ZAR";
  i1.Amount = 180;
  i1.Open = 180;
  // Differs from the 180 open in ZAR, so a table that mixes up the document's currency and the
  // home currency is noticed.
  i1.OpenBase = 10;
  i1.DaysOver = -3;
  i2.Doc = "INV-2";
  i2.Currency = "USD";
  i2.Amount = 5;
  i2.Open = 5;
  i2.OpenBase = 5;
  i2.DaysOver = 130;
  i2.Date = base::Time::UTC(base::FromCivil(base::Civil{2025, 10, 1}, 0));
  a.Items = {i1, i2};
  arap::Party b;  // a party without items: a summary row, no detail rows
  b.Account = "C002";
  b.Name = "Beta";
  l.Parties = {a, b};
  l.Totals = {10, 0, 0, 0, 0, 5};
  l.Total = 15;
  return l;
}

TEST(LedgerTable, Summary) {
  export_::Table t = ledgerTable(sample(), false);
  EXPECT_EQ(t.Title, "Accounts Receivable ageing - Acme Trading");
  ASSERT_EQ(t.Subtitle.size(), 1u);
  EXPECT_EQ(t.Subtitle[0], "Open items as at 05 Mar 2026, ageing by days past due date. Amounts in USD.");
  EXPECT_TRUE(t.Landscape);
  EXPECT_EQ(t.Headers, (std::vector<std::string>{"Customer", "Account", "Email", "Current", "1-30 days", "31-60 days",
                                                 "61-90 days", "91-120 days", "Over 120 days", "Total"}));
  // One width for each of the ten headers, in the same order.
  EXPECT_EQ(t.Widths, (std::vector<double>{4, 1.6, 3, 1.7, 1.7, 1.7, 1.7, 1.7, 1.7, 1.9}));
  ASSERT_EQ(t.Rows.size(), 2u);
  EXPECT_EQ(text(t.Rows[0][2]), "a@x.co");
  // Column 8 is "Over 120 days", the last of the six buckets, and column 9 the total of the row.
  EXPECT_DOUBLE_EQ(*t.Rows[0][8].amount(), 5);
  EXPECT_DOUBLE_EQ(*t.Rows[0][9].amount(), 15);
  ASSERT_TRUE(t.Totals);
  EXPECT_EQ(text((*t.Totals)[0]), "Total");
  EXPECT_TRUE((*t.Totals)[1].empty());
  EXPECT_DOUBLE_EQ(*(*t.Totals)[9].amount(), 15);
  EXPECT_FALSE(t.TotalsAsValues);
  EXPECT_TRUE(t.Footer.empty());
}

TEST(LedgerTable, DetailAndPayables) {
  arap::Ledger l = sample();
  l.Side = "AP";
  l.AsAt = "2026-13-01";  // not a date: today is shown
  export_::Table t = ledgerTable(l, true);
  EXPECT_EQ(t.Title, "Accounts Payable ageing - Acme Trading");
  EXPECT_EQ(t.Subtitle[0], "Open items as at " + export_::dayText(asAtParam("")) +
                               ", ageing by days past due date. Amounts in USD.");
  ASSERT_EQ(t.Headers.size(), 11u);
  EXPECT_EQ(t.Headers[0], "Supplier");
  EXPECT_EQ(t.Headers[10], "Open (USD)");
  // One row per item. Alpha has two and Beta none, so Beta appears only in the summary.
  ASSERT_EQ(t.Rows.size(), 2u);
  EXPECT_EQ(text(t.Rows[0][2]), "INV-1");
  ASSERT_TRUE(t.Rows[0][6].whole());
  EXPECT_EQ(*t.Rows[0][6].whole(), -3);
  ASSERT_TRUE(t.Rows[1][4].time());
  EXPECT_EQ(export_::dayText(*t.Rows[1][4].time()), "01 Oct 2025");
  // The amount in the document's own currency. The home-currency amount is in column 10.
  EXPECT_DOUBLE_EQ(*t.Rows[0][9].amount(), 180);
  ASSERT_TRUE(t.Totals);
  ASSERT_EQ(t.Totals->size(), 11u);
  // Only the home-currency column has a total. The column before it mixes currencies, here 180 ZAR
  // and 5 USD, which cannot be added up.
  for (int i = 1; i < 10; i++) EXPECT_TRUE((*t.Totals)[i].empty()) << i;
  EXPECT_DOUBLE_EQ(*(*t.Totals)[10].amount(), 15);
}

// Without parties both tables still carry their totals row, showing zero rather than empty cells.
TEST(LedgerTable, EmptyLedger) {
  arap::Ledger l = sample();
  l.Parties.clear();
  l.Totals = {};
  l.Total = 0;
  export_::Table s = ledgerTable(l, false), d = ledgerTable(l, true);
  EXPECT_TRUE(s.Rows.empty());
  EXPECT_DOUBLE_EQ(*(*s.Totals)[9].amount(), 0);
  EXPECT_TRUE(d.Rows.empty());
  EXPECT_DOUBLE_EQ(*(*d.Totals)[10].amount(), 0);
}

TEST(CleanPeople, ChecksAndCleans) {
  using P = store::Person;
  // The fields are trimmed, and the job and the last field are put in lower case as well: "
  // Accountant " becomes "accountant" and " TO " becomes "to". The name keeps its capitals.
  auto ok = cleanPeople({P{" Ann ", " ann@x.co ", " 012 ", " Accountant ", " books ", " TO "}, P{"", "  ", "", "", "", ""}});
  ASSERT_TRUE(ok) << ok.error().text();
  ASSERT_EQ(ok->size(), 1u) << "a row without name and e-mail is dropped";
  EXPECT_EQ((*ok)[0], (P{"Ann", "ann@x.co", "012", "accountant", "books", "to"}));

  // The messages name the person by name, else by e-mail address. When the address itself is the
  // problem and there is no name, they say "a contact".
  struct Case {
    P p;
    std::string error;
  };
  const Case cases[] = {
      {P{"Ann", "", "", "cfo", "", ""}, "unknown job for Ann"},
      {P{"", "ann@x.co", "", "cfo", "", ""}, "unknown job for ann@x.co"},
      {P{"Ann", "", "", "", "", "always"}, "choose To, Copy or Never for Ann"},
      {P{"Ann", "ann at x", "", "", "", ""}, "the email address of Ann is not valid"},
      {P{"", "nobody", "", "", "", ""}, "the email address of a contact is not valid"},
  };
  for (const Case& c : cases) {
    auto r = cleanPeople({c.p});
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().text(), c.error);
  }

  // One more than the limit of 20, each row valid in itself, so only the count can be the reason
  // for the refusal.
  std::vector<P> many(21, P{"X", "x@x.co", "", "", "", ""});
  auto tooMany = cleanPeople(many);
  ASSERT_FALSE(tooMany);
  EXPECT_EQ(tooMany.error().text(), "at most 20 contacts per customer");
  many.resize(20);
  many.push_back(P{});  // blank rows do not count
  EXPECT_TRUE(cleanPeople(many));
}

}  // namespace
}  // namespace lumeo::server

// The payment plan's rules: the timing buckets around weeks and month ends, the plan's items,
// totals and supplier order, and its JSON form.
#include <gtest/gtest.h>

#include "arap/arap.h"

namespace lumeo::arap {
namespace {

base::Time day(int y, int m, int d, int h = 0, int offsetHours = 0) {
  return base::Time{base::FromCivil({y, m, d, h}, offsetHours * 3600), offsetHours * 3600};
}

TEST(PayBucket, WeeksAndMonthEnds) {
  struct Case {
    base::Time asAt, due;
    int bucket;
  } cases[] = {
      // A Wednesday.
      {day(2026, 3, 4), day(2026, 3, 3), 0},
      {day(2026, 3, 4), day(2026, 3, 4), 1},
      {day(2026, 3, 4), day(2026, 3, 8), 1},
      {day(2026, 3, 4), day(2026, 3, 9), 2},
      {day(2026, 3, 4), day(2026, 3, 15), 2},
      {day(2026, 3, 4), day(2026, 3, 16), 3},
      {day(2026, 3, 4), day(2026, 3, 31), 3},
      {day(2026, 3, 4), day(2026, 4, 1), 4},
      {day(2026, 3, 4), day(2027, 3, 20), 4},  // same month, another year
      // A Sunday ends its own week.
      {day(2026, 3, 29), day(2026, 3, 29), 1},
      {day(2026, 3, 29), day(2026, 3, 30), 2},
      {day(2026, 3, 29), day(2026, 4, 5), 2},
      {day(2026, 3, 29), day(2026, 4, 6), 4},
      // A Thursday late in the month leaves no room for "Later this month".
      {day(2026, 3, 26), day(2026, 3, 29), 1},
      {day(2026, 3, 26), day(2026, 4, 5), 2},
      {day(2026, 3, 26), day(2026, 4, 6), 4},
      // Times of day and zones do not move the calendar date: 23:00 on the 3rd east of UTC is the 3rd.
      {day(2026, 3, 4), day(2026, 3, 3, 23, 3), 0},
      {day(2026, 3, 4, 1, 3), day(2026, 3, 4), 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(payBucket(c.due, c.asAt), c.bucket) << base::FormatRFC3339(c.due) << " as at " << base::FormatRFC3339(c.asAt);
}

Item doc(std::string no, std::string cur, double open, base::Time due, base::Time date = day(2026, 1, 10)) {
  Item it;
  it.Doc = std::move(no);
  it.Ref = "R-" + it.Doc;
  it.Currency = std::move(cur);
  it.Open = open;
  it.Date = date;
  it.Due = due;
  return it;
}

Party supplier(std::string account, std::string name, std::vector<Item> items) {
  Party p;
  p.Account = std::move(account);
  p.Name = std::move(name);
  p.Email = p.Account + "@x.co; accounts@x.co";
  p.Items = std::move(items);
  return p;
}

TEST(PlanPayments, ItemsTotalsAndOrder) {
  base::Time asAt = day(2026, 3, 4);
  Ledger l;
  l.DB = "paldbT";
  l.Company = "Test Co";
  l.Parties = {
      supplier("B1", "Beta", {doc("B-2", "USD", 40, day(2026, 4, 2))}),
      supplier("Z9", "Zed", {doc("Z-1", "USD", 120, day(2026, 3, 1))}),
      supplier("A1", "acme", {doc("A-1", "USD", 10, day(2026, 3, 20))}),
      // Overdue 100 USD and 50 ZAR: a plain sum of 150, ahead of Zed's 120.
      supplier("M1", "Mixed",
               {doc("M-3", "USD", 100, day(2026, 3, 2)), doc("M-1", "ZAR", 50, day(2026, 2, 27)),
                doc("M-0", "USD", 0, day(2026, 3, 1)),                        // nothing open: left out
                doc("M-CR", "USD", -30, day(2026, 3, 2)),                     // a credit lowers its bucket
                doc("M-ND", "USD", 5, base::Time{}, day(2026, 3, 6))}),        // no due date: its date
      supplier("E1", "Empty", {doc("E-0", "USD", 0, day(2026, 3, 1))}),
  };
  PayPlan p = PlanPayments(l, asAt);
  EXPECT_EQ(p.DB, "paldbT");
  EXPECT_EQ(p.Company, "Test Co");
  EXPECT_EQ(p.AsAt, "2026-03-04");
  ASSERT_EQ(p.Buckets.size(), 5u);
  EXPECT_EQ(p.Buckets[3], "Later this month");
  ASSERT_EQ(p.Notes.size(), 1u);
  EXPECT_TRUE(p.Notes[0].starts_with("Amounts are what is still open on each supplier invoice in Klipboard"));

  std::vector<std::string> order;
  for (const PaySupplier& s : p.Suppliers) order.push_back(s.Name);
  // Mixed 70+50, Zed 120: equal sums go by name; then acme before Beta, letter case ignored.
  EXPECT_EQ(order, (std::vector<std::string>{"Mixed", "Zed", "acme", "Beta"}));

  const PaySupplier& m = p.Suppliers[0];
  EXPECT_EQ(m.Account, "M1");
  EXPECT_EQ(m.Email, "M1@x.co; accounts@x.co");
  std::vector<std::string> docs;
  for (const PayItem& it : m.Items) docs.push_back(it.Doc);
  ASSERT_EQ(docs.size(), 4u);
  EXPECT_EQ(docs[0], "M-1");
  EXPECT_EQ(docs[3], "M-ND");
  const PayItem& nd = m.Items[3];
  EXPECT_EQ(nd.Due, day(2026, 3, 6));
  EXPECT_EQ(nd.Bucket, 1);
  EXPECT_EQ(nd.Days, -2);
  EXPECT_EQ(m.Items[0].Days, 5);
  EXPECT_EQ(m.Items[0].Ref, "R-M-1");
  EXPECT_DOUBLE_EQ(m.ByCur.at("USD")[0], 70);
  EXPECT_DOUBLE_EQ(m.ByCur.at("USD")[1], 5);
  EXPECT_DOUBLE_EQ(m.ByCur.at("ZAR")[0], 50);
  EXPECT_DOUBLE_EQ(m.Total.at("USD"), 75);

  EXPECT_DOUBLE_EQ(p.Totals.at("USD")[0], 190);
  EXPECT_DOUBLE_EQ(p.Totals.at("USD")[1], 5);
  EXPECT_DOUBLE_EQ(p.Totals.at("USD")[3], 10);
  EXPECT_DOUBLE_EQ(p.Totals.at("USD")[4], 40);
  EXPECT_DOUBLE_EQ(p.Totals.at("ZAR")[0], 50);
  EXPECT_EQ(p.Totals.size(), 2u);
  // The ledger is left as it was.
  EXPECT_EQ(l.Parties[3].Items.size(), 5u);
  EXPECT_TRUE(l.Parties[3].Items[4].Due.IsZero());

  base::Json j = p;
  EXPECT_EQ(j["suppliers"][0]["byCurrency"]["ZAR"], base::Json::parse("[50,0,0,0,0]"));
  EXPECT_EQ(j["suppliers"][0]["items"][3]["due"], "2026-03-06T00:00:00Z");
  EXPECT_EQ(j["totals"].begin().key(), "USD");
}

TEST(PlanPayments, EmptyLedger) {
  Ledger l;
  l.DB = "paldbT";
  base::Json j = PlanPayments(l, day(2026, 3, 4));
  EXPECT_TRUE(j["suppliers"].is_null());
  EXPECT_EQ(j["totals"], base::Json::object());
  EXPECT_EQ(j["notes"].size(), 1u);
  EXPECT_EQ(j["buckets"].size(), 5u);
}

}  // namespace
}  // namespace lumeo::arap

/*
 * Checks a 13-week cash forecast built per currency from opening balances, customer and supplier
 * documents and regular items. Weeks begin on Monday, and the first one is the week that contains
 * the given day. The cases call Forecast13 directly or through a helper with a fixed day, then
 * pick out a currency and a line by name. Receipts are positive and payments negative, so the net
 * flow is a plain sum, and each closing balance becomes the opening balance of the next week.
 */
#include <gtest/gtest.h>

#include "plan/plan.h"

namespace lumeo::plan {
namespace {

base::Time day(int y, int m, int d) { return base::Time::UTC(base::FromCivil(base::Civil{y, m, d}, 0)); }
std::string iso(const base::Time& t) { return base::IsoDate(t.ToCivil()); }

Flow flow(base::Time due, double amount, std::string cur = "USD") { return Flow{"P", "D1", due, cur, amount}; }

// Returns a reference into f, so the forecast must outlive it. The count check does not stop the
// test; at(0) throws if there is no currency at all.
const CashCurrency& only(const CashForecast& f) {
  EXPECT_EQ(f.Currencies.size(), 1u);
  return f.Currencies.at(0);
}
// The name must match exactly, trailing blanks included. A missing name records a failure and
// returns a static default line, so the reference stays valid and the test can go on.
const CashLine& line(const CashCurrency& c, std::string_view name) {
  for (const CashLine& l : c.Lines)
    if (l.Name == name) return l;
  ADD_FAILURE() << "no line " << name;
  static CashLine none;
  return none;
}

// The forecast from Monday 9 March 2026 (today) with the defaults of the screen.
CashForecast run(std::vector<Flow> in, std::vector<Flow> out, std::vector<Regular> reg = {}, int lateDays = 0,
                 bool payWeek1 = true, int weeks = 4) {
  // There are no opening balances, and 80 is the percentage of overdue receipts still expected.
  // Mind the order: Forecast13 takes weeks before lateDays, while run takes them the other way
  // round.
  return Forecast13(day(2026, 3, 9), {}, in, out, reg, 80, weeks, lateDays, payWeek1);
}

TEST(CashWeeks, MondayAndWeekIndex) {
  EXPECT_EQ(iso(Monday(day(2026, 3, 8))), "2026-03-02");  // a Sunday
  EXPECT_EQ(iso(Monday(day(2026, 3, 9))), "2026-03-09");
  EXPECT_EQ(iso(Monday(day(2026, 3, 14))), "2026-03-09");
  // The calendar date a time carries counts, whatever its zone.
  base::Time late{base::FromCivil(base::Civil{2026, 3, 9, 23, 30}, 2 * 3600), 2 * 3600};
  EXPECT_EQ(iso(Monday(late)), "2026-03-09");
  CashForecast f = Forecast13(day(2026, 3, 8), {}, {}, {}, {}, 80, 4, 0, true);
  EXPECT_EQ(f.WeekStarts[0], "2026-03-02");
  EXPECT_EQ(f.WeekStarts[12], "2026-05-25");
  // The day before the first Monday must give -1. Plain integer division of -1 by 7 gives 0 in C++
  // and would put that day in the first week.
  EXPECT_EQ(weekOf(day(2026, 3, 2), day(2026, 3, 1)), -1);
  EXPECT_EQ(weekOf(day(2026, 3, 2), day(2026, 5, 31)), 12);  // day 90
  EXPECT_EQ(weekOf(day(2026, 3, 2), day(2026, 6, 1)), 13);   // day 91
}

TEST(CashForecast13, CustomerDocuments) {
  // Due the day before today: 80 % spread over weeks 1-4, the rest not expected.
  CashForecast f = run({flow(day(2026, 3, 8), 1000)}, {});
  const CashLine& in = line(only(f), "Receipts from customers");
  for (int w = 0; w < 4; ++w) EXPECT_DOUBLE_EQ(in.Weeks[w], 200) << w;
  EXPECT_DOUBLE_EQ(in.Weeks[4], 0);
  EXPECT_DOUBLE_EQ(f.NotIn, 200);
  EXPECT_EQ(in.Kind, "in");
  EXPECT_DOUBLE_EQ(in.Total, 800);

  // Due today: all of it in week 1. Due on day 90 is week 13; day 91 is left out.
  f = run({flow(day(2026, 3, 9), 70), flow(day(2026, 6, 7), 5), flow(day(2026, 6, 8), 9)}, {});
  EXPECT_DOUBLE_EQ(line(only(f), "Receipts from customers").Weeks[0], 70);
  EXPECT_DOUBLE_EQ(line(only(f), "Receipts from customers").Weeks[12], 5);
  EXPECT_DOUBLE_EQ(line(only(f), "Receipts from customers").Total, 75);
  // The 9 due beyond the last week is not added to NotIn.
  EXPECT_DOUBLE_EQ(f.NotIn, 0);

  // With 10 late days a document due 5 days ago is not overdue: it falls 5 days from today.
  f = run({flow(day(2026, 3, 4), 100)}, {}, {}, 10);
  EXPECT_DOUBLE_EQ(line(only(f), "Receipts from customers").Weeks[0], 100);
  // The late days move the expected date: 4 March became 14 March, the Saturday of the first week;
  // 10 March becomes 20 March, in the week of 16 March, which is index 1.
  f = run({flow(day(2026, 3, 10), 100)}, {}, {}, 10);
  EXPECT_DOUBLE_EQ(line(only(f), "Receipts from customers").Weeks[1], 100);

  // Zero and negative amounts are skipped (their currency is not met); the currency key is
  // trimmed and upper-cased.
  f = run({flow(day(2026, 3, 9), 0), flow(day(2026, 3, 9), -5, "ZAR"), flow(day(2026, 3, 9), 40, "zwg ")}, {});
  EXPECT_EQ(only(f).Currency, "ZWG");
  EXPECT_DOUBLE_EQ(line(only(f), "Receipts from customers").Weeks[0], 40);
}

TEST(CashForecast13, OverdueWeeksAreHeldBetweenOneAndThirteen) {
  struct Case {
    int weeks, spread;
  } cases[] = {{0, 1}, {-3, 1}, {1, 1}, {4, 4}, {13, 13}, {20, 13}};
  for (const Case& c : cases) {
    // The document is long overdue, so its expected 80 is spread: 20 a week over 4 weeks, or 80/13
    // when 20 weeks are asked for. Zero and negative counts act as one week, which also keeps the
    // divisor above zero.
    CashForecast f = run({flow(day(2025, 1, 1), 100)}, {}, {}, 0, true, c.weeks);
    const CashLine& in = line(only(f), "Receipts from customers");
    for (int w = 0; w < 13; ++w) EXPECT_DOUBLE_EQ(in.Weeks[w], w < c.spread ? 80.0 / c.spread : 0) << c.weeks << " " << w;
  }
}

TEST(CashForecast13, SupplierDocuments) {
  CashForecast f = run({}, {flow(day(2025, 3, 9), 400), flow(day(2026, 3, 17), 50)});
  const CashLine& out = line(only(f), "Payments to suppliers");
  EXPECT_EQ(out.Kind, "out");
  // With payWeek1 set, the whole overdue amount is paid in the first week; the 80 % applies to
  // receipts, not to payments.
  EXPECT_DOUBLE_EQ(out.Weeks[0], -400);
  EXPECT_DOUBLE_EQ(out.Weeks[1], -50);
  EXPECT_DOUBLE_EQ(f.NotIn, 0);
  // With payWeek1 off, the full 400 is spread over the four weeks, 100 in each.
  f = run({}, {flow(day(2025, 3, 9), 400)}, {}, 10, false);  // late days never apply to suppliers
  for (int w = 0; w < 4; ++w) EXPECT_DOUBLE_EQ(line(only(f), "Payments to suppliers").Weeks[w], -100);
}

TEST(CashForecast13, RegularItemDates) {
  base::Time S = day(2026, 2, 2);
  auto isos = [&](Regular r) {
    std::string s;
    for (const base::Time& t : dates(r, S)) s += (s.empty() ? "" : " ") + iso(t);
    return s;
  };
  // Day 31 is cut to the last day of a shorter month, 28 February and 30 April. The 13 weeks from
  // 2 February end on 3 May, so 31 May is out.
  EXPECT_EQ(isos({"Rent", "", 1, false, "Month", 31}), "2026-02-28 2026-03-31 2026-04-30");
  // Day 0 counts as day 1. 1 February lies before S, so the list begins in March.
  EXPECT_EQ(isos({"Rent", "", 1, false, "month", 0}), "2026-03-01 2026-04-01 2026-05-01");
  EXPECT_EQ(isos({"Rent", "", 1, false, "MONTH", 2}), "2026-02-02 2026-03-02 2026-04-02 2026-05-02");
  // Weekly days run from 1 for Monday to 7 for Sunday; the out-of-range 9 gives Friday. An empty
  // interval, as in the last check, is read as weekly.
  auto weekly = dates({"Wages", "", 1, false, "week", 9}, S);
  ASSERT_EQ(weekly.size(), 13u);
  EXPECT_EQ(iso(weekly[0]), "2026-02-06");  // Friday
  EXPECT_EQ(iso(weekly[12]), "2026-05-01");
  EXPECT_EQ(iso(dates({"Wages", "", 1, false, "week", 1}, S)[0]), "2026-02-02");
  EXPECT_EQ(iso(dates({"Wages", "", 1, false, "", 7}, S)[0]), "2026-02-08");
}

TEST(CashForecast13, RegularLinesJoinByExactName) {
  // Today is Thursday 5 February: a weekly Monday item still falls in week 1.
  std::vector<Regular> reg = {
      {"Salaries", "", 500, false, "week", 1},
      {"Salaries", "usd", 100, true, "week", 1},
      {"Salaries ", "USD", 7, false, "week", 1},
      {"Cash sales", "USD", 50, true, "month", 10},
      {"  ", "USD", 50, true, "week", 1},
      {"Nothing", "USD", 0, true, "week", 1},
  };
  CashForecast f = Forecast13(day(2026, 2, 5), {{"USD", 1000}}, {}, {}, reg, 80, 4, 0, true);
  const CashCurrency& c = only(f);
  std::vector<std::string> names;
  for (const CashLine& l : c.Lines) names.push_back(l.Name + "/" + l.Kind);
  // The two items named exactly "Salaries" share one line, though one is a receipt: -500 + 100 =
  // -400 a week. The name with a trailing blank keeps its own line, and the blank name and the
  // zero amount give none.
  EXPECT_EQ(names, (std::vector<std::string>{"Opening cash and bank/open", "Receipts from customers/in",
                                             "Payments to suppliers/out", "Salaries/out", "Salaries /out",
                                             "Cash sales/in", "Net cash flow/net", "Closing cash and bank/close"}));
  EXPECT_DOUBLE_EQ(line(c, "Salaries").Weeks[0], -400);
  EXPECT_DOUBLE_EQ(line(c, "Salaries").Total, -400 * 13);
  EXPECT_DOUBLE_EQ(line(c, "Cash sales").Weeks[1], 50);  // 10 February
  EXPECT_DOUBLE_EQ(line(c, "Cash sales").Total, 150);
  EXPECT_DOUBLE_EQ(line(c, "Net cash flow").Weeks[0], -407);
  EXPECT_DOUBLE_EQ(line(c, "Opening cash and bank").Weeks[1], 593);
  // The total of the closing line is the last balance, -4141, not a sum over the weeks.
  EXPECT_DOUBLE_EQ(line(c, "Closing cash and bank").Total, 1000 - 407 * 13 + 150);
  EXPECT_DOUBLE_EQ(c.Lowest, line(c, "Closing cash and bank").Weeks[12]);
  EXPECT_EQ(c.LowWeek, 13);
}

TEST(CashForecast13, OpeningOnlyCurrencyAndLowestWeek) {
  CashForecast f = Forecast13(day(2026, 3, 9), {{"ZWG", 2500}, {"USD", 0}}, {}, {flow(day(2026, 3, 9), 5, "ZAR")}, {},
                              80, 4, 0, true);
  ASSERT_EQ(f.Currencies.size(), 3u);
  // A zero opening balance is enough for a currency to appear.
  EXPECT_EQ(f.Currencies[0].Currency, "USD");
  EXPECT_EQ(f.Currencies[1].Currency, "ZAR");
  const CashCurrency& zwg = f.Currencies[2];
  for (double v : line(zwg, "Closing cash and bank").Weeks) EXPECT_DOUBLE_EQ(v, 2500);
  EXPECT_DOUBLE_EQ(zwg.Lowest, 2500);
  // 0 means that no week is named. In these cases a week number appears where the lowest balance
  // is below zero.
  EXPECT_EQ(zwg.LowWeek, 0);
  EXPECT_DOUBLE_EQ(line(f.Currencies[1], "Closing cash and bank").Weeks[0], -5);  // starts from 0
  EXPECT_EQ(f.Currencies[1].LowWeek, 1);

  // Closing balances 50, -10, -30, -30, 20 ...: lowest -30 first met in week 3.
  std::vector<Flow> in = {flow(day(2026, 3, 9), 50), flow(day(2026, 4, 6), 50)};
  std::vector<Flow> out = {flow(day(2026, 3, 16), 60), flow(day(2026, 3, 23), 20)};
  f = Forecast13(day(2026, 3, 9), {}, in, out, {}, 80, 4, 0, true);
  const CashLine& close = line(only(f), "Closing cash and bank");
  EXPECT_EQ(std::vector<double>(close.Weeks.begin(), close.Weeks.begin() + 5),
            (std::vector<double>{50, -10, -30, -30, 20}));
  EXPECT_DOUBLE_EQ(only(f).Lowest, -30);
  EXPECT_EQ(only(f).LowWeek, 3);

  f = Forecast13(day(2026, 3, 9), {{"USD", 10}}, {flow(day(2026, 3, 16), 5)}, {flow(day(2026, 3, 9), 3)}, {}, 80, 4, 0,
                 true);
  EXPECT_DOUBLE_EQ(only(f).Lowest, 7);
  // The balance falls from 10 to 7 in the first week, yet no week is named because it stays
  // positive.
  EXPECT_EQ(only(f).LowWeek, 0);
}

TEST(CashForecast13, NotInIsRoundedToCentsOverAllCurrencies) {
  CashForecast f = Forecast13(day(2026, 3, 9), {}, {flow(day(2026, 1, 1), 0.125, "USD"), flow(day(2026, 1, 1), 0.1, "ZWG")},
                              {}, {}, 50, 4, 0, true);
  // Amounts of different currencies are added as bare numbers, without conversion: 0.1125 becomes
  // 0.11.
  EXPECT_DOUBLE_EQ(f.NotIn, 0.11);  // 0.0625 + 0.05
  base::Json j = f;
  EXPECT_EQ(j["weekStarts"][0], "2026-03-09");
  EXPECT_EQ(j["start"], "2026-03-09T00:00:00Z");
}

}  // namespace
}  // namespace lumeo::plan

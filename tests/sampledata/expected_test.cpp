#include "expected.h"

#include <gtest/gtest.h>

#include "company.h"
#include "simulate.h"

namespace lumeo::sampledata {
namespace {

// The expected figures must hold together the way statements do, or they cannot judge one.
TEST(ExpectedFigures, HoldTogether) {
  const Day until = DayOf(2026, 12, 18);
  auto books = Generate({1, SmallScale(), until});
  auto periods = ExpectedPeriods(until);
  ASSERT_EQ(periods.size(), 3u);
  EXPECT_EQ(IsoDate(periods[0].start), "2026-11-01");
  EXPECT_EQ(IsoDate(periods[1].finish), "2026-09-30");
  EXPECT_EQ(IsoDate(periods[2].start), "2025-07-01");
  EXPECT_EQ(IsoDate(periods[2].finish), "2026-06-30");
  for (const Books& b : books) {
    Expected x = ExpectedFigures(b, periods);
    auto at = [&](const std::string& p, const std::string& s, const std::string& l) {
      auto it = x.figures.find({p, s, l, "~TOTAL"});
      EXPECT_NE(it, x.figures.end()) << b.db << " " << p << " " << s << " " << l;
      return it == x.figures.end() ? 0 : it->second;
    };
    for (const Period& p : periods) {
      SCOPED_TRACE(b.db + " " + p.name);
      EXPECT_EQ(at(p.name, "BS_IFRS", "NA"), at(p.name, "BS_IFRS", "TE"));
      EXPECT_NE(at(p.name, "BS_IFRS", "NA"), 0);
      EXPECT_EQ(at(p.name, "IS_IFRS", "PFY"), at(p.name, "SUMMARY", "NETPROFIT"));
      EXPECT_EQ(at(p.name, "IS_KLIP", "PAT"), at(p.name, "SUMMARY", "NETPROFIT"));
      EXPECT_EQ(at(p.name, "IS_IFRS", "REV") + at(p.name, "IS_IFRS", "OI"), at(p.name, "SUMMARY", "INCOME"));
      bool opening = std::find(x.noOpening.begin(), x.noOpening.end(), p.name) == x.noOpening.end();
      if (opening) EXPECT_EQ(at(p.name, "CF_DIRECT", "CLOSE"), at(p.name, "BS_IFRS", "CASH"));
      else EXPECT_EQ(at(p.name, "CF_DIRECT", "OPEN"), 0);
    }
  }
}

// The sister accounts one by one: the dollar loan and fee as Demo Trading books them, the same
// dollars at the day's rate in Demo Zimbabwe Gold, and nothing for a company without a sister.
TEST(ExpectedFigures, SisterAccountsOneByOne) {
  const Day until = DayOf(2026, 12, 18);
  auto books = Generate({1, SmallScale(), until, 1});
  auto periods = ExpectedPeriods(until);
  ASSERT_EQ(books.size(), 4u);  // the two, one extra and the strict company
  ASSERT_EQ(books[3].db, "paldbSTRICT");
  Expected trading = ExpectedFigures(books[0], periods), zig = ExpectedFigures(books[1], periods);
  ASSERT_EQ(trading.home, "USD");
  ASSERT_EQ(zig.home, "ZIG");
  auto at = [](const Expected& x, const char* period, const char* st, const char* line, int account) {
    auto it = x.intercompany.find({period, st, line, account});
    EXPECT_NE(it, x.intercompany.end()) << x.db << " " << period << " " << st << " " << line << " " << account;
    return it == x.intercompany.end() ? Units(0) : it->second;
  };
  Units loan = at(trading, "month", "BS_IFRS", "ONCA", acct::kIcLoanAsset);
  Units fee = at(trading, "month", "IS_KLIP", "OI", acct::kMgmtFeeIn);
  EXPECT_GT(loan, 0);
  EXPECT_GT(fee, 0);
  EXPECT_EQ(at(trading, "year", "BS_IFRS", "ONCA", acct::kIcLoanAsset), loan);
  EXPECT_EQ(at(trading, "quarter", "IS_IFRS", "OI", acct::kMgmtFeeIn), 3 * fee);
  // Two months of fees are open in November; each quarter's are settled at its end.
  EXPECT_EQ(at(trading, "month", "BS_IFRS", "OCA", acct::kIcCurrentAsset), 2 * fee);
  EXPECT_EQ(at(trading, "quarter", "BS_IFRS", "OCA", acct::kIcCurrentAsset), 0);
  // A ZiG is worth less than a dollar.
  EXPECT_GT(at(zig, "month", "BS_IFRS", "BORNC", acct::kIcLoanLiab), loan);
  EXPECT_GT(at(zig, "month", "IS_KLIP", "EXP", acct::kMgmtFeeOut), fee);
  EXPECT_EQ(at(zig, "month", "IS_IFRS", "ADM", acct::kMgmtFeeOut), -at(zig, "month", "IS_KLIP", "EXP", acct::kMgmtFeeOut));
  // The fees go into the profit to date, which names no accounts.
  for (const auto& [k, v] : trading.intercompany) EXPECT_NE(std::get<2>(k), "RE");

  EXPECT_TRUE(ExpectedFigures(books[2], periods).intercompany.empty());
  EXPECT_TRUE(ExpectedFigures(books[3], periods).intercompany.empty());
}

}  // namespace
}  // namespace lumeo::sampledata

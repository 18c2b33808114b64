/*
 * Generates small sets of company books in memory and holds them against the validators, with no
 * script or database involved. Most tests share the books of seed 1 through small(), and those
 * that spoil books work on a copy. Sound books must give an empty list of faults, while
 * deliberately damaged ones must give a fault with the expected wording. Further tests pin the
 * pieces the books rest on: VAT rates, financial years, request parsing, rounding and password
 * digests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include <fmt/format.h>

#include "company.h"
#include "generate.h"
#include "simulate.h"
#include "validate.h"

namespace lumeo::sampledata {
namespace {

const Day kUntil = DayOf(2026, 12, 18);

// Generated on the first call and kept for the rest of the run. The reference is const because the
// tests share these books, so a test that changes them must take a copy first.
const std::vector<Books>& small() {
  static const std::vector<Books> books = Generate({1, SmallScale(), kUntil});
  return books;
}

// Matches a fragment, so a test need not repeat the whole text of a fault.
bool anyContains(const std::vector<std::string>& faults, const std::string& part) {
  return std::any_of(faults.begin(), faults.end(), [&](const std::string& f) { return f.find(part) != std::string::npos; });
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += x + "\n";
  return s;
}

TEST(SampleBooks, KeepEveryPromise) {
  const auto& books = small();
  ASSERT_EQ(books.size(), 2u);
  EXPECT_EQ(books[0].db, "paldbDEMO1");
  EXPECT_EQ(books[0].home, "USD");
  EXPECT_EQ(books[1].db, "paldbDEMO2");
  EXPECT_EQ(books[1].home, "ZIG");
  auto faults = CheckAll(books);
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

TEST(SampleBooks, OtherSeedsAndEndDatesKeepThemToo) {
  for (uint64_t seed : {2, 77}) {
    // The first and last of these are the earliest and latest end dates ParseRequest accepts.
    for (Day until : {DayOf(2026, 1, 31), DayOf(2026, 7, 1), DayOf(2027, 12, 31)}) {
      auto faults = CheckAll(Generate({seed, SmallScale(), until}));
      EXPECT_TRUE(faults.empty()) << "seed " << seed << " until " << IsoDate(until) << "\n" << joined(faults);
    }
  }
}

TEST(SampleBooks, CoverThreeYearsInThreeGenerations) {
  for (const Books& b : small()) {
    ASSERT_EQ(b.years.size(), 3u);
    int counts[3] = {0, 0, 0};
    // A journal's year is used as an index here, so it must be 0, 1 or 2.
    for (const auto& j : b.journals) counts[j.year]++;
    for (int k = 0; k < 3; k++) EXPECT_GT(counts[k], 100) << b.db << " year " << k;
    EXPECT_NE(b.years[0].uid, b.years[1].uid);
  }
  // The first company's history also keeps last year, as Klipboard does after a year end.
  EXPECT_TRUE(small()[0].histKeepsLastYear);
  EXPECT_FALSE(small()[1].histKeepsLastYear);
}

TEST(SampleBooks, SameSeedSameBooks) {
  auto again = Generate({1, SmallScale(), kUntil});
  ASSERT_EQ(again[0].journals.size(), small()[0].journals.size());
  // The last line of the last journal is a sharp probe: a difference in an earlier random draw is
  // likely to show there.
  EXPECT_EQ(again[0].journals.back().lines.back().debit, small()[0].journals.back().lines.back().debit);
  EXPECT_EQ(again[1].receivables.size(), small()[1].receivables.size());
  auto other = Generate({2, SmallScale(), kUntil});
  // Compares journal counts alone, so seeds 1 and 2 must lead to different counts, not just
  // different amounts.
  EXPECT_NE(other[0].journals.size(), small()[0].journals.size());
}

// Each corruption must be caught by the checks that stand between the generator and the script.
TEST(SampleBooks, ChecksCatchBrokenBooks) {
  // spoil damages one copy of the books, and fault is a fragment that must appear among the faults
  // found. Other faults may appear beside it.
  struct Case {
    const char* name;
    std::function<void(Books&)> spoil;
    const char* fault;
  } cases[] = {
      {"unbalanced journal", [](Books& b) { b.journals[5].lines[0].debit += 1, b.journals[5].lines[0].debitF += 1; },
       "does not balance"},
      {"open item off the control account",
       [](Books& b) {
         for (auto& it : b.receivables) {
           // A home currency invoice is chosen so that balance and balanceF can drop by the same
           // 1.00, and one above 1.00 so that it stays open.
           if (it.type == kInvoice && it.balance > 100 && it.currency == b.home) {
             it.balance -= 100, it.balanceF -= 100;
             return;
           }
         }
       },
       "debtors control"},
      {"supplier item off the control account", [](Books& b) { b.payables.back().balance += 7; }, "creditors control"},
      {"VAT at the wrong rate",
       [](Books& b) {
         for (auto& s : b.sales) {
           if (s.vat > 0 && s.vatDate >= DayOf(2026, 1, 1)) {
             // Charges 15% on a sale whose VAT date calls for 15.5%: a subF of 10000 gets 1500
             // instead of 1550.
             s.vatF = s.subF * 15 / 100;
             return;
           }
         }
       },
       "carries VAT"},
      {"VAT missing from the ledger",
       [](Books& b) {
         for (auto& j : b.journals) {
           if (j.source != "Invoice") continue;
           for (auto& l : j.lines) {
             if (l.account == acct::kVatOut && l.credit > 0) {
               // The amount stays in the journal under another account, so debits still equal
               // credits and only a check of the VAT account can notice.
               l.account = acct::kSundryIncome;
               return;
             }
           }
         }
       },
       "output VAT in the ledger"},
      {"stock off the stock account", [](Books& b) { b.stock.begin()->second.onHand += 3; }, "stock at cost"},
      {"opening that does not follow from last year",
       [](Books& b) {
         // The two changes cancel out, so the opening balances still sum as before. The fault
         // shows only against last year's closing figures.
         b.openCurrent[{acct::kLand, kNoDept}].home += 500;
         b.openCurrent[{acct::kCapital, kNoDept}].home -= 500;
       },
       "opens the year"},
      {"foreign line without its own amount",
       [](Books& b) {
         for (auto& j : b.journals) {
           for (auto& l : j.lines) {
             if (l.currency != b.home && l.debit > 0) {
               // The home amount stays, so the journal still balances in the home currency.
               l.debitF = 0;
               return;
             }
           }
         }
       },
       "without its own amount"},
      {"account without a category", [](Books& b) { b.accounts[3].cls = 99; }, "category table lacks"},
      {"no inactive customer", [](Books& b) { for (auto& c : b.customers) c.inactive = false; }, "no customer is inactive"},
      {"no open quotation", [](Books& b) { for (auto& q : b.quotes) q.closed = true; }, "no quotation"},
      {"no item without cost held",
       [](Books& b) {
         for (auto& [key, lvl] : b.stock) {
           for (const auto& i : b.items) {
             // Emptying the stock of an item whose cost is 0 leaves the stock value unchanged, so
             // the stock account still agrees and only the missing example is reported.
             if (i.code == key.first && i.cost == 0) lvl.onHand = 0;
           }
         }
       },
       "no item without a cost"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that one case's damage cannot hide or cause the fault of
    // another.
    Books b = small()[0];
    c.spoil(b);
    auto faults = Validate(b);
    EXPECT_FALSE(faults.empty()) << c.name;
    EXPECT_TRUE(anyContains(faults, c.fault)) << c.name << ":\n" << joined(faults);
  }
}

TEST(SampleBooks, SisterCompaniesAgree) {
  auto books = small();
  EXPECT_TRUE(ValidateGroup(books).empty());
  for (auto& j : books[1].journals) {
    for (auto& l : j.lines) {
      if (l.account == acct::kIcCurrentLiab && l.credit > 0) {
        // Only creditF moves, so ValidateGroup has to compare the amounts in the line's own
        // currency to see it.
        l.creditF += 100;
        EXPECT_FALSE(ValidateGroup(books).empty());
        return;
      }
    }
  }
  // Reached only if no line matched, since otherwise the test would pass without having spoilt
  // anything.
  FAIL() << "no intercompany line";
}

TEST(SampleBooks, VatRateChangesWith2026) {
  // Rates are in hundredths of a percent: 1500 is 15% and 1550 is 15.5%.
  EXPECT_EQ(VatRateBp(DayOf(2025, 12, 31)), 1500);
  EXPECT_EQ(VatRateBp(DayOf(2026, 1, 1)), 1550);
  // An invoice of each year, in the company's own currency: VAT is the rate of its day.
  for (int year : {2025, 2026}) {
    bool seen = false;
    for (const auto& s : small()[0].sales) {
      // Takes the first plain sale of the year of at least 100.00 and leaves out those with a
      // cnReason.
      if (YmdOf(s.date).year != year || s.currency != "USD" || s.sub < 10000 || s.cnReason.size()) continue;
      // On 100.00 this gives 15.00 in 2025 and 15.50 in 2026. The fractions are spelled out here
      // so that the test does not lean on VatRateBp.
      EXPECT_EQ(s.vat, MulDivRound(s.sub, year == 2025 ? 15 : 155, year == 2025 ? 100 : 1000)) << s.id;
      seen = true;
      break;
    }
    EXPECT_TRUE(seen) << year;
  }
}

// FinYears takes the last day of the books and the month in which a year starts, and gives three
// years, oldest first, the last one holding that day. With a July start, 30 June 2026 still
// belongs to the year from 2025-07-01, and one day later the next year begins.
TEST(SampleBooks, FinancialYears) {
  auto cal = FinYears(DayOf(2026, 12, 18), 1);
  EXPECT_EQ(IsoDate(cal[0].start), "2024-01-01");
  EXPECT_EQ(IsoDate(cal[2].start), "2026-01-01");
  EXPECT_EQ(IsoDate(cal[2].end), "2026-12-31");
  auto jul = FinYears(DayOf(2026, 6, 30), 7);
  EXPECT_EQ(IsoDate(jul[2].start), "2025-07-01");
  EXPECT_EQ(IsoDate(jul[2].end), "2026-06-30");
  EXPECT_EQ(IsoDate(FinYears(DayOf(2026, 7, 1), 7)[2].start), "2026-07-01");
}

TEST(SampleBooks, RequestWords) {
  struct Case {
    Request req;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {{"out", "small", "1", "2026-12-18"}, nullptr},
      {{"out", "large", "18446744073709551615", "2027-12-31"}, nullptr},
      {{"out", "medium", "1", "2026-12-18"}, "unknown size \"medium\": choose small or large"},
      {{"out", "small", "-3", "2026-12-18"}, "the seed \"-3\" is not a whole number"},
      {{"out", "small", "12x", "2026-12-18"}, "the seed \"12x\" is not a whole number"},
      {{"out", "small", "1", "2026-02-30"}, "the last day of the books: \"2026-02-30\" is not a date of the form yyyy-mm-dd"},
      {{"out", "small", "1", "2026-01-30"},
       "the books must end between 2026-01-31 and 2027-12-31, so that they show VAT at both rates (asked for 2026-01-30)"},
      {{"out", "small", "1", "2026-12-18", "12"}, nullptr},
      {{"out", "small", "1", "2026-12-18", "-1"}, "the number of extra companies \"-1\" is not a whole number from 0 to 99"},
      {{"out", "small", "1", "2026-12-18", "x"}, "the number of extra companies \"x\" is not a whole number from 0 to 99"},
  };
  for (const auto& c : cases) {
    auto r = ParseRequest(c.req);
    if (!c.error) {
      EXPECT_TRUE(r) << c.req.size << " " << c.req.seed;
    } else {
      // Ends the test on an unexpected success, because error() may only be read from a failed
      // result.
      ASSERT_FALSE(r) << c.error;
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
}

// The extra companies: the field's variety on top of the two, which stay as they are.
TEST(SampleBooks, ExtraCompaniesKeepThePromisesAndLeaveTheTwoAlone) {
  auto all = Generate({1, SmallScale(), kUntil, 12});
  ASSERT_EQ(all.size(), 15u);  // and the strict company, last
  EXPECT_EQ(all.back().db, "paldbSTRICT");
  EXPECT_TRUE(all.back().strictColumns);
  EXPECT_FALSE(all.back().intercompany);
  auto faults = CheckAll(all);
  EXPECT_TRUE(faults.empty()) << joined(faults);
  // The first two companies must not shift when others are generated with them, so their journal
  // counts, last amounts and opening balances are compared with the run without extras.
  for (size_t k = 0; k < 2; k++) {
    EXPECT_EQ(all[k].db, small()[k].db);
    ASSERT_EQ(all[k].journals.size(), small()[k].journals.size());
    EXPECT_EQ(all[k].journals.back().lines.back().credit, small()[k].journals.back().lines.back().credit);
    EXPECT_EQ(all[k].openCurrent, small()[k].openCurrent);
  }
  std::set<std::string> names;
  // Starts after the two and stops before the strict company. The number in the name is k - 1, and
  // odd numbers keep their books in USD: k = 2 is paldbEX01 in USD, k = 3 is paldbEX02 in ZIG.
  for (size_t k = 2; k + 1 < all.size(); k++) {
    const Books& b = all[k];
    EXPECT_EQ(b.db, fmt::format("paldbEX{:02}", k - 1));
    EXPECT_EQ(b.home, (k - 1) % 2 == 1 ? "USD" : "ZIG") << b.db;
    EXPECT_FALSE(b.intercompany);
    EXPECT_FALSE(b.FindAccount(acct::kIcLoanAsset) || b.FindAccount(acct::kIcLoanLiab)) << b.db;
    names.insert(b.name);
  }
  EXPECT_EQ(names.size(), 12u);
  EXPECT_FALSE(all[2].accountsDept);
  const Books& zig = all[3];
  EXPECT_EQ(zig.home, "ZIG");
  // lines above 100,000,000 in the home currency, and foreign lines whose own amounts are left out
  int huge = 0, divided = 0;
  for (const auto& j : zig.journals)
    for (const auto& l : j.lines) {
      // The limit is in cents, 10,000,000,000, and the cast comes before the multiplication
      // because that product does not fit a 32-bit int.
      if (l.debit > Cents(100000000) * 100 || l.credit > Cents(100000000) * 100) huge++;
      if (l.currency != zig.home && (l.debit || l.credit) && !l.debitF && !l.creditF) divided++;
    }
  EXPECT_GE(huge, 6);
  EXPECT_GE(divided, 24);
  // only a company that says so may leave its own amounts out
  auto spoilt = small();
  // Applies to the second company what all[3] is allowed to do. The same gap must be a fault here.
  for (auto& j : spoilt[1].journals)
    for (auto& l : j.lines)
      if (l.currency != spoilt[1].home) l.debitF = l.creditF = 0;
  EXPECT_TRUE(anyContains(CheckAll(spoilt), "without its own amount"));
}

TEST(SampleBooks, RoundingIsHalfAwayFromZero) {
  // The halves go outward on both sides of zero: 0.5 becomes 1, -0.5 becomes -1 and -1.5 becomes
  // -2, while 0.4 drops to 0.
  EXPECT_EQ(MulDivRound(5, 1, 10), 1);
  EXPECT_EQ(MulDivRound(-5, 1, 10), -1);
  EXPECT_EQ(MulDivRound(4, 1, 10), 0);
  EXPECT_EQ(MulDivRound(-15, 1, 10), -2);
  EXPECT_EQ(ToHome(100000, 3731343), 3731);  // 1,000.00 ZIG in USD at 0.03731343
  // Rates are scaled by 100,000,000. Going back, 3731 / 0.03731343 is about 99990.81, so 99991 and
  // not the 100000 it came from: a round trip through the home currency may lose some cents.
  EXPECT_EQ(ToForeign(3731, 3731343), 99991);
}

TEST(SampleBooks, StoredPasswords) {
  const Books& b1 = small()[0];
  // The first company stores the SHA-256 of the password alone, the second an upper-case MD5 of
  // user name and password joined in that order.
  EXPECT_EQ(*b1.users[0].password, Sha256Hex(b1.users[0].plain));
  // Known digests of "abc" check the hash functions themselves, since the comparisons with stored
  // passwords use those same functions on the expected side.
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Md5HexUpper("abc"), "900150983CD24FB0D6963F7D28E17F72");
  const Books& b2 = small()[1];
  EXPECT_EQ(*b2.users[1].password, Md5HexUpper(b2.users[1].name + b2.users[1].plain));
}

}  // namespace
}  // namespace lumeo::sampledata

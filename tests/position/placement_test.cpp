// New-account placement: the suggested line of an unmapped account (same series, currency sister
// line, country and income checks), the seen list across runs, and the pending list.
#include <gtest/gtest.h>

#include "base/json.h"
#include "position/position.h"
#include "mem_settings.h"

namespace lumeo::position {
namespace {

// Builds a balance in the same company that layout() uses, so an account and a layout made here
// belong together. The name matters as much as the code, because the currency and country checks
// read it. Type 1 is the default; tests pass 4 for income and 5 for expense.
Balance bal(std::string acct, std::string name, int type = 1) {
  Balance b;
  b.Database = "paldbDEMO";
  b.Account = std::move(acct);
  b.Name = std::move(name);
  b.TypeID = type;
  b.Amount = 10;
  return b;
}

// Each line is a label with its section, and the map goes from account code to line label. Labels
// must match exactly between the two for a mapped account to sit on a line the layout has.
Layout layout(std::vector<Line> lines, std::map<std::string, std::string> map) {
  Layout l;
  l.Database = "paldbDEMO";
  l.Lines = std::move(lines);
  l.Map = std::move(map);
  l.Mode = "custom";
  return l;
}

TEST(Suggest, SeriesNeighbourCurrencySisterLineAndCountryChecks) {
  // B1001 and B1005 sit on Bank USD; each case adds one unmapped account and sometimes lines.
  struct Case {
    const char* what;
    std::vector<Line> extraLines;
    Balance account;
    const char* line;  // "" for no suggestion
    const char* reason;
  } cases[] = {
      {"tie in distance: the neighbour tried first", {}, bal("B1003", "Petty cash"), "Bank USD",
       "same series as B1001 Bank current USD"},
      {"nearer neighbour wins", {}, bal("B1004", "Petty cash"), "Bank USD", "same series as B1005 Bank call USD"},
      {"other series", {}, bal("C1003", "Petty cash"), "", ""},
      {"sister line", {{"Bank ZAR", "CASH"}}, bal("B1006", "Call account ZAR"), "Bank ZAR",
       "same series as B1005 Bank call USD, switched to the ZAR line"},
      {"sister line matched without regard to case", {{"BANK zar", "CASH"}}, bal("B1006", "Call account ZAR"),
       "BANK zar", "same series as B1005 Bank call USD, switched to the ZAR line"},
      {"no sister line", {}, bal("B1006", "Call account ZAR"), "Bank USD",
       "same series as B1005 Bank call USD - CHECK: account is ZAR but the line is USD"},
      {"EUR account on a EURO line", {{"Bank EURO", "CASH"}}, bal("B1006", "Nostro EUR"), "Bank EURO",
       "same series as B1005 Bank call USD, switched to the EUR line"},
      {"Euro account on a EUR line", {{"Bank EUR", "CASH"}}, bal("B1006", "Nostro Euro"), "Bank EUR",
       "same series as B1005 Bank call USD, switched to the EUR line"},
      {"ZWG account on a ZIG line", {{"Bank ZIG", "CASH"}}, bal("B1006", "Nostro ZWG"), "Bank ZIG",
       "same series as B1005 Bank call USD, switched to the ZIG line"},
      {"ZIG account on a ZWG line", {{"Bank ZWG", "CASH"}}, bal("B1006", "Nostro ZIG"), "Bank ZWG",
       "same series as B1005 Bank call USD, switched to the ZIG line"},
      {"Kenya on a bank line without country", {}, bal("B1006", "Current account Kenya USD"), "Bank USD",
       "same series as B1005 Bank call USD - CHECK: account is Kenya"},
      {"Zimbabwe needs no remark", {}, bal("B1006", "Current account Zimbabwe USD"), "Bank USD",
       "same series as B1005 Bank call USD"},
      {"an income account without a majority line goes by series", {}, bal("B1002", "Interest received", 4),
       "Bank USD", "same series as B1001 Bank current USD"},
  };
  // The layout is built again for each case, so a sister line added for one case cannot change the
  // suggestion of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Layout l = layout({{"Bank USD", "CASH"}}, {{"B1001", "Bank USD"}, {"B1005", "Bank USD"}});
    for (const Line& x : c.extraLines) l.Lines.push_back(x);
    // The mapped accounts go in with their balances because the reason quotes the neighbour's
    // name, which the layout's map does not hold. By distance, B1003 is 2 from both neighbours and
    // takes B1001, while B1004 is 3 from B1001 and 1 from B1005 and takes B1005.
    std::vector<Balance> bs = {bal("B1001", "Bank current USD"), bal("B1005", "Bank call USD"), c.account};
    auto s = Suggest(&l, bs);
    // An empty line means no suggestion at all, not a suggestion with blank fields, so the result
    // must be empty and the lookups below are passed over.
    if (!*c.line) {
      EXPECT_TRUE(s.empty());
      continue;
    }
    ASSERT_EQ(s.size(), 1u);  // mapped accounts get none
    EXPECT_EQ(s[c.account.Account].Line, c.line);
    EXPECT_EQ(s[c.account.Account].Reason, c.reason);
  }
  // Without a layout there is nothing to be a neighbour of, so a null pointer gives an empty
  // result instead of a failure.
  EXPECT_TRUE(Suggest(nullptr, {bal("B1003", "x")}).empty());
}

// One layout serves several accounts at once: a country that differs from the line's, a short form
// of a country, an income account without a series, and a short numeric code.
TEST(Suggest, CountryAgainstTheLinesCountry) {
  Layout l = layout({{"Bank Zambia USD", "CASH"}, {"Bank South Africa", "CASH"}, {"Current year profit / (loss)", "NONWC"}},
                    {{"Z1001", "Bank Zambia USD"}, {"S1001", "Bank South Africa"}, {"P4000", "Current year profit / (loss)"},
                     {"P5000", "Current year profit / (loss)"}, {"Q4000", "Bank Zambia USD"},
                     {"1010", "Bank South Africa"}, {"1020", "Bank South Africa"}});
  // Of the three mapped income and expense accounts, P4000 and P5000 sit on the profit line and
  // Q4000 on a bank line. X9 has no series neighbour, so it can only follow that majority of two
  // to one.
  std::vector<Balance> bs = {bal("Z1001", "Zambia current"), bal("S1001", "Standard"),
                             bal("P4000", "Sales", 4),       bal("P5000", "Wages", 5),
                             bal("Q4000", "Odd sales", 4),   bal("Z1002", "Current account Botswana USD"),
                             bal("S1002", "Call SA"),        bal("X9", "Fees received", 4),
                             bal("1015", "Four-character code")};
  auto s = Suggest(&l, bs);
  EXPECT_EQ(s["Z1002"].Reason,
            "same series as Z1001 Zambia current - CHECK: account is Botswana but the line is Zambia (add a Botswana "
            "line?)");
  EXPECT_EQ(s["S1002"].Reason, "same series as S1001 Standard");  // SA is South Africa
  EXPECT_EQ(s["X9"].Line, "Current year profit / (loss)");
  EXPECT_EQ(s["X9"].Reason, "income/expense - same line as the other income and expense accounts");
  // 1015 lies 5 away from both 1010 and 1020, so distance alone would have found it a line. The
  // check uses contains because indexing would insert the entry and hide its absence.
  EXPECT_FALSE(s.contains("1015"));  // four-character codes share a series only when equal
}

// Covers the two helpers apart from Suggest, so that a wrong suggestion can be traced to the
// distance, the country or the choice between them.
TEST(Suggest, HelpersOfTheRule) {
  EXPECT_EQ(numDist("B1003", "B1001"), 2u);
  // Only the digits count, joined across the punctuation: 1-200/3 reads as 12003, which is 1 from
  // 12004.
  EXPECT_EQ(numDist("1-200/3", "12004"), 1u);
  // A code without digits counts as 0 rather than as an error.
  EXPECT_EQ(numDist("ABC", "1"), 1u);
  // Digits stop being read once the number passes 2^40, so two long codes that differ only after
  // that are the same.
  EXPECT_EQ(numDist("12345678901234", "12345678901239"), 0u);
  // The limit is tested before a digit is added, not after. Twelve digits, 123456789012, are still
  // below 2^40 (about 1.1 million million), so the thirteenth is read and 9 against 3 gives 6. In
  // the pair above, thirteen digits are already past it and the fourteenth is dropped.
  EXPECT_EQ(numDist("1234567890123", "1234567890129"), 6u);
  struct {
    const char* name;
    const char* want;
  } countries[] = {{"Bank SA rand", "South Africa"}, {"South Africa call", "South Africa"},
                   {"Kenya and Zambia", "Zambia"},    {"Tanzanian shilling", ""},
                   {"SAFE deposit", ""},              {"UK pounds", "UK"}};
  // Countries match as whole words, so neither Tanzanian nor SAFE yields one. With two countries
  // in a name the answer need not be the first written: Kenya and Zambia gives Zambia.
  for (const auto& c : countries) EXPECT_EQ(countryOf(c.name), c.want) << c.name;
}

// Reads back what PlaceNew stored. The key carries the database name in capitals, although the
// layout spells it paldbDEMO, so the spelling of the name does not split a company's list in two.
// The time stamp must be set as well.
std::vector<std::string> seenAccounts(MemSettings& s) {
  seenList l;
  EXPECT_TRUE(base::DecodeJson(s.values["Position.Seen.PALDBDEMO"], l));
  EXPECT_FALSE(l.At.IsZero());
  return l.Accounts;
}

// Follows one layout and one store through three runs. The order matters: each run depends on the
// seen list and the map left by the run before it.
TEST(PlaceNew, FirstRunRecordsThenNewAccountsArePlacedOnce) {
  base::Ctx ctx = base::Ctx::Background();
  MemSettings s;
  Layout l = layout({{"Bank USD", "CASH"}, {"Bank ZAR", "CASH"}},
                    {{"B1001", "Bank USD"}, {"B1005", "Bank USD"}, {"B2000", "Bank ZAR"}});
  // Given in descending order, while the stored list is expected in ascending order, which shows
  // that the list is sorted before it is written.
  std::vector<Balance> day1 = {bal("B1005", "Call USD"), bal("B1001", "Current USD")};

  // With no list stored, there is no telling which accounts are new, so the first run only records
  // them. Reporting them would announce the whole ledger.
  Placement first = PlaceNew(ctx, s, l, day1).value();
  EXPECT_TRUE(first.Accounts.empty());
  EXPECT_FALSE(first.Changed);
  EXPECT_EQ(seenAccounts(s), (std::vector<std::string>{"B1001", "B1005"}));

  // A mapped account new to the ledger, one with a sister line, one of no series; given unsorted.
  std::vector<Balance> day2 = day1;
  day2.push_back(bal("Z9", "Suspense"));
  day2.push_back(bal("B2000", "Current ZAR"));
  day2.push_back(bal("B1003", "Call account ZAR"));
  // PlaceNew changes the layout it is given, so the checks of l.Map and l.Pending below look at
  // the effect of this call.
  Placement second = PlaceNew(ctx, s, l, day2).value();
  EXPECT_TRUE(second.Changed);
  ASSERT_EQ(second.Accounts.size(), 3u);
  auto want = [](const NewAcc& a, const char* code, const char* name, const char* line, const char* reason) {
    EXPECT_EQ(a.Account, code);
    EXPECT_EQ(a.Name, name);
    EXPECT_EQ(a.Line, line);
    EXPECT_EQ(a.Reason, reason);
    EXPECT_TRUE(a.New);
  };
  // B1001 and B1005 are both 2 away. B1001 wins although the balances list B1005 first, so the tie
  // follows the code and not the order of the input.
  want(second.Accounts[0], "B1003", "Call account ZAR", "Bank ZAR",
       "same series as B1001 Current USD, switched to the ZAR line");
  // An account mapped before it first appeared in the ledger is still reported as new, but it was
  // not placed by this run and so stays out of Pending.
  want(second.Accounts[1], "B2000", "Current ZAR", "Bank ZAR", "already mapped");
  want(second.Accounts[2], "Z9", "Suspense", "", "");
  EXPECT_EQ(l.Map["B1003"], "Bank ZAR");
  EXPECT_EQ(l.Pending, (std::map<std::string, std::string>{{"B1003", "Bank ZAR"}}));
  EXPECT_FALSE(l.Map.contains("Z9"));
  // Z9 is recorded although it found no line. Were it left out, it would be reported as new again
  // on each run.
  EXPECT_EQ(seenAccounts(s), (std::vector<std::string>{"B1001", "B1003", "B1005", "B2000", "Z9"}));

  // No longer new, and the seen list is left alone; still pending until confirmed.
  int writes = s.writes;
  // The same balances again: the accounts are all on the seen list, so there is nothing to report
  // and no write is even tried.
  Placement third = PlaceNew(ctx, s, l, day2).value();
  EXPECT_TRUE(third.Accounts.empty());
  EXPECT_FALSE(third.Changed);
  EXPECT_EQ(s.writes, writes);
  l.Pending["A0001"] = "Bank USD";  // placed on an earlier run, its account since closed
  // This run's accounts come first, then those still pending in order of code. Names come from the
  // map passed in last, so A0001, which it lacks, is listed with an empty name instead of being
  // dropped.
  auto pending = PendingList(l, {second.Accounts[2]}, {{"B1003", "Call account ZAR"}});
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[0].Account, "Z9");
  EXPECT_TRUE(pending[0].New);
  EXPECT_EQ(pending[1].Account, "A0001");
  EXPECT_EQ(pending[1].Name, "");
  EXPECT_EQ(pending[2].Account, "B1003");
  EXPECT_EQ(pending[2].Name, "Call account ZAR");
  EXPECT_EQ(pending[2].Line, "Bank ZAR");
  EXPECT_EQ(pending[2].Reason, "placed automatically");
  EXPECT_FALSE(pending[2].New);
  // Listed once when it is among this run's accounts.
  EXPECT_EQ(PendingList(l, second.Accounts, {}).size(), 4u);
}

// Whatever is stored under the key, a list that was read but cannot be understood is handled like
// a first run: record the accounts, report none, and overwrite the damaged value.
TEST(PlaceNew, DamagedSeenListStartsAgain) {
  base::Ctx ctx = base::Ctx::Background();
  std::vector<Balance> day = {bal("B1001", "Current USD"), bal("B1003", "Call USD")};
  // The values range from nothing and cut-off text to valid JSON of the wrong shape, so a check
  // for valid JSON alone would not be enough.
  for (const char* stored : {"", "{", "null", "[1,2]", "{\"accounts\": 5}"}) {
    SCOPED_TRACE(stored);
    MemSettings s;
    s.values["Position.Seen.PALDBDEMO"] = stored;
    // This key begins with the whole of the other one, and the store answers by prefix, so both
    // come back. Taking this list by mistake would make B1003 look new and fail the checks below.
    s.values["Position.Seen.PALDBDEMO2"] = "{\"accounts\": [\"B1001\"]}";  // another company's list
    Layout l = layout({{"Bank USD", "CASH"}}, {{"B1001", "Bank USD"}});
    Placement p = PlaceNew(ctx, s, l, day).value();
    EXPECT_TRUE(p.Accounts.empty());
    EXPECT_FALSE(p.Changed);
    EXPECT_EQ(seenAccounts(s), (std::vector<std::string>{"B1001", "B1003"}));
  }
  // A failed write is not the run's failure: the next run finds the same accounts new again.
  MemSettings full;
  full.failWrite = true;
  Layout l = layout({{"Bank USD", "CASH"}}, {{"B1001", "Bank USD"}});
  // The result must hold a value even though the store refuses the write. The count of 1 then
  // shows that a write was tried, and tried only once.
  ASSERT_TRUE(PlaceNew(ctx, full, l, day));
  EXPECT_EQ(full.writes, 1);
}

// A seen list that cannot be read once must not become this run's baseline: the account new
// today would never be reported.
TEST(PlaceNew, ASeenListReadThatFailsOnceFailsTheRunAndLosesNothing) {
  base::Ctx ctx = base::Ctx::Background();
  MemSettings s;
  s.values["Position.Seen.PALDBDEMO"] = "{\"at\": \"2026-01-01T00:00:00Z\", \"accounts\": [\"B1001\"]}";
  Layout l = layout({{"Bank USD", "CASH"}}, {{"B1001", "Bank USD"}});
  std::vector<Balance> day = {bal("B1001", "Current USD"), bal("B1003", "Call USD")};
  // Just one read fails, so the first call meets the error and the second reads the stored list.
  // This is unlike a damaged list, where the read itself succeeds.
  s.readFailures = 1;
  auto failed = PlaceNew(ctx, s, l, day);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "could not read the accounts seen before: the read timed out");
  // The run must stop before it writes or places anything. A write here would put B1003 on the
  // seen list without it ever having been reported.
  EXPECT_EQ(s.writes, 0);
  EXPECT_FALSE(l.Map.contains("B1003"));

  // The same layout and store are used again, which works only because the failed run left both as
  // they were. B1003 is still missing from the list and is now reported and placed.
  auto again = PlaceNew(ctx, s, l, day);
  ASSERT_TRUE(again) << again.error().text();
  ASSERT_EQ(again->Accounts.size(), 1u);
  EXPECT_EQ(again->Accounts[0].Account, "B1003");
  EXPECT_EQ(l.Map["B1003"], "Bank USD");
}

// Two runs at once: the accounts another run recorded between this run's read and its write stay.
TEST(PlaceNew, SeenListWritesAreMergedWithAnotherRunsAndPlacementsReapplied) {
  base::Ctx ctx = base::Ctx::Background();
  MemSettings s;
  s.values["Position.Seen.PALDBDEMO"] = "{\"at\": \"2026-01-01T00:00:00Z\", \"accounts\": [\"B1001\"]}";
  s.beforeClaim = [&] {
    s.beforeClaim = nullptr;
    s.values["Position.Seen.PALDBDEMO"] = "{\"at\": \"2026-01-01T00:00:00Z\", \"accounts\": [\"B1001\", \"C7\"]}";
  };
  Layout l = layout({{"Bank USD", "CASH"}}, {{"B1001", "Bank USD"}});
  Placement p = PlaceNew(ctx, s, l, {bal("B1001", "Current USD"), bal("B1003", "Call USD")}).value();
  // C7 reaches the store after this run has read the list, so the first compare-and-set finds text
  // it does not expect and is refused. C7 and B1003 can only both be there if the run took up the
  // changed list and added its own accounts to it.
  EXPECT_EQ(seenAccounts(s), (std::vector<std::string>{"B1001", "B1003", "C7"}));

  // The placement put on a layout saved meanwhile: an account mapped there by someone stays as
  // they mapped it.
  Layout other = layout({{"Bank USD", "CASH"}, {"Calls", "CASH"}}, {{"B1001", "Bank USD"}});
  // The result tells whether the layout was changed. A placement applied this way is also marked
  // pending, just as in the run that made it.
  EXPECT_TRUE(ApplyPlacement(other, p));
  EXPECT_EQ(other.Map["B1003"], "Bank USD");
  EXPECT_EQ(other.Pending["B1003"], "Bank USD");
  Layout mapped = layout({{"Bank USD", "CASH"}, {"Calls", "CASH"}}, {{"B1001", "Bank USD"}, {"B1003", "Calls"}});
  // B1003 is already mapped, so nothing is applied, and it must not become pending either, since
  // its line was not chosen automatically.
  EXPECT_FALSE(ApplyPlacement(mapped, p));
  EXPECT_EQ(mapped.Map["B1003"], "Calls");
  EXPECT_TRUE(mapped.Pending.empty());
}

}  // namespace
}  // namespace lumeo::position

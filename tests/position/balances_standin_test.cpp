// Account balances at a date from the carried account-balances procedure, in a hosted session on
// the shared stand-in with the sample companies, checked account by account against a query of
// the company tables written here.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "kdb/client.h"
#include "kdb/engine.h"
#include "position/position.h"
#include "support/hosted_sample.h"
#include "support/temp_env.h"

namespace lumeo::position {
namespace {

using base::Civil;
using testsupport::SampleCtx;

// What one account should show: amount is the home value over all its currencies, fcurs the number
// of foreign currencies that count, and fcur the one of them that sorts last.
struct Oracle {
  double amount = 0;
  std::string fcur;
  int64_t fcurs = 0;
};

// The balance of every account of db at the end of day from the year's openings and journals
// (lastYear chooses the LY tables); a foreign currency counts while its amounts on the account do
// not add up to zero.
std::map<std::string, Oracle> oracle(const kdb::Querier& m, const std::string& db, const Civil& day, bool lastYear) {
  std::string q = "[" + db + "]";
  std::string ob = lastYear ? "decLYOpenBalance" : "decOpenBalance";
  std::string je = q + (lastYear ? ".dbo.tblJournalEntLY" : ".dbo.tblJournalEnt");
  std::string jh = q + (lastYear ? ".dbo.tblJournalLY" : ".dbo.tblJournal");
  auto home = m.QueryRow(SampleCtx(), "SELECT TOP 1 UPPER(strCurrency) FROM " + q + ".dbo.tblCurrency WHERE bitHome = 1");
  // EXPECT is used because the fatal ASSERT works only in functions that return void.
  EXPECT_TRUE(home) << home.error().text();
  std::string h = home ? home->GetOr<std::string>(0, "") : "";
  // account -> currency -> (home amount, own amount)
  std::map<std::string, std::map<std::string, std::pair<base::Decimal, base::Decimal>>> parts;
  std::map<std::string, Oracle> out;
  // The opening column is read twice, the second time with F appended (decOpenBalanceF), which
  // gives the amount in the account's own currency.
  auto accounts = m.Query(SampleCtx(), "SELECT CAST(intGLNumber AS nvarchar(50)), intAccType, " + ob + ", " + ob +
                                           "F, UPPER(LTRIM(RTRIM(ISNULL(strCurrency, N'')))) FROM " + q + ".dbo.tblAccounts");
  EXPECT_TRUE(accounts) << accounts.error().text();
  if (!accounts) return out;
  for (const kdb::Row& r : *accounts) {
    std::string code = r.GetOr<std::string>(0, "");
    int64_t type = r.GetOr<int64_t>(1, 0);
    base::Decimal open = r.GetOr<base::Decimal>(2, {}), openF = r.GetOr<base::Decimal>(3, {});
    std::string cur = r.GetOr<std::string>(4, "");
    // Makes a zero entry for every account, even one that is skipped below or has no journals,
    // because the test compares the number of accounts.
    out[code];
    if (type < 1 || type > 3) continue;
    // Openings of types 2 and 3 change sign to match the journal sums, which are debits minus
    // credits: an opening of 500 becomes -500.
    if (type != 1) open = -open, openF = -openF;
    // Without an opening amount in its own currency, the account's opening is counted under the
    // home currency.
    bool foreign = !cur.empty() && cur != h && !openF.IsZero();
    auto& p = parts[code][foreign ? cur : h];
    p.first = p.first + open;
    p.second = p.second + (foreign ? openF : open);
  }
  // The limit is the start of the next day, so entries with a time of day still count: for 30 Nov
  // 2026, one from that afternoon lies before 1 Dec.
  auto lines = m.Query(SampleCtx(),
                       "SELECT CAST(e.intGLNumber AS nvarchar(50)), UPPER(LTRIM(RTRIM(ISNULL(e.strCurrency, N'')))), "
                       "SUM(e.decDebits - e.decCredits), SUM(e.decDebitsF - e.decCreditsF) FROM " + je + " e JOIN " + jh +
                           " j ON j.lngJourID = e.lngJourID WHERE j.dteJournalDate < @p1 "
                           "GROUP BY e.intGLNumber, UPPER(LTRIM(RTRIM(ISNULL(e.strCurrency, N''))))",
                       kdb::Value::Date(base::AddDays(day, 1)));
  EXPECT_TRUE(lines) << lines.error().text();
  if (!lines) return out;
  for (const kdb::Row& r : *lines) {
    std::string cur = r.GetOr<std::string>(1, "");
    // Lines without a currency belong to the home currency, whose own amount is then the home
    // amount again.
    if (cur.empty()) cur = h;
    auto& p = parts[r.GetOr<std::string>(0, "")][cur];
    p.first = p.first + r.GetOr<base::Decimal>(2, {});
    p.second = p.second + (cur == h ? r.GetOr<base::Decimal>(2, {}) : r.GetOr<base::Decimal>(3, {}));
  }
  for (auto& [code, curs] : parts) {
    Oracle& o = out[code];
    for (auto& [cur, p] : curs) {
      o.amount += p.first.ToDouble();
      // The home amount is already added above. A foreign currency is left out of the count only
      // when both its sums are zero; a rest in either one keeps it.
      if (cur == h || (p.first.IsZero() && p.second.IsZero())) continue;
      // Keeps the code that sorts last: EUR and ZAR give ZAR with a count of 2, which the test
      // expects to be reported as mixed.
      o.fcur = std::max(o.fcur, cur);
      o.fcurs++;
    }
  }
  return out;
}

class Sample : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::CarriesLedgerProcedures()) GTEST_SKIP() << "the carried scripts do not load ledgers yet";
    client_ = testsupport::HostedSampleClient(tmp_.path());
    ASSERT_TRUE(client_);
  }
  base::Result<std::vector<Balance>> read(const std::string& db, const Civil& day) {
    // The lease stays in scope until Balances has returned, because the runner works on the engine
    // it holds.
    auto lease = client_->Engine(SampleCtx());
    if (!lease) return std::unexpected(lease.error());
    EngineRunner run(**lease);
    return Balances(SampleCtx(), run, db, day);
  }
  // Declared before the client, so it is destroyed after it and the folder outlives the session
  // that was given its path.
  lumeo::testing::TempDir tmp_;
  std::shared_ptr<kdb::Client> client_;
};

TEST_F(Sample, EveryAccountAtTheDaysEndEqualsItsOpeningAndJournals) {
  // lastYear is set by hand because the books' years differ: 1 Jan 2026 is already the current
  // year for paldbDEMO1, while 30 Jun 2026 is still last year for paldbDEMO2.
  struct Case {
    std::string db;
    Civil day;
    bool lastYear;
  } cases[] = {
      {"paldbDEMO1", {2026, 11, 30}, false}, {"paldbDEMO1", {2025, 12, 31}, true}, {"paldbDEMO1", {2026, 1, 1}, false},
      {"paldbDEMO2", {2026, 11, 30}, false}, {"paldbDEMO2", {2026, 6, 30}, true},  {"paldbDEMO2", {2025, 7, 1}, true},
      // books with only the columns the program is documented to read
      {"paldbSTRICT", {2026, 11, 30}, false}, {"paldbSTRICT", {2025, 12, 31}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db + " " + base::IsoDate(c.day));
    auto got = read(c.db, c.day);
    ASSERT_TRUE(got) << got.error().text();
    auto want = oracle(client_->M, c.db, c.day, c.lastYear);
    ASSERT_EQ(got->size(), want.size());
    int moved = 0, foreign = 0;
    std::string before;
    for (const Balance& b : *got) {
      SCOPED_TRACE(b.Account);
      EXPECT_EQ(b.Database, c.db);
      // Accounts are ordered as text, so "1000" comes before "200".
      EXPECT_LE(before, b.Account);
      before = b.Account;
      // Has to stop here when the account is unknown, since the lookup below would quietly insert
      // a zero entry and compare with that.
      ASSERT_TRUE(want.count(b.Account));
      const Oracle& o = want[b.Account];
      // The expected sums are added up as doubles, so they are compared to within half a unit of
      // the second decimal.
      EXPECT_NEAR(b.Amount, o.amount, 0.005);
      EXPECT_EQ(b.FCur, o.fcur);
      EXPECT_EQ(b.FMixed, o.fcurs > 1);
      EXPECT_TRUE(b.FKnown);
      EXPECT_EQ(b.HomeCur, c.db == "paldbDEMO2" ? "ZIG" : "USD");
      if (b.FCur.empty()) {
        EXPECT_EQ(b.FOrig, 0);
        EXPECT_EQ(b.FHome, 0);
      } else {
        foreign++;
      }
      if (std::abs(b.Amount) > 0.005) moved++;
    }
    // Guards against a sample without movement, where zeros would agree with zeros and prove
    // nothing.
    EXPECT_GT(moved, 10);
    EXPECT_GT(foreign, 0);
    EXPECT_LT(moved, int(got->size()));  // accounts without a balance are there too, at zero
    EXPECT_TRUE(HasBalances(*got));
  }
}

TEST_F(Sample, ADateBeforeTheLastYearIsRefusedWithTheProceduresWarning) {
  // One day before the earliest date that the expected message allows for these books, 1 Jan 2025.
  auto got = read("paldbDEMO1", {2024, 12, 31});
  ASSERT_FALSE(got);
  // The reading step puts its own words and the database in front of the procedure's warning,
  // which has to arrive unchanged.
  EXPECT_EQ(got.error().text(),
            "could not read the ledger for paldbDEMO1: paldbDEMO1: balance sheet dates before 01 Jan 2025 are not "
            "available yet");
}

TEST_F(Sample, ACompanyThatNoneMatchesGivesNoBalances) {
  // An unknown company is not an error: the read succeeds with an empty list, and HasBalances is
  // false for it.
  auto got = read("paldbNOSUCH", {2026, 11, 30});
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_TRUE(got->empty());
  EXPECT_FALSE(HasBalances(*got));
}

}  // namespace
}  // namespace lumeo::position

// Cash balances and bank transfers of the sample companies in a hosted session on the shared
// stand-in: the balances against the sample generator's own cash flow figures (opening and closing
// cash), the transfers against the journals the generator posted as transfers.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>

#include "banktx/banktx.h"
#include "base/money.h"
#include "base/strings.h"
#include "kdb/client.h"
#include "kdb/engine.h"
#include "support/hosted_sample.h"
#include "support/temp_env.h"

namespace lumeo::banktx {
namespace {

using base::Civil;
using testsupport::SampleCtx;

struct Period {
  std::string db, name, home;
  Civil start, finish;
  std::optional<double> open;  // none when the books keep no opening for it
  double close = 0;
};

// The opening and closing cash of the direct cash flow statement in expected.tsv, per company and
// period, in the home currency.
std::vector<Period> cashFigures() {
  std::ifstream in(std::string(SAMPLE_DIR) + "/expected.tsv");
  EXPECT_TRUE(in) << SAMPLE_DIR;
  std::map<std::pair<std::string, std::string>, Period> by;
  std::set<std::pair<std::string, std::string>> noOpening;
  std::map<std::string, std::string> home;
  // The two companies, the extra one whose foreign bank charges carry no own amounts, and the books
  // with only the columns the program is documented to read.
  const std::set<std::string> dbs = {"paldbDEMO1", "paldbDEMO2", "paldbEX02", "paldbSTRICT"};
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    auto c = base::Split(line, "\t");
    if (c[0] == "#noopening") noOpening.insert({c[1], c[2]});
    if (c[0] == "#home") home[c[1]] = c[2];
    if (!dbs.contains(c[0])) continue;
    if (c.size() != 8 || c[4] != "CF_DIRECT" || c[6] != "~TOTAL" || (c[5] != "OPEN" && c[5] != "CLOSE")) continue;
    Period& p = by[{c[0], c[1]}];
    p.db = c[0], p.name = c[1];
    p.start = base::ParseIsoDate(c[2]).value();
    p.finish = base::ParseIsoDate(c[3]).value();
    double v = std::stod(c[7]);
    if (c[5] == "OPEN") p.open = v;
    else p.close = v;
  }
  std::vector<Period> out;
  for (auto& [k, p] : by) {
    p.home = home[p.db];
    if (noOpening.contains(k)) p.open.reset();
    else if (!p.open) p.open = 0;  // no cash line: nothing in the cash accounts
    out.push_back(p);
  }
  return out;
}

class BankSample : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::CarriesLedgerProcedures()) GTEST_SKIP() << "the carried scripts do not load ledgers yet";
    client_ = testsupport::HostedSampleClient(tmp_.path());
    ASSERT_TRUE(client_);
  }
  lumeo::testing::TempDir tmp_;
  std::shared_ptr<kdb::Client> client_;
};

TEST_F(BankSample, BalancesEqualTheOpeningAndClosingCashOfTheCashFlow) {
  auto periods = cashFigures();
  ASSERT_EQ(periods.size(), 12u);  // three periods of each of the four companies
  for (const Period& p : periods) {
    SCOPED_TRACE(p.db + " " + p.name);
    auto lease = client_->Engine(SampleCtx());
    ASSERT_TRUE(lease) << lease.error().text();
    CashBalances cb;
    auto st = LoadCashBalances(SampleCtx(), EngineRunner(**lease), p.db, "Company", p.start, p.finish, cb);
    if (!p.open) {
      // The books keep no balances that far back: the ledger says so, and nothing is made up.
      ASSERT_FALSE(st);
      EXPECT_NE(st.error().text().find("could not read the ledger for " + p.db), std::string::npos) << st.error().text();
      continue;
    }
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_NEAR(cb.Closing, p.close, 0.005);
    EXPECT_NEAR(cb.Opening, *p.open, 0.005);
    EXPECT_EQ(cb.OpenDate, base::IsoDate(base::AddDays(p.start, -1)));
    EXPECT_EQ(cb.Home, p.home);
    std::set<std::string> codes;
    std::string prev;
    for (const CashBalance& a : cb.Accounts) {
      EXPECT_LT(prev, a.Account);
      prev = a.Account;
      codes.insert(a.Account);
      EXPECT_NEAR(a.Change, a.Closing - a.Opening, 0.0051);
    }
    // Till, petty cash, the two home banks, the closed bank and the two foreign banks.
    EXPECT_TRUE(codes.contains("10100") && codes.contains("10200") && codes.contains("10400")) << codes.size();
    for (const CashBalance& a : cb.Accounts) {
      if (a.Account == "10400") {
        EXPECT_EQ(a.Cur, "ZAR");
        EXPECT_GT(std::fabs(a.ClosingCur), 1);
      }
      if (a.Account == "10200") EXPECT_EQ(a.Cur, "");
    }
  }
}

struct Want {
  std::string user;
  double amount = 0;  // what the cash accounts paid out
};

// The journals that the generator posted as transfers in [from, to] of one pair of journal
// tables, with what their cash accounts (categories 1 and 2 in the sample) paid out.
std::map<std::string, Want> posted(const kdb::Querier& m, const std::string& db, const std::string& suffix,
                                   const Civil& from, const Civil& to) {
  std::string q = "[" + db + "].dbo.";
  auto rows = m.Query(SampleCtx(),
                      "SELECT CAST(j.lngJourID AS nvarchar(20)), MAX(ISNULL(j.strUserName, N'')), "
                      "SUM(CASE WHEN a.intAccClass IN (1, 2) THEN e.decCredits ELSE 0 END) FROM " + q + "tblJournal" +
                          suffix + " j JOIN " + q + "tblJournalEnt" + suffix + " e ON e.lngJourID = j.lngJourID JOIN " +
                          q + "tblAccounts a ON a.intGLNumber = e.intGLNumber WHERE j.strSource = N'Transfer' AND "
                          "j.dteJournalDate >= @p1 AND j.dteJournalDate < @p2 GROUP BY j.lngJourID",
                      kdb::Value::Date(from), kdb::Value::Date(base::AddDays(to, 1)));
  EXPECT_TRUE(rows) << rows.error().text();
  std::map<std::string, Want> out;
  if (!rows) return out;
  for (const kdb::Row& r : *rows) {
    std::string user = base::Trim(r.GetOr<std::string>(1, ""));
    out[r.GetOr<std::string>(0, "")] = {user.empty() ? "(not recorded)" : user,
                                        r.GetOr<base::Decimal>(2, {}).ToDouble()};
  }
  return out;
}

void expectTransfers(const Report& r, const std::map<std::string, Want>& want) {
  std::map<std::string, const Transfer*> got;
  for (const Transfer& t : r.Transfers) {
    EXPECT_TRUE(got.emplace(t.Journal, &t).second) << "journal " << t.Journal << " twice";
  }
  EXPECT_EQ(got.size(), want.size());
  std::map<std::string, std::pair<int, double>> byUser;
  for (const auto& [j, w] : want) {
    SCOPED_TRACE("journal " + j);
    auto it = got.find(j);
    ASSERT_NE(it, got.end());
    EXPECT_EQ(it->second->User, w.user);
    EXPECT_NEAR(it->second->Amount, w.amount, 0.005);
    EXPECT_FALSE(it->second->From.empty());
    EXPECT_FALSE(it->second->To.empty());
    byUser[w.user].first++;
    byUser[w.user].second += w.amount;
  }
  ASSERT_EQ(r.ByUser.size(), byUser.size());
  for (size_t i = 0; i < r.ByUser.size(); i++) {
    const UserSum& u = r.ByUser[i];
    EXPECT_EQ(u.Count, byUser[u.User].first) << u.User;
    EXPECT_NEAR(u.Amount, byUser[u.User].second, 0.01) << u.User;
    if (i > 0) EXPECT_GE(r.ByUser[i - 1].Count, u.Count);
  }
  for (size_t i = 1; i < r.Transfers.size(); i++) EXPECT_LE(r.Transfers[i - 1].Date, r.Transfers[i].Date);
}

TEST_F(BankSample, TransfersAreTheJournalsPostedAsTransfers) {
  struct Case {
    std::string db;
    Civil from, to;
  } cases[] = {{"paldbDEMO1", {2026, 11, 1}, {2026, 11, 30}}, {"paldbDEMO2", {2026, 7, 1}, {2026, 9, 30}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db);
    auto lease = client_->Engine(SampleCtx());
    ASSERT_TRUE(lease) << lease.error().text();
    Report r;
    auto st = Load(SampleCtx(), EngineRunner(**lease), c.db, "Company", c.from, c.to, r);
    ASSERT_TRUE(st) << st.error().text();
    lease->Release();
    EXPECT_EQ(r.Home, c.db == "paldbDEMO1" ? "USD" : "ZIG");
    auto want = posted(client_->M, c.db, "", c.from, c.to);
    ASSERT_GE(want.size(), 4u);
    expectTransfers(r, want);
  }
}

TEST_F(BankSample, ForeignAccountsShowTheirOwnAmountsAndFeesAreOtherLegs) {
  Civil from{2026, 1, 1}, to{2026, 11, 30};
  for (std::string db : {"paldbDEMO1", "paldbDEMO2"}) {
    SCOPED_TRACE(db);
    auto lease = client_->Engine(SampleCtx());
    ASSERT_TRUE(lease) << lease.error().text();
    Report r;
    auto st = Load(SampleCtx(), EngineRunner(**lease), db, "Company", from, to, r);
    ASSERT_TRUE(st) << st.error().text();
    int foreign = 0, fees = 0;
    for (const Transfer& t : r.Transfers) {
      for (const auto* side : {&t.From, &t.To})
        for (const Leg& l : *side)
          if (l.Currency != r.Home) {
            foreign++;
            EXPECT_GT(std::fabs(l.Orig), 0.005) << t.Journal;
          }
      for (const Leg& l : t.Other) {
        EXPECT_EQ(l.Account, "64200") << t.Journal;
        EXPECT_GT(l.Amount, 0) << t.Journal;  // the fee is a debit on bank charges
        fees++;
      }
    }
    EXPECT_GT(foreign, 0);
    EXPECT_GT(fees, 0);
  }
}

TEST_F(BankSample, APeriodReachingIntoLastYearReadsEachJournalOnce) {
  // Demo Trading keeps 2025 in the last-year tables and a copy of it in the history tables.
  Civil from{2025, 11, 1}, to{2026, 1, 31};
  auto lease = client_->Engine(SampleCtx());
  ASSERT_TRUE(lease) << lease.error().text();
  Report r;
  auto st = Load(SampleCtx(), EngineRunner(**lease), "paldbDEMO1", "Company", from, to, r);
  ASSERT_TRUE(st) << st.error().text();
  lease->Release();
  auto want = posted(client_->M, "paldbDEMO1", "LY", from, {2025, 12, 31});
  auto now = posted(client_->M, "paldbDEMO1", "", {2026, 1, 1}, to);
  ASSERT_FALSE(want.empty());
  ASSERT_FALSE(now.empty());
  want.merge(now);
  expectTransfers(r, want);
}

TEST_F(BankSample, ACompanyRowTakesAClassAwayFromBalancesAndTransfers) {
  // Category 1 (till and petty cash) is no longer cash for Demo Trading: the till banking and
  // the petty cash top-ups move money between a cash account and a bank only.
  Civil from{2026, 11, 1}, to{2026, 11, 30};
  auto lease = client_->Engine(SampleCtx());
  ASSERT_TRUE(lease) << lease.error().text();
  EngineRunner run(**lease);
  auto ins = (*lease)->Exec(SampleCtx(), "INSERT INTO " + run.Proc("CashClasses") +
                                             " (AcctClassID, DatabaseName, IsCash) VALUES (1, N'paldbDEMO1', 0)");
  ASSERT_TRUE(ins) << ins.error().text();
  auto classes = cashClasses(SampleCtx(), run, "paldbDEMO1");
  ASSERT_TRUE(classes) << classes.error().text();
  EXPECT_EQ(*classes, std::set<int>{2});
  CashBalances cb;
  ASSERT_TRUE(LoadCashBalances(SampleCtx(), run, "paldbDEMO1", "Demo Trading", from, to, cb));
  for (const CashBalance& a : cb.Accounts) EXPECT_NE(a.Account.substr(0, 3), "101") << a.Account;
  Report r;
  ASSERT_TRUE(Load(SampleCtx(), run, "paldbDEMO1", "Demo Trading", from, to, r));
  ASSERT_FALSE(r.Transfers.empty());
  for (const Transfer& t : r.Transfers) {
    EXPECT_NE(t.Comment, "Till banking");
    EXPECT_NE(t.Comment, "Petty cash top-up");
  }
  // The other company keeps the general rows.
  auto other = cashClasses(SampleCtx(), run, "paldbDEMO2");
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, (std::set<int>{1, 2}));
}

}  // namespace
}  // namespace lumeo::banktx

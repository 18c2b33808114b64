// The journal-lines procedure in a hosted session on the shared stand-in with the sample
// companies: the lines behind each line of a statement add up, line by line, to what a query of
// the company tables written here gives with the default mapping of categories to lines.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/money.h"
#include "kdb/client.h"
#include "kdb/engine.h"
#include "support/hosted_sample.h"
#include "support/private_standin.h"
#include "support/temp_env.h"

namespace lumeo::kdb {
namespace {

using base::Decimal;
using testsupport::SampleCtx;

// The default lines of the categories, as the accountant reads the category list.
std::string isLine(int cls, int type) {
  // The class decides first, whatever the type: class 34 gives ADM even for an account of type 4.
  // A class missing from this map falls back on the type, so class 50 gives OI with type 4 and OEX
  // with any other type.
  static const std::map<int, std::string> m = {
      {29, "REV"}, {30, "REV"}, {31, "OI"},  {32, "OI"},  {33, "OI"},  {35, "COS"}, {36, "COS"}, {34, "ADM"},
      {37, "ADM"}, {38, "ADM"}, {39, "ADM"}, {40, "ADM"}, {41, "ADM"}, {42, "FIN"}, {43, "TAX"}, {44, "OEX"},
      {45, "OEX"}};
  auto it = m.find(cls);
  return it != m.end() ? it->second : type == 4 ? "OI" : "OEX";
}
std::string bsLine(int cls, int type) {
  // The type goes before the class here, the reverse of isLine. Every account of type 4 or 5 lands
  // in RE, so the month's result counts as equity and the balance sheet query needs no filter on
  // income accounts.
  if (type == 4 || type == 5) return "RE";
  // Indexed by class, so the position of each entry is its meaning: class 1 and 2 are CASH, class
  // 18 is CTL, class 20 is BORNC. The 29 entries cover classes 0 to 28; an entry added or removed
  // must change the bound in the check below as well.
  static const char* byClass[] = {"OCA", "CASH", "CASH", "TOR", "TOR", "INV", "INVNC", "PPE", "PPE", "ONCA",
                                  "TOP", "BORC", "TOP", "TOP", "TOP", "TOP", "TOP", "TOP", "CTL", "BORC",
                                  "BORNC", "OR", "OR", "SC", "RE", "SC", "RE", "RE", "RE"};
  if (cls >= 0 && cls <= 28) return byClass[cls];
  // Classes outside the table fall back on the type: 1 gives OCA, 2 gives TOP and anything else
  // OR.
  return type == 1 ? "OCA" : type == 2 ? "TOP" : "OR";
}

// Holds one hosted client per test and two ways to the same November 2026 figures: lines() asks
// the procedure, oracle() adds up the company tables with its own SQL. The mappings above are kept
// apart from the procedure's, so a change of the default mapping there has to be repeated here.
class Journal : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so no test meets the client_ that is
    // still null at this point.
    if (!testsupport::CarriesLedgerProcedures()) GTEST_SKIP() << "the carried scripts do not load ledgers yet";
    client_ = testsupport::HostedSampleClient(tmp_.path());
    ASSERT_TRUE(client_);
  }
  base::Result<Rows> lines(std::string statement, std::string company, std::optional<std::string> line,
                     std::optional<int> cls = {}, int maxRows = 20000, std::string currencies = "ALL") {
    // The lease stays in scope until Query has returned, so the engine is held for the whole call.
    auto lease = client_->Engine(SampleCtx());
    if (!lease) return std::unexpected(lease.error());
    // Values bind by position to @p1 to @p10, so their order must follow the text. An empty line,
    // cls or account code goes in as a typed NULL, which leaves that filter unset. Both dates are
    // days of the month itself, matching the range the oracle reads.
    return (*lease)->Query(SampleCtx(),
                           "EXEC " + (*lease)->Proc("usp_Transactions") +
                               " @Statement=@p1, @Company=@p2, @Department=@p3, @Currencies=@p4, @StartDate=@p5, "
                               "@FinishDate=@p6, @LineCode=@p7, @ClassID=@p8, @AccountCode=@p9, @MaxRows=@p10",
                           statement, company, "ALL", currencies, Value::Date({2026, 11, 1}),
                           Value::Date({2026, 11, 30}), line, cls, std::optional<std::string>{}, maxRows);
  }
  // (line -> debit minus credit) of the month's journal lines of db by the mapping given.
  std::map<std::string, Decimal> oracle(const std::string& db, bool incomeOnly, std::string (*map)(int, int)) {
    // Runs on the client's own connection, past the procedure. A database name cannot be a bound
    // parameter, so db is joined into the text in brackets. The end date is exclusive, which keeps
    // entries with a time of day on 30 November. Grouping by class and type together gives the
    // mapping both of its inputs.
    auto rows = client_->M.Query(
        SampleCtx(),
        "SELECT a.intAccClass, a.intAccType, SUM(e.decDebits - e.decCredits) FROM [" + db + "].dbo.tblJournalEnt e "
        "JOIN [" + db + "].dbo.tblJournal j ON j.lngJourID = e.lngJourID JOIN [" + db +
            "].dbo.tblAccounts a ON a.intGLNumber = e.intGLNumber "
            "WHERE j.dteJournalDate >= '20261101' AND j.dteJournalDate < '20261201' GROUP BY a.intAccClass, a.intAccType");
    EXPECT_TRUE(rows) << rows.error().text();
    std::map<std::string, Decimal> out;
    // A failed query gives an empty map, which the caller's check for an empty oracle turns into
    // the end of the test.
    if (!rows) return out;
    for (const Row& r : *rows) {
      int cls = int(r.GetOr<int64_t>(0, 0)), type = int(r.GetOr<int64_t>(1, 0));
      // Without this filter a bank account of class 2 and type 1 would reach isLine, miss its map
      // and be added to OEX.
      if (incomeOnly && type != 4 && type != 5) continue;
      // Several groups can share a line, such as classes 34 and 37 in ADM, so amounts are added up
      // rather than assigned. A line seen for the first time starts from a default Decimal.
      out[map(cls, type)] = out[map(cls, type)] + r.GetOr<Decimal>(2, {});
    }
    return out;
  }
  // Members are destroyed in reverse order, so the client goes before the directory whose path it
  // was given.
  lumeo::testing::TempDir tmp_;
  std::shared_ptr<Client> client_;
};

TEST_F(Journal, TheLinesOfEveryStatementLineAddUpToIt) {
  // Ties each statement to its account filter and its mapping; the three must change together.
  struct Case {
    std::string statement;
    bool incomeOnly;
    std::string (*map)(int, int);
  } cases[] = {{"IS_IFRS", true, isLine}, {"BS_IFRS", false, bsLine}};
  for (const Case& c : cases)
    // paldbSTRICT: only the columns the procedure is documented to read.
    for (std::string db : {"paldbDEMO1", "paldbDEMO2", "paldbSTRICT"}) {
      SCOPED_TRACE(c.statement + " " + db);
      auto want = oracle(db, c.incomeOnly, c.map);
      ASSERT_FALSE(want.empty());
      for (const auto& [line, amount] : want) {
        auto got = lines(c.statement, db, line);
        ASSERT_TRUE(got) << got.error().text();
        Decimal sum;
        // The empty string sorts before every date, so the first row passes. ISO dates compare as
        // text in calendar order, which makes this a check that rows come sorted by date.
        std::string before;
        for (const Row& r : *got) {
          EXPECT_EQ(r.GetOr<std::string>("LineCode", ""), line);
          EXPECT_EQ(r.GetOr<std::string>("DatabaseName", ""), db);
          std::string date = base::IsoDate(r.GetOr<base::Civil>("JournalDate", {}));
          EXPECT_LE(before, date);
          EXPECT_GE(date, "2026-11-01");
          EXPECT_LE(date, "2026-11-30");
          before = date;
          // Debit minus credit, the same sign as the oracle's SUM; a NULL on either side counts as
          // zero.
          sum = sum + r.GetOr<Decimal>("Debit", {}) - r.GetOr<Decimal>("Credit", {});
        }
        EXPECT_EQ(sum.ToString(2), amount.Round(2).ToString(2)) << line;
      }
    }
}

TEST_F(Journal, TheResultHasItsEighteenColumnsAndMaxRowsCutsTheEarliestFirst) {
  // Lower case and a semicolon here, upper case and a comma with a blank in the cut call below:
  // both spellings must give the same rows.
  auto all = lines("is_ifrs", "paldbDEMO1;paldbDEMO2", "ADM");
  ASSERT_TRUE(all) << all.error().text();
  // More than ten rows make sure that a limit of five really cuts something.
  ASSERT_GT(all->size(), 10u);
  std::vector<std::string> names;
  for (const Column& c : all->columns()) names.push_back(c.name);
  // The order matters as much as the names, since rows are also read by position: 1 is
  // DatabaseName and 2 is JournalDate.
  EXPECT_EQ(names, (std::vector<std::string>{"CompanyName", "DatabaseName", "JournalDate", "Journal", "Source",
                                             "Reference", "Description", "AccountCode", "AccountName", "ClassID",
                                             "LineCode", "Dept", "Currency", "Debit", "Credit", "OrigAmount", "Rate",
                                             "UserName"}));
  std::set<std::string> companies;
  for (const Row& r : *all) {
    companies.insert(r.GetOr<std::string>(1, ""));
    int cls = int(r.GetOr<int64_t>("ClassID", 0));
    // These are the six classes that isLine maps to ADM.
    EXPECT_TRUE(cls == 34 || (cls >= 37 && cls <= 41)) << cls;
    EXPECT_FALSE(r.GetOr<std::string>("Currency", "").empty());
  }
  EXPECT_EQ(companies.size(), 2u);
  auto cut = lines("IS_IFRS", "paldbDEMO1, paldbDEMO2", "ADM", {}, 5);
  ASSERT_TRUE(cut) << cut.error().text();
  ASSERT_EQ(cut->size(), 5u);
  // Only the dates are compared, so rows of the same day may come in a different order in the two
  // calls.
  for (size_t i = 0; i < 5; i++)
    EXPECT_EQ(base::IsoDate((*cut)[i].GetOr<base::Civil>(2, {})), base::IsoDate((*all)[i].GetOr<base::Civil>(2, {})));

  // A long company list reaches the procedure whole: the company named last still counts.
  std::string longList;
  while (longList.size() < 1500) longList += "paldbNOSUCHCOMPANY;";
  auto lastNamed = lines("IS_IFRS", longList + "paldbDEMO2", "ADM");
  ASSERT_TRUE(lastNamed) << lastNamed.error().text();
  ASSERT_FALSE(lastNamed->empty());
  for (const Row& r : *lastNamed) EXPECT_EQ(r.GetOr<std::string>(1, ""), "paldbDEMO2");

  auto usd = lines("IS_IFRS", "paldbDEMO1", "ADM", {}, 20000, "usd");
  ASSERT_TRUE(usd) << usd.error().text();
  for (const Row& r : *usd) EXPECT_EQ(r.GetOr<std::string>("Currency", ""), "USD");
  // No line code and a class that no row carries: the call succeeds with an empty result instead
  // of failing.
  auto reserved = lines("IS_IFRS", "paldbDEMO1", {}, 9999);
  ASSERT_TRUE(reserved) << reserved.error().text();
  EXPECT_TRUE(reserved->empty());
}

// A company whose journals cannot be read: its one "Error: " line comes first, and the account
// balances carry the failure as their warning on every row.
TEST(Broken, ACompanyThatCannotBeReadGivesItsErrorLine) {
  if (!testsupport::CarriesLedgerProcedures()) GTEST_SKIP() << "the carried scripts do not load ledgers yet";
  // Creates databases that would show up under "ALL" for other tests, hence a server of its own.
  // Declared before the client, so it outlives it.
  testsupport::PrivateStandIn priv;
  lumeo::testing::TempDir tmp;
  {
    // A plain connection for the setup statements, closed at the end of this block before the
    // hosted client opens.
    auto plain = Connect(SampleCtx(), priv.get().password, [&] {
      config::Profile p;
      p.Name = "setup";
      p.Server = priv.get().host;
      p.Port = priv.get().port;
      p.System = "klipboard";
      p.Auth = "sql";
      p.User = priv.get().login;
      p.Encrypt = "disable";
      p.Mode = "database";
      return p;
    }());
    ASSERT_TRUE(plain) << plain.error().text();
    // Run in order, as each table needs its database. In paldbX the journal-line table exists but
    // has only lngJourID, and there is no tblJournal, so reading its lines fails while its one
    // account stays readable. tblCurrency is left without rows.
    for (const char* sql :
         {"CREATE DATABASE paldbX",
          "CREATE TABLE paldbX.dbo.tblCompany (strName nvarchar(100) NULL, dteYearStarts datetime NULL)",
          "INSERT INTO paldbX.dbo.tblCompany VALUES (N'Broken Ltd', NULL)",
          "CREATE TABLE paldbX.dbo.tblCurrency (strCurrency nvarchar(10) NULL, bitHome bit NULL)",
          "CREATE TABLE paldbX.dbo.tblJournalEnt (lngJourID int NOT NULL)",
          "CREATE TABLE paldbX.dbo.tblAccounts (intGLNumber int NOT NULL, intAccType int NOT NULL, intAccClass int "
          "NOT NULL, strDesc nvarchar(100) NULL)",
          "INSERT INTO paldbX.dbo.tblAccounts VALUES (1000, 1, 2, N'Bank')",
          // no journal-line table at all: not in the company list, so only a prompt naming it reaches it
          "CREATE DATABASE paldbY",
          "CREATE TABLE paldbY.dbo.tblCompany (strName nvarchar(100) NULL, dteYearStarts datetime NULL)",
          "INSERT INTO paldbY.dbo.tblCompany VALUES (N'No Lines Ltd', NULL)"}) {
      auto r = (*plain)->M.Exec(SampleCtx(), sql);
      ASSERT_TRUE(r) << sql << ": " << r.error().text();
    }
  }
  auto c = testsupport::HostedClient(priv.get(), tmp.path());
  ASSERT_TRUE(c);
  auto lease = c->Engine(SampleCtx());
  ASSERT_TRUE(lease) << lease.error().text();
  auto rows = (*lease)->Query(SampleCtx(), "EXEC " + (*lease)->Proc("usp_Transactions") + " @Company=@p1", "ALL");
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 1u);
  const Row& r = (*rows)[0];
  EXPECT_EQ(r.GetOr<std::string>("CompanyName", ""), "Broken Ltd");
  EXPECT_EQ(r.GetOr<std::string>("DatabaseName", ""), "paldbX");
  EXPECT_TRUE(r.GetOr<std::string>("Description", "").starts_with("Error: ")) << r.GetOr<std::string>("Description", "");
  // Position 2 is JournalDate: an error line belongs to no day.
  EXPECT_TRUE(r[2].IsNull());

  // Named in the prompt (as a figure of its column is), a company without its journal lines says
  // why instead of drilling to nothing.
  for (const char* prompt : {"paldbY", "paldbX; paldbY"}) {
    auto named = (*lease)->Query(SampleCtx(), "EXEC " + (*lease)->Proc("usp_Transactions") + " @Company=@p1", prompt);
    ASSERT_TRUE(named) << named.error().text();
    std::vector<std::string> got;
    for (const Row& row : *named)
      got.push_back(row.GetOr<std::string>("DatabaseName", "") + " " + row.GetOr<std::string>("Description", ""));
    // Each company named gives one error line, so the second prompt yields two, with paldbY's
    // last.
    ASSERT_EQ(got.size(), std::string(prompt) == "paldbY" ? 1u : 2u) << prompt;
    EXPECT_EQ(got.back(), "paldbY Error: Invalid object name 'paldbY.dbo.tblJournalEnt'.") << prompt;
  }

  auto bal = (*lease)->Query(SampleCtx(), "EXEC " + (*lease)->Proc("usp_AccountBalances") + " @Company=@p1", "paldbX");
  ASSERT_TRUE(bal) << bal.error().text();
  ASSERT_EQ(bal->size(), 1u);
  EXPECT_EQ((*bal)[0].GetOr<std::string>("AccountCode", ""), "1000");
  // The fallback of -1 makes a NULL balance fail here instead of passing as zero.
  EXPECT_EQ((*bal)[0].GetOr<double>("Balance", -1), 0);
  // No home currency is stored in paldbX, so USD is what the procedure gives in its absence.
  EXPECT_EQ((*bal)[0].GetOr<std::string>("HomeCur", ""), "USD");
  EXPECT_TRUE((*bal)[0].GetOr<std::string>("Warning", "").starts_with("paldbX: ")) << (*bal)[0].GetOr<std::string>("Warning", "");
}

}  // namespace
}  // namespace lumeo::kdb

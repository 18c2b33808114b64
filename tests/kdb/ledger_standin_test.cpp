// The company, department and ledger procedures of the own database through the real ODBC driver,
// on a stand-in server of this test alone: the sample companies, and two small companies made
// here whose every figure is known, one of them without tblAccountsDept. Each case runs in
// database mode and again with the procedures replayed as temporary objects (hosted mode).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "base/strings.h"
#include "kdb/client.h"
#include "kdb/install.h"
#include "support/sample_load.h"
#include "support/query_dump.h"
#include "support/private_standin.h"

namespace lumeo::kdb {
namespace {

using namespace std::chrono_literals;
using base::Ctx;
using testsupport::PrivateStandIn;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

Ctx ctx() { return Ctx::Background().WithTimeout(120s); }

std::vector<std::string> dump(const Querier& q, std::string_view sql) { return testsupport::DumpRows(q, ctx(), sql); }

void exec(const Querier& q, std::string_view sql) {
  auto st = q.Exec(ctx(), sql);
  ASSERT_TRUE(st) << sql << ": " << st.error().text();
}

// paldb_1 ("Tiny_Co", USD, years from 1 January, no tblAccountsDept): three journal generations
// in which one year is also kept in the next generation, lines in euro with and without their
// own amounts, a transfer between banks and an exchange difference. paldbX1 ("TinyXCo") is
// found as a company but cannot be loaded; under LIKE its names would match paldb_1's.
constexpr const char* kTiny[] = {
    "CREATE DATABASE paldb_1",
    "CREATE DATABASE paldbX1",
    "USE paldb_1",
    "CREATE TABLE dbo.tblCompany (strName nvarchar(100) NOT NULL, dteYearStarts datetime NULL)",
    "INSERT INTO dbo.tblCompany VALUES (N'Tiny_Co', '20260101')",
    "CREATE TABLE dbo.tblCurrency (strCurrency nvarchar(10) NOT NULL, strCurrName nvarchar(50) NULL, bitHome bit NOT NULL)",
    "INSERT INTO dbo.tblCurrency VALUES (N'USD', N'US Dollar', 1), (N'eur', N'Euro', 0)",
    "CREATE TABLE dbo.tblDepartments (intDept int NOT NULL, strDesc nvarchar(60) NULL)",
    "INSERT INTO dbo.tblDepartments VALUES (1, N'Shop'), (100, N'Harare branch')",
    "CREATE TABLE dbo.tblAccountClass (intAcctClassID int NOT NULL, strDefaultLabel nvarchar(60) NULL, "
    "strCustomLabel nvarchar(60) NULL)",
    "CREATE TABLE dbo.tblAccounts (intGLNumber int NOT NULL, intAccType int NOT NULL, intAccClass int NOT NULL, "
    "strDesc nvarchar(100) NULL, strCurrency nvarchar(10) NULL, decOpenBalance decimal(19,4) NOT NULL, "
    "decOpenBalanceF decimal(19,4) NOT NULL, decLYOpenBalance decimal(19,4) NOT NULL, "
    "decLYOpenBalanceF decimal(19,4) NOT NULL, bitInactive bit NOT NULL DEFAULT 0)",
    "INSERT INTO dbo.tblAccounts (intGLNumber, intAccType, intAccClass, strDesc, strCurrency, decOpenBalance, "
    "decOpenBalanceF, decLYOpenBalance, decLYOpenBalanceF) VALUES "
    "(1000, 1, 2, N'Bank USD', N'USD', 500, 0, 300, 0), (1010, 1, 2, N'Bank EUR', N'EUR', 220, 200, 0, 0), "
    "(1100, 1, 3, N'Debtors', NULL, 100, 0, 0, 0), (2000, 2, 10, N'Creditors', N'', 400, 0, 300, 0), "
    "(3000, 3, 24, N'Retained earnings', N'', 420, 0, 0, 0), (4000, 4, 29, N'Sales', N'', 0, 0, 0, 0), "
    "(5000, 5, 37, N'Rent', N'', 0, 0, 0, 0), (5100, 5, 44, N'Exchange Differences realised', N'', 0, 0, 0, 0)",
    "CREATE TABLE dbo.tblJournal (lngJourID int NOT NULL, dteJournalDate datetime NOT NULL)",
    "CREATE TABLE dbo.tblJournalLY (lngJourID int NOT NULL, dteJournalDate datetime NOT NULL)",
    "CREATE TABLE dbo.tblJournalHist (uidYearID uniqueidentifier NOT NULL, lngJourID int NOT NULL, "
    "dteJournalDate datetime NOT NULL)",
    "CREATE TABLE dbo.tblJournalEnt (lngJourID int NOT NULL, intGLNumber int NOT NULL, intDept int NULL, "
    "strCurrency nvarchar(10) NULL, decDebits decimal(19,4) NOT NULL, decCredits decimal(19,4) NOT NULL, "
    "decDebitsF decimal(19,4) NOT NULL, decCreditsF decimal(19,4) NOT NULL, decExchange decimal(19,8) NOT NULL)",
    "SELECT * INTO dbo.tblJournalEntLY FROM dbo.tblJournalEnt",
    "CREATE TABLE dbo.tblJournalEntHist (uidYearID uniqueidentifier NOT NULL, lngJourID int NOT NULL, "
    "intGLNumber int NOT NULL, intDept int NULL, strCurrency nvarchar(10) NULL, decDebits decimal(19,4) NOT NULL, "
    "decCredits decimal(19,4) NOT NULL, decDebitsF decimal(19,4) NOT NULL, decCreditsF decimal(19,4) NOT NULL, "
    "decExchange decimal(19,8) NOT NULL)",
    // This year: a sale, a receipt into the euro bank, rent in euro without its own amounts, a
    // transfer between the banks, an exchange difference.
    "INSERT INTO dbo.tblJournal VALUES (1, '20260110'), (2, '20260201'), (3, '20260215'), (4, '20260301'), "
    "(5, '20260331')",
    "INSERT INTO dbo.tblJournalEnt VALUES "
    "(1, 1100, NULL, N'', 110, 0, 0, 0, 1), (1, 4000, 1, N'', 0, 110, 0, 0, 1), "
    "(2, 1010, NULL, N'eur', 110, 0, 100, 0, 1.1), (2, 1100, NULL, NULL, 0, 110, 0, 0, 1), "
    "(3, 5000, 1, N'EUR', 110, 0, 0, 0, 1.1), (3, 1010, NULL, N'EUR', 0, 110, 0, 100, 1.1), "
    "(4, 1000, NULL, N'USD', 200, 0, 0, 0, 1), (4, 1010, NULL, N'EUR', 0, 200, 0, 180, 1.11111111), "
    "(5, 1010, NULL, N'EUR', 5.5, 0, 5, 0, 1.1), (5, 5100, NULL, N'', 0, 5.5, 0, 0, 1)",
    // Last year, and journal 1 of this year again, dated in this year: counted once.
    "INSERT INTO dbo.tblJournalLY VALUES (11, '20250601'), (1, '20260110')",
    "INSERT INTO dbo.tblJournalEntLY VALUES (11, 1100, NULL, N'', 70, 0, 0, 0, 1), (11, 4000, NULL, N'', 0, 70, 0, 0, 1), "
    "(1, 1100, NULL, N'', 110, 0, 0, 0, 1), (1, 4000, 1, N'', 0, 110, 0, 0, 1)",
    // Older years: 2024, and last year's journal again under a year of its own.
    "INSERT INTO dbo.tblJournalHist VALUES ('11111111-1111-1111-1111-111111111111', 21, '20240501'), "
    "('22222222-2222-2222-2222-222222222222', 21, '20250601')",
    "INSERT INTO dbo.tblJournalEntHist VALUES "
    "('11111111-1111-1111-1111-111111111111', 21, 1100, NULL, N'', 30, 0, 0, 0, 1), "
    "('11111111-1111-1111-1111-111111111111', 21, 4000, NULL, N'', 0, 30, 0, 0, 1), "
    "('22222222-2222-2222-2222-222222222222', 21, 1100, NULL, N'', 70, 0, 0, 0, 1), "
    "('22222222-2222-2222-2222-222222222222', 21, 4000, NULL, N'', 0, 70, 0, 0, 1)",
    "USE paldbX1",
    "CREATE TABLE dbo.tblCompany (strName nvarchar(100) NOT NULL, dteYearStarts datetime NULL)",
    "INSERT INTO dbo.tblCompany VALUES (N'TinyXCo', '20260101')",
    "CREATE TABLE dbo.tblCurrency (strCurrency nvarchar(10) NOT NULL, strCurrName nvarchar(50) NULL, bitHome bit NOT NULL)",
    "INSERT INTO dbo.tblCurrency VALUES (N'USD', N'US Dollar', 1)",
    "CREATE TABLE dbo.tblJournalEnt (lngJourID int NOT NULL)",
    "USE master",
};

// The work tables of a statement procedure, then the given calls, then one query.
std::string withWork(const Engine& e, std::string_view calls, std::string_view query) {
  return "SET NOCOUNT ON;\n"
         "CREATE TABLE #sel (DatabaseName nvarchar(128) NOT NULL, CompanyName nvarchar(120) NULL, Seq int NOT NULL);\n"
         "CREATE TABLE #dept (Department int NOT NULL);\n"
         "CREATE TABLE #warn (Msg nvarchar(500) NULL);\n"
         "CREATE TABLE #GL (DatabaseName nvarchar(128), HomeCur nvarchar(10), TypeID int, ClassID int, "
         "AccountCode nvarchar(50), AccountName nvarchar(120), Dept int, Currency nvarchar(10), Orig decimal(19,4), "
         "Base decimal(19,4), ZeroFill bit NOT NULL DEFAULT 0);\n" +
         base::ReplaceAll(std::string(calls), "{p}", e.Proc("")) + "\n" + std::string(query) +
         ";\nDROP TABLE #sel; DROP TABLE #dept; DROP TABLE #warn; DROP TABLE #GL;";
}

class Ledger : public ::testing::TestWithParam<std::string> {
 public:
  static void SetUpTestSuite() {
    server_ = std::make_unique<PrivateStandIn>();
    const auto& s = server_->get();
    // The two companies the figures below were worked out on, whatever else the sample grows.
    ASSERT_NO_FATAL_FAILURE(testsupport::LoadSample(
        s, {std::string(SAMPLE_DIR) + "/paldbDEMO1.sql", std::string(SAMPLE_DIR) + "/paldbDEMO2.sql"}));

    db_ = connect("database");
    ASSERT_TRUE(db_);
    for (const char* sql : kTiny) exec(db_->M, sql);
    std::vector<std::string> lines;
    auto st = db_->Install(ctx(), lines);
    ASSERT_TRUE(st) << st.error().text();
    ASSERT_TRUE(db_->SaveGroup(ctx(), "company", "North", {"paldbDEMO2", "Tiny_Co"}));
    ASSERT_TRUE(db_->SaveGroup(ctx(), "department", "POOLS", {"100", "300"}));
    ASSERT_TRUE(db_->SaveGroup(ctx(), "department", "POOL", {"1000"}));
    hosted_ = connect("hosted");
    ASSERT_TRUE(hosted_);
    ASSERT_TRUE(hosted_->Hosted);
    ASSERT_TRUE(hosted_->SaveGroup(ctx(), "company", "North", {"paldbDEMO2", "Tiny_Co"}));
    ASSERT_TRUE(hosted_->SaveGroup(ctx(), "department", "POOLS", {"100", "300"}));
    ASSERT_TRUE(hosted_->SaveGroup(ctx(), "department", "POOL", {"1000"}));
  }
  static void TearDownTestSuite() {
    db_.reset();
    hosted_.reset();
    server_.reset();
  }

 protected:
  static std::shared_ptr<Client> connect(std::string mode) {
    const auto& s = server_->get();
    config::Profile p;
    p.HostedFolder = (server_->dir() / "hosted").string();
    p.Name = "stand-in";
    p.Server = s.host;
    p.Port = s.port;
    p.Auth = "sql";
    p.User = s.login;
    p.Encrypt = "disable";
    p.Mode = std::move(mode);
    auto c = Connect(ctx(), s.password, p);
    EXPECT_TRUE(c) << c.error().text();
    return c ? *c : nullptr;
  }
  Client& client() const { return GetParam() == "hosted" ? *hosted_ : *db_; }
  Lease engine() const {
    auto l = client().Engine(ctx());
    EXPECT_TRUE(l) << l.error().text();
    return l ? std::move(*l) : Lease();
  }
  // Rows of a query after the calls, with the work tables in place.
  std::vector<std::string> run(std::string_view calls, std::string_view query) const {
    Lease l = engine();
    return dump(*l, withWork(*l, calls, query));
  }
  // Rows of an independent query over the company tables, through the master pool.
  static std::vector<std::string> oracle(std::string_view sql) { return dump(db_->M, sql); }

  static inline std::unique_ptr<PrivateStandIn> server_;
  static inline std::shared_ptr<Client> db_, hosted_;
};

INSTANTIATE_TEST_SUITE_P(Modes, Ledger, ::testing::Values("database", "hosted"));

TEST_P(Ledger, PromptLists) {
  Lease l = engine();
  EXPECT_THAT(dump(*l, "EXEC " + l->Proc("usp_Companies")),
              ElementsAre("ALL|(All companies - consolidated)|0", "G:North|Group: North|1",
                          "paldbDEMO1|Demo Trading (Pvt) Ltd|2", "paldbDEMO2|Demo Zimbabwe Gold (Pvt) Ltd|2",
                          "paldb_1|Tiny_Co|2", "paldbX1|TinyXCo|2"));
  EXPECT_THAT(dump(*l, "EXEC " + l->Proc("usp_Currencies")),
              ElementsAre("ALL|All currencies|0", "EUR|Euro|1", "USD|US Dollar|1", "ZAR|South African Rand|1",
                          "ZIG|Zimbabwe Gold|1"));
  EXPECT_THAT(dump(*l, "EXEC " + l->Proc("usp_Departments")),
              ElementsAre(" ALL|All departments|0", "G:POOL|Group: POOL|1", "G:POOLS|Group: POOLS|1",
                          "1|1 - Shop (Tiny_Co)|2", "100|100 - Harare branch (3 companies)|2",
                          "1000|1000 - Head office (Demo Trading (Pvt) Ltd)|2",
                          "200|200 - Bulawayo branch (Demo Trading (Pvt) Ltd)|2",
                          "2000|2000 - Projects (Demo Zimbabwe Gold (Pvt) Ltd)|2",
                          "300|300 - Mutare branch (Demo Zimbabwe Gold (Pvt) Ltd)|2"));
  EXPECT_THAT(dump(*l, "EXEC " + l->Proc("usp_DetailOptions")),
              ElementsAre("0|Summary (statement lines only)", "2|By category", "1|Detailed (every account)"));
  EXPECT_THAT(dump(*l, "EXEC " + l->Proc("usp_ColumnOptions")),
              ElementsAre("CURRENCY|One column per currency + consolidated|1",
                          "DEPARTMENT|One column per department + total|2",
                          "COMPANY|One column per company + consolidated|3"));
  l.Release();

  // The same lists as the report screens read them.
  auto deps = client().Departments(ctx());
  ASSERT_TRUE(deps) << deps.error().text();
  ASSERT_FALSE(deps->empty());
  EXPECT_EQ((*deps)[0].Code, "ALL");
  EXPECT_EQ((*deps)[0].Kind, 0);
  auto cos = client().CompanyOptions(ctx());
  ASSERT_TRUE(cos) << cos.error().text();
  EXPECT_EQ(cos->size(), 6u);
}

TEST_P(Ledger, CompanyChoices) {
  std::string longList;
  for (int i = 0; i < 120; i++) longList += "paldbNoSuchCompany" + std::to_string(i) + ";";
  longList += "paldbDEMO2";
  struct Case {
    std::string prompt;
    std::vector<std::string> want;
  } cases[] = {
      {"ALL", {"paldbDEMO1", "paldbDEMO2", "paldb_1", "paldbX1"}},
      {"", {"paldbDEMO1", "paldbDEMO2", "paldb_1", "paldbX1"}},
      {" all ", {"paldbDEMO1", "paldbDEMO2", "paldb_1", "paldbX1"}},
      {"paldbdemo1", {"paldbDEMO1"}},
      {"Demo Zimbabwe Gold (Pvt) Ltd", {"paldbDEMO2"}},
      {"G:North", {"paldbDEMO2", "paldb_1"}},
      {"g:north", {"paldbDEMO2", "paldb_1"}},
      {"G:Nor", {}},
      // "_" and "%" are characters of a name, not patterns.
      {"paldb_1", {"paldb_1"}},
      {"Tiny_Co", {"paldb_1"}},
      {"TinyXCo", {"paldbX1"}},
      {"paldb%", {}},
      {"paldbDEMO_", {}},
      {"paldbDEMO1;Demo Zimbabwe Gold (Pvt) Ltd,G:North", {"paldbDEMO1", "paldbDEMO2", "paldb_1"}},
      {"paldbDEMO2, paldbDEMO1", {"paldbDEMO1", "paldbDEMO2"}},
      {"ALL;paldb_1", {"paldb_1"}},
      // A list longer than any fixed width is read whole.
      {longList, {"paldbDEMO2"}},
  };
  for (const Case& c : cases) {
    std::string call = "EXEC {p}usp_ResolveCompanies @Company = N'" + base::ReplaceAll(c.prompt, "'", "''") + "';";
    EXPECT_EQ(run(call, "SELECT DatabaseName FROM #sel ORDER BY Seq"), c.want) << c.prompt.substr(0, 80);
  }
  // Seq numbers the companies by name, whatever order the server lists them in.
  EXPECT_THAT(run("EXEC {p}usp_ResolveCompanies;", "SELECT CompanyName, Seq FROM #sel ORDER BY CompanyName"),
              ElementsAre("Demo Trading (Pvt) Ltd|1", "Demo Zimbabwe Gold (Pvt) Ltd|2", "Tiny_Co|3", "TinyXCo|4"));
}

TEST_P(Ledger, DepartmentChoices) {
  struct Case {
    std::string prompt;
    std::vector<std::string> want;
  } cases[] = {
      {"ALL", {}},
      {"", {}},
      {" all ", {}},
      // The prompt is searched for "G:" and each group's name, so POOLS brings POOL along.
      {"2000 G:POOLS", {"100", "300", "1000", "2000"}},
      {"G:POOL", {"1000"}},
      {"-1;100,200  300", {"-1", "100", "200", "300"}},
      {"100 100", {"100"}},
      {"Harare", {"-999999"}},
      {"1.5 -x 7-", {"-999999"}},
  };
  for (const Case& c : cases) {
    std::string call = "EXEC {p}usp_ResolveDepartments @Department = N'" + c.prompt + "';";
    EXPECT_EQ(run(call, "SELECT Department FROM #dept ORDER BY Department"), c.want) << c.prompt;
  }
}

// ---- the ledger of the small company, figure by figure ------------------------------------------

std::string tinyLoad(std::string_view mode, std::string_view from, std::string_view to, std::string_view cur = " ALL ",
                     std::string_view dept = "ALL") {
  return fmt::format(
      "EXEC {{p}}usp_ResolveCompanies @Company = N'paldb_1'; EXEC {{p}}usp_ResolveDepartments @Department = N'{}'; "
      "EXEC {{p}}usp_LoadGL @Mode = '{}', @StartDate = {}, @FinishDate = '{}', @CurList = N'{}';",
      dept, mode, from.empty() ? "NULL" : "'" + std::string(from) + "'", to, cur);
}
constexpr std::string_view kRows =
    "SELECT DatabaseName, HomeCur, TypeID, ClassID, AccountCode, AccountName, Dept, Currency, Orig, Base FROM #GL "
    "ORDER BY ClassID, AccountCode, Dept, Currency";

TEST_P(Ledger, IncomeAndExpenseAcrossTheThreeGenerations) {
  // 2024 from the history, 2025 from last year (not its copy in the history), 2026 from this
  // year (not its copy in last year's tables); rent in euro without its own amounts at 1.1.
  EXPECT_THAT(run(tinyLoad("IS", "20240101", "20261231"), kRows),
              ElementsAre("paldb_1|USD|4|29|4000|Sales|-1|USD|-100|-100",
                          "paldb_1|USD|4|29|4000|Sales|1|USD|-110|-110",
                          "paldb_1|USD|5|37|5000|Rent|1|EUR|100|110",
                          "paldb_1|USD|5|44|5100|Exchange Differences realised|-1|USD|-5.5|-5.5"));
  EXPECT_THAT(run(tinyLoad("IS", "20250101", "20251231"), kRows),
              ElementsAre("paldb_1|USD|4|29|4000|Sales|-1|USD|-70|-70"));
  EXPECT_THAT(run(tinyLoad("IS", "20240101", "20261231", " EUR ZIG "), kRows),
              ElementsAre("paldb_1|USD|5|37|5000|Rent|1|EUR|100|110"));
  EXPECT_THAT(run(tinyLoad("IS", "20240101", "20261231", " ALL ", "-1"), "SELECT SUM(Base) FROM #GL"),
              ElementsAre("-105.5"));
  EXPECT_THAT(run(tinyLoad("IS", "20240101", "20261231", " ALL ", "Shop"), "SELECT COUNT(*) FROM #GL"),
              ElementsAre("0"));
}

TEST_P(Ledger, CashFlowsOfTheSmallCompany) {
  // The receipt shows on the debtors, the rent on its own category, the transfer between the
  // banks as two cash rows that cancel in the home currency, the exchange difference as 9003.
  EXPECT_THAT(run(tinyLoad("CF", "20260101", "20261231"), kRows),
              ElementsAre("paldb_1|USD|1|3|1100|Debtors|-1|USD|110|110",
                          "paldb_1|USD|5|37|5000|Rent|1|EUR|-100|-110",
                          "paldb_1|USD|1|9002|1000|Bank USD|-1|USD|200|200",
                          "paldb_1|USD|1|9002|1010|Bank EUR|-1|EUR|-180|-200",
                          "paldb_1|USD|5|9003|5100|Exchange Differences realised|-1|USD|5.5|5.5"));
  // A company row makes the debtors' category cash for this company alone.
  auto l = engine();
  std::string rows = withWork(
      *l,
      "INSERT INTO " + l->Proc("CashClasses") + " (AcctClassID, DatabaseName, IsCash) VALUES (3, N'paldb_1', 1);" +
          base::ReplaceAll(tinyLoad("CF", "20260201", "20260228"), "{p}", l->Proc("")),
      "SELECT ClassID, AccountCode, Currency, Base FROM #GL ORDER BY ClassID, AccountCode");
  // The receipt now moves cash to cash: a transfer.
  EXPECT_THAT(dump(*l, rows), ElementsAre("37|5000|EUR|-110", "9002|1010|EUR|110", "9002|1100|USD|-110"));
  exec(*l, "DELETE FROM " + l->Proc("CashClasses") + " WHERE DatabaseName = N'paldb_1'");
}

TEST_P(Ledger, BalancesOfTheSmallCompany) {
  // This year's openings (all on no department: the company has no tblAccountsDept), the euro
  // bank's in euro, liabilities and equity credit-positive turned debit-positive; then this
  // year's journals up to the date.
  EXPECT_THAT(run(tinyLoad("BS", "", "20261231"), kRows),
              ElementsAre("paldb_1|USD|1|2|1000|Bank USD|-1|USD|700|700",
                          "paldb_1|USD|1|2|1010|Bank EUR|-1|EUR|25|25.5",
                          "paldb_1|USD|1|3|1100|Debtors|-1|USD|100|100",
                          "paldb_1|USD|2|10|2000|Creditors|-1|USD|-400|-400",
                          "paldb_1|USD|3|24|3000|Retained earnings|-1|USD|-420|-420",
                          "paldb_1|USD|4|29|4000|Sales|1|USD|-110|-110",
                          "paldb_1|USD|5|37|5000|Rent|1|EUR|100|110",
                          "paldb_1|USD|5|44|5100|Exchange Differences realised|-1|USD|-5.5|-5.5"));
  EXPECT_THAT(run(tinyLoad("BS", "", "20260115"), "SELECT AccountCode, Base FROM #GL ORDER BY AccountCode"),
              ElementsAre("1000|500", "1010|220", "1100|210", "2000|-400", "3000|-420",
                          "4000|-110"));
  // Last year: its own openings and journals, never this year's.
  EXPECT_THAT(run(tinyLoad("BS", "", "20251231"), "SELECT AccountCode, Base FROM #GL ORDER BY AccountCode"),
              ElementsAre("1000|300", "1100|70", "2000|-300", "4000|-70"));
  EXPECT_THAT(run(tinyLoad("BS", "", "20241231"), "SELECT CAST(COUNT(*) AS nvarchar(10)) FROM #GL UNION ALL SELECT Msg FROM #warn"),
              ElementsAre("0", "paldb_1: balance sheet dates before 01 Jan 2025 are not available yet"));
}

TEST_P(Ledger, ACompanyThatCannotBeReadGivesAWarningAndNoRows) {
  auto rows = run(
      "EXEC {p}usp_ResolveCompanies @Company = N'TinyXCo;paldb_1'; "
      "EXEC {p}usp_LoadGL @Mode = 'IS', @StartDate = '20260101', @FinishDate = '20261231', @CurList = N' ALL ';",
      "SELECT DatabaseName, COUNT(*) FROM #GL GROUP BY DatabaseName UNION ALL SELECT LEFT(Msg, 9), 0 FROM #warn");
  EXPECT_THAT(rows, ElementsAre("paldb_1|3", "paldbX1: |0"));
}

// ---- the sample companies against independent sums over their tables ------------------------------

TEST_P(Ledger, SampleIncomeAndExpenseEqualTheJournals) {
  // From the year before last to the end of the books: every generation. Each year is taken from
  // the generation that holds it by the financial year of tblCompany, which is how the books were
  // made; the copy of last year in DEMO1's history must not count.
  for (std::string db : {"paldbDEMO1", "paldbDEMO2"}) {
    std::string want = fmt::format(
        "WITH y AS (SELECT CAST(dteYearStarts AS date) AS ys FROM {0}.dbo.tblCompany), "
        "l AS ("
        " SELECT e.intGLNumber, e.decDebits - e.decCredits AS b FROM {0}.dbo.tblJournalEnt e JOIN {0}.dbo.tblJournal j "
        "  ON j.lngJourID = e.lngJourID CROSS JOIN y WHERE j.dteJournalDate >= y.ys"
        " UNION ALL SELECT e.intGLNumber, e.decDebits - e.decCredits FROM {0}.dbo.tblJournalEntLY e JOIN "
        "  {0}.dbo.tblJournalLY j ON j.lngJourID = e.lngJourID CROSS JOIN y WHERE j.dteJournalDate < y.ys"
        " UNION ALL SELECT e.intGLNumber, e.decDebits - e.decCredits FROM {0}.dbo.tblJournalEntHist e JOIN "
        "  {0}.dbo.tblJournalHist j ON j.lngJourID = e.lngJourID AND j.uidYearID = e.uidYearID CROSS JOIN y "
        "  WHERE j.dteJournalDate < DATEADD(year, -1, y.ys) AND j.dteJournalDate >= DATEADD(year, -2, y.ys))"
        "SELECT a.intAccType, SUM(l.b) FROM l JOIN {0}.dbo.tblAccounts a ON a.intGLNumber = l.intGLNumber "
        "WHERE a.intAccType IN (4, 5) GROUP BY a.intAccType ORDER BY 1",
        db);
    auto got = run(fmt::format("EXEC {{p}}usp_ResolveCompanies @Company = N'{}'; "
                               "EXEC {{p}}usp_LoadGL 'IS', '20230101', '20271231', N' ALL ';",
                               db),
                   "SELECT TypeID, SUM(Base) FROM #GL GROUP BY TypeID ORDER BY 1");
    EXPECT_EQ(got, oracle(want)) << db;
    ASSERT_EQ(got.size(), 2u) << db;
  }
}

TEST_P(Ledger, SampleCashFlowsEqualTheMovementOfCash) {
  // Over a period of this year, the flows add up to the net movement of the cash accounts
  // (Cash and Bank), and the transfers to the cash movement of journals with only cash lines.
  for (std::string db : {"paldbDEMO1", "paldbDEMO2"}) {
    std::string from = db == "paldbDEMO1" ? "20260101" : "20260701";
    std::string lines = fmt::format(
        "SELECT e.lngJourID, a.intAccClass AS c, e.decDebits - e.decCredits AS b FROM {0}.dbo.tblJournalEnt e "
        "JOIN {0}.dbo.tblJournal j ON j.lngJourID = e.lngJourID JOIN {0}.dbo.tblAccounts a ON a.intGLNumber = "
        "e.intGLNumber WHERE j.dteJournalDate >= '{1}' AND j.dteJournalDate < '20261201'",
        db, from);
    auto cash = oracle(fmt::format("WITH l AS ({}) SELECT SUM(b) FROM l WHERE c IN (1, 2)", lines));
    auto transfers = oracle(fmt::format(
        "WITH l AS ({}) SELECT SUM(b) FROM l WHERE lngJourID NOT IN (SELECT lngJourID FROM l WHERE c NOT IN (1, 2))",
        lines));
    auto got = run(fmt::format("EXEC {{p}}usp_ResolveCompanies @Company = N'{}'; "
                               "EXEC {{p}}usp_LoadGL 'CF', '{}', '20261130', N' ALL ';",
                               db, from),
                   "SELECT SUM(Base) FROM #GL UNION ALL SELECT SUM(Base) FROM #GL WHERE ClassID = 9002 "
                   "UNION ALL SELECT COUNT(*) FROM #GL WHERE ClassID IN (1, 2)");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], cash[0]) << db;
    EXPECT_EQ(got[1], transfers[0]) << db;
    EXPECT_EQ(got[2], "0") << db << ": cash categories are no flows";
  }
}

TEST_P(Ledger, SampleBalancesEqualOpeningsAndJournalsByDepartment) {
  // As at a date of this year and of last year: per account type and department, the openings of
  // the year (by department from tblAccountsDept, the rest on no department) and the year's
  // journals up to the date. The books balance, so everything adds up to zero.
  struct Case {
    const char* db;
    const char* at;
    bool lastYear;
  } cases[] = {{"paldbDEMO1", "20261130", false}, {"paldbDEMO1", "20250815", true},
               {"paldbDEMO2", "20261130", false}, {"paldbDEMO2", "20260331", true}};
  for (const Case& c : cases) {
    std::string ob = c.lastYear ? "decLYOpenBalance" : "decOpenBalance";
    std::string sfx = c.lastYear ? "LY" : "";
    std::string want = fmt::format(
        "WITH o AS ("
        " SELECT d.intGLNumber AS gl, ISNULL(d.intDept, -1) AS dept, d.{2} AS b FROM {0}.dbo.tblAccountsDept d"
        " UNION ALL SELECT a.intGLNumber, -1, a.{2} - ISNULL((SELECT SUM(d.{2}) FROM {0}.dbo.tblAccountsDept d"
        "  WHERE d.intGLNumber = a.intGLNumber), 0) FROM {0}.dbo.tblAccounts a), "
        "m AS (SELECT e.intGLNumber AS gl, ISNULL(e.intDept, -1) AS dept, e.decDebits - e.decCredits AS b"
        " FROM {0}.dbo.tblJournalEnt{3} e JOIN {0}.dbo.tblJournal{3} j ON j.lngJourID = e.lngJourID"
        " WHERE j.dteJournalDate <= '{1} 23:59:59'), "
        "t AS (SELECT a.intAccType AS ty, o.dept, CASE WHEN a.intAccType = 1 THEN o.b ELSE -o.b END AS b FROM o JOIN "
        " {0}.dbo.tblAccounts a ON a.intGLNumber = o.gl WHERE a.intAccType IN (1, 2, 3)"
        " UNION ALL SELECT a.intAccType, m.dept, m.b FROM m JOIN {0}.dbo.tblAccounts a ON a.intGLNumber = m.gl) "
        "SELECT ty, dept, SUM(b) FROM t GROUP BY ty, dept HAVING SUM(b) <> 0 ORDER BY ty, dept",
        c.db, c.at, ob, sfx);
    auto got = run(fmt::format("EXEC {{p}}usp_ResolveCompanies @Company = N'{}'; "
                               "EXEC {{p}}usp_LoadGL 'BS', NULL, '{}', N' ALL ';",
                               c.db, c.at),
                   "SELECT TypeID, Dept, SUM(Base) FROM #GL GROUP BY TypeID, Dept HAVING SUM(Base) <> 0 "
                   "ORDER BY TypeID, Dept");
    EXPECT_EQ(got, oracle(want)) << c.db << " " << c.at;
    EXPECT_GT(got.size(), 5u) << c.db << " " << c.at;
    EXPECT_THAT(run(fmt::format("EXEC {{p}}usp_ResolveCompanies @Company = N'{}'; "
                                "EXEC {{p}}usp_LoadGL 'BS', NULL, '{}', N' ALL ';",
                                c.db, c.at),
                    "SELECT SUM(Base) FROM #GL UNION ALL SELECT COUNT(*) FROM #GL WHERE Base = 0 AND Orig = 0 "
                    "UNION ALL SELECT COUNT(*) FROM #warn"),
                ElementsAre("0", "0", "0"))
        << c.db << " " << c.at;
  }
  // Two years back: a warning for each company and nothing loaded.
  EXPECT_THAT(run("EXEC {p}usp_ResolveCompanies @Company = N'paldbDEMO1,paldbDEMO2'; "
                  "EXEC {p}usp_LoadGL 'BS', NULL, '20240630', N' ALL ';",
                  "SELECT Msg FROM #warn UNION ALL SELECT CAST(COUNT(*) AS nvarchar(10)) FROM #GL"),
              ElementsAre("paldbDEMO1: balance sheet dates before 01 Jan 2025 are not available yet",
                          "paldbDEMO2: balance sheet dates before 01 Jul 2025 are not available yet", "0"));
}

// ---- procedures for outside report designers ----------------------------------------------------

std::vector<std::string> columnNames(const Querier& q, std::string_view sql) {
  auto rows = q.Query(ctx(), sql);
  EXPECT_TRUE(rows) << sql << ": " << rows.error().text();
  std::vector<std::string> out;
  if (rows)
    for (const Column& c : rows->columns()) out.push_back(c.name);
  return out;
}

TEST_P(Ledger, IncomeStatementByCurrencyOfTheSmallCompany) {
  Lease l = engine();
  std::string sql = "EXEC " + l->Proc("usp_IncomeStatementByCurrency") +
                    " @Company = N'Tiny_Co', @StartDate = '20260101', @FinishDate = '20261231'";
  EXPECT_THAT(columnNames(*l, sql),
              ElementsAre("LineSeq", "LineType", "Label", "AccountCode", "Cur1", "Cur2", "Cur3", "Cur4", "ConsName",
                          "Amt1", "Amt2", "Amt3", "Amt4", "Consolidated", "CompanyLabel", "PeriodStart",
                          "PeriodFinish"));
  // Home currency first; income and costs both positive; the empty cost of sales still has its
  // gross profit; the company has no category labels of its own.
  std::vector<std::string> rows;
  for (const std::string& r : dump(*l, sql)) {
    auto f = base::Split(r, "|");
    ASSERT_EQ(f.size(), 17u) << r;
    EXPECT_EQ(f[4] + f[5] + f[6] + f[7] + f[8] + f[14], "USDEURNULLNULLConsolidated USDTiny_Co") << r;
    EXPECT_EQ(f[11] + f[12], "NULLNULL") << r << ": two currencies, two columns";
    rows.push_back(f[0] + "|" + f[1] + "|" + f[2] + "|" + f[3] + "|" + f[9] + "|" + f[10] + "|" + f[13]);
  }
  EXPECT_THAT(rows, ElementsAre("1|H|REVENUE|NULL|NULL|NULL|NULL", "2|C|Category 29|NULL|NULL|NULL|NULL",
                                "3|A|Sales|4000|110|0|110", "4|T|TOTAL REVENUE|NULL|110|0|110",
                                "5|P|GROSS PROFIT|NULL|110|0|110", "6|H|EXPENSE|NULL|NULL|NULL|NULL",
                                "7|C|Category 37|NULL|NULL|NULL|NULL", "8|A|Rent|5000|0|100|110",
                                "9|C|Category 44|NULL|NULL|NULL|NULL",
                                "10|A|Exchange Differences realised|5100|-5.5|0|-5.5",
                                "11|T|TOTAL EXPENSE|NULL|-5.5|100|104.5", "12|P|OPERATING PROFIT|NULL|115.5|-100|5.5",
                                "13|P|PROFIT BEFORE TAX|NULL|115.5|-100|5.5", "14|P|PROFIT AFTER TAX|NULL|115.5|-100|5.5"));
}

TEST_P(Ledger, IncomeStatementByCurrencyShowsFourCurrenciesAndCountsTheFifth) {
  // More rent in three more currencies for this case, written through the unguarded pool of the
  // database-mode client and taken out again afterwards.
  exec(db_->M, "INSERT INTO paldb_1.dbo.tblJournalEnt VALUES (3, 5000, 1, N'GBP', 10, 0, 8, 0, 1.25), "
               "(3, 5000, 1, N'CHF', 20, 0, 16, 0, 1.25), (3, 5000, 1, N'ZAR', 5, 0, 90, 0, 0.0555), "
               "(3, 1000, NULL, N'', 0, 35, 0, 0, 1)");
  std::vector<std::string> rows;
  {
    Lease l = engine();
    rows = dump(*l, "EXEC " + l->Proc("usp_IncomeStatementByCurrency") +
                        " @Company = N'paldb_1', @StartDate = '20260101', @FinishDate = '20261231'");
  }
  exec(db_->M, "DELETE FROM paldb_1.dbo.tblJournalEnt WHERE lngJourID = 3 AND (strCurrency IN (N'GBP', N'CHF', N'ZAR') "
               "OR intGLNumber = 1000)");
  std::vector<std::string> rent;
  for (const std::string& r : rows) {
    auto f = base::Split(r, "|");
    ASSERT_EQ(f.size(), 17u) << r;
    EXPECT_EQ(f[4] + " " + f[5] + " " + f[6] + " " + f[7], "USD CHF EUR GBP") << r;
    if (f[3] == "5000" || f[2] == "TOTAL EXPENSE")
      rent.push_back(f[2] + "|" + f[9] + "|" + f[10] + "|" + f[11] + "|" + f[12] + "|" + f[13]);
  }
  // The rand has no column of its own but counts in the consolidated one.
  EXPECT_THAT(rent, ElementsAre("Rent|0|16|100|8|145", "TOTAL EXPENSE|-5.5|16|100|8|139.5"));
  EXPECT_EQ(dump(db_->M, "SELECT COUNT(*) FROM paldb_1.dbo.tblJournalEnt"), std::vector<std::string>{"10"});
}

TEST_P(Ledger, DesignerStatementsGiveTheirDocumentedColumns) {
  if (CarriedScript(kScriptV2).value_or("").find("PROCEDURE dbo.usp_StatementEx\n") == std::string_view::npos &&
      CarriedScript(kScriptV3).value_or("").find("PROCEDURE dbo.usp_StatementEx\n") == std::string_view::npos)
    GTEST_SKIP() << "the statement procedure is not carried yet";
  const std::vector<std::string> cols = {"RowSeq",     "RowType",  "Indent",     "Bold",         "Label",
                                         "LineCode",   "AccountCode", "DisplayLabel", "RowText", "ColText",
                                         "ColSeq",     "ColName",  "Amount",     "Title",        "SubTitle",
                                         "PeriodText", "BasisText", "CompanyLabel", "Footer",     "Warning"};
  struct Case {
    std::string proc;
    std::string title;
    bool accounts;  // account rows by default
  } cases[] = {{"usp_RPT_ProfitLoss_IFRS", "Statement of Profit or Loss", false},
               {"usp_RPT_IncomeStatement", "Income Statement", true},
               {"usp_RPT_BalanceSheet_IFRS", "Statement of Financial Position", false},
               {"usp_RPT_CashFlow_Direct", "Statement of Cash Flows (direct method)", true}};
  Lease l = engine();
  for (const Case& c : cases) {
    std::string sql = "EXEC " + l->Proc(c.proc) + " @Company = N'paldbDEMO1'";
    EXPECT_EQ(columnNames(*l, sql), cols) << c.proc;
    auto rows = l->Query(ctx(), sql);
    ASSERT_TRUE(rows) << rows.error().text();
    ASSERT_FALSE(rows->empty()) << c.proc;
    bool accountRows = false;
    for (const Row& r : *rows) {
      EXPECT_EQ(r.GetOr<std::string>(13, ""), c.title) << c.proc;
      accountRows = accountRows || r.GetOr<std::string>(1, "") == "A";
    }
    EXPECT_EQ(accountRows, c.accounts) << c.proc;
  }
  std::string sql = "EXEC " + l->Proc("usp_Statement") +
                    " @Statement = 'IS_KLIP', @Company = N'paldbDEMO1', @StartDate = '20260101', @FinishDate = '20261130'";
  EXPECT_EQ(columnNames(*l, sql), cols);

  // A company list longer than any fixed width reaches the statement whole.
  std::string longList;
  for (int i = 0; i < 120; i++) longList += "paldbNoSuchCompany" + std::to_string(i) + ";";
  auto labels = dump(*l, "SET NOCOUNT ON; CREATE TABLE #labels (RowSeq int, RowType char(1), Indent tinyint, Bold bit, "
                         "Label nvarchar(150), LineCode varchar(20), AccountCode nvarchar(50), DisplayLabel nvarchar(170), "
                         "RowText nvarchar(200), ColText nvarchar(130), ColSeq int, ColName nvarchar(120), Amount "
                         "decimal(18,2), Title nvarchar(150), SubTitle nvarchar(400), PeriodText nvarchar(100), BasisText "
                         "nvarchar(400), CompanyLabel nvarchar(400), Footer nvarchar(80), Warning nvarchar(1000)); "
                         "INSERT INTO #labels EXEC " + l->Proc("usp_Statement") + " @Company = N'" + longList +
                         "paldbDEMO2', @Department = N'" + std::string(1200, ' ') + "2000'; "
                         "SELECT DISTINCT CompanyLabel, BasisText FROM #labels; DROP TABLE #labels;");
  EXPECT_THAT(labels, ElementsAre("Demo Zimbabwe Gold (Pvt) Ltd|Department: 2000   All currencies - original "
                                  "transaction amounts, consolidated in ZIG"));
}

}  // namespace
}  // namespace lumeo::kdb

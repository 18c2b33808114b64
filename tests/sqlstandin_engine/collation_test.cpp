// What a customer's server may have that the default stand-in does not: company databases of a
// case-sensitive collation, tables of a schema other than dbo, a login of another language, and
// an older version.
#include <gtest/gtest.h>

#include <cstdlib>

#include "harness.h"

namespace sqlstandin::testing {
namespace {

using Lines = std::vector<std::string>;

// Runs T-SQL against a fresh engine and compares the text of values and errors, mostly where the
// answer turns on a database's collation, a schema, a login's language or the reported version.
// The fixture builds two databases, cs and ci, whose tables hold the same words in differing
// letter case, so one query pattern can be asked of both. The plain tests each open a server of
// their own, because they add databases, schemas or logins, or need a setting in place before the
// engine starts. Statements in a batch share the session, so a USE lasts into later calls.
class CaseSensitive : public ::testing::Test {
 protected:
  void SetUp() override {
    s_ = server_.Connect();
    ASSERT_TRUE(s_);
    // The order matters: each database comes before its table and each table before its rows. One
    // statement per batch lets a failure name the statement, and a fatal failure here keeps the
    // test body from running.
    for (const char* sql :
         {"CREATE DATABASE cs COLLATE Latin1_General_CS_AS",
          "CREATE TABLE cs.dbo.tblAccounts (intGLNumber int NOT NULL, strDesc nvarchar(60) NULL, decVAT decimal(9,2) NULL)",
          "INSERT INTO cs.dbo.tblAccounts VALUES (1, N'Bank', 0), (2, N'bank', 0), (3, N'BANK', 0), (4, N'Cash', 0)",
          "CREATE DATABASE ci",
          "CREATE TABLE ci.dbo.tblAccounts (intGLNumber int NOT NULL, strDesc nvarchar(60) NULL)",
          "INSERT INTO ci.dbo.tblAccounts VALUES (1, N'Bank'), (2, N'bank')"}) {
      ASSERT_EQ(ErrorOf(*s_, sql), "") << sql;
    }
  }
  TestServer server_;
  std::unique_ptr<Session> s_;
};

TEST_F(CaseSensitive, TextComparesLetterCaseApartOnlyThere) {
  // The counts follow from the rows Bank, bank, BANK and Cash. In cs, 'bank' equals one of them,
  // and IN (bank, cash) still gives 1 because the stored word is Cash. UPPER folds three rows to
  // BANK, and DISTINCT keeps four apart. In ci, both Bank and bank equal 'BANK'. The column decVAT
  // is found by '%vat%' once LOWER has made its name small.
  struct Case {
    std::string sql, want;
  } cases[] = {
      {"SELECT COUNT(*) FROM cs.dbo.tblAccounts WHERE strDesc = N'bank'", "1"},
      {"SELECT COUNT(*) FROM cs.dbo.tblAccounts WHERE N'bank' = strDesc", "1"},
      {"SELECT COUNT(*) FROM cs.dbo.tblAccounts WHERE strDesc LIKE N'b%'", "1"},
      {"SELECT COUNT(*) FROM cs.dbo.tblAccounts WHERE strDesc IN (N'bank', N'cash')", "1"},
      // string functions keep the column's collation; UPPER on both sides is the case-blind test
      {"SELECT COUNT(*) FROM cs.dbo.tblAccounts WHERE LTRIM(strDesc) = N'bank'", "1"},
      {"SELECT COUNT(*) FROM cs.dbo.tblAccounts WHERE UPPER(strDesc) = N'BANK'", "3"},
      {"SELECT COUNT(DISTINCT strDesc) FROM cs.dbo.tblAccounts", "4"},
      {"SELECT COUNT(*) FROM ci.dbo.tblAccounts WHERE strDesc = N'BANK'", "2"},
      // the catalog of a case-sensitive database: LIKE on names misses other letter case
      {"SELECT COUNT(*) FROM cs.sys.columns WHERE name LIKE '%vat%'", "0"},
      {"SELECT COUNT(*) FROM cs.sys.columns WHERE LOWER(name) LIKE '%vat%'", "1"},
      {"SELECT CAST(DATABASEPROPERTYEX('cs', 'Collation') AS nvarchar(60)) + '|' + "
       "CAST(DATABASEPROPERTYEX('ci', 'Collation') AS nvarchar(60))",
       "Latin1_General_CS_AS|SQL_Latin1_General_CP1_CI_AS"},
  };
  for (const Case& c : cases) EXPECT_EQ(Scalar(*s_, c.sql), c.want) << c.sql;
  // small letters first, then case-blind order
  EXPECT_EQ(Rows(*s_, "SELECT strDesc FROM cs.dbo.tblAccounts ORDER BY strDesc"), (Lines{"bank", "Bank", "BANK", "Cash"}));
  EXPECT_EQ(Rows(*s_, "SELECT collation_name FROM sys.databases WHERE name = 'cs'"), (Lines{"Latin1_General_CS_AS"}));
}

TEST_F(CaseSensitive, NamesAreFoundOnlyInTheirOwnCase) {
  EXPECT_EQ(ErrorOf(*s_, "SELECT STRDESC FROM cs.dbo.tblAccounts"), "207: Invalid column name 'STRDESC'.");
  EXPECT_EQ(ErrorOf(*s_, "SELECT strDesc FROM cs.dbo.TBLACCOUNTS"), "208: Invalid object name 'cs.dbo.TBLACCOUNTS'.");
  // OBJECT_ID gives NULL for a name it does not find. ISNULL turns that into 0, so found and not
  // found can be told apart without knowing the id.
  EXPECT_EQ(Scalar(*s_, "SELECT ISNULL(OBJECT_ID('cs.dbo.TBLACCOUNTS'), 0)"), "0");
  EXPECT_NE(Scalar(*s_, "SELECT ISNULL(OBJECT_ID('cs.dbo.tblAccounts'), 0)"), "0");
  // The same misspellings succeed in ci, and the text test there also ignores case, so both Bank
  // and bank count.
  EXPECT_EQ(Scalar(*s_, "SELECT COUNT(*) FROM ci.dbo.TBLACCOUNTS WHERE STRDESC = 'bank'"), "2");
}

TEST_F(CaseSensitive, ColumnsOfTwoCollationsDoNotMeet) {
  // The temporary table names no collation, so its column takes SQL_Latin1_General_CP1_CI_AS
  // although it is to be joined with a column of cs.
  ASSERT_EQ(ErrorOf(*s_, "CREATE TABLE #names (strDesc nvarchar(60) NULL); INSERT INTO #names VALUES (N'bank')"), "");
  // The join names n.strDesc on the left, so its collation comes first in the message.
  EXPECT_EQ(ErrorOf(*s_, "SELECT COUNT(*) FROM cs.dbo.tblAccounts a JOIN #names n ON n.strDesc = a.strDesc"),
            "468: Cannot resolve the collation conflict between \"SQL_Latin1_General_CP1_CI_AS\" and "
            "\"Latin1_General_CS_AS\" in the equal to operation.");
  // compared through a variable or with UPPER on both sides there is no conflict
  EXPECT_EQ(Scalar(*s_, "DECLARE @d nvarchar(60) = N'bank'; SELECT COUNT(*) FROM cs.dbo.tblAccounts WHERE strDesc = @d"), "1");
  // SELECT INTO keeps the column's collation
  EXPECT_EQ(Scalar(*s_, "SELECT strDesc INTO #copy FROM cs.dbo.tblAccounts; SELECT COUNT(*) FROM #copy WHERE strDesc = 'BANK'"),
            "1");
}

TEST(Collations, OnlyTheLatinCollationsAreTaken) {
  TestServer server;
  auto s = server.Connect();
  ASSERT_TRUE(s);
  EXPECT_EQ(ErrorOf(*s, "CREATE DATABASE x COLLATE Klingon_CI_AS"), "448: Invalid collation 'Klingon_CI_AS'.");
  // Just the number and its colon are compared, six characters, which leaves the wording of this
  // message free to change.
  EXPECT_EQ(ErrorOf(*s, "CREATE DATABASE x COLLATE Latin1_General_BIN2").substr(0, 6), "40000:");
  // The name x was used in both refused statements. That it can be taken now shows that a refused
  // CREATE DATABASE leaves no database behind.
  EXPECT_EQ(ErrorOf(*s, "CREATE DATABASE x COLLATE SQL_Latin1_General_CP1_CS_AS"), "");
}

TEST(Schemas, TablesOfAnotherSchemaAreTablesOfTheirOwn) {
  TestServer server;
  auto s = server.Connect();
  ASSERT_TRUE(s);
  // CREATE SCHEMA takes no database name, so USE k must come first. The closing USE master makes
  // the three-part names below reach into k from outside it.
  for (const char* sql :
       {"CREATE DATABASE k", "USE k", "CREATE SCHEMA archive AUTHORIZATION dbo",
        "CREATE TABLE dbo.tblCustomer (strCustID nvarchar(20) NOT NULL)",
        "CREATE TABLE archive.tblCustomer (strCustID nvarchar(20) NOT NULL, strOldCode nvarchar(20) NULL)",
        "INSERT INTO archive.tblCustomer VALUES (N'A1', N'X'), (N'A2', N'Y')", "INSERT INTO dbo.tblCustomer VALUES (N'C1')",
        "USE master"}) {
    ASSERT_EQ(ErrorOf(*s, sql), "") << sql;
  }
  EXPECT_EQ(Scalar(*s, "SELECT COUNT(*) FROM k.dbo.tblCustomer"), "1");
  EXPECT_EQ(Scalar(*s, "SELECT COUNT(*) FROM k.archive.tblCustomer"), "2");
  // Both tables have the same name, so their columns come back together and the schema has to tell
  // them apart. Sorting by schema and then position puts the two archive columns before the one of
  // dbo.
  EXPECT_EQ(Rows(*s, "SELECT TABLE_SCHEMA + '.' + COLUMN_NAME FROM k.INFORMATION_SCHEMA.COLUMNS "
                     "WHERE TABLE_NAME = 'tblCustomer' ORDER BY TABLE_SCHEMA, ORDINAL_POSITION"),
            (Lines{"archive.strCustID", "archive.strOldCode", "dbo.strCustID"}));
  EXPECT_EQ(Rows(*s, "SELECT s.name FROM k.sys.tables t JOIN k.sys.schemas s ON s.schema_id = t.schema_id "
                     "WHERE t.name = 'tblCustomer' ORDER BY s.name"),
            (Lines{"archive", "dbo"}));
  EXPECT_NE(Scalar(*s, "SELECT ISNULL(OBJECT_ID('k.archive.tblCustomer'), 0)"), "0");
  // SCHEMA_ID and SCHEMA_NAME look in the current database, hence the USE in the same batch.
  EXPECT_EQ(Scalar(*s, "USE k; SELECT SCHEMA_NAME(SCHEMA_ID('archive'))"), "archive");
  EXPECT_EQ(ErrorOf(*s, "CREATE TABLE k.nosuch.t (a int)"),
            "2760: The specified schema name \"nosuch\" either does not exist or you do not have permission to use it.");
  EXPECT_EQ(ErrorOf(*s, "USE k; CREATE SCHEMA archive"), "2714: There is already an object named 'archive' in the database.");
  EXPECT_EQ(ErrorOf(*s, "DROP TABLE k.archive.tblCustomer"), "");
  // Dropping archive.tblCustomer must leave the table of the same name in dbo with its one row.
  EXPECT_EQ(Scalar(*s, "SELECT COUNT(*) FROM k.dbo.tblCustomer"), "1");
}

TEST(Languages, ALoginsLanguageNamesMonthsAndReadsDatesDayFirst) {
  TestServer server;
  auto admin = server.Connect();
  ASSERT_TRUE(admin);
  // The language belongs to the login and is taken up on connecting, so the login must exist
  // before hans connects.
  ASSERT_EQ(ErrorOf(*admin, "CREATE LOGIN hans WITH PASSWORD = N'Hans-pw-1', DEFAULT_LANGUAGE = Deutsch"), "");
  auto hans = server.Connect("hans", "Hans-pw-1");
  ASSERT_TRUE(hans);
  // Each query runs once per login. 1 January 2024 is a Monday: day 2 when weeks start on Sunday
  // (DATEFIRST 7), day 1 when they start on Monday. '03/01/2024' is 1 March month first and 3
  // January day first. Day-first reading also turns '2024-03-01' into 3 January for datetime, but
  // not for date, and '20240301' without separators reads the same for both.
  struct Case {
    std::string sql, us, de;
  } cases[] = {
      {"SELECT @@LANGUAGE", "us_english", "Deutsch"},
      {"SELECT CONVERT(nvarchar(11), CAST('20240301' AS date), 106)", "01 Mar 2024", "01 M\u00e4r 2024"},
      {"SELECT DATENAME(month, CAST('20241001' AS date))", "October", "Oktober"},
      {"SELECT @@DATEFIRST", "7", "1"},
      {"SELECT DATEPART(weekday, CAST('20240101' AS date))", "2", "1"},  // a Monday
      {"SELECT CONVERT(nvarchar(10), CAST('03/01/2024' AS date), 23)", "2024-03-01", "2024-01-03"},
      {"SELECT CONVERT(nvarchar(10), CAST('2024-03-01' AS datetime), 23)", "2024-03-01", "2024-01-03"},
      {"SELECT CONVERT(nvarchar(10), CAST('2024-03-01' AS date), 23)", "2024-03-01", "2024-03-01"},
      {"SELECT CONVERT(nvarchar(10), CAST('20240301' AS datetime), 23)", "2024-03-01", "2024-03-01"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Scalar(*admin, c.sql), c.us) << c.sql;
    EXPECT_EQ(Scalar(*hans, c.sql), c.de) << c.sql;
  }
  // SET LANGUAGE overrides the login's default for this session, so the month is Mar again and not
  // Mär.
  EXPECT_EQ(Scalar(*hans, "SET LANGUAGE us_english; SELECT CONVERT(nvarchar(11), CAST('20240301' AS date), 106)"), "01 Mar 2024");
  EXPECT_EQ(ErrorOf(*admin, "SET LANGUAGE Klingon").substr(0, 6), "40000:");
  EXPECT_EQ(ErrorOf(*admin, "SET DATEFORMAT dmy").substr(0, 6), "40000:");
}

TEST(ServerFacts, TheVersionCanBeChosen) {
  ::setenv("SQLSTANDIN_PRODUCT_VERSION", "13.0.5026.0", 1);
  // The variable has to be set before the engine opens. It is removed again at once, so that later
  // tests in this process get the default, and the session opened afterwards must still report the
  // chosen version.
  TestServer server;
  ::unsetenv("SQLSTANDIN_PRODUCT_VERSION");
  auto s = server.Connect();
  ASSERT_TRUE(s);
  EXPECT_EQ(Scalar(*s, "SELECT CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(40))"), "13.0.5026.0");
}

}  // namespace
}  // namespace sqlstandin::testing

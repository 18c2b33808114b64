// A script in the shape of the own database's (tables made when missing, seeds, procedures that
// resolve companies into a caller's #table, walk them with a cursor and dynamic SQL, MERGE under
// a transaction), installed batch by batch through the FreeTDS ODBC driver and then called.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <sstream>

#include <fmt/format.h>

#include "sqlstandin/harness.h"
#include "support/sqlstandin.h"

namespace sqlstandin::testing {
namespace {

using Table = std::vector<std::vector<std::string>>;

// Database names of this test alone: the fixture's server is shared by every module's tests.
constexpr const char* kScript = R"(IF DB_ID('EngOwnDb') IS NULL CREATE DATABASE EngOwnDb;
GO
USE EngOwnDb;
GO
IF OBJECT_ID('dbo.SuiteSettings', 'U') IS NULL
CREATE TABLE dbo.SuiteSettings (
  Name nvarchar(200) NOT NULL CONSTRAINT PK_SuiteSettings PRIMARY KEY,
  Value nvarchar(max) NULL,
  UpdatedAt datetime NOT NULL CONSTRAINT DF_SuiteSettings_UpdatedAt DEFAULT (GETDATE()),
  UpdatedBy nvarchar(128) NULL);
GO
IF OBJECT_ID('dbo.ARReminderRules', 'U') IS NULL
BEGIN
  CREATE TABLE dbo.ARReminderRules (Id int IDENTITY(1,1) NOT NULL PRIMARY KEY, Step int NOT NULL,
    DaysOverdue int NOT NULL, Subject nvarchar(200) NOT NULL);
END
IF NOT EXISTS (SELECT 1 FROM dbo.ARReminderRules)
  INSERT INTO dbo.ARReminderRules (Step, DaysOverdue, Subject)
  VALUES (1, 7, N'Friendly reminder'), (2, 21, N'Second reminder');
GO
IF OBJECT_ID('dbo.ARContacts', 'U') IS NULL
CREATE TABLE dbo.ARContacts (DatabaseName nvarchar(128) NOT NULL, CustomerID nvarchar(30) NOT NULL,
  Email nvarchar(400) NULL, CONSTRAINT PK_ARContacts PRIMARY KEY (DatabaseName, CustomerID));
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = 'IX_ARContacts_Email' AND object_id = OBJECT_ID('dbo.ARContacts'))
  CREATE INDEX IX_ARContacts_Email ON dbo.ARContacts (Email);
GO
IF COL_LENGTH('dbo.ARContacts', 'People') IS NULL
  ALTER TABLE dbo.ARContacts ADD People nvarchar(max) NULL;
GO
-- the version marker
CREATE OR ALTER PROCEDURE dbo.usp_SuiteVersion
AS
SELECT CAST('3.5' AS varchar(10)) AS SchemaVersion, @@SERVERNAME AS ServerName,
       CAST(SERVERPROPERTY('MachineName') AS nvarchar(128)) AS MachineName,
       CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(40)) AS ProductVersion;
GO
CREATE OR ALTER PROCEDURE dbo.usp_ResolveCompanies
  @Company nvarchar(400) = N''
AS
BEGIN
  SET NOCOUNT ON;
  DECLARE @db sysname, @name nvarchar(120), @sql nvarchar(max);
  DECLARE c CURSOR LOCAL FAST_FORWARD FOR
    SELECT name FROM sys.databases
    WHERE name LIKE 'engt[_]%' AND state = 0 AND HAS_DBACCESS(name) = 1 ORDER BY name;
  OPEN c;
  FETCH NEXT FROM c INTO @db;
  WHILE @@FETCH_STATUS = 0
  BEGIN
    BEGIN TRY
      SET @name = NULL;
      SET @sql = N'SELECT TOP (1) @n = LTRIM(RTRIM(strName)) FROM ' + QUOTENAME(@db) + N'.dbo.tblCompany';
      EXEC sp_executesql @sql, N'@n nvarchar(120) OUTPUT', @n = @name OUTPUT;
      IF @Company = N'' OR @Company = @db OR @Company = @name
        INSERT INTO #sel (DatabaseName, CompanyName) VALUES (@db, ISNULL(NULLIF(@name, N''), @db));
    END TRY
    BEGIN CATCH
      INSERT INTO #warn (Msg) VALUES (LEFT(@db + N': ' + ERROR_MESSAGE(), 500));
    END CATCH
    FETCH NEXT FROM c INTO @db;
  END
  CLOSE c;
  DEALLOCATE c;
END
GO
CREATE OR ALTER PROCEDURE dbo.usp_AccountBalances
  @Company nvarchar(400) = N'',
  @AsOf date
WITH ENCRYPTION
AS
BEGIN
  SET NOCOUNT ON;
  CREATE TABLE #sel (DatabaseName nvarchar(128), CompanyName nvarchar(120));
  CREATE TABLE #warn (Msg nvarchar(500));
  CREATE TABLE #gl (DatabaseName nvarchar(128), Acct int, Amount decimal(19,4));
  EXEC dbo.usp_ResolveCompanies @Company = @Company;
  DECLARE @db sysname, @sql nvarchar(max);
  DECLARE c CURSOR LOCAL FAST_FORWARD FOR SELECT DatabaseName FROM #sel ORDER BY DatabaseName;
  OPEN c;
  FETCH NEXT FROM c INTO @db;
  WHILE @@FETCH_STATUS = 0
  BEGIN
    SET @sql = N'INSERT INTO #gl (DatabaseName, Acct, Amount)
      SELECT @db, e.intGLNumber, SUM(e.decDebits - e.decCredits)
      FROM ' + QUOTENAME(@db) + N'.dbo.tblJournalEnt e
      JOIN ' + QUOTENAME(@db) + N'.dbo.tblJournal j ON j.lngJourID = e.lngJourID
      WHERE j.dteJournalDate <= @asof GROUP BY e.intGLNumber';
    EXEC sp_executesql @sql, N'@db sysname, @asof date', @db = @db, @asof = @AsOf;
    FETCH NEXT FROM c INTO @db;
  END
  CLOSE c;
  DEALLOCATE c;
  SELECT s.CompanyName, g.Acct, g.Amount FROM #gl g JOIN #sel s ON s.DatabaseName = g.DatabaseName
  ORDER BY g.DatabaseName, g.Acct;
  SELECT Msg FROM #warn ORDER BY Msg;
END
GO
CREATE OR ALTER PROCEDURE dbo.usp_SetSetting
  @Name nvarchar(200),
  @Value nvarchar(max),
  @Old nvarchar(max) = NULL OUTPUT
AS
BEGIN
  SET NOCOUNT ON;
  SET XACT_ABORT ON;
  DECLARE @n int;
  BEGIN TRANSACTION;
  SELECT @Old = Value FROM dbo.SuiteSettings WITH (UPDLOCK, HOLDLOCK) WHERE Name = @Name;
  MERGE dbo.SuiteSettings WITH (HOLDLOCK) AS t
  USING (SELECT @Name AS Name, @Value AS Value) AS s ON t.Name = s.Name
  WHEN MATCHED THEN UPDATE SET Value = s.Value, UpdatedAt = GETDATE(), UpdatedBy = SUSER_SNAME()
  WHEN NOT MATCHED THEN INSERT (Name, Value) VALUES (s.Name, s.Value);
  SET @n = @@ROWCOUNT;
  COMMIT;
  RETURN @n;
END
GO
-- the rest of the procedural part in one procedure: it answers one row of what it saw
CREATE OR ALTER PROCEDURE dbo.usp_Walk
AS
BEGIN
  SET NOCOUNT ON;
  SET DEADLOCK_PRIORITY LOW;
  DECLARE @t TABLE (n int NOT NULL PRIMARY KEY);
  DECLARE @i int = 0, @caught nvarchar(200) = N'', @raised nvarchar(200) = N'';
  WHILE 1 = 1
  BEGIN
    SET @i = @i + 1;
    IF @i > 6 BREAK;
    IF @i % 3 = 0 CONTINUE;
    INSERT INTO @t (n) VALUES (@i);
  END
  BEGIN TRY
    THROW 50010, N'thrown', 1;
  END TRY
  BEGIN CATCH
    SET @caught = CAST(ERROR_NUMBER() AS nvarchar(10)) + N' ' + ERROR_MESSAGE();
  END CATCH
  BEGIN TRY
    RAISERROR(N'raised %s', 16, 1, N'here');
  END TRY
  BEGIN CATCH
    SET @raised = ERROR_MESSAGE();
  END CATCH
  CREATE TABLE #codes (code int);
  INSERT INTO #codes EXEC [engt_A].sys.sp_executesql N'SELECT intGLNumber FROM dbo.tblJournalEnt WHERE lngJourID = @j', N'@j int', @j = 1;
  DECLARE @sql nvarchar(max) = N'CREATE TABLE #gone (x int); INSERT INTO #gone VALUES (1)';
  EXEC (@sql);
  SELECT (SELECT COUNT(*) FROM @t) AS kept, (SELECT SUM(n) FROM @t) AS total, @caught AS caught, @raised AS raised,
         (SELECT COUNT(*) FROM #codes) AS codes,
         CASE WHEN OBJECT_ID('tempdb..#gone') IS NULL THEN N'gone' ELSE N'left' END AS dynamicTable;
END
GO
)";

// Three company databases, each in a different state: engt_A has a name padded with blanks, engt_B
// an empty name, and engt_Broken no tables at all, so reading its company name fails. The tables
// and rows are made only when dbo.tblCompany is missing, so a second run neither fails on them nor
// doubles the sums the tests count on. The engt_ prefix is relied on twice: usp_ResolveCompanies
// lists databases by it, and companies() swaps it for another.
constexpr const char* kCompanies = R"(IF DB_ID('engt_A') IS NULL CREATE DATABASE engt_A;
GO
IF DB_ID('engt_B') IS NULL CREATE DATABASE engt_B;
GO
IF DB_ID('engt_Broken') IS NULL CREATE DATABASE engt_Broken;
GO
USE engt_A;
IF OBJECT_ID('dbo.tblCompany') IS NULL
BEGIN
  CREATE TABLE dbo.tblCompany (strName nvarchar(120) NULL);
  INSERT INTO dbo.tblCompany VALUES (N'  Acme Ltd ');
  CREATE TABLE dbo.tblJournal (lngJourID int NOT NULL PRIMARY KEY, dteJournalDate datetime NOT NULL);
  CREATE TABLE dbo.tblJournalEnt (lngJourEntID int NOT NULL PRIMARY KEY, lngJourID int NOT NULL,
    intGLNumber int NOT NULL, decDebits decimal(19,4) NOT NULL, decCredits decimal(19,4) NOT NULL);
  INSERT INTO dbo.tblJournal VALUES (1, '20240110'), (2, '20240215');
  INSERT INTO dbo.tblJournalEnt VALUES (1, 1, 1000, 100.10, 0), (2, 1, 4000, 0, 100.10), (3, 2, 1000, 5, 0), (4, 2, 4000, 0, 5);
END
GO
USE engt_B;
IF OBJECT_ID('dbo.tblCompany') IS NULL
BEGIN
  CREATE TABLE dbo.tblCompany (strName nvarchar(120) NULL);
  INSERT INTO dbo.tblCompany VALUES (N'');
  CREATE TABLE dbo.tblJournal (lngJourID int NOT NULL PRIMARY KEY, dteJournalDate datetime NOT NULL);
  CREATE TABLE dbo.tblJournalEnt (lngJourEntID int NOT NULL PRIMARY KEY, lngJourID int NOT NULL,
    intGLNumber int NOT NULL, decDebits decimal(19,4) NOT NULL, decCredits decimal(19,4) NOT NULL);
  INSERT INTO dbo.tblJournal VALUES (1, '20231231');
  INSERT INTO dbo.tblJournalEnt VALUES (1, 1, 2000, 0.5, 0), (2, 1, 3000, 0, 0.5);
END
GO
)";

// A statement that returns neither rows nor a count ends in SQL_NO_DATA.
bool ran(SQLRETURN r) { return SQL_SUCCEEDED(r) || r == SQL_NO_DATA; }

// ADD_FAILURE records the error without leaving the function, which an ASSERT could not do here
// because a value is returned. The caller then gets a default StandIn and runs on to its own
// ASSERT on the connection.
lumeo::testsupport::StandIn standIn() {
  std::string error;
  auto s = lumeo::testsupport::FindStandIn(&error);
  if (!s) ADD_FAILURE() << error;
  return s.value_or(lumeo::testsupport::StandIn{});
}

// The company databases under another prefix, for a test that runs beside the script's.
std::string companies(const std::string& prefix) {
  std::string text = kCompanies;
  // The search is for five characters but only four are replaced, so the underscore stays: with
  // "engr", engt_A becomes engr_A. Going on from just behind the inserted prefix means replaced
  // text is not matched again, so the loop ends even for a prefix equal to "engt".
  for (size_t at = text.find("engt_"); at != std::string::npos; at = text.find("engt_", at + prefix.size()))
    text.replace(at, 4, prefix);
  return text;
}

// Runs a script batch by batch, as the program's installer does: split at lines holding GO.
void runScript(Odbc& db, const std::string& script) {
  std::string batch, line;
  std::istringstream in(script);
  // Sends the text gathered so far as one batch. It holds batch by reference, so the loop below
  // and the final call work on the same string.
  auto flush = [&] {
    // A batch of nothing but blanks and line ends is not sent, such as what is left between two GO
    // lines or after the last one.
    if (batch.find_first_not_of(" \n\t") != std::string::npos) {
      SQLRETURN r = db.Exec(batch);
      // The diagnostics are copied before SQLMoreResults runs, because an ODBC call on a statement
      // handle replaces the records left by the one before it.
      auto d = db.StmtDiags();
      EXPECT_TRUE(ran(r)) << (d.empty() ? "" : d[0].text) << "\nin:\n" << batch;
      // Steps through the remaining results so that the batch is run to its end before the next
      // one starts. SQL_NO_DATA, the answer when none is left, does not count as success and ends
      // the loop.
      while (SQL_SUCCEEDED(SQLMoreResults(db.Stmt()))) {
      }
      db.Reset();
    }
    // Cleared outside the condition, so that a skipped blank batch is not carried over into the
    // next one.
    batch.clear();
  };
  while (std::getline(in, line)) {
    // The comparison is exact: "go", " GO" or "GO 5" would be sent to the server as part of the
    // batch. Putting the line end back keeps a "--" comment from swallowing the line after it.
    if (line == "GO") flush();
    else batch += line + "\n";
  }
  // A script need not end in GO; whatever follows the last one is still run.
  flush();
}

// Installs the script twice over one connection and then calls each procedure. The steps share
// state: the settings row left by one call is what the next call reads as the old value.
TEST(EngineScript, InstallsTwiceAndItsProceduresRun) {
  auto s = standIn();
  Odbc db;
  ASSERT_TRUE(db.Connect(s.OdbcConnectionString()));
  // The companies go first because each script leaves the connection in the last database it used.
  // kScript ends in EngOwnDb, where the unqualified dbo names below are looked up; the other way
  // round they would be searched for in engt_B.
  runScript(db, kCompanies);
  runScript(db, kScript);
  runScript(db, kScript);  // every batch can run again: that is the upgrade

  Table v = db.Query("EXEC dbo.usp_SuiteVersion");
  // Stops the test here if the row is missing, since v[0] is indexed next.
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0][0], "3.5");
  // The server name differs from one machine to another, so it is only required not to be empty.
  EXPECT_FALSE(v[0][1].empty());
  db.Reset();
  // Still two rules after two installs: the seed insert is skipped once the table holds a row.
  // Without that guard the count would be 4.
  EXPECT_EQ(db.Query("SELECT COUNT(*) FROM dbo.ARReminderRules"), (Table{{"2"}}));
  db.Reset();

  // companies resolved into the caller's #table, summed through dynamic SQL, the broken one warned about
  ASSERT_TRUE(SQL_SUCCEEDED(db.Exec("EXEC dbo.usp_AccountBalances @AsOf = '20240131'")));
  // With @Company left out, its default N'' selects every company found. The cutoff of 31 January
  // keeps journal 1 of engt_A (10 January) and drops journal 2 (15 February), so account 1000 is
  // 100.10 - 0 and account 4000 is 0 - 100.10. The empty name in engt_B turns into NULL through
  // NULLIF and then into the database name.
  EXPECT_EQ(db.Fetch(), (Table{{"Acme Ltd", "1000", "100.1000"}, {"Acme Ltd", "4000", "-100.1000"},
                               {"engt_B", "2000", "0.5000"}, {"engt_B", "3000", "-0.5000"}}));
  // The warnings are the second result set. SET NOCOUNT ON in the procedures matters to this
  // order: without it the row counts of their inserts would arrive as results of their own, ahead
  // of the balances.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLMoreResults(db.Stmt())));
  // The missing table is met inside sp_executesql, one level below the TRY, so the CATCH block
  // gets the error, notes it in #warn and lets the cursor go on to the next database.
  EXPECT_EQ(db.Fetch(), (Table{{"engt_Broken: Invalid object name 'engt_Broken.dbo.tblCompany'."}}));
  db.Reset();
  ASSERT_TRUE(SQL_SUCCEEDED(db.Exec("EXEC dbo.usp_AccountBalances N'Acme Ltd', '2024-12-31'")));
  // The filter matches the trimmed name, although the table stores it with blanks around it. The
  // later date takes in both journals: 100.10 + 5 = 105.10.
  EXPECT_EQ(db.Fetch(), (Table{{"Acme Ltd", "1000", "105.1000"}, {"Acme Ltd", "4000", "-105.1000"}}));
  db.Reset();

  // MERGE in a transaction, OUTPUT and return value
  ASSERT_TRUE(ran(db.Exec("DELETE FROM dbo.SuiteSettings WHERE Name = N'Suite.Theme'")));
  db.Reset();
  // No row matches yet, so the SELECT in the procedure assigns nothing and @Old stays NULL. MERGE
  // then inserts one row, and @@ROWCOUNT comes back as the return value 1.
  EXPECT_EQ(db.Query("DECLARE @o nvarchar(max), @rc int; EXEC @rc = dbo.usp_SetSetting N'Suite.Theme', N'dark', @o OUTPUT; SELECT @o, @rc"),
            (Table{{"NULL", "1"}}));
  db.Reset();
  // The name differs only in letter case and must find the same row, so "dark" comes back as the
  // old value and MERGE updates instead of inserting. A @@TRANCOUNT of 0 shows that the COMMIT
  // closed the transaction the procedure opened.
  EXPECT_EQ(db.Query("DECLARE @o nvarchar(max), @rc int; EXEC @rc = dbo.usp_SetSetting @Name = N'suite.theme', @Value = N'light', @Old = @o OUTPUT; SELECT @o, @rc, @@TRANCOUNT"),
            (Table{{"dark", "1", "0"}}));
  db.Reset();
  // One row with the first spelling of the name proves the second call was an update, which does
  // not touch Name. UpdatedBy is written only by the update branch; after the insert alone it
  // would be NULL.
  EXPECT_EQ(db.Query("SELECT Name, Value, UpdatedBy FROM dbo.SuiteSettings"), (Table{{"Suite.Theme", "light", s.login}}));
  db.Reset();

  // The loop keeps 1, 2, 4 and 5, as 3 and 6 are skipped by CONTINUE and 7 breaks out: four rows
  // with the sum 12. Journal 1 of engt_A has two entries, hence codes = 2. The table made inside
  // EXEC (@sql) is dropped when that text ends, hence "gone".
  EXPECT_EQ(db.Query("EXEC dbo.usp_Walk"), (Table{{"4", "12", "50010 thrown", "raised here", "2", "gone"}}));
  db.Reset();
}

// The statements that make the read-only reporting login, and what they then allow.
TEST(EngineScript, TheReportingLoginReadsCompaniesAndCannotWriteThem) {
  auto s = standIn();
  Odbc admin;
  ASSERT_TRUE(admin.Connect(s.OdbcConnectionString()));
  // A prefix of its own keeps these databases out of the engt[_]% list that usp_ResolveCompanies
  // walks, and keeps the grants below off the databases of the other tests.
  runScript(admin, companies("engr"));
  // CREATE LOGIN is skipped when the login is already there, so the ALTER LOGIN after it is what
  // guarantees the password used below on every run. The user and its roles are made through
  // sp_executesql qualified with engr_A, which runs the text in that database whatever the
  // connection's current one is.
  runScript(admin, R"(IF SUSER_ID(N'engt_reader') IS NULL
  CREATE LOGIN [engt_reader] WITH PASSWORD = N'Reader-pass-1', CHECK_POLICY = ON, CHECK_EXPIRATION = OFF, DEFAULT_DATABASE = [master];
GO
ALTER LOGIN [engt_reader] WITH PASSWORD = N'Reader-pass-2';
GO
EXEC [engr_A].sys.sp_executesql N'IF USER_ID(N''engt_reader'') IS NULL CREATE USER [engt_reader] FOR LOGIN [engt_reader]; ALTER ROLE db_datareader ADD MEMBER [engt_reader]; ALTER ROLE db_denydatawriter ADD MEMBER [engt_reader];';
GO
USE engr_A;
GRANT EXECUTE TO [engt_reader];
DENY INSERT ON OBJECT::dbo.tblCompany TO [engt_reader];
GO
)");
  std::string cs = s.OdbcConnectionString();
  // Puts the reader's name and password in place of the administrator's. This relies on the string
  // holding UID= and PWD= followed directly by the values in s. The second position is searched
  // for after the first replacement, so a name of another length does not shift it.
  cs.replace(cs.find("UID=") + 4, s.login.size(), "engt_reader");
  cs.replace(cs.find("PWD=") + 4, s.password.size(), "Reader-pass-2");
  Odbc reader;
  // The streamed part is evaluated only when the assertion fails, so at(0) is not reached on a
  // connection without diagnostics.
  ASSERT_TRUE(reader.Connect(cs)) << reader.ConnectDiags().at(0).text;
  EXPECT_EQ(reader.Query("SELECT COUNT(*) FROM engr_A.dbo.tblJournalEnt"), (Table{{"4"}}));
  reader.Reset();
  EXPECT_FALSE(SQL_SUCCEEDED(reader.Exec("UPDATE engr_A.dbo.tblJournalEnt SET decDebits = 0")));
  // 229 is a right denied on an object: db_denydatawriter refuses the UPDATE although the same
  // login has just read the table.
  EXPECT_EQ(reader.StmtDiags().at(0).native, 229);
  reader.Reset();
  // The debits still add up to 100.10 + 5 = 105.10, so the refused UPDATE left no row at 0.
  EXPECT_EQ(reader.Query("SELECT SUM(decDebits) FROM engr_A.dbo.tblJournalEnt"), (Table{{"105.1000"}}));
  reader.Reset();
  // a database without a user for the login stays closed
  EXPECT_FALSE(SQL_SUCCEEDED(reader.Exec("SELECT COUNT(*) FROM engr_B.dbo.tblJournalEnt")));
  // 916 means that the login may not enter the database at all, unlike the 229 above for a single
  // object inside one it can enter.
  EXPECT_EQ(reader.StmtDiags().at(0).native, 916);
  reader.Reset();
}

TEST(EngineScript, TemporaryProceduresAndTablesBelongToTheirConnection) {
  auto s = standIn();
  // Held by pointer so that the connection can be closed in the middle of the test. The reference
  // one is dead after first.reset() and must not be used from there on.
  auto first = std::make_unique<Odbc>();
  Odbc& one = *first;
  Odbc two;
  ASSERT_TRUE(one.Connect(s.OdbcConnectionString()));
  ASSERT_TRUE(two.Connect(s.OdbcConnectionString()));
  // Sent on its own because CREATE PROCEDURE must be the only statement of its batch; anything
  // after it would become part of the procedure's body.
  ASSERT_TRUE(ran(one.Exec("CREATE PROCEDURE #usp_Companies AS SELECT N'mine' AS n")));
  one.Reset();
  ASSERT_TRUE(ran(one.Exec("CREATE TABLE #LineMap (k int); INSERT INTO #LineMap VALUES (1)")));
  one.Reset();
  EXPECT_EQ(one.Query("EXEC #usp_Companies"), (Table{{"mine"}}));
  one.Reset();
  EXPECT_FALSE(SQL_SUCCEEDED(two.Exec("EXEC #usp_Companies")));
  // 2812 is the number for a procedure that does not exist, and 208 below the one for a table: the
  // second connection is told that the names are unknown, not that they are forbidden.
  EXPECT_EQ(two.StmtDiags().at(0).native, 2812);
  two.Reset();
  EXPECT_FALSE(SQL_SUCCEEDED(two.Exec("SELECT k FROM #LineMap")));
  EXPECT_EQ(two.StmtDiags().at(0).native, 208);
  two.Reset();
  // OBJECT_ID answers NULL for an unknown name instead of failing. If the table could be seen, the
  // CASE without ELSE would give NULL and not 'none'.
  EXPECT_EQ(two.Query("SELECT CASE WHEN OBJECT_ID('tempdb..#LineMap') IS NULL THEN 'none' END"), (Table{{"none"}}));
  two.Reset();
  // closing the connection drops them; a new one does not see them either
  first.reset();
  Odbc again;
  ASSERT_TRUE(again.Connect(s.OdbcConnectionString()));
  EXPECT_FALSE(SQL_SUCCEEDED(again.Exec("EXEC #usp_Companies")));
  EXPECT_EQ(again.StmtDiags().at(0).native, 2812);
}

// The query cases of the program's kind through the driver: three-part names, parameters (a
// 'yyyymmdd' text bound as a date among them), letter case and trailing blanks, catalog views.
TEST(EngineQueries, CasesThroughTheDriverGiveSqlServersRows) {
  auto s = standIn();
  Odbc db;
  ASSERT_TRUE(db.Connect(s.OdbcConnectionString()));
  runScript(db, companies("engq"));
  struct Case {
    const char* sql;
    std::vector<const char*> params;  // bound as SQL_C_CHAR: a text for "t...", a date for "d...", a decimal(38,18) for "n..."
    // Compared as text, so the scale of a decimal counts too. For 1.5 * 2, decimal(38,18) times
    // the one-digit literal needs 40 digits with 18 decimals; cut to 38 digits it keeps 22 before
    // the point and 16 behind it.
    Table rows;
  };
  // The filled-in name matches '  ACME LTD' because letter case and trailing blanks do not count
  // in a comparison, while the two leading blanks do; the case after it has to trim them. In the
  // last case the debits of account 1000 give 5 - 126729.18 = -126724.18 and 100.10 - 126729.18 =
  // -126629.08, with 13 decimals left by the division.
  std::vector<Case> cases = {
      {"SELECT COUNT(*) FROM engq_A.dbo.tblJournalEnt", {}, {{"4"}}},
      {"SELECT strName FROM [engq_A]..[tblCompany]", {}, {{"  Acme Ltd "}}},
      {"SELECT e.intGLNumber, SUM(e.decDebits - e.decCredits) FROM engq_A.dbo.tblJournalEnt e "
       "JOIN engq_A.dbo.tblJournal j ON j.lngJourID = e.lngJourID WHERE j.dteJournalDate <= ? GROUP BY e.intGLNumber ORDER BY 1",
       {"d20240131"}, {{"1000", "100.1000"}, {"4000", "-100.1000"}}},
      {"SELECT COUNT(*) FROM engq_A.dbo.tblJournal WHERE dteJournalDate BETWEEN ? AND ?", {"d2024-01-01", "d20240301"}, {{"2"}}},
      {"SELECT COUNT(*) FROM engq_A.dbo.tblCompany WHERE strName = ?", {"t  ACME LTD"}, {{"1"}}},
      {"SELECT COUNT(*) FROM engq_A.dbo.tblCompany WHERE LTRIM(strName) = 'acme ltd'", {}, {{"1"}}},
      {"SELECT name FROM sys.databases WHERE name LIKE 'engq[_]%' ORDER BY name", {}, {{"engq_A"}, {"engq_B"}, {"engq_Broken"}}},
      {"SELECT t.name FROM engq_B.sys.tables t ORDER BY t.name", {}, {{"tblCompany"}, {"tblJournal"}, {"tblJournalEnt"}}},
      {"SELECT COLUMN_NAME FROM engq_A.INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = 'TBLJOURNAL' ORDER BY ORDINAL_POSITION",
       {}, {{"lngJourID"}, {"dteJournalDate"}}},
      {"SELECT CONVERT(varchar(11), dteJournalDate, 106), CONVERT(varchar(8), dteJournalDate, 112) FROM engq_B.dbo.tblJournal",
       {}, {{"31 Dec 2023", "20231231"}}},
      // decimals of all 38 digits both ways, and a statement's home amount past 64 bits of scaled units
      {"SELECT CAST('-12345678901234567890.123456789012345678' AS decimal(38,18)), CAST(? AS decimal(38,0))",
       {"t99999999999999999999999999999999999999"},
       {{"-12345678901234567890.123456789012345678", "99999999999999999999999999999999999999"}}},
      {"SELECT ?, CAST(? AS decimal(38,18)) * 2", {"n-98765432109876543210.987654321098765432", "n1.5"},
       {{"-98765432109876543210.987654321098765432", "3.0000000000000000"}}},
      {"SELECT CASE WHEN e.decDebits = 0 THEN 0 ELSE (e.decDebits - e.decCredits - 126729.18) / CAST(1 AS decimal(19,8)) END "
       "FROM engq_A.dbo.tblJournalEnt e WHERE e.intGLNumber = 1000 AND e.decDebits <> 0 ORDER BY 1",
       {}, {{"-126724.1800000000000"}, {"-126629.0800000000000"}}},
  };
  for (auto& c : cases) {
    InputParams params(db.Stmt());
    // Owns the text behind the bound parameters. ODBC reads a bound buffer at execution and not at
    // binding, so these strings have to stay in place until Query has run; all of them are pushed
    // before the first pointer is taken.
    std::vector<std::string> values;
    values.reserve(c.params.size());
    // The length is read at execution as well, so it needs an address that lives as long. One
    // variable serves all the parameters because each text ends in a zero.
    SQLLEN nts = SQL_NTS;
    // Skips the letter that gives the kind; it is read again from c.params below.
    for (auto* p : c.params) values.push_back(p + 1);
    for (size_t i = 0; i < values.size(); i++) {
      char kind = c.params[i][0];
      // The value travels as text and the driver converts it to decimal(38,18), so no digit is
      // lost in a floating-point type on the way.
      if (kind == 'n') params.Add(SQL_C_CHAR, SQL_DECIMAL, 38, 18, values[i].data(), &nts);
      else params.Add(SQL_C_CHAR, kind == 'd' ? SQL_TYPE_DATE : SQL_WVARCHAR, kind == 'd' ? 10 : 50, 0, values[i].data(), &nts);
    }
    EXPECT_EQ(db.Query(c.sql), c.rows) << c.sql << (db.StmtDiags().empty() ? "" : "\n" + db.StmtDiags()[0].text);
    db.Reset();
  }
  // what SQL Server refuses comes back with its number
  for (auto& [sql, number] : std::vector<std::pair<const char*, int>>{
           {"SELECT * FROM engq_A.dbo.tblJournal LIMIT 1", 102}, {"SELECT * FROM engq_A.dbo.tblNope", 208},
           {"SELECT strNope FROM engq_A.dbo.tblCompany", 207}, {"SELECT 'a' || 'b'", 102}}) {
    EXPECT_FALSE(SQL_SUCCEEDED(db.Exec(sql))) << sql;
    auto d = db.StmtDiags();
    // An empty list counts as number 0, so a missing diagnostic shows up as a failed comparison.
    // 102 is a syntax error, 208 an unknown table and 207 an unknown column.
    EXPECT_EQ(d.empty() ? 0 : d[0].native, number) << sql;
    db.Reset();
  }
}

}  // namespace
}  // namespace sqlstandin::testing

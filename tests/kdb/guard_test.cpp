/*
 * Runs CheckReadOnly over a table of SQL batches and over the converted batches of a small install
 * script, and checks both the verdict and the exact words of a refusal. A table row pairs a batch
 * with the What text of the ErrWrite it must produce, or with null when the batch must pass, so
 * changed wording fails a row just as a changed verdict does. The script test goes through
 * hostedBatchesOf first and hands the guard the converted batches, then their procedure bodies
 * alone. The last two tests pin the full sentence around What and the tokens that Lex cuts a text
 * into. The tests share constant text and nothing else, so they can run in any order.
 */
#include "kdb/guard.h"

#include <string>

#include <gtest/gtest.h>

#include "kdb/engine.h"

namespace lumeo::kdb {
namespace {

// One row of the table: a batch and the verdict expected for it. Both members point at string
// literals, so a Case owns nothing and can be copied freely. Rows are filled by position and both
// members have the same type, so swapping the members here would still compile and would turn
// batches into expected wordings.
struct Case {
  // No row leaves this null, and a new one must not either, because it is handed on as text. The
  // empty string is a real case: a batch without a statement has to pass. Being a plain C string,
  // a batch ends at its first NUL.
  const char* sql;
  // Compared as a whole, with case and spaces. Plain words come out in upper case, while quoted
  // names, temporary names and variables keep theirs: dbo.tblX is reported as DBO.TBLX, but [##q]
  // as ##q and @cols as @cols. When no name can be read after the keyword, the space that would
  // precede it stays, which is why a lone CREATE expects "CREATE " with a trailing space.
  const char* refused;  // the What of the refusal; null when the batch passes
};

// What the guard must let through and what it must refuse, with the refusal's wording.
const Case kCases[] = {
    {"", nullptr},
    {"  \n\t-- only a comment\n/* and a block */ ", nullptr},
    // batch starts
    {"USE master", "a batch must start with a statement, not USE"},
    {"COMMIT", "a batch must start with a statement, not COMMIT"},
    {"GO", "a batch must start with a statement, not GO"},
    {"; SELECT 1", nullptr},
    {"(SELECT 1)", nullptr},
    // UPDATE and DELETE
    {"UPDATE dbo.tblX SET a = 1", "UPDATE DBO.TBLX"},
    {"UPDATE t SET a = 1 FROM #work AS t", nullptr},
    {"UPDATE w SET a = 1 FROM #work w JOIN paldb1.dbo.tblX x ON x.id = w.id", nullptr},
    {"UPDATE t SET a = 1 FROM dbo.tblX AS t", "UPDATE T"},
    {"DELETE FROM #work", nullptr},
    {"DELETE TOP (5) FROM #work", nullptr},
    {"DELETE TOP (5) FROM dbo.x", "DELETE DBO.X"},
    {"UPDATE STATISTICS dbo.x", "UPDATE STATISTICS"},
    {"WITH c AS (SELECT 1 a) DELETE FROM c", "DELETE C"},
    // INTO, INSERT, MERGE
    {"SELECT * INTO dbo.y FROM #x", "INTO DBO.Y"},
    {"SELECT * INTO #y FROM dbo.x", nullptr},
    {"INSERT INTO dbo.t VALUES (1)", "INTO DBO.T"},
    {"INSERT dbo.t VALUES (1)", "INSERT DBO.T"},
    {"INSERT INTO #t (a) SELECT a FROM paldb1.dbo.tblAccounts", nullptr},
    {"DECLARE @t TABLE (a int); INSERT @t VALUES (1)", nullptr},
    {"MERGE #t AS t USING #s AS s ON t.a = s.a WHEN MATCHED THEN DELETE;", "DELETE "},
    {"MERGE #t AS t USING #s AS s ON t.a = s.a WHEN MATCHED THEN UPDATE SET b = 1;", "UPDATE SET"},
    {"MERGE dbo.t AS t USING #s AS s ON t.a = s.a", "MERGE DBO.T"},
    // CREATE, ALTER, DROP, TRUNCATE
    {"CREATE TABLE #t (a int)", nullptr},
    {"CREATE OR ALTER PROCEDURE #p AS SELECT 1", nullptr},
    {"CREATE OR ALTER PROCEDURE dbo.p AS SELECT 1", "CREATE PROCEDURE DBO.P"},
    {"DROP TABLE IF EXISTS #t", nullptr},
    {"DROP PROCEDURE IF EXISTS #p", nullptr},
    {"TRUNCATE TABLE #t", nullptr},
    {"TRUNCATE TABLE dbo.t", "TRUNCATE DBO.T"},
    {"CREATE VIEW v AS SELECT 1", "CREATE VIEW"},
    {"CREATE", "CREATE "},
    {"ALTER DATABASE x SET OFFLINE", "ALTER DATABASE"},
    {"CREATE TABLE [#q] (a int)", nullptr},
    {"CREATE TABLE [##q] (a int)", "CREATE TABLE ##q"},
    {"CREATE NONCLUSTERED INDEX ix ON #t (a)", nullptr},
    {"CREATE NONCLUSTERED INDEX ix ON dbo.t (a)", "CREATE INDEX ON DBO.T"},
    {"CREATE UNIQUE INDEX ix", "CREATE INDEX"},
    // A list of names: every one must be harmless.
    {"DROP TABLE #a, #b", nullptr},
    {"DROP TABLE #a, dbo.tblAccounts", "DROP TABLE DBO.TBLACCOUNTS"},
    {"DROP PROCEDURE IF EXISTS #p, dbo.usp_Companies", "DROP PROCEDURE DBO.USP_COMPANIES"},
    {"DROP INDEX ix ON #t, ix2 ON dbo.t", "DROP INDEX ON DBO.T"},
    // The ON that a DROP INDEX is checked by is its own, not one of a later statement.
    {"DROP INDEX dbo.t.ix; SELECT 1 FROM #a JOIN #b ON #b = 1", "DROP INDEX"},
    // EXEC
    {"EXEC #usp_Companies", nullptr},
    {"EXEC @r = #p", nullptr},
    {"EXEC dbo.usp_Companies", "EXEC DBO.USP_COMPANIES"},
    {"EXEC @proc", "EXEC @proc"},
    {"EXECUTE AS USER = 'x'", "EXECUTE AS"},
    {"EXEC sp_executesql N'SELECT 1 FROM dbo.x WHERE a = @a', N'@a int', @a = 1", nullptr},
    {"EXEC sp_describe_first_result_set N'SELECT * FROM paldb1.dbo.tblAccounts'", nullptr},
    {"EXEC master..sp_executesql N'SELECT 1'", nullptr},
    {"EXEC sp_executesql N'DELETE FROM dbo.x'", "DELETE DBO.X"},
    {"EXEC ('UPDATE x SET a = 1')", "UPDATE X"},
    {"DECLARE @s nvarchar(max) = N'DELETE FROM ' + N'dbo.x'; EXEC sp_executesql @s", "SP_EXECUTESQL @s"},
    // Dynamic SQL inside dynamic SQL is read as well.
    {"EXEC ('EXEC (''DELETE FROM dbo.x'')')", "DELETE DBO.X"},
    {"EXEC ('EXEC (''SELECT 1'')')", nullptr},
    {"EXEC #p 'COMMIT'", "COMMIT"},
    {"SELECT 'COMMIT'", nullptr},
    {"CREATE PROCEDURE #p AS SELECT 'x'; EXEC ('SELECT 1')", nullptr},
    // One literal never swallows another: each EXEC's text is read on its own.
    {"SELECT N'--'; EXEC (N'UPDATE paldbX.dbo.t SET a = a + 1')", "UPDATE PALDBX.DBO.T"},
    {"SELECT N'/*'; EXEC (N'UPDATE paldbX.dbo.t SET a = a + 1'); SELECT N'*/'", "UPDATE PALDBX.DBO.T"},
    {"SELECT ''''; EXEC (N'UPDATE paldbX.dbo.t SET a = a + 1')", "UPDATE PALDBX.DBO.T"},
    {"SELECT N'--'; EXEC sp_executesql N'DELETE FROM paldbX.dbo.t'", "DELETE PALDBX.DBO.T"},
    {"EXEC (N'SELECT 1 ' + N'FROM #w; DELETE FROM paldbX.dbo.t')", "DELETE PALDBX.DBO.T"},
    // Every literal of a batch that executes something, joined, is read as statements as well.
    {"EXEC sp_executesql N'SELECT @a', N'@a nvarchar(20)', @a = N'Grant'", "GRANT"},
    {"EXEC #p N'UPD', N'ATE paldbX.dbo.t SET a = 1'", "UPDATE PALDBX.DBO.T"},
    {"CREATE PROCEDURE #p @a nvarchar(9) = N'DEL', @b nvarchar(40) = N'ETE FROM paldbX.dbo.t' AS SELECT @a + @b",
     "DELETE PALDBX.DBO.T"},
    {"SELECT N'UPD', N'ATE paldbX.dbo.t SET a = 1'", nullptr},
    {"SELECT N'Grant'; EXEC (N'SELECT 1')", nullptr},
    // Text in a variable is never seen: refused, in a procedure's body too (only the carried report
    // procedures, byte for byte, may run what they build).
    {"DECLARE @s nvarchar(200) = REPLACE(N'UPD~ATE paldbX.dbo.t SET a = 1', N'~', N''); EXEC (@s)", "EXEC (@s)"},
    {"DECLARE @s nvarchar(200) = N'SELECT 1'; EXEC sp_executesql @s", "SP_EXECUTESQL @s"},
    {"DECLARE @s nvarchar(200) = N'SELECT 1'; EXEC sp_executesql @stmt = @s", "SP_EXECUTESQL @s"},
    {"EXEC (N'SELECT ' + @cols + N' FROM #w')", "EXEC (@cols)"},
    {"EXEC (REPLACE(N'UPD~ATE paldbX.dbo.t SET a = 1', N'~', N''))", "EXEC (REPLACE)"},
    {"DECLARE @p sysname = N'paldbX.sys.sp_executesql'; EXEC @p N'SELECT 1'", "EXEC @p"},
    {"CREATE PROCEDURE #p @db sysname AS\nBEGIN\n DECLARE @s nvarchar(max) = N'SELECT * FROM ' + QUOTENAME(@db) + "
     "N'.dbo.tblAccounts';\n EXEC (@s);\n EXEC sp_executesql @s, N'@a int', @a = 1;\n"
     " DECLARE @x nvarchar(300) = QUOTENAME(@db) + N'.sys.sp_executesql'; EXEC @x @s;\nEND", "EXEC (@s)"},
    {";CREATE OR ALTER PROC #p AS EXEC (@s)", "EXEC (@s)"},
    {"CREATE PROCEDURE #p1 AS BEGIN DECLARE @s nvarchar(200)=N'UPDATE paldbX.dbo.t SET s=N''x'''; "
     "EXEC sp_executesql @s END",
     "SP_EXECUTESQL @s"},
    {"CREATE PROCEDURE #p2 @s nvarchar(max) AS EXEC sp_executesql @s", "SP_EXECUTESQL @s"},
    {"CREATE PROCEDURE #p3 AS BEGIN DECLARE @x nvarchar(300)=N'paldbX.dbo.usp_Wipe'; EXEC @x END", "EXEC @x"},
    {"CREATE PROCEDURE #p4 @s nvarchar(max) AS EXEC (@s)", "EXEC (@s)"},
    // A procedure body is still checked for everything else.
    {"CREATE PROCEDURE #p AS EXEC (N'DELETE FROM paldbX.dbo.t')", "DELETE PALDBX.DBO.T"},
    {"CREATE PROCEDURE #p AS UPDATE paldbX.dbo.t SET a = 1", "UPDATE PALDBX.DBO.T"},
    {"SELECT 1; CREATE PROCEDURE #p AS EXEC (@s)", "EXEC (@s)"},
    {"EXEC (@s); CREATE PROCEDURE #p AS SELECT 1", "EXEC (@s)"},
    // Dynamic text is a batch of its own: a procedure name at its start would be executed.
    {"EXEC (N'msdb.dbo.sp_delete_job @job_name = N''x''')", "a batch must start with a statement, not MSDB"},
    {"EXEC sp_executesql N'sp_rename ''a'', ''b'''", "a batch must start with a statement, not SP_RENAME"},
    {"EXEC (N'USE paldbX')", "a batch must start with a statement, not USE"},
    // TOP is read with its parentheses matched.
    {"DELETE TOP ((SELECT COUNT(*) FROM #w)) FROM paldbX.dbo.t", "DELETE PALDBX.DBO.T"},
    {"DELETE TOP ((SELECT COUNT(*) FROM #w)) FROM #w", nullptr},
    {"UPDATE TOP (100) PERCENT paldbX.dbo.t SET a = 1", "UPDATE PALDBX.DBO.T"},
    {"DELETE TOP (100) PERCENT FROM #w", nullptr},
    {"UPDATE TOP (5) t SET a = 1 FROM #w AS t", nullptr},
    // Every character the server reads as white space is white space.
    {"SELECT * INTO\fpaldbX.dbo.newtab FROM #x", "INTO PALDBX.DBO.NEWTAB"},
    {"INSERT INTO\vpaldbX.dbo.t VALUES (1)", "INTO PALDBX.DBO.T"},
    {"INSERT INTO\x1cpaldbX.dbo.t VALUES (1)", "INTO PALDBX.DBO.T"},
    {"DELETE\x01" "FROM paldbX.dbo.t", "DELETE PALDBX.DBO.T"},
    {"SELECT * INTO\u00a0paldbX.dbo.newtab FROM #x", "INTO PALDBX.DBO.NEWTAB"},
    {"SELECT * INTO\u3000#x FROM paldbX.dbo.t", nullptr},
    {"SELECT * INTO !paldbX.dbo.newtab FROM #x", "INTO "},
    {"DECLARE @a int, @b int; FETCH NEXT FROM c INTO @a, @b", nullptr},
    // Double-quoted text is a string under QUOTED_IDENTIFIER OFF.
    {"SET QUOTED_IDENTIFIER OFF; EXEC (\"UPDATE paldbX.dbo.t SET a = 1\")", "EXEC (UPDATE paldbX.dbo.t SET a = 1)"},
    {"SET QUOTED_IDENTIFIER OFF; SELECT * FROM #t WHERE a = \"x\"", "text in double quotes while QUOTED_IDENTIFIER is OFF"},
    {"SET ANSI_NULLS, QUOTED_IDENTIFIER OFF; SELECT \"x\"", "text in double quotes while QUOTED_IDENTIFIER is OFF"},
    {"SET QUOTED_IDENTIFIER OFF; SET QUOTED_IDENTIFIER ON; SELECT \"x\" FROM #t", nullptr},
    {"EXEC (\"UPDATE paldbX.dbo.t SET a = 1\")", "EXEC (UPDATE paldbX.dbo.t SET a = 1)"},
    {"EXEC sp_executesql \"UPDATE paldbX.dbo.t SET a = 1\"", "SP_EXECUTESQL UPDATE paldbX.dbo.t SET a = 1"},
    // Sequences, the error log, linked servers.
    {"SELECT NEXT VALUE FOR paldbX.dbo.seq", "NEXT VALUE FOR"},
    {"DECLARE @v int; FETCH NEXT FROM c INTO @v; SELECT @v AS value FOR XML PATH", nullptr},
    {"IF 1 = 1 RAISERROR (N'x', 10, 1) WITH LOG", "RAISERROR WITH LOG"},
    {"IF 1 = 1 RAISERROR (N'x', 10, 1) WITH NOWAIT, LOG", "RAISERROR WITH LOG"},
    {"IF 1 = 1 RAISERROR (N'x', 16, 1) WITH NOWAIT", nullptr},
    {"SELECT * FROM srv.paldbX.dbo.t", "four-part name SRV.PALDBX.DBO.T"},
    {"SELECT * FROM [srv]...t", "four-part name srv.T"},
    {"SELECT a.b, paldbX.dbo.t.c FROM paldbX.dbo.t", "four-part name PALDBX.DBO.T.C"},
    {"SELECT 1.5, t.a FROM paldbX..t", nullptr},
    {"EXEC (N'SELECT 1') AT srv", "EXEC AT SRV"},
    {"EXEC srv.master.dbo.sp_executesql N'SELECT 1'", "four-part name SRV.MASTER.DBO.SP_EXECUTESQL"},
    // transactions
    {"BEGIN TRANSACTION", nullptr},
    {"IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION", nullptr},
    {"SELECT 1; COMMIT", "COMMIT"},
    // forbidden words and global temporary objects
    {"SELECT Enable FROM #t", "ENABLE"},
    {"SELECT * FROM OPENQUERY(srv, 'SELECT 1')", "OPENQUERY"},
    {"SELECT * FROM ##shared", "global temporary object ##shared"},
    {"select 1 -- grant\n", nullptr},
    // comments and literals hide what they hold
    {"SELECT 1 /* a /* b */ DROP TABLE x */", nullptr},
    {"SELECT 1 /* unterminated DROP TABLE x", nullptr},
    {"SELECT [drop table x], \"delete\" FROM #t", nullptr},
    {"SELECT 'it''s' AS [a]]b]", nullptr},
};

// Rows are independent, and a failing row is recorded without ending the test, so one wrong
// verdict does not hide those after it. For "DELETE TOP (5) FROM dbo.x" the guard returns an
// error, both early exits are passed by, the error is a kErrWrite, and its What must equal "DELETE
// DBO.X". For "DELETE FROM #work" refused is null, so the row ends after the first check.
TEST(Guard, EdgeCases) {
  for (const Case& c : kCases) {
    // Adds the batch to the message of a failure raised in this round of the loop. Without it the
    // failures of different rows would look alike, since they come from the same few checks.
    SCOPED_TRACE(c.sql);
    // The verdict is about the table that a statement reaches, not about the word after the
    // keyword: "UPDATE t SET a = 1 FROM #work AS t" passes, while the same with dbo.tblX is
    // refused and reported under its alias, as "UPDATE T". Literals count only in a batch that
    // executes or creates something to execute: N'UPD', N'ATE paldbX.dbo.t SET a = 1' after EXEC
    // #p joins into an UPDATE and is refused, and after a plain SELECT it passes.
    auto st = CheckReadOnly(c.sql);
    // Null and the empty string differ here: an empty string would demand a refusal whose What is
    // empty. The streamed error text is evaluated only when the check fails, so error() is not
    // called on a result that succeeded.
    if (!c.refused) {
      EXPECT_TRUE(st) << st.error().text();
      continue;
    }
    // A batch that got through although a refusal was expected has no error to inspect, so the row
    // has to stop before error() is read. ADD_FAILURE records the failure and goes on, where an
    // ASSERT would leave the whole test and skip the remaining rows.
    if (st) {
      ADD_FAILURE() << "passed";
      continue;
    }
    // The kind of the error and its detail are checked apart: Is looks for kErrWrite, and As
    // fetches the ErrWrite that carries the wording. A wrong kind does not end the row, so the
    // detail is still looked at and both failures can show up together.
    EXPECT_TRUE(st.error().Is(kErrWrite));
    // Null when the error carries no ErrWrite, for instance when the guard fails for a reason
    // other than a refusal. The test for null must stay ahead of the read of What below.
    const ErrWrite* refusal = st.error().As<ErrWrite>();
    if (!refusal) {
      ADD_FAILURE() << "no refusal detail: " << st.error().text();
      continue;
    }
    EXPECT_EQ(refusal->What, c.refused);
  }
}

// The install script's shape: tables made when missing with named keys, default rows, and
// procedures that build a query per company database and run it, calling one another by name.
const char* kShapedScript = R"sql(
IF DB_ID('VORAReports') IS NULL CREATE DATABASE VORAReports;
GO
USE VORAReports;
GO
IF OBJECT_ID('dbo.CompanyGroups') IS NULL
CREATE TABLE dbo.CompanyGroups (GroupName nvarchar(100) NOT NULL, Company nvarchar(128) NOT NULL,
  CONSTRAINT PK_CompanyGroups PRIMARY KEY (GroupName, Company));
GO
IF OBJECT_ID('dbo.LineMap') IS NULL
CREATE TABLE dbo.LineMap (StatementCode nvarchar(20) NOT NULL, ClassID int NOT NULL, LineCode nvarchar(20) NOT NULL,
  CONSTRAINT PK_LineMap PRIMARY KEY (StatementCode, ClassID));
GO
-- default rows, only when absent
IF NOT EXISTS (SELECT 1 FROM dbo.LineMap WHERE StatementCode = 'BS_IFRS')
INSERT INTO dbo.LineMap (StatementCode, ClassID, LineCode) VALUES ('BS_IFRS', 1, 'CA'), ('BS_IFRS', 2, 'NCA');
GO
IF OBJECT_ID('dbo.SuiteSettings') IS NULL
CREATE TABLE dbo.SuiteSettings (SettingKey nvarchar(100) NOT NULL PRIMARY KEY, SettingValue nvarchar(max));
GO
CREATE OR ALTER PROCEDURE dbo.usp_FillCompanies
AS
BEGIN
  SET NOCOUNT ON;
  DECLARE @db sysname, @sql nvarchar(max);
  DECLARE c CURSOR LOCAL FAST_FORWARD FOR
    SELECT name FROM sys.databases WHERE name LIKE 'paldb%' AND HAS_DBACCESS(name) = 1 ORDER BY name;
  OPEN c;
  FETCH NEXT FROM c INTO @db;
  WHILE @@FETCH_STATUS = 0
  BEGIN
    SET @sql = N'SELECT TOP (1) @db, strName, 2 FROM ' + QUOTENAME(@db) + N'.dbo.tblCompany';
    BEGIN TRY
      INSERT INTO #allco (DatabaseName, CompanyName, SortKey) EXEC sp_executesql @sql, N'@db sysname', @db = @db;
    END TRY
    BEGIN CATCH
      INSERT INTO #warn (Msg) VALUES (@db + N': ' + ERROR_MESSAGE());
    END CATCH;
    FETCH NEXT FROM c INTO @db;
  END
  CLOSE c;
  DEALLOCATE c;
  INSERT INTO #allco (DatabaseName, CompanyName, SortKey)
    SELECT 'G:' + GroupName, 'Group: ' + GroupName, 1 FROM dbo.CompanyGroups GROUP BY GroupName;
END
GO
CREATE OR ALTER PROCEDURE dbo.usp_LoadGL
  @StartDate date,
  @FinishDate date
AS
BEGIN
  SET NOCOUNT ON;
  DECLARE @db sysname, @sql nvarchar(max), @run nvarchar(300);
  DECLARE c CURSOR LOCAL FAST_FORWARD FOR SELECT DatabaseName FROM #sel;
  OPEN c;
  FETCH NEXT FROM c INTO @db;
  WHILE @@FETCH_STATUS = 0
  BEGIN
    SET @sql = N'INSERT INTO #GL (DatabaseName, ClassID, AccountCode, Currency, Orig, Base)
      SELECT @db, COALESCE(m.ClassID, a.intAccClass), CAST(a.intGLNumber AS nvarchar(50)), UPPER(j.strCurrency),
             SUM(j.decAmountF), SUM(j.decAmount)
      FROM ' + QUOTENAME(@db) + N'.dbo.tblJournal j
      JOIN ' + QUOTENAME(@db) + N'.dbo.tblAccounts a ON a.intGLNumber = j.intGLNumber
      LEFT JOIN VORAReports.dbo.CashClasses m ON m.ClassID = a.intAccClass
      WHERE j.dteDate BETWEEN @s AND @f
      GROUP BY COALESCE(m.ClassID, a.intAccClass), a.intGLNumber, UPPER(j.strCurrency)';
    BEGIN TRY
      EXEC sp_executesql @sql, N'@db sysname, @s date, @f date', @db = @db, @s = @StartDate, @f = @FinishDate;
    END TRY
    BEGIN CATCH
      INSERT INTO #warn (Msg) VALUES (@db + N': ' + ERROR_MESSAGE());
    END CATCH;
    SET @run = QUOTENAME(@db) + N'.sys.sp_executesql';
    EXEC @run N'SELECT 1';
    EXEC (N'SELECT COUNT(*) FROM ' + @db);
    FETCH NEXT FROM c INTO @db;
  END
  CLOSE c;
  DEALLOCATE c;
END
GO
CREATE OR ALTER PROCEDURE dbo.usp_Statement
  @Statement nvarchar(20) = 'IS_IFRS',
  @Company nvarchar(1000) = 'ALL'
AS
BEGIN
  SET NOCOUNT ON;
  CREATE TABLE #sel (DatabaseName nvarchar(128), CompanyName nvarchar(120));
  CREATE TABLE #GL (DatabaseName nvarchar(128), ClassID int, AccountCode nvarchar(50), Currency nvarchar(10),
                    Orig decimal(19,4), Base decimal(19,4), ZeroFill bit NOT NULL DEFAULT 0);
  CREATE TABLE #warn (Msg nvarchar(500));
  EXEC dbo.usp_ResolveCompanies @Company;
  EXEC dbo.usp_LoadGL @StartDate = '20250101', @FinishDate = '20251231';
  UPDATE g SET ZeroFill = 1 FROM #GL AS g WHERE g.Base = 0;
  DELETE TOP (100) PERCENT FROM #warn WHERE Msg IS NULL;
  SELECT l.LineCode, SUM(g.Base) AS Amount, (SELECT TOP (1) Msg FROM #warn) AS Warning
  FROM #GL g JOIN dbo.LineMap l ON l.ClassID = g.ClassID AND l.StatementCode = @Statement
  GROUP BY l.LineCode;
END
GO
)sql";

// Procedures that build a statement for each company and run it pass only as the program carries
// them: the same shape in any other text is refused, whether it comes as a whole batch or as the
// body alone, while its batches that run no built text still pass.
TEST(Guard, OnlyTheCarriedProceduresMayRunTheTextTheyBuild) {
  // The script falls into nine batches and an empty rest after the last GO. CREATE DATABASE, USE
  // and the SuiteSettings table are left out, which leaves six in script order: 0 and 1 make the
  // tables, 2 inserts the default rows, and 3, 4 and 5 are usp_FillCompanies, usp_LoadGL and
  // usp_Statement. The count is asserted rather than expected because the fixed indexes below
  // would otherwise reach past the end.
  auto batches = hostedBatchesOf({kShapedScript});
  // The database, its USE and the settings table stay on the server's side.
  ASSERT_EQ(batches.size(), 6u);
  // Ties the indexes to the content: if the order of the batches shifted while their count stayed
  // at six, the loops below would judge the wrong ones. It also shows that CREATE OR ALTER
  // PROCEDURE dbo. has become the creation of a temporary procedure.
  EXPECT_NE(batches[3].find("CREATE PROCEDURE #usp_FillCompanies"), std::string::npos);
  // These four run no text out of a variable. Batch 5, usp_Statement, does contain EXEC, UPDATE
  // and DELETE, but it calls procedures by their names and changes only #GL, through the alias g,
  // and #warn. The message counts from one, so index 5 is reported as batch 6.
  for (size_t i : {0, 1, 2, 5}) EXPECT_TRUE(CheckReadOnly(batches[i])) << "batch " << i + 1;
  // Both procedures put @sql together around QUOTENAME(@db) and pass it to sp_executesql.
  // usp_LoadGL goes on to run EXEC @run and an EXEC of a literal joined with @db, yet the expected
  // wording is the same for both, because the sp_executesql call comes first in the text and is
  // the one reported.
  for (size_t i : {3, 4}) {
    auto st = CheckReadOnly(batches[i]);
    ASSERT_FALSE(st) << "batch " << i + 1;
    EXPECT_EQ(st.error().As<ErrWrite>()->What, "SP_EXECUTESQL @sql");
    // Cuts off the CREATE PROCEDURE header and judges the rest, so the refusal is shown not to
    // depend on the header. The search is case-sensitive and finds the BEGIN that opens the body,
    // as neither header holds that word; without a match substr would throw std::out_of_range.
    auto body = CheckReadOnly(batches[i].substr(batches[i].find("BEGIN")));
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().As<ErrWrite>()->What, "SP_EXECUTESQL @sql");
  }
}

// The other tests compare What alone. This one pins the sentence that error().text() builds around
// it, with What in parentheses at the end, so a change to the fixed part is noticed here and not
// in the table.
TEST(Guard, RefusalWording) {
  auto st = CheckReadOnly("UPDATE dbo.tblX SET a = 1");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(),
            "VORA Lumeo only reads this server; it refused to send a statement that would change it "
            "(UPDATE DBO.TBLX)");
}

// The guard's verdicts rest on these kinds. Plain words are upper-cased so that keywords compare
// without regard to case, and quoted names and strings have kinds of their own, so [drop table x]
// is not taken for a DROP.
TEST(Guard, LexerKinds) {
  // A doubled closing mark stands for one: [a]]b] gives a]b, "x""y" gives x"y, and N'it''s' gives
  // it's. The N or n before a string leaves no trace in the token. #@x counts as a variable
  // despite its leading #. Upper-casing turns $x into $X but leaves the é of é1 as it is, and
  // white space yields no token.
  auto toks = Lex("select [a]]b], \"x\"\"y\", #t, ##g, @v, @@rowcount, #@x, N'it''s', n'u', 'v' , é1 $x");
  std::vector<Tok> want = {
      {tokWord, "SELECT"}, {tokQuoted, "a]b"},   {tokSymbol, ","},    {tokQuoted, "x\"y"},
      {tokSymbol, ","},    {tokTemp, "#t"},      {tokSymbol, ","},    {tokGlobalTemp, "##g"},
      {tokSymbol, ","},    {tokVar, "@v"},       {tokSymbol, ","},    {tokVar, "@@rowcount"},
      {tokSymbol, ","},    {tokVar, "#@x"},      {tokSymbol, ","},    {tokString, "it's"},
      {tokSymbol, ","},    {tokString, "u"},     {tokSymbol, ","},    {tokString, "v"},
      {tokSymbol, ","},    {tokWord, "é1"},      {tokWord, "$X"},
  };
  // Comparing the whole vectors checks the number and the order of the tokens along with kind and
  // text, so an extra or a lost token fails as well.
  EXPECT_EQ(toks, want);
  // Unterminated literals and names run to the end of the text.
  EXPECT_EQ(Lex("SELECT 'abc"), (std::vector<Tok>{{tokWord, "SELECT"}, {tokString, "abc"}}));
  // A missing closing bracket is no error to Lex: the token takes what is left and stays a quoted
  // name, just as the open string above stays a string.
  EXPECT_EQ(Lex("[abc"), (std::vector<Tok>{{tokQuoted, "abc"}}));
}

}  // namespace
}  // namespace lumeo::kdb

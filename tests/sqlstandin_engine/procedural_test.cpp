// Variables, control flow, procedures, dynamic SQL, cursors, transactions in procedures and the
// security statements of the reporting login.
#include <gtest/gtest.h>

#include "harness.h"

namespace sqlstandin::testing {
namespace {

using Lines = std::vector<std::string>;

// Gives each test its own server with two databases: paldbA holds the accounts, and VORAReports is
// where the session ends up. The balances 10, -5.5 and 0 add up to 4.5, and many expected values
// below are derived from them.
class Procedural : public ::testing::Test {
 protected:
  void SetUp() override {
    s = server.Connect();
    ASSERT_TRUE(s);
    Rows(*s, "CREATE DATABASE VORAReports");
    Rows(*s, "CREATE DATABASE paldbA");
    Rows(*s, "USE paldbA; CREATE TABLE tblAcct (strCode varchar(10) NOT NULL PRIMARY KEY, curBal decimal(19,4) NOT NULL);"
             "INSERT INTO tblAcct VALUES ('1000', 10), ('2000', -5.5), ('3000', 0)");
    // Unqualified names in the tests are meant for this database, so the session has to come back
    // from paldbA.
    Rows(*s, "USE VORAReports");
  }
  // Must stand before the session, as members are destroyed in reverse order and the session is to
  // go first.
  TestServer server;
  std::unique_ptr<Session> s;
};

TEST_F(Procedural, VariablesAndControlFlow) {
  // Even numbers are skipped before the BREAK is tested, so 8 does not end the loop and 9 does,
  // leaving @i at 9. The squares of 1, 3, 5 and 7 add up to 84, and 84 / 4.0 is 21.00.
  EXPECT_EQ(Rows(*s, R"(
    DECLARE @i int = 0, @s nvarchar(50) = N'', @d decimal(10,2);
    DECLARE @t TABLE (n int PRIMARY KEY, sq int);
    WHILE @i < 10
    BEGIN
      SET @i += 1;
      IF @i % 2 = 0 CONTINUE;
      IF @i > 7 BREAK;
      INSERT INTO @t VALUES (@i, @i * @i);
      SET @s = @s + CAST(@i AS nvarchar(2)) + N',';
    END
    SELECT @d = SUM(sq) / 4.0 FROM @t;
    IF @d > 20 SELECT @s, @d, @i ELSE SELECT 'no')"),
            (Lines{"1,3,5,7,|21.00|9"}));
  // Variables are checked by name: using an undeclared one and declaring one twice are errors of
  // their own, each with its number.
  EXPECT_EQ(ErrorOf(*s, "SELECT @nope"), "137: Must declare the scalar variable \"@nope\".");
  EXPECT_EQ(ErrorOf(*s, "DECLARE @a int; DECLARE @a int"),
            "134: The variable name '@a' has already been declared. Variable names must be unique within a query batch or stored procedure.");
  // text assigned to a shorter variable is cut, as SQL Server does
  EXPECT_EQ(Scalar(*s, "DECLARE @v varchar(3) = 'abcdef'; SELECT @v"), "abc");
}

TEST_F(Procedural, TryCatchThrowAndRaiserror) {
  EXPECT_EQ(Scalar(*s, R"(
    BEGIN TRY
      SELECT 1 / 0;
    END TRY
    BEGIN CATCH
      SELECT ERROR_NUMBER(), ERROR_MESSAGE();
    END CATCH)"),
            "8134|Divide by zero error encountered.");
  // The number, text and state given to THROW reach the CATCH block unchanged; columns of a row
  // are joined with "|".
  EXPECT_EQ(Scalar(*s, R"(
    BEGIN TRY
      THROW 50001, N'custom failure', 1;
    END TRY
    BEGIN CATCH
      SELECT ERROR_NUMBER(), ERROR_MESSAGE(), ERROR_STATE();
    END CATCH)"),
            "50001|custom failure|1");
  // A RAISERROR given a text instead of a message number reports 50000, with %s and %d filled in
  // from its arguments.
  EXPECT_EQ(ErrorOf(*s, "RAISERROR(N'company %s has %d lines', 16, 1, N'paldbA', 42)"), "50000: company paldbA has 42 lines");
  RecordingSink sink;
  // Severity 10 is only information, so the batch goes on to PRINT. THROW outside a TRY ends the
  // batch, which is why the last SELECT leaves no event.
  s->ExecBatch("RAISERROR('just so you know', 10, 1); PRINT 'printed'; THROW 50002, 'stop here', 1; SELECT 1", sink);
  EXPECT_EQ(sink.events, (Lines{"info just so you know", "info printed", "error 50002: stop here"}));
  // a rethrow keeps the number
  EXPECT_EQ(ErrorOf(*s, "BEGIN TRY SELECT CAST('x' AS int) END TRY BEGIN CATCH THROW; END CATCH").substr(0, 4), "245:");
}

TEST_F(Procedural, ProceduresWithParametersOutputAndReturn) {
  Rows(*s, R"(CREATE OR ALTER PROCEDURE dbo.usp_Sum
  @From varchar(10),
  @Factor int = 2,
  @Total decimal(19,4) OUTPUT
WITH ENCRYPTION
AS
BEGIN
  SET NOCOUNT ON;
  SELECT @Total = SUM(curBal) * @Factor FROM paldbA.dbo.tblAcct WHERE strCode >= @From;
  IF @Total < 0 RETURN -1;
  RETURN 7;
END)");
  // @Factor is left out and takes its default: (10 - 5.5 + 0) * 2 = 9.0000. The total is not
  // negative, so the procedure returns 7.
  EXPECT_EQ(Scalar(*s, "DECLARE @t decimal(19,4), @rc int; EXEC @rc = dbo.usp_Sum '1000', @Total = @t OUTPUT; SELECT @t, @rc"),
            "9.0000|7");
  // From '2000' on the balances are -5.5 and 0; the negative total takes the early RETURN -1, and
  // the OUTPUT value assigned before it still reaches the caller.
  EXPECT_EQ(Scalar(*s, "DECLARE @t decimal(19,4), @rc int; EXECUTE @rc = [VORAReports].dbo.usp_Sum @From = '2000', @Factor = 1, @Total = @t OUTPUT; SELECT @t, @rc"),
            "-5.5000|-1");
  // OUTPUT does not make a parameter optional; only a default does, and @Total has none.
  EXPECT_EQ(ErrorOf(*s, "EXEC dbo.usp_Sum '1000'"),
            "201: Procedure or function 'usp_Sum' expects parameter '@Total', which was not supplied.");
  // The unknown name is reported ahead of the required parameters that are missing too.
  EXPECT_EQ(ErrorOf(*s, "EXEC dbo.usp_Sum @Nope = 1"), "8145: @Nope is not a parameter for procedure usp_Sum.");
  EXPECT_EQ(ErrorOf(*s, "EXEC dbo.usp_Missing"), "2812: Could not find stored procedure 'dbo.usp_Missing'.");
  // the text of an encrypted procedure is not shown
  EXPECT_EQ(Scalar(*s, "SELECT CASE WHEN definition IS NULL THEN 'hidden' END FROM sys.sql_modules WHERE object_id = OBJECT_ID('dbo.usp_Sum')"),
            "hidden");
  // RPC call by name with OUTPUT
  std::vector<Param> ps(2);
  // The first parameter has no name and so is taken by position, as @From. @Factor is not sent at
  // all and falls back to its default of 2.
  ps[0].type = {TypeId::VarChar, 10, 0, 0};
  ps[0].value.null = false;
  ps[0].value.s = "3000";
  ps[1].type = {TypeId::Decimal, 17, 19, 4};
  ps[1].output = true;
  ps[1].name = "@Total";
  RecordingSink sink;
  s->ExecRpc("dbo.usp_Sum", ps, sink);
  // Only account 3000 is in range, so the total is 0 * 2. Zero is not below zero, hence 7. The
  // OUTPUT value comes before the return value.
  EXPECT_EQ(sink.events, (Lines{"out @Total=0.0000", "return 7"}));
}

TEST_F(Procedural, TemporaryObjectsAndTheirScopes) {
  // a #table made by the caller is filled by the procedure it calls
  Rows(*s, R"(CREATE PROCEDURE #usp_Fill @n int AS
  INSERT INTO #sel (DatabaseName) SELECT TOP (@n) strCode FROM paldbA.dbo.tblAcct ORDER BY strCode)");
  // The procedure was created before #sel existed; the name is looked up only when the procedure
  // runs, and then finds the caller's table.
  EXPECT_EQ(Rows(*s, "CREATE TABLE #sel (DatabaseName nvarchar(128)); EXEC #usp_Fill 2; SELECT DatabaseName FROM #sel"),
            (Lines{"1000", "2000"}));
  // one made inside dynamic SQL or a procedure is gone after it
  EXPECT_EQ(ErrorOf(*s, "EXEC (N'CREATE TABLE #inner (x int); INSERT INTO #inner VALUES (1)'); SELECT * FROM #inner"),
            "208: Invalid object name '#inner'.");
  Rows(*s, "CREATE PROCEDURE #usp_Make AS BEGIN CREATE TABLE #made (x int); INSERT INTO #made VALUES (1); SELECT COUNT(*) FROM #made; END");
  // Inside the procedure its own table is readable; the next line shows that it ended with the
  // call.
  EXPECT_EQ(Scalar(*s, "EXEC #usp_Make"), "1");
  EXPECT_EQ(ErrorOf(*s, "SELECT * FROM #made"), "208: Invalid object name '#made'.");
  // temporary procedures belong to their connection
  auto other = server.Connect("sa", "Secret-123", "VORAReports");
  EXPECT_EQ(ErrorOf(*other, "EXEC #usp_Make"), "2812: Could not find stored procedure '#usp_Make'.");
  // INSERT ... EXEC and sp_executesql in another database
  EXPECT_EQ(Rows(*s, R"(CREATE TABLE #bal (code varchar(10), bal decimal(19,4));
      INSERT INTO #bal EXEC [paldbA].sys.sp_executesql N'SELECT strCode, curBal FROM dbo.tblAcct WHERE curBal <> @z', N'@z int', @z = 0;
      SELECT code, bal FROM #bal ORDER BY code)"),
            (Lines{"1000|10.0000", "2000|-5.5000"}));
  // Qualifying sp_executesql with paldbA moved only the text it ran; the session itself did not
  // change database.
  EXPECT_EQ(Scalar(*s, "SELECT DB_NAME()"), "VORAReports");
  // USE inside dynamic SQL lasts until it ends, and the client is told both ways
  RecordingSink sink;
  s->ExecBatch("EXEC (N'USE paldbA; SELECT DB_NAME()'); SELECT DB_NAME()", sink);
  // The switch back when the dynamic text ends is reported as a "use" event as well, or the client
  // would go on believing it is in paldbA. The information message comes only with the explicit
  // USE.
  EXPECT_EQ(sink.events, (Lines{"use paldbA", "info Changed database context to 'paldbA'.", "cols :nvarchar(128)", "row paldbA",
                                "end 1", "use VORAReports", "cols :nvarchar(128)", "row VORAReports", "end 1"}));
  // The refusal comes from CREATE PROCEDURE itself, with the USE nested in an IF block, so the
  // body is searched without being run.
  EXPECT_EQ(ErrorOf(*s, "CREATE PROCEDURE #usp_Use AS IF 1 = 1 BEGIN USE paldbA END"),
            "154: a USE database statement is not allowed in a procedure, function or trigger.");
}

TEST_F(Procedural, CursorsWalkTheRows) {
  // The first FETCH stands before the loop because @@FETCH_STATUS needs a value for the first
  // test; the one at the end of the body moves on, and without it the loop would not end. DESC
  // puts account 3000 first.
  EXPECT_EQ(Scalar(*s, R"(
    DECLARE @code varchar(10), @bal decimal(19,4), @out nvarchar(100) = N'';
    DECLARE c CURSOR LOCAL FAST_FORWARD FOR SELECT strCode, curBal FROM paldbA.dbo.tblAcct ORDER BY strCode DESC;
    OPEN c;
    FETCH NEXT FROM c INTO @code, @bal;
    WHILE @@FETCH_STATUS = 0
    BEGIN
      SET @out = @out + @code + N'=' + CAST(@bal AS nvarchar(20)) + N';';
      FETCH NEXT FROM c INTO @code, @bal;
    END
    CLOSE c;
    DEALLOCATE c;
    SELECT @out)"),
            "3000=0.0000;2000=-5.5000;1000=10.0000;");
  EXPECT_EQ(ErrorOf(*s, "FETCH NEXT FROM nothing"), "16916: A cursor with the name 'nothing' does not exist.");
}

TEST_F(Procedural, TransactionsInsideProceduresAndXactAbort) {
  Rows(*s, "CREATE TABLE dbo.Log (Id int IDENTITY(1,1) PRIMARY KEY, Msg nvarchar(50) NOT NULL)");
  Rows(*s, R"(CREATE PROCEDURE dbo.usp_Log @m nvarchar(50) AS
BEGIN
  SET XACT_ABORT ON;
  SET DEADLOCK_PRIORITY LOW;
  BEGIN TRY
    BEGIN TRANSACTION;
    INSERT INTO dbo.Log WITH (UPDLOCK, HOLDLOCK) (Msg) VALUES (@m);
    IF @m = N'bad' INSERT INTO dbo.Log (Msg) VALUES (NULL);
    COMMIT;
  END TRY
  BEGIN CATCH
    IF @@TRANCOUNT > 0 ROLLBACK;
    SELECT XACT_STATE() AS state, ERROR_NUMBER() AS num;
    RETURN 1;
  END CATCH
  RETURN 0;
END)");
  // On the good path the COMMIT takes the transaction count back to 0 before the RETURN.
  EXPECT_EQ(Scalar(*s, "DECLARE @rc int; EXEC @rc = dbo.usp_Log N'good'; SELECT @rc, @@TRANCOUNT"), "0|0");
  // The first insert succeeds and the NULL after it fails with 515. The CATCH block rolls back
  // before it reads the state, so XACT_STATE() is 0, while ERROR_NUMBER() still holds the error.
  EXPECT_EQ(Rows(*s, "EXEC dbo.usp_Log N'bad'"), (Lines{"0|515"}));
  // Only "good" is left: the row "bad" was inserted before the failure and went with the rollback.
  EXPECT_EQ(Rows(*s, "SELECT Msg FROM dbo.Log WITH (NOLOCK)"), (Lines{"good"}));
  // with XACT_ABORT a failure outside TRY ends the batch and rolls back
  RecordingSink sink;
  s->ExecBatch("SET XACT_ABORT ON; BEGIN TRAN; INSERT INTO dbo.Log (Msg) VALUES (N'x'); SELECT 1/0; SELECT 'not reached'", sink);
  // The count is still 1, so the row 'x' is gone, and no transaction was left open for the next
  // batch.
  EXPECT_EQ(Scalar(*s, "SELECT COUNT(*), @@TRANCOUNT FROM dbo.Log"), "1|0");
}

TEST_F(Procedural, ReportingLoginIsRecordedAndEnforced) {
  Rows(*s, "IF SUSER_ID(N'reporter') IS NULL CREATE LOGIN [reporter] WITH PASSWORD = N'Pass-word-1', CHECK_POLICY = ON, CHECK_EXPIRATION = OFF, DEFAULT_DATABASE = [master]");
  // Users and roles belong to a database, so the login is set up once in each: as a reader who may
  // not write in paldbA, and as an owner in VORAReports.
  Rows(*s, "EXEC [paldbA].sys.sp_executesql N'IF USER_ID(N''reporter'') IS NULL CREATE USER [reporter] FOR LOGIN [reporter]; "
           "ALTER ROLE db_datareader ADD MEMBER [reporter]; ALTER ROLE db_denydatawriter ADD MEMBER [reporter];'");
  Rows(*s, "EXEC [VORAReports].sys.sp_executesql N'IF USER_ID(N''reporter'') IS NULL CREATE USER [reporter] FOR LOGIN [reporter]; ALTER ROLE db_owner ADD MEMBER [reporter];'");
  Rows(*s, "ALTER LOGIN [reporter] WITH PASSWORD = N'Other-pass-2'");
  Message err;
  // The first password must stop working once ALTER LOGIN has replaced it; 18456 is the failed
  // login.
  EXPECT_FALSE(server.Connect("reporter", "Pass-word-1", "", &err));
  EXPECT_EQ(err.number, 18456);
  auto r = server.Connect("reporter", "Other-pass-2");
  ASSERT_TRUE(r);
  EXPECT_EQ(Scalar(*r, "SELECT COUNT(*) FROM paldbA.dbo.tblAcct"), "3");
  EXPECT_EQ(ErrorOf(*r, "DELETE FROM paldbA.dbo.tblAcct").substr(0, 4), "229:");
  EXPECT_EQ(Scalar(*r, "SELECT COUNT(*) FROM paldbA.dbo.tblAcct"), "3");
  // As a member of db_owner here, the login may create and fill a table, although it cannot write
  // a row in paldbA.
  Rows(*r, "USE VORAReports; CREATE TABLE dbo.Mine (x int); INSERT INTO dbo.Mine VALUES (1)");
  // The bitwise OR is 0 only when both answers are 0, so neither server-wide right came along with
  // db_owner. ISNULL keeps an unknown answer from turning the whole result into NULL.
  EXPECT_EQ(Scalar(*r, "SELECT ISNULL(IS_SRVROLEMEMBER('sysadmin'), 0) | ISNULL(HAS_PERMS_BY_NAME(NULL, NULL, 'ALTER ANY LOGIN'), 0)"), "0");
  Rows(*s, "CREATE DATABASE paldbB");
  // paldbB exists but has no user for this login, so HAS_DBACCESS leaves it out. Ids up to 4 are
  // the system databases. The order ignores letter case: by character code "VORAReports" would
  // come first.
  EXPECT_EQ(Rows(*r, "SELECT name FROM sys.databases WHERE state = 0 AND database_id > 4 AND HAS_DBACCESS(name) = 1 ORDER BY name"),
            (Lines{"paldbA", "VORAReports"}));
  EXPECT_EQ(ErrorOf(*r, "USE paldbB").substr(0, 4), "916:");
  EXPECT_EQ(ErrorOf(*r, "CREATE LOGIN x WITH PASSWORD = 'y'").substr(0, 6), "15247:");
}


TEST_F(Procedural, ADeniedRightIsNamedAsSqlServerNamesIt) {
  Rows(*s, "CREATE LOGIN [reader] WITH PASSWORD = N'Read-only-1'; CREATE LOGIN [blind] WITH PASSWORD = N'Blind-pass-1'");
  // Two opposite logins: reader may read but not write, and blind may write but not read.
  Rows(*s, "USE paldbA; CREATE USER [reader] FOR LOGIN [reader]; ALTER ROLE db_datareader ADD MEMBER [reader];"
           "ALTER ROLE db_denydatawriter ADD MEMBER [reader]; CREATE USER [blind] FOR LOGIN [blind];"
           "ALTER ROLE db_denydatareader ADD MEMBER [blind]; ALTER ROLE db_datawriter ADD MEMBER [blind]");
  auto r = server.Connect("reader", "Read-only-1", "paldbA");
  ASSERT_TRUE(r);
  const std::string tail = " permission was denied on the object 'tblAcct', database 'paldbA', schema 'dbo'.";
  struct Case {
    const char* sql;
    std::string want;
  } cases[] = {
      {"INSERT INTO dbo.tblAcct VALUES ('4000', 1)", "229: The INSERT" + tail},
      {"UPDATE tblAcct SET curBal = 0", "229: The UPDATE" + tail},
      {"DELETE paldbA.dbo.tblAcct WHERE strCode = '1000'", "229: The DELETE" + tail},
      {"MERGE tblAcct AS t USING (SELECT '1000' AS k) x ON t.strCode = x.k WHEN MATCHED THEN UPDATE SET curBal = 1;",
       "229: The UPDATE" + tail},
      {"CREATE TABLE #p (k int); INSERT INTO tblAcct EXEC (N'SELECT ''5000'', 1')", "229: The INSERT" + tail},
      {"TRUNCATE TABLE tblAcct", "1088: Cannot find the object \"tblAcct\" because it does not exist or you do not have permissions."},
  };
  // MERGE is refused under the name of the action it would take, here UPDATE. TRUNCATE answers
  // 1088, a text that leaves open whether the table is missing or only closed to the caller. Every
  // case is refused, so the order of the cases does not matter.
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(*r, c.sql), c.want) << c.sql;
  EXPECT_EQ(Scalar(*r, "SELECT COUNT(*) FROM tblAcct"), "3");
  // The same INSERT ... EXEC form works for a session that has the rights, so the refusal above
  // came from the permission and not from the statement.
  EXPECT_EQ(Scalar(*s, "CREATE TABLE #p (k varchar(10), v int); INSERT INTO #p EXEC (N'SELECT strCode, 1 FROM paldbA.dbo.tblAcct');"
                       "SELECT COUNT(*) FROM #p"),
            "3");
  auto b = server.Connect("blind", "Blind-pass-1", "paldbA");
  ASSERT_TRUE(b);
  // The name leaves the schema out, yet the message gives it as dbo, the one it was resolved to.
  EXPECT_EQ(ErrorOf(*b, "SELECT COUNT(*) FROM paldbA..tblAcct"), "229: The SELECT" + tail);
  // A table that does not exist is reported as unknown even to a login that is denied all reading,
  // so the name is resolved before rights are checked.
  EXPECT_EQ(ErrorOf(*b, "SELECT * FROM dbo.tblNone"), "208: Invalid object name 'dbo.tblNone'.");
}

// Rights on single tables and on a schema, as the everyday reporting login gets them in the own
// database: a DENY wins over every GRANT and over db_datawriter.
TEST_F(Procedural, ObjectAndSchemaGrantsAreEnforced) {
  Rows(*s, "USE VORAReports; CREATE TABLE dbo.Kept (x int); CREATE TABLE dbo.Other (x int)");
  // CREATE PROCEDURE has to begin its batch, so after a USE it is wrapped in EXEC to get a batch
  // of its own.
  Rows(*s, "USE VORAReports; EXEC (N'CREATE PROCEDURE dbo.usp_P AS SELECT 7')");
  Rows(*s, "CREATE LOGIN [keeper] WITH PASSWORD = N'Keeper-pass-1'; CREATE LOGIN [writer] WITH PASSWORD = N'Writer-pass-1'");
  Rows(*s, "EXEC [VORAReports].sys.sp_executesql N'CREATE USER [keeper] FOR LOGIN [keeper]; CREATE USER [writer] FOR LOGIN [writer]; "
           "ALTER ROLE db_datareader ADD MEMBER [keeper]; ALTER ROLE db_datawriter ADD MEMBER [writer]; "
           "GRANT SELECT, INSERT, UPDATE, DELETE ON [dbo].[Kept] TO [keeper]; DENY UPDATE ON OBJECT::dbo.Other TO [writer];'");
  Rows(*s, "USE master");
  auto k = server.Connect("keeper", "Keeper-pass-1", "VORAReports");
  ASSERT_TRUE(k);
  EXPECT_EQ(Scalar(*k, "INSERT INTO dbo.Kept VALUES (1); UPDATE dbo.Kept SET x = 2; SELECT x FROM dbo.Kept"), "2");
  // The grant covers dbo.Kept alone; on dbo.Other the keeper has only the reading that
  // db_datareader gives.
  EXPECT_EQ(ErrorOf(*k, "INSERT INTO dbo.Other VALUES (1)"),
            "229: The INSERT permission was denied on the object 'Other', database 'VORAReports', schema 'dbo'.");
  EXPECT_EQ(ErrorOf(*k, "EXEC dbo.usp_P"),
            "229: The EXECUTE permission was denied on the object 'usp_P', database 'VORAReports', schema 'dbo'.");
  // Given while the keeper is already connected, and the checks below use that same session:
  // rights are looked up when a statement runs, not fixed at login.
  Rows(*s, "USE VORAReports; GRANT EXECUTE ON SCHEMA::[dbo] TO [keeper]; DENY DELETE ON [dbo].[Kept] TO [keeper]; USE master");
  EXPECT_EQ(Scalar(*k, "EXEC dbo.usp_P"), "7");
  // The keeper was granted DELETE on this table earlier; the later DENY wins over it.
  EXPECT_EQ(ErrorOf(*k, "DELETE FROM dbo.Kept"),
            "229: The DELETE permission was denied on the object 'Kept', database 'VORAReports', schema 'dbo'.");
  // EXECUTE on the schema does not include the right to change a procedure. The call after it
  // still answers 7, so the body was not replaced.
  EXPECT_FALSE(ErrorOf(*k, "ALTER PROCEDURE dbo.usp_P AS SELECT 8").empty());
  EXPECT_EQ(Scalar(*k, "EXEC dbo.usp_P"), "7");

  auto w = server.Connect("writer", "Writer-pass-1", "VORAReports");
  ASSERT_TRUE(w);
  EXPECT_EQ(Scalar(*w, "INSERT INTO dbo.Other VALUES (1); SELECT COUNT(*) FROM dbo.Other"), "1");
  // The DENY on this one table wins over the general right to write that comes with db_datawriter.
  EXPECT_EQ(ErrorOf(*w, "UPDATE dbo.Other SET x = 3"),
            "229: The UPDATE permission was denied on the object 'Other', database 'VORAReports', schema 'dbo'.");
}

// A procedure owned by dbo reaches the tables and procedures of its own database whatever the
// caller may do there (ownership chaining), denied or not; the text it runs as dynamic SQL, a
// temporary procedure and another database are checked against the caller's rights.
TEST_F(Procedural, ProceduresReachTheirDatabaseThroughTheOwnershipChain) {
  Rows(*s, "USE VORAReports; CREATE TABLE dbo.Secret (x int); INSERT INTO dbo.Secret VALUES (7)");
  for (const char* proc : {"CREATE PROCEDURE dbo.usp_Peek AS SELECT x FROM dbo.Secret",
                           "CREATE PROCEDURE dbo.usp_Bump AS UPDATE dbo.Secret SET x = x + 1",
                           "CREATE PROCEDURE dbo.usp_Hidden AS SELECT x * 10 FROM dbo.Secret",
                           "CREATE PROCEDURE dbo.usp_Nested AS EXEC dbo.usp_Hidden",
                           "CREATE PROCEDURE dbo.usp_Dynamic AS EXEC (N'SELECT x FROM dbo.Secret')",
                           "CREATE PROCEDURE dbo.usp_Other AS UPDATE paldbA.dbo.tblAcct SET curBal = 0"})
  {
    std::string text;
    // The text goes into an N'...' literal, so each quote is doubled: N'SELECT x FROM dbo.Secret'
    // inside usp_Dynamic becomes N''SELECT x FROM dbo.Secret''.
    for (const char* c = proc; *c; c++) text += *c == '\'' ? std::string("''") : std::string(1, *c);
    Rows(*s, "USE VORAReports; EXEC (N'" + text + "')");
  }
  Rows(*s, "CREATE LOGIN [chained] WITH PASSWORD = N'Chained-pass-1'");
  Rows(*s, "EXEC [paldbA].sys.sp_executesql N'CREATE USER [chained] FOR LOGIN [chained]; "
           "ALTER ROLE db_datareader ADD MEMBER [chained]'");
  // EXECUTE is granted on five of the six procedures. usp_Hidden is left out on purpose of the
  // checks below: it must fail when called directly and work through usp_Nested.
  Rows(*s, "EXEC [VORAReports].sys.sp_executesql N'CREATE USER [chained] FOR LOGIN [chained]; "
           "ALTER ROLE db_datareader ADD MEMBER [chained]; GRANT EXECUTE ON dbo.usp_Peek TO [chained]; "
           "GRANT EXECUTE ON dbo.usp_Bump TO [chained]; GRANT EXECUTE ON dbo.usp_Nested TO [chained]; "
           "GRANT EXECUTE ON dbo.usp_Dynamic TO [chained]; GRANT EXECUTE ON dbo.usp_Other TO [chained]; "
           "DENY SELECT, UPDATE ON dbo.Secret TO [chained]'");
  Rows(*s, "USE master");
  auto k = server.Connect("chained", "Chained-pass-1", "VORAReports");
  ASSERT_TRUE(k);
  const std::string denied = " permission was denied on the object 'Secret', database 'VORAReports', schema 'dbo'.";
  EXPECT_EQ(ErrorOf(*k, "SELECT x FROM dbo.Secret"), "229: The SELECT" + denied);
  EXPECT_EQ(ErrorOf(*k, "UPDATE dbo.Secret SET x = 0").substr(0, 4), "229:");
  EXPECT_EQ(ErrorOf(*k, "EXEC dbo.usp_Hidden"),
            "229: The EXECUTE permission was denied on the object 'usp_Hidden', database 'VORAReports', schema 'dbo'.");
  // The SELECT just refused works from inside the procedure, even against an explicit DENY,
  // because the procedure and the table have the same owner.
  EXPECT_EQ(Scalar(*k, "EXEC dbo.usp_Peek"), "7");
  Rows(*k, "EXEC dbo.usp_Bump");
  // usp_Bump has raised the value from 7 to 8, so usp_Hidden gives 8 * 10. The missing EXECUTE
  // right on it is not asked for when the call comes from usp_Nested.
  EXPECT_EQ(Scalar(*k, "EXEC dbo.usp_Nested"), "80");
  EXPECT_EQ(ErrorOf(*k, "EXEC dbo.usp_Dynamic"), "229: The SELECT" + denied);
  // The chain ends at the database: in paldbA the caller's own rights count, and db_datareader
  // does not allow an UPDATE.
  EXPECT_EQ(ErrorOf(*k, "EXEC dbo.usp_Other"),
            "229: The UPDATE permission was denied on the object 'tblAcct', database 'paldbA', schema 'dbo'.");
  // Creating the procedure is allowed because its body is not checked against the caller's rights
  // until it runs, which the next line does.
  EXPECT_EQ(ErrorOf(*k, "CREATE PROCEDURE #peek AS SELECT x FROM VORAReports.dbo.Secret"), "");
  EXPECT_EQ(ErrorOf(*k, "EXEC #peek"), "229: The SELECT" + denied);
  // Exactly one step up from 7: usp_Bump took effect once and the refused UPDATE to 0 did not.
  EXPECT_EQ(Scalar(*s, "SELECT x FROM VORAReports.dbo.Secret"), "8");
}

TEST_F(Procedural, MergeDecidesOnTheRowsAsTheyWere) {
  Rows(*s, "CREATE TABLE #m (k int PRIMARY KEY, v int); INSERT INTO #m VALUES (1, 10), (2, 20), (3, 30)");
  // the row deleted by the first branch does not come back as "not matched"
  EXPECT_EQ(Scalar(*s, R"(MERGE #m AS t USING (VALUES (1, 11), (3, NULL), (4, 40)) AS s(k, v) ON t.k = s.k
      WHEN MATCHED AND s.v IS NULL THEN DELETE
      WHEN MATCHED THEN UPDATE SET t.v = s.v
      WHEN NOT MATCHED BY TARGET THEN INSERT (k, v) VALUES (s.k, s.v);
      SELECT @@ROWCOUNT)"),
            "3");
  EXPECT_EQ(Rows(*s, "SELECT k, v FROM #m ORDER BY k"), (Lines{"1|11", "2|20", "4|40"}));
  // Only the final semicolon is missing; unlike most statements, MERGE requires it.
  EXPECT_EQ(ErrorOf(*s, "MERGE #m AS t USING (SELECT 1 AS k) s ON t.k = s.k WHEN MATCHED THEN DELETE"),
            "10713: A MERGE statement must be terminated by a semi-colon (;).");
}


TEST_F(Procedural, AssignmentOverRowsBuildsUpOrIsRefused) {
  // With += and an ORDER BY the value is built up row by row in that order.
  EXPECT_EQ(Scalar(*s, "DECLARE @s nvarchar(100) = N''; SELECT @s += strCode + N',' FROM paldbA.dbo.tblAcct ORDER BY strCode; SELECT @s"),
            "1000,2000,3000,");
  // A plain assignment over several rows keeps the value of the last one, which the ORDER BY makes
  // 3000.
  EXPECT_EQ(Scalar(*s, "DECLARE @last varchar(10); SELECT @last = strCode FROM paldbA.dbo.tblAcct ORDER BY strCode; SELECT @last"), "3000");
  // Building up without an ORDER BY has no defined order of the pieces, and this engine refuses it
  // with 40000 instead of picking one.
  EXPECT_EQ(ErrorOf(*s, "DECLARE @s nvarchar(100) = N''; SELECT @s = @s + strCode FROM paldbA.dbo.tblAcct").substr(0, 6), "40000:");
  EXPECT_EQ(ErrorOf(*s, "SELECT x FROM (SELECT strCode x FROM paldbA.dbo.tblAcct ORDER BY strCode) d").substr(0, 5), "1033:");
  // TOP gives the inner ORDER BY a meaning, since it decides which row is kept; without it the
  // line above gets 1033.
  EXPECT_EQ(Scalar(*s, "SELECT x FROM (SELECT TOP 1 strCode x FROM paldbA.dbo.tblAcct ORDER BY strCode DESC) d"), "3000");
}


TEST_F(Procedural, TransactionsReachEveryDatabaseAndRollBackTheirTemporaryTables) {
  // a database first used inside the transaction, on a connection that never used it before
  auto fresh = server.Connect("sa", "Secret-123", "VORAReports");
  ASSERT_TRUE(fresh);
  // Scalar gives the last result: the account count would be 3, and the 1 is @@TRANCOUNT. The
  // transaction stays open across the batch for the next line.
  EXPECT_EQ(Scalar(*fresh, "BEGIN TRAN; SELECT COUNT(*) FROM paldbA.dbo.tblAcct; SELECT @@TRANCOUNT"), "1");
  // The ROLLBACK ends the transaction begun in the batch before, so it undoes both the new table
  // and the update in the other database.
  Rows(*fresh, "CREATE TABLE #inTran (x int); UPDATE paldbA.dbo.tblAcct SET curBal = 0; ROLLBACK");
  EXPECT_EQ(ErrorOf(*fresh, "SELECT * FROM #inTran"), "208: Invalid object name '#inTran'.");
  // 10 - 5.5 + 0: the balances are back, where a kept update would give 0.
  EXPECT_EQ(Scalar(*fresh, "SELECT SUM(curBal) FROM paldbA.dbo.tblAcct"), "4.5000");
  // a table variable written in a rolled-back transaction is refused rather than read without its rows
  EXPECT_EQ(ErrorOf(*s, "DECLARE @t TABLE (x int); BEGIN TRAN; INSERT INTO @t VALUES (1); ROLLBACK; SELECT COUNT(*) FROM @t").substr(0, 6),
            "40000:");
}

}  // namespace
}  // namespace sqlstandin::testing

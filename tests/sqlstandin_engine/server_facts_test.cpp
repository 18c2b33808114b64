// What a connection asks of the server before it decides where to keep its data: the engine
// edition, the right to create databases, access to a database, and a transaction that a session
// keeps open across its batches.
#include <gtest/gtest.h>

#include <cstdlib>

#include "harness.h"

namespace sqlstandin::testing {
namespace {

using Lines = std::vector<std::string>;

// Checks the answers a connection gets about the server's edition, its own rights and its open
// transaction, which decide where data can be kept. Each test starts its own server, so logins,
// databases and settings do not carry over. The first compares an administrator with a plain login
// before and after grants, the second changes the edition through the environment, and the third
// follows one session through several batches.
TEST(ServerFacts, EditionRightsAndAccess) {
  TestServer server;
  auto admin = server.Connect();
  ASSERT_TRUE(admin);
  EXPECT_EQ(Scalar(*admin, "SELECT CAST(SERVERPROPERTY('EngineEdition') AS int) + 0"), "3");
  EXPECT_EQ(Scalar(*admin, "SELECT CAST(SERVERPROPERTY('Edition') AS nvarchar(128))"), "Developer Edition (64-bit)");
  Rows(*admin, "CREATE DATABASE VORAReports");
  Rows(*admin, "CREATE LOGIN clerk WITH PASSWORD = N'Clerk-pw-1', CHECK_POLICY = OFF");

  auto clerk = server.Connect("clerk", "Clerk-pw-1");
  ASSERT_TRUE(clerk);
  // HAS_DBACCESS gives NULL for a database that does not exist, so ISNULL turns it into -1 and
  // keeps it apart from 0, no access.
  const std::string ask =
      "SELECT HAS_PERMS_BY_NAME(NULL, NULL, 'CREATE ANY DATABASE'), HAS_DBACCESS('VORAReports'), "
      "ISNULL(HAS_DBACCESS('NoSuchDatabase'), -1)";
  EXPECT_EQ(Scalar(*admin, ask), "1|1|-1");
  EXPECT_EQ(Scalar(*clerk, ask), "0|0|-1");
  EXPECT_EQ(ErrorOf(*clerk, "CREATE DATABASE Mine"), "262: CREATE DATABASE permission denied in database 'master'.");

  Rows(*admin, "GRANT CREATE ANY DATABASE TO clerk");
  // CREATE USER works in the current database, hence the USE before it. The server-wide grant and
  // this user are separate: one gives the first 1 of the next answer, the other the second.
  Rows(*admin, "USE VORAReports; CREATE USER clerk FOR LOGIN clerk; USE master");
  // The session opened before the grants sees them without connecting again.
  EXPECT_EQ(Scalar(*clerk, ask), "1|1|-1");
  EXPECT_EQ(Rows(*clerk, "CREATE DATABASE Mine; SELECT name FROM sys.databases WHERE name = 'Mine'"), (Lines{"Mine"}));
}

TEST(ServerFacts, TheEditionCanBeChosen) {
  struct Case {
    const char* edition;
    std::string answer;
  } cases[] = {{"5", "5|SQL Azure"}, {"4", "4|Express Edition (64-bit)"}};
  for (const Case& c : cases) {
    ::setenv("SQLSTANDIN_ENGINE_EDITION", c.edition, 1);
    // The variable is set only while the server is constructed, so the edition has to be taken up
    // there. It is removed at once to keep it from servers started later.
    TestServer server;
    ::unsetenv("SQLSTANDIN_ENGINE_EDITION");
    auto s = server.Connect();
    ASSERT_TRUE(s);
    EXPECT_EQ(Scalar(*s, "SELECT CAST(SERVERPROPERTY('EngineEdition') AS int), CAST(SERVERPROPERTY('Edition') AS nvarchar(128))"),
              c.answer);
  }
}

TEST(ServerFacts, ATransactionLastsAcrossBatches) {
  TestServer server;
  auto s = server.Connect();
  ASSERT_TRUE(s);
  // The table, its first row and the procedure are made before the transaction, so they outlast
  // the rollback.
  Rows(*s, "CREATE TABLE #defs (k int NOT NULL PRIMARY KEY); INSERT INTO #defs VALUES (1)");
  Rows(*s, "CREATE PROCEDURE #usp_Count AS SELECT COUNT(*) FROM #defs");
  Rows(*s, "BEGIN TRANSACTION");
  EXPECT_EQ(Scalar(*s, "SELECT @@TRANCOUNT"), "1");
  Rows(*s, "INSERT INTO #defs VALUES (2); CREATE TABLE #work (x int); INSERT INTO #work VALUES (7)");
  // a failed statement leaves the transaction open
  EXPECT_EQ(ErrorOf(*s, "SELECT * FROM #nothing").substr(0, 4), "208:");
  EXPECT_EQ(Scalar(*s, "SELECT @@TRANCOUNT"), "1");
  // The procedure runs inside the transaction and counts the uncommitted second row; after the
  // rollback it counts 1.
  EXPECT_EQ(Scalar(*s, "EXEC #usp_Count"), "2");
  Rows(*s, "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION");
  EXPECT_EQ(Scalar(*s, "SELECT @@TRANCOUNT"), "0");
  EXPECT_EQ(Scalar(*s, "EXEC #usp_Count"), "1");
  EXPECT_EQ(Scalar(*s, "SELECT CASE WHEN OBJECT_ID('tempdb..#work') IS NULL THEN 'gone' END"), "gone");
  // nothing to roll back is no error
  Rows(*s, "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION");
  EXPECT_EQ(Scalar(*s, "SELECT @@TRANCOUNT"), "0");
}

}  // namespace
}  // namespace sqlstandin::testing

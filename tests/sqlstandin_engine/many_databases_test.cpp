// One connection over a hundred databases: more than SQLite attaches at once.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "harness.h"

namespace sqlstandin::testing {
namespace {

// Exercises catalog lookups, queries, transactions, savepoints and cancelling across a hundred
// databases from a single session. The databases co1 to co100 are built once and shared by the
// tests, each with a table t holding the rows (1, its own name) and (2, 'x'). overAll writes the
// long T-SQL texts by repeating a pattern per database. Since the data is shared, a test that
// commits a change to t has to put the old value back.
constexpr int kDatabases = 100;

class ManyDatabases : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestServer();
    auto s = server_->Connect();
    for (int i = 1; i <= kDatabases; i++) {
      // A fresh sink per database, so that an error is reported for the round in which it arose.
      RecordingSink sink;
      s->ExecBatch(fmt::format("CREATE DATABASE co{0}; USE co{0}; CREATE TABLE dbo.t (k int PRIMARY KEY, v nvarchar(20));"
                               "INSERT INTO dbo.t VALUES (1, N'co{0}'), (2, N'x')",
                               i),
                   sink);
      ASSERT_TRUE(sink.errors.empty()) << sink.errors[0].text;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // A session per test: temporary tables and an open transaction do not carry over to the next
  // test, though the databases do.
  void SetUp() override { s = server_->Connect(); }

  static TestServer* server_;
  std::unique_ptr<Session> s;
};
TestServer* ManyDatabases::server_ = nullptr;

// The sum of k over every database, as one T-SQL text per database joined by op.
std::string overAll(const std::string& part, const std::string& op, int count = kDatabases) {
  std::string sql;
  // The operator goes between the parts and not after the last. With " UNION ALL " and a count of
  // 2 the pattern "SELECT k FROM co{0}.dbo.t" gives the text for co1, the operator, then the text
  // for co2. fmt::runtime is needed because the pattern is not a compile-time constant, and a
  // literal brace in it would have to be doubled.
  for (int i = 1; i <= count; i++) sql += (i > 1 ? op : "") + fmt::format(fmt::runtime(part), i);
  return sql;
}

TEST_F(ManyDatabases, CatalogFunctionsReachEveryDatabase) {
  // each call inside one running statement, then one statement per database
  EXPECT_EQ(Scalar(*s, "SELECT " + overAll("CASE WHEN OBJECT_ID(N'[co{0}].dbo.t') IS NULL THEN 0 ELSE 1 END", " + ", 14)), "14");
  for (int i = 1; i <= kDatabases; i++) {
    EXPECT_EQ(Scalar(*s, fmt::format("SELECT CASE WHEN OBJECT_ID(N'[co{}].dbo.t') IS NULL THEN 0 ELSE 1 END", i)), "1") << i;
    // COL_LENGTH counts bytes, and nvarchar(20) takes two for each character, hence 40.
    EXPECT_EQ(Scalar(*s, fmt::format("SELECT COL_LENGTH(N'co{}.dbo.t', N'v')", i)), "40") << i;
  }
  EXPECT_EQ(Scalar(*s, "SELECT OBJECT_ID(N'[co5].dbo.missing')"), "NULL");
}

TEST_F(ManyDatabases, OneQueryReadsEveryDatabase) {
  // Each table adds two rows and 1 + 2 = 3 to the sum, so a hundred of them give 200|300.
  EXPECT_EQ(Scalar(*s, "SELECT COUNT(*), SUM(k) FROM (" + overAll("SELECT k FROM co{0}.dbo.t", " UNION ALL ") + ") x"),
            fmt::format("{}|{}", 2 * kDatabases, 3 * kDatabases));
  EXPECT_EQ(Scalar(*s, "SELECT v FROM co77.dbo.t WHERE k = 1"), "co77");
}

TEST_F(ManyDatabases, TransactionReadsEveryDatabaseIntoATemporaryTable) {
  // The temporary table is created before the transaction begins, so the later rollback empties it
  // but does not remove it. In the row with k = 1, v is the database's own name, so the distinct
  // count shows that no database was read twice in place of another.
  std::string sql = "CREATE TABLE #all (db nvarchar(20), k int); BEGIN TRANSACTION;" +
                    overAll("INSERT INTO #all SELECT v, k FROM co{0}.dbo.t WHERE k = 1;", "") +
                    "SELECT COUNT(*), COUNT(DISTINCT db) FROM #all;";
  EXPECT_EQ(Scalar(*s, sql), fmt::format("{}|{}", kDatabases, kDatabases));
  EXPECT_EQ(Scalar(*s, "ROLLBACK; SELECT COUNT(*) FROM #all"), "0");
  // dynamic SQL per database, as the reporting procedures read their companies
  std::string dyn = "BEGIN TRAN; DECLARE @i int = 1, @n int = 0, @sql nvarchar(200);"
                    "WHILE @i <= 100 BEGIN"
                    "  SET @sql = N'SELECT @c = COUNT(*) FROM [co' + CAST(@i AS nvarchar(10)) + N'].dbo.t';"
                    "  DECLARE @c int; EXEC sp_executesql @sql, N'@c int OUTPUT', @c = @c OUTPUT; SET @n += @c; SET @i += 1;"
                    "END; COMMIT; SELECT @n";
  // The loop's end is written as 100 inside the T-SQL text, so it has to change together with
  // kDatabases.
  EXPECT_EQ(Scalar(*s, dyn), std::to_string(2 * kDatabases));
}

TEST_F(ManyDatabases, TransactionWritesManyDatabasesAndRollsBack) {
  std::string writes = overAll("UPDATE co{0}.dbo.t SET v = N'changed' WHERE k = 2;", "");
  auto sink = std::make_unique<RecordingSink>();
  // The count runs inside the open transaction and must see the session's own changes in each of
  // the hundred databases.
  s->ExecBatch("BEGIN TRAN;" + writes + "SELECT SUM(n) FROM (" + overAll("SELECT COUNT(*) AS n FROM co{0}.dbo.t WHERE v = N'changed'", " UNION ALL ") + ") x", *sink);
  ASSERT_TRUE(sink->errors.empty()) << sink->errors[0].text;
  ASSERT_EQ(sink->rows.size(), 1u);
  EXPECT_EQ(sink->rows[0][0], std::to_string(kDatabases));
  // another connection does not see the changes before the commit
  auto other = server_->Connect();
  EXPECT_EQ(Scalar(*other, "SELECT v FROM co3.dbo.t WHERE k = 2"), "x");
  // A rollback has to undo the change in all the databases. One that was left out would raise the
  // sum above 0.
  EXPECT_EQ(Scalar(*s, "ROLLBACK; SELECT SUM(n) FROM (" + overAll("SELECT COUNT(*) AS n FROM co{0}.dbo.t WHERE v = N'changed'", " UNION ALL ") + ") x"), "0");
  EXPECT_EQ(Scalar(*s, "BEGIN TRAN;" + writes + "COMMIT; SELECT SUM(n) FROM (" + overAll("SELECT COUNT(*) AS n FROM co{0}.dbo.t WHERE v = N'changed'", " UNION ALL ") + ") x"),
            std::to_string(kDatabases));
  // The second session was opened before the commit and must see the new value without connecting
  // again.
  EXPECT_EQ(Scalar(*other, "SELECT v FROM co99.dbo.t WHERE k = 2"), "changed");
  // Back to 'x', because the other tests share these tables.
  Rows(*s, overAll("UPDATE co{0}.dbo.t SET v = N'x' WHERE k = 2;", ""));
}

TEST_F(ManyDatabases, SavepointsFailedStatementsAndIdentityFollowTheTransaction) {
  Rows(*s, overAll("IF OBJECT_ID(N'co{0}.dbo.log') IS NULL CREATE TABLE co{0}.dbo.log (id int IDENTITY(1,1) PRIMARY KEY, "
                   "k int NOT NULL UNIQUE);", "", 40));
  // take the first databases into the transaction, so that the later ones are reached the other way
  std::string sql = "BEGIN TRAN;" + overAll("INSERT INTO co{0}.dbo.log (k) VALUES (1);", "", 40);
  // The first forty inserts leave id 1 and k = 1 in each log. The repeated k in co35 fails alone,
  // and the batch goes on. ROLLBACK TRAN half takes back the rows with k = 2 in co36 and co3, but
  // not the earlier ones. The insert into co37 comes after it and gets id 2, which SCOPE_IDENTITY
  // returns.
  RecordingSink sink;
  s->ExecBatch(sql + "INSERT INTO co35.dbo.log (k) VALUES (1); SAVE TRAN half;"
                     "INSERT INTO co36.dbo.log (k) VALUES (2); INSERT INTO co3.dbo.log (k) VALUES (2); ROLLBACK TRAN half;"
                     "INSERT INTO co37.dbo.log (k) VALUES (3); SELECT SCOPE_IDENTITY();",
               sink);
  ASSERT_EQ(sink.errors.size(), 1u);
  EXPECT_EQ(sink.errors[0].number, 2627);  // a duplicate key in a database reached through its own connection
  ASSERT_EQ(sink.rows.size(), 1u);
  EXPECT_EQ(sink.rows[0][0], "2");
  // co35, co36 and co3 keep one row each: the duplicate was refused and the other two inserts were
  // undone. The 2 is the highest id in co37.
  EXPECT_EQ(Scalar(*s, "COMMIT; SELECT (SELECT COUNT(*) FROM co35.dbo.log), (SELECT COUNT(*) FROM co36.dbo.log),"
                       " (SELECT COUNT(*) FROM co3.dbo.log), (SELECT MAX(id) FROM co37.dbo.log)"),
            "1|1|1|2");
  EXPECT_EQ(Scalar(*s, "SELECT @@TRANCOUNT"), "0");
}

TEST_F(ManyDatabases, CancelStopsAStatementOverDatabasesReachedApart) {
  // Writing v = v changes no data but brings twelve databases into the transaction, which stays
  // open after the batch. The long query then uses co60 and co61, which are not among them.
  Rows(*s, "BEGIN TRAN;" + overAll("UPDATE co{0}.dbo.t SET v = v WHERE k = 1;", "", 12));
  RecordingSink sink;
  auto start = std::chrono::steady_clock::now();
  // ExecBatch blocks this thread, so the cancel has to come from another. It waits 300 ms to let
  // the statement get going; the recursion of two billion steps keeps it busy far longer than
  // that.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s->Cancel();
  });
  s->ExecBatch("WITH n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000000000) "
               "SELECT COUNT(*) FROM n JOIN co60.dbo.t x ON x.k = n.i % 2 + 1 JOIN co61.dbo.t y ON y.k = x.k "
               "OPTION (MAXRECURSION 0)",
               sink);
  // The thread uses the session by reference, so it must have ended before the session is used
  // again or the test returns.
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // Cancelling ends the statement but not the transaction, so one level is still open and the
  // ROLLBACK below has something to undo.
  EXPECT_EQ(Scalar(*s, "SELECT @@TRANCOUNT"), "1");
  EXPECT_EQ(Scalar(*s, "ROLLBACK; SELECT v FROM co60.dbo.t WHERE k = 1"), "co60");
}

}  // namespace
}  // namespace sqlstandin::testing

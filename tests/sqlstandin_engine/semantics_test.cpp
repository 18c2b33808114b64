// SQL Server's semantics where the program depends on them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "harness.h"

namespace sqlstandin::testing {
namespace {

// Runs batches of SQL against an in-process test server and compares the rows, messages and error
// numbers that come back with those expected of SQL Server. The fixture gives each test a new
// server and one session, then builds db1 with a table t of four rows, so a test may change or
// delete rows without upsetting another. As the tests use them, Rows gives one string per row,
// Scalar joins the columns of a row with a bar, and ErrorOf gives "number: message", or an empty
// string when nothing failed. Tests about isolation, shared names and parallel writes open further
// sessions on the same server.
class Semantics : public ::testing::Test {
 protected:
  void SetUp() override {
    s = server.Connect();
    ASSERT_TRUE(s);
    Rows(*s, "CREATE DATABASE db1");
    // The USE stays in force for the session, so later batches name t without its database. Row 3
    // is NULL outside its id and name, and rows 1 and 3, like the codes of rows 1 and 2, differ
    // only in case or a trailing blank; many expected counts rest on this.
    Rows(*s, R"(USE db1;
      CREATE TABLE t (id int NOT NULL PRIMARY KEY, name nvarchar(20) NULL, code varchar(10) NULL,
                      amt decimal(19,4) NULL, d date NULL, dt datetime NULL);
      INSERT INTO t VALUES (1, N'alpha', 'A1', 10.5, '2024-01-31', '2024-01-31 10:00'),
                           (2, N'Beta', 'a1 ', -2.25, '20240201', '20240201'),
                           (3, N'ALPHA', NULL, NULL, NULL, NULL),
                           (4, N'gamma', 'B', 0.0001, '2023-12-31', '2023-12-31 23:59:59');)");
  }
  // Declared before the session, so it is destroyed after it: members go in reverse order, and the
  // session never outlives its server.
  TestServer server;
  std::unique_ptr<Session> s;
};

TEST_F(Semantics, TextComparesGroupsAndSortsWithoutCaseOrTrailingBlanks) {
  EXPECT_EQ(Rows(*s, "SELECT id FROM t WHERE name = 'ALPHA' ORDER BY id"), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(Rows(*s, "SELECT id FROM t WHERE code = 'A1' ORDER BY id"), (std::vector<std::string>{"1", "2"}));
  // 'alpha' and 'ALPHA' fall into one group of 2; Beta and gamma make groups of 1.
  EXPECT_EQ(Rows(*s, "SELECT COUNT(*) FROM t GROUP BY name ORDER BY COUNT(*) DESC"), (std::vector<std::string>{"2", "1", "1"}));
  // Row 3 is left out because its name ties with that of row 1, and the order of ties is not
  // fixed.
  EXPECT_EQ(Rows(*s, "SELECT name FROM t WHERE id <> 3 ORDER BY name"), (std::vector<std::string>{"alpha", "Beta", "gamma"}));
  // 'A1' and 'a1 ' count once, 'B' once and the NULL not at all, which gives 2.
  EXPECT_EQ(Rows(*s, "SELECT COUNT(DISTINCT code) FROM t"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(Scalar(*s, "SELECT COUNT(*) FROM t WHERE name LIKE 'AL%' AND name IN ('alpha', 'x')"), "2");
  EXPECT_EQ(Scalar(*s, "SELECT CASE WHEN 'abc' = 'ABC   ' THEN 'same' ELSE 'differ' END"), "same");
  EXPECT_EQ(Scalar(*s, "SELECT MAX(name) FROM t"), "gamma");
}

TEST_F(Semantics, PlusJoinsTextAndAddsNumbersByType) {
  // Two texts are joined, but one int operand turns the other into a number: '1' + 2 is 3. Only an
  // explicit cast to varchar makes the 5 join as text.
  EXPECT_EQ(Scalar(*s, "SELECT '1' + '2', 1 + 2, '1' + 2, N'x' + CAST(5 AS varchar(3))"), "12|3|3|x5");
  EXPECT_EQ(ErrorOf(*s, "SELECT 'a' + 1"), "245: Conversion failed when converting the varchar value 'a' to data type int.");
  EXPECT_EQ(Scalar(*s, "SELECT name + '-' + code FROM t WHERE id = 1"), "alpha-A1");
  // The code of row 3 is NULL, and + carries a NULL through, unlike the CONCAT tested further
  // down.
  EXPECT_EQ(Scalar(*s, "SELECT name + code FROM t WHERE id = 3"), "NULL");
}

// Binary values as SQL Server has them: big-endian integers, + joining bytes, SUBSTRING counting
// bytes, and the digests of HASHBYTES (nvarchar hashed as UTF-16); checked against Python's
// hashlib.
TEST_F(Semantics, BinaryValuesJoinCastAndHash) {
  // Integers fill from the right and lose high bytes: 258 is 0x0102, so binary(1) keeps 02. Binary
  // values are padded on the right instead, so 0x01 becomes 0x010000. The int 7 brings only its
  // own four bytes to varbinary(8). Style 1 writes the 0x prefix and style 2 leaves it out.
  EXPECT_EQ(Scalar(*s, "SELECT CONVERT(varchar(20), CAST(1 AS binary(4)) + 0xAB, 1), CONVERT(varchar(20), CAST(258 AS "
                       "binary(1)), 1), CONVERT(varchar(40), CAST(CAST(1 AS bigint) AS binary(8)), 1), "
                       "CONVERT(varchar(20), CAST(0x01 AS binary(3)), 1), CONVERT(varchar(20), CAST(7 AS varbinary(8)), 1)"),
            "0x00000001AB|0x02|0x0000000000000001|0x010000|0x00000007");
  // A cast to a shorter integer keeps the last bytes, so 0x01FF is 255. SUBSTRING starts at byte 2
  // and takes 0x020304, which is 2*65536 + 3*256 + 4 = 131844. 0x0200 is 1 as a bit although its
  // last byte is zero, and 0xFFFFFFFE reads as two's complement, -2.
  EXPECT_EQ(Scalar(*s, "SELECT CAST(0x8000000A AS int) & 2147483647, CAST(0x01FF AS tinyint), "
                       "CAST(SUBSTRING(0x0102030405, 2, 3) AS int), CAST(0x00 AS bit), CAST(0x0200 AS bit), "
                       "DATALENGTH(0x010203 + 0x04), CAST(0xFFFFFFFE AS int)"),
            "10|255|131844|0|1|4|-2");
  // An unknown algorithm name gives NULL and no error, whereas an argument of a wrong type, as in
  // the next check, is an error.
  EXPECT_EQ(Scalar(*s, "SELECT CONVERT(varchar(50), HASHBYTES('SHA1', 'abc'), 2), "
                       "CONVERT(varchar(80), HASHBYTES('SHA2_256', N'a'), 2), HASHBYTES('NONE', 'abc')"),
            "A9993E364706816ABA3E25717850C26C9CD0D89D|FFE9AAEAA2A2D5048174DF0B80599EF0197EC024C4B051BC9860CFF58EF7F9F3|NULL");
  EXPECT_EQ(ErrorOf(*s, "SELECT HASHBYTES('SHA1', 5)").substr(0, 5), "8116:");
}

// JSON_VALUE with lax paths and ISJSON, as the install script reads the records of earlier versions.
TEST_F(Semantics, JsonValueReadsScalarsOnly) {
  // A lax path that ends on an object, a missing key or a JSON null gives NULL in all three cases.
  // Array positions count from zero, so a[1] is 2. ISJSON refuses the bare scalar 1 and passes a
  // NULL through.
  EXPECT_EQ(Scalar(*s, R"(DECLARE @j nvarchar(200) = N'{"on":true,"n":5,"s":"x","o":{"a":[1,2]},"z":null}';
    SELECT JSON_VALUE(@j, '$.on'), JSON_VALUE(@j, '$.n'), JSON_VALUE(@j, '$.s'), JSON_VALUE(@j, '$.o'),
           JSON_VALUE(@j, 'lax $.o.a[1]'), JSON_VALUE(@j, '$.missing'), JSON_VALUE(@j, '$.z'),
           ISJSON(@j), ISJSON(N'nope'), ISJSON(N'1'), ISJSON(NULL))"),
            "true|5|x|NULL|2|NULL|NULL|1|0|0|NULL");
  // Text that is not JSON and a path without its leading $ are errors of different numbers, even
  // in lax mode.
  EXPECT_EQ(ErrorOf(*s, "SELECT JSON_VALUE(N'nope', '$.a')").substr(0, 6), "13609:");
  EXPECT_EQ(ErrorOf(*s, "SELECT JSON_VALUE(N'{}', 'a')").substr(0, 6), "13607:");
}

TEST_F(Semantics, DateTextComparesWithAndConvertsToDates) {
  EXPECT_EQ(Rows(*s, "SELECT id FROM t WHERE d >= '20240101' ORDER BY id"), (std::vector<std::string>{"1", "2"}));
  // The date text means midnight, so row 1, at 10:00 on that day, is not earlier and only row 4 is
  // left.
  EXPECT_EQ(Rows(*s, "SELECT id FROM t WHERE dt < '2024-01-31' ORDER BY id"), (std::vector<std::string>{"4"}));
  // The date is compared as a datetime at midnight. Row 2 has midnight in both columns; row 1 has
  // 10:00 in dt and fails.
  EXPECT_EQ(Rows(*s, "SELECT id FROM t WHERE d = dt ORDER BY id"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(Scalar(*s, "SELECT CAST('20240229' AS date), CAST('2024-02-29T13:45:10.123' AS datetime)"),
            "2024-02-29|2024-02-29 13:45:10.123");
  EXPECT_EQ(ErrorOf(*s, "SELECT CAST('20240230' AS date)"),
            "241: Conversion failed when converting date and/or time from character string.");
  // DATEDIFF counts the month boundaries crossed, not whole months, so two neighbouring days give
  // 1. DATEADD on a text answers with a datetime, hence the time in the result.
  EXPECT_EQ(Scalar(*s, "SELECT DATEDIFF(month, '2023-12-31', '2024-01-01'), DATEADD(day, 1, '2024-02-28')"),
            "1|2024-02-29 00:00:00.000");
}

TEST_F(Semantics, IntegerDivisionAndDecimalScale) {
  // Integer division cuts toward zero, and the remainder takes the sign of the dividend. For 7 /
  // 2.0 the scale is the larger of 6 and 0 + 2 + 1, so six decimals are printed.
  EXPECT_EQ(Scalar(*s, "SELECT 7 / 2, -7 / 2, 7 % -3, 7 / 2.0"), "3|-3|1|3.500000");
  // Halves round away from zero. 1.005 gives 1.01 only when the value is held as an exact decimal;
  // as a binary double it lies just under the half and would round to 1.00.
  EXPECT_EQ(Scalar(*s, "SELECT CAST(2.345 AS decimal(10,2)), CAST(-2.345 AS decimal(10,2)), CAST(1.005 AS decimal(10,2))"),
            "2.35|-2.35|1.01");
  // The NULL of row 3 counts neither in the sum nor in the divisor: 8.2501 / 3 is 2.750033 at six
  // decimals.
  EXPECT_EQ(Scalar(*s, "SELECT SUM(amt), AVG(amt), MIN(amt) FROM t"), "8.2501|2.750033|-2.2500");
  EXPECT_EQ(Scalar(*s, "SELECT amt * 3 FROM t WHERE id = 1"), "31.5000");
  EXPECT_EQ(Scalar(*s, "SELECT CAST(amt AS decimal(10,1)) FROM t WHERE id = 4"), "0.0");
  // decimal(4,2) leaves two digits before the point, and 123 needs three.
  EXPECT_EQ(ErrorOf(*s, "SELECT CAST(123.45 AS decimal(4,2))"), "8115: Arithmetic overflow error converting numeric to data type numeric.");
}

TEST_F(Semantics, NullInComparisonsAggregatesAndJoins) {
  EXPECT_EQ(Scalar(*s, "SELECT COUNT(*) FROM t WHERE code = NULL"), "0");
  // Rows 1 and 2 pass. Row 3 does not, because NULL <> 'B' is unknown rather than true.
  EXPECT_EQ(Scalar(*s, "SELECT COUNT(*) FROM t WHERE code <> 'B'"), "2");
  EXPECT_EQ(Scalar(*s, "SELECT COUNT(*), COUNT(code), SUM(CASE WHEN code IS NULL THEN 1 ELSE 0 END) FROM t"), "4|3|1");
  // A sum over nothing but NULLs is NULL, not zero.
  EXPECT_EQ(Scalar(*s, "SELECT SUM(amt) FROM t WHERE id = 3"), "NULL");
  // For an id other than 1 the comparison with NULL leaves the NOT IN unknown, so no row passes.
  EXPECT_EQ(Scalar(*s, "SELECT COUNT(*) FROM t WHERE id NOT IN (1, NULL)"), "0");
  EXPECT_EQ(Scalar(*s, "SELECT CONCAT(name, code) FROM t WHERE id = 3"), "ALPHA");
  // a scalar subquery gives one value or none, never the first of several
  EXPECT_EQ(Rows(*s, "SELECT id, (SELECT u.id FROM t u WHERE u.name = t.name AND u.id <> t.id) FROM t ORDER BY id"),
            (std::vector<std::string>{"1|3", "2|NULL", "3|1", "4|NULL"}));
  EXPECT_EQ(ErrorOf(*s, "SELECT (SELECT id FROM t)").substr(0, 4), "512:");
}

TEST_F(Semantics, RowcountFollowsEachStatement) {
  // Rows matched are counted, not rows whose value changed: amt is set to itself and the count is
  // still 3.
  EXPECT_EQ(Scalar(*s, "UPDATE t SET amt = amt WHERE id > 1; SELECT @@ROWCOUNT"), "3");
  EXPECT_EQ(Scalar(*s, "SELECT * FROM t WHERE id = 1; SELECT @@ROWCOUNT"), "1");
  EXPECT_EQ(Scalar(*s, "DELETE FROM t WHERE id = 99; SELECT @@ROWCOUNT"), "0");
  RecordingSink sink;
  // The first insert reports 2 rows. Once NOCOUNT is on, the one row of the last insert is not
  // reported as a count.
  s->ExecBatch("INSERT INTO t (id) VALUES (10), (11); SET NOCOUNT ON; INSERT INTO t (id) VALUES (12)", sink);
  EXPECT_EQ(sink.events, (std::vector<std::string>{"done 2", "done -1"}));
}

TEST_F(Semantics, TemporaryTableBelongsToItsConnection) {
  auto other = server.Connect("sa", "Secret-123", "db1");
  ASSERT_TRUE(other);
  Rows(*s, "CREATE TABLE #work (k int, v nvarchar(10)); INSERT INTO #work VALUES (1, N'x')");
  EXPECT_EQ(Scalar(*s, "SELECT v FROM #work"), "x");
  EXPECT_EQ(ErrorOf(*other, "SELECT v FROM #work"), "208: Invalid object name '#work'.");
  Rows(*other, "CREATE TABLE #work (k int)");  // the same name on another connection is its own table
  // The other connection holds a #work too by now, yet the tempdb name still resolves for this
  // one.
  EXPECT_EQ(Scalar(*s, "SELECT CASE WHEN OBJECT_ID('tempdb..#work') IS NOT NULL THEN 1 ELSE 0 END"), "1");
  // Ending the session drops its #work. The other session still has its own, which the new
  // connection must not see either.
  s.reset();
  auto again = server.Connect("sa", "Secret-123", "db1");
  EXPECT_EQ(ErrorOf(*again, "SELECT * FROM #work"), "208: Invalid object name '#work'.");
}

TEST_F(Semantics, ConstraintNamesOfTemporaryTablesAreSharedByAllConnections) {
  auto other = server.Connect("sa", "Secret-123", "db1");
  ASSERT_TRUE(other);
  Rows(*s, "CREATE TABLE #a (k int CONSTRAINT PK_Work PRIMARY KEY, v int CONSTRAINT DF_Work_v DEFAULT 0)");
  // The names clash between connections whether the constraint stands on a column or on the table,
  // in another letter case, and for a default as well as a key.
  std::pair<const char*, const char*> clash[] = {
      {"CREATE TABLE #b (k int CONSTRAINT PK_Work PRIMARY KEY)", "PK_Work"},
      {"CREATE TABLE #b (k int NOT NULL, CONSTRAINT pk_work PRIMARY KEY (k))", "pk_work"},
      {"CREATE TABLE #b (k int, v int CONSTRAINT DF_Work_v DEFAULT 1)", "DF_Work_v"},
  };
  for (auto [sql, name] : clash) {
    EXPECT_EQ(ErrorOf(*other, sql), fmt::format("2714: There is already an object named '{}' in the database.", name)) << sql;
    // The refused CREATE TABLE must leave no table behind; the next case also creates #b and would
    // otherwise fail for the wrong reason.
    EXPECT_EQ(ErrorOf(*other, "SELECT * FROM #b"), "208: Invalid object name '#b'.") << sql;
  }
  // and within one connection; unnamed keys never clash
  EXPECT_EQ(ErrorOf(*s, "CREATE TABLE #c (k int, CONSTRAINT UQ_Work UNIQUE (k), CONSTRAINT PK_Work PRIMARY KEY (k))"),
            "2714: There is already an object named 'PK_Work' in the database.");
  // UQ_Work came first in the statement that just failed, so this passes only if that failure
  // released both the name and #c.
  EXPECT_EQ(ErrorOf(*s, "CREATE TABLE #c (k int CONSTRAINT UQ_Work UNIQUE)"), "");
  // Only the ALTER fails. The table #a made by the same batch stays, and the later ALTER that
  // succeeds needs it.
  EXPECT_EQ(ErrorOf(*other, "CREATE TABLE #a (k int PRIMARY KEY); ALTER TABLE #a ADD CONSTRAINT UQ_Work UNIQUE (k)"),
            "2714: There is already an object named 'UQ_Work' in the database.");
  // the names go with their table: dropped, or its connection closed
  Rows(*s, "DROP TABLE #c");
  EXPECT_EQ(ErrorOf(*other, "ALTER TABLE #a ADD CONSTRAINT UQ_Work UNIQUE (k)"), "");
  s.reset();
  // PK_Work and DF_Work_v belonged to #a of the closed session. From here on #d holds them, and
  // the real table below may use PK_Work all the same.
  EXPECT_EQ(ErrorOf(*other, "CREATE TABLE #d (k int CONSTRAINT PK_Work PRIMARY KEY, v int CONSTRAINT DF_Work_v DEFAULT 0)"), "");
  // real tables keep to their own database
  EXPECT_EQ(ErrorOf(*other, "CREATE TABLE dbo.Work (k int CONSTRAINT PK_Work PRIMARY KEY)"), "");
}

TEST_F(Semantics, TransactionsRollBackAndCount) {
  EXPECT_EQ(Scalar(*s, "BEGIN TRAN; BEGIN TRAN; SELECT @@TRANCOUNT"), "2");
  // The inner COMMIT only lowers the count from 2 to 1. The deletion stays open to the ROLLBACK,
  // which brings back the four rows and sets the count to 0.
  Rows(*s, "DELETE FROM t; COMMIT");
  EXPECT_EQ(Scalar(*s, "SELECT @@TRANCOUNT, (SELECT COUNT(*) FROM t)"), "1|0");
  Rows(*s, "ROLLBACK");
  EXPECT_EQ(Scalar(*s, "SELECT @@TRANCOUNT, (SELECT COUNT(*) FROM t)"), "0|4");
  EXPECT_EQ(ErrorOf(*s, "COMMIT"), "3902: The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");
  EXPECT_EQ(ErrorOf(*s, "BEGIN TRAN; CREATE DATABASE inTran"),
            "226: CREATE DATABASE statement not allowed within multi-statement transaction.");
  // The refused CREATE DATABASE left the BEGIN TRAN of its batch open, so it is closed here before
  // the next part counts on a clean start.
  Rows(*s, "ROLLBACK");
  // a failed statement in a transaction is undone alone; the transaction goes on
  RecordingSink sink;
  // Id 1 exists already, so the third statement breaks the primary key. The batch goes on to
  // insert 21 and commit.
  s->ExecBatch("BEGIN TRAN; INSERT INTO t (id) VALUES (20); INSERT INTO t (id) VALUES (1); INSERT INTO t (id) VALUES (21); COMMIT", sink);
  ASSERT_EQ(sink.errors.size(), 1u);
  EXPECT_EQ(sink.errors[0].number, 2627);
  EXPECT_EQ(Scalar(*s, "SELECT COUNT(*) FROM t WHERE id IN (20, 21)"), "2");
}

TEST_F(Semantics, ConstraintsAndLengthsAreEnforced) {
  EXPECT_EQ(ErrorOf(*s, "INSERT INTO t (id, code) VALUES (30, 'much too long')").substr(0, 4), "2628");
  EXPECT_EQ(ErrorOf(*s, "INSERT INTO t (name) VALUES (N'x')"),
            "515: Cannot insert the value NULL into column 'id', table 'db1.dbo.t'; column does not allow nulls. INSERT fails.");
  // Three times 'alpha' is 15 characters for a varchar(10). The update must fail rather than cut
  // the text, and the next check finds the old code unchanged.
  EXPECT_EQ(ErrorOf(*s, "UPDATE t SET code = name + name + name WHERE id = 1").substr(0, 4), "2628");
  EXPECT_EQ(Scalar(*s, "SELECT code FROM t WHERE id = 1"), "A1");
}


TEST_F(Semantics, OverflowIsAnErrorNeverAWrongNumber) {
  EXPECT_EQ(ErrorOf(*s, "SELECT 2147483647 + 1"), "8115: Arithmetic overflow error converting expression to data type int.");
  EXPECT_EQ(ErrorOf(*s, "SELECT CAST(9223372036854775807 AS bigint) * 2"),
            "8115: Arithmetic overflow error converting expression to data type bigint.");
  // The sum of an int column is itself an int, so 2147483647 + 1 fails; casting the values before
  // adding, as below, makes room for it.
  EXPECT_EQ(ErrorOf(*s, "SELECT SUM(x) FROM (VALUES (2147483647), (1)) v(x)"),
            "8115: Arithmetic overflow error converting expression to data type int.");
  EXPECT_EQ(Scalar(*s, "SELECT SUM(CAST(x AS bigint)) FROM (VALUES (2147483647), (1)) v(x)"), "2147483648");
}


TEST_F(Semantics, CancelStopsARunningStatementAndTheInterpreter) {
  // A recursive query, an interpreted loop and a wait are three different places in which the
  // cancel has to be noticed. MAXRECURSION 0 lifts the recursion limit, so the query cannot end
  // early with an error of its own.
  for (const char* sql : {"WITH n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000000000) SELECT COUNT(*) FROM n OPTION (MAXRECURSION 0)",
                          "DECLARE @i int = 0; WHILE 1 = 1 SET @i += 1",
                          "WAITFOR DELAY '00:05:00'"}) {
    RecordingSink sink;
    auto start = std::chrono::steady_clock::now();
    // ExecBatch blocks this thread, so the cancel has to come from another. The pause gives the
    // batch time to start.
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      s->Cancel();
    });
    s->ExecBatch(sql, sink);
    // Joined before the checks, so that the cancel is over before the next call uses the session.
    stopper.join();
    // The bound is generous for slow machines but far below the five minutes of the WAITFOR, so
    // passing it means the wait was cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << sql;
    EXPECT_TRUE(sink.errors.empty()) << sql;
    // the next call is not stopped by the cancel that came before it
    EXPECT_EQ(Scalar(*s, "SELECT COUNT(*) FROM t"), "4");
  }
}


TEST_F(Semantics, ConnectionsWriteTheSameTableAtOnce) {
  Rows(*s, "CREATE TABLE dbo.Hits (Id int IDENTITY(1,1) PRIMARY KEY, Who int NOT NULL)");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // The thread number is captured by copy because the loop goes on changing w while the threads
  // run; what is captured by reference lives until they are joined.
  for (int w = 0; w < 6; w++)
    threads.emplace_back([&, w] {
      // Each thread has a session of its own; only the server and the table are shared.
      auto c = server.Connect("sa", "Secret-123", "db1");
      for (int i = 0; i < 40; i++) {
        RecordingSink sink;
        c->ExecBatch(fmt::format("INSERT INTO dbo.Hits (Who) VALUES ({}); SELECT COUNT(*) FROM dbo.Hits WHERE Who = {}", w, w), sink);
        if (!sink.errors.empty()) failures++;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // 6 threads of 40 inserts make 240 rows. As many distinct ids with a maximum of 240 mean that no
  // identity value was given twice or skipped.
  EXPECT_EQ(Scalar(*s, "SELECT COUNT(*), COUNT(DISTINCT Id), MAX(Id) FROM dbo.Hits"), "240|240|240");
}

}  // namespace
}  // namespace sqlstandin::testing

// The real server over the real engine, as every module's tests meet it: the fixture's
// generated login through ODBC and tsql, a wrong password, the catalog, and parameters of every
// type through sp_executesql.
#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "harness.h"
#include "support/sqlstandin.h"

namespace sqlstandin::testing {
namespace {

using lumeo::testsupport::FindStandIn;
using lumeo::testsupport::StandIn;
using Rows = std::vector<std::vector<std::string>>;

StandIn standIn() {
  std::string error;
  auto s = FindStandIn(&error);
  if (!s) ADD_FAILURE() << error;
  return s.value_or(StandIn{});
}

TEST(LiveStandIn, TheGeneratedLoginConnectsAndListsTheDatabases) {
  StandIn s = standIn();
  Odbc db;
  ASSERT_TRUE(db.Connect(s.OdbcConnectionString())) << db.ConnectDiags().at(0).text;
  Rows rows = db.Query("SELECT name FROM sys.databases");
  // Looks for a whole row, so a name that merely contains "master" would not match.
  EXPECT_NE(std::find(rows.begin(), rows.end(), std::vector<std::string>{"master"}), rows.end());
  EXPECT_EQ(db.Query("SELECT DB_NAME()"), (Rows{{"master"}}));

  std::string out = RunTsql(s.port, s.login, s.password, "SELECT name FROM sys.databases\ngo\nexit\n");
  // The line breaks on both sides demand the name on a line of its own, not inside a prompt or a
  // message.
  EXPECT_NE(out.find("\nmaster\n"), std::string::npos) << out;
}

// Each answer must end in a final DONE even when its last token is a message or a change of
// database; without it tsql waits on and loses the batches after it.
TEST(LiveStandIn, BatchesEndingInMessagesOrUseAreAnsweredWhole) {
  StandIn s = standIn();
  // The first three batches end in a PRINT, a RAISERROR of severity 10, which is informational,
  // and a USE. The fourth proves that tsql got past them, and its database column that USE took
  // effect.
  std::string out = RunTsql(s.port, s.login, s.password,
                            "SELECT 'first' AS a; PRINT 'printed'\ngo\n"
                            "SELECT 'second' AS b; RAISERROR('raised', 10, 1)\ngo\n"
                            "SELECT 'third' AS c; USE tempdb\ngo\n"
                            "SELECT 'last' AS d, DB_NAME() AS e\ngo\nexit\n");
  for (const char* want : {"first", "printed", "second", "raised", "third", "last\ttempdb"})
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
}

TEST(LiveStandIn, AWrongPasswordGets18456) {
  StandIn s = standIn();
  Odbc db;
  std::string wrong = s.OdbcConnectionString();
  // Overwrites the first five characters of the password and keeps its length: twelve characters
  // become "wrong" and the last seven. This needs a password of at least five characters, placed
  // directly after "PWD=" without braces.
  wrong.replace(wrong.find("PWD=") + 4, s.password.size(), "wrong" + s.password.substr(5));
  EXPECT_FALSE(db.Connect(wrong));
  auto diags = db.ConnectDiags();
  ASSERT_FALSE(diags.empty());
  EXPECT_EQ(diags[0].native, 18456);
  EXPECT_NE(diags[0].text.find(fmt::format("Login failed for user '{}'.", s.login)), std::string::npos);

  std::string out = RunTsql(s.port, s.login, "wrong", "SELECT 1\ngo\nexit\n");
  EXPECT_NE(out.find(fmt::format("Login failed for user '{}'.", s.login)), std::string::npos) << out;
}

TEST(LiveStandIn, ParametersOfEveryTypeRoundTripThroughSpExecutesql) {
  StandIn s = standIn();
  Odbc db;
  ASSERT_TRUE(db.Connect(s.OdbcConnectionString()));
  SQLHSTMT st = db.Stmt();
  SQLINTEGER i32 = -7;
  // This is 2^53 + 1, which a double cannot hold, so a detour through floating point would change
  // the last digit.
  long long i64 = 9007199254740993LL;
  unsigned char bit = 1;
  double f64 = 2.5;
  char dec[] = "-1234.5678";
  char text[] = "Grüße 日本";
  char ansi[] = "café";
  // Longer than the 4000 characters an nvarchar(n) can hold, and than Fetch's buffer, so it comes
  // back in three pieces: 4095, 4095 and 810.
  std::string longText(9000, 'x');
  SQL_DATE_STRUCT date{2024, 2, 29};
  char ymd[] = "20240229";
  // The fraction is in nanoseconds: 123456700 is .1234567, the full seven digits of datetime2.
  SQL_TIMESTAMP_STRUCT ts{2024, 2, 29, 13, 45, 30, 123456700};
  SQLGUID guid{0x6F9619FF, 0x8B86, 0xD011, {0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF}};
  unsigned char bin[3] = {1, 2, 3};
  SQLINTEGER nullInt = 0;
  // The parameters share these indicators. They and the values are read when the statement runs,
  // so all must stay in scope until the Query below.
  SQLLEN zero = 0, nts = SQL_NTS, three = 3, null = SQL_NULL_DATA;
  InputParams params(st);
  params.Add(SQL_C_LONG, SQL_INTEGER, 0, 0, &i32, &zero);
  params.Add(SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &i64, &zero);
  params.Add(SQL_C_BIT, SQL_BIT, 0, 0, &bit, &zero);
  params.Add(SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &f64, &zero);
  params.Add(SQL_C_CHAR, SQL_DECIMAL, 18, 4, dec, &nts);
  params.Add(SQL_C_CHAR, SQL_WVARCHAR, 50, 0, text, &nts);
  params.Add(SQL_C_CHAR, SQL_VARCHAR, 20, 0, ansi, &nts);
  params.Add(SQL_C_CHAR, SQL_WLONGVARCHAR, longText.size(), 0, longText.data(), &nts);
  params.Add(SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &date, &zero);
  params.Add(SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, ymd, &nts);
  params.Add(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 27, 7, &ts, &zero);
  params.Add(SQL_C_GUID, SQL_GUID, 16, 0, &guid, &zero);
  params.Add(SQL_C_BINARY, SQL_VARBINARY, 3, 0, bin, &three);
  params.Add(SQL_C_LONG, SQL_INTEGER, 0, 0, &nullInt, &null);
  Rows rows = db.Query("SELECT " + params.Markers(", "));
  ASSERT_EQ(rows.size(), 1u);
  // The date bound as a structure and the one bound as the text "20240229" must come back alike.
  // Binary reads as hexadecimal digits.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"-7", "9007199254740993", "1", "2.5", "-1234.5678", "Grüße 日本", "café",
                                               longText, "2024-02-29", "2024-02-29", "2024-02-29 13:45:30.1234567",
                                               "6F9619FF-8B86-D011-B42D-00C04FC964FF", "010203", "NULL"}));
}

TEST(LiveStandIn, PreparedStatementsDescribeTheirColumnsAndRunTwice) {
  StandIn s = standIn();
  Odbc db;
  ASSERT_TRUE(db.Connect(s.OdbcConnectionString()));
  SQLINTEGER id = 0;
  SQLLEN len = 0;
  // Bound once by address: each execution below reads whatever id holds at that moment.
  SQLBindParameter(db.Stmt(), 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &id, 0, &len);
  auto sql = reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT name FROM sys.databases WHERE database_id = ?"));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(db.Stmt(), sql, SQL_NTS)));
  SQLSMALLINT cols = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLNumResultCols(db.Stmt(), &cols)));  // sp_prepare, before any run
  EXPECT_EQ(cols, 1);
  for (SQLINTEGER want : {1, 2}) {
    id = want;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(db.Stmt())));
    EXPECT_EQ(db.Fetch(), (Rows{{want == 1 ? "master" : "tempdb"}}));
    // The cursor must be closed before the statement can be executed again; the plan and the
    // binding stay.
    SQLFreeStmt(db.Stmt(), SQL_CLOSE);
  }
}

TEST(LiveStandIn, ManualCommitModeOpensATransaction) {
  StandIn s = standIn();
  Odbc db;
  ASSERT_TRUE(db.Connect(s.OdbcConnectionString()));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(db.Dbc(), SQL_ATTR_AUTOCOMMIT,
                                              reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)));
  // With autocommit off, the SELECT itself already runs inside a transaction, hence a count of 1.
  EXPECT_EQ(db.Query("SELECT @@TRANCOUNT"), (Rows{{"1"}}));
  EXPECT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, db.Dbc(), SQL_COMMIT)));
  EXPECT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(db.Dbc(), SQL_ATTR_AUTOCOMMIT,
                                              reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0)));
  EXPECT_EQ(db.Query("SELECT @@TRANCOUNT"), (Rows{{"0"}}));
}

TEST(LiveStandIn, ATimeOutCancelsTheStatementAndTheConnectionGoesOn) {
  StandIn s = standIn();
  Odbc db;
  ASSERT_TRUE(db.Connect(s.OdbcConnectionString()));
  // The limit is one second and the delay thirty. The bound of fifteen leaves room for a slow
  // machine, yet cannot be met by a statement that ran to its end.
  SQLSetStmtAttr(db.Stmt(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(db.Exec("WAITFOR DELAY '00:00:30'"), SQL_ERROR);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(db.StmtDiags().at(0).state, "HYT00");
  db.Reset();
  // The timeout is still set here, as Reset leaves statement attributes alone; this query just
  // finishes well within it.
  EXPECT_EQ(db.Query("SELECT 40 + 2"), (Rows{{"42"}}));
}

TEST(LiveStandIn, ManyConnectionsWorkAtOnce) {
  StandIn s = standIn();
  constexpr int kThreads = 12;
  int good = RunConcurrently(s.OdbcConnectionString(), kThreads, 20, [](Odbc& db, int t, int k) {
    // Unique for each thread and iteration, as k stays below 100: thread 3, iteration 7 sends 307
    // and wants 308. An answer delivered to the wrong connection would show.
    SQLINTEGER v = t * 100 + k;
    SQLLEN len = 0;
    SQLBindParameter(db.Stmt(), 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &v, 0, &len);
    bool ok = db.Query("SELECT ? + 1") == Rows{{std::to_string(v + 1)}};
    // The next query has no parameter marker, so the binding to v is dropped first.
    db.Reset();
    return ok && !db.Query("SELECT name FROM sys.databases").empty();
  });
  EXPECT_EQ(good, kThreads);
}

}  // namespace
}  // namespace sqlstandin::testing

// The protocol through the FreeTDS ODBC driver, as the program's own database layer uses it:
// logins, result sets of every type, parameters of every type, OUTPUT values, prepared
// statements, messages, row counts, database changes, transactions, cancel and many
// connections at once.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "harness.h"
#include "tds/types.h"

namespace sqlstandin::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Asks the driver which database it believes is current, without running a statement. The buffer
// starts zeroed, so a failed call reads as an empty string.
std::string catalog(Odbc& db) {
  char buf[256] = {0};
  SQLINTEGER len = 0;
  SQLGetConnectAttr(db.Dbc(), SQL_ATTR_CURRENT_CATALOG, buf, sizeof buf, &len);
  return buf;
}

TEST(OdbcLogin, TheRightPasswordLogsInAndAWrongOneGets18456) {
  FakeServer server;
  {
    Odbc db;
    ASSERT_TRUE(db.Connect(server.ConnectionString("Demo", "APP=lumeo-test")));
    // The engine's own view of the login, after the driver encoded it and the server decoded it.
    LoginRequest seen = server.Engine().LastLogin();
    EXPECT_EQ(seen.user, fake::kUser);
    EXPECT_EQ(seen.password, fake::kPassword);  // non-ASCII and connection-string characters intact
    EXPECT_EQ(seen.database, "Demo");
    EXPECT_EQ(seen.appName, "lumeo-test");
    EXPECT_EQ(catalog(db), "Demo");
  }
  struct Case {
    std::string connection;
    int native;
    std::string text;
  };
  std::string wrong = server.ConnectionString();
  // Changes a single character, so the length and the quoting of the connection string stay as
  // they were and only the password check can fail.
  wrong.replace(wrong.find("Pa55"), 4, "Pa56");
  const Case cases[] = {
      {wrong, 18456, "Login failed for user 'tester'."},
      {server.ConnectionString("NoSuchDb"), 4060,
       "Cannot open database \"NoSuchDb\" requested by the login. The login failed."},
  };
  // Each case gets a new connection object, and the server's error has to be the first diagnostic
  // record. The second case logs in with the right password, so it reaches the database check.
  for (const Case& c : cases) {
    Odbc db;
    EXPECT_FALSE(db.Connect(c.connection));
    auto diags = db.ConnectDiags();
    ASSERT_FALSE(diags.empty());
    EXPECT_EQ(diags[0].native, c.native);
    EXPECT_NE(diags[0].text.find(c.text), std::string::npos) << diags[0].text;
  }
}

TEST(OdbcResults, EveryTypeArrivesWithItsSqlTypeAndValue) {
  FakeServer server;
  Odbc db;
  ASSERT_TRUE(db.Connect(server.ConnectionString()));
  // Exec instead of Query, because the columns are described before the rows are read and the row
  // count is asked for after them.
  ASSERT_TRUE(SQL_SUCCEEDED(db.Exec("SELECT TYPES")));
  struct Want {
    SQLSMALLINT type;
    SQLULEN size;
    SQLSMALLINT digits;
    std::string text;
  };
  std::string hexBytes;
  // All 256 byte values as 512 hexadecimal digits; forty copies below make 20480 digits, or 10240
  // bytes.
  for (int k = 0; k < 256; ++k) hexBytes += fmt::format("{:02x}", k);
  std::string longText, longWide, longHex;
  // 1000 times 10 characters and 1000 times 8. The second takes 12 bytes a time in UTF-8, so
  // characters and bytes cannot be confused unnoticed.
  for (int k = 0; k < 1000; ++k) longText += "long text ", longWide += "ünïcødé ";
  for (int k = 0; k < 40; ++k) longHex += hexBytes;
  // One entry for each column of TypeColumns, in the same order. The size is decimal digits for
  // exact numbers, binary digits (53 and 24) for floating ones and characters for text and dates;
  // 0 stands for a column without a declared maximum.
  const Want want[] = {
      {SQL_BIT, 1, 0, "1"},
      {SQL_TINYINT, 3, 0, "255"},
      {SQL_SMALLINT, 5, 0, "-32768"},
      {SQL_INTEGER, 10, 0, "2147483647"},
      {SQL_BIGINT, 19, 0, "9007199254740993"},
      {SQL_NUMERIC, 38, 4, "1234567890123456789012345678901234.5678"},
      {SQL_NUMERIC, 9, 2, "-12.34"},
      {SQL_DECIMAL, 19, 4, "-1234.5678"},
      {SQL_DECIMAL, 10, 4, "214748.3647"},
      {SQL_DOUBLE, 53, 0, "3.1415926535897931"},
      {SQL_REAL, 24, 0, "1.5"},
      {SQL_CHAR, 5, 0, "ab   "},
      {SQL_VARCHAR, 20, 0, "café €"},
      {SQL_WCHAR, 3, 0, "ä  "},
      {SQL_WVARCHAR, 50, 0, "Grüße 日本 😀"},
      {SQL_VARCHAR, 0, 0, longText},
      {SQL_WVARCHAR, 0, 0, longWide},
      {SQL_BINARY, 4, 0, "01020000"},
      {SQL_VARBINARY, 10, 0, "deadbeef"},
      {SQL_VARBINARY, 0, 0, longHex},
      {SQL_TYPE_DATE, 10, 0, "2024-02-29"},
      {-154, 16, 7, "23:59:59.1234567"},  // SQL_SS_TIME2
      {SQL_TYPE_TIMESTAMP, 23, 3, "2024-02-29 13:45:30.997"},
      {SQL_TYPE_TIMESTAMP, 16, 0, "2024-02-29 13:46:00"},
      {SQL_TYPE_TIMESTAMP, 27, 7, "9999-12-31 23:59:59.9999999"},
      {-155, 30, 3, "2024-03-01 01:30:00.500 +05:30"},  // SQL_SS_TIMESTAMPOFFSET
      {SQL_GUID, 36, 0, "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
  };
  auto cols = fake::TypeColumns();
  // Has to stop the test on a mismatch, as the loops below index want by column number.
  ASSERT_EQ(std::size(want), cols.size());
  // ODBC counts columns from 1, the two tables from 0.
  for (SQLUSMALLINT c = 1; c <= cols.size(); ++c) {
    SCOPED_TRACE(cols[c - 1].name);
    SQLCHAR name[128];
    SQLSMALLINT nameLen, type, digits, nullable;
    SQLULEN size;
    ASSERT_EQ(SQLDescribeCol(db.Stmt(), c, name, sizeof name, &nameLen, &type, &size, &digits, &nullable), SQL_SUCCESS);
    EXPECT_EQ(reinterpret_cast<char*>(name), cols[c - 1].name);
    EXPECT_EQ(type, want[c - 1].type);
    EXPECT_EQ(size, want[c - 1].size);
    EXPECT_EQ(digits, want[c - 1].digits);
    EXPECT_EQ(nullable, SQL_NULLABLE);
  }
  Rows rows = db.Fetch();
  // The first row has the values, the second is NULL in every column.
  ASSERT_EQ(rows.size(), 2u);
  for (size_t c = 0; c < cols.size(); ++c) {
    SCOPED_TRACE(cols[c].name);
    EXPECT_EQ(rows[0][c], want[c].text);
    EXPECT_EQ(rows[1][c], "NULL");
  }
  // The server sends the count behind the rows, so it is read only after Fetch has reached the
  // end.
  SQLLEN count = 0;
  SQLRowCount(db.Stmt(), &count);
  EXPECT_EQ(count, 2);
}

TEST(OdbcResults, LargeResultsCrossManyPacketsWhole) {
  FakeServer server;
  Odbc db;
  ASSERT_TRUE(db.Connect(server.ConnectionString()));
  Rows rows = db.Query("SELECT MANY 5000");
  ASSERT_EQ(rows.size(), 5000u);
  // The last row shows that nothing was lost or shifted on the way, its "ü" that the text is still
  // decoded correctly there.
  EXPECT_EQ(rows[4999], (std::vector<std::string>{"5000", "row 5000 ü"}));
  rows = db.Query("SELECT TYPES");
  ASSERT_EQ(rows.size(), 2u);
  // Columns 15 and 19, counted from 0, are the long text and the long binary, the latter with two
  // digits a byte: 40 times 512.
  EXPECT_EQ(rows[0][15].size(), 10000u);
  EXPECT_EQ(rows[0][19].size(), 20480u);
}

TEST(OdbcResults, ColumnNamesAndEmptyResults) {
  FakeServer server;
  Odbc db;
  ASSERT_TRUE(db.Connect(server.ConnectionString()));
  // The name has non-ASCII letters, a space and brackets, and must come back as plain text with
  // nothing quoted or stripped.
  ASSERT_TRUE(SQL_SUCCEEDED(db.Exec("SELECT NAMED Größe [x]")));
  SQLCHAR name[128];
  SQLSMALLINT nameLen, type, digits, nullable;
  SQLULEN size;
  SQLDescribeCol(db.Stmt(), 1, name, sizeof name, &nameLen, &type, &size, &digits, &nullable);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name)), "Größe [x]");
  EXPECT_EQ(nullable, SQL_NO_NULLS);
  db.Reset();
  ASSERT_TRUE(SQL_SUCCEEDED(db.Exec("SELECT EMPTY")));
  SQLSMALLINT cols = 0;
  SQLNumResultCols(db.Stmt(), &cols);
  // An empty result still has its column; a statement without any result set would report 0
  // columns.
  EXPECT_EQ(cols, 1);
  EXPECT_EQ(SQLFetch(db.Stmt()), SQL_NO_DATA);
}

// A parameter bound through ODBC and what the engine must see of it.
TEST(OdbcParams, EveryTypeReachesTheEngineThroughSpExecutesql) {
  FakeServer server;
  Odbc db;
  ASSERT_TRUE(db.Connect(server.ConnectionString()));
  SQLHSTMT st = db.Stmt();
  SQLINTEGER i32 = -7;
  SQLSMALLINT i16 = 300;
  unsigned char u8 = 200;
  // Above 2^53, so it arrives exact only if it stays an integer all the way.
  long long i64 = 9007199254740993LL;
  unsigned char bit = 1;
  double f64 = 2.5;
  float f32 = 0.25f;
  char dec[] = "-1234.5678";
  SQL_NUMERIC_STRUCT num{};
  // The value is stored with its lowest byte first: 0x3039 is 12345, and scale 2 makes that
  // 123.45. Sign 1 means positive.
  num.precision = 10, num.scale = 2, num.sign = 1, num.val[0] = 0x39, num.val[1] = 0x30;  // 123.45
  char ansi[] = "héllo";
  char wide[] = "Grüße 日本 😀";
  std::string longText(10000, 'x');
  // Must arrive as an empty string and not as NULL. The table below expects a declared length of 1
  // for it.
  char empty[] = "";
  SQL_DATE_STRUCT date{2024, 2, 29};
  char ymd[] = "20240229";
  SQL_TIMESTAMP_STRUCT ts{2024, 2, 29, 13, 45, 30, 123456700};
  SQL_TIME_STRUCT tm{23, 59, 58};
  SQLGUID guid{0x6F9619FF, 0x8B86, 0xD011, {0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF}};
  unsigned char bin[3] = {1, 2, 3};
  SQLINTEGER nullInt = 0;
  SQLLEN zero = 0, nts = SQL_NTS, three = 3, null = SQL_NULL_DATA;
  InputParams params(st);
  params.Add(SQL_C_LONG, SQL_INTEGER, 0, 0, &i32, &zero);
  params.Add(SQL_C_SHORT, SQL_SMALLINT, 0, 0, &i16, &zero);
  params.Add(SQL_C_UTINYINT, SQL_TINYINT, 0, 0, &u8, &zero);
  params.Add(SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &i64, &zero);
  params.Add(SQL_C_BIT, SQL_BIT, 0, 0, &bit, &zero);
  params.Add(SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &f64, &zero);
  params.Add(SQL_C_FLOAT, SQL_REAL, 0, 0, &f32, &zero);
  params.Add(SQL_C_CHAR, SQL_DECIMAL, 18, 4, dec, &nts);
  params.Add(SQL_C_NUMERIC, SQL_NUMERIC, 10, 2, &num, &zero);
  params.Add(SQL_C_CHAR, SQL_VARCHAR, 20, 0, ansi, &nts);
  params.Add(SQL_C_CHAR, SQL_WVARCHAR, 50, 0, wide, &nts);
  params.Add(SQL_C_CHAR, SQL_WLONGVARCHAR, longText.size(), 0, longText.data(), &nts);
  params.Add(SQL_C_CHAR, SQL_WVARCHAR, 0, 0, empty, &nts);
  params.Add(SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &date, &zero);
  params.Add(SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, ymd, &nts);
  params.Add(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 27, 7, &ts, &zero);
  params.Add(SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, 0, &tm, &zero);
  params.Add(SQL_C_GUID, SQL_GUID, 16, 0, &guid, &zero);
  params.Add(SQL_C_BINARY, SQL_VARBINARY, 3, 0, bin, &three);
  params.Add(SQL_C_LONG, SQL_INTEGER, 0, 0, &nullInt, &null);
  const int n = params.Count();
  // A statement with bound parameters travels as a procedure call, not as a batch: the driver
  // numbers the markers @P1, @P2 and so on and declares their types in a second argument.
  ASSERT_TRUE(SQL_SUCCEEDED(db.Exec("ECHO " + params.Markers(" "))));
  Rows echoed = db.Fetch();

  auto calls = server.Engine().Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "sp_executesql");
  const auto& ps = calls[0].params;
  ASSERT_EQ(ps.size(), static_cast<size_t>(n + 2));
  // @stmt and @params come first, unnamed; the values follow in order, also unnamed.
  EXPECT_EQ(ps[0].value.s.substr(0, 13), "ECHO @P1 @P2 ");
  // The first 40 characters are enough to check names, order and types; the cut falls inside
  // BIGINT.
  EXPECT_EQ(ps[1].value.s.substr(0, 40), "@P1 INT,@P2 SMALLINT,@P3 TINYINT,@P4 BIG");
  EXPECT_EQ(ps[2].name, "");

  // Times are compared in nanoseconds since midnight: 13:45:30.1234567 is 49530 seconds and
  // 123456700 ns, so 49530123456700.
  constexpr int64_t s = 1000000000LL;
  struct Want {
    TypeId type;
    int length;
    int64_t i;
    double f;
    int64_t dec;
    std::string text;
    int32_t days;
    int64_t nanos;
    bool null;
  };
  int32_t leap = tds::DaysFromCivil(2024, 2, 29);
  // Entries follow the order of the Add calls above. dec is the number without its decimal point:
  // -1234.5678 with scale 4 is -12345678.
  const Want want[] = {
      {TypeId::Int, 0, -7, 0, 0, "", 0, 0, false},
      {TypeId::SmallInt, 0, 300, 0, 0, "", 0, 0, false},
      {TypeId::TinyInt, 0, 200, 0, 0, "", 0, 0, false},
      {TypeId::BigInt, 0, 9007199254740993LL, 0, 0, "", 0, 0, false},
      {TypeId::Bit, 0, 1, 0, 0, "", 0, 0, false},
      {TypeId::Float, 0, 0, 2.5, 0, "", 0, 0, false},
      {TypeId::Real, 0, 0, 0.25, 0, "", 0, 0, false},
      {TypeId::Decimal, 0, 0, 0, -12345678, "", 0, 0, false},
      {TypeId::Decimal, 0, 0, 0, 12345, "", 0, 0, false},
      {TypeId::VarChar, 20, 0, 0, 0, "héllo", 0, 0, false},
      {TypeId::NVarChar, 50, 0, 0, 0, "Grüße 日本 😀", 0, 0, false},
      {TypeId::NVarChar, -1, 0, 0, 0, longText, 0, 0, false},
      {TypeId::NVarChar, 1, 0, 0, 0, "", 0, 0, false},
      {TypeId::Date, 0, 0, 0, 0, "", leap, 0, false},
      {TypeId::Date, 0, 0, 0, 0, "", leap, 0, false},
      {TypeId::DateTime2, 0, 0, 0, 0, "", leap, (13 * 3600 + 45 * 60 + 30) * s + 123456700, false},
      {TypeId::Time, 0, 0, 0, 0, "", 0, (23 * 3600 + 59 * 60 + 58) * s, false},
      {TypeId::UniqueIdentifier, 0, 0, 0, 0, "6F9619FF-8B86-D011-B42D-00C04FC964FF", 0, 0, false},
      {TypeId::VarBinary, 3, 0, 0, 0, "\x01\x02\x03", 0, 0, false},
      {TypeId::Int, 0, 0, 0, 0, "", 0, 0, true},
  };
  ASSERT_EQ(std::size(want), static_cast<size_t>(n));
  for (int p = 0; p < n; ++p) {
    SCOPED_TRACE(p + 1);
    // Skips the statement and the declarations: want[0] belongs to ps[2].
    const Param& got = ps[p + 2];
    const Want& w = want[p];
    EXPECT_EQ(got.type.id, w.type);
    // A length of 0 in the table means that the length is not checked.
    if (w.length) {
      EXPECT_EQ(got.type.length, w.length);
    }
    EXPECT_EQ(got.value.null, w.null);
    EXPECT_FALSE(got.output);
    EXPECT_EQ(got.value.i, w.i);
    EXPECT_EQ(got.value.f, w.f);
    EXPECT_TRUE(got.value.dec == w.dec);
    EXPECT_EQ(got.value.s, w.text);
    EXPECT_EQ(got.value.days, w.days);
    EXPECT_EQ(got.value.nanos, w.nanos);
  }
  // The decimal parameters keep the precision and scale the client declared.
  EXPECT_EQ(ps[9].type.precision, 18);
  EXPECT_EQ(ps[9].type.scale, 4);
  // ps[9] and ps[10] are the eighth and ninth parameters added, the decimal sent as text and the
  // numeric structure.
  EXPECT_EQ(ps[10].type.scale, 2);
  // And the echo of them comes back as they went.
  ASSERT_EQ(echoed.size(), 1u);
  // The echoed row has no statement or declarations in front, so its indexes are two lower than
  // those of ps: column 7 here is ps[9].
  EXPECT_EQ(echoed[0][0], "-7");
  EXPECT_EQ(echoed[0][7], "-1234.5678");
  EXPECT_EQ(echoed[0][10], "Grüße 日本 😀");
  EXPECT_EQ(echoed[0][13], "2024-02-29");
  EXPECT_EQ(echoed[0][15], "2024-02-29 13:45:30.1234567");
  EXPECT_EQ(echoed[0][19], "NULL");
}

TEST(OdbcParams, OutputParametersComeBackAsReturnValues) {
  FakeServer server;
  Odbc db;
  ASSERT_TRUE(db.Connect(server.ConnectionString()));
  SQLHSTMT st = db.Stmt();
  // {? = call ...}: the status comes from RETURNSTATUS, the others from RETURNVALUE.
  SQLINTEGER status = 0, io = 41;
  char text[64] = "abc";
  SQLLEN statusLen = 0, ioLen = 0, textLen = SQL_NTS;
  // The return status takes ODBC parameter 1 but is not an argument of the procedure, so the
  // engine sees only two parameters in the call.
  SQLBindParameter(st, 1, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &status, 0, &statusLen);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT_OUTPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &io, 0, &ioLen);
  SQLBindParameter(st, 3, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_WVARCHAR, 60, 0, text, sizeof text, &textLen);
  SQLRETURN r = db.Exec("{? = call usp_echo(?, ?)}");
  ASSERT_TRUE(SQL_SUCCEEDED(r) || r == SQL_NO_DATA);
  // ODBC fills output parameters reliably only once all results are consumed, so they are drained
  // before status, io and text are compared.
  while (SQLMoreResults(st) == SQL_SUCCESS) {}
  EXPECT_EQ(status, 7);
  // The engine changes OUTPUT values, 41 to 42 and "abc" to "abc!", so an untouched buffer cannot
  // pass for a returned one.
  EXPECT_EQ(io, 42);
  EXPECT_STREQ(text, "abc!");
  auto calls = server.Engine().Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "usp_echo");
  ASSERT_EQ(calls[0].params.size(), 2u);
  EXPECT_TRUE(calls[0].params[0].output);
  // Removes the three old bindings before five new ones are made on the same statement.
  db.Reset();

  // sp_executesql with OUTPUT parameters, called as a procedure (in a plain statement the
  // driver declares OUTPUT parameters without OUTPUT and reads nothing back): a pure OUTPUT
  // one arrives as NULL of its type.
  char stmt[] = "ECHO";
  char decl[] = "@a int, @b int OUTPUT, @c datetime2 OUTPUT";
  SQLINTEGER a = 5, b = 10;
  SQL_TIMESTAMP_STRUCT when{};
  SQLLEN stmtLen = SQL_NTS, declLen = SQL_NTS, aLen = 0, bLen = 0, whenLen = 0;
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_WVARCHAR, 100, 0, stmt, 0, &stmtLen);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_WVARCHAR, 100, 0, decl, 0, &declLen);
  SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &a, 0, &aLen);
  SQLBindParameter(st, 4, SQL_PARAM_INPUT_OUTPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &b, 0, &bLen);
  SQLBindParameter(st, 5, SQL_PARAM_OUTPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 27, 7, &when, 0, &whenLen);
  r = db.Exec("{call sp_executesql(?, ?, ?, ?, ?)}");
  ASSERT_TRUE(SQL_SUCCEEDED(r)) << db.StmtDiags().at(0).text;
  Rows rows = db.Fetch();
  // Only the input parameter comes back as a row; the OUTPUT ones follow later, so b and when are
  // not read until this loop is done.
  while (SQLMoreResults(st) == SQL_SUCCESS) {}
  EXPECT_EQ(rows, (Rows{{"5"}}));
  EXPECT_EQ(b, 11);
  EXPECT_EQ(when.year, 9999);  // the canned datetime2
  // The fraction is in nanoseconds, so seven nines give 999999900.
  EXPECT_EQ(when.fraction, 999999900u);
  calls = server.Engine().Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].name, "sp_executesql");
  EXPECT_EQ(calls[1].params[1].value.s, decl);
  // Arguments 0 and 1 are the statement and its declarations and 2 is @a, so 3 and 4 are @b and
  // @c.
  EXPECT_TRUE(calls[1].params[3].output);
  EXPECT_TRUE(calls[1].params[4].output);
  EXPECT_TRUE(calls[1].params[4].value.null);
}

TEST(OdbcPrepared, PreparedStatementsArriveAsPrepexecExecuteAndUnprepare) {
  FakeServer server;
  {
    Odbc db;
    ASSERT_TRUE(db.Connect(server.ConnectionString()));
    SQLINTEGER v = 42;
    SQLLEN len = 0;
    SQLBindParameter(db.Stmt(), 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &v, 0, &len);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(db.Stmt(), reinterpret_cast<SQLCHAR*>(const_cast<char*>("ECHO ?")), SQL_NTS)));
    // The first round prepares and runs in one call, the second reuses the handle. v is bound by
    // address, so a new value needs no new binding.
    for (int k = 0; k < 2; ++k) {
      v = 42 + k;
      ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(db.Stmt())));
      EXPECT_EQ(db.Fetch(), (Rows{{std::to_string(42 + k)}}));
      SQLFreeStmt(db.Stmt(), SQL_CLOSE);
    }
  }
  // Read after the block has closed the connection, because sp_unprepare is sent only when the
  // statement handle is freed.
  auto calls = server.Engine().Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].name, "sp_prepexec");
  EXPECT_TRUE(calls[0].params[0].output);  // the handle
  // sp_prepexec takes the declarations before the statement text, the opposite of sp_executesql.
  EXPECT_EQ(calls[0].params[1].value.s, "@P1 INT");
  EXPECT_EQ(calls[0].params[2].value.s, "ECHO @P1");
  EXPECT_EQ(calls[1].name, "sp_execute");
  EXPECT_EQ(calls[1].params[0].value.i, 1);  // the handle sp_prepexec returned
  EXPECT_EQ(calls[1].params[1].value.i, 43);
  EXPECT_EQ(calls[2].name, "sp_unprepare");

  // Asking for the columns before the first execution prepares with sp_prepare.
  server.Engine().Forget();
  {
    Odbc db;
    ASSERT_TRUE(db.Connect(server.ConnectionString()));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(db.Stmt(), reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT MANY 2")), SQL_NTS)));
    SQLSMALLINT cols = -1;
    // The statement is never executed: asking for its column count is what makes the driver
    // prepare it.
    SQLNumResultCols(db.Stmt(), &cols);
  }
  calls = server.Engine().Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].name, "sp_prepare");
  ASSERT_EQ(calls[0].params.size(), 4u);
  EXPECT_TRUE(calls[0].params[1].value.null);  // no parameters
  EXPECT_EQ(calls[0].params[3].value.i, 1);    // options: describe the result
}

TEST(OdbcMessages, ErrorsAndInfoCarryNumberAndText) {
  FakeServer server;
  Odbc db;
  ASSERT_TRUE(db.Connect(server.ConnectionString()));
  // This goes as a plain batch. The same word with a parameter, further down, takes the procedure
  // path and gets another error number, which tells the two apart.
  EXPECT_EQ(db.Exec("RAISE"), SQL_ERROR);
  auto diags = db.StmtDiags();
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].native, 208);
  EXPECT_EQ(diags[0].state, "42S02");
  EXPECT_NE(diags[0].text.find("Invalid object name 'nosuch'."), std::string::npos);
  db.Reset();

  // A printed message is no error: the call succeeds with information, and the text waits as a
  // diagnostic record of the general warning state.
  EXPECT_EQ(db.Exec("PRINT héllo"), SQL_SUCCESS_WITH_INFO);
  diags = db.StmtDiags();
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].state, "01000");
  EXPECT_NE(diags[0].text.find("héllo"), std::string::npos);
  db.Reset();

  // A result, a count, an error and a result after it: each in its place.
  ASSERT_EQ(db.Exec("MULTI"), SQL_SUCCESS);
  // Fetch leaves the cursor open. Closing it here would discard the three results still to come.
  EXPECT_EQ(db.Fetch(), (Rows{{"1"}}));
  SQLLEN count = -1;
  EXPECT_EQ(SQLMoreResults(db.Stmt()), SQL_SUCCESS);
  SQLRowCount(db.Stmt(), &count);
  EXPECT_EQ(count, 4);
  // The error takes a place of its own in the sequence and does not end it; the next call still
  // finds a result.
  EXPECT_EQ(SQLMoreResults(db.Stmt()), SQL_ERROR);
  EXPECT_EQ(db.StmtDiags().at(0).native, 208);
  EXPECT_EQ(SQLMoreResults(db.Stmt()), SQL_SUCCESS);
  EXPECT_EQ(db.Fetch(), (Rows{{"after"}}));
  EXPECT_EQ(SQLMoreResults(db.Stmt()), SQL_NO_DATA);
  db.Reset();

  // An error inside sp_executesql.
  SQLINTEGER v = 1;
  SQLLEN len = 0;
  SQLBindParameter(db.Stmt(), 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &v, 0, &len);
  EXPECT_EQ(db.Exec("RAISE ?"), SQL_ERROR);
  EXPECT_EQ(db.StmtDiags().at(0).native, 245);
  db.Reset();

  // A value wider than its column stops the result with SQL Server's overflow error.
  ASSERT_TRUE(SQL_SUCCEEDED(db.Exec("SELECT OVERFLOW")));
  // The first row fits and arrives. The error comes with the second, after part of the result has
  // already been delivered.
  ASSERT_EQ(SQLFetch(db.Stmt()), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(db.Stmt()), SQL_ERROR);
  EXPECT_EQ(db.StmtDiags().at(0).native, 8115);
}

TEST(OdbcRowCounts, StatementsReportTheRowsTheyTouched) {
  FakeServer server;
  Odbc db;
  ASSERT_TRUE(db.Connect(server.ConnectionString()));
  SQLLEN count = -1;
  ASSERT_TRUE(SQL_SUCCEEDED(db.Exec("UPDATE t")));
  SQLRowCount(db.Stmt(), &count);
  // A plain batch reports 3 rows and the parameterised one below 5, so a count left over from the
  // first statement would be noticed.
  EXPECT_EQ(count, 3);
  db.Reset();
  SQLINTEGER v = 1;
  SQLLEN len = 0;
  SQLBindParameter(db.Stmt(), 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &v, 0, &len);
  ASSERT_TRUE(SQL_SUCCEEDED(db.Exec("UPDATE t SET x = ?")));
  SQLRowCount(db.Stmt(), &count);
  EXPECT_EQ(count, 5);
}

TEST(OdbcDatabase, UseChangesTheDatabaseTheDriverReports) {
  FakeServer server;
  Odbc db;
  ASSERT_TRUE(db.Connect(server.ConnectionString()));
  EXPECT_TRUE(SQL_SUCCEEDED(db.Exec("USE master")));
  db.Reset();
  EXPECT_EQ(catalog(db), "master");
  EXPECT_EQ(db.Exec("USE nosuch"), SQL_ERROR);
  EXPECT_EQ(db.StmtDiags().at(0).native, 911);
  db.Reset();
  // A failed USE must leave the driver's idea of the current database as it was.
  EXPECT_EQ(catalog(db), "master");
}

TEST(OdbcTransactions, ManualCommitModeBeginsCommitsAndRollsBack) {
  FakeServer server;
  Odbc db;
  ASSERT_TRUE(db.Connect(server.ConnectionString()));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(db.Dbc(), SQL_ATTR_AUTOCOMMIT,
                                              reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)));
  EXPECT_EQ(db.Query("SELECT TRANCOUNT"), (Rows{{"1"}}));
  // A commit opens the next transaction in the same request, so the rollback right after it has
  // one to end and the count below is 1 again.
  EXPECT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, db.Dbc(), SQL_COMMIT)));
  EXPECT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, db.Dbc(), SQL_ROLLBACK)));
  EXPECT_EQ(db.Query("SELECT TRANCOUNT"), (Rows{{"1"}}));
  EXPECT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(db.Dbc(), SQL_ATTR_AUTOCOMMIT,
                                              reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0)));
  EXPECT_EQ(db.Query("SELECT TRANCOUNT"), (Rows{{"0"}}));
  // The driver sends transaction manager requests, which arrive as these statements; note
  // that switching autocommit back on rolls the open transaction back.
  EXPECT_EQ(server.Engine().Batches(),
            (std::vector<std::string>{"BEGIN TRANSACTION", "SELECT TRANCOUNT", "COMMIT TRANSACTION; BEGIN TRANSACTION",
                                      "ROLLBACK TRANSACTION; BEGIN TRANSACTION", "SELECT TRANCOUNT",
                                      "ROLLBACK TRANSACTION", "SELECT TRANCOUNT"}));
}

TEST(OdbcCancel, CancelAndTimeoutStopTheStatementAndKeepTheConnection) {
  FakeServer server;
  Odbc db;
  ASSERT_TRUE(db.Connect(server.ConnectionString()));
  // Exec blocks this thread, so the cancel has to come from another one; ODBC allows SQLCancel to
  // be called that way. The 200 ms give the statement time to start.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    SQLCancel(db.Stmt());
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(db.Exec("WAITFOR"), SQL_ERROR);
  // Joined before the diagnostics are read, so that no other thread is still using the statement
  // handle.
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(db.StmtDiags().at(0).state, "HY008");
  EXPECT_EQ(server.Engine().cancels, 1);
  db.Reset();
  EXPECT_EQ(db.Query("SELECT MANY 2").size(), 2u);

  SQLSetStmtAttr(db.Stmt(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0);
  EXPECT_EQ(db.Exec("WAITFOR"), SQL_ERROR);
  EXPECT_EQ(db.StmtDiags().at(0).state, "HYT00");
  // A timeout reaches the engine as a cancel too; only the state that the driver reports differs.
  EXPECT_EQ(server.Engine().cancels, 2);
  db.Reset();
  EXPECT_EQ(db.Query("SELECT MANY 2").size(), 2u);

  // Closing a cursor in the middle of a long result stops the rest of it.
  SQLSetStmtAttr(db.Stmt(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0);
  // The timeout was set back to 0, no limit, because it outlives Reset and would otherwise apply
  // to this long result.
  ASSERT_TRUE(SQL_SUCCEEDED(db.Exec("SELECT MANY 2000000")));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(db.Stmt())));
  SQLCancel(db.Stmt());
  db.Reset();
  // Exactly three rows: leftovers of the abandoned result must not turn up in the next one.
  EXPECT_EQ(db.Query("SELECT MANY 3").size(), 3u);
}

TEST(OdbcConcurrency, ManyConnectionsWorkAtOnce) {
  FakeServer server;
  constexpr int kThreads = 16;
  int good = RunConcurrently(server.ConnectionString(), kThreads, 10, [](Odbc& db, int t, int k) {
    // Differs for every thread and iteration, since k stays below 100, so an echo sent to the
    // wrong connection fails the comparison.
    SQLINTEGER v = t * 100 + k;
    SQLLEN len = 0;
    SQLBindParameter(db.Stmt(), 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &v, 0, &len);
    bool ok = db.Query("ECHO ?") == Rows{{std::to_string(v)}};
    db.Reset();
    // Each round uses both paths: a procedure call with a parameter, then a batch with 300 rows.
    return ok && db.Query("SELECT MANY 300").size() == 300;
  });
  EXPECT_EQ(good, kThreads);
  // Every session ends with its connection.
  for (int k = 0; k < 200 && server.Engine().openSessions > 0; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A session may end slightly after its client has disconnected, so the loop above allows up to
  // 200 times 10 ms, two seconds, before this check.
  EXPECT_EQ(server.Engine().openSessions, 0);
}

}  // namespace
}  // namespace sqlstandin::testing

// Queries as the program sends them: names, joins, grouping, catalog views and the errors of
// what SQL Server refuses.
#include <gtest/gtest.h>

#include "harness.h"

namespace sqlstandin::testing {
namespace {

// Fixture for the tests below. Googletest builds a new object for every test, so each one starts
// with its own server, a session and the same seeded tables, and rows written by one test never
// reach the next. SetUp leaves the session in paldbA, which is why the tests can use unqualified
// table names.
class Query : public ::testing::Test {
 protected:
  void SetUp() override {
    s = server.Connect();
    // A fatal assertion in SetUp makes googletest skip the test body, so a failed connection can't
    // lead to a null session being dereferenced.
    ASSERT_TRUE(s);
    // The order of creation matters: the system databases take ids 1 to 4, so paldbA gets 5, the
    // value a later DB_ID case expects. The second name has spaces to exercise bracketed names.
    Rows(*s, R"(
      CREATE DATABASE paldbA;
      CREATE DATABASE [pal db B];
    )");
    // The rows are picked for the expectations below. Identity numbers them 1 to 4, the dates use
    // three literal forms, and 'B' and 'b  ' are equal only when case and trailing blanks are
    // ignored. Row 3 alone has a NULL intDept and strRef. Changing a row shifts counts and sums in
    // several tests.
    Rows(*s, R"(
      USE paldbA;
      CREATE TABLE dbo.tblCompany (strName nvarchar(120) NULL, dtmYearStart datetime NULL);
      INSERT INTO tblCompany VALUES (N'Acme Ltd  ', '20240401');
      CREATE TABLE tblJournalEnt (
        intID int IDENTITY(1,1) NOT NULL CONSTRAINT PK_tblJournalEnt PRIMARY KEY,
        strAcct varchar(20) NOT NULL, dtmDate datetime NOT NULL, curAmount decimal(19,4) NOT NULL DEFAULT 0,
        intDept int NULL, strRef nvarchar(30) NULL);
      CREATE INDEX IX_Journal_Acct ON tblJournalEnt (strAcct, dtmDate);
      INSERT INTO tblJournalEnt (strAcct, dtmDate, curAmount, intDept, strRef) VALUES
        ('1000', '2024-01-15', 100.50, 1, N'a'),
        ('1000', '20240220', -20.25, 2, N'B'),
        ('2000', '2024-02-21T10:30:00', 7, NULL, NULL),
        ('abc', '2024-03-01', 0.3333, 1, N'b  ');
    )");
  }
  // Declared before the session, because members are destroyed in reverse order: the session goes
  // first, while its server still exists.
  TestServer server;
  std::unique_ptr<Session> s;
};

// Each case compares the complete list of rows in order, with the columns of a row joined by '|'
// and NULL written as a word. A query without ORDER BY therefore also pins the order in which the
// engine happens to return its rows.
TEST_F(Query, CasesGiveTheRowsSqlServerGives) {
  struct Case {
    const char* sql;
    std::vector<std::string> rows;
  };
  // Many values follow from type rules. 7.0 / 2 has the minimum division scale of six digits,
  // giving 3.500000; decimal(5,2) times decimal(5,1) adds the scales, 2 + 1, giving 2.500; ROUND
  // keeps the scale of its input, so 2.345 becomes 2.350. COL_LENGTH counts bytes, so
  // nvarchar(120) is 240. The sum for account 1000 is 100.50 - 20.25 = 80.25, shown with the
  // column's four decimals.
  std::vector<Case> cases = {
      {"SELECT strName FROM paldbA.dbo.tblCompany", {"Acme Ltd  "}},
      {"SELECT COUNT(*) FROM paldbA..tblJournalEnt", {"4"}},
      {"SELECT TOP (2) intID FROM [paldbA].[dbo].[tblJournalEnt] ORDER BY intID DESC", {"4", "3"}},
      {"SELECT strAcct, SUM(curAmount) AS s FROM tblJournalEnt GROUP BY strAcct ORDER BY 1", {"1000|80.2500", "2000|7.0000", "abc|0.3333"}},
      {"SELECT COUNT(*) FROM tblJournalEnt WHERE strRef = 'b'", {"2"}},
      {"SELECT COUNT(*) FROM tblJournalEnt WHERE strAcct = 'ABC '", {"1"}},
      {"SELECT COUNT(*) FROM tblJournalEnt WHERE dtmDate >= '20240201' AND dtmDate < '2024-03-01'", {"2"}},
      {"SELECT 7 / 2, 7 % 3, 7.0 / 2, 'a' + 'b', 1 + '2'", {"3|1|3.500000|ab|3"}},
      {"SELECT NULL + 'x', ISNULL(NULL, 5), COALESCE(NULL, NULL, 'z'), NULLIF(1, 1)", {"NULL|5|z|NULL"}},
      {"SELECT CONVERT(varchar(8), CAST('20240131' AS date), 112), CONVERT(varchar(11), CAST('2024-01-05' AS datetime), 106)",
       {"20240131|05 Jan 2024"}},
      {"SELECT CONVERT(varchar(19), CAST('2024-01-05 13:04:05' AS datetime), 120), CONVERT(varchar(10), CAST('2024-01-05' AS date), 23)",
       {"2024-01-05 13:04:05|2024-01-05"}},
      {"SELECT name FROM sys.databases WHERE database_id > 4 ORDER BY name", {"pal db B", "paldbA"}},
      {"SELECT t.name FROM paldbA.sys.tables t ORDER BY t.name", {"tblCompany", "tblJournalEnt"}},
      {"SELECT COLUMN_NAME, DATA_TYPE FROM [paldbA].INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = 'tblCompany' ORDER BY ORDINAL_POSITION",
       {"strName|nvarchar", "dtmYearStart|datetime"}},
      {"SELECT CASE WHEN curAmount > 50 THEN 'big' WHEN curAmount < 0 THEN 'neg' ELSE 'small' END FROM tblJournalEnt ORDER BY intID",
       {"big", "neg", "small", "small"}},
      {"SELECT strAcct, ROW_NUMBER() OVER (PARTITION BY strAcct ORDER BY dtmDate) FROM tblJournalEnt ORDER BY intID",
       {"1000|1", "1000|2", "2000|1", "abc|1"}},
      {"WITH x AS (SELECT strAcct a, curAmount c FROM tblJournalEnt) SELECT a FROM x WHERE c > 0 UNION SELECT 'zz' ORDER BY a",
       {"1000", "2000", "abc", "zz"}},
      // a bare NULL takes its type from the other branches
      {"SELECT N'x' AS a, 1 AS k UNION ALL SELECT NULL, 2 UNION ALL SELECT N'yy', NULL ORDER BY 1", {"NULL|2", "x|1", "yy|NULL"}},
      {"SELECT NULL AS a UNION SELECT 'x' UNION SELECT NULL", {"NULL", "x"}},
      {"SELECT STRING_AGG(strAcct, ',') WITHIN GROUP (ORDER BY intID DESC) FROM tblJournalEnt", {"abc,2000,1000,1000"}},
      {"SELECT j.strAcct FROM tblJournalEnt j CROSS JOIN tblCompany c WHERE j.intDept IS NULL", {"2000"}},
      {"SELECT DB_NAME(), DB_ID('paldbA'), OBJECT_ID('dbo.tblNothing'), COL_LENGTH('tblCompany', 'strName')", {"paldbA|5|NULL|240"}},
      {"SELECT LEN('ab  '), DATALENGTH(N'ab'), LEFT('abcdef', 2), RIGHT('abcdef', 2), SUBSTRING('abcdef', 2, 3), CHARINDEX('C', 'abcabc')",
       {"2|4|ab|ef|bcd|3"}},
      {"SELECT REPLACE('aXbx', 'x', '-'), REPLICATE('ab', 3), QUOTENAME('a]b'), STUFF('abcdef', 2, 3, 'X'), UPPER('ä'), CONCAT('a', NULL, 1)",
       {"a-b-|ababab|[a]]b]|aXef|Ä|a1"}},
      {"SELECT DATEADD(month, 1, CAST('2024-01-31' AS date)), DATEDIFF(day, '2024-01-01', '2024-03-01'), EOMONTH('2024-02-10'), DATEFROMPARTS(2024, 12, 31)",
       {"2024-02-29|60|2024-02-29|2024-12-31"}},
      {"SELECT DATEADD(day, 1, CAST('9999-12-30' AS date)), DATEADD(day, -1, CAST('0001-01-02' AS date))",
       {"9999-12-31|0001-01-01"}},
      {"SELECT YEAR('2024-05-06'), MONTH('2024-05-06'), DAY('2024-05-06'), DATEPART(quarter, '2024-05-06')", {"2024|5|6|2"}},
      {"SELECT ROUND(2.345, 2), ROUND(-2.345, 2), FLOOR(-1.5), CEILING(1.2), ABS(-3)", {"2.350|-2.350|-2|2|3"}},
      {"SELECT value FROM STRING_SPLIT(N'a,,B', N',')", {"a", "", "B"}},
      {"SELECT COUNT(*) FROM tblJournalEnt WHERE strAcct IN (SELECT value FROM STRING_SPLIT('1000;abc', ';'))", {"3"}},
      {"SELECT CAST(10 AS decimal(10,2)) / 3, CAST(1 AS decimal(5,2)) * CAST(2.5 AS decimal(5,1))", {"3.333333|2.500"}},
  };
  // All cases share one session and only read, so their order is free. EXPECT lets the loop go on
  // after a mismatch, and the streamed SQL tells which case failed.
  for (auto& c : cases) EXPECT_EQ(Rows(*s, c.sql), c.rows) << c.sql;
}

// Errors are compared as "number: message", so the wording counts as much as the number. Number
// 40000 marks features the engine declines by name, in contrast to the SQL Server numbers of the
// other cases.
TEST_F(Query, RefusesWhatSqlServerRefuses) {
  struct Case {
    const char* sql;
    const char* error;
  };
  // The UNION ALL case fails because int outranks varchar, so 'x' has to be converted. The DATEADD
  // cases sit at the edge of each type: datetime begins in 1753, so one year before 1753-06-01 is
  // out of range though a date could hold it, and 2147483647 days checks that a huge count is
  // caught too.
  std::vector<Case> cases = {
      {"SELECT * FROM tblJournalEnt LIMIT 5", "102: Incorrect syntax near 'LIMIT'."},
      {"SELECT 'a' || 'b'", "102: Incorrect syntax near '|'."},
      {"SELECT * FROM tblMissing", "208: Invalid object name 'tblMissing'."},
      {"SELECT * FROM paldbA.dbo.tblMissing", "208: Invalid object name 'paldbA.dbo.tblMissing'."},
      {"SELECT strNope FROM tblCompany", "207: Invalid column name 'strNope'."},
      {"SELECT \"abc\"", "207: Invalid column name 'abc'."},
      {"SELECT strAcct, COUNT(*) FROM tblJournalEnt", "8120: Column 'tblJournalEnt.strAcct' is invalid in the select list because it is not contained in either an aggregate function or the GROUP BY clause."},
      {"SELECT 1/0", "8134: Divide by zero error encountered."},
      {"SELECT CAST('abc' AS int)", "245: Conversion failed when converting the varchar value 'abc' to data type int."},
      {"SELECT 'x' UNION ALL SELECT CAST(NULL AS int)", "245: Conversion failed when converting the varchar value 'x' to data type int."},
      {"SELECT FOO(1)", "195: 'FOO' is not a recognized built-in function name."},
      {"SELECT * FROM tblJournalEnt j CROSS APPLY (SELECT 1 x) y", "40000: The stand-in SQL Server does not support CROSS APPLY and OUTER APPLY."},
      {"SELECT STUFF((SELECT ',' + strAcct FROM tblJournalEnt FOR XML PATH('')), 1, 1, '')", "40000: The stand-in SQL Server does not support FOR XML."},
      {"GO", "102: Incorrect syntax near 'GO'."},
      // A date moved past the type's range is refused, never wrapped to the other end.
      {"SELECT DATEADD(day, 1, CAST('9999-12-31' AS date))", "517: Adding a value to a 'date' column caused an overflow."},
      {"SELECT DATEADD(day, -1, CAST('0001-01-01' AS date))", "517: Adding a value to a 'date' column caused an overflow."},
      {"SELECT DATEADD(year, -1, CAST('1753-06-01' AS datetime))", "517: Adding a value to a 'datetime' column caused an overflow."},
      {"SELECT DATEADD(month, 1, CAST('9999-12-01' AS date))", "517: Adding a value to a 'date' column caused an overflow."},
      {"SELECT DATEADD(day, 2147483647, CAST('2024-01-01' AS date))", "517: Adding a value to a 'date' column caused an overflow."},
      {"SELECT DATEADD(second, 1, CAST('9999-12-31 23:59:59' AS datetime2))", "517: Adding a value to a 'datetime2' column caused an overflow."},
  };
  for (auto& c : cases) EXPECT_EQ(ErrorOf(*s, c.sql), c.error) << c.sql;
}


// The steps build on each other: each one relies on the rows left by those before it, so they
// can't be reordered or run alone.
TEST_F(Query, DataStatementsWithJoinsDefaultsAndIdentity) {
  // The primary key is on Name, not on the identity column, so duplicates are judged by name while
  // Id just records insertion order.
  Rows(*s, R"(
    CREATE TABLE dbo.Settings (Id int IDENTITY(1,1) NOT NULL, Name nvarchar(100) NOT NULL,
      Value nvarchar(max) NULL, UpdatedAt datetime NOT NULL CONSTRAINT DF_Settings_At DEFAULT (GETDATE()),
      UpdatedBy nvarchar(128) NULL DEFAULT SUSER_SNAME(), CONSTRAINT PK_Settings PRIMARY KEY (Name));
    INSERT INTO Settings (Name, Value) VALUES (N'a', N'1');
    INSERT INTO Settings (Name, Value) SELECT N'b', N'2' UNION ALL SELECT N'c', NULL;)");
  // The identity runs on across separate statements and across the rows of INSERT ... SELECT.
  // UpdatedBy was never supplied, so "sa" shows that the SUSER_SNAME() default was evaluated.
  EXPECT_EQ(Rows(*s, "SELECT Id, Name, UpdatedBy FROM Settings ORDER BY Id"),
            (std::vector<std::string>{"1|a|sa", "2|b|sa", "3|c|sa"}));
  // SCOPE_IDENTITY is read in the same batch as the insert it reports on.
  EXPECT_EQ(Scalar(*s, "INSERT INTO Settings (Name) VALUES (N'd'); SELECT SCOPE_IDENTITY()"), "4");
  EXPECT_EQ(Scalar(*s, "SELECT COUNT(*) FROM Settings WHERE UpdatedAt > '2000-01-01'"), "4");
  // N'A' collides with the existing N'a' because key comparison ignores case. No later check reads
  // an Id number, so whether the refused insert uses up an identity value isn't pinned here.
  EXPECT_EQ(ErrorOf(*s, "INSERT INTO Settings (Name) VALUES (N'A')"),
            "2627: Violation of PRIMARY KEY constraint 'PK_Settings'. Cannot insert duplicate key in object 'dbo.Settings'.");
  // UPDATE and DELETE through joins, with the target named by its alias
  Rows(*s, "CREATE TABLE #map (n nvarchar(10), v nvarchar(10)); INSERT INTO #map VALUES (N'A', N'x'), (N'B', N'y')");
  // The names in #map are upper case and still match 'a' and 'b', giving two updated rows.
  // @@ROWCOUNT must directly follow the UPDATE, since the next statement would replace it.
  EXPECT_EQ(Scalar(*s, "UPDATE st SET Value = m.v FROM Settings st JOIN #map m ON m.n = st.Name; SELECT @@ROWCOUNT"), "2");
  EXPECT_EQ(Rows(*s, "SELECT Value FROM Settings ORDER BY Id"), (std::vector<std::string>{"x", "y", "NULL", "NULL"}));
  // Both a and b join to #map, but the WHERE on the joined table leaves only b to delete, so three
  // of the four rows remain.
  Rows(*s, "DELETE st FROM Settings AS st INNER JOIN #map m ON m.n = st.Name WHERE m.v = 'y'");
  EXPECT_EQ(Scalar(*s, "SELECT COUNT(*) FROM Settings"), "3");
  // MERGE keyed by name: update what matches, insert the rest
  Rows(*s, R"(MERGE dbo.Settings AS t USING (SELECT N'a' AS Name, N'new' AS Value UNION ALL SELECT N'e', N'5') AS s
      ON t.Name = s.Name WHEN MATCHED THEN UPDATE SET Value = s.Value
      WHEN NOT MATCHED THEN INSERT (Name, Value) VALUES (s.Name, s.Value);)");
  // a matched and was overwritten, e was inserted. c and d have no source row and stay as they
  // were, because the MERGE has no clause for rows missing from the source.
  EXPECT_EQ(Rows(*s, "SELECT Name, Value FROM Settings ORDER BY Name"),
            (std::vector<std::string>{"a|new", "c|NULL", "d|NULL", "e|5"}));
  // SELECT INTO a temporary table, ALTER TABLE ADD, DROP TABLE
  Rows(*s, "SELECT Name, LEN(Name) AS L INTO #copy FROM Settings WHERE Value IS NULL");
  EXPECT_EQ(Rows(*s, "SELECT Name, L FROM #copy ORDER BY Name"), (std::vector<std::string>{"c|1", "d|1"}));
  Rows(*s, "ALTER TABLE Settings ADD Extra int NOT NULL DEFAULT 7, Note varchar(5) NULL");
  // The rows that already existed get 7 in the NOT NULL column through its default, and NULL in
  // the nullable one.
  EXPECT_EQ(Scalar(*s, "SELECT MIN(Extra), MAX(Note) FROM Settings"), "7|NULL");
  EXPECT_EQ(Scalar(*s, "SELECT COL_LENGTH('dbo.Settings', 'Note'), COL_LENGTH('dbo.Settings', 'Nope')"), "5|NULL");
  Rows(*s, "DROP TABLE IF EXISTS #copy; DROP TABLE dbo.Settings");
  // The CASE has no ELSE, so a table that still existed would give NULL instead of 'gone'.
  EXPECT_EQ(Scalar(*s, "SELECT CASE WHEN OBJECT_ID('dbo.Settings', 'U') IS NULL THEN 'gone' END"), "gone");
}

// Drives the procedures as remote calls and checks the exact sequence of events a client would
// receive, then repeats sp_executesql from T-SQL.
TEST_F(Query, ParametersOfSpExecuteSqlByPositionAndName) {
  auto param = [](const char* name, SqlType t, Value v, bool out = false) {
    Param p;
    p.name = name;
    p.type = t;
    p.value = v;
    p.output = out;
    return p;
  };
  Value stmt, decl, acct, from, n;
  stmt.null = decl.null = acct.null = from.null = n.null = false;
  stmt.s = "SELECT @P3 = COUNT(*) FROM tblJournalEnt WHERE strAcct = @P1 AND dtmDate >= @P2; SELECT @P3 AS n";
  decl.s = "@P1 NVARCHAR(20),@P2 DATE,@P3 INT OUTPUT";
  acct.s = "1000";
  from.days = 738915;  // 2024-02-01
  // Set back to null after the shared line above cleared it: @P3 is an output, and the call must
  // fill it without an incoming value.
  n.null = true;
  // The order is fixed: statement, declaration, then the values in declared order. All names are
  // empty, so position alone binds them.
  std::vector<Param> ps = {param("", {TypeId::NVarChar, -1, 0, 0}, stmt), param("", {TypeId::NVarChar, -1, 0, 0}, decl),
                           param("", {TypeId::NVarChar, 20, 0, 0}, acct), param("", {TypeId::Date, 3, 0, 0}, from),
                           param("", {TypeId::Int, 4, 10, 0}, n, true)};
  RecordingSink sink;
  s->ExecRpc("sp_executesql", ps, sink);
  // The assigning SELECT sends no result set, so just the second one appears. Of the two rows of
  // account 1000 only the February 20 one passes the date filter, hence 1. Output values come
  // after the results and before the return status, and this one has no name because it was sent
  // without one.
  EXPECT_EQ(sink.events, (std::vector<std::string>{"cols n:int", "row 1", "end 1", "out =1", "return 0"}));
  // the procedure's own parameters go by position whatever a client names them; values by name
  for (const char* stmtName : {"@statement", "@stmt", "@sql"}) {
    // @P2 is sent before @P1 on purpose: binding these values by position would swap the date and
    // the account.
    std::vector<Param> named = {param(stmtName, {TypeId::NVarChar, -1, 0, 0}, stmt), param("@parameters", {TypeId::NVarChar, -1, 0, 0}, decl),
                                param("@P2", {TypeId::Date, 3, 0, 0}, from), param("@P1", {TypeId::NVarChar, 20, 0, 0}, acct),
                                param("@P3", {TypeId::Int, 4, 10, 0}, n, true)};
    for (const char* proc : {"sp_executesql", "sys.sp_executesql", "[paldbA].[sys].[sp_executesql]"}) {
      RecordingSink byName;
      s->ExecRpc(proc, named, byName);
      // The output now carries the name it was sent with, unlike in the positional call.
      EXPECT_EQ(byName.events, (std::vector<std::string>{"cols n:int", "row 1", "end 1", "out @P3=1", "return 0"})) << stmtName << " " << proc;
    }
  }
  // This database has no tblJournalEnt, so the next call can succeed only if the statement runs in
  // paldbA.
  Rows(*s, "USE [pal db B]");
  RecordingSink inDb;
  s->ExecRpc("paldbA..sp_executesql", ps, inDb);  // runs in the database it names
  EXPECT_EQ(inDb.events, (std::vector<std::string>{"cols n:int", "row 1", "end 1", "out =1", "return 0"}));
  // Goes back so that the unqualified table names below resolve again.
  Rows(*s, "USE paldbA");
  // prepared: sp_prepare answers the handle and the columns, sp_execute runs it
  Value handle, opts, decl2, stmt2;
  decl2.null = stmt2.null = opts.null = false;
  decl2.s = "@P1 NVARCHAR(20)";
  stmt2.s = "SELECT intID, curAmount FROM tblJournalEnt WHERE strAcct = @P1 ORDER BY intID";
  opts.i = 1;
  // Here the order is handle, declaration, statement, options, so the declaration precedes the
  // statement, the reverse of sp_executesql.
  std::vector<Param> prep = {param("", {TypeId::Int, 4, 10, 0}, handle, true), param("", {TypeId::NVarChar, -1, 0, 0}, decl2),
                             param("", {TypeId::NVarChar, -1, 0, 0}, stmt2), param("", {TypeId::Int, 4, 10, 0}, opts)};
  RecordingSink ps2;
  s->ExecRpc("sp_prepare", prep, ps2);
  // Preparing describes the columns but runs nothing, hence "end 0" with no row events.
  EXPECT_EQ(ps2.events, (std::vector<std::string>{"out =1", "cols intID:int,curAmount:decimal(19,4)", "end 0", "return 0"}));
  Value h1;
  h1.null = false;
  // The handle is written out as 1, the value the event list above has just confirmed, rather than
  // read from the sink. Preparing another statement earlier in this test could change it.
  h1.i = 1;
  std::vector<Param> ex = {param("", {TypeId::Int, 4, 10, 0}, h1), param("", {TypeId::NVarChar, 20, 0, 0}, acct)};
  RecordingSink es;
  s->ExecRpc("sp_execute", ex, es);
  EXPECT_EQ(es.events, (std::vector<std::string>{"cols intID:int,curAmount:decimal(19,4)", "row 1|100.5000", "row 2|-20.2500",
                                                 "end 2", "return 0"}));
  // The statement is described, not run, so @a needs no value. Each row gives hidden flag,
  // ordinal, name, nullability, type id, type name, length in bytes, precision and scale;
  // nvarchar(30) therefore reports 60.
  EXPECT_EQ(Rows(*s, "EXEC sp_describe_first_result_set N'SELECT intID, strRef AS r FROM tblJournalEnt WHERE strAcct = @a', N'@a varchar(20)'"),
            (std::vector<std::string>{"0|1|intID|0|56|int|4|10|0", "0|2|r|1|231|nvarchar(30)|60|0|0"}));
  // the same by name, from T-SQL
  EXPECT_EQ(Scalar(*s, R"(DECLARE @c int;
      EXEC sp_executesql N'SELECT @cnt = COUNT(*) FROM dbo.tblJournalEnt WHERE strRef = @r', N'@r nvarchar(10), @cnt int OUTPUT',
           @r = N'B', @cnt = @c OUTPUT;
      SELECT @c)"), "2");
}

// Runs every prefix of one batch, so the text breaks off inside strings, brackets, keywords and
// blocks. Any SQL error is acceptable; what fails the test is an error text that reports an
// internal failure.
TEST_F(Query, EveryCutOfABatchGetsAnAnswerOrAnError) {
  // The text is plain ASCII, so a cut at any byte never splits a character. Constructs added here
  // are covered at all their cut points without further code.
  const std::string batch = R"(DECLARE @n int = 0; SELECT TOP (2) j.strAcct, SUM(j.curAmount) AS s,
    CASE WHEN COUNT(*) > 1 THEN N'many' ELSE 'one' END FROM [paldbA].dbo.tblJournalEnt j
    WHERE j.dtmDate BETWEEN '20240101' AND '2024-12-31' AND j.strRef LIKE N'[ab]%' GROUP BY j.strAcct
    HAVING SUM(j.curAmount) <> 0 ORDER BY 2 DESC; WITH c AS (SELECT 1 AS k UNION ALL SELECT 2)
    SELECT k FROM c ORDER BY 99999999999999999999; EXEC sp_executesql N'SELECT @a', N'@a int', @a = 1;
    BEGIN TRY SELECT CAST('x' AS int) END TRY BEGIN CATCH SELECT ERROR_MESSAGE() END CATCH)";
  for (size_t n = 1; n <= batch.size(); n++) {
    RecordingSink sink;
    s->ExecBatch(batch.substr(0, n), sink);
    // SQL Server's own errors only, never a fault of the stand-in
    for (auto& e : sink.errors)
      EXPECT_TRUE(e.text.find("stand-in SQL Server failed") == std::string::npos &&
                  e.text.find("could not run") == std::string::npos)
          << e.text << "\n in: " << batch.substr(0, n);
    // Ends any transaction a prefix may have left open, so it can't affect the next one. Errors
    // from this call land in the sink after the check and are not examined.
    s->ExecBatch("IF @@TRANCOUNT > 0 ROLLBACK", sink);
  }
  // Shows that the session still answers after all the cuts and that no prefix changed the row
  // count.
  EXPECT_EQ(Scalar(*s, "SELECT COUNT(*) FROM tblJournalEnt"), "4");
}

// A client may send any depth of nesting: beyond what SQL Server takes it is refused with 191,
// never by running the server out of stack.
TEST_F(Query, NestingTooDeepIsRefusedNotFatal) {
  auto rep = [](const std::string& x, int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += x;
    return r;
  };
  constexpr int n = 100000;
  std::string joins;
  // Numbering starts at 1 because the query that uses this text already has t0; each alias must be
  // unique.
  for (int i = 1; i < n; i++) joins += " JOIN (SELECT 1 AS x) t" + std::to_string(i) + " ON 1 = 1";
  // Covers nesting written as such, like brackets and BEGIN blocks, and flat chains such as + 1 or
  // UNION ALL, which can become equally deep when each operator wraps what came before. The minus
  // signs are separated by blanks because "--" would start a comment.
  const std::string cases[] = {
      "SELECT " + rep("(", n) + "1" + rep(")", n),
      "SELECT " + rep("- ", n) + "1",
      "SELECT 1 WHERE " + rep("NOT ", n) + "1 = 1",
      rep("IF 1 = 1 ", n) + "SELECT 1",
      rep("BEGIN ", n) + "SELECT 1" + rep(" END", n),
      "SELECT 1" + rep(" + 1", n),
      "SELECT 1 WHERE 1 = 1" + rep(" OR 1 = 1", n),
      "SELECT 1" + rep(" UNION ALL SELECT 1", n),
      "SELECT " + rep("(SELECT ", n) + "1" + rep(")", n),
      "SELECT 1 FROM " + rep("(", n) + "(SELECT 1 AS x) t" + rep(")", n),
      "SELECT 1 FROM (SELECT 1 AS x) t0" + joins,
  };
  // Just the number is compared, so the wording of the message is free. The failure text is cut to
  // 40 characters because these statements run to hundreds of thousands.
  for (const auto& sql : cases)
    EXPECT_EQ(ErrorOf(*s, sql).substr(0, 4), "191:") << sql.substr(0, 40);
  // The other side of the limit: 200 levels must still work, on the same session that has just
  // refused the deep ones.
  EXPECT_EQ(Scalar(*s, "SELECT " + rep("(", 200) + "40 + 2" + rep(")", 200)), "42");
  EXPECT_EQ(Scalar(*s, rep("IF 1 = 1 ", 200) + "SELECT 7"), "7");
  // A chain of 400 UNION ALL must pass as well: the first SELECT plus 400 more gives 401 rows.
  EXPECT_EQ(Scalar(*s, "SELECT COUNT(*) FROM (SELECT 1 AS x" + rep(" UNION ALL SELECT 1", 400) + ") u"), "401");
}

}  // namespace
}  // namespace sqlstandin::testing

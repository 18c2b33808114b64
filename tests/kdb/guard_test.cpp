#include "kdb/guard.h"

#include <gtest/gtest.h>

namespace lumeo::kdb {
namespace {

struct Case {
  const char* sql;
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
    {"DECLARE @s nvarchar(max) = N'DELETE FROM ' + N'dbo.x'; EXEC sp_executesql @s", "DELETE DBO.X"},
    // Dynamic SQL inside dynamic SQL is read as well.
    {"EXEC ('EXEC (''DELETE FROM dbo.x'')')", "DELETE DBO.X"},
    {"EXEC ('EXEC (''SELECT 1'')')", nullptr},
    {"EXEC #p 'COMMIT'", "COMMIT"},
    {"SELECT 'COMMIT'", nullptr},
    {"CREATE PROCEDURE #p AS SELECT 'x'; EXEC ('SELECT 1')", nullptr},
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

TEST(Guard, EdgeCases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sql);
    auto st = CheckReadOnly(c.sql);
    if (!c.refused) {
      EXPECT_TRUE(st) << st.error().text();
      continue;
    }
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(kErrWrite));
    ASSERT_NE(st.error().As<ErrWrite>(), nullptr);
    EXPECT_EQ(st.error().As<ErrWrite>()->What, c.refused);
  }
}

TEST(Guard, RefusalWording) {
  auto st = CheckReadOnly("UPDATE dbo.tblX SET a = 1");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(),
            "VORA Lumeo only reads this server; it refused to send a statement that would change it "
            "(UPDATE DBO.TBLX)");
}

TEST(Guard, LexerKinds) {
  auto toks = Lex("select [a]]b], \"x\"\"y\", #t, ##g, @v, @@rowcount, #@x, N'it''s', n'u', 'v' , é1 $x");
  std::vector<Tok> want = {
      {tokWord, "SELECT"}, {tokQuoted, "a]b"},   {tokSymbol, ","},    {tokQuoted, "x\"y"},
      {tokSymbol, ","},    {tokTemp, "#t"},      {tokSymbol, ","},    {tokGlobalTemp, "##g"},
      {tokSymbol, ","},    {tokVar, "@v"},       {tokSymbol, ","},    {tokVar, "@@rowcount"},
      {tokSymbol, ","},    {tokVar, "#@x"},      {tokSymbol, ","},    {tokString, "it's"},
      {tokSymbol, ","},    {tokString, "u"},     {tokSymbol, ","},    {tokString, "v"},
      {tokSymbol, ","},    {tokWord, "é1"},      {tokWord, "$X"},
  };
  EXPECT_EQ(toks, want);
  // Unterminated literals and names run to the end of the text.
  EXPECT_EQ(Lex("SELECT 'abc"), (std::vector<Tok>{{tokWord, "SELECT"}, {tokString, "abc"}}));
  EXPECT_EQ(Lex("[abc"), (std::vector<Tok>{{tokQuoted, "abc"}}));
}

}  // namespace
}  // namespace lumeo::kdb

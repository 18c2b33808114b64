// Every batch of a hosted session passes the read-only guard: the carried install scripts as hosted
// mode replays them (their definition tables and procedures turned into temporary ones), and a
// script of the same shape for as long as the program carries none.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "base/embed.h"
#include "kdb/guard.h"

namespace lumeo::kdb {
namespace {

// The batches of a script: split at lines that hold only GO.
std::vector<std::string> splitAtGo(std::string_view script) {
  // The GO lines themselves go into no batch, and the lines between them keep their order and get
  // a newline each. A script that ends in "GO\n" yields one more batch that holds a single
  // newline; hostedBatches drops it as blank.
  std::vector<std::string> out;
  std::string cur;
  // Blanks around the word and one semicolon are allowed, so "  go ; " ends a batch, while "GO 5"
  // or a GO followed by a comment stays in the text. A carriage return is not allowed for, so the
  // scripts need plain newline endings.
  static const std::regex go(R"(^[ \t]*[Gg][Oo][ \t]*;?[ \t]*$)");
  size_t start = 0;
  while (start <= script.size()) {
    size_t nl = script.find('\n', start);
    std::string line(script.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (std::regex_match(line, go)) {
      out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += line;
      cur += '\n';
    }
    // Needed before the step forward: npos + 1 wraps round to 0, and the loop would start over at
    // the top of the script.
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // The text after the last GO has no separator of its own to push it. It is added even when
  // empty, so the result holds at least one batch.
  out.push_back(std::move(cur));
  return out;
}

std::string withoutComments(std::string s) {
  s = std::regex_replace(s, std::regex(R"(/\*[\s\S]*?\*/)"), "");
  return std::regex_replace(s, std::regex(R"(--[^\n]*)"), "");
}

// The batches that hosted mode keeps, converted to temporary objects as it converts them.
std::vector<std::string> hostedBatches(std::string_view script) {
  using std::regex;
  const auto icase = regex::ECMAScript | regex::icase;
  static const regex blank(R"(^\s*$)");
  static const regex skipUse(R"((^|\n)[ \t]*USE[ \t]+\[?VORAReports)", icase);
  static const regex ownData(
      R"(\b(SuiteSettings|SuiteCompanies|SchemaMap|ARReminderRules|ARContacts|ARReminderLog|ARNotes|EmailLog|AccessLog|usp_SuiteVersion)\b)",
      icase);
  // The single group is what $1 stands for in the replacements. A definition table missing from
  // this list would keep its dbo. name, and statements on it would no longer go to a temporary
  // table.
  const std::string tables = "(CompanyGroups|DepartmentGroups|StatementLines|StatementTotals|LineMap|CashClasses)";
  std::vector<std::string> out;
  for (std::string b : splitAtGo(script)) {
    std::string bare = withoutComments(b);
    // A batch of nothing but comments and blanks is dropped here, including the rest after the
    // last GO.
    if (std::regex_match(bare, blank)) continue;
    std::string lower = bare;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("create database") != std::string::npos || std::regex_search(bare, skipUse)) continue;
    // One mention of such a name anywhere drops the whole batch, not just the statement. In the
    // script below this removes the batch that makes SuiteSettings.
    if (lower.find("sys.indexes") != std::string::npos || std::regex_search(bare, ownData)) continue;
    // Has to come before the replacement of plain dbo. names, which would turn
    // VORAReports.dbo.CashClasses into VORAReports.#CashClasses. Quotes are not looked at, so
    // names inside dynamic SQL are converted too, as in the query that usp_LoadGL builds.
    b = std::regex_replace(b, regex("VORAReports\\.dbo\\." + tables), "#$1");
    // Temporary tables live in tempdb, and OBJECT_ID finds them only when asked there, so
    // 'dbo.LineMap' becomes 'tempdb..#LineMap'. The later table replacement would leave
    // '#LineMap', which this pattern could no longer match.
    b = std::regex_replace(b, regex(R"(OBJECT_ID\('dbo\.(\w+)'\))"), "OBJECT_ID('tempdb..#$1')");
    // Must precede the next replacement, which would take away the dbo. that this pattern looks
    // for and leave CREATE OR ALTER standing.
    b = std::regex_replace(b, regex(R"(CREATE\s+OR\s+ALTER\s+PROCEDURE\s+dbo\.(\w+))", icase), "CREATE PROCEDURE #$1");
    b = std::regex_replace(b, regex(R"(\bdbo\.(usp_\w+))", icase), "#$1");
    b = std::regex_replace(b, regex("\\bdbo\\." + tables + "\\b"), "#$1");
    // Constraint names are unique within a schema, in tempdb too, so a second session making the
    // same temporary table would collide on PK_LineMap. An unnamed key gets a name from the
    // server.
    b = std::regex_replace(b, regex(R"(CONSTRAINT\s+\w+\s+PRIMARY\s+KEY)", icase), "PRIMARY KEY");
    out.push_back(std::move(b));
  }
  return out;
}

void expectEveryBatchPasses(std::string_view script, std::string_view name, size_t atLeast) {
  auto batches = hostedBatches(script);
  // Without a lower limit an empty list would pass, as the loop below would have nothing to check.
  EXPECT_GE(batches.size(), atLeast) << name;
  for (size_t i = 0; i < batches.size(); i++) {
    auto st = CheckReadOnly(batches[i]);
    EXPECT_TRUE(st) << name << " batch " << i + 1 << ": " << st.error().text() << "\n" << batches[i];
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

TEST(HostedBatches, AScriptOfTheInstallShapePasses) {
  // Nine batches and a blank rest go in; the database, its USE and SuiteSettings fall away. The
  // assert protects the index used below.
  auto batches = hostedBatches(kShapedScript);
  // The database, its USE and the settings table stay on the server's side.
  ASSERT_EQ(batches.size(), 6u);
  EXPECT_NE(batches[3].find("CREATE PROCEDURE #usp_FillCompanies"), std::string::npos);
  expectEveryBatchPasses(kShapedScript, "shaped script", 6);
}

TEST(HostedBatches, TheCarriedScriptsPass) {
  // Tells a run that found no script from one in which the scripts passed; without it the former
  // would be reported as a success.
  bool any = false;
  for (std::string_view name : {"sql/VORAReports_v2.sql", "sql/VORAReports_v3_Suite.sql"}) {
    auto script = base::Embedded(name);
    if (!script) continue;
    any = true;
    expectEveryBatchPasses(*script, name, 1);
  }
  if (!any) GTEST_SKIP() << "the program carries no install scripts yet";
}

}  // namespace
}  // namespace lumeo::kdb

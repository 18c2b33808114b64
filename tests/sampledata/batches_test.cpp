/*
 * Pins down how a SQL script is cut into batches at GO lines and how its text is rewritten, then
 * how the loader words its connection string and tallies check results. Scripts and result sets
 * are given in memory, so no server is needed. The separator tests go through read(), which drives
 * a BatchReader to its end or its first error.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "batches.h"
#include "load.h"
#include "odbc_runner.h"

namespace lumeo::sampledata {
namespace {

// Next() has three outcomes: an error, an empty optional at the end of the text, or a batch. On an
// error the batches read so far are still returned.
std::vector<Batch> read(const std::string& text, std::string* error = nullptr) {
  std::istringstream in(text);
  BatchReader r(in);
  std::vector<Batch> out;
  while (true) {
    auto next = r.Next();
    if (!next) {
      if (error) *error = next.error().text();
      return out;
    }
    if (!*next) return out;
    out.push_back(**next);
  }
}

// The loader's --collation: the script's own CREATE DATABASE line gets it, nothing else does.
TEST(Batches, TheCollationGoesOnTheCreateDatabaseLineOnly) {
  EXPECT_EQ(WithCollation("-- paldbX: sample\nCREATE DATABASE [paldbX];\n", "Latin1_General_CS_AS"),
            "-- paldbX: sample\nCREATE DATABASE [paldbX] COLLATE Latin1_General_CS_AS;\n");
  EXPECT_EQ(WithCollation("USE [paldbX];", "Latin1_General_CS_AS"), "USE [paldbX];");
  EXPECT_EQ(WithCollation("INSERT INTO t VALUES (N'CREATE DATABASE [x]')", "Latin1_General_CS_AS"),
            "INSERT INTO t VALUES (N'CREATE DATABASE [x]')");
}

TEST(Batches, SplitOnGoLinesAsSqlServerToolsDo) {
  // The byte order mark is a literal of its own because the C of CREATE is a hex digit and would
  // be taken into \xBF.
  auto b = read("\xEF\xBB\xBF" "CREATE DATABASE [x];\r\ngo\r\n\r\nUSE [x];\n  GO  \nGO\nSELECT 1;\nGO 3\nSELECT 'GO';\nGOTO done;\nSELECT 2;");
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(b[0].sql, "CREATE DATABASE [x];\n");
  EXPECT_EQ(b[0].line, 1);
  EXPECT_EQ(b[1].sql, "\nUSE [x];\n");
  EXPECT_EQ(b[1].line, 3);  // blank batch between the two GOs is skipped
  EXPECT_EQ(b[2].sql, "SELECT 1;\n");
  EXPECT_EQ(b[2].repeat, 3);
  EXPECT_EQ(b[3].sql, "SELECT 'GO';\nGOTO done;\nSELECT 2;\n");  // no GO at the end: the rest is a batch
  EXPECT_EQ(b[3].line, 9);
}

TEST(Batches, RefusesAMalformedSeparator) {
  std::string error;
  auto b = read("SELECT 1;\nGO\nSELECT 2;\nGO two\n", &error);
  // Only the first batch comes out: SELECT 2 is still waiting for its separator when "GO two"
  // fails.
  EXPECT_EQ(b.size(), 1u);
  EXPECT_EQ(error, "line 4: \"GO two\" is not a batch separator SQL Server's tools accept");
}

TEST(Batches, ScriptingVariables) {
  EXPECT_EQ(*SubstituteVariables("USE [$(DB)]; SELECT '$(DB)';", {{"DB", "paldbDEMO1"}}),
            "USE [paldbDEMO1]; SELECT 'paldbDEMO1';");
  EXPECT_EQ(*SubstituteVariables("SELECT 1;", {}), "SELECT 1;");
  auto missing = SubstituteVariables("USE [$(DB)];", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "the script uses $(DB), which is not set (pass --var DB=...)");
}

TEST(Loader, ConnectionStringKeepsThePasswordInsideItsValue) {
  ConnectInfo info;
  info.host = "127.0.0.1";
  info.port = 50123;
  info.user = "sa";
  info.password = "p;w}d=x";
  // Braces keep the ; and = of the password inside its value, and its own } is doubled, so p;w}d=x
  // becomes {p;w}}d=x}.
  EXPECT_EQ(ConnectionString(info),
            "Driver={FreeTDS};Server={127.0.0.1};Port=50123;UID={sa};PWD={p;w}}d=x};Database={master};"
            "TDS_Version=7.4;ClientCharset=UTF-8");
}

TEST(Loader, TalliesCheckRows) {
  ResultSet checks{{"Check", "Database", "Result"},
                   {{"Journals balance", "paldbDEMO1", "OK"},
                    {"Debtors", "paldbDEMO1", "FAIL"},
                    {"Creditors", "paldbDEMO1", std::nullopt}}};
  ResultSet other{{"name"}, {{"paldbDEMO1"}}};
  std::ostringstream out;
  CheckTally t = TallyChecks({checks, other}, out);
  EXPECT_EQ(t.passed, 1);
  // A NULL result counts as failed along with FAIL, and the set without a Result column adds to
  // neither count.
  EXPECT_EQ(t.failed, 2);
  EXPECT_NE(out.str().find("Debtors | paldbDEMO1 | FAIL"), std::string::npos);
  EXPECT_NE(out.str().find("Creditors | paldbDEMO1 | NULL"), std::string::npos);
}

}  // namespace
}  // namespace lumeo::sampledata

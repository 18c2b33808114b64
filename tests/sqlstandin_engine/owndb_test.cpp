// Constructs of the own database's install scripts and settings statements.
#include <gtest/gtest.h>

#include "harness.h"

namespace sqlstandin::testing {
namespace {

// Each test gets a fresh fixture object and with it a server of its own, which is why the database
// can be created without asking whether it exists.
class OwnDb : public ::testing::Test {
 protected:
  void SetUp() override {
    s = server.Connect();
    ASSERT_TRUE(s);
    Rows(*s, "CREATE DATABASE own");
    Rows(*s, "USE own");
  }
  TestServer server;
  // Declared after the server so that it is destroyed first: the session goes away while its
  // server still stands.
  std::unique_ptr<Session> s;
};

TEST_F(OwnDb, AlterColumnOfAKeyOrIndexedColumn) {
  Rows(*s, R"(
    CREATE TABLE dbo.k (Name nvarchar(100) NOT NULL PRIMARY KEY, Code varchar(10) NOT NULL, V int NULL);
    CREATE INDEX IX_k_Code ON dbo.k (Code);
    INSERT INTO dbo.k VALUES (N'a', 'x', 1);
  )");
  // The key was declared without a name, so the server made one up; it has to be looked up because
  // the error text quotes it.
  std::string pk = Scalar(*s, "SELECT name FROM sys.indexes WHERE object_id = OBJECT_ID('dbo.k') AND is_primary_key = 1");
  ASSERT_FALSE(pk.empty());
  struct Case {
    const char* sql;
    std::string error;  // empty: allowed
  } cases[] = {
      {"ALTER TABLE dbo.k ALTER COLUMN Name nvarchar(450) NOT NULL",
       "5074: The object '" + pk + "' is dependent on column 'Name'."},
      {"ALTER TABLE dbo.k ALTER COLUMN Code varchar(5) NOT NULL", "5074: The object 'IX_k_Code' is dependent on column 'Code'."},
      {"ALTER TABLE dbo.k ALTER COLUMN Code nvarchar(20) NOT NULL",
       "5074: The object 'IX_k_Code' is dependent on column 'Code'."},
      {"ALTER TABLE dbo.k ALTER COLUMN Code varchar(40) NOT NULL", ""},
      {"ALTER TABLE dbo.k ALTER COLUMN V int NOT NULL", ""},
  };
  // The cases run in order on one table, and an allowed one stays in force for those after it. The
  // key column may not even be widened, while the indexed varchar may grow but neither shrink nor
  // change its type. V can become NOT NULL because its only row holds 1.
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(*s, c.sql), c.error) << c.sql;

  // With the key dropped by its name, the column widens and the key comes back.
  EXPECT_EQ(ErrorOf(*s, "DECLARE @d nvarchar(200) = N'ALTER TABLE dbo.k DROP CONSTRAINT ' + QUOTENAME('" + pk +
                            "'); EXEC (@d); ALTER TABLE dbo.k ALTER COLUMN Name nvarchar(450) NOT NULL; "
                            "ALTER TABLE dbo.k ADD CONSTRAINT PK_k PRIMARY KEY (Name);"),
            "");
  // COL_LENGTH counts bytes: 450 characters of nvarchar at two bytes each.
  EXPECT_EQ(Scalar(*s, "SELECT COL_LENGTH('dbo.k', 'Name')"), "900");
  EXPECT_EQ(Scalar(*s, "SELECT name FROM sys.indexes WHERE object_id = OBJECT_ID('dbo.k') AND is_primary_key = 1"), "PK_k");
  // Only the key value repeats, so 2627 shows that the key added again is enforced.
  EXPECT_EQ(ErrorOf(*s, "INSERT INTO dbo.k VALUES (N'a', 'y', 2)").substr(0, 5), "2627:");
}

TEST_F(OwnDb, ExecOfTextTakesLiteralsAndVariablesOnly) {
  // The three pieces are joined before they run: SELECT 1 + 1 + 1.
  EXPECT_EQ(Scalar(*s, "DECLARE @a nvarchar(20) = N'SELECT 1'; EXEC (@a + N' + 1' + ' + 1')"), "3");
  // A function call inside EXEC (...) is a syntax error, so text that needs QUOTENAME is first
  // built in a variable, as the test above does with @d.
  EXPECT_EQ(ErrorOf(*s, "DECLARE @x sysname = N'a'; EXEC (N'SELECT 1 AS ' + QUOTENAME(@x))"),
            "102: Incorrect syntax near 'QUOTENAME'.");
}

}  // namespace
}  // namespace sqlstandin::testing

// Exact numbers as SQL Server keeps them: 38 digits, its precision and scale rules, rounding half
// away from zero, and an error (never a wrong number) where a value does not fit. The expected
// figures are worked out by hand from the documented rules, not by the engine's own code.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "harness.h"
#include "sqlstandin/engine/value.h"

namespace sqlstandin::testing {
namespace {

// Checks exact decimal arithmetic by running T-SQL on a fresh server for each test and comparing
// text, so that no digit is lost to a floating-point comparison. Typed is used where the declared
// type of a result matters as much as its value; Rows and Scalar serve where the value is enough,
// and ErrorOf where a statement has to fail. SetUp makes a database and switches the session to
// it, so the tables a test creates land there and vanish with the server.
class Decimals : public ::testing::Test {
 protected:
  void SetUp() override {
    s = server.Connect();
    ASSERT_TRUE(s);
    // Rows serves for statements without a result too, since it reports an error as a test
    // failure.
    Rows(*s, "CREATE DATABASE dec1");
    Rows(*s, "USE dec1");
  }
  // "type=value" of the first column of the first row of the last result.
  std::string Typed(const std::string& sql) {
    RecordingSink sink;
    s->ExecBatch(sql, sink);
    // An error wins over any rows that came before it. Its text then stands in the failed
    // comparison, so the test's output tells what went wrong.
    if (!sink.errors.empty()) return fmt::format("error {}: {}", sink.errors[0].number, sink.errors[0].text);
    if (sink.rows.empty() || sink.lastColumns.empty()) return "no rows";
    return engine::TypeName(sink.lastColumns[0].type) + "=" + sink.rows[0][0];
  }
  TestServer server;
  std::unique_ptr<Session> s;
};

// Division traced for decimal(19,4) / decimal(19,4): the scale is max(6, 4 + 19 + 1) = 24 and the
// precision 19 - 4 + 4 + 24 = 43. That is 5 over 38, so the scale gives up 5 and the type is
// (38,19). For two decimal(38,0) the scale would fall from 39 to 0, but it stops at 6, giving
// (38,6).
TEST_F(Decimals, ResultTypesFollowThePrecisionAndScaleRules) {
  // Multiplication traced for two decimal(30,20): precision 61 and scale 40 leave 21 integral
  // digits, so the scale is 38 - 21 = 17. With two decimal(30,10) there are 41 integral digits and
  // the scale stops at 6, where 0.0000009 rounds to 0.000001. In the subtraction of a
  // decimal(38,38) the 38 integral digits leave no room for a scale, so 0.6 becomes 1.
  struct Case {
    const char* expr;
    const char* want;
  } cases[] = {
      // division: p1 - s1 + s2 + max(6, s1 + p2 + 1), scale max(6, s1 + p2 + 1), cut to 38
      {"CAST(1 AS decimal(19,4)) / CAST(3 AS decimal(19,4))", "decimal(38,19)=0.3333333333333333333"},
      {"CAST(2 AS decimal(19,4)) / CAST(3 AS decimal(19,4))", "decimal(38,19)=0.6666666666666666667"},
      {"CAST(1 AS decimal(19,4)) / CAST(3 AS decimal(19,8))", "decimal(38,15)=0.333333333333333"},
      {"CAST(-2 AS decimal(38,0)) / CAST(3 AS decimal(38,0))", "decimal(38,6)=-0.666667"},
      {"CAST(10 AS decimal(5,2)) / CAST(4 AS decimal(5,2))", "decimal(13,8)=2.50000000"},
      {"1.0 / 3", "decimal(7,6)=0.333333"},
      // the statement's amount in the home currency
      {"(CAST(0 AS decimal(19,4)) - CAST(126729.18 AS decimal(19,4))) / CAST(1 AS decimal(19,8))",
       "decimal(38,14)=-126729.18000000000000"},
      {"CAST(126729.18 AS decimal(19,4)) / CAST(1 AS decimal(19,8))", "decimal(38,15)=126729.180000000000000"},
      // multiplication: p1 + p2 + 1, s1 + s2; past 38 the scale keeps 38 - integral digits, not below 6
      {"CAST(0.0000009000 AS decimal(30,20)) * CAST(1.0000000000 AS decimal(30,20))", "decimal(38,17)=0.00000090000000000"},
      {"CAST(0.0000009000 AS decimal(30,10)) * CAST(1.0000000000 AS decimal(30,10))", "decimal(38,6)=0.000001"},
      {"CAST(12345678901234.5678 AS decimal(19,4)) * CAST(98765432109.87654321 AS decimal(19,8))",
       "decimal(38,11)=1219326311370217943348574.91122237464"},
      {"CAST(2.5 AS decimal(3,1)) * CAST(1.5 AS decimal(3,1))", "decimal(7,2)=3.75"},
      // addition: max(s1, s2) + max(p1 - s1, p2 - s2) + 1; past 38 the integral digits stay
      {"CAST(1.25 AS decimal(10,2)) + CAST(1.125 AS decimal(10,3))", "decimal(12,3)=2.375"},
      {"CAST(1 AS decimal(38,10)) + CAST(1 AS decimal(38,10))", "decimal(38,10)=2.0000000000"},
      {"CAST(1 AS decimal(38,0)) - CAST(0.4 AS decimal(38,38))", "decimal(38,0)=1"},
      {"CAST(99999999999999999999 AS decimal(20,0)) + 1", "decimal(21,0)=100000000000000000000"},
      // modulo: min(p1 - s1, p2 - s2) + max(s1, s2), max(s1, s2)
      {"CAST(10.5 AS decimal(5,1)) % CAST(3 AS decimal(5,2))", "decimal(5,2)=1.50"},
      // an integer counts as decimal(10,0), a bigint as decimal(19,0), a constant by its digits
      {"CAST(7 AS int) * CAST(1.5 AS decimal(3,1))", "decimal(14,1)=10.5"},
      {"CAST(7 AS bigint) + CAST(0.5 AS decimal(3,1))", "decimal(21,1)=7.5"},
      {"12345678901234567890123456789 * 1", "decimal(31,0)=12345678901234567890123456789"},
      {"-99999999999999999999999999999999999999", "decimal(38,0)=-99999999999999999999999999999999999999"},
      {"0.12345678901234567890123456789012345678", "decimal(38,38)=0.12345678901234567890123456789012345678"},
  };
  for (const auto& c : cases) EXPECT_EQ(Typed(fmt::format("SELECT {}", c.expr)), c.want) << c.expr;
}

TEST_F(Decimals, WideValuesAreStoredSummedAndCastExactly) {
  // what a statement line in a foreign currency becomes: (debit - credit) / rate, typed (38,14)
  Rows(*s, R"(CREATE TABLE lines (id int NOT NULL PRIMARY KEY, deb decimal(19,4) NOT NULL, cred decimal(19,4) NOT NULL,
                                  rate decimal(19,8) NOT NULL);
    INSERT INTO lines VALUES (1, 0, 126729.18, 1), (2, 92233.72, 0, 1), (3, 10, 0, 0.5), (4, 0, 0.01, 3))");
  // The type (38,14) comes from the division: deb - cred is decimal(20,4), and dividing by
  // decimal(19,8) gives scale 24 and precision 48, so 10 digits of scale are cut. SELECT INTO must
  // store that type and not a narrower one, as the queries below read it back.
  Rows(*s, R"(SELECT id, CASE WHEN rate = 0 THEN 0 ELSE (deb - cred) / rate END AS home INTO #home FROM lines)");
  EXPECT_EQ(Typed("SELECT home FROM #home WHERE id = 1"), "decimal(38,14)=-126729.18000000000000");
  // Row 4 holds -0.00333333333333. Cut to two decimals it becomes zero, which must print without a
  // minus sign.
  EXPECT_EQ(Rows(*s, "SELECT id, CAST(home AS decimal(19,2)) FROM #home ORDER BY id"),
            (std::vector<std::string>{"1|-126729.18", "2|92233.72", "3|20.00", "4|0.00"}));
  // SUM widens the precision to 38 and keeps the scale: -126729.18 + 92233.72 + 20 -
  // 0.00333333333333.
  EXPECT_EQ(Typed("SELECT SUM(home) FROM #home"), "decimal(38,14)=-34475.46333333333333");
  // AVG raises the scale to at least 6. The four differences add up to -34485.47, and a quarter of
  // that is -8621.3675.
  EXPECT_EQ(Typed("SELECT AVG(deb - cred) FROM lines"), "decimal(38,6)=-8621.367500");
  EXPECT_EQ(Typed("SELECT SUM(deb) FROM lines"), "decimal(38,4)=92243.7200");
  // kept in a column of its own type and read back unchanged
  Rows(*s, "CREATE TABLE #keep (v decimal(38,14) NULL); INSERT INTO #keep SELECT home FROM #home");
  EXPECT_EQ(Scalar(*s, "SELECT v FROM #keep WHERE v < -100000"), "-126729.18000000000000");
  // The constant 2 counts as decimal(1,0), so the product would be (40,14) with 26 integral
  // digits. That leaves a scale of 12, hence two decimals fewer than in the variable.
  EXPECT_EQ(Scalar(*s, "DECLARE @v decimal(38,14); SELECT @v = home FROM #home WHERE id = 2; SELECT @v * 2"),
            "184467.440000000000");
  // a running total over the rows
  EXPECT_EQ(Rows(*s, "SELECT SUM(home) OVER (ORDER BY id ROWS BETWEEN 1 PRECEDING AND CURRENT ROW) FROM #home ORDER BY id"),
            (std::vector<std::string>{"-126729.18000000000000", "-34495.46000000000000", "92253.72000000000000",
                                      "19.99666666666667"}));
}

TEST_F(Decimals, WideValuesCompareAndSortByValue) {
  // The ids are out of step with the values, so a result in insertion order cannot pass for a
  // sorted one. Row 6 is the case for comparing as text: "-126729" comes before "-99999999999" as
  // text, yet is the greater number.
  Rows(*s, R"(CREATE TABLE w (id int NOT NULL, v decimal(38,14) NULL);
    INSERT INTO w VALUES (1, 126729.18), (2, -126729.18), (3, 5), (4, -0.5), (5, NULL), (6, -99999999999.99), (7, 0))");
  // NULL sorts as the lowest value: first when ascending, last in the descending query below.
  EXPECT_EQ(Rows(*s, "SELECT id FROM w ORDER BY v, id"), (std::vector<std::string>{"5", "6", "2", "4", "7", "3", "1"}));
  EXPECT_EQ(Rows(*s, "SELECT id FROM w ORDER BY v DESC"), (std::vector<std::string>{"1", "3", "7", "4", "2", "6", "5"}));
  EXPECT_EQ(Rows(*s, "SELECT id FROM w WHERE v < 0 ORDER BY id"), (std::vector<std::string>{"2", "4", "6"}));
  EXPECT_EQ(Rows(*s, "SELECT id FROM w WHERE v BETWEEN -200000 AND 10 ORDER BY id"), (std::vector<std::string>{"2", "3", "4", "7"}));
  EXPECT_EQ(Rows(*s, "SELECT id FROM w WHERE v = -126729.18 OR v IN (126729.18) ORDER BY id"), (std::vector<std::string>{"1", "2"}));
  // Seven rows but six distinct values, because COUNT skips the NULL of row 5.
  EXPECT_EQ(Scalar(*s, "SELECT MIN(v), MAX(v), COUNT(DISTINCT v) FROM w"), "-99999999999.99000000000000|126729.18000000000000|6");
  // SIGN answers in the type of its argument, so -1 carries 14 decimals.
  EXPECT_EQ(Rows(*s, "SELECT ABS(v), SIGN(v), -v FROM w WHERE id = 2"),
            (std::vector<std::string>{"126729.18000000000000|-1.00000000000000|126729.18000000000000"}));
  EXPECT_EQ(Rows(*s, "SELECT v FROM w WHERE id IN (2, 6) UNION SELECT v FROM w WHERE id = 1 ORDER BY 1"),
            (std::vector<std::string>{"-99999999999.99000000000000", "-126729.18000000000000", "126729.18000000000000"}));
  // From the top the order is 1, 3, 7, 4, 2, which makes row 2 the fifth.
  EXPECT_EQ(Scalar(*s, "SELECT rn FROM (SELECT id, ROW_NUMBER() OVER (ORDER BY v DESC) AS rn FROM w) x WHERE id = 2"), "5");
  EXPECT_EQ(Scalar(*s, "SELECT STRING_AGG(CAST(id AS varchar(3)), ',') WITHIN GROUP (ORDER BY v) FROM w"), "5,6,2,4,7,3,1");
  // ROUND keeps the scale of 14, while FLOOR and CEILING drop it. For a negative number FLOOR
  // moves away from zero, to -126730.
  EXPECT_EQ(Rows(*s, "SELECT ROUND(v, 0), FLOOR(v), CEILING(v) FROM w WHERE id = 2"),
            (std::vector<std::string>{"-126729.00000000000000|-126730|-126729"}));
}

TEST_F(Decimals, UnionsDerivedTablesAndCtesTypeTheirColumnsAlike) {
  // the union's type: scale the greatest, integral digits the most; int counts as decimal(10,0)
  const char* unions[] = {
      "SELECT CAST(1.5 AS decimal(10,1)) AS a UNION ALL SELECT CAST(2.25 AS decimal(10,2))",
      "SELECT 1 AS a UNION ALL SELECT 2.25",
      "SELECT CAST(1 AS decimal(38,0)) AS a UNION ALL SELECT CAST(2.25 AS decimal(38,2))",
  };
  // Entries of the three arrays belong together by index. (10,1) with (10,2) needs 9 integral
  // digits and 2 decimals, so (11,2). The integer with 2.25 needs 10 and 2, so (12,2). In the last
  // pair 38 integral digits leave no decimals, and the first value prints as 1.
  const char* types[] = {"decimal(11,2)", "decimal(12,2)", "decimal(38,0)"};
  const char* firsts[] = {"1.50", "1.00", "1"};
  for (size_t i = 0; i < std::size(unions); i++) {
    std::string u = unions[i];
    std::string want = std::string(types[i]) + "=" + firsts[i];
    EXPECT_EQ(Typed(u), want) << u;
    EXPECT_EQ(Typed("SELECT x.a FROM (" + u + ") x"), want) << u;
    // The smaller value is in the first branch of each union, so sorting by it leaves the expected
    // first row unchanged.
    EXPECT_EQ(Typed("SELECT a FROM (" + u + ") AS x(a) ORDER BY a"), want) << u;
    EXPECT_EQ(Typed("WITH c AS (" + u + ") SELECT c.a FROM c"), want) << u;
  }
  EXPECT_EQ(Rows(*s, "SELECT x.a, x.b FROM (SELECT 1 AS a, N'x' AS b UNION ALL SELECT 2.25, N'yy') x ORDER BY x.a DESC"),
            (std::vector<std::string>{"2.25|yy", "1.00|x"}));
  // The union's type is decimal(38,0), so 2.5 is rounded to 3 before the sum: 1 + 3 = 4.
  EXPECT_EQ(Rows(*s, "SELECT SUM(x.a) FROM (SELECT CAST(1 AS decimal(38,0)) AS a UNION ALL SELECT 2.5) x"),
            (std::vector<std::string>{"4"}));
}

TEST_F(Decimals, OverflowAndDivisionByZeroAreErrorsInSqlServersWords) {
  // Two wordings of one error number: this one for a result of arithmetic that does not fit, the
  // next for a decimal that does not fit the decimal type it is cast to or stored in.
  const std::string expr = "8115: Arithmetic overflow error converting expression to data type numeric.";
  const std::string num = "8115: Arithmetic overflow error converting numeric to data type numeric.";
  EXPECT_EQ(ErrorOf(*s, "SELECT CAST(99999999999999999999999999999999999999 AS decimal(38,0)) + 1"), expr);
  // The product is about 1.52e38, which has 39 digits, one more than the type can hold.
  EXPECT_EQ(ErrorOf(*s, "SELECT CAST(12345678901234567890 AS decimal(20,0)) * CAST(12345678901234567890 AS decimal(20,0))"), expr);
  // The quotient is typed (38,6), which leaves 32 integral digits, while 1e30 / 1e-7 = 1e37 needs
  // 38. So the value overflows its own type although 38 digits would hold it without decimals.
  EXPECT_EQ(ErrorOf(*s, "SELECT CAST(1e30 AS decimal(38,0)) / CAST(0.0000001 AS decimal(10,9))"), expr);
  EXPECT_EQ(ErrorOf(*s, "SELECT CAST(126729.18 AS decimal(38,14)) * 1 + CAST(0 AS decimal(4,2))"), "");
  // decimal(7,2) has room for five integral digits and 126729 has six.
  EXPECT_EQ(ErrorOf(*s, "SELECT CAST(CAST(126729.18 AS decimal(38,14)) AS decimal(7,2))"), num);
  EXPECT_EQ(ErrorOf(*s, "DECLARE @d decimal(5,2) = CAST(1234.5 AS decimal(38,14))"), num);
  EXPECT_EQ(ErrorOf(*s, "SELECT CAST(1 AS decimal(38,14)) / CAST(0 AS decimal(5,2))"), "8134: Divide by zero error encountered.");
  EXPECT_EQ(ErrorOf(*s, "SELECT 123456789012345678901234567890123456789"),
            "1007: The number '123456789012345678901234567890123456789' is out of the range for numeric representation (maximum precision 38).");
  Rows(*s, "CREATE TABLE narrow (v decimal(9,2) NULL)");
  // decimal(9,2) holds seven integral digits. This value has eight and is refused; the next has
  // seven, and its surplus decimal is rounded away without an error.
  EXPECT_EQ(ErrorOf(*s, "INSERT INTO narrow SELECT CAST(12345678.9 AS decimal(38,14))"), num);
  EXPECT_EQ(ErrorOf(*s, "INSERT INTO narrow VALUES (CAST(1234567.891 AS decimal(38,14)))"), "");
  EXPECT_EQ(Scalar(*s, "SELECT v FROM narrow"), "1234567.89");
  // One amount fits money, which ends near 922337203685477.58, but two of them do not, and SUM
  // stays in that type.
  EXPECT_EQ(ErrorOf(*s, "SELECT SUM(m) FROM (VALUES (CAST(922337203685477 AS money)), (CAST(922337203685477 AS money))) x(m)"),
            "8115: Arithmetic overflow error converting expression to data type money.");
  // the sum of many rows leaves 64 bits long before it leaves 38 digits
  EXPECT_EQ(Scalar(*s, "SELECT SUM(v) FROM (VALUES (CAST(999999999999999999 AS decimal(18,0))), (999999999999999999), "
                       "(999999999999999999), (999999999999999999), (999999999999999999), (999999999999999999), "
                       "(999999999999999999), (999999999999999999), (999999999999999999), (999999999999999999)) x(v)"),
            "9999999999999999990");
}

TEST_F(Decimals, TextConvertsToAndFromAllThirtyEightDigits) {
  // The text has 12 decimals for a scale of 13, so the stored value gains a zero at its end.
  EXPECT_EQ(Typed("SELECT CAST('-9999999999999999999999999.999999999999' AS decimal(38,13))"),
            "decimal(38,13)=-9999999999999999999999999.9999999999990");
  EXPECT_EQ(Scalar(*s, "SELECT CAST(CAST('12345678901234567890.123456789012345678' AS decimal(38,18)) AS varchar(50))"),
            "12345678901234567890.123456789012345678");
  // A half rounds away from zero on both sides, so the two results differ in sign alone.
  EXPECT_EQ(Scalar(*s, "SELECT CAST('0.125' AS decimal(38,2)), CAST('-0.125' AS decimal(38,2))"), "0.13|-0.13");
  EXPECT_EQ(ErrorOf(*s, "SELECT CAST('123456789012345678901234567890123456789' AS decimal(38,0))"),
            "8115: Arithmetic overflow error converting varchar to data type numeric.");
  // A float carries about 17 significant digits, so the end of the number is lost. The bigint
  // below ends near 9.22e18, and 1.23e19 is an error there.
  EXPECT_EQ(Scalar(*s, "SELECT CAST(CAST(12345678901234567890.5 AS decimal(21,1)) AS float)"), "1.2345678901234567e+19");
  EXPECT_EQ(ErrorOf(*s, "SELECT CAST(CAST(12345678901234567890.5 AS decimal(21,1)) AS bigint)"),
            "8115: Arithmetic overflow error converting expression to data type bigint.");
}

}  // namespace
}  // namespace sqlstandin::testing

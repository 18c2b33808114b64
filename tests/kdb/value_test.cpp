/*
 * Checks the value layer in memory, without a server. Values are converted between kinds, and C++
 * arguments become typed parameters. Rows built by hand on a shared column list are then read by
 * name, by position, by Scan and into records. The last test takes text from UTF-8 to UTF-16 and
 * back, including malformed input.
 */
#include "kdb/value.h"

#include <gtest/gtest.h>

#include "kdb/utf.h"

namespace lumeo::kdb {
namespace {

// Dereferences the parse result unchecked, so pass only literals that are valid decimals.
base::Decimal dec(std::string_view s) { return *base::Decimal::Parse(s); }

TEST(Values, Conversions) {
  EXPECT_EQ(Value::Dec(dec("1234.5600")).AsText().value(), "1234.56");
  EXPECT_EQ(Value::Dec(dec("12")).AsInt().value(), 12);
  // A fraction makes the conversion fail; it is not rounded or cut to 12.
  EXPECT_FALSE(Value::Dec(dec("12.5")).AsInt());
  // Blanks around a number are accepted, but trailing letters as in "4x" fail the whole
  // conversion.
  EXPECT_EQ(Value::Text(" 42 ").AsInt().value(), 42);
  EXPECT_FALSE(Value::Text("4x").AsInt());
  EXPECT_EQ(Value::Int(7).AsDecimal().value(), dec("7"));
  EXPECT_EQ(Value::Text("0.10").AsDecimal().value(), dec("0.1"));
  EXPECT_TRUE(Value::Int(2).AsBool().value());
  EXPECT_FALSE(Value::Null(Type::Int).AsInt());
  EXPECT_EQ(Value::Date(base::Civil{2025, 3, 1, 9, 30}).AsText().value(), "2025-03-01");
  EXPECT_EQ(Value::DateTime(base::Civil{2025, 3, 1, 9, 30, 5, 250000}).AsText().value(), "2025-03-01 09:30:05.250000");

  // 09:30 at an offset of 7200 seconds is 07:30 UTC. The value must give back the local clock time
  // as well as the instant and its offset.
  base::Time t{base::FromCivil(base::Civil{2025, 3, 1, 9, 30}, 7200), 7200};
  Value v = Value::Time(t);
  EXPECT_EQ(v.civil(), (base::Civil{2025, 3, 1, 9, 30}));
  EXPECT_EQ(v.AsTime().value().utc, t.utc);
  EXPECT_EQ(v.AsTime().value().offset, 7200);
  // A date-time without zone is taken as UTC.
  EXPECT_EQ(base::FormatRFC3339(Value::DateTime(base::Civil{2025, 3, 1}).AsTime().value()), "2025-03-01T00:00:00Z");
}

TEST(Values, ParametersFromCxx) {
  // A bare nullopt has no type to go by and becomes a Text NULL, while an empty optional<int>
  // stays an Int NULL.
  auto a = Args("x", std::string("y"), 3, int64_t(4), true, 1.5, dec("2.25"), std::nullopt, std::optional<int>(),
                std::optional<std::string>("z"));
  std::vector<Type> want = {Type::Text, Type::Text, Type::Int, Type::Int, Type::Bool,
                            Type::Float, Type::Decimal, Type::Text, Type::Int, Type::Text};
  ASSERT_EQ(a.size(), want.size());
  for (size_t i = 0; i < a.size(); i++) EXPECT_EQ(a[i].type(), want[i]) << i;
  EXPECT_TRUE(a[7].IsNull());
  EXPECT_TRUE(a[8].IsNull());
  EXPECT_EQ(a[9].str(), "z");
}

struct Rec {
  std::string Name;
  base::Decimal Amount;
  std::optional<base::Civil> Start;
};

TEST(Rows, GetScanAndRecords) {
  auto cols = std::make_shared<Columns>(Columns{{"Name", Type::Text}, {"Amount", Type::Decimal}, {"Start", Type::Date}});
  Row r1(cols, {Value::Text("Alpha"), Value::Dec(dec("10.5")), Value::Date({2025, 1, 1})});
  Row r2(cols, {Value::Text("Beta"), Value::Dec(dec("-3")), Value::Null(Type::Date)});

  EXPECT_EQ(r1.Get<std::string>("name").value(), "Alpha");
  // Column names match in any case, and the index counts from 0.
  EXPECT_EQ(r1.Index("AMOUNT"), 1);
  auto missing = r1.Get<int>("nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "the result has no column nothing");
  auto null = r2.Get<base::Civil>(2);
  ASSERT_FALSE(null);
  EXPECT_EQ(null.error().text(), "column Start: the value is NULL");
  // The fallback covers NULL even though a string is asked of a Date column.
  EXPECT_EQ(r2.GetOr<std::string>("Start", "none"), "none");

  std::string name;
  base::Decimal amount;
  std::optional<base::Civil> start;
  ASSERT_TRUE(r2.Scan(name, amount, start));
  EXPECT_EQ(name, "Beta");
  EXPECT_EQ(amount, dec("-3"));
  EXPECT_FALSE(start);
  int wrong = 0;
  EXPECT_FALSE(r1.Scan(wrong));  // "Alpha" is no number

  Rows rows(cols, {r1, r2});
  // Members pair with columns by position, so their order must follow the column list.
  auto recs = rows.Into(&Rec::Name, &Rec::Amount, &Rec::Start);
  ASSERT_TRUE(recs);
  ASSERT_EQ(recs->size(), 2u);
  EXPECT_EQ((*recs)[0].Start, (base::Civil{2025, 1, 1}));
  EXPECT_EQ((*recs)[1].Amount, dec("-3"));
}

TEST(Utf, RoundTripAndInvalidInput) {
  std::string s = "Zürich €5 \xF0\x9F\x98\x80";
  EXPECT_EQ(Utf8(Utf16(s)), s);
  // Ten units up to the last blank, plus two.
  EXPECT_EQ(Utf16(s).size(), 12u);  // the emoji takes two units
  // The literal is split because "b" would otherwise be read as part of the hex escape. The
  // invalid byte becomes U+FFFD.
  EXPECT_EQ(Utf8(Utf16("a\xFF" "b")), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(Utf8(Utf16("\xC0\xAF")), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong "/"
  EXPECT_EQ(Utf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace lumeo::kdb

/*
 * Checks the JSON layer that binds structs through LUMEO_JSON. Text is parsed into a tree, then
 * each listed member is looked up and converted with a check of its type and range; writing goes
 * the other way, in the order the fields are listed. The later tests cover text appended without a
 * tree, which must match what the tree writes, and the limits on size and depth that ReadJson
 * applies to outside text.
 */
#include "base/json.h"

#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include <limits>

namespace demo {
struct Inner {
  std::string Code;
  int Level = 0;
};
LUMEO_JSON(Inner, LUMEO_FIELD("code", Code), LUMEO_FIELD("level", Level))

struct Request {
  std::string DB;
  std::string AsAt;
  int Port = 0;
  bool Flag = false;
  std::string Source;
  std::vector<Inner> Items;
};
// The order here is the order of the keys in the output. The OMIT fields vanish when false or
// empty, while an empty list in a plain field is still written as [].
LUMEO_JSON(Request, LUMEO_FIELD("db", DB), LUMEO_FIELD("asAt", AsAt), LUMEO_FIELD("port", Port),
           LUMEO_FIELD_OMIT("flag", Flag), LUMEO_FIELD_OMIT("source", Source), LUMEO_FIELD("items", Items))
}  // namespace demo

namespace lumeo::base {
namespace {

TEST(Json, BodiesBindWithoutRegardToLetterCase) {
  demo::Request r;
  ASSERT_TRUE(DecodeJson(R"({"DB":"paldbDEMO1","ASAT":"2025-03-31","Port":1433,"items":[{"CODE":"A","level":2}]})", r));
  EXPECT_EQ(r.DB, "paldbDEMO1");
  EXPECT_EQ(r.AsAt, "2025-03-31");
  EXPECT_EQ(r.Port, 1433);
  ASSERT_EQ(r.Items.size(), 1u);
  EXPECT_EQ(r.Items[0].Code, "A");
  EXPECT_EQ(r.Items[0].Level, 2);
}

TEST(Json, ExactKeyWinsOverAFoldedOne) {
  demo::Request r;
  // The exact key wins although the folded one matches too and stands first in the text.
  ASSERT_TRUE(DecodeJson(R"({"DB":"upper","db":"exact"})", r));
  EXPECT_EQ(r.DB, "exact");
}

TEST(Json, WrongTypesAreReportedAfterTheRestIsRead) {
  demo::Request r;
  // The bad port comes first in the text, yet db after it is still stored. A failed decode can
  // therefore leave the target partly filled.
  auto st = DecodeJson(R"({"port":"x","db":"kept","asAt":null})", r);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("port"), std::string::npos);
  EXPECT_EQ(r.DB, "kept");
  EXPECT_FALSE(DecodeJson("{not json", r));
}

TEST(Json, WritesFixedKeysInOrderAndLeavesOutEmptyOptionalOnes) {
  demo::Request r{"d", "a", 5, false, "", {}};
  EXPECT_EQ(DumpJson(Json(r)), R"({"db":"d","asAt":"a","port":5,"items":[]})");
  r.Flag = true;
  r.Source = "feed";
  EXPECT_EQ(DumpJson(Json(r)), R"({"db":"d","asAt":"a","port":5,"flag":true,"source":"feed","items":[]})");
}

TEST(Json, HtmlSafeEscaping) {
  // The three bytes at the end are U+2028, which the HTML-safe mode escapes along with the angle
  // brackets and the ampersand.
  Json j = {{"t", "<b>&</b>\xE2\x80\xA8"}};
  EXPECT_EQ(DumpJson(j, -1, true), R"({"t":"\u003cb\u003e\u0026\u003c/b\u003e\u2028"})");
  // A byte that is not valid UTF-8 is written as the replacement character U+FFFD instead of
  // failing.
  EXPECT_EQ(DumpJson(Json("\xff")), "\"\xEF\xBF\xBD\"");
}

// Rows written straight to text read back as the tree would have written them.
TEST(Json, TextWrittenWithoutATreeIsWhatDumpWrites) {
  // The texts cover the short escapes, control characters, an embedded zero byte (hence the
  // explicit length), the line separators, broken UTF-8 and a four-byte character.
  const std::string texts[] = {"", "plain", "quote \" back \\ slash", "tab\tline\nfeed\r\b\f", std::string("nul\0x", 5),
                               "\x01\x1f\x7f", "<b>&</b>", "\xE2\x80\xA8 \xE2\x80\xA9", "\xff\xc3(", "\xEF\xBF\xBD",
                               "caf\xC3\xA9 \xF0\x9F\x98\x80"};
  for (const std::string& t : texts) {
    for (bool safe : {false, true}) {
      std::string out;
      AppendJsonString(out, t, safe);
      EXPECT_EQ(out, DumpJson(Json(t), -1, safe)) << t;
    }
  }
  for (double v : {0.0, -1.5, 1e20, 0.1, 123456.789, -0.004}) {
    std::string out;
    AppendJsonNumber(out, v);
    // The value read back is compared, not the spelling, so the number must survive the round trip
    // exactly.
    EXPECT_EQ(ParseJson(out).value().get<double>(), v) << out;
  }
  std::string inf;
  // JSON has no way to write infinity, so null stands in for it.
  AppendJsonNumber(inf, std::numeric_limits<double>::infinity());
  EXPECT_EQ(inf, "null");
}

namespace timed {
struct Stamp {
  Time At;
};
LUMEO_JSON(Stamp, LUMEO_FIELD("at", At))
}  // namespace timed

TEST(Json, TimesAreRfc3339Texts) {
  // The offset is in seconds, 7200 for +02:00, and the 500000 microseconds come out as .5 without
  // trailing zeros.
  timed::Stamp s{Time{FromCivil(Civil{2025, 3, 1, 9, 30, 0, 500000}, 7200), 7200}};
  EXPECT_EQ(DumpJson(Json(s)), R"({"at":"2025-03-01T09:30:00.5+02:00"})");
  timed::Stamp back;
  ASSERT_TRUE(DecodeJson(R"({"at":"2025-03-01T09:30:00.5+02:00"})", back));
  EXPECT_EQ(back.At, s.At);
  EXPECT_EQ(back.At.offset, 7200);
  auto bad = DecodeJson(R"({"at":"yesterday"})", back);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find("\"at\""), std::string::npos);
}


namespace sized {
// One member for each kind of target: signed and unsigned, narrow and wide, floating point, and
// numbers inside a list and a map.
struct Numbers {
  int Year = 0;
  uint16_t Small = 0;
  int64_t Big = 0;
  double Pct = 0;
  float Ratio = 0;
  std::vector<int> List;
  std::map<std::string, int> ByName;
};
LUMEO_JSON(Numbers, LUMEO_FIELD("year", Year), LUMEO_FIELD("small", Small), LUMEO_FIELD("big", Big),
           LUMEO_FIELD("pct", Pct), LUMEO_FIELD("ratio", Ratio), LUMEO_FIELD("list", List), LUMEO_FIELD("byName", ByName))
}  // namespace sized

// A number is taken only when the member can hold it as it is: nothing wraps, nothing is cut.
TEST(Json, NumbersAreRangeCheckedForTheirMember) {
  // Most bodies sit at or just past an edge: 2147483648 is one more than an int holds. Others
  // would turn into a believable wrong number if cut to 32 bits: 4295010775 would become 43479.
  // 2026.0 is accepted because it is whole, 2.5 is not. Inside a list or map the message names the
  // member, with the offending number for a range error but the type of the whole list for a wrong
  // type.
  struct Case {
    const char* body;
    const char* error;  // empty: read
  } cases[] = {
      {R"({"year":2026,"small":65535,"big":-9223372036854775808,"pct":1e308,"list":[1,2],"byName":{"a":3}})", ""},
      {R"({"year":2026.0})", ""},
      {R"({"year":4295010775})", "the value of \"year\" is out of range (4295010775)"},
      {R"({"year":99999999999})", "the value of \"year\" is out of range (99999999999)"},
      {R"({"year":2147483648})", "the value of \"year\" is out of range (2147483648)"},
      {R"({"year":-2147483649})", "the value of \"year\" is out of range (-2147483649)"},
      {R"({"year":9223372036854775807})", "the value of \"year\" is out of range (9223372036854775807)"},
      {R"({"year":1e308})", "the value of \"year\" is out of range (1e+308)"},
      {R"({"year":2.5})", "the value of \"year\" is not a whole number (2.5)"},
      {R"({"year":"2026"})", "the value of \"year\" has the wrong type (string)"},
      {R"({"year":true})", "the value of \"year\" has the wrong type (boolean)"},
      {R"({"small":-1})", "the value of \"small\" is out of range (-1)"},
      {R"({"small":65536})", "the value of \"small\" is out of range (65536)"},
      {R"({"big":18446744073709551615})", "the value of \"big\" is out of range (18446744073709551615)"},
      {R"({"big":9.3e18})", "the value of \"big\" is out of range (9.3e+18)"},
      {R"({"ratio":1e39})", "the value of \"ratio\" is out of range (1e+39)"},
      {R"({"pct":"5"})", "the value of \"pct\" has the wrong type (string)"},
      {R"({"list":[1,4294967296]})", "the value of \"list\" is out of range (4294967296)"},
      {R"({"list":[1,"2"]})", "the value of \"list\" has the wrong type (array)"},
      {R"({"byName":{"a":1.5}})", "the value of \"byName\" is not a whole number (1.5)"},
  };
  for (const Case& c : cases) {
    sized::Numbers n;
    auto st = DecodeJson(c.body, n);
    if (!*c.error) {
      EXPECT_TRUE(st) << c.body << ": " << st.error().text();
      continue;
    }
    ASSERT_FALSE(st) << c.body;
    EXPECT_EQ(st.error().text(), c.error) << c.body;
  }
  // The table only shows that the edge values are accepted; this shows that they are stored
  // unchanged.
  sized::Numbers n;
  ASSERT_TRUE(DecodeJson(R"({"year":2026,"small":65535,"big":-9223372036854775808,"pct":1e308})", n));
  EXPECT_EQ(n.Year, 2026);
  EXPECT_EQ(n.Small, 65535);
  EXPECT_EQ(n.Big, INT64_MIN);
  int kept = 5;
  // ReadMember also finds "Port" for "port", and on failure it leaves the target as it was.
  EXPECT_EQ(ReadMember(Json{{"Port", 4295010775u}}, "port", kept).error().text(),
            "the value of \"port\" is out of range (4295010775)");
  EXPECT_EQ(kept, 5);
  std::optional<int> maybe;
  ASSERT_TRUE(ReadMember(Json{{"maybe", 7}}, "maybe", maybe));
  EXPECT_EQ(maybe, 7);
  // An optional gets the same range check as its plain type. The number is held as a double here,
  // so the message shows it with .0.
  EXPECT_EQ(ReadMember(Json{{"maybe", 1e10}}, "maybe", maybe).error().text(),
            "the value of \"maybe\" is out of range (10000000000.0)");
}

// Outside text is read in one pass that refuses what is past its limits before building it; what
// follows the first value is left when asked.
TEST(Json, ReadingIsLinearAndLimited) {
  JsonLimits limits{.maxDepth = 64, .maxMembers = 10000, .maxItems = 1000, .firstValue = true};
  // The brackets are never closed, so getting the depth message and not a parse error shows that
  // reading stopped at the limit.
  std::string deep(100000, '[');
  auto d = ReadJson(deep, limits);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(), "the JSON is nested more than 64 deep");
  // The limit itself is allowed: 64 levels pass and 65 fail.
  EXPECT_TRUE(ReadJson(std::string(64, '[') + std::string(64, ']'), limits));
  EXPECT_FALSE(ReadJson(std::string(65, '[') + std::string(65, ']'), limits));

  std::string list = "[0";
  // With the first 0 this makes 1001 entries, one over the limit.
  for (int i = 1; i < 1001; i++) list += ",0";
  list += "]";
  EXPECT_EQ(ReadJson(list, limits).error().text(), "a list has more than 1000 entries");

  // Two hundred thousand keys: refused at the limit, and read in linear time without it.
  std::string many = "{";
  for (int i = 0; i < 200000; i++) many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  many += "}";
  EXPECT_EQ(ReadJson(many, limits).error().text(), "an object has more than 10000 members");
  // Default limits let all 200000 members through.
  auto all = ReadJson(many, JsonLimits{});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 200000u);
  EXPECT_EQ((*all)["k199999"], 199999);
  EXPECT_EQ(all->begin().key(), "k0");

  // A key given twice keeps its first place and its last value, as before.
  auto dup = ReadJson(R"({"a":1,"b":2,"a":3})", limits);
  ASSERT_TRUE(dup);
  EXPECT_EQ(DumpJson(*dup), R"({"a":3,"b":2})");
  std::string wide = "{";
  for (int i = 0; i < 20; i++) wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // The repeated k3 replaces the number 3 with a text and adds no member, so the size stays 20.
  wide += R"("k3":"again"})";
  auto w = ReadJson(wide, limits);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->size(), 20u);
  EXPECT_EQ((*w)["k3"], "again");

  // With firstValue set, what follows the object is ignored; ParseJson refuses the same text.
  auto first = ReadJson(R"({"a":1} trailing)", limits);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["a"], 1);
  EXPECT_FALSE(ParseJson(R"({"a":1} trailing)"));
  // firstValue does not excuse empty text: there must be a value to read.
  EXPECT_TRUE(ReadJson("", limits).error().text().starts_with("parse error at line 1, column 1"));
  // 1e400 is too large for a double and is refused, not turned into infinity.
  EXPECT_FALSE(ReadJson("1e400", limits));
  // Broken UTF-8 is an error when reading, although writing replaces it.
  EXPECT_FALSE(ReadJson("\"\xff\"", limits));
}

}  // namespace
}  // namespace lumeo::base

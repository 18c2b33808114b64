#include "base/json.h"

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
  ASSERT_TRUE(DecodeJson(R"({"DB":"upper","db":"exact"})", r));
  EXPECT_EQ(r.DB, "exact");
}

TEST(Json, WrongTypesAreReportedAfterTheRestIsRead) {
  demo::Request r;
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
  Json j = {{"t", "<b>&</b>\xE2\x80\xA8"}};
  EXPECT_EQ(DumpJson(j, -1, true), R"({"t":"\u003cb\u003e\u0026\u003c/b\u003e\u2028"})");
  EXPECT_EQ(DumpJson(Json("\xff")), "\"\xEF\xBF\xBD\"");
}

// Rows written straight to text read back as the tree would have written them.
TEST(Json, TextWrittenWithoutATreeIsWhatDumpWrites) {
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
    EXPECT_EQ(ParseJson(out).value().get<double>(), v) << out;
  }
  std::string inf;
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

}  // namespace
}  // namespace lumeo::base

/*
 * Checks writing files with set permissions, carrying UTF-8 names through paths unchanged, and
 * storing times in JSON.
 */
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "platform/files.h"
#include "support/temp_env.h"

namespace lumeo::base {
namespace {
namespace fs = std::filesystem;

TEST(Files, WritesWithTheGivenPermissions) {
  lumeo::testing::TempDir d;
  fs::path p = d / "token";
  ASSERT_TRUE(WriteFile(p, "old", fs::perms(0644)));
  // The file already exists with wider permissions, so this write must tighten them as well as
  // replace the text.
  ASSERT_TRUE(WriteFile(p, "secret", fs::perms::owner_read | fs::perms::owner_write));
  if (platform::HasPermissionBits())
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadFile(p).value(), "secret");
  EXPECT_FALSE(ReadFile(d / "missing"));
  // Missing parent folders are not created; the write fails.
  EXPECT_FALSE(WriteFile(d / "no" / "such" / "folder", "x"));
}

TEST(Files, PathsFromUtf8TextKeepTheirName) {
  for (std::string name : {"José", "报表/季度", "plain"}) {
    EXPECT_EQ(PathText(PathOf(name)), name);
  }
  // The separator is taken from the platform, since joined paths may use a backslash.
  EXPECT_EQ(PathText(PathOf("José") / PathOf("报表")), PathText(PathOf("José")) + PathText(fs::path("/").make_preferred()) + "报表");
}

struct Stamped {
  Time At;
};
LUMEO_JSON(Stamped, LUMEO_FIELD("at", At))

TEST(Files, TimesCrossJsonAsRfc3339) {
  // A time never set is written as the first day of year 1, not as null.
  EXPECT_EQ(DumpJson(Json(Stamped{})), R"({"at":"0001-01-01T00:00:00Z"})");
  Stamped s;
  ASSERT_TRUE(DecodeJson(R"({"AT":"2025-03-01T09:30:00.5+02:00"})", s));
  EXPECT_EQ(FormatRFC3339(s.At), "2025-03-01T09:30:00.5+02:00");
  EXPECT_FALSE(DecodeJson(R"({"at":"yesterday"})", s));
}

}  // namespace
}  // namespace lumeo::base

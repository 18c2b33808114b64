/*
 * Checks that the kind and pixel size of an image are read from its raw bytes, using PNG and JPEG
 * fixtures whose names carry the expected size; truncated, foreign and empty input must give no
 * size.
 */
#include "pdf/image.h"

#include <gtest/gtest.h>

#include "support/doccheck.h"

namespace lumeo::pdf {
namespace {

std::string fixture(const char* name) {
  return testing::ReadFile(std::string(LUMEO_FIXTURES) + "/images/" + name);
}

TEST(ImageSize, ReadsHeadersWithoutDecoding) {
  struct Case {
    const char* file;
    ImageKind kind;
    int w, h;
  } cases[] = {{"logo-200x100.png", ImageKind::Png, 200, 100},
               {"logo-200x100.jpg", ImageKind::Jpeg, 200, 100},
               {"logo-80x160.jpg", ImageKind::Jpeg, 80, 160}};
  for (const auto& c : cases) {
    std::string b = fixture(c.file);
    ASSERT_EQ(SniffImage(b), c.kind) << c.file;
    auto s = ImageSize(b);
    // The assertion has to stop the test here, because the next lines dereference s.
    ASSERT_TRUE(s) << c.file;
    EXPECT_EQ(s->width, c.w) << c.file;
    EXPECT_EQ(s->height, c.h) << c.file;
    // A header cut short gives no size rather than a wrong one.
    EXPECT_FALSE(ImageSize(b.substr(0, 20))) << c.file;
  }
  EXPECT_FALSE(ImageSize("GIF89a....."));
  EXPECT_FALSE(ImageSize(""));
}

}  // namespace
}  // namespace lumeo::pdf

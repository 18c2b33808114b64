/*
 * Checks that the four font faces can be read by name from the embedded data and that an unknown
 * name gives nothing.
 */
#include "base/embed.h"

#include <gtest/gtest.h>

namespace lumeo::base {
namespace {

TEST(Embed, CarriesTheFontFaces) {
  for (const char* face : {"Regular", "Bold", "Italic", "BoldItalic"}) {
    auto f = Embedded(std::string("fonts/Carlito-") + face + ".ttf");
    ASSERT_TRUE(f) << face;
    ASSERT_GT(f->size(), 1000u);
    // TrueType files start with the version 1.0 tag.
    EXPECT_EQ(f->substr(0, 4), std::string_view("\0\1\0\0", 4));
  }
  EXPECT_EQ(EmbeddedNames("fonts/").size(), 4u);
  EXPECT_FALSE(Embedded("fonts/missing.ttf"));
}

}  // namespace
}  // namespace lumeo::base

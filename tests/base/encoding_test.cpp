/*
 * Checks base64 and hex both ways, including the texts that decoding must refuse.
 */
#include "base/encoding.h"

#include <gtest/gtest.h>
#include <vector>

namespace lumeo::base {
namespace {

TEST(Encoding, Base64RoundTripsAndRejectsBadText) {
  // Lengths 0 to 6 pass through each padding case twice.
  for (std::string s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)}) {
    auto back = Base64Decode(Base64Encode(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
  }
  EXPECT_EQ(Base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
  // Missing, misplaced or surplus padding is refused, as are foreign characters and blanks.
  for (const char* bad : {"Zm8", "Zm=8", "Z===", "Zm8*", "Zm 8"}) EXPECT_FALSE(Base64Decode(bad)) << bad;
}

TEST(Encoding, Hex) {
  EXPECT_EQ(HexEncode("\x01\xab"), "01ab");
  EXPECT_EQ(*HexDecode("01AB"), "\x01\xab");
  EXPECT_FALSE(HexDecode("0g"));
  EXPECT_FALSE(HexDecode("abc"));
}

}  // namespace
}  // namespace lumeo::base

#include "totp/totp.h"

#include <gtest/gtest.h>

namespace lumeo::totp {
namespace {

using std::chrono::seconds;

base::SysTime at(int64_t secs) { return base::SysTime(seconds(secs)); }

// RFC 6238's SHA-1 key, "12345678901234567890", in Base32.
constexpr std::string_view kRfcKey = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

TEST(Totp, Rfc6238Sha1Vectors) {
  EXPECT_EQ(Base32Encode("12345678901234567890"), kRfcKey);
  // The RFC's eight-digit values, of which a six-digit code is the last six digits.
  struct Case {
    int64_t secs;
    const char* code;
  } cases[] = {{59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
               {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secs);
    EXPECT_EQ(At(kRfcKey, StepOf(at(c.secs))), c.code);
    EXPECT_EQ(Match(kRfcKey, c.code, at(c.secs)), StepOf(at(c.secs)));
  }
  // Lower case, spaces and padding in a secret are forgiven; a character outside the alphabet is not.
  EXPECT_EQ(At("gezd gnbv gy3t qojq gezd gnbv gy3t qojq==", 1), At(kRfcKey, 1));
  EXPECT_EQ(At("GEZDGNBVGY3TQOJ1", 1), std::nullopt);
  EXPECT_EQ(At("", 1), std::nullopt);
}

TEST(Totp, WindowOfOneStepEitherSide) {
  const base::SysTime now = at(1700000015);
  const int64_t t = StepOf(now);
  for (int64_t d : {-1, 0, 1}) EXPECT_EQ(Match(kRfcKey, *At(kRfcKey, t + d), now), t + d) << d;
  for (int64_t d : {-2, 2}) EXPECT_EQ(Match(kRfcKey, *At(kRfcKey, t + d), now), -1) << d;
  std::string code = *At(kRfcKey, t);
  EXPECT_EQ(Match(kRfcKey, code.substr(0, 3) + " " + code.substr(3), now), t);
  EXPECT_EQ(Match(kRfcKey, code.substr(0, 5), now), -1);
  EXPECT_EQ(Match(kRfcKey, code + "0", now), -1);
  EXPECT_EQ(Match("not base32!", code, now), -1);
}

TEST(Totp, SecretsAndAddress) {
  std::string a = NewSecret(), b = NewSecret();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(Base32Decode(a)->size(), 20u);
  EXPECT_EQ(Base32Encode(*Base32Decode("MZXW6YQ")), "MZXW6YQ");  // "foob", a tail of 4 bytes

  EXPECT_EQ(URI("VORA Lumeo", "bob", "ABC"),
            "otpauth://totp/VORA%20Lumeo:bob?secret=ABC&issuer=VORA+Lumeo&digits=6&period=30");
  EXPECT_EQ(URI("VORA Lumeo", "ann é/x?", "ABC"),
            "otpauth://totp/VORA%20Lumeo:ann%20%C3%A9%2Fx%3F?secret=ABC&issuer=VORA+Lumeo&digits=6&period=30");
}

}  // namespace
}  // namespace lumeo::totp

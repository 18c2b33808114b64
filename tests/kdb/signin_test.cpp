// Recognising stored Klipboard passwords and the password-mode decision. The expected digests were
// computed apart from the program (Python's hashlib and hmac) and are written here as constants.
#include "kdb/signin.h"

#include <gtest/gtest.h>

namespace lumeo::kdb {
namespace {

TEST(PasswordVariant, EveryFormItRecognises) {
  struct Case {
    const char* stored;
    const char* typed;
    const char* user;
    const char* variant;  // null: no variant
  } cases[] = {
      {"", "", "Anna", "blank"},
      {"   ", "", "Anna", "blank"},
      {"", "x", "Anna", nullptr},
      {"Secret1", "Secret1", "Anna", "plain"},
      {"  Secret1  ", "Secret1", "Anna", "plain"},
      {"Secret1", "Secret1 ", "Anna", nullptr},  // the typed password is never trimmed
      {"secret1", "Secret1", "Anna", nullptr},
      // One digest in its three text forms: the name does not tell which one matched.
      {"d6cb2342e44efb6dd628276f36da2359", "Secret1", "Anna", "md5 of password, UTF-8"},
      {"D6CB2342E44EFB6DD628276F36DA2359", "Secret1", "Anna", "md5 of password, UTF-8"},
      {"1ssjQuRO+23WKCdvNtojWQ==", "Secret1", "Anna", "md5 of password, UTF-8"},
      {" d6cb2342e44efb6dd628276f36da2359 ", "Secret1", "Anna", "md5 of password, UTF-8"},
      {"439b594891c229b6354c04c5812ad5c2", "Secret1", "Anna", "md5 of password, UTF-16"},
      {"412aab1180b3ab426483f592ad9125e0", "Secret1", "Anna", "md5 of password+username, UTF-8"},
      {"9D332E0A91F87EB13DAE01E1FDC97D8C", "Secret1", "  Anna ", "md5 of username(lower)+password, UTF-16"},
      {"2d9b7a3cf465b0dbe74d992a8ae1443496c733b7", "Secret1", "Anna", "sha1 of password, UTF-8"},
      {"0CE40B3DC19A980D947BF9BEBF66249045245FAA", "Secret1", "Anna", "sha1 twice, UTF-8"},
      {"04ad6fed42595e66087497c79d38846b0cb37998", "Secret1", "Émile", "sha1 of USERNAME+password, UTF-8"},
      {"5CE4C755F0FD456FD934F9D0516B2534B7D54ED77F49844C36E4CE2114B4A283", "Secret1", "Anna",
       "sha256 of username+password, UTF-8"},
      {"1b934d1595665aa5e5fec3916ddb4c875a16e1058a7a288bef4d96eaaf623e60", "Secret1", "Anna",
       "sha256 of USERNAME+password, UTF-8"},
      {"tcAaGQB/yQ6wCsSf9Od7Jz2V8ANhz2PuXWYEeSu/s8k=", "Secret1", "Anna", "sha256 twice, UTF-8"},
      {"CqQ/h4uQFeY51belFv+vSXwt8N1P+qymkBOqKGbABFMMg31K79XjKhphCYFIuATUZ1uXY1OM/ixawCCufZSLEQ==", "Secret1",
       "Anna", "sha512 of password+username(lower), UTF-16"},
      {"87dd2885bd6a5868d15392e8f888fb3055f0af82deb59738b542dd531ecee55c", "Secret1", "Anna",
       "HMAC-SHA256 keyed by username"},
      {"020tcc0yn6ym+f1CYg/dl9piEfOONsPnRgrhtmxvOXw=", "Secret1", "Anna", "HMAC-SHA256 keyed by password"},
      // Username inputs need a username.
      {"412aab1180b3ab426483f592ad9125e0", "Secret1", "  ", nullptr},
      {"d6cb2342e44efb6dd628276f36da2359", "wrong", "Anna", nullptr},
      // Whoever can read the user table must not sign in with what it holds.
      {"d6cb2342e44efb6dd628276f36da2359", "d6cb2342e44efb6dd628276f36da2359", "Anna", nullptr},
      {"D6CB2342E44EFB6DD628276F36DA2359", "D6CB2342E44EFB6DD628276F36DA2359", "Anna", nullptr},
      {"1ssjQuRO+23WKCdvNtojWQ==", "1ssjQuRO+23WKCdvNtojWQ==", "Anna", nullptr},
      {"0CE40B3DC19A980D947BF9BEBF66249045245FAA", "0CE40B3DC19A980D947BF9BEBF66249045245FAA", "Anna", nullptr},
      // Mixed-case hexadecimal is no digest text form, so it stays a plain password.
      {"d6CB2342e44efb6dd628276f36da2359", "d6CB2342e44efb6dd628276f36da2359", "Anna", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " / " + c.typed);
    auto v = passwordVariant(c.stored, c.typed, c.user);
    if (c.variant) {
      ASSERT_TRUE(v.has_value());
      EXPECT_EQ(*v, c.variant);
    } else {
      EXPECT_FALSE(v.has_value()) << *v;
    }
  }
}

TEST(PasswordVariant, DigestShapes) {
  for (const char* s : {"d6cb2342e44efb6dd628276f36da2359", "2d9b7a3cf465b0dbe74d992a8ae1443496c733b7",
                        "1ssjQuRO+23WKCdvNtojWQ==", "tcAaGQB/yQ6wCsSf9Od7Jz2V8ANhz2PuXWYEeSu/s8k="})
    EXPECT_TRUE(digestShaped(s)) << s;
  for (const char* s : {"Secret1", "d6cb2342e44efb6dd628276f36da235", "d6cB2342e44efb6dd628276f36da2359",
                        "1ssjQuRO+23WKCdvNtojWQ=", "abcdefghijklmnopqrstuvwx"})
    EXPECT_FALSE(digestShaped(s)) << s;
}

TEST(PasswordMatches, UnderEachMode) {
  const char* md5 = "d6cb2342e44efb6dd628276f36da2359";
  const char* hmac = "87dd2885bd6a5868d15392e8f888fb3055f0af82deb59738b542dd531ecee55c";
  const char* sha1 = "2d9b7a3cf465b0dbe74d992a8ae1443496c733b7";
  struct Case {
    const char* stored;
    const char* typed;
    const char* mode;
    bool accepted;
  } cases[] = {
      {"", "", "plain", true},      {"", "", "md5", true},          {"", "", "sha256", true},
      {"", "", "auto", true},       {"", "x", "auto", false},       {"Secret1", "Secret1", "plain", true},
      {"Secret1", "Secret1", "md5", false},                         {md5, "Secret1", "md5", true},
      {md5, "Secret1", "sha1", false},                              {md5, "Secret1", "plain", false},
      {sha1, "Secret1", "sha1", true},                              {hmac, "Secret1", "sha256", true},
      {hmac, "Secret1", "md5", false},
      // Not one of the four restricting words: every form.
      {"Secret1", "Secret1", "MD5", true},                          {hmac, "Secret1", "MD5", true},
      {md5, "Secret1", "", true},                                   {md5, "Secret1", "anything", true},
      // A digest text typed: refused automatically, taken at its word only where IT says plain.
      {md5, md5, "auto", false},                                    {md5, md5, "", false},
      {md5, md5, "md5", false},                                     {md5, md5, "plain", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " / " + c.typed + " / " + c.mode);
    EXPECT_EQ(passwordMatches(c.stored, c.typed, "Anna", c.mode), c.accepted);
  }
}

TEST(PickCol, OverrideThenCandidates) {
  std::vector<std::string> cols = {"ID", "strLogin", "STRPWD", "strUserName"};
  EXPECT_EQ(pickCol(cols, "", {"strUserName", "strLogin"}), "strUserName");
  EXPECT_EQ(pickCol(cols, "strlogin", {"strUserName"}), "strLogin");
  // An override that the table lacks falls back to the candidates.
  EXPECT_EQ(pickCol(cols, "strNope", {"strPassword", "strPwd"}), "STRPWD");
  EXPECT_EQ(pickCol(cols, "", {"bitInactive"}), "");
  EXPECT_EQ(ifCol(""), "NULL");
  EXPECT_EQ(ifCol("a]b"), "[a]]b]");
}

}  // namespace
}  // namespace lumeo::kdb

// The two-step state machine on an in-memory settings store with an injected clock, and the IT
// password's stored form against an independent computation. The own database's procedures go
// through the same steps in the sign-in tests against the stand-in.
#include <gtest/gtest.h>

#include <regex>

#include "base/clock.h"
#include "server/itpass.h"
#include "server/twostep.h"
#include "totp/totp.h"

namespace lumeo::server {
namespace {

using namespace std::chrono_literals;

struct memorySettings : settingsRW {
  std::map<std::string, std::string> values;
  bool failReads = false, failWrites = false;
  base::Result<std::map<std::string, std::string>> Settings(const base::Ctx&, std::string_view prefix) override {
    if (failReads) return base::Err("the settings store is not reachable");
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : values)
      if (k.starts_with(prefix)) out[k] = v;
    return out;
  }
  base::Status SetSettings(const base::Ctx&, const std::map<std::string, std::string>& v) override {
    if (failWrites) return base::Err("the settings store is not reachable");
    for (const auto& [k, x] : v) values[k] = x;
    return {};
  }
};

class TwoStep : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_shared<base::FakeClock>(base::SysTime(std::chrono::seconds(1767225600)));  // 2026-01-01 00:00 UTC
    base::SetClock(clock);
    base::SetZone(std::make_shared<base::FixedZone>(2 * 3600));
  }
  void TearDown() override {
    base::SetClock(nullptr);
    base::SetZone(nullptr);
  }
  base::Result<std::optional<twoStepAnswer>> check(std::string_view user, std::string_view code) {
    return twoStepCheck(cx, *store, user, code, base::Now());
  }
  std::string codeAt(const std::string& secret, int64_t delta = 0) {
    return *totp::At(secret, totp::StepOf(base::Now()) + delta);
  }
  // A code of none of the steps that are accepted now.
  std::string wrongFor(const std::string& secret) {
    for (std::string c : {"111111", "222222", "333333", "444444"})
      if (c != codeAt(secret, -1) && c != codeAt(secret) && c != codeAt(secret, 1)) return c;
    return "555555";
  }
  twoStepRec rec(std::string_view user) { return loadTwoStep(cx, rw, user).value(); }

  std::shared_ptr<base::FakeClock> clock;
  memorySettings rw;
  std::unique_ptr<twoStepStore> store = settingsTwoStep(std::shared_ptr<settingsRW>(&rw, [](settingsRW*) {}));
  base::Ctx cx = base::Ctx::Background();
};

const std::string kWrong = "that code is not right - type the newest six-digit code from your authenticator app";

// The phone's check of a stored code: accepted once per time step, and each refusal named for the
// sign-in log.
TEST_F(TwoStep, StoredCodeIsAcceptedOnceAndRefusalsAreNamed) {
  const std::string secret = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";
  std::string why;
  auto stored = [&](std::string_view code) {
    why.clear();
    return checkCode(cx, *store, "anna", code, base::Now(), &why);
  };
  EXPECT_FALSE(stored(codeAt(secret)));  // not set up: no code is right
  EXPECT_EQ(why, "wrong code");
  twoStepRec on;
  on.On = true;
  on.Secret = secret;
  ASSERT_TRUE(saveTwoStep(cx, rw, "anna", on));

  EXPECT_TRUE(stored(codeAt(secret)));
  EXPECT_EQ(rec("anna").Last, totp::StepOf(base::Now()));
  auto again = stored(codeAt(secret));  // the same step once more
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), kWrong);
  EXPECT_EQ(why, "wrong code");
  clock->Advance(30s);
  rw.failWrites = true;
  EXPECT_FALSE(stored(codeAt(secret)));
  EXPECT_EQ(why, "two-step record not read or saved");
  rw.failWrites = false;
  for (int i = 0; i < 4; i++) EXPECT_FALSE(stored(wrongFor(secret)));  // with the replay, five wrong lock it
  EXPECT_EQ(why, "wrong code");
  EXPECT_TRUE(rec("anna").Lock.utc > base::Now());
  clock->Advance(30s);
  EXPECT_FALSE(stored(codeAt(secret)));
  EXPECT_EQ(why, "code locked");
  rw.failReads = true;
  EXPECT_FALSE(stored(codeAt(secret)));
  EXPECT_EQ(why, "two-step record not read or saved");
}

TEST_F(TwoStep, FirstFreeSecondSetsUpThenCodes) {
  auto a = check(" anna ", "");
  ASSERT_TRUE(a);
  EXPECT_FALSE(*a);  // the first sign-in needs no code
  EXPECT_EQ(rw.values.at("TwoStep.ANNA"), R"({"on":false,"signIns":1,"lock":"0001-01-01T00:00:00Z"})");

  a = check("ANNA", "");
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->TwoStep, "setup");
  std::string secret = (*a)->Secret;
  EXPECT_EQ(secret.size(), 32u);
  EXPECT_EQ((*a)->URI, "otpauth://totp/VORA%20Lumeo:ANNA?secret=" + secret + "&issuer=VORA+Lumeo&digits=6&period=30");
  // Asking again before confirming shows the same secret.
  EXPECT_EQ((*check("anna", ""))->Secret, secret);
  // A wrong code during set-up refuses; the right one turns two-step on and lets the user in.
  EXPECT_EQ(check("anna", wrongFor(secret)).error().text(), kWrong);
  a = check("anna", codeAt(secret, 1));
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_FALSE(*a);
  twoStepRec r = rec("anna");
  EXPECT_TRUE(r.On);
  EXPECT_EQ(r.Secret, secret);
  EXPECT_TRUE(r.Pending.empty());
  EXPECT_EQ(r.Since, "2026-01-01");
  EXPECT_EQ(r.SignIns, 2);
  EXPECT_EQ(r.Fails, 0);

  // From now on a code is asked for.
  EXPECT_EQ((*check("anna", ""))->TwoStep, "code");
  EXPECT_TRUE((*check("anna", ""))->Secret.empty());
  // The code already used, and the older one, are refused; each counts as a wrong code.
  EXPECT_EQ(check("anna", codeAt(secret, 1)).error().text(), kWrong);
  EXPECT_EQ(check("anna", codeAt(secret, 0)).error().text(), kWrong);
  EXPECT_EQ(rec("anna").Fails, 2);
  clock->Advance(60s);  // the step of the used code is now the one before
  EXPECT_EQ(check("anna", codeAt(secret, -2)).error().text(), kWrong);
  EXPECT_EQ(check("anna", codeAt(secret, 2)).error().text(), kWrong);
  a = check("anna", codeAt(secret, 0).substr(0, 3) + " " + codeAt(secret, 0).substr(3));
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(rec("anna").Fails, 0);
  EXPECT_EQ(rec("anna").SignIns, 3);
}

TEST_F(TwoStep, FiveWrongCodesLockForFifteenMinutes) {
  std::string secret = totp::NewSecret();
  twoStepRec on;
  on.On = true;
  on.Secret = secret;
  on.SignIns = 4;
  ASSERT_TRUE(saveTwoStep(cx, rw, "BOB", on));
  std::string bad = wrongFor(secret);
  for (int i = 0; i < 5; i++) EXPECT_EQ(check("bob", bad).error().text(), kWrong) << i;
  twoStepRec r = rec("bob");
  EXPECT_EQ(r.Fails, 0);
  EXPECT_EQ(r.Lock.utc, base::Now() + 15min);
  // The sixth attempt, even with the right code, is refused with the lock in local time.
  const std::string locked =
      "too many wrong codes - wait until 02:15 and try again, or ask IT to reset your two-step sign-in";
  EXPECT_EQ(check("bob", codeAt(secret)).error().text(), locked);
  clock->Advance(14min + 59s);
  EXPECT_EQ(check("bob", codeAt(secret)).error().text(), locked);
  clock->Advance(1s);
  auto a = check("bob", codeAt(secret));
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_TRUE(rec("bob").Lock.IsZero());
}

TEST_F(TwoStep, AnUnreadableRecordOrStoreRefuses) {
  rw.values["TwoStep.CAROL"] = "not a record";
  auto a = check("carol", "");
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().text().starts_with("two-step sign-in could not be prepared: ")) << a.error().text();
  rw.values["TwoStep.CAROL"] = R"({"on":"yes"})";
  EXPECT_FALSE(check("carol", ""));
  EXPECT_EQ(rw.values["TwoStep.CAROL"], R"({"on":"yes"})");  // nothing was written over it

  rw.failReads = true;
  EXPECT_EQ(check("dave", "").error().text(),
            "two-step sign-in could not be prepared: the settings store is not reachable");
  rw.failReads = false;
  rw.failWrites = true;
  EXPECT_EQ(check("dave", "").error().text(),
            "two-step sign-in could not be prepared: the settings store is not reachable");
  EXPECT_FALSE(rw.values.contains("TwoStep.DAVE"));
}

TEST(TwoStepKey, TrimmedUpperCasedAndCut) {
  EXPECT_EQ(twoStepKey("  bob "), "TwoStep.BOB");
  std::string longName(85, 'x');
  EXPECT_EQ(twoStepKey(longName), "TwoStep." + std::string(80, 'X'));
  EXPECT_EQ(twoStepKey(longName), twoStepKey(std::string(80, 'x') + "yyyyy"));
  // A character that the 80th byte would split is left out whole.
  std::string split = std::string(79, 'a') + "é";
  EXPECT_EQ(twoStepKey(split), "TwoStep." + std::string(79, 'A'));
}

TEST(ITPassword, StoredFormIsSaltedRepeatedSha256) {
  // From an independent computation: SHA-256 of salt "|" password, then 100,000 times over the
  // digest followed by the salt text.
  EXPECT_EQ(hashITPass("0123456789abcdef0123456789abcdef", "It-pass 1"),
            "70632022f895f5f04c7f3efe8ff59227ed1e7ab06f7a02097aeb358af68a54bc");
  EXPECT_NE(hashITPass("0123456789abcdef0123456789abcdef", "It-pass 1 "),
            hashITPass("0123456789abcdef0123456789abcdef", "It-pass 1"));
}

}  // namespace
}  // namespace lumeo::server

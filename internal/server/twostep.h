// Two-step sign-in: the per-user record in the settings store ("TwoStep." and the user name), the
// step that every accepted Klipboard password goes through, and the code check that the phone
// server shares. A first sign-in is let in and counted, the second sets the authenticator app up,
// every later one needs a fresh code; five wrong codes in a row lock the user for 15 minutes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/ctx.h"
#include "base/json.h"
#include "base/result.h"
#include "base/time.h"

namespace lumeo::kdb {
class Client;
}

namespace lumeo::server {

// The two-step record of one user.
struct twoStepRec {
  bool On = false;
  std::string Secret;   // Base32, once set up
  std::string Pending;  // Base32, offered for set-up and not confirmed yet
  int64_t Last = 0;     // time step of the last accepted code
  int SignIns = 0;
  int Fails = 0;        // wrong codes in a row
  base::Time Lock;      // no code is accepted before this; the zero time when not locked
  std::string Since;    // local date of the set-up
};
LUMEO_JSON(twoStepRec, LUMEO_FIELD("on", On), LUMEO_FIELD_OMIT("secret", Secret), LUMEO_FIELD_OMIT("pending", Pending),
           LUMEO_FIELD_OMIT("last", Last), LUMEO_FIELD("signIns", SignIns), LUMEO_FIELD_OMIT("fails", Fails),
           LUMEO_FIELD("lock", Lock), LUMEO_FIELD_OMIT("since", Since))

// What the sign-in page is answered instead of the state when a code is needed.
struct twoStepAnswer {
  std::string TwoStep;  // "code" or "setup"
  std::string User;
  std::string Secret;   // set-up only
  std::string URI;      // set-up only
};
LUMEO_JSON(twoStepAnswer, LUMEO_FIELD("twoStep", TwoStep), LUMEO_FIELD("user", User), LUMEO_FIELD_OMIT("secret", Secret),
           LUMEO_FIELD_OMIT("uri", URI))

// The settings access the two-step code needs; the connection provides it.
class settingsRW {
 public:
  virtual ~settingsRW() = default;
  virtual base::Result<std::map<std::string, std::string>> Settings(const base::Ctx& ctx, std::string_view prefix) = 0;
  virtual base::Status SetSettings(const base::Ctx& ctx, const std::map<std::string, std::string>& values) = 0;
};

// The connection's settings as settingsRW.
class clientSettings : public settingsRW {
 public:
  explicit clientSettings(kdb::Client& c) : c_(c) {}
  base::Result<std::map<std::string, std::string>> Settings(const base::Ctx& ctx, std::string_view prefix) override;
  base::Status SetSettings(const base::Ctx& ctx, const std::map<std::string, std::string>& values) override;

 private:
  kdb::Client& c_;
};

inline constexpr std::string_view kProduct = "VORA Lumeo";

// "TwoStep." and the name trimmed, upper-cased and cut to its first 80 bytes (never inside a
// character).
std::string twoStepKey(std::string_view user);
// The user's record; a fresh one when none is stored; an error when the store fails or the stored
// value is not a record.
base::Result<twoStepRec> loadTwoStep(const base::Ctx& ctx, settingsRW& rw, std::string_view user);
base::Status saveTwoStep(const base::Ctx& ctx, settingsRW& rw, std::string_view user, const twoStepRec& rec);

// The two-step step of a sign-in whose password was accepted: nothing when the user may come in,
// an answer when a code or the set-up is needed, or an error (a wrong code, a lock, a store
// failure), on which the sign-in is refused.
base::Result<std::optional<twoStepAnswer>> twoStepCheck(const base::Ctx& ctx, settingsRW& rw, std::string_view user,
                                                        std::string_view code, base::SysTime now);
// Checks the code of a user whose two-step sign-in is on against the record as it is stored now,
// under the same lock as twoStepCheck, so that a code is accepted once per user and time step
// however many sign-ins of this process present it at once. On a refusal why names it for the
// sign-in log: "wrong code", "code locked", "two-step not set up", "code not recorded" (the record
// could not be saved) or "two-step record unreadable".
base::Status checkStoredCode(const base::Ctx& ctx, settingsRW& rw, std::string_view user, std::string_view code,
                             base::SysTime now, std::string& why);
// Checks a code against secret and saves the changed record; setup confirms the pending secret.
base::Status verifyTwoStep(const base::Ctx& ctx, settingsRW& rw, std::string_view user, twoStepRec& rec,
                           const std::string& secret, std::string_view code, base::SysTime now, bool setup);

}  // namespace lumeo::server

// Two-step sign-in: the per-user record, the step that every accepted Klipboard password goes
// through, and the code check that the phone server shares. A first sign-in is let in and counted,
// the second sets the authenticator app up, every later one needs a fresh code; five wrong codes in
// a row lock the user for 15 minutes.
//
// The records live where the connection keeps its data. In the hosted settings file they are
// settings ("TwoStep." and the user name) and the code is checked here. In the own database they
// are rows that the everyday login may not read: the database's procedures check the code there,
// against the server's clock, and never answer a secret.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/ctx.h"
#include "base/json.h"
#include "base/result.h"
#include "base/time.h"
#include "kdb/db.h"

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

// What the sign-in learns of a user's record: never the secret, and the secret on offer for the
// set-up only until two-step is on.
struct twoStepState {
  bool On = false;
  int SignIns = 0;
  std::string Pending;
  base::Time Lock;  // no code is accepted before this
};
// The outcome of a code: accepted, wrong, or refused unseen while the user is locked (until Lock).
struct codeCheck {
  enum Outcome { ok, wrong, locked } outcome = wrong;
  base::Time Lock;
};
// One line of IT's list.
struct twoStepEntry {
  std::string User;  // as the record is keyed (upper case)
  bool On = false;
  std::string Since;
  base::Time Lock;
};

// Where the records of a connection live. The user is the name as typed at the sign-in.
class twoStepStore {
 public:
  virtual ~twoStepStore() = default;
  // A record that cannot be read is an error: its user is refused, never let in as new.
  virtual base::Result<twoStepState> state(const base::Ctx& ctx, std::string_view user) = 0;
  // Counts the first sign-in of a user without a record.
  virtual base::Status first(const base::Ctx& ctx, std::string_view user) = 0;
  // Offers pending for the set-up unless a secret is on offer already; answers the one on offer.
  virtual base::Result<std::string> offer(const base::Ctx& ctx, std::string_view user, const std::string& pending) = 0;
  // Checks a code against the secret, or with setup against the one on offer, which it turns on; an
  // accepted code is recorded (and is never accepted again), a wrong one counts towards the lock.
  virtual base::Result<codeCheck> verify(const base::Ctx& ctx, std::string_view user, std::string_view code,
                                         bool setup, base::SysTime now) = 0;
  // IT's: the record starts again from the set-up.
  virtual base::Status reset(const base::Ctx& ctx, std::string_view user) = 0;
  virtual base::Result<std::vector<twoStepEntry>> list(const base::Ctx& ctx) = 0;
};

// The records as settings (the hosted settings file; tests).
std::unique_ptr<twoStepStore> settingsTwoStep(std::shared_ptr<settingsRW> rw);
// The records of the own database, through its procedures.
std::unique_ptr<twoStepStore> databaseTwoStep(kdb::DB db);
// The store of a connection: the own database's procedures when the database has them, else the
// connection's settings (the hosted file, or a database that an earlier script made).
std::unique_ptr<twoStepStore> twoStepOf(const base::Ctx& ctx, kdb::Client& c);

// The two-step step of a sign-in whose password was accepted: nothing when the user may come in,
// an answer when a code or the set-up is needed, or an error (a wrong code, a lock, a store
// failure), on which the sign-in is refused.
base::Result<std::optional<twoStepAnswer>> twoStepCheck(const base::Ctx& ctx, twoStepStore& store, std::string_view user,
                                                        std::string_view code, base::SysTime now);
// A code for a user whose two-step is on, as the phone server checks it: nothing, or the refusal.
// A code is accepted once per user and time step however many sign-ins present it at once. On a
// refusal why (when given) names it for the sign-in log: "wrong code", "code locked" or "two-step
// record not read or saved".
base::Status checkCode(const base::Ctx& ctx, twoStepStore& store, std::string_view user, std::string_view code,
                       base::SysTime now, std::string* why = nullptr);

}  // namespace lumeo::server

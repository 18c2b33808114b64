// Two-step sign-in and IT's list and reset of it.
#include "server/twostep.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "base/strings.h"
#include "kdb/client.h"
#include "server/app.h"
#include "store/store.h"
#include "totp/totp.h"

namespace lumeo::server {

using namespace std::chrono_literals;

namespace {

// twoStepKey puts this before the name, and both stores cut it off again by its length. Stored
// keys contain it, so a changed prefix would leave existing records unfound and their users
// treated as new.
constexpr std::string_view kPrefix = "TwoStep.";
// The fifth wrong code in a row sets the lock. An accepted code sets the count back to zero.
constexpr int kMaxFails = 5;
constexpr auto kLockFor = 15min;

// Hours and minutes of the local clock, padded to two digits, so five past nine reads 09:05.
std::string hhmm(const base::Time& t) {
  base::Civil c = base::LocalCivil(t.utc);
  return fmt::format("{:02}:{:02}", c.hour, c.minute);
}

}  // namespace

base::Result<std::map<std::string, std::string>> clientSettings::Settings(const base::Ctx& ctx, std::string_view prefix) {
  return c_.Settings(ctx, prefix);
}
base::Status clientSettings::SetSettings(const base::Ctx& ctx, const std::map<std::string, std::string>& values) {
  return c_.SetSettings(ctx, values);
}

// Reading and writing both build the key here, so " anna " and "ANNA" reach the same record,
// "TwoStep.ANNA".
std::string twoStepKey(std::string_view user) {
  std::string name = store::UpperName(base::Trim(user));
  if (name.size() > 80) {
    // name[80] is the first byte to be dropped. If a two-byte character fills bytes 79 and 80,
    // counted from zero, byte 80 is a continuation byte, so cut moves back to 79 and the whole
    // character goes.
    size_t cut = 80;
    // Back to the start of the character that the 80th byte belongs to, unless it ends there.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) cut--;
    name.resize(cut);
  }
  return std::string(kPrefix) + name;
}

base::Result<twoStepRec> loadTwoStep(const base::Ctx& ctx, settingsRW& rw, std::string_view user) {
  std::string key = twoStepKey(user);
  // The key is passed as a prefix, so the answer may also hold longer names: asking for ANN can
  // bring ANNA's record too. The exact find below picks the right one.
  auto values = TRY(rw.Settings(ctx, key));
  twoStepRec rec;
  auto it = values.find(key);
  // An empty value counts as no record, so the user gets the defaults: two-step off and no
  // sign-ins counted.
  if (it == values.end() || it->second.empty()) return rec;
  auto j = base::ParseJson(it->second);
  if (!j || !j->is_object()) return base::Fail("the two-step record of {} cannot be read", base::Trim(user));
  if (auto st = base::FromJson(*j, rec); !st)
    return base::Fail("the two-step record of {} cannot be read: {}", base::Trim(user), st.error().text());
  return rec;
}

// Writes the whole record, not single fields. A caller that wants to keep the other fields must
// load the record first and change that copy.
base::Status saveTwoStep(const base::Ctx& ctx, settingsRW& rw, std::string_view user, const twoStepRec& rec) {
  return rw.SetSettings(ctx, {{twoStepKey(user), base::DumpJson(Json(rec))}});
}

namespace {

constexpr std::string_view kWrongCode = "that code is not right - type the newest six-digit code from your authenticator app";

std::string lockedText(const base::Time& until) {
  return fmt::format("too many wrong codes - wait until {} and try again, or ask IT to reset your two-step sign-in",
                     hhmm(until));
}

// The records as settings: the code is checked here, one sign-in of this process at a time.
class settingsStore final : public twoStepStore {
 public:
  explicit settingsStore(std::shared_ptr<settingsRW> rw) : rw_(std::move(rw)) {}

  base::Result<twoStepState> state(const base::Ctx& ctx, std::string_view user) override {
    twoStepRec rec = TRY(loadTwoStep(ctx, *rw_, user));
    // Pending is handed out only while two-step is off, and the confirmed secret is not part of
    // the state at all.
    return twoStepState{rec.On, rec.SignIns, rec.On ? std::string() : rec.Pending, rec.Lock};
  }

  base::Status first(const base::Ctx& ctx, std::string_view user) override {
    std::lock_guard lock(checkMu);
    twoStepRec rec = TRY(loadTwoStep(ctx, *rw_, user));
    // A record that is on or already counted stays as it is, so repeating the call does not raise
    // the count.
    if (rec.On || rec.SignIns > 0) return {};
    rec.SignIns = 1;
    return saveTwoStep(ctx, *rw_, user, rec);
  }

  base::Result<std::string> offer(const base::Ctx& ctx, std::string_view user, const std::string& pending) override {
    std::lock_guard lock(checkMu);
    twoStepRec rec = TRY(loadTwoStep(ctx, *rw_, user));
    if (rec.On) return base::Fail("two-step sign-in of {} is on already", base::Trim(user));
    // The first secret on offer wins. Two sign-in pages opened at once then show the same secret,
    // and a code from either one fits the record.
    if (!rec.Pending.empty()) return rec.Pending;
    rec.Pending = pending;
    // The secret is saved before it is answered, because verify later checks the set-up code
    // against the stored one.
    TRY(saveTwoStep(ctx, *rw_, user, rec));
    return rec.Pending;
  }

  base::Result<codeCheck> verify(const base::Ctx& ctx, std::string_view user, std::string_view code, bool setup,
                                 base::SysTime now) override {
    // The lock covers load, check and save together. twoStepOf builds a new store on each call, so
    // the mutex is static; one per object would not keep two requests apart.
    std::lock_guard lock(checkMu);
    twoStepRec rec = TRY(loadTwoStep(ctx, *rw_, user));
    // This comes before the code is looked at, so tries during a lock are neither counted nor able
    // to extend it. Once now reaches the lock time, codes are checked again.
    if (now < rec.Lock.utc) return codeCheck{codeCheck::locked, rec.Lock};
    // Set-up needs a record that is off, and a normal check one that is on. If the two disagree,
    // for instance because another request has just finished the set-up, the secret stays empty
    // and the code counts as wrong.
    std::string secret = setup != rec.On ? (setup ? rec.Pending : rec.Secret) : std::string();
    int64_t step = secret.empty() ? -1 : totp::Match(secret, code, now);
    // A code must belong to a later time step than the last accepted one. With Last at 100, a code
    // matching step 100 is refused even though it is correct, and one for step 101 passes.
    if (step < 0 || step <= rec.Last) {
      if (++rec.Fails >= kMaxFails) {
        // The fifth wrong code at 10:02 locks until 10:17. That call still answers wrong; the next
        // one answers locked. The count restarts at zero, so five more wrong codes are needed for
        // another lock after this one ends.
        rec.Lock = base::Time::UTC(now + std::chrono::duration_cast<base::Duration>(kLockFor));
        rec.Fails = 0;
      }
      (void)saveTwoStep(ctx, *rw_, user, rec);
      return codeCheck{codeCheck::wrong, {}};
    }
    rec.Last = step;
    rec.Fails = 0;
    rec.Lock = base::Time{};
    rec.SignIns++;
    if (setup) {
      rec.On = true;
      rec.Secret = secret;
      rec.Pending.clear();
      rec.Since = base::IsoDate(base::LocalCivil(now));
    }
    // Success is answered only once the record is saved. If an accepted step were not stored, the
    // same code could be used again.
    TRY(saveTwoStep(ctx, *rw_, user, rec));
    return codeCheck{codeCheck::ok, {}};
  }

  base::Status reset(const base::Ctx& ctx, std::string_view user) override {
    twoStepRec fresh;
    // Starting at one rather than zero skips the free first sign-in: twoStepCheck goes straight to
    // the set-up the next time the user signs in.
    fresh.SignIns = 1;
    return saveTwoStep(ctx, *rw_, user, fresh);
  }

  base::Result<std::vector<twoStepEntry>> list(const base::Ctx& ctx) override {
    auto values = TRY(rw_->Settings(ctx, kPrefix));
    std::vector<twoStepEntry> out;
    for (const auto& [key, value] : values) {
      if (!key.starts_with(kPrefix) || value.empty()) continue;
      auto j = base::ParseJson(value);
      twoStepRec rec;
      // An unreadable record is left out so that it does not fail the whole list. Signing in with
      // it is still refused by state.
      if (!j || !j->is_object() || !base::FromJson(*j, rec)) continue;
      out.push_back({key.substr(kPrefix.size()), rec.On, rec.Since, rec.Lock});
    }
    return out;
  }

 private:
  // Sign-ins of one process go through the record one at a time, so that two requests cannot both
  // accept the same code.
  static inline std::recursive_mutex checkMu;
  std::shared_ptr<settingsRW> rw_;
};

// The value is read as UTC, with offset zero. A value that holds no time gives the zero time,
// which means not locked.
base::Time utcOf(const kdb::Value& v) {
  auto c = v.AsCivil();
  return c ? base::Time::UTC(base::FromCivil(*c, 0)) : base::Time{};
}

// The records of the own database: every step is one of its procedures, which check codes against
// the server's clock and never answer a secret.
class databaseStore final : public twoStepStore {
 public:
  explicit databaseStore(kdb::DB db) : db_(std::move(db)) {}

  base::Result<twoStepState> state(const base::Ctx& ctx, std::string_view user) override {
    auto rows = TRY(db_.Query(ctx, "EXEC dbo.usp_TwoStepState @p1", name(user)));
    twoStepState st;
    // No row means no record, and the default state makes twoStepCheck treat the user as new.
    if (rows.empty()) return st;
    const kdb::Row& r = rows[0];
    // Column 4 marks a record that cannot be read. It is tested before the other columns are used,
    // so such a user is not taken for a new one.
    if (r.GetOr<bool>(4, false)) return base::Fail("the two-step record of {} cannot be read", base::Trim(user));
    st.On = r.GetOr<bool>(0, false);
    st.SignIns = int(r.GetOr<int64_t>(1, 0));
    st.Pending = r.GetOr<std::string>(2, "");
    st.Lock = utcOf(r[3]);
    return st;
  }

  base::Status first(const base::Ctx& ctx, std::string_view user) override {
    TRY(db_.Exec(ctx, "EXEC dbo.usp_TwoStepFirst @p1", name(user)));
    return {};
  }

  base::Result<std::string> offer(const base::Ctx& ctx, std::string_view user, const std::string& pending) override {
    auto rows = TRY(db_.Query(ctx, "EXEC dbo.usp_TwoStepOffer @p1, @p2", name(user), pending));
    std::string onOffer = rows.empty() ? std::string() : rows[0].GetOr<std::string>(0, "");
    // No row or an empty secret means there is nothing to set up with, so the sign-in stops here
    // instead of showing an empty secret.
    if (onOffer.empty()) return base::Fail("two-step sign-in of {} changed meanwhile - sign in again", base::Trim(user));
    return onOffer;
  }

  base::Result<codeCheck> verify(const base::Ctx& ctx, std::string_view user, std::string_view code, bool setup,
                                 base::SysTime now) override {
    // now is passed only as a local date, the same form that settingsStore keeps in Since.
    kdb::Row r = TRY(db_.QueryRow(ctx, "EXEC dbo.usp_TwoStepVerify @p1, @p2, @p3, @p4", name(user), std::string(code),
                                  setup, base::IsoDate(base::LocalCivil(now))));
    std::string outcome = r.GetOr<std::string>(0, "");
    if (outcome == "OK") return codeCheck{codeCheck::ok, {}};
    if (outcome == "LOCKED") return codeCheck{codeCheck::locked, utcOf(r[1])};
    // Anything other than OK or LOCKED, including an empty answer, is treated as wrong, so an
    // unknown outcome does not let the user in.
    return codeCheck{codeCheck::wrong, {}};
  }

  base::Status reset(const base::Ctx& ctx, std::string_view user) override {
    TRY(db_.Exec(ctx, "EXEC dbo.usp_TwoStepReset @p1", name(user)));
    return {};
  }

  base::Result<std::vector<twoStepEntry>> list(const base::Ctx& ctx) override {
    auto rows = TRY(db_.Query(ctx, "EXEC dbo.usp_TwoStepList"));
    std::vector<twoStepEntry> out;
    for (const kdb::Row& r : rows)
      out.push_back({r.GetOr<std::string>(0, ""), r.GetOr<bool>(1, false), r.GetOr<std::string>(2, ""), utcOf(r[3])});
    return out;
  }

 private:
  // The record's key without its settings prefix.
  static std::string name(std::string_view user) { return twoStepKey(user).substr(kPrefix.size()); }
  kdb::DB db_;
};

}  // namespace

std::unique_ptr<twoStepStore> settingsTwoStep(std::shared_ptr<settingsRW> rw) {
  return std::make_unique<settingsStore>(std::move(rw));
}

std::unique_ptr<twoStepStore> databaseTwoStep(kdb::DB db) { return std::make_unique<databaseStore>(std::move(db)); }

std::unique_ptr<twoStepStore> twoStepOf(const base::Ctx& ctx, kdb::Client& c) {
  // OBJECT_ID gives NULL when it finds no such object, so a value that is not null selects the
  // procedures. A hosted connection skips the question.
  if (!c.Hosted)
    if (auto db = c.R(ctx))
      if (auto row = db->QueryRow(ctx, "SELECT OBJECT_ID('dbo.usp_TwoStepVerify')"); row && !(*row)[0].IsNull())
        return databaseTwoStep(*db);
  // clientSettings keeps a reference to c, so the client must outlive the returned store.
  return settingsTwoStep(std::make_shared<clientSettings>(c));
}

namespace {
// The refusal of a checked code, in the user's words; nothing when it was accepted.
base::Status refusalOf(const base::Result<codeCheck>& checked) {
  // A failed check has no outcome to read, so it has to be handled before the other two cases.
  if (!checked) return base::Fail("two-step sign-in could not be recorded: {}", checked.error().text());
  if (checked->outcome == codeCheck::locked) return base::Err(lockedText(checked->Lock));
  if (checked->outcome == codeCheck::wrong) return base::Err(std::string(kWrongCode));
  return {};
}
}  // namespace

base::Status checkCode(const base::Ctx& ctx, twoStepStore& store, std::string_view user, std::string_view code,
                       base::SysTime now, std::string* why) {
  // With setup false only the confirmed secret counts. A user whose two-step is off gets wrong
  // here, even with a code for the secret on offer.
  auto checked = store.verify(ctx, user, code, false, now);
  if (why)
    *why = !checked                                     ? "two-step record not read or saved"
           : checked->outcome == codeCheck::locked ? "code locked"
           : checked->outcome == codeCheck::wrong  ? "wrong code"
                                                   : "";
  return refusalOf(checked);
}

// For a new user the first call counts the sign-in and lets it through, the second answers "setup"
// until a code for the offered secret is accepted, and later calls answer "code" until a fresh
// code is given.
base::Result<std::optional<twoStepAnswer>> twoStepCheck(const base::Ctx& ctx, twoStepStore& store, std::string_view user,
                                                        std::string_view code, base::SysTime now) {
  auto prepared = [](const base::Error& e) { return base::Fail("two-step sign-in could not be prepared: {}", e.text()); };
  auto loaded = store.state(ctx, user);
  if (!loaded) return prepared(loaded.error());
  twoStepState st = std::move(*loaded);
  bool blank = base::Trim(code).empty();
  if (st.On) {
    // A blank code only asks for one. It does not reach verify, so opening the page does not count
    // towards the lock.
    if (blank) return twoStepAnswer{"code", std::string(user), "", ""};
    TRY(checkCode(ctx, store, user, code, now));
    return std::nullopt;
  }
  if (st.SignIns >= 1) {
    std::string pending = st.Pending;
    if (pending.empty()) {
      auto offered = store.offer(ctx, user, totp::NewSecret());
      if (!offered) return prepared(offered.error());
      // The answered secret is used, not the new one, since another request may have put its own
      // on offer first.
      pending = std::move(*offered);
    }
    twoStepAnswer a{"setup", std::string(user), pending, totp::URI(kProduct, user, pending)};
    if (blank) return a;
    // A wrong set-up code is an error rather than another set-up answer. The offered secret stays
    // in the record, so the user can try again with the same authenticator entry.
    TRY(refusalOf(store.verify(ctx, user, code, true, now)));
    return std::nullopt;
  }
  // The sign-in is let through only after it has been counted. Otherwise a failing store would let
  // the user in without two-step every time.
  if (auto st2 = store.first(ctx, user); !st2) return prepared(st2.error());
  return std::nullopt;
}

namespace {
struct resetReq {
  std::string Reset;
};
LUMEO_JSON(resetReq, LUMEO_FIELD("Reset", Reset))
}  // namespace

Result<Json> App::authTwoStep(Request& r) {
  std::shared_ptr<Client> c = TRY(conn());
  TRY(needAdmin());
  base::Ctx cx = ctx(r, 20s);
  auto store = twoStepOf(cx, *c);
  if (r.method == "POST") {
    resetReq in;
    TRY(decode(r, in));
    TRY(checkName("username", in.Reset, 100));
    std::string name = base::Trim(in.Reset);
    // A name of blanks alone passes as text but is empty once trimmed, and would reset a record
    // with no user in its key.
    if (name.empty()) return base::Err("choose the user to reset");
    TRY(store->reset(cx, name));
  }
  // Read after the reset, so the answer to a POST already shows the user's new state.
  std::vector<twoStepEntry> entries = TRY(store->list(cx));
  std::sort(entries.begin(), entries.end(), [](const twoStepEntry& a, const twoStepEntry& b) { return a.User < b.User; });
  base::SysTime now = base::Now();
  Json list = Json::array();
  for (const twoStepEntry& e : entries) {
    Json out = Json{{"user", e.User}, {"on", e.On}};
    if (!e.Since.empty()) out["since"] = e.Since;
    // The lock time stays in the record after it has passed, so it is compared with the clock
    // instead of merely being tested for presence.
    if (now < e.Lock.utc) out["locked"] = true;
    list.push_back(std::move(out));
  }
  return list;
}

}  // namespace lumeo::server

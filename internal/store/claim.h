// One run at a time across processes and computers: a claim kept in the store as the setting
// "Claim.<what>", taken with the store's compare-and-set and given back at the end. A claim holds
// until a time written into it, so one left by a process that stopped (or a computer that was
// switched off) lapses by itself; a run takes it for its own deadline and a little more.
//
//   auto claim = TRY(store::RunClaim::Take(ctx, *st, store::RunClaim::Name("Reminders", db), who));
//   if (!claim.Held()) return line(claim.BusyText());  // another run is at it
//   ... plan and send ...
//   // the destructor gives the claim back
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "store/store.h"

namespace lumeo::store {

// What a claim records: who holds it, since when and until when, and the holder's own token.
struct Claim {
  std::string By;
  base::Time At;
  base::Time Until;
  std::string Token;
};
LUMEO_JSON(Claim, LUMEO_FIELD("by", By), LUMEO_FIELD("at", At), LUMEO_FIELD("until", Until),
           LUMEO_FIELD("token", Token))

class RunClaim {
 public:
  // How long past the run's own deadline a claim still holds: the closing writes of a run are not
  // bound to its deadline, and the computers' clocks differ a little.
  static constexpr std::chrono::minutes kGrace{5};
  // How long a claim holds when the run has no deadline.
  static constexpr std::chrono::minutes kWithoutDeadline{60};

  // "Claim." + what, and "." + the database upper-cased when one is given.
  static std::string Name(std::string_view what, std::string_view db = {});

  // Takes the claim for holder (a text for people: computer and kind of run), until the context's
  // deadline and kGrace more. A claim of another holder that has not lapsed is not taken: the
  // answer then is not Held and Other says whose it is. Errors: the store's, when the claim cannot
  // be read or written.
  static Result<RunClaim> Take(const Ctx& ctx, Store& st, std::string name, std::string holder);

  RunClaim(RunClaim&& o) noexcept;
  RunClaim& operator=(RunClaim&& o) noexcept;
  RunClaim(const RunClaim&) = delete;
  RunClaim& operator=(const RunClaim&) = delete;
  ~RunClaim() { Release(); }

  bool Held() const { return held_; }
  // The claim that stood in the way when not Held.
  const Claim& Other() const { return other_; }
  // "%s (since %s)": the other holder and the local time it claimed at, for a line that says why a
  // run left its work to another.
  std::string OtherText() const;
  // Gives the claim back when it is still this one's; a failure leaves it to lapse.
  void Release();

 private:
  RunClaim() = default;
  Store* st_ = nullptr;
  std::string name_;
  std::string mine_;  // the stored text of this holder's claim
  bool held_ = false;
  Claim other_;
};

}  // namespace lumeo::store

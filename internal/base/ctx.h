// Ctx: the deadline and cancel signal of one piece of work (a request, a background run).
// Every call that reaches the database, the mail server or the network takes one. A child made
// with WithTimeout never outlives its parent; cancelling a context cancels all of its children.
// Ctx is a cheap handle; copies share the same state.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/result.h"

namespace lumeo::base {

// Kind tags of the errors of an ended context.
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kDeadline = "deadline";

class Ctx {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;

  // A context without deadline that ends only when cancelled.
  static Ctx Background();

  // A child ending at the earlier of the parent's deadline and now + d.
  Ctx WithTimeout(std::chrono::steady_clock::duration d) const;
  // A child that can be cancelled on its own (Cancel on the child leaves the parent running).
  Ctx WithCancel() const;

  // Ends this context and every child made from it.
  void Cancel() const;

  bool Done() const;
  // Ok while running; otherwise "the work was cancelled" or "the time limit was reached".
  Status Err() const;
  std::optional<SteadyTime> Deadline() const;
  // Time left before the deadline (zero when past); nullopt when there is no deadline.
  std::optional<std::chrono::milliseconds> Remaining() const;

  // Sleeps for d, or less when the context ends first; false when it ended.
  bool Sleep(std::chrono::steady_clock::duration d) const;

  // Calls f once, on the thread that cancels, when this context (or an ancestor) is cancelled; at
  // once when it is cancelled already. Deadlines do not call it (they are checked with Done and
  // turned into statement time-outs). The returned handle unregisters f when destroyed.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept = default;
    ~Registration();

   private:
    friend class Ctx;
    std::shared_ptr<struct CtxNode> node_;
    uint64_t id_ = 0;
  };
  [[nodiscard]] Registration OnCancel(std::function<void()> f) const;

 private:
  explicit Ctx(std::shared_ptr<struct CtxNode> n) : node_(std::move(n)) {}
  std::shared_ptr<struct CtxNode> node_;
};

}  // namespace lumeo::base

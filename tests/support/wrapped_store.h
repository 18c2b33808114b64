// A settings store for tests that hands every call to another store; tests derive from it to make
// some calls fail. FlakyStore fails the next reads of settings under a prefix, as a store whose
// read times out once.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "store/store.h"

namespace lumeo::testsupport {

// Each override passes its arguments unchanged to in_ and returns what comes back, so a derived
// store replaces just the calls it wants to alter and leaves the rest alone. These aliases are
// protected so that the derived class can spell its override signatures the same way.
class WrappedStore : public store::Store {
 protected:
  using Ctx = base::Ctx;
  template <class T = void>
  using Result = base::Result<T>;
  using Status = base::Status;

 public:
  // The inner store must not be null: the forwarding methods dereference it without a check.
  // Ownership is shared, so a test can keep its own pointer and look at the inner store directly
  // while the code under test uses the wrapper.
  explicit WrappedStore(std::shared_ptr<store::Store> inner) : in_(std::move(inner)) {}

  Result<std::vector<store::Access>> AccessLog(const Ctx& c, int64_t n) override { return in_->AccessLog(c, n); }
  // Returns nothing, so a derived store can drop the entry but has no way to report a failure to
  // the caller.
  void AddAccess(const Ctx& c, const store::Access& a) override { in_->AddAccess(c, a); }
  Result<store::Note> AddNote(const Ctx& c, const store::Note& n) override { return in_->AddNote(c, n); }
  Status AddReminders(const Ctx& c, const std::vector<store::LogRow>& rows) override {
    return in_->AddReminders(c, rows);
  }
  Result<bool> ClaimSetting(const Ctx& c, std::string_view n, std::string_view e, std::string_view v) override {
    return in_->ClaimSetting(c, n, e, v);
  }
  Result<std::map<std::string, store::Contact>> Contacts(const Ctx& c, std::string_view db) override {
    return in_->Contacts(c, db);
  }
  // A plain map and not a Result: a derived store that wants this call to fail can only return an
  // empty or altered map. SchemaMap is the same.
  std::map<std::string, std::string> Decisions(const Ctx& c) override { return in_->Decisions(c); }
  Result<std::vector<store::Group>> Groups(const Ctx& c, std::string_view k) override { return in_->Groups(c, k); }
  std::string Kind() const override { return in_->Kind(); }
  // The five views share one type, so swapping two of them would still compile; keep the order the
  // same as in the forwarded call.
  Status LogEmail(const Ctx& c, std::string_view k, std::string_view t, std::string_view s, std::string_view st,
                  std::string_view m) override {
    return in_->LogEmail(c, k, t, s, st, m);
  }
  Result<std::vector<store::Note>> Notes(const Ctx& c, std::string_view db, std::string_view a) override {
    return in_->Notes(c, db, a);
  }
  Result<std::vector<store::LogRow>> RecentReminders(const Ctx& c, int64_t n) override {
    return in_->RecentReminders(c, n);
  }
  Result<std::vector<store::Rule>> Rules(const Ctx& c) override { return in_->Rules(c); }
  Status SaveContact(const Ctx& c, std::string_view db, std::string_view a, const store::Contact& x) override {
    return in_->SaveContact(c, db, a, x);
  }
  Status SaveGroup(const Ctx& c, std::string_view k, std::string_view n, const std::vector<std::string>& m) override {
    return in_->SaveGroup(c, k, n, m);
  }
  Status SaveRules(const Ctx& c, const std::vector<store::Rule>& r) override { return in_->SaveRules(c, r); }
  std::map<std::string, std::string> SchemaMap(const Ctx& c, std::string_view db, std::string_view a) override {
    return in_->SchemaMap(c, db, a);
  }
  Result<std::map<std::string, std::vector<store::SentStep>>> SentSteps(const Ctx& c, std::string_view db,
                                                                         bool t) override {
    return in_->SentSteps(c, db, t);
  }
  Status SetDecision(const Ctx& c, std::string_view db, std::string_view n, std::string_view d) override {
    return in_->SetDecision(c, db, n, d);
  }
  Status SetReminderStatus(const Ctx& c, const store::LogRow& row) override { return in_->SetReminderStatus(c, row); }
  Status SetSchemaMap(const Ctx& c, std::string_view db, std::string_view a, std::string_view f,
                      std::string_view v) override {
    return in_->SetSchemaMap(c, db, a, f, v);
  }
  Status SetSettings(const Ctx& c, const std::map<std::string, std::string>& v) override {
    return in_->SetSettings(c, v);
  }
  Result<std::map<std::string, std::string>> Settings(const Ctx& c, std::string_view p) override {
    return in_->Settings(c, p);
  }

 protected:
  // Protected so that an override can still reach the real store once it has decided not to fail.
  std::shared_ptr<store::Store> in_;
};

// Fails the next `failures` reads of settings whose prefix starts with `prefix` with a time-out.
class FlakyStore : public WrappedStore {
 public:
  using WrappedStore::WrappedStore;
  // While this is empty no read fails, whatever failures holds. It is a plain string, unlike the
  // two atomic counters, so set it before other threads start reading.
  std::string prefix;
  std::atomic<int> failures{0};
  std::atomic<int> failed{0};  // reads failed so far

  Result<std::map<std::string, std::string>> Settings(const Ctx& c, std::string_view p) override {
    // The prefix asked for must begin with the member, not the other way round. With prefix
    // "mail." and failures 2, the first two reads of "mail.smtp" fail and the third reaches the
    // inner store, while a read of "mail" passes at once.
    if (!prefix.empty() && p.starts_with(prefix) && failures > 0) {
      failures--;
      failed++;
      // The inner store is not called for a failed read, so its contents and any state it keeps
      // stay as they were.
      return base::Err("the read of the settings timed out");
    }
    return in_->Settings(c, p);
  }
};

}  // namespace lumeo::testsupport

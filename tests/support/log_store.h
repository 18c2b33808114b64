// A settings store for tests that can be told to fail the reminder log's writes (or its reads), or
// the e-mail log's; everything else goes to the store it wraps. It keeps the rows it was given, in
// order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "store/store.h"
#include "support/wrapped_store.h"

namespace lumeo::testsupport {

class LogStore : public WrappedStore {
 public:
  explicit LogStore(std::shared_ptr<store::Store> f) : WrappedStore(std::move(f)) {}
  bool failAdd = false, failClose = false, failReadLog = false, failNotes = false, failEmailLog = false;
  int addsBeforeFailing = -1;  // with failAdd: this many rows are written first (a batch that would
                               // go past them fails whole, as the backends' batches do)
  std::vector<store::LogRow> added, closed;
  std::vector<std::string> emails;  // "kind status to" of every e-mail log row written

  Status AddReminders(const Ctx& ctx, const std::vector<store::LogRow>& rows) override {
    if (failAdd) {
      if (addsBeforeFailing < static_cast<int>(rows.size())) return base::Err("the disk is full");
      addsBeforeFailing -= static_cast<int>(rows.size());
    }
    added.insert(added.end(), rows.begin(), rows.end());
    return in_->AddReminders(ctx, rows);
  }
  Status SetReminderStatus(const Ctx& ctx, const store::LogRow& row) override {
    if (failClose) return base::Err("the file is locked");
    closed.push_back(row);
    return in_->SetReminderStatus(ctx, row);
  }
  Result<std::map<std::string, std::vector<store::SentStep>>> SentSteps(const Ctx& ctx, std::string_view db,
                                                                         bool t) override {
    if (failReadLog) return base::Err("the log is locked");
    return in_->SentSteps(ctx, db, t);
  }
  Status LogEmail(const Ctx& c, std::string_view k, std::string_view t, std::string_view s, std::string_view st,
                  std::string_view m) override {
    if (failEmailLog) return base::Err("the e-mail log is locked");
    emails.push_back(std::string(k) + " " + std::string(st) + " " + std::string(t));
    return in_->LogEmail(c, k, t, s, st, m);
  }
  Result<std::vector<store::Note>> Notes(const Ctx& c, std::string_view db, std::string_view a) override {
    if (failNotes) return base::Err("the notes are locked");
    return in_->Notes(c, db, a);
  }
};

}  // namespace lumeo::testsupport

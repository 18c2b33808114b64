// A settings store for tests that can be told to fail the reminder log's writes (or its reads);
// everything else goes to a settings file. It keeps the rows it was given, in order.
#pragma once

#include <memory>
#include <vector>

#include "store/file.h"
#include "store/store.h"
#include "support/wrapped_store.h"

namespace lumeo::testsupport {

class LogStore : public WrappedStore {
 public:
  explicit LogStore(std::shared_ptr<store::File> f) : WrappedStore(std::move(f)) {}
  bool failAdd = false, failClose = false, failReadLog = false, failNotes = false;
  int addsBeforeFailing = -1;  // with failAdd: this many writes succeed first
  std::vector<store::LogRow> added, closed;

  Status AddReminder(const Ctx& ctx, const store::LogRow& row) override {
    if (failAdd && addsBeforeFailing-- <= 0) return base::Err("the disk is full");
    added.push_back(row);
    return in_->AddReminder(ctx, row);
  }
  Status SetReminderStatus(const Ctx& ctx, const store::LogRow& row) override {
    if (failClose) return base::Err("the file is locked");
    closed.push_back(row);
    return in_->SetReminderStatus(ctx, row);
  }
  Result<std::map<std::string, int64_t>> SentStages(const Ctx& ctx, std::string_view db, bool t) override {
    if (failReadLog) return base::Err("the log is locked");
    return in_->SentStages(ctx, db, t);
  }
  Result<std::vector<store::Note>> Notes(const Ctx& c, std::string_view db, std::string_view a) override {
    if (failNotes) return base::Err("the notes are locked");
    return in_->Notes(c, db, a);
  }
};

}  // namespace lumeo::testsupport

// A settings store for tests that can be told to fail the reminder log's writes (or its reads);
// everything else goes to a settings file. It keeps the rows it was given, in order.
#pragma once

#include <memory>
#include <vector>

#include "store/file.h"
#include "store/store.h"

namespace lumeo::testsupport {

class LogStore : public store::Store {
  using Ctx = base::Ctx;
  template <class T = void>
  using Result = base::Result<T>;
  using Status = base::Status;

 public:
  explicit LogStore(std::shared_ptr<store::Store> f) : f_(std::move(f)) {}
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
    return f_->AddReminders(ctx, rows);
  }
  Status SetReminderStatus(const Ctx& ctx, const store::LogRow& row) override {
    if (failClose) return base::Err("the file is locked");
    closed.push_back(row);
    return f_->SetReminderStatus(ctx, row);
  }
  Result<std::map<std::string, std::vector<store::SentStep>>> SentSteps(const Ctx& ctx, std::string_view db,
                                                                         bool t) override {
    if (failReadLog) return base::Err("the log is locked");
    return f_->SentSteps(ctx, db, t);
  }
  Result<std::vector<store::Access>> AccessLog(const Ctx& c, int64_t n) override { return f_->AccessLog(c, n); }
  void AddAccess(const Ctx& c, const store::Access& a) override { f_->AddAccess(c, a); }
  Result<store::Note> AddNote(const Ctx& c, const store::Note& n) override { return f_->AddNote(c, n); }
  Result<bool> ClaimSetting(const Ctx& c, std::string_view n, std::string_view e, std::string_view v) override {
    return f_->ClaimSetting(c, n, e, v);
  }
  Result<std::map<std::string, store::Contact>> Contacts(const Ctx& c, std::string_view db) override {
    return f_->Contacts(c, db);
  }
  std::map<std::string, std::string> Decisions(const Ctx& c) override { return f_->Decisions(c); }
  Result<std::vector<store::Group>> Groups(const Ctx& c, std::string_view k) override { return f_->Groups(c, k); }
  std::string Kind() const override { return f_->Kind(); }
  Status LogEmail(const Ctx& c, std::string_view k, std::string_view t, std::string_view s, std::string_view st,
                  std::string_view m) override {
    if (failEmailLog) return base::Err("the e-mail log is locked");
    emails.push_back(std::string(k) + " " + std::string(st) + " " + std::string(t));
    return f_->LogEmail(c, k, t, s, st, m);
  }
  Result<std::vector<store::Note>> Notes(const Ctx& c, std::string_view db, std::string_view a) override {
    if (failNotes) return base::Err("the notes are locked");
    return f_->Notes(c, db, a);
  }
  Result<std::vector<store::LogRow>> RecentReminders(const Ctx& c, int64_t n) override {
    return f_->RecentReminders(c, n);
  }
  Result<std::vector<store::Rule>> Rules(const Ctx& c) override { return f_->Rules(c); }
  Status SaveContact(const Ctx& c, std::string_view db, std::string_view a, const store::Contact& x) override {
    return f_->SaveContact(c, db, a, x);
  }
  Status SaveGroup(const Ctx& c, std::string_view k, std::string_view n, const std::vector<std::string>& m) override {
    return f_->SaveGroup(c, k, n, m);
  }
  Status SaveRules(const Ctx& c, const std::vector<store::Rule>& r) override { return f_->SaveRules(c, r); }
  std::map<std::string, std::string> SchemaMap(const Ctx& c, std::string_view db, std::string_view a) override {
    return f_->SchemaMap(c, db, a);
  }
  Status SetDecision(const Ctx& c, std::string_view db, std::string_view n, std::string_view d) override {
    return f_->SetDecision(c, db, n, d);
  }
  Status SetSchemaMap(const Ctx& c, std::string_view db, std::string_view a, std::string_view f,
                      std::string_view v) override {
    return f_->SetSchemaMap(c, db, a, f, v);
  }
  Status SetSettings(const Ctx& c, const std::map<std::string, std::string>& v) override {
    return f_->SetSettings(c, v);
  }
  Result<std::map<std::string, std::string>> Settings(const Ctx& c, std::string_view p) override {
    return f_->Settings(c, p);
  }

 private:
  std::shared_ptr<store::Store> f_;
};

}  // namespace lumeo::testsupport

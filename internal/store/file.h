// The hosted settings file: the whole store in one JSON file per SQL Server, used when nothing may
// be created on the server. Every operation reads the whole file; every change rewrites it through
// a temporary file of the writer's own ("<path>.<token>.tmp") and a rename, under the lock file
// "<path>.lock" that serialises the writers of all processes and computers sharing the folder. Readers do not wait for the lock file and always see
// a whole file. A damaged file is never overwritten: every change stops at reading it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "store/store.h"

namespace lumeo::store {

struct fileData;

class File final : public Store {
 public:
  // The file's full path.
  const std::string Path;

  Result<std::vector<Access>> AccessLog(const Ctx& ctx, int64_t n) override;
  void AddAccess(const Ctx& ctx, const Access& a) override;
  Result<Note> AddNote(const Ctx& ctx, const Note& n) override;
  Status AddReminders(const Ctx& ctx, const std::vector<LogRow>& rows) override;
  Result<bool> ClaimSetting(const Ctx& ctx, std::string_view name, std::string_view expected,
                            std::string_view value) override;
  Result<std::map<std::string, Contact>> Contacts(const Ctx& ctx, std::string_view db) override;
  std::map<std::string, std::string> Decisions(const Ctx& ctx) override;
  Result<std::vector<Group>> Groups(const Ctx& ctx, std::string_view kind) override;
  std::string Kind() const override;
  Status LogEmail(const Ctx& ctx, std::string_view kind, std::string_view to, std::string_view subject,
                  std::string_view status, std::string_view message) override;
  Result<std::vector<Note>> Notes(const Ctx& ctx, std::string_view db, std::string_view account) override;
  Result<std::vector<LogRow>> RecentReminders(const Ctx& ctx, int64_t n) override;
  Result<std::vector<Rule>> Rules(const Ctx& ctx) override;
  Status SaveContact(const Ctx& ctx, std::string_view db, std::string_view account, const Contact& c) override;
  Status SaveGroup(const Ctx& ctx, std::string_view kind, std::string_view name,
                   const std::vector<std::string>& members) override;
  Status SaveRules(const Ctx& ctx, const std::vector<Rule>& rules) override;
  std::map<std::string, std::string> SchemaMap(const Ctx& ctx, std::string_view db, std::string_view area) override;
  Result<std::map<std::string, std::vector<SentStep>>> SentSteps(const Ctx& ctx, std::string_view db,
                                                                 bool includeTest) override;
  Status SetDecision(const Ctx& ctx, std::string_view db, std::string_view companyName,
                     std::string_view decision) override;
  Status SetReminderStatus(const Ctx& ctx, const LogRow& row) override;
  Status SetSchemaMap(const Ctx& ctx, std::string_view db, std::string_view area, std::string_view field,
                      std::string_view column) override;
  Status SetSettings(const Ctx& ctx, const std::map<std::string, std::string>& values) override;
  Result<std::map<std::string, std::string>> Settings(const Ctx& ctx, std::string_view prefix) override;

 private:
  friend Result<std::shared_ptr<File>> OpenFile(const std::string& path, const std::string& serverId);
  explicit File(std::string path) : Path(std::move(path)) {}

  Result<fileData> load() const;
  Result<fileData> read();
  Status change(const std::function<void(fileData&)>& apply);
  // Removes the temporary files that writers which lost their lock left beside the file.
  void removeTemporaryFiles() const;

  // Serialises the reads and changes made through this value inside one process.
  std::mutex mu_;
};

// Opens (creating it and its folder when missing) the settings file at path for the SQL Server
// with the given identity. A new file is stamped with that identity and keeps it for good; the
// reminder wording correction is applied once.
Result<std::shared_ptr<File>> OpenFile(const std::string& path, const std::string& serverId);

}  // namespace lumeo::store

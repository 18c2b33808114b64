// The settings store in the tables of the own database VORAReports (made by the carried install
// scripts, kdb/install.h). Every operation goes to the database: one statement each, except
// SaveRules and SaveGroup (one transaction each on a connection of their own) and the contact and
// note operations, which first ask whether the newer People column or ARNotes table exists so that
// a database installed by an older script keeps working. Text comparisons (keys, prefixes,
// ClaimSetting) follow the database's collation, usually case-insensitive with trailing blanks
// ignored.
//
// Times of the tables are the server's wall clock (SYSDATETIME), which need not be in this
// computer's zone: they are read, and written, through the server's own offset from UTC.
#pragma once

#include "kdb/db.h"
#include "store/store.h"

namespace lumeo::store {

class SQL : public Store {
 public:
  explicit SQL(kdb::DB db) : DB(std::move(db)) {}

  kdb::DB DB;  // the own-database pool

  Result<std::vector<Access>> AccessLog(const Ctx& ctx, int64_t n) override;
  void AddAccess(const Ctx& ctx, const Access& a) override;
  Result<Note> AddNote(const Ctx& ctx, const Note& n) override;
  Status AddReminders(const Ctx& ctx, const std::vector<LogRow>& rows) override;
  Result<bool> ClaimSetting(const Ctx& ctx, std::string_view name, std::string_view expected,
                            std::string_view value) override;
  Result<std::map<std::string, Contact>> Contacts(const Ctx& ctx, std::string_view db) override;
  std::map<std::string, std::string> Decisions(const Ctx& ctx) override;
  Result<std::vector<Group>> Groups(const Ctx& ctx, std::string_view kind) override;
  std::string Kind() const override { return "VORAReports database"; }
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
};

// The message of "VORAReports needs updating ...": a database installed by an older script lacks
// the table of follow-up notes or the column of named people.
inline constexpr std::string_view kNeedsUpdate =
    "VORAReports needs updating for this version (Setup) before it can keep named contacts and follow-up notes";
// The same for the reminder steps: a database installed by an older script keeps no step IDs.
inline constexpr std::string_view kNeedsUpdateSteps =
    "VORAReports needs updating for this version (Setup) before the reminder steps can be changed";

// A LIKE pattern matching every text that begins with prefix taken literally (escape character
// "\").
std::string PrefixPattern(std::string_view prefix);

}  // namespace lumeo::store

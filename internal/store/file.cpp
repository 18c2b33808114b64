/*
 * Keeps settings, reminder rules, contacts, groups, notes and logs together in one JSON document
 * on disk. Reads load the whole document afresh and pick from it. Writers hand change a function,
 * which runs on a freshly loaded copy under the in-process mutex and a lock file before the copy
 * replaces the document by rename. No data is cached between calls, so what another process wrote
 * is seen at the next read. OpenFile must come first, because it creates the document and brings
 * older content up to date.
 */
#include "store/file.h"

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "base/strings.h"
#include "store/files.h"
#include "store/lock_file.h"

namespace lumeo::store {

// One entry of the e-mail log; nothing reads it back, it is kept for IT.
struct emailRow {
  base::Time At;
  std::string Kind;
  std::string To;
  std::string Subject;
  std::string Status;
  std::string Message;
};
LUMEO_JSON(emailRow, LUMEO_FIELD("at", At), LUMEO_FIELD("kind", Kind), LUMEO_FIELD("to", To),
           LUMEO_FIELD("subject", Subject), LUMEO_FIELD("status", Status), LUMEO_FIELD("message", Message))

// The file's content. Maps are written in ascending key order (std::map), lists in stored order.
struct fileData {
  int64_t Version = 1;
  std::string ServerID;
  std::map<std::string, std::string> Settings;
  // Keyed by the upper-cased database name.
  std::map<std::string, std::string> Decisions;
  std::vector<Rule> Rules = DefaultRules();
  // The outer key is the upper-cased database name, the inner one the trimmed account.
  std::map<std::string, std::map<std::string, Contact>> Contacts;
  // The outer key comes from schemaKey, the inner one is the upper-cased field name; the value is
  // the column.
  std::map<std::string, std::map<std::string, std::string>> SchemaMap;
  std::map<std::string, std::vector<std::string>> CompanyGroups;
  std::map<std::string, std::vector<std::string>> DepartmentGroups;
  std::vector<LogRow> ReminderLog;
  std::vector<emailRow> EmailLog;
  std::vector<Access> AccessLog;
  std::vector<Note> FollowUpNotes;
  // The last note number given out. It is stored beside the notes so that numbering goes on after
  // a restart.
  int64_t FollowUpNoteSeq = 0;
  std::vector<std::string> Fixes;
};
LUMEO_JSON(fileData, LUMEO_FIELD("version", Version), LUMEO_FIELD("serverId", ServerID),
           LUMEO_FIELD("settings", Settings), LUMEO_FIELD("decisions", Decisions), LUMEO_FIELD("rules", Rules),
           LUMEO_FIELD("contacts", Contacts), LUMEO_FIELD("schemaMap", SchemaMap),
           LUMEO_FIELD("companyGroups", CompanyGroups), LUMEO_FIELD("departmentGroups", DepartmentGroups),
           LUMEO_FIELD("reminderLog", ReminderLog), LUMEO_FIELD("emailLog", EmailLog),
           LUMEO_FIELD("accessLog", AccessLog), LUMEO_FIELD("followUpNotes", FollowUpNotes),
           LUMEO_FIELD("followUpNoteSeq", FollowUpNoteSeq), LUMEO_FIELD_OMIT("fixes", Fixes))

namespace {

// These names are stored in Fixes to mark a correction as done. Renaming one would make its
// correction run again on every existing document.
constexpr std::string_view kWordingFix = "ar-wording-2026-11";
constexpr std::string_view kStepIDFix = "reminder-step-ids";
constexpr size_t kReminderCap = 20000, kEmailCap = 2000, kAccessCap = 2000;

// Appends and then drops the oldest rows from the front, so the log stays in order of arrival.
// With a cap of 2000, the 2001st row pushes out the first.
template <class T>
void appendCapped(std::vector<T>& log, T row, size_t cap) {
  log.push_back(std::move(row));
  if (log.size() > cap) log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(log.size() - cap));
}

template <class T>
std::vector<T> newestFirst(const std::vector<T>& log, int64_t n) {
  // Must come before the cast below, where a negative n would turn into a huge count. Asking for 5
  // of 3 rows gives 3.
  if (n <= 0) return {};
  size_t take = std::min(log.size(), static_cast<size_t>(n));
  return std::vector<T>(log.rbegin(), log.rbegin() + static_cast<std::ptrdiff_t>(take));
}

// Upper-casing both parts makes lookups ignore case: "paldbDEMO1" and "st_item" give
// "PALDBDEMO1|ST_ITEM". An empty database gives "|ST_ITEM", the entry shared by all companies.
std::string schemaKey(std::string_view db, std::string_view area) { return UpperName(db) + "|" + UpperName(area); }

base::Time nowIfZero(const base::Time& t) { return t.IsZero() ? base::Time::Now() : t; }

// Files written before steps had IDs: every rule gets the ID of its stage, and every reminder row
// the ID of the rule that had its stage then, so that what the log records stays with its step.
// Quotation follow-ups ("Q:" accounts) are no reminder steps.
void giveStepIDs(fileData& d) {
  // The pointers refer into d.Rules, so that vector must not grow or shrink while this map is in
  // use.
  std::map<int64_t, const Rule*> byStage;
  for (Rule& r : d.Rules) {
    if (r.ID.empty()) r.ID = FormerStepID(r.Stage);
    // emplace keeps the first rule when two share a stage, so the earlier one in stored order
    // gives its ID to the log rows.
    byStage.emplace(r.Stage, &r);
  }
  for (LogRow& row : d.ReminderLog) {
    if (!row.StepID.empty() || row.Account.starts_with("Q:")) continue;
    // A row whose stage no longer has a rule keeps its empty step ID. Otherwise it takes the
    // rule's present days too: a stage 2 row gets 14 when the stage 2 rule stands at 14 days
    // overdue.
    if (auto it = byStage.find(row.Stage); it != byStage.end()) {
      row.StepID = it->second->ID;
      row.StepDays = it->second->DaysOverdue;
    }
  }
}

// A null anywhere inside a member reads like a missing value: an entry of a map or list that is
// null is no entry. (The members themselves are read by the record's reader, where null is empty.)
void dropNulls(base::Json& j) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end();) {
      if (it->is_null()) {
        // erase returns the following entry, so the iterator moves on only in the other branch.
        // {"a":null,"b":[1,null]} becomes {"b":[1]}.
        it = j.erase(it);
      } else {
        dropNulls(*it);
        ++it;
      }
    }
  } else if (j.is_array()) {
    for (auto it = j.begin(); it != j.end();) {
      if (it->is_null()) {
        it = j.erase(it);
      } else {
        dropNulls(*it);
        ++it;
      }
    }
  }
}

}  // namespace

std::string File::Kind() const { return "settings file " + Path; }

// Reads and decodes without taking mu_, so the caller must hold it. Unreadable or damaged content
// is an error and never falls back to defaults, since the next change would then write those
// defaults over the user's data.
Result<fileData> File::load() const {
  auto text = files::ReadWhole(Path);
  if (!text) return base::Fail("could not read the settings file {}: {}", Path, text.error());
  fileData d;
  // No document yet: the member defaults of fileData, including the default rules, are the
  // starting content.
  if (!*text) return d;
  auto damaged = [&](const base::Error& e) {
    return base::Fail("the settings file {} is damaged ({}) - restore it from a backup", Path, e.text());
  };
  auto j = base::ParseJson(**text);
  if (!j) return damaged(j.error());
  // Only the insides of the members are cleaned. A member that is itself null stays, because the
  // rules check below has to tell a null from a missing member.
  if (j->is_object())
    for (auto& [key, member] : j->items()) dropNulls(member);
  if (auto st = base::FromJson(*j, d); !st) return damaged(st.error());
  // A stored null (or an empty list) means the user removed every rule; only a file that never
  // had the member starts from the defaults.
  if (const base::Json* rules = base::FindKey(*j, "rules"); rules && rules->is_null()) d.Rules.clear();
  return d;
}

// Takes only the in-process mutex, not the lock file. Writers replace the document by rename, so a
// reader in another process finds either the old content or the new one.
Result<fileData> File::read() {
  std::lock_guard g(mu_);
  return load();
}

// The one path by which the document is written. apply runs once, with mu_ and the lock file held,
// so it must not call other methods of this object that take mu_. The document is written out even
// when apply changes nothing.
Status File::change(const std::function<void(fileData&)>& apply) {
  std::lock_guard g(mu_);
  LockFile lock(Path + ".lock");
  TRY(lock.Acquire());
  // A stale lock means its writer ended (or lost the lock) mid-change: its temporary file is of no
  // use to anyone now.
  if (lock.TookOver()) removeTemporaryFiles();
  // A lambda so that its early returns still reach the Release below. It loads after the lock is
  // taken; data loaded earlier could undo another process's change. It calls load and not read
  // because mu_ is already held.
  auto publish = [&]() -> Status {
    fileData d = TRY(load());
    apply(d);
    // A temporary file of this writer's own: a writer that lost the lock must never be able to
    // publish another writer's half-written file, nor empty it under that writer.
    std::string tmp = Path + "." + lock.Token() + ".tmp";
    // The full content is written and synced under the temporary name first, so a failure here
    // leaves the current document untouched.
    if (auto st = files::WriteSynced(tmp, base::DumpJson(base::Json(d), 1)); !st) {
      files::Remove(tmp);
      return base::Fail("could not write the settings file {}: {}", tmp, st.error());
    }
    // The lock may have been lost while writing, so the rename goes through the lock's own check.
    // On failure the temporary file is removed and the error returned.
    Status st = lock.WhileHeld([&]() -> Status {
      if (auto r = files::Rename(tmp, Path); !r)
        return base::Fail("could not replace the settings file {}: {}", Path, r.error());
      return {};
    });
    if (!st) files::Remove(tmp);
    return st;
  };
  Status st = publish();
  lock.Release();
  return st;
}

void File::removeTemporaryFiles() const {
  std::filesystem::path p(Path);
  std::string folder = p.parent_path().string();
  std::string name = p.filename().string();
  // A path without a folder part means the current folder.
  for (const std::string& entry : files::NamesIn(folder.empty() ? "." : folder)) {
    if (!entry.starts_with(name + ".") || !entry.ends_with(".tmp")) continue;
    std::string_view middle = std::string_view(entry).substr(name.size() + 1, entry.size() - name.size() - 5);
    // "<file>.tmp" of earlier versions, and "<file>.<token>.tmp".
    bool ours = entry == name + ".tmp" ||
                (middle.size() == 32 && middle.find_first_not_of("0123456789abcdef") == std::string_view::npos);
    if (ours) files::Remove((p.parent_path() / entry).string());
  }
}

Result<std::shared_ptr<File>> OpenFile(const std::string& path, const std::string& serverId) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (!folder.empty()) {
    if (auto st = files::MakeFolders(folder); !st)
      return base::Fail("cannot use the settings folder {}: {}", folder, st.error());
  }
  std::shared_ptr<File> f(new File(path));
  // Each correction and its mark in Fixes go out in the same write, so a correction is never
  // stored without its mark or the reverse. A server ID already stored is kept.
  TRY(f->change([&](fileData& d) {
    if (d.ServerID.empty()) d.ServerID = serverId;
    if (std::find(d.Fixes.begin(), d.Fixes.end(), kWordingFix) == d.Fixes.end()) {
      CorrectReminderWording(d.Rules);
      d.Fixes.emplace_back(kWordingFix);
    }
    if (std::find(d.Fixes.begin(), d.Fixes.end(), kStepIDFix) == d.Fixes.end()) {
      giveStepIDs(d);
      d.Fixes.emplace_back(kStepIDFix);
    }
  }));
  return f;
}

Result<std::map<std::string, std::string>> File::Settings(const Ctx&, std::string_view prefix) {
  fileData d = TRY(read());
  std::map<std::string, std::string> out;
  // Keys are sorted, so all names with the prefix stand together from lower_bound on. A full name
  // also brings longer ones that start with it, so a caller wanting one setting must look it up in
  // the result, as RunClaim::Take does.
  for (auto it = d.Settings.lower_bound(std::string(prefix)); it != d.Settings.end() && it->first.starts_with(prefix);
       ++it)
    out.insert(*it);
  return out;
}

Status File::SetSettings(const Ctx&, const std::map<std::string, std::string>& values) {
  // All names are checked before anything is written, so one bad name leaves every setting as it
  // was. Settings not named in values are kept.
  for (const auto& [name, value] : values) TRY(CheckSettingName(name));
  return change([&](fileData& d) {
    for (const auto& [k, v] : values) d.Settings[k] = v;
  });
}

// Compare-and-set: the comparison and the write happen inside one change, so of two runs expecting
// the same old value only the first wins. RunClaim rests on this.
Result<bool> File::ClaimSetting(const Ctx&, std::string_view name, std::string_view expected,
                                std::string_view value) {
  TRY(CheckSettingName(name));
  bool won = false;
  TRY(change([&](fileData& d) {
    auto it = d.Settings.find(std::string(name));
    // A missing setting compares as empty, so a claim never made and one given back look the same
    // to a taker.
    std::string_view current = it == d.Settings.end() ? std::string_view() : std::string_view(it->second);
    if (current != expected) return;
    d.Settings[std::string(name)] = std::string(value);
    won = true;
  }));
  // Reached only when the change was written; a failed write returns its error even if the
  // comparison had matched.
  return won;
}

// A failed read gives an empty map, so callers cannot tell it from having no decisions.
std::map<std::string, std::string> File::Decisions(const Ctx&) {
  auto d = read();
  std::map<std::string, std::string> out;
  if (!d) return out;
  for (const auto& [db, decision] : d->Decisions) out[UpperName(db)] = decision;
  return out;
}

Status File::SetDecision(const Ctx&, std::string_view db, std::string_view, std::string_view decision) {
  return change([&](fileData& d) { d.Decisions[UpperName(db)] = std::string(decision); });
}

Status File::LogEmail(const Ctx&, std::string_view kind, std::string_view to, std::string_view subject,
                      std::string_view status, std::string_view message) {
  emailRow row{base::Time::Now(), std::string(kind), std::string(to), CutEmailSubject(subject), std::string(status),
               CutLogMessage(message)};
  return change([&](fileData& d) { appendCapped(d.EmailLog, row, kEmailCap); });
}

void File::AddAccess(const Ctx&, const Access& a) {
  // Cut before the change, so the lock is not held for it; a row without a time gets the present
  // one.
  Access row = CutAccess(a);
  row.At = nowIfZero(a.At);
  (void)change([&](fileData& d) { appendCapped(d.AccessLog, row, kAccessCap); });
}

Result<std::vector<Access>> File::AccessLog(const Ctx&, int64_t n) {
  fileData d = TRY(read());
  return newestFirst(d.AccessLog, n);
}

std::map<std::string, std::string> File::SchemaMap(const Ctx&, std::string_view db, std::string_view area) {
  std::map<std::string, std::string> out;
  auto d = read();
  if (!d) return out;
  // The order matters: the shared entry is read first and the company's own then overwrites it
  // field by field. A field the company does not set keeps the shared column.
  for (const std::string& key : {schemaKey("", area), schemaKey(db, area)}) {
    auto it = d->SchemaMap.find(key);
    if (it == d->SchemaMap.end()) continue;
    for (const auto& [field, column] : it->second) out[UpperName(field)] = base::Trim(column);
  }
  return out;
}

Status File::SetSchemaMap(const Ctx&, std::string_view db, std::string_view area, std::string_view field,
                          std::string_view column) {
  return change([&](fileData& d) {
    auto& fields = d.SchemaMap[schemaKey(db, area)];
    // An empty column removes the override, after which a shared one for the same field shows
    // through again in SchemaMap.
    if (column.empty()) fields.erase(UpperName(field));
    else fields[UpperName(field)] = std::string(column);
  });
}

Result<std::vector<Rule>> File::Rules(const Ctx&) {
  fileData d = TRY(read());
  // Fills in IDs for the answer only; the document is not changed by reading.
  for (Rule& r : d.Rules)
    if (r.ID.empty()) r.ID = FormerStepID(r.Stage);
  // Stable, so rules with the same days overdue stay in stored order.
  std::stable_sort(d.Rules.begin(), d.Rules.end(),
                   [](const Rule& a, const Rule& b) { return a.DaysOverdue < b.DaysOverdue; });
  return d.Rules;
}

Status File::SaveRules(const Ctx&, const std::vector<Rule>& rules) {
  // Checked and prepared before the lock is taken; a refused list leaves the stored rules alone.
  // The new list replaces the old one whole.
  std::vector<Rule> stored = TRY(RulesToSave(rules));
  return change([&](fileData& d) { d.Rules = stored; });
}

Status File::AddReminders(const Ctx&, const std::vector<LogRow>& rows) {
  std::vector<LogRow> stored;
  for (const LogRow& row : rows) {
    stored.push_back(LogKept(row));
    stored.back().SentAt = nowIfZero(row.SentAt);
  }
  // All rows go out in one write, so either the whole batch is logged or none of it. Moving them
  // out of stored is fine because apply runs once.
  return change([&](fileData& d) {
    for (LogRow& r : stored) appendCapped(d.ReminderLog, std::move(r), kReminderCap);
  });
}

Status File::SetReminderStatus(const Ctx&, const LogRow& given) {
  // Put through LogKept as AddReminders does, so that account and document compare equal to the
  // stored row even where LogKept alters them.
  const LogRow row = LogKept(given);
  return change([&](fileData& d) {
    for (auto& r : d.ReminderLog) {
      // Only rows still marked as sending are touched, so a final status is not overwritten by a
      // later call.
      if (r.Status == kSending && EqualFoldName(r.DB, row.DB) && r.Account == row.Account && r.Doc == row.Doc &&
          r.Stage == row.Stage) {
        r.Status = row.Status;
        r.Message = row.Message;
      }
    }
  });
}

Result<std::map<std::string, std::vector<SentStep>>> File::SentSteps(const Ctx&, std::string_view db,
                                                                      bool includeTest) {
  fileData d = TRY(read());
  std::map<std::string, std::vector<SentStep>> out;
  for (const auto& r : d.ReminderLog) {
    // A row still marked as sending counts as sent, so a step whose run stopped before recording
    // the outcome is not taken as open.
    bool counts = r.Status == kSent || r.Status == kSending || (includeTest && r.Status == kTest);
    if (!counts || r.Stage <= 0 || !EqualFoldName(r.DB, db)) continue;
    std::vector<SentStep>& steps = out[LogKey(r.Account, r.Doc)];
    // Repeats of a step are merged and keep the latest time: sent on day 1 and again on day 5, it
    // appears once with day 5. A different ID, number of days or stage makes it a separate step.
    auto same = std::find_if(steps.begin(), steps.end(), [&](const SentStep& s) {
      return s.StepID == r.StepID && s.Days == r.StepDays && s.Stage == r.Stage;
    });
    if (same == steps.end()) steps.push_back({r.StepID, r.StepDays, r.Stage, r.SentAt});
    else if (r.SentAt.utc > same->At.utc) same->At = r.SentAt;
  }
  return out;
}

Result<std::vector<LogRow>> File::RecentReminders(const Ctx&, int64_t n) {
  fileData d = TRY(read());
  return newestFirst(d.ReminderLog, n);
}

Result<std::map<std::string, Contact>> File::Contacts(const Ctx&, std::string_view db) {
  fileData d = TRY(read());
  auto it = d.Contacts.find(UpperName(db));
  if (it == d.Contacts.end()) return std::map<std::string, Contact>();
  return std::move(it->second);
}

Status File::SaveContact(const Ctx&, std::string_view db, std::string_view account, const Contact& c) {
  // The account is trimmed but keeps its case, while the database name is upper-cased as in
  // Contacts.
  return change([&](fileData& d) { d.Contacts[UpperName(db)][base::Trim(account)] = c; });
}

Result<std::vector<Note>> File::Notes(const Ctx&, std::string_view db, std::string_view account) {
  fileData d = TRY(read());
  std::string_view want = base::TrimView(account);
  std::vector<Note> out;
  for (auto& n : d.FollowUpNotes) {
    if (!EqualFoldName(n.DB, db)) continue;
    // An empty account means the notes of every account of the company.
    if (!want.empty() && !EqualFoldName(base::TrimView(n.Account), want)) continue;
    out.push_back(std::move(n));
  }
  std::stable_sort(out.begin(), out.end(), [](const Note& a, const Note& b) { return a.Seq < b.Seq; });
  return out;
}

Result<Note> File::AddNote(const Ctx&, const Note& n) {
  Note stored = n;
  stored.At = nowIfZero(n.At);
  TRY(change([&](fileData& d) {
    // The number is taken under the lock, so two computers cannot give out the same one. If the
    // write fails, the raised counter is lost with it and the number is free again.
    stored.Seq = ++d.FollowUpNoteSeq;
    d.FollowUpNotes.push_back(stored);
  }));
  return stored;
}

Result<std::vector<Group>> File::Groups(const Ctx&, std::string_view kind) {
  fileData d = TRY(read());
  const auto& groups = kind == kDepartmentGroups ? d.DepartmentGroups : d.CompanyGroups;
  std::vector<Group> out;
  // One entry per member, so a group with three members gives three entries carrying its name.
  for (const auto& [name, members] : groups)
    for (const auto& m : members) out.push_back({name, m});
  std::sort(out.begin(), out.end(),
            [](const Group& a, const Group& b) { return std::tie(a.Name, a.Member) < std::tie(b.Name, b.Member); });
  return out;
}

Status File::SaveGroup(const Ctx&, std::string_view kind, std::string_view name,
                       const std::vector<std::string>& members) {
  TRY(CheckGroup(kind, name, members));
  bool department = kind == kDepartmentGroups;
  std::vector<std::string> kept;
  for (const auto& m : members) {
    std::string t = base::Trim(m);
    if (t.empty()) continue;
    // Called only for its error: one bad department number refuses the whole group before anything
    // is written.
    if (department) TRY(DepartmentNumber(t));
    kept.push_back(std::move(t));
  }
  return change([&](fileData& d) {
    auto& groups = department ? d.DepartmentGroups : d.CompanyGroups;
    // A list that is empty, or holds only blanks, deletes the group; otherwise the list replaces
    // the old members.
    if (kept.empty()) groups.erase(std::string(name));
    else groups[std::string(name)] = kept;
  });
}

}  // namespace lumeo::store

// The settings store: everything the program keeps for itself apart from the machine configuration
// (named settings, company decisions, column overrides, reminder rules and log, contacts, the e-mail
// and sign-in logs, follow-up notes, groups), behind one interface with two backends: the tables of
// the own database and the hosted settings file (store/file.h).
//
// Several processes share one store at a time (the desktop program and the background runs), and
// one store value is used by many request threads at once; every backend is safe for both.
// Settings are never removed: a writer clears one by storing the empty text, and a missing setting
// reads as the empty text. ClaimSetting is the only read-modify-write that is atomic across
// processes; anything that must happen once across processes claims a setting with it.
//
// The records below cross the store and the HTTP API with the same fixed JSON keys.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/json.h"
#include "base/result.h"
#include "base/time.h"

namespace lumeo::store {

using base::Ctx;
using base::Result;
using base::Status;

// One step of the reminder ladder. Subject and body carry the placeholders {Company},
// {CustomerID}, {CustomerName}, {InvoiceTable} and {OverdueTotal}, kept as given.
//
// Stage is the step's place in the ladder and changes whenever a step is added, removed or moved;
// ID is the step itself, kept for good, and is what the reminder log remembers a letter by.
struct Rule {
  int64_t Stage = 0;  // 1 for the first step; renumbered 1..n on every save
  int64_t DaysOverdue = 0;
  std::string Subject;
  std::string Body;  // HTML
  bool AttachStatement = false;
  bool AttachInvoices = false;
  bool Active = false;
  std::string ID;  // given by the store when a step is first saved; lower-case letters and digits
  bool operator==(const Rule&) const = default;
};
LUMEO_JSON(Rule, LUMEO_FIELD("stage", Stage), LUMEO_FIELD("daysOverdue", DaysOverdue),
           LUMEO_FIELD("subject", Subject), LUMEO_FIELD("body", Body),
           LUMEO_FIELD("attachStatement", AttachStatement), LUMEO_FIELD("attachInvoices", AttachInvoices),
           LUMEO_FIELD("active", Active), LUMEO_FIELD_OMIT("id", ID))

// The longest subject a step may have (the own database's column).
inline constexpr size_t kRuleSubjectChars = 200;

// Statuses of a reminder log row. A letter is logged as SENDING before it goes out and then closed
// with SetReminderStatus. A SENDING row counts as sent: the process may have stopped after the
// message went and before the row was closed.
inline constexpr std::string_view kSending = "SENDING";
inline constexpr std::string_view kSent = "SENT";
inline constexpr std::string_view kTest = "TEST";
inline constexpr std::string_view kFailed = "FAILED";

// One reminder letter (quotation follow-ups write rows of their own to the same log). Account and
// Doc are kept to the widths of the own database's key columns (LogKey); To is kept whole.
struct LogRow {
  base::Time SentAt;
  std::string DB;  // company database
  std::string Account;
  std::string Doc;
  int64_t Stage = 0;
  std::string To;
  std::string Status;
  std::string Message;
  // The reminder step (Rule::ID) and its days overdue when the letter went; empty and 0 for
  // quotation follow-ups. The days stay with the row when the step is changed or removed later.
  std::string StepID;
  int64_t StepDays = 0;
  bool operator==(const LogRow&) const = default;
};
LUMEO_JSON(LogRow, LUMEO_FIELD("sentAt", SentAt), LUMEO_FIELD("db", DB), LUMEO_FIELD("account", Account),
           LUMEO_FIELD("doc", Doc), LUMEO_FIELD("stage", Stage), LUMEO_FIELD("to", To),
           LUMEO_FIELD("status", Status), LUMEO_FIELD("message", Message), LUMEO_FIELD_OMIT("stepId", StepID),
           LUMEO_FIELD_OMIT("stepDays", StepDays))

// What the reminder log holds of one document: a step logged for it (by the step's ID and days,
// empty and 0 for rows that have none, and the stage it was logged at) with the time of its newest
// row.
struct SentStep {
  std::string StepID;
  int64_t Days = 0;
  int64_t Stage = 0;
  base::Time At;
  bool operator==(const SentStep&) const = default;
};

// The key under which the log keeps a document of a customer: account, "|", document, each cut to
// the width of its column (50 and 60 characters). Writers and readers of the log use it alike.
std::string LogKey(std::string_view account, std::string_view doc);
// The row as the log keeps it: account and document cut as LogKey cuts them.
LogRow LogKept(LogRow row);

// A named contact of a customer.
struct Person {
  std::string Name;
  std::string Email;
  std::string Phone;
  std::string Job;    // lower-case job word
  std::string Role;   // free description
  std::string Chase;  // "to", "copy", "never" or empty
  bool operator==(const Person&) const = default;
};
LUMEO_JSON(Person, LUMEO_FIELD("name", Name), LUMEO_FIELD("email", Email), LUMEO_FIELD_OMIT("phone", Phone),
           LUMEO_FIELD("job", Job), LUMEO_FIELD_OMIT("role", Role), LUMEO_FIELD("chase", Chase))

// A customer's e-mail override.
struct Contact {
  std::string Email;  // replaces the accounting system's address; blank = use that one
  std::string CC;
  bool Exclude = false;  // never send reminders to this customer
  std::vector<Person> People;
  bool operator==(const Contact&) const = default;
};
LUMEO_JSON(Contact, LUMEO_FIELD("email", Email), LUMEO_FIELD("cc", CC), LUMEO_FIELD("exclude", Exclude),
           LUMEO_FIELD_OMIT("people", People))

// One entry of a customer's follow-up thread; notes are only ever added.
struct Note {
  int64_t Seq = 0;  // order of writing, set by the store
  std::string DB;
  std::string Account;
  base::Time At;  // set to now by the store when zero
  std::string By;
  std::string Kind;  // lower-case kind word
  std::string Doc;
  std::string Text;
  std::string PromiseDate;  // yyyy-mm-dd
  double PromiseAmount = 0;
  std::string PromiseCurrency;
  std::string NextAction;
  std::string NextDate;  // yyyy-mm-dd
  bool operator==(const Note&) const = default;
};
LUMEO_JSON(Note, LUMEO_FIELD("seq", Seq), LUMEO_FIELD("db", DB), LUMEO_FIELD("account", Account),
           LUMEO_FIELD("at", At), LUMEO_FIELD("by", By), LUMEO_FIELD("kind", Kind), LUMEO_FIELD_OMIT("doc", Doc),
           LUMEO_FIELD("text", Text), LUMEO_FIELD_OMIT("promiseDate", PromiseDate),
           LUMEO_FIELD_OMIT("promiseAmount", PromiseAmount), LUMEO_FIELD_OMIT("promiseCurrency", PromiseCurrency),
           LUMEO_FIELD_OMIT("nextAction", NextAction), LUMEO_FIELD_OMIT("nextDate", NextDate))

// One sign-in attempt.
struct Access {
  base::Time At;
  std::string KlipUser;   // accounting-system user name typed
  std::string SqlLogin;   // SQL login of the connection
  std::string Computer;   // computer name, or "phone"
  std::string Result;     // "OK", "DENIED" or "signed in on a phone"
  std::string Companies;  // databases opened, joined by ";"
  bool operator==(const Access&) const = default;
};
LUMEO_JSON(Access, LUMEO_FIELD("at", At), LUMEO_FIELD("user", KlipUser), LUMEO_FIELD("login", SqlLogin),
           LUMEO_FIELD("computer", Computer), LUMEO_FIELD("result", Result), LUMEO_FIELD("companies", Companies))

// One member of a company group or a department group.
struct Group {
  std::string Name;    // group name
  std::string Member;  // company: database or company name; department: the number in decimal digits
  bool operator==(const Group&) const = default;
};
LUMEO_JSON(Group, LUMEO_FIELD("group", Name), LUMEO_FIELD("member", Member))

// The kind of group that selects department groups; any other kind (callers pass "company")
// selects company groups.
inline constexpr std::string_view kDepartmentGroups = "department";

// The store. "Database" arguments are company database names as the caller passes them. The
// context gives the own-database backend its deadline and cancellation; the hosted file does not
// consult it.
class Store {
 public:
  virtual ~Store() = default;

  // The n most recent sign-in rows, newest first (none for n <= 0).
  virtual Result<std::vector<Access>> AccessLog(const Ctx& ctx, int64_t n) = 0;
  // Records a sign-in attempt; a failure loses the row and is not reported.
  virtual void AddAccess(const Ctx& ctx, const Access& a) = 0;
  // Appends a follow-up note with the next Seq and, when At is zero, the current time; answers the
  // note as stored.
  virtual Result<Note> AddNote(const Ctx& ctx, const Note& n) = 0;
  // Writes the rows all together or none of them: a letter for several documents is logged
  // SENDING as a whole before it goes.
  virtual Status AddReminders(const Ctx& ctx, const std::vector<LogRow>& rows) = 0;
  Status AddReminder(const Ctx& ctx, const LogRow& row) { return AddReminders(ctx, {row}); }
  // Compare-and-set of one setting (a missing one counts as the empty text): true only for the
  // caller that changed it. With the empty text expected, a missing name is created.
  virtual Result<bool> ClaimSetting(const Ctx& ctx, std::string_view name, std::string_view expected,
                                    std::string_view value) = 0;
  // The stored contacts of one company database, keyed by trimmed customer account.
  virtual Result<std::map<std::string, Contact>> Contacts(const Ctx& ctx, std::string_view db) = 0;
  // Every stored company decision ("Y" or "N") keyed by the upper-case database; empty when they
  // cannot be read.
  virtual std::map<std::string, std::string> Decisions(const Ctx& ctx) = 0;
  // Every member of every group of one kind, sorted by group then member.
  virtual Result<std::vector<Group>> Groups(const Ctx& ctx, std::string_view kind) = 0;
  // Where the data lives: "settings file <path>" or "VORAReports database".
  virtual std::string Kind() const = 0;
  // Records one sent or failed e-mail: the recipients whole, the subject cut to 300 characters and
  // the message to at most 1000 bytes. A row that cannot be written is the error: a sender that
  // goes on must say so, since an e-mail that went would otherwise have no record.
  virtual Status LogEmail(const Ctx& ctx, std::string_view kind, std::string_view to, std::string_view subject,
                          std::string_view status, std::string_view message) = 0;
  // The notes of one database (of one customer when account is not empty), oldest first.
  virtual Result<std::vector<Note>> Notes(const Ctx& ctx, std::string_view db, std::string_view account) = 0;
  // The n most recent reminder log rows of all databases, newest first (none for n <= 0).
  virtual Result<std::vector<LogRow>> RecentReminders(const Ctx& ctx, int64_t n) = 0;
  // All reminder rules, active or not, in ascending DaysOverdue.
  virtual Result<std::vector<Rule>> Rules(const Ctx& ctx) = 0;
  // Creates or replaces one customer's contact, people included.
  virtual Status SaveContact(const Ctx& ctx, std::string_view db, std::string_view account, const Contact& c) = 0;
  // Replaces the members of one group; an empty list deletes the group. Department members must
  // be whole numbers ("department "x" is not a number"), checked before anything changes.
  virtual Status SaveGroup(const Ctx& ctx, std::string_view kind, std::string_view name,
                           const std::vector<std::string>& members) = 0;
  // Replaces all rules, prepared by Renumbered first (sorted, renumbered, every step with an ID);
  // a subject longer than kRuleSubjectChars refuses the save (RulesToSave).
  virtual Status SaveRules(const Ctx& ctx, const std::vector<Rule>& rules) = 0;
  // The column overrides of one database and area: the general ones (empty database) with the
  // database's own laid over them; upper-case field to trimmed column; empty when unreadable.
  virtual std::map<std::string, std::string> SchemaMap(const Ctx& ctx, std::string_view db,
                                                       std::string_view area) = 0;
  // The steps already sent per LogKey of one database: SENT and SENDING rows, and TEST rows too
  // when includeTest; one entry per step and stage, with the time of its newest row.
  virtual Result<std::map<std::string, std::vector<SentStep>>> SentSteps(const Ctx& ctx, std::string_view db,
                                                                         bool includeTest) = 0;
  // The highest stage of SentSteps per key.
  Result<std::map<std::string, int64_t>> SentStages(const Ctx& ctx, std::string_view db, bool includeTest);
  virtual Status SetDecision(const Ctx& ctx, std::string_view db, std::string_view companyName,
                             std::string_view decision) = 0;
  // Closes the matching SENDING rows (database, account, document and stage of row) with row's
  // status and message.
  virtual Status SetReminderStatus(const Ctx& ctx, const LogRow& row) = 0;
  // Creates or replaces one override (empty database = general); an empty column deletes it.
  virtual Status SetSchemaMap(const Ctx& ctx, std::string_view db, std::string_view area, std::string_view field,
                              std::string_view column) = 0;
  // Creates or replaces each given setting; other settings stay.
  virtual Status SetSettings(const Ctx& ctx, const std::map<std::string, std::string>& values) = 0;
  // Every setting whose name starts with prefix (all for the empty prefix).
  virtual Result<std::map<std::string, std::string>> Settings(const Ctx& ctx, std::string_view prefix) = 0;
};

// A new list of the five default reminder rules (7, 14, 21, 30 and 60 days overdue).
std::vector<Rule> DefaultRules();

// Rules as SaveRules stores them: sorted by DaysOverdue (stable), numbered 1..n in that order, and
// every step without a well-formed ID of its own (or with one an earlier step of the list took)
// given a new one.
std::vector<Rule> Renumbered(std::vector<Rule> rules);
// Renumbered, or the refusal of a subject too long to keep ("the subject of step %d is longer than
// 200 characters", the step's place in the list as given).
Result<std::vector<Rule>> RulesToSave(const std::vector<Rule>& rules);
// The ID that rules stored before steps had IDs take: "s" and the stored stage. The reminder log's
// rows of those versions are given the ID of the rule that had their stage.
std::string FormerStepID(int64_t stage);
// A new step ID: "r" and 12 random lower-case hexadecimal digits.
std::string NewStepID();
// n random bytes as lower-case hexadecimal digits.
std::string RandomHex(size_t n);

// The one-time correction of the stored reminder wording: the earlier final notice becomes the
// current one, and the default first and second reminders stop attaching invoice copies. Bodies a
// user has changed stay as they are.
void CorrectReminderWording(std::vector<Rule>& rules);

// The e-mail log's message: its first 1000 bytes at most, never cut inside a character.
std::string CutLogMessage(std::string_view message);
// The longest run of whole characters at the start of text that an nvarchar(units) column holds
// (a character beyond U+FFFF takes two units).
std::string CutToColumn(std::string_view text, size_t units);
// The e-mail log's subject: what its column holds.
inline constexpr size_t kEmailSubjectChars = 300;
std::string CutEmailSubject(std::string_view subject);

// The widths of the own database's columns that both backends keep to, so that what one store
// takes the other takes too (and the hosted session's group tables, made like the own database's,
// take every group either store holds).
inline constexpr size_t kSettingNameChars = 450;
inline constexpr size_t kGroupNameChars = 80;
inline constexpr size_t kGroupCompanyChars = 128;
// Refusals, before anything changes: "the setting name ... is longer than 450 characters", a group
// name or company member that is longer than its column or holds a control character.
Status CheckSettingName(std::string_view name);
Status CheckGroup(std::string_view kind, std::string_view name, const std::vector<std::string>& members);
// A sign-in row as the own database's columns hold it: the user typed and the computer cut to
// their widths (100 and 128 characters).
Access CutAccess(const Access& a);

// The number of a department group member: the trimmed member read as a whole number, else
// "department "x" is not a number" naming the member as passed.
Result<int64_t> DepartmentNumber(std::string_view member);

// A database name upper-cased by the Unicode rules, as the store keys databases.
std::string UpperName(std::string_view name);
// The same name lower-cased by the Unicode rules.
std::string LowerName(std::string_view name);
// Equal without regard to letter case (Unicode).
bool EqualFoldName(std::string_view a, std::string_view b);

}  // namespace lumeo::store

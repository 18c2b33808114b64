// Scheduled reports: the stored schedules, recipients and last-run records, the rules of when a
// schedule runs, the report a schedule makes, its e-mail, and the background run that sends what is
// due (--reports). Everything lives in the shared settings store under "Sched."; every computer of
// the site reads and writes it, and only the computer named in Sched.Host sends.
//
//   auto raw = TRY(loadSchedRaw(ctx, client));
//   for (const Schedule& s : raw.schedules) {
//     auto [m, isDue] = s.due(base::Time::Now(), raw.lastOf(s.ID));
//     ...
//   }
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ctx.h"
#include "base/json.h"
#include "base/result.h"
#include "base/time.h"
#include "kdb/client.h"

namespace lumeo::server {

class App;

// Settings keys.
inline constexpr std::string_view kSchedJobs = "Sched.Jobs";
inline constexpr std::string_view kSchedRecipients = "Sched.Recipients";
inline constexpr std::string_view kSchedLastPrefix = "Sched.Last.";
inline constexpr std::string_view kSchedHost = "Sched.Host";
inline constexpr std::string_view kSchedRunsAs = "Sched.RunsAs";
// "1" once sending was switched off on the screen at the sending computer: no leftover task takes
// the role again until sending is switched on from the screen.
inline constexpr std::string_view kSchedOff = "Sched.Off";
// The Task Scheduler task that runs --reports on the sending computer.
inline constexpr std::string_view kSchedTask = "VORA Lumeo\\Scheduled reports";

// One person reports can go to.
struct SchedRecipient {
  std::string ID;     // 12 lower-case hexadecimal characters
  std::string Name;
  std::string Email;  // exactly one address
  std::string Group;  // optional free label, compared ignoring case
};
LUMEO_JSON(SchedRecipient, LUMEO_FIELD("id", ID), LUMEO_FIELD("name", Name), LUMEO_FIELD("email", Email),
           LUMEO_FIELD("group", Group))

// The last-run record of one schedule.
struct schedLast {
  base::Time Claimed;  // when a computer claimed the send; the zero time when unset
  int Tries = 0;       // claims made for the moment in At
  base::Time At;       // the scheduled moment the record is about
  base::Time SentAt;   // when sending finished
  std::string Status;  // NEW, SENDING, SENT or FAILED
  std::string Message; // SENDING: the claiming computer; SENT: the addresses; FAILED: the error
};
LUMEO_JSON(schedLast, LUMEO_FIELD("claimed", Claimed), LUMEO_FIELD_OMIT("tries", Tries), LUMEO_FIELD("at", At),
           LUMEO_FIELD("sentAt", SentAt), LUMEO_FIELD("status", Status), LUMEO_FIELD("message", Message))

// One scheduled report.
struct Schedule {
  std::string ID;
  std::string Name;
  std::string Report;     // a report-kind code or a statement code
  std::string Company;    // one database; where the kind allows, several, "ALL" or "G:<group>"
  std::string Period;     // PREVDAY, TODAY, NOW, MTD, LASTMONTH or YTD
  std::string Frequency;  // DAILY, WEEKLY, MONTHLY or WEEKDAYS
  int Day = 0;            // WEEKLY: 0 Sunday to 6 Saturday; MONTHLY: 1-31
  std::string Time;       // "HH:MM", local time of the evaluating computer
  std::vector<std::string> Recipients;  // recipient ids or "G:<group>"
  std::string Format;     // PDF, XLSX or BOTH
  std::string Subject;
  std::string Message;
  bool Active = false;

  // Whether it runs on the calendar day of t (in t's offset).
  bool runsOn(const base::Time& t) const;
  // Its latest moment not after now (within 41 days), or the zero time.
  base::Time lastMoment(const base::Time& now) const;
  // Its first moment strictly after now (within 41 days), or the zero time.
  base::Time nextMoment(const base::Time& now) const;
  // The latest moment and whether it is due: at most 12 hours old and not yet recorded in last.
  std::pair<base::Time, bool> due(const base::Time& now, const schedLast& last) const;
  // The timing in words ("Every Monday at 07:30").
  std::string whenText() const;
};
LUMEO_JSON(Schedule, LUMEO_FIELD("id", ID), LUMEO_FIELD("name", Name), LUMEO_FIELD("report", Report),
           LUMEO_FIELD("company", Company), LUMEO_FIELD("period", Period), LUMEO_FIELD("frequency", Frequency),
           LUMEO_FIELD("day", Day), LUMEO_FIELD("time", Time), LUMEO_FIELD("recipients", Recipients),
           LUMEO_FIELD("format", Format), LUMEO_FIELD("subject", Subject), LUMEO_FIELD("message", Message),
           LUMEO_FIELD("active", Active))

// The report kinds of schedules other than the statements, in the screen's order, with their names.
struct schedKind {
  std::string code, name;
};
const std::vector<schedKind>& schedKinds();
// The name of a report code (kinds, then statements); empty when it is neither.
std::string reportName(std::string_view code);

// Everything stored under "Sched.".
struct schedRaw {
  std::vector<SchedRecipient> recipients;
  std::vector<Schedule> schedules;
  std::map<std::string, schedLast> last;     // the records that decode, by schedule id
  std::map<std::string, std::string> lastRaw;  // every record's stored text, by schedule id
  // The record of a schedule, or a zero record.
  schedLast lastOf(const std::string& id) const;
  // The stored text of a schedule's record; empty when there is none.
  std::string rawOf(const std::string& id) const;
};
base::Result<schedRaw> loadSchedRaw(const base::Ctx& ctx, kdb::Client& c);
base::Result<schedRaw> schedRawOf(const std::map<std::string, std::string>& settings);
base::Status setLast(const base::Ctx& ctx, kdb::Client& c, std::string_view id, const schedLast& rec);
std::string lastText(const schedLast& rec);

struct hourMinute {
  int hour = 0, minute = 0;
  bool ok = false;
};
hourMinute parseHM(std::string_view text);

// Checks and normalises a schedule before it is stored; the first problem is the error.
base::Status validate(Schedule& s, const std::vector<SchedRecipient>& recipients);
// The addresses a schedule goes to, in order, without duplicates (ignoring case).
std::vector<std::string> resolveRecipients(const std::vector<SchedRecipient>& recipients, const Schedule& s);
// Whether a SENDING record was left by a send that did not finish (over 30 minutes old).
bool staleSending(const base::Time& now, const schedLast& last);

// ---- the report of a schedule ----

struct schedFile {
  std::string Name;  // with extension
  std::string Type;  // content type
  std::string Data;
};
struct schedReport {
  std::string title;
  std::vector<schedFile> files;
};

// The first and last day (ISO dates) and the label of a statement period at a moment; yearStart is
// the first day of a financial year, or the zero time when unknown.
struct stmtDates {
  std::string from, to, label;
};
stmtDates statementDates(std::string_view period, const base::Time& now, const base::Time& yearStart);

// The report of a schedule for the moment now.
base::Result<schedReport> buildReport(const base::Ctx& ctx, App& app, kdb::Client& c, const base::Time& now,
                                      const Schedule& s);

// What sending a schedule came to: the addresses it went to, the error of building or sending,
// and the error of the e-mail log's row (the e-mail went, or failed, all the same).
struct schedSent {
  std::vector<std::string> to;
  base::Status sent;
  base::Status logged;
};

// Resolves the recipients (or takes to), builds the report, sends it and logs the e-mail.
schedSent sendSchedule(const base::Ctx& ctx, App& app, kdb::Client& c, const std::vector<SchedRecipient>& recipients,
                       const base::Time& now, const Schedule& s, const std::vector<std::string>& to);

// Sends every due active schedule once, claiming each in the store; an error only when the run
// cannot go on (a claim that fails, or an e-mail that went without its row in the e-mail log). One
// run at a time sends: a run that finds another at work (store::RunClaim "ScheduledReports") leaves
// everything to it.
base::Status RunSchedules(const base::Ctx& ctx, App& app, kdb::Client& c);

// The sending computer: Sched.Host, claimed for this computer when nobody holds it. Errors: the
// store's, when Sched.Host cannot be read or claimed (this says nothing about who sends).
base::Result<std::string> schedHost(const base::Ctx& ctx, kdb::Client& c, std::string_view me);

}  // namespace lumeo::server

// Scheduled reports: the stored model, the timing rules and the Scheduled Reports screen's routes.
// The report of a schedule, its e-mail and the background run are in schedule_run.cpp.
#include "server/schedule.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "agent/agent.h"
#include "base/strings.h"
#include "config/config.h"
#include "mailer/mailer.h"
#include "platform/platform.h"
#include "server/app.h"
#include "stmt/stmt.h"

namespace lumeo::server {

using namespace std::chrono_literals;

// ---- report kinds ----

const std::vector<schedKind>& schedKinds() {
  // Built once on the first call and returned by reference afterwards. The order here is the order
  // in which the schedule list offers these reports, ahead of the statement kinds from stmt.
  static const std::vector<schedKind> kinds = {
      {"POSITION", "Treasury position"},
      {"LIQUIDITY", "Liquidity statement (Treasury Position)"},
      {"PROFIT", "Sales profit and margins"},
      {"STOCKCOVER", "Sales per day and days of cover"},
      {"STOCKPOS", "Stock position"},
      {"PACK", "Management pack (Excel)"},
      {"ARAGE", "Accounts Receivable ageing"},
      {"APAGE", "Accounts Payable ageing"},
  };
  return kinds;
}

std::string reportName(std::string_view code) {
  // The kinds above win over a statement with the same code. An empty result means the code is
  // unknown: validate refuses such a schedule, and the schedule list shows the bare code instead.
  for (const schedKind& k : schedKinds())
    if (k.code == code) return k.name;
  return std::string(stmt::KindTitle(code));
}

// ---- loading and storing ----

schedLast schedRaw::lastOf(const std::string& id) const {
  auto it = last.find(id);
  // A schedule without a readable record gets a default schedLast, so callers need no separate
  // test for a missing one.
  return it == last.end() ? schedLast{} : it->second;
}

std::string schedRaw::rawOf(const std::string& id) const {
  // Gives the stored text exactly as it was read, even when it could not be parsed into a
  // schedLast.
  auto it = lastRaw.find(id);
  return it == lastRaw.end() ? std::string() : it->second;
}

base::Result<schedRaw> schedRawOf(const std::map<std::string, std::string>& settings) {
  // Turns the settings map into one model. Damaged recipients or schedules fail the whole load, so
  // a caller cannot save an empty list over them; a damaged last record only goes missing from
  // last.
  schedRaw out;
  auto text = [&](std::string_view key) {
    auto it = settings.find(std::string(key));
    return it == settings.end() ? std::string() : it->second;
  };
  // A missing key and an empty value mean the same: the list stays empty and the load goes on.
  if (std::string r = text(kSchedRecipients); !r.empty()) {
    if (auto st = base::DecodeJson(r, out.recipients); !st) return base::Fail("saved recipients: {}", st.error());
  }
  if (std::string j = text(kSchedJobs); !j.empty()) {
    if (auto st = base::DecodeJson(j, out.schedules); !st) return base::Fail("saved schedules: {}", st.error());
  }
  for (const auto& [key, value] : settings) {
    if (!key.starts_with(kSchedLastPrefix)) continue;
    std::string id = key.substr(kSchedLastPrefix.size());
    // The raw text is kept before parsing, so lastRaw has an entry for every key with the prefix,
    // while last has one only where the value is a JSON object that fits schedLast.
    out.lastRaw[id] = value;
    schedLast rec;
    auto j = base::ParseJson(value);
    if (j && j->is_object() && base::FromJson(*j, rec)) out.last[id] = rec;
  }
  return out;
}

base::Result<schedRaw> loadSchedRaw(const base::Ctx& ctx, kdb::Client& c) {
  // One read fetches the recipients, the schedules and the last records together, and schedRawOf
  // then sorts them out without further calls.
  auto all = TRY(c.Settings(ctx, "Sched."));
  return schedRawOf(all);
}

std::string lastText(const schedLast& rec) { return base::DumpJson(Json(rec)); }

base::Status setLast(const base::Ctx& ctx, kdb::Client& c, std::string_view id, const schedLast& rec) {
  // Each schedule has its own key, the prefix followed by its id, so recording a run does not
  // rewrite the schedule list or another schedule's record.
  return c.SetSettings(ctx, {{std::string(kSchedLastPrefix) + std::string(id), lastText(rec)}});
}

// ---- timing ----

namespace {

// A decimal integer at the start of s (an optional sign, then digits); the rest of s after it.
bool readInt(std::string_view& s, int& v) {
  const char* b = s.data();
  const char* e = s.data() + s.size();
  // std::from_chars accepts a minus sign but not a plus, so a leading plus is stepped over here.
  if (b != e && *b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, v);
  // No digits or a number too large for int ends here, with s left as it was.
  if (ec != std::errc()) return false;
  // Counted from the start of s, so a skipped plus sign is removed along with the digits.
  s.remove_prefix(size_t(p - s.data()));
  return true;
}

int weekdayOf(const base::Civil& c) {
  using namespace std::chrono;
  year_month_day ymd{year{c.year}, month{unsigned(c.month)}, day{unsigned(c.day)}};
  // c_encoding counts from 0 for Sunday to 6 for Saturday. Schedule::Day and both day name tables
  // use the same numbering; 1 January 2024, a Monday, gives 1.
  return int(weekday{sys_days{ymd}}.c_encoding());
}

constexpr std::array<const char*, 7> kDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};

// The moment HH:MM:00 local on the calendar day of now moved by days.
base::Time momentOn(const base::Time& now, int days, const hourMinute& hm) {
  // The calendar day is moved first and the clock time set afterwards, instead of adding multiples
  // of 24 hours, so a 07:30 schedule stays at 07:30 local time when the clocks change. With now at
  // 3 March 10:00 and days -1, the result is 2 March 07:30.
  base::Civil d = base::AddDays(now.ToCivil(), days);
  base::Civil at{d.year, d.month, d.day, hm.hour, hm.minute, 0, 0};
  return base::Time::Local(base::FromLocalCivil(at));
}

bool manyCompanies(std::string_view company) {
  // A choice counts as several companies when it holds a list separator, is ALL, or starts with G:
  // for a group, the last two in any letter case. A group counts even if it has one member.
  return company.find(';') != std::string_view::npos || company.find(',') != std::string_view::npos ||
         base::EqualFold(company, "ALL") || base::StartsWithFold(company, "G:");
}

}  // namespace

hourMinute parseHM(std::string_view text) {
  hourMinute out;
  std::string_view s = base::TrimView(text);
  int h = 0, m = 0;
  // Each early return leaves ok unset, which is how callers recognise text that is not a time.
  // Both "7:30" and " 07:30 " give 7, 30 and true.
  if (!readInt(s, h) || s.empty() || s.front() != ':') return out;
  s.remove_prefix(1);
  if (!readInt(s, m)) return out;
  // The hour runs from 0 to 23, so "24:00" is refused and midnight has to be written as 00:00.
  if (h < 0 || h > 23 || m < 0 || m > 59) return out;
  return {h, m, true};
}

bool Schedule::runsOn(const base::Time& t) const {
  // The test uses only the local calendar day of t; the time of day is left to lastMoment and
  // nextMoment. A frequency not named below never runs.
  base::Civil c = t.ToCivil();
  if (Frequency == "DAILY") return true;
  if (Frequency == "WEEKLY") return weekdayOf(c) == Day;
  if (Frequency == "WEEKDAYS") {
    int w = weekdayOf(c);
    return w >= 1 && w <= 5;
  }
  // In a month shorter than Day the last day stands in, so Day 31 runs on 30 April and on 28
  // February, or on the 29th in a leap year.
  if (Frequency == "MONTHLY") return c.day == std::min(Day, base::DaysInMonth(c.year, c.month));
  return false;
}

base::Time Schedule::lastMoment(const base::Time& now) const {
  hourMinute hm = parseHM(Time);
  if (!hm.ok) return {};
  // Walks back one day at a time from today. Monthly moments are at most 31 days apart, so 40 days
  // back is enough to meet one for every known frequency.
  for (int i = 0; i <= 40; ++i) {
    base::Time m = momentOn(now, -i, hm);
    // Today's moment may still lie ahead. For a weekly Monday 07:30 schedule at Monday 06:00, step
    // 0 is refused as future and step 7 returns the Monday before.
    if (m.utc <= now.utc && runsOn(m)) return m;
  }
  // The zero time tells callers that there is no such moment, just as for a time that cannot be
  // read.
  return {};
}

base::Time Schedule::nextMoment(const base::Time& now) const {
  hourMinute hm = parseHM(Time);
  if (!hm.ok) return {};
  for (int j = 0; j <= 40; ++j) {
    base::Time m = momentOn(now, j, hm);
    // Strictly later than now, while lastMoment accepts equality, so a moment that is exactly now
    // counts as the last one and not also as the next.
    if (m.utc > now.utc && runsOn(m)) return m;
  }
  return {};
}

std::pair<base::Time, bool> Schedule::due(const base::Time& now, const schedLast& last) const {
  base::Time m = lastMoment(now);
  // A moment missed by more than 12 hours is dropped, not caught up. A daily 07:30 report is still
  // due at 18:00, 10.5 hours late, but at 20:00, 12.5 hours late, it waits for the next day.
  if (m.IsZero() || now.utc - m.utc > 12h) return {m, false};
  // A record at or after the moment means it has been dealt with. This comparison is what keeps a
  // moment from being handled twice, and what newBaseline relies on.
  return {m, last.At.utc < m.utc};
}

std::string Schedule::whenText() const {
  if (Frequency == "DAILY") return "Every day at " + Time;
  // Day is checked before it indexes kDayNames, because a stored schedule is not validated again
  // when it is listed. A day out of range falls through to the plain text at the end.
  if (Frequency == "WEEKLY" && Day >= 0 && Day <= 6) return fmt::format("Every {} at {}", kDayNames[size_t(Day)], Time);
  if (Frequency == "MONTHLY") return fmt::format("Monthly on day {} at {}", Day, Time);
  if (Frequency == "WEEKDAYS") return "Weekdays at " + Time;
  return Frequency + " " + Time;
}

bool staleSending(const base::Time& now, const schedLast& last) {
  if (last.Status != "SENDING") return false;
  // A record without a claim time is measured from At instead. One claimed at 07:31 becomes stale
  // just after 08:01.
  const base::Time& since = last.Claimed.IsZero() ? last.At : last.Claimed;
  return now.utc - since.utc > 30min;
}

std::vector<std::string> resolveRecipients(const std::vector<SchedRecipient>& recipients, const Schedule& s) {
  // Entries are looked up in the current recipient list on each call, so a change to a group or an
  // address takes effect without saving the schedule again, and the id of a removed recipient adds
  // nothing.
  std::vector<std::string> out;
  std::vector<std::string> seen;
  auto add = [&](const std::string& email) {
    std::string a = base::Trim(email);
    if (a.find('@') == std::string::npos) return;
    // Addresses are compared in lower case, so someone chosen both by id and through a group is
    // listed once, in the spelling met first.
    std::string low = base::ToLower(a);
    if (std::find(seen.begin(), seen.end(), low) != seen.end()) return;
    seen.push_back(low);
    out.push_back(a);
  };
  for (const std::string& entry : s.Recipients) {
    if (entry.starts_with("G:")) {
      std::string group = base::Trim(std::string_view(entry).substr(2));
      // Without this, a bare "G:" would match every recipient that has no group.
      if (group.empty()) continue;
      for (const SchedRecipient& r : recipients)
        if (base::EqualFold(base::Trim(r.Group), group)) add(r.Email);
      continue;
    }
    for (const SchedRecipient& r : recipients)
      if (r.ID == entry) add(r.Email);
  }
  return out;
}

// What no schedule can hold, whatever the rest of it says; refused before anything is stored.
base::Status checkSchedule(const Schedule& s) {
  // The strings are passed by pointer to avoid copying them, and every tuple has the same type,
  // which the braced list needs.
  for (auto [field, value, max] : {std::tuple{"schedule id", &s.ID, size_t(40)}, std::tuple{"schedule name", &s.Name, size_t(200)},
                                   std::tuple{"report", &s.Report, size_t(40)}, std::tuple{"period", &s.Period, size_t(20)},
                                   std::tuple{"frequency", &s.Frequency, size_t(20)}, std::tuple{"time", &s.Time, size_t(20)},
                                   std::tuple{"format", &s.Format, size_t(20)}, std::tuple{"subject", &s.Subject, size_t(300)}})
    TRY(checkName(field, *value, max));
  TRY(checkCompanyChoice("company choice", s.Company));
  TRY(checkText("message", s.Message, 20000));
  TRY(checkCount("recipients", s.Recipients.size()));
  // A group entry is "G:" plus a group name, which cleanRecipients limits to 80, so the longest is
  // 82 and fits within 90.
  for (const std::string& r : s.Recipients) TRY(checkName("recipient", r, 90));
  return {};
}

base::Status validate(Schedule& s, const std::vector<SchedRecipient>& recipients) {
  // Works on s in place: it trims the name and company and replaces periods and formats that do
  // not suit. The caller must therefore store s after this call, not the copy it started from.
  s.Name = base::Trim(s.Name);
  if (s.Name.empty()) return base::Err("give the schedule a name");
  const std::string& n = s.Name;
  if (reportName(s.Report).empty()) return base::Fail("{}: choose a report", n);
  s.Company = base::Trim(s.Company);
  if (s.Company.empty()) return base::Fail("{}: choose the company", n);
  bool many = manyCompanies(s.Company);
  const std::string& r = s.Report;
  if (r == "POSITION" || r == "LIQUIDITY") {
    if (many) return base::Fail("{}: the Treasury position is for one company", n);
    // An unsuitable period is replaced, not refused: a POSITION schedule submitted with MTD is
    // stored with PREVDAY.
    if (s.Period != "TODAY") s.Period = "PREVDAY";
  } else if (r == "ARAGE" || r == "APAGE") {
    if (many) return base::Fail("{}: an ageing is for one company", n);
    s.Period = "NOW";
  } else if (r == "PROFIT" || r == "STOCKCOVER" || r == "STOCKPOS") {
    if (many) return base::Fail("{}: stock and profit reports are for one company", n);
    if (r == "PROFIT") {
      if (s.Period != "MTD" && s.Period != "LASTMONTH") s.Period = "PREVDAY";
    } else {
      s.Period = "NOW";
    }
  } else if (s.Period != "LASTMONTH" && s.Period != "YTD") {
    // The management pack and the statement kinds end up here. They may cover several companies,
    // and a period such as TODAY becomes MTD.
    s.Period = "MTD";
  }
  if (s.Frequency == "WEEKLY") {
    // Day means a weekday from 0 for Sunday here and a day of the month from 1 below. For the
    // other frequencies it is neither checked nor used.
    if (s.Day < 0 || s.Day > 6) return base::Fail("{}: choose the day of the week", n);
  } else if (s.Frequency == "MONTHLY") {
    if (s.Day < 1 || s.Day > 31) return base::Fail("{}: choose a day of the month from 1 to 31", n);
  } else if (s.Frequency != "DAILY" && s.Frequency != "WEEKDAYS") {
    return base::Fail("{}: choose how often", n);
  }
  if (!parseHM(s.Time).ok) return base::Fail("{}: the time must be like 07:30", n);
  if (s.Format != "XLSX" && s.Format != "BOTH") s.Format = "PDF";
  // Tests the addresses that result, not the entries chosen, so a schedule whose recipients have
  // all been removed or have no address cannot be saved.
  if (resolveRecipients(recipients, s).empty())
    return base::Fail("{}: choose at least one recipient with an email address", n);
  return {};
}

// ---- the screen's routes ----

namespace {

struct recipientsReq {
  std::vector<SchedRecipient> Recipients;
};
LUMEO_JSON(recipientsReq, LUMEO_FIELD("recipients", Recipients))

struct sendReq {
  std::string ID, To;
};
LUMEO_JSON(sendReq, LUMEO_FIELD("id", ID), LUMEO_FIELD("to", To))

struct taskReq {
  // Enable chooses between creating and deleting the task; Move confirms taking the role over from
  // another computer.
  bool Enable = false, Move = false;
};
LUMEO_JSON(taskReq, LUMEO_FIELD("Enable", Enable), LUMEO_FIELD("Move", Move))

schedLast newBaseline(const base::Time& m) {
  schedLast rec;
  // With At equal to the moment, due finds nothing left to do for it, although no report was sent.
  rec.At = m;
  rec.Status = "NEW";
  return rec;
}

// Asks the Windows Task Scheduler by running schtasks; a query that fails for whatever reason
// reads as no task.
bool schedTaskExists() { return bool(platform::Run("schtasks", {"/Query", "/TN", std::string(kSchedTask)})); }

// "Mon 2 Jan 15:04".
std::string nextText(const base::Time& t) {
  static constexpr std::array<const char*, 7> days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  base::Civil c = t.ToCivil();
  // Months count from 1, hence the minus one for the table. The day is not padded but the hour and
  // minute are, as in "Tue 5 Mar 07:05".
  return fmt::format("{} {} {} {:02d}:{:02d}", days[size_t(weekdayOf(c))], c.day, months[size_t(c.month - 1)], c.hour,
                     c.minute);
}

// One submitted recipient list checked and completed with new ids; the kept entries.
base::Result<std::vector<SchedRecipient>> cleanRecipients(const std::vector<SchedRecipient>& in) {
  TRY(checkCount("recipients", in.size()));
  for (const SchedRecipient& r : in) {
    TRY(checkName("recipient id", r.ID, 40));
    TRY(checkName("recipient name", r.Name, 200));
    TRY(checkName("email address", r.Email, 320));
    TRY(checkName("recipient group", r.Group, 80));
  }
  std::vector<SchedRecipient> out;
  std::vector<std::string> seen;
  for (const SchedRecipient& r : in) {
    SchedRecipient k{r.ID, base::Trim(r.Name), base::Trim(r.Email), base::Trim(r.Group)};
    // A row left without name and address is dropped silently, even if it has a group.
    if (k.Name.empty() && k.Email.empty()) continue;
    std::vector<std::string> parts = mailer::SplitAddrs(k.Email);
    // Two addresses in one field are refused here, as is a name without an address. The message
    // names the person, or the address text when the name is empty.
    if (parts.size() != 1) return base::Fail("{}: enter one email address", k.Name.empty() ? k.Email : k.Name);
    std::string low = base::ToLower(k.Email);
    if (std::find(seen.begin(), seen.end(), low) != seen.end()) return base::Fail("{} is on the list twice", k.Email);
    seen.push_back(low);
    // An existing id is kept, because schedules refer to their recipients by it; a new one would
    // detach them.
    if (k.ID.empty()) k.ID = randHex(6);
    out.push_back(std::move(k));
  }
  return out;
}

}  // namespace

void App::schedRoutes(const Reg& reg) {
  // The schedule list that every route answers with.
  auto list = [this](const base::Ctx& cx, Client& c) -> Result<Json> {
    auto open = TRY(openCompanies());
    std::vector<kdb::Company> companies;
    std::vector<store::Group> groups;
    // The companies and groups are fetched only when openCompanies gives a value; choiceWithin
    // below receives them together with it.
    if (open) {
      companies = TRY(c.Companies(cx));
      groups = TRY(c.Groups(cx, "company"));
    }
    schedRaw raw = TRY(loadSchedRaw(cx, c));
    // Taken once, so that the next moments of all rows are worked out from the same instant.
    base::Time now = base::Time::Now();
    Json rows = Json::array();
    for (const Schedule& s : raw.schedules) {
      // A report of a company the user may not open is not theirs to see, nor where it went.
      if (!choiceWithin(s.Company, companies, groups, open)) continue;
      Json row = s;
      row["when"] = s.whenText();
      std::string name = reportName(s.Report);
      row["reportName"] = name.empty() ? s.Report : name;
      row["to"] = resolveRecipients(raw.recipients, s);
      auto it = raw.last.find(s.ID);
      // Null covers both a schedule without a record and one whose record could not be parsed.
      row["last"] = it == raw.last.end() ? Json(nullptr) : Json(it->second);
      base::Time next = s.Active ? s.nextMoment(now) : base::Time{};
      row["next"] = next.IsZero() ? std::string() : nextText(next);
      rows.push_back(std::move(row));
    }
    std::vector<SchedRecipient> recipients = raw.recipients;
    // Sorts a copy for display only; the stored order stays as it is.
    std::stable_sort(recipients.begin(), recipients.end(), [](const SchedRecipient& a, const SchedRecipient& b) {
      return base::ToLower(a.Name) < base::ToLower(b.Name);
    });
    Json reports = Json::array();
    for (const schedKind& k : schedKinds()) reports.push_back(Json{{"code", k.code}, {"name", k.name}});
    for (const stmt::Kind& k : stmt::Kinds()) reports.push_back(Json{{"code", k.code}, {"name", k.title}});
    std::string agentProfile;
    {
      // The lock covers just the copy of the name and is released before schtasks and the database
      // are called below.
      auto lock = cfg_.Lock();
      agentProfile = cfg_.AgentProfile;
    }
    return Json{{"recipients", recipients},
                {"schedules", rows},
                {"task", schedTaskExists()},
                {"agentProfile", agentProfile},
                {"reports", reports},
                {"host", c.Setting(cx, kSchedHost)},
                {"runsAs", c.Setting(cx, kSchedRunsAs)},
                {"computer", config::ComputerName()}};
  };

  // The handlers hold list by value because they are called after schedRoutes has returned and its
  // local variables are gone.
  reg("sched", [this, list](Request& r) -> Result<Json> {
    auto c = TRY(conn());
    base::Ctx cx = ctx(r, 60s);
    return list(cx, *c);
  });

  reg("sched/recipients", [this, list](Request& r) -> Result<Json> {
    recipientsReq in;
    TRY(decode(r, in));
    auto c = TRY(conn());
    base::Ctx cx = ctx(r, 60s);
    // The submitted list replaces the stored one entirely, so a recipient left out is removed. Any
    // bad entry stops the request before anything is written.
    std::vector<SchedRecipient> kept = TRY(cleanRecipients(in.Recipients));
    TRY(c->SetSettings(cx, {{std::string(kSchedRecipients), base::DumpJson(Json(kept))}}));
    return list(cx, *c);
  });

  reg("sched/save", [this, list](Request& r) -> Result<Json> {
    std::optional<Schedule> submitted;
    std::string del;
    // The body may carry a schedule to save, an id to delete, or both; a null value counts as
    // absent. Sizes are checked here, before a connection is taken.
    TRY(decodeJson(r.body, [&](const Json& j) -> Status {
      if (const Json* s = base::FindKey(j, "schedule"); s && !s->is_null()) {
        Schedule sc;
        TRY(base::FromJson(*s, sc));
        TRY(checkSchedule(sc));
        submitted = std::move(sc);
      }
      if (const Json* d = base::FindKey(j, "delete"); d && !d->is_null()) {
        if (!d->is_string()) return base::Err("the value of \"delete\" has the wrong type");
        del = d->get<std::string>();
        TRY(checkName("schedule id", del, 40));
      }
      return {};
    }));
    auto c = TRY(conn());
    base::Ctx cx = ctx(r, 60s);
    schedRaw raw = TRY(loadSchedRaw(cx, *c));
    std::vector<Schedule> next;
    // Points into raw.schedules, which must not be changed while before is in use.
    const Schedule* before = nullptr;
    // Builds the new list without the submitted and the deleted schedule. The submitted one is
    // appended further down, so an edited schedule moves to the end.
    for (const Schedule& s : raw.schedules) {
      if (submitted && !submitted->ID.empty() && s.ID == submitted->ID) {
        before = &s;
        continue;
      }
      if (!del.empty() && s.ID == del) continue;
      next.push_back(s);
    }
    if (submitted) {
      Schedule s = *submitted;
      TRY(validate(s, raw.recipients));
      base::Time now = base::Time::Now();
      // A new or re-timed schedule starts from its next moment: the latest past one is recorded
      // as already dealt with.
      if (!s.ID.empty()) {
        if (before) {
          bool retimed = before->Time != s.Time || before->Frequency != s.Frequency || before->Day != s.Day ||
                         (!before->Active && s.Active);
          // Moving a daily report from 10:00 to 08:00 at 09:00 would otherwise make today's 08:00
          // due at once, since the last record is from yesterday. The baseline is written only
          // when the record is older than the moment, so a newer one survives.
          base::Time m = s.lastMoment(now);
          if (retimed && !m.IsZero() && raw.lastOf(s.ID).At.utc < m.utc)
            (void)setLast(cx, *c, s.ID, newBaseline(m));
        }
      } else {
        // The id has to exist before the baseline is stored under it. A daily 07:30 schedule
        // created at 09:00 gets today's 07:30 as its baseline and first becomes due tomorrow.
        s.ID = randHex(6);
        base::Time m = s.lastMoment(now);
        if (!m.IsZero()) (void)setLast(cx, *c, s.ID, newBaseline(m));
      }
      next.push_back(std::move(s));
    }
    // Written after the baseline, so a background run that reads the new list does not meet the
    // schedule before its baseline has been stored.
    TRY(c->SetSettings(cx, {{std::string(kSchedJobs), base::DumpJson(Json(next))}}));
    return list(cx, *c);
  });

  reg("sched/send", [this](Request& r) -> Result<Json> {
    sendReq in;
    TRY(decode(r, in));
    TRY(checkName("schedule id", in.ID, 40));
    TRY(checkName("test address", in.To, 2000));
    auto c = TRY(conn());
    base::Ctx cx = ctx(r, 600s);
    schedRaw raw = TRY(loadSchedRaw(cx, *c));
    auto it = std::find_if(raw.schedules.begin(), raw.schedules.end(), [&](const Schedule& s) { return s.ID == in.ID; });
    if (it == raw.schedules.end()) return base::Err("that schedule no longer exists");
    std::vector<std::string> to = mailer::SplitAddrs(in.To);
    // Text that yields no address is refused, so that a mistyped test address is not passed on as
    // if the field had been left blank.
    if (!base::TrimView(in.To).empty() && to.empty()) return base::Err("enter a test email address");
    schedSent done = sendSchedule(cx, *this, *c, raw.recipients, base::Time::Now(), *it, to);
    // Sending and logging succeed or fail separately, so a failed send also reports a failed log
    // entry when there is one.
    if (!done.sent) {
      if (!done.logged)
        return base::Fail("{} (and the e-mail log could not be written: {})", done.sent.error(), done.logged.error());
      return std::unexpected(done.sent.error());
    }
    // The report has already gone out at this point; the error names the addresses so that the
    // user knows it was delivered to the mail system before trying again.
    if (!done.logged)
      return base::Fail("the report went to {}, but it could not be written to the e-mail log: {}",
                        base::Join(done.to, ", "), done.logged.error());
    return Json{{"sentTo", done.to}};
  });

  reg("sched/task", [this](Request& r) -> Result<Json> {
    taskReq in;
    TRY(decode(r, in));
    auto c = TRY(conn());
    base::Ctx cx = ctx(r, 60s);
    const std::string me = config::ComputerName();
    const std::string host = c->Setting(cx, kSchedHost);
    if (!in.Enable) {
      // The result is held back until the settings are written, so the role is given up even when
      // schtasks cannot delete the task.
      auto del = platform::Run("schtasks", {"/Delete", "/F", "/TN", std::string(kSchedTask)});
      // Off stays off: a task left on some computer must not take the role again when it runs.
      if (base::EqualFold(host, me))
        (void)c->SetSettings(cx, {{std::string(kSchedHost), ""}, {std::string(kSchedOff), "1"}});
      if (!del) return base::Err(del.status.error());
      return Json{{"task", schedTaskExists()}};
    }
    // Nothing is changed yet: the answer names the computer that has the role, and the request has
    // to come again with Move set to take it over.
    if (!host.empty() && !base::EqualFold(host, me) && !in.Move) return Json{{"needsMove", host}};
    // The e-mail settings are checked before the configuration or the task is touched, so a
    // refusal here leaves both as they were.
    auto mail = agent::MailSettings(cx, *c);
    if (!mail.status) return base::Err(mail.status.error());
    if (base::TrimView(mail.settings.Host).empty()) return base::Err("enter the email settings first (Email)");
    std::string name = c->Profile.Name;
    auto [profile, found] = cfg_.Get(name);
    (void)found;
    TRY(agentPassword(name));
    {
      // The block ends the lock before Save and Get are called.
      auto lock = cfg_.Lock();
      cfg_.AgentProfile = name;
    }
    TRY(cfg_.Save());
    // Reads the profile again after saving; the copy taken earlier is used only if it is no longer
    // found.
    auto [saved, ok] = cfg_.Get(name);
    auto runsAs = TRY(createTask(kSchedTask, 15, "--reports", ok ? saved : profile));
    (void)c->SetSettings(cx, {{std::string(kSchedRunsAs), runsAs}});
    // The off mark is cleared and the host recorded only after createTask has succeeded, so a
    // failed attempt does not claim the role for this computer.
    TRY(c->SetSettings(cx, {{std::string(kSchedOff), ""}}));
    TRY(c->SetSettings(cx, {{std::string(kSchedHost), me}}));
    // Queries the scheduler again, so the answer reports what is registered and not what was
    // requested.
    return Json{{"task", schedTaskExists()}};
  });
}

}  // namespace lumeo::server

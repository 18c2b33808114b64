// The rules of scheduled reports that need no server: when a schedule runs and is due, its timing
// text, the checks made before it is stored, its recipients, stale sends, statement periods and the
// stored records.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "base/clock.h"
#include "base/json.h"
#include "base/time.h"
#include "server/schedule.h"

namespace lumeo::server {
namespace {

using namespace std::chrono_literals;

base::Time at(std::string_view rfc) { return base::ParseRFC3339(rfc).value(); }
// The zero time becomes an empty text, which is how the cases write "no moment".
std::string text(const base::Time& t) { return t.IsZero() ? "" : base::FormatRFC3339(t); }

// Local time that moves one hour ahead at 01:00 UTC on the last Sunday of March 2026 and back at
// 01:00 UTC on the last Sunday of October 2026, as in the United Kingdom.
class SummerZone : public base::LocalZone {
 public:
  // The offset is in seconds. The start of summer time belongs to it and its end does not: at
  // 01:00 UTC on 29 March the answer is 3600, at 01:00 UTC on 25 October it is 0 again.
  int OffsetAt(base::SysTime t) override {
    return t >= at("2026-03-29T01:00:00Z").utc && t < at("2026-10-25T01:00:00Z").utc ? 3600 : 0;
  }
};

// Sets the program's time zone for a block and takes it back even when a failed assertion leaves
// the block early. It resets to none and not to the zone before, so two scopes must not be nested.
class ZoneScope {
 public:
  explicit ZoneScope(std::shared_ptr<base::LocalZone> z) { base::SetZone(std::move(z)); }
  ~ZoneScope() { base::SetZone(nullptr); }
};

// Fills in the timing and nothing else. The day counts from 0 for Sunday with WEEKLY and is the
// day of the month with MONTHLY; the other frequencies here pass 0.
Schedule sched(std::string freq, int day, std::string time) {
  Schedule s;
  s.Frequency = std::move(freq);
  s.Day = day;
  s.Time = std::move(time);
  return s;
}

// The moment is the latest run time not after now. It is due while it is at most 12 hours old and
// no record stands for it, so one missed for longer is dropped and not made up.
TEST(SchedRules, DueRule) {
  struct Case {
    const char* name;
    std::shared_ptr<base::LocalZone> zone;
    Schedule s;
    const char* now;
    const char* lastAt;  // empty: no record
    const char* moment;  // empty: no moment
    bool due;
  };
  auto harare = std::make_shared<base::FixedZone>(2 * 3600);
  auto west = std::make_shared<base::FixedZone>(-5 * 3600);
  auto summer = std::make_shared<SummerZone>();
  // In the first case the latest weekday moment on Monday at 06:00 is Friday 07:30, more than 70
  // hours old. With the western zone 03:00 UTC on the 21st is 22:00 on the 20th, so the moment is
  // the 20th at 07:00, 15 hours old. On the day of the change, 07:30 local is 06:30 UTC, while the
  // day before it was 07:30 UTC.
  const Case cases[] = {
      {"weekdays before Monday's time: Friday's moment, too old", harare, sched("WEEKDAYS", 0, "07:30"),
       "2026-12-21T06:00:00+02:00", "", "2026-12-18T07:30:00+02:00", false},
      {"weekdays after Monday's time", harare, sched("WEEKDAYS", 0, "07:30"), "2026-12-21T07:45:00+02:00", "",
       "2026-12-21T07:30:00+02:00", true},
      {"a moment equal to now counts", harare, sched("DAILY", 0, "07:00"), "2026-12-21T07:00:00+02:00", "",
       "2026-12-21T07:00:00+02:00", true},
      {"exactly 12 hours late is still due", harare, sched("DAILY", 0, "07:00"), "2026-12-21T19:00:00+02:00", "",
       "2026-12-21T07:00:00+02:00", true},
      {"a microsecond more is not", harare, sched("DAILY", 0, "07:00"), "2026-12-21T19:00:00.000001+02:00", "",
       "2026-12-21T07:00:00+02:00", false},
      {"a record for the moment ends it", harare, sched("DAILY", 0, "07:00"), "2026-12-21T09:00:00+02:00",
       "2026-12-21T07:00:00+02:00", "2026-12-21T07:00:00+02:00", false},
      {"a record of the day before does not", harare, sched("DAILY", 0, "07:00"), "2026-12-21T09:00:00+02:00",
       "2026-12-20T07:00:00+02:00", "2026-12-21T07:00:00+02:00", true},
      {"a missed day is not made up", harare, sched("DAILY", 0, "07:00"), "2026-12-21T06:59:00+02:00",
       "2026-12-19T07:00:00+02:00", "2026-12-20T07:00:00+02:00", false},
      {"monthly 31 in April runs on the 30th", harare, sched("MONTHLY", 31, "08:00"), "2026-04-30T09:00:00+02:00", "",
       "2026-04-30T08:00:00+02:00", true},
      {"monthly 31 in February", harare, sched("MONTHLY", 31, "08:00"), "2026-02-28T09:00:00+02:00", "",
       "2026-02-28T08:00:00+02:00", true},
      {"monthly 31 in a leap February", harare, sched("MONTHLY", 31, "08:00"), "2028-02-29T09:00:00+02:00", "",
       "2028-02-29T08:00:00+02:00", true},
      {"the 28th of a leap February is no run day", harare, sched("MONTHLY", 31, "08:00"),
       "2028-02-28T09:00:00+02:00", "", "2028-01-31T08:00:00+02:00", false},
      {"monthly 31 in March", harare, sched("MONTHLY", 31, "08:00"), "2026-03-31T08:30:00+02:00", "",
       "2026-03-31T08:00:00+02:00", true},
      {"weekly on Wednesday, a minute early", harare, sched("WEEKLY", 3, "18:00"), "2026-12-23T17:59:00+02:00", "",
       "2026-12-16T18:00:00+02:00", false},
      {"weekly on Wednesday", harare, sched("WEEKLY", 3, "18:00"), "2026-12-23T18:01:00+02:00", "",
       "2026-12-23T18:00:00+02:00", true},
      {"an unknown frequency never runs", harare, sched("HOURLY", 0, "07:00"), "2026-12-21T09:00:00+02:00", "", "",
       false},
      {"a time that does not parse: no moment", harare, sched("DAILY", 0, "24:00"), "2026-12-21T09:00:00+02:00", "",
       "", false},
      {"hours and minutes without their zeros", harare, sched("DAILY", 0, " 7:5 "), "2026-12-21T09:00:00+02:00", "",
       "2026-12-21T07:05:00+02:00", true},
      {"the calendar day is the local one", west, sched("DAILY", 0, "07:00"), "2026-12-21T03:00:00Z", "",
       "2026-12-20T07:00:00-05:00", false},
      {"local time of day across the change to summer time", summer, sched("DAILY", 0, "07:30"),
       "2026-03-29T07:40:00+01:00", "2026-03-28T07:30:00Z", "2026-03-29T07:30:00+01:00", true},
      {"the day before the change keeps its own offset", summer, sched("DAILY", 0, "07:30"),
       "2026-03-29T06:10:00Z", "", "2026-03-28T07:30:00Z", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The zone must be set before now is made local, since it decides which calendar day the
    // instant falls on, whatever offset the case is written with.
    ZoneScope z(c.zone);
    base::Time now = base::Time::Local(at(c.now).utc);
    schedLast last;
    // An empty text leaves At at the zero time, which stands for a schedule without a record.
    if (*c.lastAt) last.At = at(c.lastAt);
    auto [m, due] = c.s.due(now, last);
    EXPECT_EQ(text(m), c.moment);
    EXPECT_EQ(due, c.due);
    // lastMoment gives the same moment whether or not it is due; age and record affect the flag
    // alone.
    EXPECT_EQ(text(c.s.lastMoment(now)), c.moment);
  }
}

TEST(SchedRules, NextMomentAndTimingText) {
  ZoneScope z(std::make_shared<base::FixedZone>(2 * 3600));
  base::Time now = base::Time::Local(at("2026-12-21T07:30:00+02:00").utc);
  // Now is itself a run time here. due() would count it, but nextMoment goes on to the next day.
  EXPECT_EQ(text(sched("WEEKDAYS", 0, "07:30").nextMoment(now)), "2026-12-22T07:30:00+02:00") << "strictly after now";
  // Day 0 is Sunday, and 27 December 2026 is the first Sunday after this Monday.
  EXPECT_EQ(text(sched("WEEKLY", 0, "09:00").nextMoment(now)), "2026-12-27T09:00:00+02:00");
  EXPECT_EQ(text(sched("MONTHLY", 31, "09:00").nextMoment(now)), "2026-12-31T09:00:00+02:00");
  EXPECT_TRUE(sched("DAILY", 0, "x").nextMoment(now).IsZero());

  // A weekday outside 0 to 6 or an unknown frequency is not refused here: the text falls back to
  // the stored code and time.
  struct Case {
    Schedule s;
    const char* want;
  } cases[] = {
      {sched("DAILY", 0, "07:00"), "Every day at 07:00"},
      {sched("WEEKLY", 1, "07:30"), "Every Monday at 07:30"},
      {sched("WEEKLY", 7, "07:30"), "WEEKLY 07:30"},
      {sched("MONTHLY", 31, "06:00"), "Monthly on day 31 at 06:00"},
      {sched("WEEKDAYS", 0, "18:15"), "Weekdays at 18:15"},
      {sched("YEARLY", 0, "18:15"), "YEARLY 18:15"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.s.whenText(), c.want);
}

TEST(SchedRules, Recipients) {
  // Bob's group has spaces and small letters, Cat has Bob's address in other letters, Dan has no
  // usable address and Eve's needs trimming.
  std::vector<SchedRecipient> people = {
      {"a1", "Ann", "ann@example.com", "Board"},
      {"b2", "Bob", "bob@example.com", " board "},
      {"c3", "Cat", "BOB@Example.com", ""},
      {"d4", "Dan", "no address", "Board"},
      {"e5", "Eve", "  eve@example.com ", ""},
  };
  Schedule s;
  // The order of the schedule is kept and an address counts once, ignoring case. "b2" gives Bob;
  // "G:BOARD" adds Ann, as Bob is there already and Dan has no address; "c3" is Bob's address
  // again; "gone" matches nobody; "e5" adds Eve.
  s.Recipients = {"b2", "G:BOARD", "c3", "G:", "gone", "e5"};
  EXPECT_EQ(resolveRecipients(people, s),
            (std::vector<std::string>{"bob@example.com", "ann@example.com", "eve@example.com"}));
  s.Recipients = {"g:Board"};  // only "G:" exactly names a group
  EXPECT_TRUE(resolveRecipients(people, s).empty());
}

TEST(SchedRules, ValidateNormalisesAndRefuses) {
  std::vector<SchedRecipient> people = {{"a1", "Ann", "ann@example.com", ""}, {"d4", "Dan", "dan at home", ""}};
  // A valid schedule that still needs tidying. Each case takes a fresh one, so a change made for
  // one case cannot reach the next.
  auto base = [] {
    Schedule s;
    s.Name = "  Daily cash  ";
    s.Report = "POSITION";
    s.Company = " paldbDEMO1 ";
    s.Period = "MTD";
    s.Frequency = "DAILY";
    s.Time = "07:30";
    s.Recipients = {"a1"};
    s.Format = "pdf";
    return s;
  };
  Schedule s = base();
  // validate() changes the schedule it is given, so what is stored afterwards is the tidied form.
  ASSERT_TRUE(validate(s, people));
  EXPECT_EQ(s.Name, "Daily cash");
  EXPECT_EQ(s.Company, "paldbDEMO1");
  EXPECT_EQ(s.Period, "PREVDAY");
  EXPECT_EQ(s.Format, "PDF");

  // A period that the report does not offer is replaced without an error: by PREVDAY for position,
  // liquidity and profit, by NOW for ageing and stock, by MTD for packs and statements. The codes
  // must match in case, so "ytd" becomes MTD.
  struct Norm {
    const char* report;
    const char* period;
    const char* want;
  } norms[] = {{"POSITION", "TODAY", "TODAY"}, {"LIQUIDITY", "YTD", "PREVDAY"}, {"ARAGE", "MTD", "NOW"},
               {"PROFIT", "LASTMONTH", "LASTMONTH"}, {"PROFIT", "NOW", "PREVDAY"}, {"STOCKPOS", "MTD", "NOW"},
               {"PACK", "TODAY", "MTD"}, {"IS_IFRS", "YTD", "YTD"}, {"BS_IFRS", "ytd", "MTD"}};
  for (const Norm& n : norms) {
    Schedule x = base();
    x.Report = n.report;
    x.Period = n.period;
    ASSERT_TRUE(validate(x, people)) << n.report;
    EXPECT_EQ(x.Period, n.want) << n.report << " " << n.period;
  }

  // A message begins with the trimmed name of the schedule, except where the name itself is
  // missing. Report and frequency codes are refused in the wrong case.
  struct Bad {
    const char* what;
    std::function<void(Schedule&)> change;
    const char* want;
  } bad[] = {
      {"no name", [](Schedule& x) { x.Name = "  "; }, "give the schedule a name"},
      {"unknown report", [](Schedule& x) { x.Report = "position"; }, "Daily cash: choose a report"},
      {"no company", [](Schedule& x) { x.Company = " "; }, "Daily cash: choose the company"},
      {"position for all", [](Schedule& x) { x.Company = "all"; }, "Daily cash: the Treasury position is for one company"},
      {"ageing for a group in lower case",
       [](Schedule& x) {
         x.Report = "APAGE";
         // A company starting with "g:" in small letters still counts as a group, unlike the "g:"
         // of a recipient, which names none.
         x.Company = "g:Zim";
       },
       "Daily cash: an ageing is for one company"},
      {"stock for two",
       [](Schedule& x) {
         x.Report = "STOCKCOVER";
         // A comma makes a list of companies, which this kind of report does not take.
         x.Company = "a,b";
       },
       "Daily cash: stock and profit reports are for one company"},
      {"weekly day 7",
       [](Schedule& x) {
         x.Frequency = "WEEKLY";
         // The weekdays run from 0 to 6, so 7 is the first value too high.
         x.Day = 7;
       },
       "Daily cash: choose the day of the week"},
      {"monthly day 0",
       [](Schedule& x) {
         x.Frequency = "MONTHLY";
         x.Day = 0;
       },
       "Daily cash: choose a day of the month from 1 to 31"},
      {"frequency in lower case", [](Schedule& x) { x.Frequency = "daily"; }, "Daily cash: choose how often"},
      {"time", [](Schedule& x) { x.Time = "7.30"; }, "Daily cash: the time must be like 07:30"},
      {"only a recipient without an address", [](Schedule& x) { x.Recipients = {"d4", "gone"}; },
       "Daily cash: choose at least one recipient with an email address"},
  };
  for (const Bad& b : bad) {
    Schedule x = base();
    b.change(x);
    auto st = validate(x, people);
    // Fatal, because error() may be read only when validate() has refused.
    ASSERT_FALSE(st) << b.what;
    EXPECT_EQ(st.error().text(), b.want) << b.what;
  }
  Schedule pack = base();
  pack.Report = "PACK";
  pack.Company = "G:Zim";
  EXPECT_TRUE(validate(pack, people)) << "a pack may be for a group";
}

// A claim is stale when it is more than 30 minutes old: claimed at 07:30 it is not yet stale at
// 08:00, claimed at 07:29 it is. Without a claim time the moment itself is used, so 07:29 is stale
// and 07:45 is not. A status other than SENDING is not stale at any age.
TEST(SchedRules, StaleSending) {
  base::Time now = at("2026-12-21T08:00:00Z");
  struct Case {
    const char* status;
    const char* claimed;  // empty: the zero time
    const char* at;
    bool want;
  } cases[] = {
      {"SENDING", "2026-12-21T07:40:00Z", "2026-12-21T07:00:00Z", false},
      {"SENDING", "2026-12-21T07:30:00Z", "2026-12-21T07:00:00Z", false},
      {"SENDING", "2026-12-21T07:29:00Z", "2026-12-21T07:00:00Z", true},
      {"SENDING", "", "2026-12-21T07:29:00Z", true},
      {"SENDING", "", "2026-12-21T07:45:00Z", false},
      {"SENT", "2026-12-21T06:00:00Z", "2026-12-21T06:00:00Z", false},
  };
  for (const Case& c : cases) {
    schedLast l;
    l.Status = c.status;
    if (*c.claimed) l.Claimed = at(c.claimed);
    l.At = at(c.at);
    EXPECT_EQ(staleSending(now, l), c.want) << c.status << " " << c.claimed << " " << c.at;
  }
}

TEST(SchedRules, StatementPeriods) {
  ZoneScope z(std::make_shared<base::FixedZone>(2 * 3600));
  // The start of one financial year is enough: the cases below take both July 2025 and July 2026
  // from it.
  base::Time july = at("2025-07-01T00:00:00Z");
  // Periods to date end the day before the moment, and that day also decides which year or month
  // is meant. On 1 July 2026 the year still runs from 2025-07-01 to 2026-06-30, and on 1 December
  // the month to date is the whole of November.
  struct Case {
    const char* period;
    const char* now;
    bool julyYear;
    const char* from;
    const char* to;
    const char* label;
  } cases[] = {
      {"YTD", "2026-03-10T07:00:00+02:00", true, "2025-07-01", "2026-03-09", "year to 9 March 2026"},
      {"YTD", "2026-07-02T07:00:00+02:00", true, "2026-07-01", "2026-07-01", "year to 1 July 2026"},
      {"YTD", "2026-07-01T07:00:00+02:00", true, "2025-07-01", "2026-06-30", "year to 30 June 2026"},
      {"YTD", "2026-03-10T07:00:00+02:00", false, "2026-01-01", "2026-03-09", "year to 9 March 2026"},
      {"YTD", "2026-01-01T07:00:00+02:00", false, "2025-01-01", "2025-12-31", "year to 31 December 2025"},
      {"MTD", "2026-12-01T07:00:00+02:00", false, "2026-11-01", "2026-11-30", "month to 30 November 2026"},
      {"LASTMONTH", "2026-12-01T07:00:00+02:00", false, "2026-11-01", "2026-11-30", "November 2026"},
      {"LASTMONTH", "2026-01-15T07:00:00+02:00", false, "2025-12-01", "2025-12-31", "December 2025"},
      {"MTD", "2026-03-10T07:00:00+02:00", false, "2026-03-01", "2026-03-09", "month to 9 March 2026"},
      // The calendar day of the moment is the local one: 23:30 UTC is already the 1st here.
      {"MTD", "2026-11-30T23:30:00Z", false, "2026-11-01", "2026-11-30", "month to 30 November 2026"},
  };
  for (const Case& c : cases) {
    // The zero time stands for a company without a year start of its own, whose year begins in
    // January.
    stmtDates d = statementDates(c.period, base::Time::Local(at(c.now).utc), c.julyYear ? july : base::Time{});
    EXPECT_EQ(d.from, c.from) << c.period << " " << c.now;
    EXPECT_EQ(d.to, c.to) << c.period << " " << c.now;
    EXPECT_EQ(d.label, c.label) << c.period << " " << c.now;
  }
}

TEST(SchedRules, StoredRecords) {
  schedLast rec;
  rec.At = at("2026-12-21T07:00:00+02:00");
  rec.Status = "NEW";
  // The whole text is compared, so the order of the fields and the form of an unset time are fixed
  // as well. Tries is left out while it is 0 and appears once it is set.
  EXPECT_EQ(lastText(rec),
            R"({"claimed":"0001-01-01T00:00:00Z","at":"2026-12-21T07:00:00+02:00","sentAt":"0001-01-01T00:00:00Z",)"
            R"("status":"NEW","message":""})");
  rec.Tries = 2;
  EXPECT_NE(lastText(rec).find(R"("tries":2)"), std::string::npos);

  // The records are found by the schedule id at the end of their key, and "zzz" has one without
  // any schedule of that id.
  auto raw = schedRawOf({{"Sched.Jobs", R"([{"id":"abc","name":"A","active":true}])"},
                         {"Sched.Last.abc", lastText(rec)},
                         {"Sched.Last.zzz", "{broken"},
                         {"Sched.Host", "PC1"}});
  ASSERT_TRUE(raw) << raw.error().text();
  ASSERT_EQ(raw->schedules.size(), 1u);
  EXPECT_TRUE(raw->schedules[0].Active);
  EXPECT_EQ(raw->lastOf("abc").Tries, 2);
  EXPECT_EQ(raw->last.count("zzz"), 0u) << "a broken record counts as none";
  EXPECT_EQ(raw->rawOf("zzz"), "{broken") << "but its text is kept for the claim";
  // Asking for a record that could not be read gives an empty one and not an error, so one damaged
  // record does not keep the others from being used.
  EXPECT_TRUE(raw->lastOf("zzz").At.IsZero());

  // A damaged list is treated otherwise than a damaged record: the whole reading fails, and the
  // message says which list it was.
  auto broken = schedRawOf({{"Sched.Recipients", "[{"}});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().text().starts_with("saved recipients: ")) << broken.error().text();
  // Valid JSON with a value of the wrong type, here a text for the day, is refused in the same
  // way.
  broken = schedRawOf({{"Sched.Jobs", R"([{"day":"x"}])"}});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().text().starts_with("saved schedules: ")) << broken.error().text();
}

}  // namespace
}  // namespace lumeo::server

// Scheduled reports against the stand-in SQL Server with the sample companies (hosted mode, so the
// settings file is the store) and the test SMTP servers of tests/mailer/smtpd.py: the screen's
// routes, the report of each kind with its documents checked against the sample's own figures,
// the run that sends each due schedule once and records it, and the --reports mode.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/encoding.h"
#include "base/files.h"
#include "base/log.h"
#include "base/money.h"
#include "base/strings.h"
#include "config/config.h"
#include "harness.h"
#include "platform/platform.h"
#include "server/modes.h"
#include "server/schedule.h"
#include "support/smtp_servers.h"
#include "support/sqlstandin.h"
#include "sample_session.h"
#include "support/run_command.h"

namespace lumeo::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The SMTP servers are started with this pair and SetUp saves the same pair as the mailbox to send
// from, so the two uses must keep the same values or no send can log in.
constexpr const char* kUser = "mailbox";
constexpr const char* kPassword = "s3cret-pass";

using Answer = ApiAnswer;
Answer post(const Served& s, const std::string& route, const Json& body) { return CallApi(s, route, &body, 300); }
Answer get(const Served& s, const std::string& route) { return CallApi(s, route, nullptr, 300); }

// The text must be valid RFC 3339, because value() is taken without a check.
base::Time at(std::string_view rfc) { return base::ParseRFC3339(rfc).value(); }

// One figure of the sample's own expected files (expected.tsv or ageing.tsv), as the documents
// print it.
std::string sampleFigure(const std::string& file, const std::vector<std::string>& key) {
  // The leading columns of a line must equal key and the last column is the amount; columns in
  // between are ignored and the first matching line wins. The key paldbDEMO1, AR, 2026-12-18,
  // TOTAL therefore needs a line of at least five columns, which is why shorter lines are skipped
  // before c[i] is read.
  std::ifstream in(std::string(SAMPLE_DIR) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    auto c = base::Split(line, "\t");
    if (c.size() < key.size() + 1) continue;
    bool match = true;
    for (size_t i = 0; i < key.size(); i++) match = match && c[i] == key[i];
    if (match) return base::FormatAmount(base::Decimal::Parse(c.back()).value());
  }
  // ADD_FAILURE does not stop the test, so the caller goes on with "?" and its own search reports
  // the missing figure as well.
  ADD_FAILURE() << "no figure " << base::Join(key, " ") << " in " << file;
  return "?";
}

// Fixture of the tests that send: the SMTP servers live for the whole suite, while the app, its
// connection and the captured log belong to one test. The clock, the time zone and the log
// observer are set for the whole program, so whatever a test or SetUp puts there has to be taken
// back in TearDown.
class Sched : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { servers_.Start("lumeo-sched", kUser, kPassword); }
  static void TearDownTestSuite() { servers_.Stop(); }

  void SetUp() override {
    // The servers outlive a test, so mail received by the test before has to go first; the tests
    // count messages exactly.
    servers_.Clear();
    // A fatal assertion inside a helper leaves just that helper. The wrapper stops SetUp too, so
    // that the lines below do not use a connection that was never made.
    ASSERT_NO_FATAL_FAILURE(ConnectSample(s, true));
    // Changes to schedules are refused with 400 while IT is closed, as the end of the first test
    // checks.
    s.app->setITOpen(true);
    ASSERT_NO_FATAL_FAILURE(SaveMailbox(s, servers_.Port("starttls"), kUser, kPassword));
    // This is the app's own connection, so it can be taken only after ConnectSample. Settings
    // written through it are the ones the routes and RunSchedules read.
    client = *s.app->conn();
    // With an offset of zero, a schedule's local "07:00" is the instant 07:00Z, and the tests can
    // write their moments in UTC.
    base::SetZone(std::make_shared<base::FixedZone>(0));
    // The observer can be called from both threads of a run side by side, hence the lock around
    // log_.
    base::SetLogObserver([this](std::string_view line) {
      std::lock_guard lock(mu_);
      log_.emplace_back(line);
    });
  }
  void TearDown() override {
    // The observer holds a pointer to this fixture and must be gone before the fixture is
    // destroyed, or a later log line would write into freed memory.
    base::SetLogObserver(nullptr);
    base::SetClock(nullptr);
    base::SetZone(nullptr);
  }

  // The program's clock stands at t.
  std::shared_ptr<base::FakeClock> clockAt(std::string_view t) {
    // The clock stays where it is put until it is moved. The caller can keep the returned pointer
    // and move the same clock on with Set, as the run test does to reach the afternoon and the
    // next morning.
    auto c = std::make_shared<base::FakeClock>(at(t).utc);
    base::SetClock(c);
    return c;
  }
  std::string setting(const std::string& key) { return client->Setting(base::Ctx::Background(), key); }
  void store(const std::map<std::string, std::string>& kv) {
    // A failed assertion here ends just this helper; it marks the test as failed, but the caller
    // carries on.
    ASSERT_TRUE(client->SetSettings(base::Ctx::Background(), kv));
  }
  schedLast lastOf(const std::string& id) {
    schedLast l;
    // A missing or broken record fails the test without stopping it. For a schedule that should
    // have no record, compare setting() with "" instead of calling this.
    EXPECT_TRUE(base::DecodeJson(setting("Sched.Last." + id), l)) << setting("Sched.Last." + id);
    return l;
  }
  Json emailLog() {
    // The log is read from the settings file itself, not through a route. A file that cannot be
    // read or parsed, or that has no emailLog, counts as an empty log.
    auto text = base::ReadFile(client->HostedPath());
    Json h = text ? base::ParseJson(*text).value_or(Json()) : Json();
    return h.contains("emailLog") ? h["emailLog"] : Json::array();
  }
  std::vector<std::string> logged() {
    std::lock_guard lock(mu_);
    // A copy is returned, so the caller can search the lines without holding the lock.
    return log_;
  }
  static std::vector<Json> received() { return servers_.Received(); }

  // Two recipients and a group, stored through the route.
  void people() {
    // The ids are fixed so that schedules can name these people: "G:Board" stands for Ann alone,
    // "bbbbbbbbbbbb" for Bob. ageing() sends to Ann's id by default, so a test that sends its
    // schedules calls this first.
    Answer a = post(s, "sched/recipients",
                    Json{{"recipients", Json::array({Json{{"id", "aaaaaaaaaaaa"}, {"name", "Ann"}, {"email", "ann@example.com"}, {"group", "Board"}},
                                                     Json{{"id", "bbbbbbbbbbbb"}, {"name", "Bob"}, {"email", "bob@example.com"}, {"group", ""}}})}});
    ASSERT_EQ(a.status, 200) << a.error();
  }
  // Schedules stored as they are, with no baselines.
  void schedules(const std::vector<Schedule>& list) { store({{"Sched.Jobs", base::DumpJson(Json(list))}}); }

  std::string writeDoc(const std::string& name, const std::string& bytes) {
    fs::path p = s.folders.tmp / "docs";
    fs::create_directories(p);
    p /= name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // an outside program reads it. Binary mode keeps the bytes of the PDF or workbook unchanged.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  std::string pdfText(const std::string& name, const std::string& bytes) {
    // The tool's error output is joined to the text, so a failed conversion shows up in what the
    // caller searches or prints. The path stands in single quotes, so name must not contain one.
    return lumeo::testing::CommandOutput("pdftotext -layout '" + writeDoc(name, bytes) + "' - 2>&1");
  }
  // Every cell of every sheet, one per line.
  std::string xlsxCells(const std::string& name, const std::string& bytes) {
    std::string path = writeDoc(name, bytes);
    // Empty cells are left out and each sheet starts with a "#sheet" line. With one value to a
    // line, a caller can search for a figure between two line breaks and so match a whole cell,
    // not a part of a longer number.
    return lumeo::testing::CommandOutput("/usr/bin/python3 -c \"import openpyxl,sys\nwb=openpyxl.load_workbook(sys.argv[1])\nfor ws in wb:\n"
               " print('#sheet', ws.title)\n for row in ws.iter_rows(values_only=True):\n  for v in row:\n"
               "   print(v) if v is not None else None\" '" + path + "' 2>&1");
  }

  Served s;
  std::shared_ptr<kdb::Client> client;
  // Guards log_, which the observer fills while a test may be reading it through logged().
  std::mutex mu_;
  std::vector<std::string> log_;
  // Static because the suite's set-up and tear-down are static and the running servers are shared
  // by its tests.
  static inline testsupport::SmtpServers servers_;
};

// A complete, active schedule due daily at 07:00, which the tests change field by field. The
// default recipient is Ann's id, which means nothing until people() has stored her.
Schedule ageing(std::string id, std::string name, std::vector<std::string> to = {"aaaaaaaaaaaa"}) {
  Schedule s;
  s.ID = std::move(id);
  s.Name = std::move(name);
  s.Report = "ARAGE";
  s.Company = "paldbDEMO1";
  s.Period = "NOW";
  s.Frequency = "DAILY";
  s.Time = "07:00";
  s.Recipients = std::move(to);
  s.Format = "PDF";
  s.Active = true;
  return s;
}

TEST_F(Sched, RecipientsAndSchedulesKeptByTheScreen) {
  // The rows carry no ids, so the route has to give them some, and they come back trimmed. Zoe is
  // sent first but adam is returned first.
  Answer a = post(s, "sched/recipients",
                  Json{{"recipients", Json::array({Json{{"name", " Zoe "}, {"email", " zoe@example.com "}, {"group", " Board "}},
                                                   Json{{"name", "adam"}, {"email", "adam@example.com"}},
                                                   Json{{"name", ""}, {"email", ""}, {"group", "Board"}},
                                                   Json{{"name", ""}, {"email", ""}}})}});
  ASSERT_EQ(a.status, 200) << a.error();
  const Json& rs = a.body["recipients"];
  ASSERT_EQ(rs.size(), 2u) << "rows with neither name nor e-mail are dropped, even with a group";
  EXPECT_EQ(rs[0]["name"], "adam") << "sorted by name ignoring case";
  EXPECT_EQ(rs[1]["email"], "zoe@example.com");
  EXPECT_EQ(rs[1]["group"], "Board");
  EXPECT_TRUE(std::regex_match(rs[0]["id"].get<std::string>(), std::regex("[0-9a-f]{12}")));
  // The exact stored text is kept, to show after the refused lists that not even the form of the
  // setting has changed.
  const std::string stored = setting("Sched.Recipients");

  // Addresses are compared ignoring case, and the message quotes the second one as it was typed. A
  // bad address is reported under the person's name, or under the address itself when the name is
  // empty.
  struct Bad {
    Json list;
    const char* want;
  } bad[] = {
      {Json::array({Json{{"name", "A"}, {"email", "a@example.com"}}, Json{{"name", "B"}, {"email", "A@Example.com"}}}),
       "A@Example.com is on the list twice"},
      {Json::array({Json{{"name", "Two"}, {"email", "a@example.com; b@example.com"}}}), "Two: enter one email address"},
      {Json::array({Json{{"name", ""}, {"email", "nobody"}}}), "nobody: enter one email address"},
  };
  for (const Bad& b : bad) {
    a = post(s, "sched/recipients", Json{{"recipients", b.list}});
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.error(), b.want);
  }
  EXPECT_EQ(setting("Sched.Recipients"), stored) << "a refused list stores nothing";

  // A new daily 07:00 schedule saved at 09:00: its moment of today is recorded as passed.
  people();
  clockAt("2026-12-18T09:00:00Z");
  // Several values are meant to be changed on saving: the name is trimmed, MTD is no period of a
  // Treasury position and becomes PREVDAY, and "xlsx" in small letters is stored as PDF. "G:board"
  // still finds the group "Board".
  Json sc = {{"id", ""},          {"name", " Cash "},        {"report", "POSITION"}, {"company", "paldbDEMO1"},
             {"period", "MTD"},    {"frequency", "DAILY"},    {"day", 0},             {"time", "07:00"},
             {"recipients", {"G:board", "bbbbbbbbbbbb"}},     {"format", "xlsx"},     {"subject", ""},
             {"message", ""},      {"active", true}};
  a = post(s, "sched/save", Json{{"schedule", sc}});
  ASSERT_EQ(a.status, 200) << a.error();
  ASSERT_EQ(a.body["schedules"].size(), 1u);
  Json row = a.body["schedules"][0];
  std::string id = row["id"];
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{12}")));
  EXPECT_EQ(row["name"], "Cash");
  EXPECT_EQ(row["period"], "PREVDAY");
  EXPECT_EQ(row["format"], "PDF");
  EXPECT_EQ(row["when"], "Every day at 07:00");
  EXPECT_EQ(row["reportName"], "Treasury position");
  EXPECT_EQ(row["to"], Json::array({"ann@example.com", "bob@example.com"}));
  // Today's 07:00 has passed at 09:00 on Friday the 18th, so the next moment is Saturday's.
  EXPECT_EQ(row["next"], "Sat 19 Dec 07:00");
  EXPECT_EQ(row["last"]["status"], "NEW");
  // Without this record the new schedule would be due at once, because its 07:00 moment is just
  // two hours old and a moment can be sent up to 12 hours late.
  EXPECT_EQ(lastOf(id).At, at("2026-12-18T07:00:00Z"));
  EXPECT_EQ(a.body["reports"].size(), 12u);
  EXPECT_EQ(a.body["reports"][0], (Json{{"code", "POSITION"}, {"name", "Treasury position"}}));
  EXPECT_EQ(a.body["reports"][8]["code"], "IS_KLIP");
  EXPECT_EQ(a.body["computer"], config::ComputerName());

  // Only a change of timing (or a resumption) moves the baseline.
  clockAt("2026-12-19T09:00:00Z");
  sc["id"] = id;
  sc["subject"] = "Daily";
  // A new subject must leave the baseline at the 18th. Moving it to the 19th would mark this
  // morning's 07:00 moment, not yet sent, as done.
  ASSERT_EQ(post(s, "sched/save", Json{{"schedule", sc}}).status, 200);
  EXPECT_EQ(lastOf(id).At, at("2026-12-18T07:00:00Z"));
  sc["time"] = "08:00";
  ASSERT_EQ(post(s, "sched/save", Json{{"schedule", sc}}).status, 200);
  // At 09:00 the latest moment of the new time is 08:00 today, and that becomes the baseline, so
  // the change of time does not itself cause a send.
  EXPECT_EQ(lastOf(id).At, at("2026-12-19T08:00:00Z"));

  // Saved before its time of day, a schedule goes out today.
  clockAt("2026-12-19T06:00:00Z");
  Json early = sc;
  early["id"] = "";
  early["name"] = "Early";
  a = post(s, "sched/save", Json{{"schedule", early}});
  ASSERT_EQ(a.status, 200) << a.error();
  std::string earlyID = a.body["schedules"][1]["id"];
  Schedule stored2;
  // The returned row holds the schedule's own fields beside those for display, such as "when" and
  // "next", so it can be read straight back into a Schedule.
  ASSERT_TRUE(base::FromJson(a.body["schedules"][1], stored2));
  // The record made at 06:00 must not cover today's 08:00 moment. The second value of due() is the
  // answer, the first the moment it is about.
  EXPECT_TRUE(stored2.due(base::Time::Local(at("2026-12-19T08:00:00Z").utc), lastOf(earlyID)).second);

  // A refused schedule stores nothing; a deleted one leaves its record.
  const std::string jobs = setting("Sched.Jobs");
  // The copy still has the id of the stored "Cash" schedule, so accepting it would have
  // overwritten that one.
  Json wrong = sc;
  wrong["company"] = "ALL";
  a = post(s, "sched/save", Json{{"schedule", wrong}});
  EXPECT_EQ(a.error(), "Cash: the Treasury position is for one company");
  EXPECT_EQ(setting("Sched.Jobs"), jobs);
  a = post(s, "sched/save", Json{{"delete", id}});
  ASSERT_EQ(a.status, 200) << a.error();
  ASSERT_EQ(a.body["schedules"].size(), 1u);
  EXPECT_EQ(a.body["schedules"][0]["name"], "Early");
  EXPECT_FALSE(setting("Sched.Last." + id).empty());

  // Changes are for IT.
  s.app->setITOpen(false);
  // With IT closed a deletion is refused, while the screen can still be read.
  EXPECT_EQ(post(s, "sched/save", Json{{"delete", earlyID}}).status, 400);
  EXPECT_EQ(get(s, "sched").status, 200);
}

TEST_F(Sched, EachKindHasItsTitleAndFiles) {
  base::Time now = base::Time::Local(at("2026-12-18T07:00:00Z").utc);  // a Friday
  // Titles and file names are matched as a whole, so brackets in a company name are escaped. The
  // rows pin how a period becomes a date for a moment on 18 December: PREVDAY is the 17th, TODAY
  // the 18th, and LASTMONTH is November, with files dated 2026-11-30. PACK asks for PDF and still
  // gives a workbook.
  struct Case {
    const char* report;
    const char* company;
    const char* period;
    const char* format;
    const char* title;                  // a regular expression
    std::vector<const char*> files;     // regular expressions, in order
  } cases[] = {
      {"POSITION", "paldbDEMO1", "PREVDAY", "BOTH", "Treasury position 2026-12-17 - .+",
       {"Treasury Position 2026-12-17 - .+\\.pdf", "Treasury Position 2026-12-17 - .+\\.xlsx"}},
      {"LIQUIDITY", "paldbDEMO1", "TODAY", "XLSX", "Liquidity statement 2026-12-18 - .+",
       {"Liquidity statement 2026-12-18 - .+\\.xlsx"}},
      {"ARAGE", "paldbDEMO1", "NOW", "BOTH", "Accounts Receivable ageing - Demo Trading \\(Pvt\\) Ltd",
       {"Accounts Receivable ageing - Demo Trading \\(Pvt\\) Ltd 2026-12-18\\.pdf",
        "Accounts Receivable ageing - Demo Trading \\(Pvt\\) Ltd 2026-12-18\\.xlsx"}},
      {"STOCKPOS", "paldbDEMO1", "NOW", "PDF", "Stock position - Demo Trading \\(Pvt\\) Ltd",
       {"Stock position - Demo Trading \\(Pvt\\) Ltd 2026-12-18\\.pdf"}},
      {"PROFIT", "paldbDEMO1", "MTD", "XLSX", "Sales profit - Demo Trading \\(Pvt\\) Ltd",
       {"Sales profit - Demo Trading \\(Pvt\\) Ltd 2026-12-18\\.xlsx"}},
      {"IS_IFRS", "paldbDEMO1", "LASTMONTH", "PDF", "Statement of Profit or Loss - Demo Trading \\(Pvt\\) Ltd - November 2026",
       {"Statement of Profit or Loss - Demo Trading \\(Pvt\\) Ltd - 2026-11-30\\.pdf"}},
      {"PACK", "paldbDEMO2", "YTD", "PDF", "Management pack year to 17 December 2026", {"Management pack .+\\.xlsx"}},
  };
  // Kept by report code, so that the figures can be checked below without building the reports
  // again.
  std::map<std::string, schedReport> built;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    Schedule sc = ageing("x", c.report);
    sc.Report = c.report;
    sc.Company = c.company;
    sc.Period = c.period;
    sc.Format = c.format;
    auto r = buildReport(base::Ctx::Background().WithTimeout(600s), *s.app, *client, now, sc);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(std::regex_match(r->title, std::regex(c.title))) << r->title;
    // Fatal, because the loop below reads r->files at every index of c.files.
    ASSERT_EQ(r->files.size(), c.files.size());
    for (size_t i = 0; i < c.files.size(); i++) {
      const schedFile& f = r->files[i];
      EXPECT_TRUE(std::regex_match(f.Name, std::regex(c.files[i]))) << f.Name;
      bool pdf = f.Name.ends_with(".pdf");
      EXPECT_EQ(f.Type, pdf ? "application/pdf" : "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
      // A workbook is a ZIP archive and so begins with "PK". This catches a document whose content
      // does not fit its name and type.
      EXPECT_TRUE(f.Data.starts_with(pdf ? "%PDF" : "PK")) << f.Name;
    }
    built[c.report] = std::move(*r);
  }

  // The documents carry the sample's own figures: the ageing as at the moment's day, the
  // statement for the month before it, the pack from the company's July year start.
  const std::string total = sampleFigure("ageing.tsv", {"paldbDEMO1", "AR", "2026-12-18", "TOTAL"});
  EXPECT_NE(pdfText("ageing.pdf", built["ARAGE"].files[0].Data).find(total), std::string::npos) << total;
  const std::string party = sampleFigure("ageing.tsv", {"paldbDEMO1", "AR", "2026-12-18", "PARTY AVO001"});
  // The line breaks around the figure make it match a whole cell; without them 12.00 would also be
  // found inside 112.00.
  EXPECT_NE(xlsxCells("ageing.xlsx", built["ARAGE"].files[1].Data).find("\n" + party + "\n"), std::string::npos) << party;
  std::string is = pdfText("is.pdf", built["IS_IFRS"].files[0].Data);
  for (const char* line : {"REV", "PFY"}) {
    // The seven key columns name company, period, statement and line. The dates are those of
    // November, the month before the moment, and not of December.
    std::string want = sampleFigure("expected.tsv", {"paldbDEMO1", "month", "2026-11-01", "2026-11-30", "IS_IFRS", line, "~TOTAL"});
    EXPECT_NE(is.find(want), std::string::npos) << line << " " << want << "\n" << is;
  }
  // The pack's one file is a workbook although its schedule says PDF, hence the reading by cells.
  std::string pack = xlsxCells("pack.xlsx", built["PACK"].files[0].Data);
  EXPECT_NE(pack.find("For the period 01 Jul 2026 to 17 Dec 2026"), std::string::npos)
      << "the year to yesterday from the company's July year start";
  EXPECT_NE(pack.find(" by VORA Lumeo (scheduled)"), std::string::npos);
}

TEST_F(Sched, RunSendsEachDueScheduleOnceAndRecordsIt) {
  people();
  auto clock = clockAt("2026-12-18T10:00:00Z");  // three hours after the 07:00 moment
  const base::Time moment = at("2026-12-18T07:00:00Z");
  // The six schedules take the different ways through a run: one plainly due, one paused, one
  // whose report cannot be built, and three already claimed for this moment by a send that did not
  // finish.
  Schedule sent = ageing("aaaa00000001", "Debtors", {"G:Board", "bbbbbbbbbbbb"});
  sent.Subject = "  Weekly  ";
  sent.Message = "Figures <below>\nfor the board";
  Schedule paused = ageing("aaaa00000002", "Paused");
  paused.Active = false;
  Schedule broken = ageing("aaaa00000003", "Nowhere");
  broken.Company = "paldbNOSUCH";
  Schedule retry = ageing("aaaa00000004", "Retry");
  Schedule given = ageing("aaaa00000005", "Given up");
  Schedule young = ageing("aaaa00000006", "Young claim");
  schedules({sent, paused, broken, retry, given, young});
  // Builds the record left by an interrupted send. A claim is stale after more than 30 minutes: 31
  // minutes ago is 09:29 and may be taken over, 20 minutes ago is 09:40 and may not. After one try
  // a stale claim is tried again; after two it is given up.
  auto sending = [&](int minutesAgo, int tries) {
    schedLast l;
    l.Claimed = base::Time::Local(at("2026-12-18T10:00:00Z").utc - std::chrono::minutes(minutesAgo));
    l.Tries = tries;
    l.At = moment;
    l.Status = "SENDING";
    l.Message = "PC9";
    return lastText(l);
  };
  store({{"Sched.Last.aaaa00000004", sending(31, 1)},
         {"Sched.Last.aaaa00000005", sending(31, 2)},
         {"Sched.Last.aaaa00000006", sending(20, 1)}});

  // Two runs side by side: every due schedule goes out once.
  base::Status r1, r2;
  // Each thread writes its own status, and r1 is read only after the join. Both runs see the same
  // due schedules, so it is the claim in the store that has to keep the second from sending them
  // again.
  std::thread other([&] { r1 = RunSchedules(base::Ctx::Background(), *s.app, *client); });
  r2 = RunSchedules(base::Ctx::Background(), *s.app, *client);
  other.join();
  // Both runs succeed although one schedule fails: a failure is written to that schedule's record
  // and does not stop the others or become the run's result.
  ASSERT_TRUE(r1) << r1.error().text();
  ASSERT_TRUE(r2) << r2.error().text();

  auto got = received();
  // Two threads send, so the order of arrival is open and messages are looked up by subject. The
  // count is taken from got, because two copies of one message would fall together in this map.
  std::map<std::string, Json> bySubject;
  for (const Json& m : got) bySubject[m["subject"]] = m;
  ASSERT_EQ(got.size(), 2u) << "the due schedule and the retried one, each once";
  const std::string title = "Accounts Receivable ageing - Demo Trading (Pvt) Ltd";
  // The schedule's own subject is trimmed and put before the title. The retried schedule has none,
  // so its subject is the title alone.
  ASSERT_EQ(bySubject.count("Weekly - " + title), 1u);
  ASSERT_EQ(bySubject.count(title), 1u);
  const Json& m = bySubject["Weekly - " + title];
  EXPECT_EQ(m["rcptTos"], Json::array({"ann@example.com", "bob@example.com"}));
  std::string html, pdfName;
  for (const Json& p : m["parts"]) {
    if (p["type"] == "text/html") html = base::Base64Decode(p["data"].get<std::string>()).value_or("");
    if (p["type"] == "application/pdf") pdfName = p["filename"];
  }
  EXPECT_EQ(pdfName, title + " 2026-12-18.pdf") << "the figures of the moment's day";
  // The message is escaped before its line breaks become <br>; the other way round the breaks
  // would be escaped too and show as text. The reply address is the sender address that
  // SaveMailbox stored.
  EXPECT_NE(html.find("Figures &lt;below&gt;<br>for the board<br><br><span style='color:#555'>This report is sent "
                      "automatically by VORA Lumeo on the schedule \"Debtors\" (Every day at 07:00). To stop receiving "
                      "it, reply to accounts@example.com.</span>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find(base::ReplaceAll(config::Footer(), "&", "&amp;")), std::string::npos);

  schedLast l = lastOf(sent.ID);
  EXPECT_EQ(l.Status, "SENT");
  EXPECT_EQ(l.At, moment);
  EXPECT_EQ(l.Message, "ann@example.com, bob@example.com");
  // A finished send clears the claim and the count of tries, leaving nothing that could look like
  // a stale claim later.
  EXPECT_EQ(l.Tries, 0);
  EXPECT_TRUE(l.Claimed.IsZero());
  EXPECT_EQ(setting("Sched.Last." + paused.ID), "") << "a paused schedule is never claimed";
  l = lastOf(broken.ID);
  EXPECT_EQ(l.Status, "FAILED");
  EXPECT_FALSE(l.Message.empty());
  EXPECT_EQ(lastOf(retry.ID).Status, "SENT") << "an interrupted send is tried once more";
  l = lastOf(given.ID);
  EXPECT_EQ(l.Status, "FAILED");
  EXPECT_EQ(l.Message,
            "interrupted while sending (the computer was switched off or the program was closed); it was not sent");
  EXPECT_EQ(l.Tries, 2);
  l = lastOf(young.ID);
  EXPECT_EQ(l.Status, "SENDING") << "a claim of 20 minutes is left alone";

  Json log = emailLog();
  // The schedule that could not be built and the one given up never reached the mail server and so
  // have no entry.
  ASSERT_EQ(log.size(), 2u) << "only SMTP attempts are logged";
  EXPECT_EQ(log[0]["kind"], "SCHEDULED");
  EXPECT_EQ(log[0]["status"], "SENT");
  auto lines = logged();
  auto has = [&](const std::string& want) { return std::find(lines.begin(), lines.end(), want) != lines.end(); };
  EXPECT_TRUE(has("scheduled report \"Debtors\" sent to ann@example.com, bob@example.com")) << base::Join(lines, "\n");
  // Only the start is compared, because the error text follows it.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& x) { return x.starts_with("scheduled report \"Nowhere\": "); }));

  // Later the same day only the claim that has gone stale meanwhile is tried again; the next
  // morning every schedule's next moment goes out.
  servers_.Clear();
  // The 07:00 moment is nine hours old and still within its 12 hours, but the records of the
  // others end it for them. The young claim of 09:40 is now more than six hours old and has one
  // try behind it, so it alone is sent.
  clock->Set(at("2026-12-18T16:00:00Z").utc);
  ASSERT_TRUE(RunSchedules(base::Ctx::Background(), *s.app, *client));
  EXPECT_EQ(received().size(), 1u);
  EXPECT_EQ(lastOf(young.ID).Status, "SENT");
  servers_.Clear();
  clock->Set(at("2026-12-19T07:05:00Z").utc);
  ASSERT_TRUE(RunSchedules(base::Ctx::Background(), *s.app, *client));
  // Five schedules are active and one of them cannot be built, which leaves four messages.
  EXPECT_EQ(received().size(), 4u) << "every active schedule at its next moment (the broken one fails again)";
  // The two failed tries belonged to the day before; they do not hold back a new moment.
  EXPECT_EQ(lastOf(given.ID).Status, "SENT");
}

TEST_F(Sched, SendNowAndTestSends) {
  people();
  Schedule sc = ageing("aaaa00000001", "Debtors");
  // Paused, to show that sending by hand does not look at Active.
  sc.Active = false;
  schedules({sc});
  Answer a = post(s, "sched/send", Json{{"id", "nope"}});
  EXPECT_EQ(a.error(), "that schedule no longer exists");
  a = post(s, "sched/send", Json{{"id", sc.ID}, {"to", "not an address"}});
  EXPECT_EQ(a.error(), "enter a test email address");
  EXPECT_EQ(get(s, "sched/send").status, 405);

  a = post(s, "sched/send", Json{{"id", sc.ID}, {"to", "it@example.com"}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["sentTo"], Json::array({"it@example.com"}));
  // A test address of spaces counts as none and not as a wrong one, so the mail goes to the
  // schedule's recipients.
  a = post(s, "sched/send", Json{{"id", sc.ID}, {"to", "  "}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["sentTo"], Json::array({"ann@example.com"})) << "a blank test address: the schedule's own";
  auto got = received();
  ASSERT_EQ(got.size(), 2u) << "paused schedules can be sent by hand";
  EXPECT_EQ(setting("Sched.Last." + sc.ID), "") << "sends by hand leave the record alone";
  EXPECT_EQ(emailLog().size(), 2u);

  // A mailbox password of another computer only: the send fails before anything is sent.
  store({{"Email.PasswordEnc." + config::ComputerName(), ""}, {"Email.PasswordEnc.PC1", "c29tZXRoaW5n"}});
  a = post(s, "sched/send", Json{{"id", sc.ID}});
  EXPECT_EQ(a.status, 400);
  EXPECT_NE(a.error().find("has not been entered on this computer"), std::string::npos) << a.error();
  // Still the two entries from before: the refusal comes ahead of any SMTP attempt.
  EXPECT_EQ(emailLog().size(), 2u);
}

TEST_F(Sched, TheSendingComputerAndTheReportsMode) {
  const std::string me = config::ComputerName();
  // schtasks /Query fails when there is no task of that name, so its success tells whether the
  // task exists.
  auto taskThere = [] { return bool(platform::Run("schtasks", {"/Query", "/TN", "VORA Lumeo\\Scheduled reports"})); };

  // Without a background connection chosen the mode fails.
  EXPECT_EQ(ReportsMain(), 1);

  // Another computer sends: switching on here asks to move it.
  store({{"Sched.Host", "PC-ELSEWHERE"}});
  // The path contains spaces, which puts the quoting of the task's command line to the test.
  s.app->Exe = "C:\\Program Files\\VORA Lumeo\\VORALumeo.exe";
  Answer a = post(s, "sched/task", Json{{"Enable", true}});
  ASSERT_EQ(a.status, 200) << a.error();
  // The question comes as a normal answer with status 200, and until it is confirmed with Move no
  // task is made.
  EXPECT_EQ(a.body, (Json{{"needsMove", "PC-ELSEWHERE"}}));
  EXPECT_FALSE(taskThere());
  a = post(s, "sched/task", Json{{"Enable", true}, {"Move", true}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body, (Json{{"task", true}}));
  EXPECT_EQ(setting("Sched.Host"), me);
  EXPECT_EQ(setting("Sched.RunsAs"), "always");
  auto tasks = base::ParseJson(base::ReadFile((s.folders.dataDir() / "standin" / "tasks.json").string()).value_or(""));
  ASSERT_TRUE(tasks);
  // The task is looked up under its name in capitals, as the file of tasks holds it.
  const Json& t = (*tasks)["VORA LUMEO\\SCHEDULED REPORTS"];
  // The task is repeated every 15 minutes; which schedules go out is decided in the run and not by
  // the task.
  EXPECT_EQ(t["MO"], "15");
  EXPECT_EQ(t["TR"], "\"C:\\Program Files\\VORA Lumeo\\VORALumeo.exe\" --reports");
  a = get(s, "sched");
  EXPECT_EQ(a.body["host"], me);
  EXPECT_EQ(a.body["task"], true);
  // Switching on also chose the connection that the mode uses in the background. It had none at
  // the start of this test and returned 1; from here on it can run.
  EXPECT_EQ(a.body["agentProfile"], "Head office");

  // The host in other letter case is this computer: it sends what is due and exits 0.
  people();
  schedules({ageing("aaaa00000001", "Debtors")});
  store({{"Sched.Host", base::ToLower(me)}});
  clockAt("2026-12-18T07:10:00Z");
  EXPECT_EQ(ReportsMain(), 0);
  EXPECT_EQ(received().size(), 1u);
  EXPECT_EQ(lastOf("aaaa00000001").Status, "SENT");

  // Another computer took over: this one removes its task, leaves the schedules, and exits 0.
  servers_.Clear();
  // This schedule is due, as the clock still stands at 07:10. That nothing is sent and no record
  // appears shows that the host is checked before anything is claimed.
  schedules({ageing("aaaa00000002", "Other")});
  store({{"Sched.Host", "PC-NEW"}});
  EXPECT_EQ(ReportsMain(), 0);
  EXPECT_FALSE(taskThere());
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(setting("Sched.Last.aaaa00000002"), "");
  auto lines = logged();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "scheduled reports: sending is on PC-NEW now, not this computer; removing this computer's task"),
            lines.end());

  // Nobody sends: the first computer to run takes the role.
  store({{"Sched.Host", ""}});
  EXPECT_EQ(ReportsMain(), 0);
  EXPECT_EQ(setting("Sched.Host"), me);
  // This is the schedule left alone above: its moment was never claimed, so the computer that
  // takes the role sends it now.
  EXPECT_EQ(received().size(), 1u);

  // Switching off at a computer that is not the host keeps the host; at the host it clears it.
  ASSERT_EQ(post(s, "sched/task", Json{{"Enable", true}}).status, 200);
  // The host is changed behind the screen's back, as when another computer has taken over while
  // this one still has its task.
  store({{"Sched.Host", "PC-NEW"}});
  a = post(s, "sched/task", Json{{"Enable", false}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body, (Json{{"task", false}}));
  EXPECT_EQ(setting("Sched.Host"), "PC-NEW");
  store({{"Sched.Host", me}});
  a = post(s, "sched/task", Json{{"Enable", false}});
  EXPECT_EQ(a.status, 400) << "the task is gone already: the tool's own refusal";
  // The host is cleared even when deleting the task fails. Otherwise the store would go on naming
  // a computer that is meant to send no more.
  EXPECT_EQ(setting("Sched.Host"), "") << "cleared all the same";

  // Without a mailbox on this computer sending is not switched on.
  store({{"Email.Host", ""}});
  a = post(s, "sched/task", Json{{"Enable", true}});
  EXPECT_EQ(a.error(), "enter the email settings first (Email)");
  EXPECT_FALSE(taskThere());
}

// "Switch off" at the sending computer stays off: a task left on some computer (its deletion
// failed, or it belongs to a former host) takes the role no more, sends nothing and removes itself,
// until sending is switched on from the screen again.
TEST_F(Sched, SwitchedOffStaysOffUntilSwitchedOnFromTheScreen) {
  auto taskThere = [] { return bool(platform::Run("schtasks", {"/Query", "/TN", "VORA Lumeo\\Scheduled reports"})); };
  s.app->Exe = "C:\\Program Files\\VORA Lumeo\\VORALumeo.exe";
  people();
  schedules({ageing("aaaa00000007", "Debtors")});
  ASSERT_EQ(post(s, "sched/task", Json{{"Enable", true}}).status, 200);
  Answer a = post(s, "sched/task", Json{{"Enable", false}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(setting("Sched.Host"), "");
  // An empty host alone would let the next computer that runs take the role, as the test before
  // shows. This mark is what tells "switched off" from "nobody yet".
  EXPECT_EQ(setting("Sched.Off"), "1");

  // The app has just deleted its own task, so a leftover one is made by hand.
  ASSERT_TRUE(platform::Run("schtasks", {"/Create", "/F", "/TN", "VORA Lumeo\\Scheduled reports", "/SC", "MINUTE",
                                         "/MO", "15", "/TR", "\"VORALumeo.exe\" --reports"}));
  // The schedule is due at this time, so the missing mail below comes from the mark and not from
  // the timing.
  clockAt("2026-12-18T07:10:00Z");
  EXPECT_EQ(ReportsMain(), 0);
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(setting("Sched.Host"), "") << "the leftover task did not take the role";
  EXPECT_FALSE(taskThere()) << "and removed itself";
  auto lines = logged();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "scheduled reports: sending was switched off on the Scheduled Reports screen; removing this "
                      "computer's task"),
            lines.end());

  base::SetClock(nullptr);
  ASSERT_EQ(post(s, "sched/task", Json{{"Enable", true}}).status, 200);
  // Switching on has to remove the mark as well as set the host, or the run would go on removing
  // its own task.
  EXPECT_EQ(setting("Sched.Off"), "");
  EXPECT_EQ(setting("Sched.Host"), config::ComputerName());
  clockAt("2026-12-18T07:10:00Z");
  EXPECT_EQ(ReportsMain(), 0);
  // The run that was switched off left no record, so the 07:00 moment is still open ten minutes
  // later.
  EXPECT_EQ(received().size(), 1u) << "switched on again from the screen, it sends";
}

}  // namespace
}  // namespace lumeo::server

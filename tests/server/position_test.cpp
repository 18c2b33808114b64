// The Treasury Position routes over HTTP against the stand-in SQL Server with the sample companies
// (hosted mode: the settings file is the store) and the test SMTP servers: the daily and period
// reports against section sums of the company tables written here, their documents saved and
// e-mailed, the request checks, the comment and threshold, the new-account recipients, and the
// new-account mail of a custom layout.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "base/encoding.h"
#include "base/files.h"
#include "base/strings.h"
#include "platform/platform.h"
#include "position/position.h"
#include "sample_session.h"
#include "server/position_req.h"
#include "support/run_command.h"
#include "support/smtp_servers.h"
#include "support/sqlstandin.h"

namespace lumeo::server {
namespace {

using lumeo::testing::CommandOutput;

namespace fs = std::filesystem;
using base::Civil;

constexpr const char* kDB = "paldbDEMO1";
constexpr const char* kUser = "mailbox";
constexpr const char* kPassword = "s3cret-pass";

ApiAnswer post(const Served& s, const std::string& route, const Json& body) { return CallApi(s, route, &body, 300); }

// Where the automatic layout puts an account: income and expense on the profit line, the others
// by their category.
std::string sectionOf(int cls, int type) {
  // The type is looked at before the class, so an income or expense account in class 1 goes to
  // NONWC, not CASH.
  if (type == 4 || type == 5) return "NONWC";
  if (cls == 1 || cls == 2) return "CASH";
  if (cls == 0 || cls == 3 || cls == 4) return "RECV";
  if (cls == 5) return "SEMI";
  // This range lies inside the 6 to 28 of the next line and has to be tested first: class 12 is
  // LIAB, while 8 and 20 fall through to NONWC.
  if (cls >= 10 && cls <= 19) return "LIAB";
  if (cls >= 6 && cls <= 28) return "NONWC";
  // Reached by classes below 0 or above 28; the type alone then decides, and a type other than 1
  // or 2 gives NONWC.
  return type == 1 ? "RECV" : type == 2 ? "LIAB" : "NONWC";
}

// The mail servers are static and run for the whole suite, while each test gets its own fixture
// object and so its own Served. SetUp empties the mailboxes first, because mail left by an earlier
// test would spoil the counts, and then connects before it saves the mailbox.
class PositionRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { servers_.Start("lumeo-posroutes", kUser, kPassword); }
  static void TearDownTestSuite() { servers_.Stop(); }

  void SetUp() override {
    servers_.Clear();
    ASSERT_NO_FATAL_FAILURE(ConnectSample(s));
    s.app->setITOpen(true);
    ASSERT_NO_FATAL_FAILURE(SaveMailbox(s, servers_.Port("starttls"), kUser, kPassword));
    platform::SetStarter([](const std::string&, const std::vector<std::string>&) -> base::Status { return {}; });
  }
  void TearDown() override { platform::SetStarter(nullptr); }

  // Unwraps the connection without a check, so it may be called only after ConnectSample has
  // succeeded.
  kdb::Client& client() { return **s.app->conn(); }
  base::Ctx cx() { return base::Ctx::Background().WithTimeout(std::chrono::minutes(5)); }
  std::string setting(const std::string& key) { return client().Setting(cx(), key); }
  void set(const std::map<std::string, std::string>& values) { ASSERT_TRUE(client().SetSettings(cx(), values)); }

  // Section totals at the end of each day from this year's openings and the journals up to it.
  std::map<std::string, std::map<std::string, double>> sectionSums(const std::vector<std::string>& days) {
    std::string q = std::string("[") + kDB + "].dbo.";
    std::map<std::string, std::map<std::string, double>> out;
    std::map<std::string, std::pair<int, int>> acct;
    std::map<std::string, double> opening;
    auto accounts = client().M.Query(cx(), "SELECT CAST(intGLNumber AS nvarchar(50)), intAccClass, intAccType, "
                                           "decOpenBalance FROM " + q + "tblAccounts");
    EXPECT_TRUE(accounts) << accounts.error().text();
    if (!accounts) return out;
    for (const kdb::Row& r : *accounts) {
      int cls = int(r.GetOr<int64_t>(1, 0)), type = int(r.GetOr<int64_t>(2, 0));
      acct[r.GetOr<std::string>(0, "")] = {cls, type};
      double open = r.GetOr<base::Decimal>(3, {}).ToDouble();
      // Sums are kept as debits less credits, like the journal lines below: an opening of 100
      // counts as +100 for type 1 and -100 for types 2 and 3. Other types bring no opening.
      if (type == 1) opening[sectionOf(cls, type)] += open;
      else if (type == 2 || type == 3) opening[sectionOf(cls, type)] -= open;
    }
    // Dates as yyyy-mm-dd sort as text in date order, so the largest string is the last day. The
    // list must not be empty, since the end iterator would be read.
    Civil last = *base::ParseIsoDate(*std::max_element(days.begin(), days.end()));
    // The limit is the day after the last one, excluded, so a journal with a time of day on the
    // last day still counts: for 2026-11-30 it is before 2026-12-01. Style 23 gives the day as
    // yyyy-mm-dd, which the comparison below needs.
    auto lines = client().M.Query(cx(),
                                  "SELECT CAST(e.intGLNumber AS nvarchar(50)), CONVERT(nvarchar(10), j.dteJournalDate, 23), "
                                  "SUM(e.decDebits - e.decCredits) FROM " + q + "tblJournalEnt e JOIN " + q +
                                      "tblJournal j ON j.lngJourID = e.lngJourID WHERE j.dteJournalDate < @p1 "
                                      "GROUP BY e.intGLNumber, CONVERT(nvarchar(10), j.dteJournalDate, 23)",
                                  kdb::Value::Date(base::AddDays(last, 1)));
    EXPECT_TRUE(lines) << lines.error().text();
    if (!lines) return out;
    // Each day starts from the same openings and then takes the lines dated on or before it. With
    // the days 26, 27, 28 and 30 November, a line of the 27th is added to the last three and not
    // to the 26th.
    for (const std::string& d : days) out[d] = opening;
    for (const kdb::Row& r : *lines) {
      // A code that has no account row would get class 0 and type 0 from the map, and so count
      // under RECV.
      auto [cls, type] = acct[r.GetOr<std::string>(0, "")];
      std::string when = r.GetOr<std::string>(1, "");
      double amt = r.GetOr<base::Decimal>(2, {}).ToDouble();
      for (auto& [day, sums] : out)
        if (when <= day) sums[sectionOf(cls, type)] += amt;
    }
    return out;
  }

  // Every account code of the company.
  std::vector<std::string> accountCodes() {
    std::vector<std::string> out;
    // The order is that of text, not of numbers, so 200 comes after 1000. The tests that leave out
    // the last codes mean last in this order.
    auto rows = client().M.Query(cx(), std::string("SELECT CAST(intGLNumber AS nvarchar(50)) FROM [") + kDB +
                                           "].dbo.tblAccounts ORDER BY 1");
    EXPECT_TRUE(rows) << rows.error().text();
    if (rows)
      for (const kdb::Row& r : *rows) out.push_back(base::Trim(r.GetOr<std::string>(0, "")));
    return out;
  }

  // The attachments of a received message: file name to bytes.
  static std::map<std::string, std::string> files(const Json& msg) {
    std::map<std::string, std::string> out;
    for (const Json& p : msg["parts"])
      if (p.contains("filename") && !p["filename"].get<std::string>().empty())
        out[p["filename"]] = base::Base64Decode(p["data"].get<std::string>()).value_or("");
    return out;
  }
  // The HTML body of a received message.
  static std::string raw(const Json& msg) {
    for (const Json& p : msg["parts"])
      if (p["type"] == "text/html") return base::Base64Decode(p["data"].get<std::string>()).value_or("");
    return "";
  }

  // The messages received, waiting up to a minute for at least n.
  std::vector<Json> received(size_t n) {
    // 600 tries 100 ms apart. It returns as soon as enough messages are there, and after the
    // minute with whatever has come, so callers still check the size.
    for (int i = 0; i < 600; i++) {
      auto got = servers_.Received();
      if (got.size() >= n) return got;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return servers_.Received();
  }

  Served s;
  static inline testsupport::SmtpServers servers_;
};

// The pointer leads into rows and is good only while that JSON lives unchanged. A row without a
// section matches the empty string, and the control row is looked up that way; null means no such
// row.
const Json* rowOf(const Json& rows, const std::string& kind, const std::string& section) {
  for (const Json& r : rows)
    if (r["kind"] == kind && r.value("section", "") == section) return &r;
  return nullptr;
}

TEST_F(PositionRoutes, DailyAndPeriodReportsMatchTheLedger) {
  // A Monday without a compare date is compared with the Saturday before.
  ApiAnswer a = post(s, "position/report", Json{{"database", kDB}, {"date", "2026-11-30"}});
  ASSERT_EQ(a.status, 200) << a.error();
  // A reference into a.body: r, and the row pointers taken from it, must not be used after a is
  // assigned again for the period.
  const Json& r = a.body["report"];
  EXPECT_EQ(r["date"], "2026-11-30");
  EXPECT_EQ(r["compareDate"], "2026-11-28");
  EXPECT_EQ(a.body["hasLogo"], false);
  EXPECT_EQ(r["threshold"], 50000);
  EXPECT_EQ(r["accounts"], r["mapped"]);
  // One reading of the ledger serves both reports: the daily one needs the 28th and the 30th, the
  // period all four days.
  auto sums = sectionSums({"2026-11-26", "2026-11-27", "2026-11-28", "2026-11-30"});
  for (const std::string& sec : position::Sections) {
    const Json* t = rowOf(r["rows"], "T", sec);
    ASSERT_TRUE(t) << sec;
    EXPECT_NEAR((*t)["today"].get<double>(), sums["2026-11-30"][sec], 0.005) << sec;
    EXPECT_NEAR((*t)["previous"].get<double>(), sums["2026-11-28"][sec], 0.005) << sec;
  }
  const Json* control = rowOf(r["rows"], "C", "");
  ASSERT_TRUE(control);
  EXPECT_NEAR((*control)["today"].get<double>(), 0, 0.005);

  // A period given backwards runs forwards; Sundays are left out unless asked for.
  a = post(s, "position/period", Json{{"database", kDB}, {"from", "2026-11-30"}, {"to", "2026-11-26"}});
  ASSERT_EQ(a.status, 200) << a.error();
  const Json& m = a.body["report"];
  // From the 26th to the 30th are five days, and the 29th is a Sunday, so four remain. The loop
  // below pairs values[i] with dates[i], hence the ASSERT.
  ASSERT_EQ(m["dates"], Json({"2026-11-26", "2026-11-27", "2026-11-28", "2026-11-30"}));
  for (const std::string& sec : position::Sections) {
    const Json* t = rowOf(m["rows"], "T", sec);
    ASSERT_TRUE(t) << sec;
    for (size_t i = 0; i < m["dates"].size(); i++)
      EXPECT_NEAR((*t)["values"][i].get<double>(), sums[m["dates"][i]][sec], 0.005) << sec << " " << m["dates"][i];
  }
}

TEST_F(PositionRoutes, RequestsAreCheckedBeforeTheLedgerIsRead) {
  // Each case breaks one rule and expects its exact message. 2026-11-29 is a Sunday, so without
  // the Sundays that period has no days left; 1 November to 2 December with them is 30 + 2 = 32
  // days, one too many. The last case counts on no layout having been saved for the company in
  // this test.
  struct Case {
    const char* route;
    Json body;
    const char* error;
  } cases[] = {
      {"position/report", {{"database", "  "}}, "choose the company"},
      {"position/report", {{"database", "ALL"}}, "choose one company"},
      {"position/report", {{"database", "paldbDEMO1,paldbDEMO2"}}, "choose one company"},
      {"position/report", {{"database", kDB}, {"date", " 2026-11-30"}}, "date \" 2026-11-30\": use yyyy-mm-dd"},
      {"position/report", {{"database", kDB}, {"compareDate", "30/11/2026"}}, "date \"30/11/2026\": use yyyy-mm-dd"},
      {"position/report", {{"database", kDB}, {"date", 20261130}}, "bad request: the value of \"date\" has the wrong type (number)"},
      {"position/period", {{"database", kDB}, {"from", "2026-11-29"}, {"to", "2026-11-29"}}, "no days in that period"},
      {"position/period", {{"database", kDB}, {"from", "2026-11-01"}, {"to", "2026-12-02"}, {"sundays", true}},
       "choose up to 31 days (this period has 32)"},
      {"position/comment", {{"database", kDB}, {"period", "2026-11-30 "}}, "run the report first, then add the comment"},
      {"position/comment", {{"database", kDB}, {"period", "2026-1-30"}}, "run the report first, then add the comment"},
      {"position/comment", {{"database", kDB}, {"period", "2026-11-30_2026-11-3"}}, "run the report first, then add the comment"},
      {"position/comment", {{"database", kDB}, {"period", "2026-11-30"}, {"text", std::string(8001, 'x')}},
       "the comment is too long (keep it under 8,000 characters)"},
      {"position/newaccounts", {{"database", kDB}, {"save", "to"}, {"text", "a@example.com; nobody@"}},
       "\"nobody@\" does not look like an email address"},
      {"position/newaccounts", {{"database", kDB}, {"save", "confirm"}, {"account", "*"}}, "no mapping saved for this company"},
  };
  for (const Case& c : cases) {
    ApiAnswer a = post(s, c.route, c.body);
    EXPECT_EQ(a.status, 400) << c.route << " " << c.body;
    EXPECT_EQ(a.error(), c.error) << c.route << " " << c.body;
  }
  // A user limited to two companies: every company is more than one, another company is refused.
  s.app->setSession(Session{.User = "clerk", .Allowed = std::set<std::string>{"PALDBDEMO1", "PALDBDEMO2"}});
  ApiAnswer a = post(s, "position/report", Json{{"database", "ALL"}});
  EXPECT_EQ(a.error(), "choose one company");
  // Now the allowed set lacks the company asked for, so the refusal is about the user and no
  // longer about the choice of one company.
  s.app->setSession(Session{.User = "clerk", .Allowed = std::set<std::string>{"PALDBDEMO2"}});
  a = post(s, "position/report", Json{{"database", kDB}});
  EXPECT_EQ(a.error(), "you are not a Klipboard user in paldbDEMO1");
}

TEST_F(PositionRoutes, CommentAndThresholdAreSavedAndReadBack) {
  ApiAnswer a = post(s, "position/comment", Json{{"database", kDB}, {"period", "2026-11-30"},
                                                 {"text", "  Cash is tight this week.\nWatch the overdraft.  "},
                                                 {"threshold", 1234.567}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body, Json({{"ok", true}}));
  EXPECT_EQ(setting("Position.Threshold.PALDBDEMO1"), "1234.57");
  // A period in the right form is taken whether or not its dates exist; no threshold keeps the saved one.
  a = post(s, "position/comment", Json{{"database", kDB}, {"period", "2026-11-26_2026-11-30"}, {"text", "Period note"}});
  ASSERT_EQ(a.status, 200) << a.error();
  a = post(s, "position/comment", Json{{"database", kDB}, {"period", "2026-13-45"}, {"text", "odd"}, {"threshold", -5}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(setting("Position.Comment.PALDBDEMO1.2026-13-45"), "odd");
  // The -5 was sent with a comment that was saved: a threshold that is not above 0 is passed over,
  // without an error, and the earlier one stands.
  EXPECT_EQ(setting("Position.Threshold.PALDBDEMO1"), "1234.57");

  a = post(s, "position/report", Json{{"database", kDB}, {"date", "2026-11-30"}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["report"]["comment"], "Cash is tight this week.\nWatch the overdraft.");
  EXPECT_EQ(a.body["report"]["threshold"], 1234.57);
  // A period's comment is filed under both dates joined by an underscore, so it stays apart from
  // the comment of its last day alone.
  a = post(s, "position/period", Json{{"database", kDB}, {"from", "2026-11-26"}, {"to", "2026-11-30"}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["report"]["comment"], "Period note");

  // A threshold that is not a number above 0 counts as 50000; a blank comment is stored empty.
  set({{"Position.Threshold.PALDBDEMO1", "lots"}});
  a = post(s, "position/comment", Json{{"database", kDB}, {"period", "2026-11-30"}, {"text", "   "}});
  ASSERT_EQ(a.status, 200) << a.error();
  a = post(s, "position/report", Json{{"database", kDB}, {"date", "2026-11-30"}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["report"]["threshold"], 50000);
  EXPECT_FALSE(a.body["report"].contains("comment") && a.body["report"]["comment"] != "");
}

TEST_F(PositionRoutes, ReportsAreSavedAndEmailedAsShown) {
  ApiAnswer a = post(s, "position/report", Json{{"database", kDB}, {"date", "2026-11-30"}});
  ASSERT_EQ(a.status, 200) << a.error();
  // A copy, not a reference, because a is used again for each later answer while shown is sent
  // back more than once.
  Json shown = a.body["report"];
  // Saved after shown was taken, so shown does not hold this text; finding it in the PDF proves
  // that the export read it anew.
  ASSERT_EQ(post(s, "position/comment", Json{{"database", kDB}, {"period", "2026-11-30"}, {"text", "Saved after the run"}}).status,
            200);
  set({{"Logo.PALDBDEMO1", "data:image/png;base64,iVBORw0KGgo="}});

  // What the page sends is written as it is (its title too), with the comment read again.
  shown["title"] = "Group Treasury";
  a = post(s, "position/export", Json{{"database", kDB}, {"format", "pdf"}, {"report", shown}});
  ASSERT_EQ(a.status, 200) << a.error();
  std::string path = a.body["path"];
  EXPECT_EQ(fs::path(path).filename().string(), "Treasury Position 2026-11-30 - Group Treasury.pdf");
  std::string text = CommandOutput("pdftotext -layout '" + path + "' - 2>/dev/null");
  EXPECT_NE(text.find("Saved after the run"), std::string::npos) << text.substr(0, 2000);
  EXPECT_NE(text.find("Group Treasury"), std::string::npos);

  // A report of another company is run again for the request's company.
  Json other = shown;
  other["database"] = "paldbDEMO2";
  // other still has the changed title, so a file name without it shows that the sent report was
  // put aside and a new one run.
  a = post(s, "position/export", Json{{"database", kDB}, {"date", "2026-11-30"}, {"format", "xlsx"}, {"report", other}});
  ASSERT_EQ(a.status, 200) << a.error();
  path = a.body["path"];
  EXPECT_TRUE(path.ends_with(".xlsx")) << path;
  EXPECT_EQ(path.find("Group Treasury"), std::string::npos) << path;
  EXPECT_TRUE(base::ReadFile(path).value_or("").starts_with("PK"));

  // The period as a workbook, and e-mailed with both files.
  a = post(s, "position/period", Json{{"database", kDB}, {"from", "2026-11-27"}, {"to", "2026-11-28"}});
  ASSERT_EQ(a.status, 200) << a.error();
  Json multi = a.body["report"];
  a = post(s, "position/period", Json{{"database", kDB}, {"format", "xlsx"}, {"multi", multi}});
  ASSERT_EQ(a.status, 200) << a.error();
  // This one name serves as the file name, as the subject when the request gives none, and as the
  // name of both attachments. The title comes from the report, so the test does not fix the
  // company's name.
  std::string base = "Treasury Position daily 2026-11-27 to 2026-11-28 - " + multi["title"].get<std::string>();
  EXPECT_EQ(fs::path(a.body["path"].get<std::string>()).filename().string(), base + ".xlsx");

  a = post(s, "position/period",
           Json{{"database", kDB}, {"multi", multi},
                {"email", {{"to", "boss@example.com"}, {"message", "The week <so far>"}, {"pdf", true}, {"excel", true}}}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body, Json({{"sent", true}}));
  auto got = received(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["subject"], base);
  auto f = files(got[0]);
  EXPECT_TRUE(f[base + ".pdf"].starts_with("%PDF"));
  EXPECT_TRUE(f[base + ".xlsx"].starts_with("PK"));

  // Without this, received(1) would return at once with the message of the period report.
  servers_.Clear();
  // Neither pdf nor excel is asked for here, and a PDF is still expected; the given subject
  // replaces the one made from the file name.
  a = post(s, "position/export", Json{{"database", kDB}, {"report", shown},
                                      {"email", {{"to", "boss@example.com"}, {"subject", "Today"}}}});
  ASSERT_EQ(a.status, 200) << a.error();
  got = received(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["subject"], "Today");
  EXPECT_EQ(files(got[0]).begin()->first, "Treasury Position 2026-11-30 - Group Treasury.pdf");
}

TEST_F(PositionRoutes, NewAccountRecipientsAreKeptBare) {
  // The name around an address is dropped, and a word without an @ is left out silently, whereas
  // "x@" below is refused. Commas, line breaks and spaces all divide entries; what is stored is
  // joined with a semicolon and a space.
  ApiAnswer a = post(s, "position/newaccounts",
                     Json{{"database", kDB}, {"save", "to"}, {"text", "Jane Doe <jane@example.com>, not-an-address\nbob@example.com"}});
  ASSERT_EQ(a.status, 200) << a.error();
  a = post(s, "position/newaccounts", Json{{"database", kDB}});
  EXPECT_EQ(a.body, Json({{"to", "jane@example.com; bob@example.com"}}));

  std::string eleven;
  for (int i = 0; i < 11; i++) eleven += "p" + std::to_string(i) + "@example.com ";
  a = post(s, "position/newaccounts", Json{{"database", kDB}, {"save", "to"}, {"text", eleven + "x@"}});
  EXPECT_EQ(a.error(), "\"x@\" does not look like an email address");  // before the count
  a = post(s, "position/newaccounts", Json{{"database", kDB}, {"save", "to"}, {"text", eleven}});
  EXPECT_EQ(a.error(), "at most 10 people");
  EXPECT_EQ(setting("Position.NewAcctTo.PALDBDEMO1"), "jane@example.com; bob@example.com");
}

TEST_F(PositionRoutes, NewAccountsArePlacedMailedAndConfirmed) {
  // A custom layout that maps every account but the last two onto one line, and a seen list
  // without those two: they are this run's new accounts.
  std::vector<std::string> codes = accountCodes();
  // Keeps size() - 2 from wrapping below zero and leaves at least four mapped accounts beside the
  // two new ones.
  ASSERT_GT(codes.size(), 5u);
  std::string fresh1 = codes[codes.size() - 2], fresh2 = codes.back();
  position::Layout l;
  l.Database = kDB;
  l.Title = "Custom view";
  l.Mode = "custom";
  l.Lines = {{"Everything <else>", "NONWC"}};
  // i + 2 < size() stops two short of the end: with 6 codes it maps 0 to 3 and leaves 4 and 5 for
  // the run to place.
  for (size_t i = 0; i + 2 < codes.size(); i++) l.Map[codes[i]] = "Everything <else>";
  position::seenList seen;
  // An account is new when it is not in this list, whatever the map says; being in neither, the
  // two are both new and still to be placed.
  seen.Accounts.assign(codes.begin(), codes.end() - 2);
  set({{position::SettingsKey(kDB), base::DumpJson(Json(l))}, {position::SeenKey(kDB), base::DumpJson(Json(seen))}});

  // Nobody to tell: placed, listed, and no mail.
  ApiAnswer a = post(s, "position/report", Json{{"database", kDB}, {"date", "2026-11-30"}});
  ASSERT_EQ(a.status, 200) << a.error();
  const Json& listed = a.body["report"]["newAccounts"];
  ASSERT_EQ(listed.size(), 2u) << listed;
  EXPECT_EQ(listed[0]["account"], fresh1);
  EXPECT_EQ(listed[0]["new"], true);
  EXPECT_EQ(listed[0]["line"], "Everything <else>");
  // That no mail comes cannot be waited for, so half a second is given for one sent late.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(servers_.Received().empty());
  auto saved = base::ParseJson(setting(position::SettingsKey(kDB)));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["updatedBy"], "VORA Lumeo (new accounts)");
  EXPECT_EQ((*saved)["pending"].size(), 2u);

  // The next run tells the saved people of what is new since then, placed or not.
  ASSERT_EQ(post(s, "position/newaccounts", Json{{"database", kDB}, {"save", "to"}, {"text", "cfo@example.com"}}).status, 200);
  // Overwrites the stored list so that it knows fresh1 and not fresh2. The first run has already
  // placed fresh2, so this run shows that a mapped account is still reported as new.
  seen.Accounts.assign(codes.begin(), codes.end() - 1);
  set({{position::SeenKey(kDB), base::DumpJson(Json(seen))}});
  a = post(s, "position/report", Json{{"database", kDB}, {"date", "2026-11-30"}});
  ASSERT_EQ(a.status, 200) << a.error();
  auto got = received(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["rcptTos"], Json::array({"cfo@example.com"}));
  std::string subject = got[0]["subject"];
  EXPECT_TRUE(subject.starts_with("New accounts in Klipboard - paldbDEMO1 - ")) << subject;
  std::string body = raw(got[0]);
  EXPECT_NE(body.find("since the last Treasury Position run for <b>paldbDEMO1</b>"), std::string::npos) << body;
  EXPECT_NE(body.find("<tr><td>" + fresh2 + "</td>"), std::string::npos) << body;
  EXPECT_NE(body.find("Everything &lt;else&gt;"), std::string::npos) << body;
  EXPECT_EQ(body.find("<td>" + fresh1 + "</td>"), std::string::npos) << "mailed once only";
  // This run's account first, then the earlier placement still waiting.
  const Json& again = a.body["report"]["newAccounts"];
  ASSERT_EQ(again.size(), 2u) << again;
  EXPECT_EQ(again[0]["account"], fresh2);
  EXPECT_EQ(again[0]["new"], true);
  EXPECT_EQ(again[1]["account"], fresh1);
  EXPECT_EQ(again[1]["reason"], "placed automatically");

  // Confirming one, then every, placement: the mapping stays, the list empties.
  s.app->setSession(Session{.User = "treasurer"});
  // The account is given with spaces and a trailing comma: entries are trimmed and the empty one
  // after the comma does no harm.
  a = post(s, "position/newaccounts", Json{{"database", kDB}, {"save", "confirm"}, {"account", " " + fresh1 + " ,"}});
  ASSERT_EQ(a.status, 200) << a.error();
  saved = base::ParseJson(setting(position::SettingsKey(kDB)));
  // pending maps an account to its line, so after fresh1 is confirmed fresh2 alone remains; the
  // layout is now marked with the session's user.
  EXPECT_EQ((*saved)["pending"], Json({{fresh2, "Everything <else>"}}));
  EXPECT_EQ((*saved)["updatedBy"], "treasurer");
  a = post(s, "position/newaccounts", Json{{"database", kDB}, {"save", "confirm"}, {"account", "*"}});
  ASSERT_EQ(a.status, 200) << a.error();
  saved = base::ParseJson(setting(position::SettingsKey(kDB)));
  // With nothing left to confirm the key itself is gone, rather than left as an empty object.
  EXPECT_FALSE(saved->contains("pending"));
  EXPECT_EQ((*saved)["map"][fresh1], "Everything <else>");
}

TEST_F(PositionRoutes, TheNewAccountMailNamesEachLine) {
  // The mail is tested by a direct call with made-up accounts, so the wording for each kind of
  // account can be compared exactly.
  auto st = client().Store();
  ASSERT_TRUE(st);
  // One account of each kind: a line it already had, shown plain; a line taken from a neighbour,
  // shown with a request to confirm; and no line, shown as not mapped yet.
  std::vector<position::NewAcc> accs = {{"1000", "Bank <USD>", "Cash at bank", "already mapped", true},
                                        {"1001", "Bank ZAR", "Cash at bank", "next to 1000", true},
                                        {"9999", "Suspense", "", "", true}};
  // Nobody saved: nothing is sent.
  s.app->mailNewAccounts(cx(), st->get(), "paldbDEMO1", accs);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(servers_.Received().empty());

  set({{"Position.NewAcctTo.PALDBDEMO1", "a@example.com; b@example.com"}});
  s.app->mailNewAccounts(cx(), st->get(), "paldbDEMO1", accs);
  auto got = received(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["rcptTos"], Json::array({"a@example.com", "b@example.com"}));
  std::string body = raw(got[0]);
  for (const char* want : {"<tr><th align='left'>Account</th><th align='left'>Name</th><th align='left'>Report line</th></tr>",
                           "<tr><td>1000</td><td>Bank &lt;USD&gt;</td><td>Cash at bank</td></tr>",
                           "<tr><td>1001</td><td>Bank ZAR</td><td>Cash at bank <i>(placed with its neighbours: please confirm)</i></td></tr>",
                           "<tr><td>9999</td><td>Suspense</td><td><span style='color:#b45309'>Not mapped yet: shown under Unmapped accounts</span></td></tr>",
                           "Confirm or change the lines in VORA Lumeo"})
    EXPECT_NE(body.find(want), std::string::npos) << want << "\n" << body;
}

TEST_F(PositionRoutes, TheScheduledRunPlacesNothing) {
  std::vector<std::string> codes = accountCodes();
  position::Layout l;
  l.Database = kDB;
  l.Mode = "custom";
  l.Lines = {{"All", "NONWC"}};
  // Leaves the last account unmapped, and the seen list lacks it too, so a run without noNewAcc
  // would have something to place and to mail. The pending entry for codes[0] gives the report
  // something to list all the same.
  for (size_t i = 0; i + 1 < codes.size(); i++) l.Map[codes[i]] = "All";
  l.Pending[codes[0]] = "All";
  position::seenList seen;
  seen.Accounts.assign(codes.begin(), codes.end() - 1);
  set({{position::SettingsKey(kDB), base::DumpJson(Json(l))}, {position::SeenKey(kDB), base::DumpJson(Json(seen))},
       {"Position.NewAcctTo.PALDBDEMO1", "cfo@example.com"}});
  // Compared as text after the run, so a change of any field, updatedBy included, would show.
  std::string before = setting(position::SettingsKey(kDB));

  posReq q;
  q.Database = kDB;
  q.Date = "2026-11-30";
  q.noNewAcc = true;
  auto d = s.app->posReportLiq(cx(), client(), q, false);
  ASSERT_TRUE(d) << d.error().text();
  ASSERT_EQ(d->report.NewAccounts.size(), 1u);
  EXPECT_EQ(d->report.NewAccounts[0].Account, codes[0]);
  EXPECT_FALSE(d->report.NewAccounts[0].New);
  EXPECT_EQ(setting(position::SettingsKey(kDB)), before);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(servers_.Received().empty());
}

}  // namespace
}  // namespace lumeo::server

// Company boundaries over HTTP, one table over the whole route table: signed in as the sample's
// Klipboard user ANNA, who may open paldbDEMO1 (and extra companies) but not paldbDEMO2, every
// route is called for paldbDEMO2 and with no company, and nothing of paldbDEMO2 comes back; every
// setting that holds for all companies is refused with the IT sentence, and served to IT and an
// administrator. A route without a row in the table fails the test, so a route added later is
// covered too. Hosted mode, the settings file as the store; the sister company's data is put
// into it first: reminder log rows, notes, a contact, intercompany ticks, groups, a schedule, a
// job, the companies of automatic reminders.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/strings.h"
#include "platform/platform.h"
#include "sample_session.h"
#include "server/schedule.h"

namespace lumeo::server {
namespace {

constexpr const char* kD2 = "paldbDEMO2";
constexpr const char* kIT = "this is for IT: enter the IT password under Setup and groups first";

// What would show that an answer carries the sister company: its database, its company name as a
// whole value (paldbDEMO1's own accounts name it inside theirs: "Loan to Demo Zimbabwe Gold (Pvt)
// Ltd"), the city of its letterhead and departments, and the marks put into its seeded records.
constexpr std::array<const char*, 5> kMarks = {"paldbdemo2", "\"demo zimbabwe gold (pvt) ltd\"", "mutare", "d2-secret",
                                               "@sister.example"};

std::string markIn(std::string text) {
  text = base::ToLower(text);
  for (const char* m : kMarks)
    if (text.find(m) != std::string::npos) return m;
  return "";
}

// One call of a route. A body means POST (its company keys are filled with the sister company
// unless given); none means GET with the query of the target.
struct Call {
  std::string target;
  std::optional<Json> body = std::nullopt;
  bool it = false;         // a setting of every company: refused with the IT sentence, served to IT
  bool blank = true;       // called once more with the company left empty
  bool adminSees = false;  // the administrator's answer holds the sister company's data
  std::string refusal = {};  // what ANNA is told, when it matters
};
struct Route {
  std::string name;
  std::vector<Call> calls;
  std::string skip = {};  // why the route is not called here
};

Json with(Json body) {
  for (const char* k : {"db", "database", "company"})
    if (!base::FindKey(body, k)) body[k] = kD2;
  return body;
}

Json blanked(Json j) {
  if (j.is_string() && base::EqualFold(j.get<std::string>(), kD2)) return "";
  if (j.is_object() || j.is_array())
    for (auto& v : j) v = blanked(v);
  return j;
}

const Json kPos = Json::object();
const Json kTemplates = {{"Templates",
                          {{{"subject", "Your quotation {Quote}"}, {"body", "Dear {Customer}, any news?"}},
                           {{"subject", "Your quotation {Quote} again"}, {"body", "Dear {Customer}, still there?"}}}}};

// Every route of the desktop server, in the order of the route table.
std::vector<Route> routeTable(const std::string& demo2Job, const std::string& exports) {
  const std::string d2 = std::string("db=") + kD2;
  return {
      {"ping", {{"ping", Json::object()}}},
      {"state", {{"state", std::nullopt, false, false, true}}},
      {"connect", {}, "replaces the connection and the session"},
      {"disconnect", {}, "ends the connection and the session"},
      {"profiles/delete", {{"profiles/delete", Json{{"Name", "no such connection"}}}}},
      {"selection", {{"selection", Json{{"Companies", {"paldbDEMO1", kD2}}}, false, false}}},
      {"install", {{"install", Json::object(), true}}},
      {"script", {{"script", std::nullopt, true}, {"script", Json::object(), true}}},
      {"companies/decision", {{"companies/decision", Json{{"DB", kD2}, {"Name", "x"}, {"Decision", "Y"}}, true}}},
      {"options", {{"options", std::nullopt, false, false, true}}},
      {"statement",
       {{"statement", with({{"statement", "IS_KLIP"}, {"columns", "COMPANY"}, {"startDate", "2026-01-01"},
                            {"finishDate", "2026-06-30"}})}}},
      {"statement/export",
       {{"statement/export", Json{{"params", with({{"statement", "IS_KLIP"}, {"columns", "COMPANY"}})}, {"format", "pdf"}},
         false, false}}},
      {"drill",
       {{"drill", with({{"statement", "IS_KLIP"}, {"columns", "COMPANY"}, {"colKey", kD2}, {"lineCode", "REV"},
                        {"startDate", "2026-01-01"}, {"finishDate", "2026-06-30"}})}}},
      {"pack", {{"pack", with({}), false, false}}},
      {"job", {{"job?id=" + demo2Job, std::nullopt, false, false, true}}},
      {"groups", {{"groups", std::nullopt, false, false, true}}},
      {"openexports", {{"openexports", Json::object(), false, false}}},
      {"openfile", {{"openfile", Json{{"Path", exports + "/paldbDEMO2.pdf"}}, false, false}}},
      {"ledger", {{"ledger?side=AR&" + d2}}},
      {"ledger/export", {{"ledger/export", with({{"Side", "AR"}, {"Format", "pdf"}})}}},
      {"ar/statement", {{"ar/statement", with({{"Accounts", {"C001"}}, {"Action", "open"}})}}},
      {"ar/invoice", {{"ar/invoice", with({{"Account", "C001"}, {"Doc", "INV-1"}})}}},
      {"ar/contact", {{"ar/contact", with({{"Account", "C001"}, {"Email", "x@y.example"}})}}},
      {"ar/notes",
       {{"ar/notes?account=&" + d2, std::nullopt, false, true, true},
        {"ar/notes", with({{"Account", "C001"}, {"Kind", "call"}, {"Text", "hello"}})}}},
      {"ar/followups", {{"ar/followups?" + d2}}},
      {"ar/rules", {{"ar/rules", std::nullopt, false, false}, {"ar/rules", Json::array(), true}}},
      {"ar/preview", {{"ar/preview?" + d2}}},
      {"ar/run", {{"ar/run", with({})}}},
      {"ar/log", {{"ar/log", std::nullopt, false, false, true}}},
      {"schema", {{"schema?side=AR&" + d2}}},
      {"bank/balances", {{"bank/balances?" + d2}}},
      {"bank/balances/export", {{"bank/balances/export", with({{"Format", "pdf"}})}}},
      {"bank/transfers", {{"bank/transfers?" + d2}}},
      {"bank/transfers/export", {{"bank/transfers/export", with({{"Format", "pdf"}})}}},
      {"email/settings",
       {{"email/settings", std::nullopt, false, false},
        // Served, the mailbox is one that refuses at once, for the test message after it.
        {"email/settings", Json{{"host", "127.0.0.1"}, {"port", 1}}, true}}},
      {"email/test", {{"email/test", Json{{"To", "x@y.example"}}, true}}},
      {"ar/settings",
       {{"ar/settings", std::nullopt, false, false, true},
        // The everyday user's own reminder settings; the answer names only their companies.
        {"ar/settings", Json{{"AR.MinOverdue", "5"}}, false, false},
        {"ar/settings", Json{{"AR.Companies", "paldbDEMO1"}}, true},
        {"ar/settings", Json{{"AR.StatementNote", "Pay to account 999"}}, true},
        {"ar/settings", Json{{"AR.TestTo", "me@office.example"}}, true},
        {"ar/settings", Json{{"AR.MaxPerRun", "5000"}}, true},
        {"ar/settings", Json{{"AR.TestMode", "1"}}, true},
        {"ar/settings", Json{{"AR.InvoiceFolder", "/tmp"}}, true}}},
      {"ar/schedule", {{"ar/schedule", Json{{"Enable", true}}, true}, {"ar/schedule", Json{{"Enable", false}}, true}}},
      {"exportdir", {{"exportdir", Json{{"Dir", exports}}, true}}},
      {"phone/settings",
       {{"phone/settings", std::nullopt, false, false},
        {"phone/settings", Json{{"enabled", false}, {"address", ""}}, true}}},
      {"phone/task", {{"phone/task", Json{{"enable", false}}, true}}},
      {"me/sender", {{"me/sender", std::nullopt, false, false}}},
      {"me/look", {{"me/look", std::nullopt, false, false}}},
      {"auth/twostep", {{"auth/twostep", std::nullopt, true}}},
      {"update/check", {{"update/check", std::nullopt, false, false}}},
      {"update/settings",
       {{"update/settings", std::nullopt, false, false}, {"update/settings", Json::object(), true}}},
      {"update/install", {}, "installs a program update, which holds no company data"},
      {"whatsnew", {{"whatsnew", std::nullopt, false, false}}},
      // An empty name fails after the IT check: nothing is created on the shared server.
      {"readlogin", {{"readlogin", Json{{"Name", ""}}, true}}},
      {"signin", {}, "replaces the session"},
      {"signout", {}, "ends the session"},
      {"auth/settings",
       {{"auth/settings", std::nullopt, false, false},
        {"auth/settings", Json{{"Required", false}}, false, false,
         false, "only a SQL administrator (e.g. sa) can change sign-in settings"}}},
      {"auth/detect", {{"auth/detect?" + d2}}},
      {"auth/testpw", {{"auth/testpw", with({{"user", "tendai"}, {"password", "tendai.books"}})}}},
      {"auth/scan", {{"auth/scan", Json::object(), true}}},
      {"auth/log", {{"auth/log", std::nullopt, false, false}}},
      {"position/period", {{"position/period", with(kPos)}}},
      {"position/comment", {{"position/comment", with({{"period", "2026-06-30"}, {"text", "x"}})}}},
      {"position/categories", {{"position/categories", with(kPos)}}},
      {"position/mode", {{"position/mode", with({{"mode", "categories"}})}}},
      {"position/layout", {{"position/layout", with(kPos)}}},
      {"position/import", {{"position/import", with({{"file", ""}})}}},
      {"position/map", {{"position/map", with({{"title", "Sister"}})}}},
      {"position/accounts", {{"position/accounts", with(kPos)}}},
      {"position/logo",
       {{"position/logo", with({{"logo", ""}})},
        {"position/logo", Json{{"database", "paldbDEMO1"}, {"logo", ""}}, false, false, false,
         "only a SQL administrator (e.g. sa) can change company branding"}}},
      {"position/newaccounts", {{"position/newaccounts", with(kPos)}}},
      {"position/liquidity", {{"position/liquidity", with(kPos)}}},
      {"position/report", {{"position/report", with(kPos)}}},
      {"position/export", {{"position/export", with({{"format", "mapping"}})}}},
      {"brand/get", {{"brand/get", with({})}}},
      {"brand/save",
       {{"brand/save", with({{"brand", {{"name", "x"}}}})},
        {"brand/save", Json{{"db", "paldbDEMO1"}, {"brand", {{"name", "x"}}}}, false, false, false,
         "only a SQL administrator (e.g. sa) can change company branding"}}},
      {"schema/vat", {{"schema/vat?" + d2}}},
      {"schema/vat/export", {{"schema/vat/export", with({})}}},
      {"schema/set", {{"schema/set", with({{"side", "AR"}, {"area", "MASTER"}, {"field", "NAME"}, {"column", "x"}})}}},
      {"schema/export", {{"schema/export", with({{"side", "AR"}})}}},
      {"schema/import", {{"schema/import", with({{"side", "AR"}, {"file", ""}}), true}}},
      {"sched", {{"sched", std::nullopt, false, false, true}}},
      {"sched/recipients", {{"sched/recipients", Json{{"recipients", Json::array()}}, true}}},
      {"sched/save", {{"sched/save", Json{{"delete", "none"}}, true}}},
      {"sched/send", {{"sched/send", Json{{"id", "s-d2"}}, true}}},
      {"sched/task", {{"sched/task", Json{{"Enable", false}}, true}}},
      {"stock/report", {{"stock/report?report=STOCKPOS&" + d2}}},
      {"stock/export", {{"stock/export", with({{"Report", "STOCKPOS"}, {"Format", "pdf"}})}}},
      {"stock/data", {{"stock/data?" + d2}}},
      {"stock/tables", {{"stock/tables?" + d2}}},
      {"stock/data/set", {{"stock/data/set", with({{"Area", "nope"}}), true}}},
      {"tax/run", {{"tax/run", with({})}}},
      {"tax/export", {{"tax/export", with({{"format", "pdf"}})}}},
      {"it/status", {{"it/status", std::nullopt, false, false}}},
      // A password too short to be set: nothing changes, whoever asks.
      {"it/unlock", {{"it/unlock", Json{{"Password", "x"}}, false, false}}},
      {"it/setpassword", {{"it/setpassword", Json{{"Password", "x"}}, false, false}}},
      {"ap/plan", {{"ap/plan?" + d2}}},
      {"ap/remit", {{"ap/remit", with({})}}},
      {"vat/recon", {{"vat/recon", with({})}}},
      {"vat/recon/export", {{"vat/recon/export", with({{"format", "pdf"}})}}},
      {"budget/run", {{"budget/run", with({})}}},
      {"budget/export", {{"budget/export", with({{"format", "pdf"}})}}},
      {"budget/template", {{"budget/template", with({})}}},
      {"budget/import", {{"budget/import", with({{"file", ""}})}}},
      {"cash13/run", {{"cash13/run", with({})}}},
      {"cash13/export", {{"cash13/export", with({{"format", "pdf"}})}}},
      {"vat/run", {{"vat/run", with({})}}},
      {"vat/export", {{"vat/export", with({{"format", "pdf"}})}}},
      {"consol/run", {{"consol/run", with({{"statement", "BS_IFRS"}, {"to", "2026-06-30"}})}}},
      {"consol/export", {{"consol/export", with({{"format", "pdf"}, {"to", "2026-06-30"}}), false, false}}},
      {"quotes/list", {{"quotes/list", with({{"Kind", "quote"}})}}},
      {"quotes/send", {{"quotes/send", with({{"Docs", {"Q1"}}})}}},
      {"quotes/decision", {{"quotes/decision", with({{"Doc", "Q1"}, {"Decision", "accepted"}})}}},
      {"quotes/templates",
       {{"quotes/templates", Json::object(), false, false}, {"quotes/templates", kTemplates, true}}},
      {"quotes/export", {{"quotes/export", with({{"Kind", "quote"}, {"Format", "pdf"}})}}},
      {"quotes/data/set",
       {{"quotes/data/set", with({{"Area", "QT_HEAD"}, {"Field", "TABLE"}, {"Value", "x"}})}}},
  };
}

class Bounds : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenNothing();
    // The update check of the table's call reaches no feed outside this computer.
    s.app->FeedPrimary = s.app->FeedFallback = "https://127.0.0.1:1/feed";
    ASSERT_NO_FATAL_FAILURE(ConnectSample(s));
    ASSERT_NO_FATAL_FAILURE(seedSister());
  }
  void TearDown() override { platform::SetStarter(nullptr); }

  // The sister company's records in the store, made as the administrator.
  void seedSister() {
    auto c = s.app->conn();
    ASSERT_TRUE(c) << c.error().text();
    auto st = (*c)->Store();
    ASSERT_TRUE(st) << st.error().text();
    base::Ctx cx = base::Ctx::Background();
    for (const char* db : {"paldbDEMO1", kD2}) {
      bool sister = std::string(db) == kD2;
      store::LogRow row{base::Time::Now(), db, sister ? "D2-SECRET-ACCT" : "D1-ACCT", "INV-9", 1,
                        sister ? "ap@sister.example" : "ap@own.example", "SENT", sister ? "d2-secret letter" : "own"};
      ASSERT_TRUE((*st)->AddReminder(cx, row));
    }
    store::Note n;
    n.DB = kD2;
    n.Account = "D2-SECRET-ACCT";
    n.Kind = "call";
    n.Text = "d2-secret promise";
    ASSERT_TRUE((*st)->AddNote(cx, n));
    ASSERT_TRUE((*st)->SaveContact(cx, kD2, "D2-SECRET-ACCT", store::Contact{"boss@sister.example"}));
    ASSERT_TRUE((*st)->SaveGroup(cx, "company", "Both", {"paldbDEMO1", kD2}));
    ASSERT_TRUE((*st)->SaveGroup(cx, "company", "Sister", {"Demo Zimbabwe Gold (Pvt) Ltd"}));

    Schedule own, sister;
    own.ID = "s-d1";
    own.Name = "Own ageing";
    own.Company = "paldbDEMO1";
    sister.ID = "s-d2";
    sister.Name = "d2-secret ageing";
    sister.Company = "G:Sister";
    for (Schedule* sc : {&own, &sister}) {
      sc->Report = "ARAGE";
      sc->Frequency = "DAILY";
      sc->Time = "07:00";
      sc->Recipients = {"r1"};
    }
    schedLast last;
    last.Status = "SENT";
    last.Message = "cfo@sister.example";
    ASSERT_TRUE((*st)->SetSettings(
        cx, {{"AR.Companies", "paldbDEMO1;paldbDEMO2"},
             {"IC.ACCOUNTS", R"({"PALDBDEMO1":["16000"],"PALDBDEMO2":["21600"]})"},
             {std::string(kSchedRecipients), R"([{"id":"r1","name":"Board","email":"board@own.example","group":""}])"},
             {std::string(kSchedJobs), base::DumpJson(Json(std::vector<Schedule>{own, sister}))},
             {std::string(kSchedLastPrefix) + "s-d2", lastText(last)}}));

    Job j = s.app->newJob(std::set<std::string>{"PALDBDEMO2"});
    s.app->setJob(j.ID, [](Job& job) {
      job.Done = true;
      job.Lines = {"Demo Zimbabwe Gold (Pvt) Ltd: d2-secret letter sent"};
    });
    demo2Job_ = j.ID;
  }

  void signInAsAnna() {
    Json in = {{"User", "anna"}, {"Password", "anna.ledger"}, {"Code", ""}};
    ApiAnswer a = CallApi(s, "signin", &in, 120);
    ASSERT_EQ(a.status, 200) << a.error();
    auto sess = s.app->session();
    ASSERT_TRUE(sess && sess->Allowed);
    ASSERT_TRUE(sess->Allowed->contains("PALDBDEMO1"));
    ASSERT_FALSE(sess->Allowed->contains("PALDBDEMO2"));
  }

  ApiAnswer call(const Call& c, bool blank) {
    Json body;
    if (c.body) body = blank ? blanked(*c.body) : *c.body;
    std::string target = c.target;
    if (blank) target = base::ReplaceAll(target, std::string("=") + kD2, "=");
    return CallApi(s, target, c.body ? &body : nullptr, 600);
  }

  std::string exports() const { return (s.folders.tmp / "exports").string(); }

  Served s;
  std::string demo2Job_;
};

TEST_F(Bounds, ALimitedUserGetsNothingOfAnotherCompanyAndNoSettingOfAll) {
  std::vector<Route> table = routeTable(demo2Job_, exports());
  std::map<std::string, const Route*> byName;
  for (const Route& r : table) byName[r.name] = &r;
  for (const std::string& name : s.router.Names())
    if (!byName.contains(name))
      ADD_FAILURE() << "the route " << name << " has no row in the table of company bounds: say how a user limited "
                    << "to some companies calls it (or why it is not called)";

  // The administrator sees the sister company where the answer lists every company.
  for (const Route& r : table)
    for (const Call& c : r.calls) {
      if (!c.adminSees) continue;
      ApiAnswer a = call(c, false);
      EXPECT_EQ(a.status, 200) << c.target << ": " << a.error();
      EXPECT_NE(markIn(a.body.dump()), "") << c.target << " as administrator: " << a.body.dump().substr(0, 300);
    }

  ASSERT_NO_FATAL_FAILURE(signInAsAnna());
  for (const Route& r : table) {
    for (const Call& c : r.calls) {
      for (bool blank : {false, true}) {
        if (blank && !c.blank) continue;
        SCOPED_TRACE(c.target + (c.body ? " " + c.body->dump().substr(0, 120) : "") + (blank ? " (no company)" : ""));
        ApiAnswer a = call(c, blank);
        ASSERT_NE(a.status, 0) << "no answer";
        // A refusal may repeat the company asked for; nothing else of it may come back.
        std::string text = a.status == 200 ? a.body.dump() : base::ReplaceAll(a.error(), kD2, "");
        EXPECT_EQ(markIn(text), "") << a.status << " " << text.substr(0, 400);
        if (c.it) {
          EXPECT_EQ(a.status, 400);
          EXPECT_NE(a.error().find(kIT), std::string::npos) << a.error();
        }
        if (!c.refusal.empty()) {
          EXPECT_EQ(a.error(), c.refusal);
        }
      }
    }
  }

  // Her own companies are served: the lists hold them.
  ApiAnswer a = CallApi(s, "ar/log", nullptr, 60);
  ASSERT_EQ(a.status, 200) << a.error();
  ASSERT_EQ(a.body.size(), 1u) << a.body;
  EXPECT_EQ(a.body[0]["account"], "D1-ACCT");
  a = CallApi(s, "groups", nullptr, 60);
  EXPECT_EQ(a.body["company"], Json::parse(R"([{"group":"Both","member":"paldbDEMO1"}])"));
  a = CallApi(s, "sched", nullptr, 60);
  ASSERT_EQ(a.body["schedules"].size(), 1u) << a.body;
  EXPECT_EQ(a.body["schedules"][0]["id"], "s-d1");
  a = CallApi(s, "ar/settings", nullptr, 60);
  EXPECT_EQ(a.body["settings"]["AR.Companies"], "paldbDEMO1");
  EXPECT_EQ(a.body["settings"]["AR.MinOverdue"], "5");
  Json consol = {{"company", ""}, {"statement", "BS_IFRS"}, {"to", "2026-06-30"}};
  a = CallApi(s, "consol/run", &consol, 600);
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["ic"], Json::parse(R"({"PALDBDEMO1":["16000"]})"));
  EXPECT_EQ(a.body["elim"]["ticked"], 1);

  // What stayed as stored: the refused settings, and the other company's groups and ticks.
  auto c = s.app->conn().value();
  auto stored = c->Settings(base::Ctx::Background(), "AR.").value();
  EXPECT_EQ(stored["AR.Companies"], "paldbDEMO1;paldbDEMO2");
  EXPECT_EQ(stored["AR.StatementNote"], "");
  EXPECT_EQ(stored.count("AR.TestMode"), 0u);
  EXPECT_EQ(c->Setting(base::Ctx::Background(), "IC.ACCOUNTS"), R"({"PALDBDEMO1":["16000"],"PALDBDEMO2":["21600"]})");
  EXPECT_FALSE((*c->Store())->Rules(base::Ctx::Background()).value().empty());

  // IT and an administrator pass every check of a setting of all companies.
  ASSERT_NO_FATAL_FAILURE(ConnectSample(s));
  s.app->setITOpen(true);
  for (const Route& r : table)
    for (const Call& c : r.calls) {
      if (!c.it) continue;
      ApiAnswer a = call(c, false);
      EXPECT_EQ(a.error().find("this is for IT"), std::string::npos) << c.target << ": " << a.error();
      EXPECT_EQ(a.error().find("only IT can"), std::string::npos) << c.target << ": " << a.error();
    }
}

// One company, named by its database or its company name in any letter case, is its database of
// the company list; anything else stores nothing, also for an administrator.
TEST_F(Bounds, OneCompanyIsAKnownDatabase) {
  auto c = s.app->conn().value();
  auto layouts = [&] { return c->Settings(base::Ctx::Background(), "Position.Layout.").value(); };
  for (const char* name : {"Demo Trading (Pvt) Ltd", " demo trading (pvt) ltd ", "PALDBdemo1"}) {
    Json body = {{"database", name}, {"title", "Head office"}};
    ApiAnswer a = CallApi(s, "position/map", &body, 120);
    ASSERT_EQ(a.status, 200) << name << ": " << a.error();
    Json get = {{"db", name}};
    EXPECT_EQ(CallApi(s, "brand/get", &get, 120).body["db"], "paldbDEMO1") << name;
  }
  EXPECT_EQ(layouts().size(), 1u);
  EXPECT_TRUE(layouts().contains("Position.Layout.PALDBDEMO1"));
  for (const char* name : {"paldbNOPE", "G:Both", "Demo Trading", "ALL"}) {
    Json body = {{"database", name}, {"title", "x"}};
    EXPECT_EQ(CallApi(s, "position/map", &body, 120).error(), "choose one company") << name;
    Json get = {{"db", name}};
    EXPECT_EQ(CallApi(s, "brand/get", &get, 120).error(), "choose one company") << name;
  }
  EXPECT_EQ(layouts().size(), 1u);

  // For ANNA the sister company by its name is refused as its database is.
  ASSERT_NO_FATAL_FAILURE(signInAsAnna());
  Json body = {{"database", "Demo Zimbabwe Gold (Pvt) Ltd"}, {"title", "x"}};
  EXPECT_EQ(CallApi(s, "position/map", &body, 120).error(), "you are not a Klipboard user in Demo Zimbabwe Gold (Pvt) Ltd");
  EXPECT_EQ(layouts().size(), 1u);
}

// The department list of a user limited to some companies is the option procedure's made over
// theirs alone: the departments of the sample's README, labelled as the procedure labels them.
TEST_F(Bounds, DepartmentsOfTheUsersOwnCompanies) {
  auto st = s.app->conn().value()->Store().value();
  ASSERT_TRUE(st->SaveGroup(base::Ctx::Background(), "department", "Branches", {"100", "200"}));
  auto departments = [&](std::set<std::string> allowed) {
    s.app->setSession(Session{.User = "clerk", .Allowed = std::move(allowed)});
    ApiAnswer a = CallApi(s, "options", nullptr, 120);
    EXPECT_EQ(a.status, 200) << a.error();
    std::vector<std::string> out;
    for (const Json& o : a.body["departments"])
      out.push_back(o["code"].get<std::string>() + "|" + o["name"].get<std::string>() + "|" + o["kind"].dump());
    return out;
  };
  EXPECT_EQ(departments({"PALDBDEMO1"}),
            (std::vector<std::string>{"ALL|All departments|0", "G:Branches|Group: Branches|1",
                                      "100|100 - Harare branch (Demo Trading (Pvt) Ltd)|2",
                                      "1000|1000 - Head office (Demo Trading (Pvt) Ltd)|2",
                                      "200|200 - Bulawayo branch (Demo Trading (Pvt) Ltd)|2"}));
  EXPECT_EQ(departments({"PALDBDEMO1", "PALDBDEMO2"}),
            (std::vector<std::string>{"ALL|All departments|0", "G:Branches|Group: Branches|1",
                                      "100|100 - Harare branch (2 companies)|2",
                                      "1000|1000 - Head office (Demo Trading (Pvt) Ltd)|2",
                                      "200|200 - Bulawayo branch (Demo Trading (Pvt) Ltd)|2",
                                      "2000|2000 - Projects (Demo Zimbabwe Gold (Pvt) Ltd)|2",
                                      "300|300 - Mutare branch (Demo Zimbabwe Gold (Pvt) Ltd)|2"}));
}

// The reminder log of a user limited to some companies holds the newest 300 of theirs, however
// many letters of other companies came after them.
TEST_F(Bounds, ReminderLogReachesBackForTheUsersOwnCompanies) {
  auto st = s.app->conn().value()->Store().value();
  base::Ctx cx = base::Ctx::Background();
  for (int i = 0; i < 310; i++)
    ASSERT_TRUE(st->AddReminder(cx, {base::Time::Now(), "paldbDEMO1", "C" + std::to_string(i), "INV", 1, "a@own.example",
                                     "SENT", ""}));
  for (int i = 0; i < 1500; i++)
    ASSERT_TRUE(st->AddReminder(cx, {base::Time::Now(), kD2, "S" + std::to_string(i), "INV", 1, "a@sister.example",
                                     "SENT", ""}));
  ASSERT_NO_FATAL_FAILURE(signInAsAnna());
  ApiAnswer a = CallApi(s, "ar/log", nullptr, 120);
  ASSERT_EQ(a.status, 200) << a.error();
  ASSERT_EQ(a.body.size(), 300u);
  EXPECT_EQ(a.body[0]["account"], "C309");
  for (const Json& row : a.body) EXPECT_EQ(row["db"], "paldbDEMO1");
}

}  // namespace
}  // namespace lumeo::server

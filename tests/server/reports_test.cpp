// The Financial Statements routes over HTTP against the stand-in SQL Server with the sample
// companies (hosted mode: the procedures run in the connection's own session and the settings file
// is the store): statements against the sample generator's expected figures, drill-down, groups,
// branding, and the company checks of a user limited to one company.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/files.h"
#include "base/strings.h"
#include "export/table.h"
#include "kdb/odbc.h"
#include "platform/platform.h"
#include "sample_session.h"
#include "server/report.h"
#include "support/private_standin.h"
#include "support/run_command.h"
#include "support/smtp_servers.h"
#include "support/sqlstandin.h"

namespace lumeo::server {
namespace {

using lumeo::testing::CommandOutput;

namespace fs = std::filesystem;
using base::Decimal;

using Answer = ApiAnswer;
Answer post(const Served& s, const std::string& route, const Json& body) { return CallApi(s, route, &body, 300); }
Answer get(const Served& s, const std::string& route) { return CallApi(s, route, nullptr, 300); }

// expected.tsv of the sample: (db, period, statement, line) -> column key -> amount, and the
// periods' dates.
struct Figures {
  // Start and finish date of a period, by its name.
  std::map<std::string, std::pair<std::string, std::string>> periods;
  // The inner map holds a line's amounts by column key, such as a currency or "~TOTAL", so one
  // lookup of the line serves the whole row of a statement.
  std::map<std::tuple<std::string, std::string, std::string, std::string>, std::map<std::string, Decimal>> at;
};

const Figures& figures() {
  // The file is read at the first call and kept for the rest of the run, so the references that
  // the tests hold into it stay valid.
  static Figures f = [] {
    Figures f;
    std::ifstream in(std::string(SAMPLE_DIR) + "/expected.tsv");
    EXPECT_TRUE(in) << SAMPLE_DIR;
    std::string line;
    // The first line is the heading and is thrown away.
    std::getline(in, line);
    while (std::getline(in, line)) {
      auto c = base::Split(line, "\t");
      // Lines without exactly eight fields, and those starting with "#", are passed over. The
      // fields are database, period, start, finish, statement, line, column key and amount.
      if (c.size() != 8 || c[0].starts_with("#")) continue;
      f.periods[c[1]] = {c[2], c[3]};
      f.at[{c[0], c[1], c[4], c[5]}][c[6]] = Decimal::Parse(c[7]).value();
    }
    return f;
  }();
  return f;
}

// A file that can't be read gives an empty text, so the caller's check of its first bytes fails in
// the usual way.
std::string readFile(const fs::path& p) { return base::ReadFile(p.string()).value_or(""); }

// Amounts arrive from JSON as doubles. Both sides are compared as text with two decimals, so tiny
// binary differences don't count.
std::string cents(double v) { return Decimal::FromDouble(v).ToString(2); }

class Reports : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ConnectSample(s));
    // Stands in for the program starter: nothing is opened, and the call reports success. It
    // captures the fixture, so TearDown has to remove it before the fixture is gone.
    platform::SetStarter([this](const std::string& program, const std::vector<std::string>& args) -> base::Status {
      // Requests and jobs run outside the test's own thread, so the list needs the lock both here
      // and where it is read.
      std::lock_guard lock(mu_);
      // The last argument is taken as the file or folder to open; a call without arguments records
      // the program itself.
      opened_.push_back(args.empty() ? program : args.back());
      return {};
    });
  }
  void TearDown() override { platform::SetStarter(nullptr); }

  fs::path exports() const { return s.folders.tmp / "exports"; }
  // Hands out a copy made under the lock, so the caller can look through it while the server goes
  // on.
  std::vector<std::string> opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }
  // A signed-in everyday user who may open paldbDEMO2 only.
  void limitToDemo2() { s.app->setSession(Session{.User = "clerk", .Allowed = std::set<std::string>{"PALDBDEMO2"}}); }
  // Writes straight into the store, without going through a route and its checks.
  base::Status setSettings(const std::map<std::string, std::string>& values) {
    return (*s.app->conn())->SetSettings(base::Ctx::Background(), values);
  }

  Served s;
  std::mutex mu_;
  std::vector<std::string> opened_;
};

// Finds the row of a line code that carries amounts: type L, T or U with an array of values. The
// pointer leads into st, so st must outlive it; a line that isn't shown gives nullptr.
const Json* rowOf(const Json& st, const std::string& line) {
  for (const Json& r : st["rows"]) {
    std::string t = r["type"];
    if (r["lineCode"] == line && r["values"].is_array() && (t == "L" || t == "T" || t == "U")) return &r;
  }
  return nullptr;
}

TEST_F(Reports, StatementsShowTheGeneratorsFigures) {
  const Figures& f = figures();
  ASSERT_FALSE(f.periods.empty());
  // The map is sorted by name, so this is the alphabetically first period of the sample.
  const auto& [period, dates] = *f.periods.begin();
  for (const char* code : {"IS_IFRS", "BS_IFRS"}) {
    SCOPED_TRACE(std::string(code) + " " + period);
    Answer a = post(s, "statement", Json{{"statement", code}, {"company", "paldbDEMO1"}, {"columns", "CURRENCY"},
                                         {"startDate", dates.first}, {"finishDate", dates.second}});
    ASSERT_EQ(a.status, 200) << a.error();
    const Json& cols = a.body["columns"];
    ASSERT_GE(cols.size(), 2u);
    int compared = 0;
    for (const auto& [key, amounts] : f.at) {
      const auto& [db, p, st, line] = key;
      if (db != "paldbDEMO1" || p != period || st != code) continue;
      const Json* row = rowOf(a.body, line);
      for (size_t i = 0; i < cols.size(); i++) {
        auto it = amounts.find(cols[i]["key"]);
        // A column for which the expected file has no amount must show zero.
        Decimal want = it == amounts.end() ? Decimal() : it->second;
        // A line may be absent from the statement as long as nothing was expected on it.
        if (!row) {
          EXPECT_TRUE(want.IsZero()) << line << " missing";
          continue;
        }
        EXPECT_EQ(cents((*row)["values"][i]), want.ToString(2)) << line << " " << cols[i]["key"];
        compared++;
      }
    }
    // If the filter above matched nothing, the loop would pass without a comparison; the count
    // rules that out.
    EXPECT_GT(compared, 10);
  }
}

TEST_F(Reports, OneCompanysStatementCarriesItsBranding) {
  const auto& [period, dates] = *figures().periods.begin();
  // The settings keys end in the database name in capitals, though the requests write paldbDEMO1.
  ASSERT_TRUE(setSettings({{"Brand.PALDBDEMO1", R"({"name":"Demo Brand","phone":"555 1234","website":"demo.example"})"},
                           {"Logo.PALDBDEMO1", "data:image/png;base64,iVBORw0KGgo="}}));
  Json p = {{"statement", "IS_IFRS"}, {"columns", "SINGLE"}, {"startDate", dates.first}, {"finishDate", dates.second}};
  p["company"] = "demo trading (pvt) ltd";  // the company's name, in other letter case
  Answer a = post(s, "statement", p);
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["companyLabel"], "Demo Brand");
  // Phone and website are the details set here besides the name, so they share one line with a
  // middle dot between them.
  EXPECT_EQ(a.body["letterhead"], Json::array({"Tel: 555 1234  \u00b7  demo.example"}));
  EXPECT_EQ(a.body["logo"], "data:image/png;base64,iVBORw0KGgo=");

  // A statement over more than one company belongs to none of them, so it must carry neither the
  // logo nor the brand name of the first.
  for (const char* choice : {"ALL", "paldbDEMO1;paldbDEMO2"}) {
    p["company"] = choice;
    a = post(s, "statement", p);
    ASSERT_EQ(a.status, 200) << a.error();
    EXPECT_FALSE(a.body.contains("logo")) << choice;
    EXPECT_NE(a.body["companyLabel"], "Demo Brand") << choice;
  }
}

TEST_F(Reports, DrillRowsAndTheEmptyAnswer) {
  const auto& [period, dates] = *figures().periods.begin();
  // The null classId and the empty accountCode have to be taken as no restriction, since the
  // answer must still have rows.
  Json p = {{"statement", "IS_IFRS"}, {"company", "paldbDEMO1"}, {"columns", "SINGLE"}, {"startDate", dates.first},
            {"finishDate", dates.second}, {"lineCode", "REV"}, {"classId", nullptr}, {"accountCode", ""},
            {"colKey", "~TOTAL"}};
  Answer a = post(s, "drill", p);
  ASSERT_EQ(a.status, 200) << a.error();
  ASSERT_TRUE(a.body["rows"].is_array());
  ASSERT_FALSE(a.body["rows"].empty());
  // The request names the database, while the rows show the company's own name.
  EXPECT_EQ(a.body["rows"][0]["company"], "Demo Trading (Pvt) Ltd");
  for (const char* key : {"date", "journal", "account", "accountName", "debit", "credit", "orig", "rate", "user"})
    EXPECT_TRUE(a.body["rows"][0].contains(key)) << key;

  p["lineCode"] = "NOSUCHLINE";
  a = post(s, "drill", p);
  ASSERT_EQ(a.status, 200) << a.error();
  // An answer without lines holds null for the rows, not an empty array.
  EXPECT_EQ(a.body, Json({{"rows", nullptr}}));
}

TEST_F(Reports, AUserLimitedToOneCompanyIsHeldToIt) {
  const auto& [period, dates] = *figures().periods.begin();
  limitToDemo2();
  Json p = {{"statement", "IS_IFRS"}, {"company", "paldbDEMO1"}, {"columns", "COMPANY"}, {"startDate", dates.first},
            {"finishDate", dates.second}};
  EXPECT_EQ(post(s, "statement", p).error(), "you are not a Klipboard user in paldbDEMO1");
  // "ALL" stands for the one company the user may open.
  p["company"] = "ALL";
  Answer a = post(s, "statement", p);
  ASSERT_EQ(a.status, 200) << a.error();
  // The parameters sent back show the choice after narrowing, so "ALL" has become the user's one
  // database.
  EXPECT_EQ(a.body["params"]["company"], "paldbDEMO2");

  // A company column of another company is refused before anything is read.
  p["lineCode"] = "REV";
  // The company still reads "ALL", which was accepted above, so the refusal can only come from the
  // column key, which here names a database.
  p["colKey"] = "paldbDEMO1";
  EXPECT_EQ(post(s, "drill", p).error(),
            "you are not a Klipboard user in paldbDEMO1 - ask your Klipboard administrator to add you");
  p["colKey"] = "paldbDEMO2";
  EXPECT_EQ(post(s, "drill", p).status, 200);

  // Without a session both routes answer with the same request to sign in.
  s.app->setSession(std::nullopt);
  EXPECT_EQ(post(s, "statement", p).error(),
            "sign in with your Klipboard username and password first (Connection screen)");
  EXPECT_EQ(get(s, "options").error(), "sign in with your Klipboard username and password first (Connection screen)");
}

TEST_F(Reports, GroupsAreChangedByAnAdministratorOnly) {
  // The spaces around the name are to be trimmed: the answer below shows "North".
  Json north = {{"Kind", "company"}, {"Name", "  North  "}, {"Members", {"paldbDEMO1", "paldbDEMO2"}}};
  Answer a = post(s, "groups", north);
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["company"], Json::parse(R"([{"group":"North","member":"paldbDEMO1"},
                                               {"group":"North","member":"paldbDEMO2"}])"));
  EXPECT_TRUE(a.body["department"].is_array());
  // The keys are in small letters here and capitalised above; both spellings must be read.
  a = post(s, "groups", Json{{"kind", "department"}, {"name", "Branches"}, {"members", {"100", "200"}}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["department"].size(), 2u);

  EXPECT_EQ(post(s, "groups", Json{{"Kind", "company"}, {"Name", "   "}, {"Members", {"x"}}}).error(),
            "give the group a name");
  // Department members arrive as text but must be numbers, and the message quotes the one that
  // isn't.
  EXPECT_EQ(post(s, "groups", Json{{"Kind", "department"}, {"Name", "Bad"}, {"Members", {"12a"}}}).error(),
            "department \"12a\" is not a number");
  EXPECT_TRUE(post(s, "groups", Json::array()).error().starts_with("bad request: "));

  limitToDemo2();
  a = post(s, "groups", Json{{"Kind", "company"}, {"Name", "North"}, {"Members", Json::array()}});
  EXPECT_EQ(a.error(), "only a SQL administrator can change groups");
  // A user limited to some companies sees the members they may open.
  a = get(s, "groups");
  ASSERT_EQ(a.status, 200) << a.error();
  // North still has both members in the store, but this user is shown the one they may open. The
  // two department members are not cut down.
  EXPECT_EQ(a.body["company"], Json::parse(R"([{"group":"North","member":"paldbDEMO2"}])"));
  EXPECT_EQ(a.body["department"].size(), 2u);
}

// A group name the group tables cannot hold is refused; one that an earlier version stored in the
// settings file is left out of the hosted session, so that every report still runs.
TEST_F(Reports, GroupsThatCannotBeStoredWhereTheyAreUsed) {
  // One character over the limit of 80; the member of 129 further down is likewise one over its
  // 128.
  std::string long81(81, 'g');
  for (const char* kind : {"company", "department"}) {
    // The member is valid for its kind, so the name's length is the one thing that can be refused.
    Answer a = post(s, "groups", Json{{"Kind", kind}, {"Name", long81}, {"Members", {std::string(kind) == "company" ? "paldbDEMO1" : "1"}}});
    EXPECT_EQ(a.error(), "bad request: the group name is longer than 80 characters") << kind;
  }
  EXPECT_EQ(post(s, "groups", Json{{"Kind", "company"}, {"Name", "North"}, {"Members", {std::string(129, 'p')}}}).error(),
            "bad request: the member is longer than 128 characters");
  EXPECT_EQ(post(s, "groups", Json{{"Kind", "company"}, {"Name", "No\u0001rth"}, {"Members", {"paldbDEMO1"}}}).status, 400);

  // The settings file is changed directly, because the route has just been shown to refuse such a
  // name. North is stored beside it to show that a good group still works.
  fs::path file = base::PathOf((*s.app->conn())->HostedPath());
  Json stored = base::ParseJson(base::ReadFile(file).value()).value();
  stored["companyGroups"][long81] = {"paldbDEMO1"};
  stored["companyGroups"]["North"] = {"paldbDEMO1"};
  stored["departmentGroups"][long81] = {"1"};
  ASSERT_TRUE(base::WriteFile(file, base::DumpJson(stored, 1)));
  const auto& dates = figures().periods.begin()->second;
  // The plain company names no group, yet it is tried too: the stored groups go into the session
  // whatever the report asks for.
  for (const char* company : {"paldbDEMO1", "G:North"}) {
    Answer a = post(s, "statement", Json{{"statement", "IS_IFRS"}, {"company", company}, {"startDate", dates.first},
                                         {"finishDate", dates.second}});
    EXPECT_EQ(a.status, 200) << company << ": " << a.error();
  }
  EXPECT_EQ(get(s, "options").status, 200);
}

TEST_F(Reports, OptionListsOfTheFilters) {
  Answer a = get(s, "options");
  ASSERT_EQ(a.status, 200) << a.error();
  for (const char* list : {"departments", "currencies", "companyOptions"}) {
    ASSERT_TRUE(a.body[list].is_array()) << list;
    EXPECT_FALSE(a.body[list].empty()) << list;
  }
  bool usd = false;
  // Once found, usd stays true; the loop doesn't depend on where the currency stands in the list.
  for (const Json& o : a.body["currencies"]) usd = usd || o["code"] == "USD";
  EXPECT_TRUE(usd) << a.body["currencies"];
}

// ---- exports, the pack job and the export folder ------------------------------------------------

constexpr const char* kUser = "mailbox";
// The test mail servers and the mailbox saved in SetUp use the same user and password, so mail can
// be sent only while the two agree.
constexpr const char* kPassword = "s3cret-pass";

class Output : public Reports {
 protected:
  // The mail servers start once for the whole suite and are shared by its tests, which is why
  // SetUp clears the received mail before each one.
  static void SetUpTestSuite() { servers_.Start("lumeo-fsroutes", kUser, kPassword); }
  static void TearDownTestSuite() { servers_.Stop(); }
  void SetUp() override {
    // Checked before the base SetUp, so a skipped test connects to nothing. TearDown still runs
    // after a skip and then merely clears a starter that was not set.
    if (!platform::IsStandIn())
      GTEST_SKIP() << "Linux-only: the exports are read back with poppler-utils and openpyxl and mailed to the test SMTP "
                      "servers, all Linux programs";
    Reports::SetUp();
    servers_.Clear();
    s.app->setITOpen(true);
    // The port is asked of the running server, so the mailbox must be saved after the servers have
    // started.
    Json mailbox = {{"host", "localhost"}, {"port", servers_.Port("starttls")}, {"security", "starttls"},
                    {"user", kUser}, {"password", kPassword}, {"fromName", "Accounts"},
                    {"fromAddress", "accounts@example.com"}, {"replyTo", ""}, {"bcc", ""}};
    Answer a = post(s, "email/settings", mailbox);
    ASSERT_EQ(a.status, 200) << a.error();
  }
  // The job once it is done (or as it stands after a minute).
  Json waitJob(const std::string& id) {
    Json j;
    for (int i = 0; i < 600; i++) {
      j = get(s, "job?id=" + id).body;
      // An answer without "done" counts as unfinished, so unlike a finished job it is asked for
      // again until the 600 tries are used up.
      if (j.value("done", false)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return j;
  }
  // The attachments of a received message: file name to bytes.
  static std::map<std::string, std::string> files(const Json& msg) {
    // Parts without a file name are the message's own text and are left out. Two attachments of
    // the same name would leave the later one.
    std::map<std::string, std::string> out;
    for (const Json& p : msg["parts"])
      if (p.contains("filename") && !p["filename"].get<std::string>().empty())
        out[p["filename"]] = base::Base64Decode(p["data"].get<std::string>()).value_or("");
    return out;
  }
  // Static, because the suite's start and stop functions have no fixture object; inline defines it
  // here in the class.
  static inline testsupport::SmtpServers servers_;
};

export_::Table smallTable() {
  export_::Table t;
  t.Title = "Ageing";
  t.Headers = {"Account", "Amount"};
  t.Rows = {{"C1", 12.5}};
  return t;
}

TEST_F(Output, TablesAreSavedOrEmailedAsAsked) {
  // Saved: "PDF" in any case is a PDF, anything else a workbook; each opened.
  struct Case {
    const char* format;
    const char* ext;
  } cases[] = {{"PDF", ".pdf"}, {"pdf", ".pdf"}, {"xlsx", ".xlsx"}, {"", ".xlsx"}, {"csv", ".xlsx"}};
  // The format is part of the name, so the cases can be told apart. With an empty format the name
  // ends in a space, and the expected path keeps it: "Ageing .xlsx".
  for (const Case& c : cases) {
    // Without an e-mail request the table is saved and opened.
    auto a = s.app->exportTables({smallTable()}, std::string("Ageing ") + c.format, c.format, nullptr);
    ASSERT_TRUE(a) << a.error().text();
    std::string path = (*a)["path"];
    EXPECT_EQ(path, (exports() / (std::string("Ageing ") + c.format + c.ext)).string());
    std::string bytes = readFile(path);
    // A PDF begins with "%PDF", and a workbook is a zip archive, which begins with "PK". The
    // content is checked that way, not just the file's ending.
    EXPECT_TRUE(bytes.starts_with(std::string(c.ext) == ".pdf" ? "%PDF" : "PK")) << c.format;
    EXPECT_EQ(opened().back(), path);
  }

  // E-mailed: the format is ignored; the flags choose; a blank subject is the report's name.
  emailReq e{.To = "boss@example.com", .Subject = "  ", .Message = "Hi <all>", .PDF = false, .Excel = true};
  auto a = s.app->exportTables({smallTable()}, "Ageing", "pdf", &e);
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(*a, (Json{{"sent", true}}));
  auto got = servers_.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["subject"], "Ageing");
  auto f = files(got[0]);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_TRUE(f["Ageing.xlsx"].starts_with("PK"));
  std::string raw = base::Base64Decode(got[0]["raw"].get<std::string>()).value_or("");
  EXPECT_EQ(raw.find("Hi <all>"), std::string::npos);  // escaped in the body

  // Neither flag: still the PDF. No tables: the PDF writer's refusal, and nothing sent.
  servers_.Clear();
  e = emailReq{.To = "boss@example.com", .Subject = "Mine"};
  ASSERT_TRUE(s.app->emailTables({smallTable()}, "Ageing", e));
  got = servers_.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["subject"], "Mine");
  // The map is a temporary that lives until the end of this statement, so its first key can be
  // used here but not kept by reference.
  EXPECT_EQ(files(got[0]).begin()->first, "Ageing.pdf");
  servers_.Clear();
  auto none = s.app->emailTables({}, "Ageing", e);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "nothing to print");
  EXPECT_TRUE(servers_.Received().empty());
  // A workbook, unlike a PDF, can be made from no tables at all, and it is sent.
  e.Excel = true;
  e.PDF = false;
  ASSERT_TRUE(s.app->emailTables({}, "Empty", e));
  ASSERT_EQ(servers_.Received().size(), 1u);
  EXPECT_TRUE(files(servers_.Received()[0])["Empty.xlsx"].starts_with("PK"));

  // A render error ends the call before anything is delivered.
  servers_.Clear();
  // The renderer fails in place of a real one. Its text must reach the caller unchanged, and no
  // message may have left by then.
  auto failed = s.app->emailFiles(e, "Broken", [](std::string_view) -> Result<std::string> {
    return base::Err("could not draw it");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "could not draw it");
  EXPECT_TRUE(servers_.Received().empty());
}

// The expected figures of one company's statement in the home currency, by line code.
std::map<std::string, Decimal> homeFigures(const std::string& db, const std::string& period, const std::string& code) {
  std::map<std::string, Decimal> out;
  for (const auto& [key, amounts] : figures().at) {
    const auto& [d, p, st, line] = key;
    if (d != db || p != period || st != code) continue;
    auto it = amounts.find("~TOTAL");
    if (it != amounts.end()) out[line] = it->second;
  }
  return out;
}

TEST_F(Output, StatementSavedAsAPdfShowsTheGeneratorsFigures) {
  const auto& [period, dates] = *figures().periods.begin();
  Json params = {{"statement", "IS_IFRS"}, {"company", "paldbDEMO1"}, {"columns", "SINGLE"},
                 {"startDate", dates.first}, {"finishDate", dates.second}};
  Answer st = post(s, "statement", params);
  ASSERT_EQ(st.status, 200) << st.error();
  // The same parameters as the statement just read, so its labels and title can be used to check
  // the file.
  Answer a = post(s, "statement/export", Json{{"params", params}, {"format", "XLSX"}});
  ASSERT_EQ(a.status, 200) << a.error();
  std::string path = a.body["path"];
  const std::string name = st.body["title"].get<std::string>() + " - " + st.body["companyLabel"].get<std::string>() +
                           " - " + dates.second;
  EXPECT_EQ(path, (exports() / (name + ".pdf")).string());  // only "xlsx" exactly is a workbook
  EXPECT_EQ(opened().back(), path);

  // Every line with its label and the generator's figure on one line of the page's text.
  std::string text = CommandOutput("pdftotext -layout '" + path + "' - 2>/dev/null");
  std::vector<std::string> lines = base::Split(text, "\n");
  int checked = 0;
  for (const auto& [code, want] : homeFigures("paldbDEMO1", period, "IS_IFRS")) {
    const Json* row = rowOf(st.body, code);
    // Expected lines that the statement doesn't show can't be looked for; the count after the loop
    // makes sure enough were.
    if (!row) continue;
    std::string label = base::Trim((*row)["label"].get<std::string>());
    std::string amount = base::FormatAmount(want);
    // Label and amount must be on the same line, with the amount at its end, as the statement has
    // a single amount column.
    bool found = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(label) != std::string::npos && base::Trim(l).ends_with(amount);
    });
    EXPECT_TRUE(found) << code << " " << label << " " << amount << "\n" << text.substr(0, 3000);
    checked++;
  }
  EXPECT_GT(checked, 5);

  // E-mailed: a blank subject is title, company and period; the file is named by the finish date.
  a = post(s, "statement/export",
           Json{{"params", params},
                {"email", {{"to", "boss@example.com"}, {"subject", "   "}, {"message", "Figures"}, {"pdf", true}}}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body, Json({{"sent", true}}));
  auto got = servers_.Received();
  ASSERT_EQ(got.size(), 1u);
  // The subject ends in the period's wording, while the file name keeps the finish date, so the
  // two differ.
  EXPECT_EQ(got[0]["subject"], st.body["title"].get<std::string>() + " - " +
                                   st.body["companyLabel"].get<std::string>() + " - " +
                                   st.body["period"].get<std::string>());
  auto f = files(got[0]);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_TRUE(f[name + ".pdf"].starts_with("%PDF"));

  // Refusals come before anything is read.
  limitToDemo2();
  // The export checks the company in the same way as the statement route, using the params inside
  // its body.
  EXPECT_EQ(post(s, "statement/export", Json{{"params", params}}).error(), "you are not a Klipboard user in paldbDEMO1");
}

TEST_F(Output, StatementSavedAsAWorkbookHoldsTheGeneratorsFigures) {
  const auto& [period, dates] = *figures().periods.begin();
  Json params = {{"statement", "BS_IFRS"}, {"company", "paldbDEMO2"}, {"columns", "SINGLE"},
                 {"startDate", dates.first}, {"finishDate", dates.second}};
  Answer st = post(s, "statement", params);
  ASSERT_EQ(st.status, 200) << st.error();
  Answer a = post(s, "statement/export", Json{{"params", params}, {"format", "xlsx"}});
  ASSERT_EQ(a.status, 200) << a.error();
  std::string path = a.body["path"];
  EXPECT_TRUE(path.ends_with(" - " + dates.second + ".xlsx")) << path;

  // The sheet as openpyxl reads it: each row's label and first amount.
  const fs::path py = s.folders.tmp / "sheet.py";
  // The stream is a temporary and closes at the end of the statement, so the script is complete on
  // disk before Python runs it.
  std::ofstream(py) << R"(
import json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1])["Statement"]
print(json.dumps([[c.value for c in r[:2]] for r in ws.iter_rows()]))
)";
  // Error output is joined in, so if Python fails its message is what doesn't parse, and the
  // assertion prints it.
  std::string out = CommandOutput("/usr/bin/python3 '" + py.string() + "' '" + path + "' 2>&1");
  auto sheet = base::ParseJson(out);
  ASSERT_TRUE(sheet && sheet->is_array()) << out.substr(0, 400);
  int checked = 0;
  for (const auto& [code, want] : homeFigures("paldbDEMO2", period, "BS_IFRS")) {
    const Json* row = rowOf(st.body, code);
    if (!row) continue;
    // A label can occur on more than one row, and heading rows have no number, so one row with the
    // right label and amount is enough.
    bool found = false;
    for (const Json& r : *sheet)
      if (r[0] == (*row)["label"] && r[1].is_number()) found = found || cents(r[1]) == want.ToString(2);
    EXPECT_TRUE(found) << code << " " << (*row)["label"] << " " << want.ToString(2);
    checked++;
  }
  EXPECT_GT(checked, 5);
}

TEST(FetchIS, AsksForTheCalendarDatesOfItsTimes) {
  // A runner that notes the parameters of the query and then fails, so fetchIS can be checked
  // without a server or result rows.
  struct Recorder : stmt::Runner {
    // Mutable, because QueryContext is const in the interface and still has to record.
    mutable std::vector<kdb::Value> params;
    std::string Proc(std::string_view name) const override { return "dbo." + std::string(name); }
    Result<kdb::Rows> QueryContext(const base::Ctx&, std::string_view, std::vector<kdb::Value> p) const override {
      params = std::move(p);
      return base::Err("recorded");
    }
  } r;
  // One minute before midnight on the first day, and one second after it on the last: a shift or
  // rounding could turn the dates into 2 March or 30 March.
  base::Time from = base::Time::UTC(base::FromCivil({2026, 3, 1, 23, 59, 0}, 0));
  base::Time to = base::Time::UTC(base::FromCivil({2026, 3, 31, 0, 0, 1}, 0));
  auto st = fetchIS(base::Ctx::Background(), r, "paldbDEMO1", from, to);
  ASSERT_FALSE(st);
  std::vector<std::string> texts;
  for (const kdb::Value& v : r.params) texts.push_back(v.AsText().value_or("NULL"));
  EXPECT_NE(std::find(texts.begin(), texts.end(), "2026-03-01"), texts.end()) << base::Join(texts, "|");
  EXPECT_NE(std::find(texts.begin(), texts.end(), "2026-03-31"), texts.end()) << base::Join(texts, "|");
  // The statement code is chosen by fetchIS itself; the caller passes none.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "IS_KLIP"), texts.end()) << base::Join(texts, "|");
}

TEST_F(Output, DrillExportsItsLinesWithRatesAsTheyAre) {
  const auto& [period, dates] = *figures().periods.begin();
  Json p = {{"statement", "IS_IFRS"}, {"company", "paldbDEMO1"}, {"columns", "CURRENCY"}, {"startDate", dates.first},
            {"finishDate", dates.second}, {"lineCode", "REV"}, {"accountCode", ""}, {"colKey", "~TOTAL"}};
  Answer rows = post(s, "drill", p);
  ASSERT_EQ(rows.status, 200) << rows.error();
  ASSERT_TRUE(rows.body["rows"].is_array());
  // A line in another currency than the home one, whose rate has more than two decimals.
  Json foreign;
  for (const Json& l : rows.body["rows"]) {
    double rate = l["rate"];
    // Looks for a rate that two decimals can't hold. For 0.0123, times 100 gives 1.23, which is
    // 0.23 from a whole number, so the line is taken; 13.5 gives 1350 and is not. The small
    // tolerance absorbs binary error.
    if (l["currency"] != "USD" && std::abs(rate * 100 - std::round(rate * 100)) > 1e-9) {
      foreign = l;
      break;
    }
  }
  ASSERT_FALSE(foreign.is_null()) << "the sample has no foreign line with a fine rate";

  // With "export" set, the same route answers with the path of a file in place of the rows.
  p["export"] = "pdf";
  p["byAccount"] = true;
  Answer a = post(s, "drill", p);
  ASSERT_EQ(a.status, 200) << a.error();
  std::string path = a.body["path"];
  EXPECT_EQ(path, (exports() / ("Transactions REV " + dates.second + ".pdf")).string());
  EXPECT_EQ(opened().back(), path);
  std::string text = CommandOutput("pdftotext -layout '" + path + "' - 2>/dev/null");
  EXPECT_NE(text.find("Transactions"), std::string::npos);
  EXPECT_NE(text.find("Subtotal: "), std::string::npos);
  // The closing count must agree with the number of rows the route gave for the same question.
  EXPECT_NE(text.find(fmt::format("{} lines", rows.body["rows"].size())), std::string::npos);
  EXPECT_NE(text.find(export_::rateText(foreign["rate"])), std::string::npos) << export_::rateText(foreign["rate"]);

  // Anything but "pdf" is a workbook; its rates are stored to eight decimals.
  p["export"] = "PDF";
  const std::string account = foreign["account"];
  // Narrowing to the one account puts its code into the file name, directly after the line code.
  p["accountCode"] = account;
  a = post(s, "drill", p);
  ASSERT_EQ(a.status, 200) << a.error();
  path = a.body["path"];
  EXPECT_EQ(path, (exports() / ("Transactions REV" + account + " " + dates.second + ".xlsx")).string());
  const fs::path py = s.folders.tmp / "rates.py";
  // The rate is in the fourteenth column, r[13], the same position as in drillTable's rows. Cells
  // that aren't fractional numbers are passed over.
  std::ofstream(py) << R"(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1])["Report"]
for r in ws.iter_rows(min_row=5):
    if isinstance(r[13].value, float): print("%.10f|%s" % (r[13].value, r[13].number_format))
)";
  std::string out = CommandOutput("/usr/bin/python3 '" + py.string() + "' '" + path + "' 2>&1");
  // Rounded as the stored value is expected to be: times 1e8, to a whole number, and back.
  double want = std::round(foreign["rate"].get<double>() * 1e8) / 1e8;
  bool found = false;
  for (const std::string& line : base::Split(out, "\n")) {
    auto cells = base::Split(line, "|");
    // Lines that aren't a value and a format, such as an error message from Python, are ignored
    // here and shown if nothing is found.
    if (cells.size() != 2) continue;
    EXPECT_EQ(cells[1], export_::kRateFormat);
    found = found || std::abs(std::stod(cells[0]) - want) < 1e-10;
  }
  EXPECT_TRUE(found) << want << "\n" << out.substr(0, 400);
}

TEST_F(Output, PackJobRunsOverTheChosenCompaniesAndKeepsItsFile) {
  struct Seen {
    std::mutex mu;
    std::vector<pack::Request> requests;
  };
  // The builder runs in the job and not in the test's own flow. Sharing ownership keeps the record
  // alive for as long as either still needs it.
  auto seen = std::make_shared<Seen>();
  // Replaces the real pack builder, so the test sees the request that the route has worked out
  // without reading any books.
  s.app->PackBuild = [seen](const base::Ctx&, const stmt::Runner&, const kdb::Querier&, store::Store* st,
                            const pack::Progress& progress, const pack::Request& req) -> Result<pack::Built> {
    {
      std::lock_guard lock(seen->mu);
      seen->requests.push_back(req);
    }
    EXPECT_NE(st, nullptr);
    // The last step reported is what the finished job goes on showing, while its percentage moves
    // from 98 to 100.
    if (progress) progress("Writing workbook", 98);
    return pack::Built{"PK fake workbook", "Management pack " + req.Company + " 2026-03-31.xlsx"};
  };
  // Copies the newest request under the lock. It needs at least one, so it is called after a job
  // has finished.
  auto last = [&] {
    std::lock_guard lock(seen->mu);
    return seen->requests.back();
  };
  // The group is made before the session is limited, because changing groups takes an
  // administrator.
  ASSERT_EQ(post(s, "groups", Json{{"Kind", "company"}, {"Name", "North"}, {"Members", {"paldbDEMO1", "paldbDEMO2"}}})
                .status,
            200);
  limitToDemo2();

  // A database the user may not open is dropped without a word.
  Json body = {{"company", "paldbDEMO2"}, {"companyDbs", {"paldbDEMO1", "paldbDEMO2"}}, {"startDate", "2026-01-01"},
               {"finishDate", "2026-03-31"}};
  // The answer describes the job at its start: an id, an empty step, zero percent and not done.
  // The result has to be polled for.
  Answer a = post(s, "pack", body);
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["step"], "");
  EXPECT_EQ(a.body["pct"], 0);
  EXPECT_EQ(a.body["done"], false);
  EXPECT_EQ(a.body["id"].get<std::string>().size(), 12u);
  Json j = waitJob(a.body["id"]);
  EXPECT_EQ(j["done"], true);
  EXPECT_EQ(j["pct"], 100);
  EXPECT_FALSE(j.contains("error")) << j;
  EXPECT_EQ(j["path"], (exports() / "Management pack paldbDEMO2 2026-03-31.xlsx").string());
  EXPECT_EQ(j["step"], "Writing workbook");
  EXPECT_EQ(last().CompanyDBs, std::vector<std::string>{"paldbDEMO2"});
  EXPECT_EQ(opened().back(), j["path"]);

  // A group runs over its members (those the user may open), whatever the page ticked.
  body["company"] = "G:north";
  body["companyDbs"] = {"paldbEX01"};
  j = waitJob(post(s, "pack", body).body["id"]);
  EXPECT_FALSE(j.contains("error")) << j;
  // One member is left for this user, so the pack is built for that company itself and no longer
  // for the group.
  EXPECT_EQ(last().Company, "paldbDEMO2");
  EXPECT_EQ(last().CompanyDBs, std::vector<std::string>{"paldbDEMO2"});
  // An administrator may open both members, so the same body now keeps the group as its company.
  s.app->setSession(Session{.User = "SQL administrator", .Admin = true});
  j = waitJob(post(s, "pack", body).body["id"]);
  EXPECT_EQ(last().Company, "G:north");
  EXPECT_EQ(last().CompanyDBs, (std::vector<std::string>{"paldbDEMO1", "paldbDEMO2"}));

  // Refusals answer the request itself.
  body["company"] = "paldbDEMO1";
  limitToDemo2();
  // A company the user may not open is refused outright when it is the main choice, though it was
  // quietly dropped from the list above.
  EXPECT_EQ(post(s, "pack", body).error(), "you are not a Klipboard user in paldbDEMO1");
  // An unknown id and a missing one get the same answer.
  EXPECT_EQ(get(s, "job?id=000000000000").error(), "job not found");
  EXPECT_EQ(get(s, "job").error(), "job not found");
}

TEST_F(Output, PackEmailedIsSavedUnopenedAndAFailedEmailStillKeepsIt) {
  // The builder gives the same file name at both runs, which is what makes the second save below
  // find its name taken.
  s.app->PackBuild = [](const base::Ctx&, const stmt::Runner&, const kdb::Querier&, store::Store*,
                        const pack::Progress&, const pack::Request&) -> Result<pack::Built> {
    return pack::Built{"PK fake workbook", "Management pack Demo 2026-03-31.xlsx"};
  };
  Json body = {{"company", "paldbDEMO1"}, {"startDate", "2026-01-01"}, {"finishDate", "2026-03-31"},
               {"email", {{"to", "boss@example.com"}, {"subject", " "}, {"message", "Pack <here>"},
                          {"senderName", "Ann"}, {"senderEmail", "ann@example.com"}, {"mode", "gmail"}}}};
  // Counted beforehand, because the test is that nothing more is opened.
  size_t openedBefore = opened().size();
  Json j = waitJob(post(s, "pack", body).body["id"]);
  EXPECT_FALSE(j.contains("error")) << j;
  EXPECT_EQ(j["path"], (exports() / "Management pack Demo 2026-03-31.xlsx").string());
  EXPECT_TRUE(fs::exists(exports() / "Management pack Demo 2026-03-31.xlsx"));
  EXPECT_EQ(opened().size(), openedBefore);  // e-mailed: saved, not opened, and no web mail
  auto got = servers_.Received();
  ASSERT_EQ(got.size(), 1u);
  // The subject sent is blank, so the file name without its ending takes its place.
  EXPECT_EQ(got[0]["subject"], "Management pack Demo 2026-03-31");
  // The sender gets a copy, so the address is among the mail's recipients too, after the one asked
  // for.
  EXPECT_EQ(got[0]["rcptTos"], Json::array({"boss@example.com", "ann@example.com"}));
  EXPECT_EQ(files(got[0])["Management pack Demo 2026-03-31.xlsx"], "PK fake workbook");
  std::string raw = base::Base64Decode(got[0]["raw"].get<std::string>()).value_or("");
  EXPECT_EQ(raw.find("color:#777"), std::string::npos);  // no footer line on the pack

  // The mail server refuses: the job says so and where the file is.
  body["email"]["to"] = "refuse@example.com";
  j = waitJob(post(s, "pack", body).body["id"]);
  ASSERT_TRUE(j.contains("error")) << j;
  std::string err = j["error"];
  ASSERT_TRUE(j.contains("path")) << j;
  std::string path = j["path"];
  EXPECT_TRUE(err.starts_with("the email could not be sent: recipient refuse@example.com refused")) << err;
  // The message ends with the path, so the user can find the pack although the job reports an
  // error.
  EXPECT_TRUE(err.ends_with(" - the pack was saved in " + path)) << err;
  EXPECT_TRUE(fs::exists(base::PathOf(path)));
  // The first pack is still in the folder and must not be overwritten, so the second gets another
  // name.
  EXPECT_NE(path, (exports() / "Management pack Demo 2026-03-31.xlsx").string());
}

// The real pack of one company and month: the job saves the workbook, whose Data sheet and trend
// show what the sample generator expects of the books.
TEST_F(Reports, PackJobSavesTheWorkbookOfTheBooks) {
  if (!platform::IsStandIn()) GTEST_SKIP() << "Linux-only: it reads the workbook back with openpyxl, a Linux program";
  const auto& period = figures().periods.at("month");
  Json body = {{"company", "paldbDEMO1"}, {"startDate", period.first}, {"finishDate", period.second},
               {"preparedBy", "Ann"}};
  Answer a = post(s, "pack", body);
  ASSERT_EQ(a.status, 200) << a.error();
  Json j;
  // 6000 tries with 100 ms between give the job about ten minutes.
  for (int i = 0; i < 6000; i++) {  // the pack reads 30 statements; CI machines are slow
    j = get(s, "job?id=" + a.body["id"].get<std::string>()).body;
    if (j.value("done", false)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // A job that is still running when the tries are used up fails here, with its last state
  // printed.
  ASSERT_EQ(j["done"], true) << j;
  ASSERT_FALSE(j.contains("error")) << j;
  EXPECT_EQ(j["step"], "Writing workbook");
  const std::string path = j["path"];
  EXPECT_TRUE(fs::path(path).filename().string().starts_with("Management pack ")) << path;
  EXPECT_TRUE(path.ends_with(" " + period.second + ".xlsx")) << path;
  EXPECT_EQ(opened().back(), path);

  fs::path py = s.folders.tmp / "pack.py";
  // The Data sheet is read as keys in the first column and values in the third, from row 4 on.
  // Column M of the trend is the thirteenth, so with a label column first it is the twelfth month.
  std::ofstream(py) << R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
data = {r[0]: r[2] for r in wb["Data"].iter_rows(min_row=4, max_col=4, values_only=True) if r[0]}
trend = wb["12-month trend"]
print(json.dumps({"sheets": wb.sheetnames, "data": data, "month": trend["M3"].value, "rev": trend["M4"].value,
                  "charts": len(wb["Dashboard"]._charts), "links": sum(1 for r in wb["Cover"].iter_rows()
                                                                        for c in r if c.hyperlink)}))
)";
  // Told not to throw, the parser gives a discarded value for text that isn't JSON. The next line
  // then fails and runs the script again to show what it printed.
  Json got = Json::parse(CommandOutput("/usr/bin/python3 '" + py.string() + "' '" + path + "' 2>&1"), nullptr, false);
  ASSERT_TRUE(got.is_object()) << CommandOutput("/usr/bin/python3 '" + py.string() + "' '" + path + "' 2>&1");
  EXPECT_EQ(got["sheets"].size(), 11u) << got["sheets"];
  EXPECT_EQ(got["charts"], 4);
  EXPECT_EQ(got["links"], 9);
  EXPECT_EQ(got["data"]["DAYS"], 30);

  // Every figure of the expected statements that the Data sheet carries, in the home currency.
  int compared = 0;
  for (const auto& [key, amounts] : figures().at) {
    const auto& [db, per, st, line] = key;
    if (db != "paldbDEMO1" || per != "month" || !amounts.count("~TOTAL")) continue;
    // The Data sheet's keys are a prefix and the line code: REV of IS_IFRS is looked up as
    // "IS_REV". Statements without a prefix are passed over.
    std::string prefix = st == "IS_IFRS" ? "IS_" : st == "BS_IFRS" ? "BS_" : st == "CF_DIRECT" ? "CF_" : "";
    if (prefix.empty() || !got["data"].contains(prefix + line)) continue;
    EXPECT_EQ(cents(got["data"][prefix + line].get<double>()), amounts.at("~TOTAL").ToString(2)) << st << " " << line;
    compared++;
  }
  // Lines that the sheet doesn't carry are skipped above, so the count guards against a sheet
  // whose keys no longer match.
  EXPECT_GT(compared, 40);
  // The trend's last month is the period's month.
  const auto& rev = figures().at.at({"paldbDEMO1", "month", "IS_IFRS", "REV"});
  EXPECT_EQ(cents(got["rev"].get<double>()), rev.at("~TOTAL").ToString(2));
}

TEST_F(Output, OpenFileOnlyInsideTheExportFolder) {
  // Has to come first: the route makes the folder, and the files below are written into it.
  Answer a = post(s, "openexports", Json::object());
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body, Json({{"ok", true}}));
  EXPECT_TRUE(fs::is_directory(exports()));
  EXPECT_EQ(opened().back(), exports().string());

  std::ofstream(exports() / "a.pdf") << "x";
  std::ofstream(s.folders.tmp / "outside.pdf") << "x";
  // The key is "path" here and "Path" in the refusals below; both spellings must be read, or the
  // refusals would be for a missing path.
  a = post(s, "openfile", Json{{"path", (exports() / "a.pdf").string()}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(opened().back(), (exports() / "a.pdf").string());
  for (const fs::path& bad : {s.folders.tmp / "outside.pdf", exports() / ".." / "outside.pdf"})
    EXPECT_EQ(post(s, "openfile", Json{{"Path", bad.string()}}).error(), "that file is not in the export folder");
  // The link lies in the folder but leads out of it, so where it points decides.
  fs::create_symlink(s.folders.tmp / "outside.pdf", exports() / "link.pdf");
  EXPECT_EQ(post(s, "openfile", Json{{"Path", (exports() / "link.pdf").string()}}).error(),
            "that file is not in the export folder");
  // A missing file inside the folder passes the folder check and gets a message of its own.
  EXPECT_EQ(post(s, "openfile", Json{{"Path", (exports() / "gone.pdf").string()}}).error(),
            "the file is no longer there");
}

// Only the departments are needed: a server whose currency list fails still gives the others.
TEST(OptionLists, ACurrencyListThatFailsIsLeftOut) {
  // A server of its own, because the test drops a procedure that other tests need on a shared one.
  testsupport::PrivateStandIn server;
  Served s;
  const testsupport::StandIn& si = server.get();
  ASSERT_NO_FATAL_FAILURE(ConnectOwnServer(s, si));
  base::Ctx cx = base::Ctx::Background().WithTimeout(std::chrono::minutes(5));
  // A direct connection to the reports database, beside the application's own, used to remove the
  // procedure after the application has connected.
  kdb::DB own = kdb::DB::Open(kdb::OdbcConnector(si.OdbcConnectionString("VORAReports"), std::chrono::seconds(20)));
  auto dropped = own.Exec(cx, "DROP PROCEDURE dbo.usp_Currencies");
  ASSERT_TRUE(dropped) << dropped.error().text();
  own.Close();

  Answer a = get(s, "options");
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_TRUE(a.body["departments"].is_array());
  EXPECT_TRUE(a.body["companyOptions"].is_array());
  // The failed list is missing altogether, not null or empty, and the request as a whole still
  // answers 200.
  EXPECT_FALSE(a.body.contains("currencies")) << a.body;
}

}  // namespace
}  // namespace lumeo::server

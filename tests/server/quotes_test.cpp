// The quotation routes over HTTP against the stand-in SQL Server with the sample companies (hosted
// mode: the settings file is the store) and the test SMTP servers: the lists against queries of
// the test's own, follow-ups sent and logged, decisions, the wording, the export and IT's
// overrides.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "base/strings.h"
#include "platform/platform.h"
#include "sample_session.h"
#include "support/run_command.h"
#include "support/smtp_servers.h"
#include "support/sqlstandin.h"

namespace lumeo::server {
namespace {

using lumeo::testing::CommandOutput;

namespace fs = std::filesystem;
using Answer = ApiAnswer;
Answer post(const Served& s, const std::string& route, const Json& body) { return CallApi(s, route, &body, 300); }

constexpr const char* kUser = "mailbox";
constexpr const char* kPassword = "s3cret-pass";

class Quotes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { servers_.Start("lumeo-quotes", kUser, kPassword); }
  static void TearDownTestSuite() { servers_.Stop(); }
  void SetUp() override {
    // Skipping here leaves out the test body, but TearDown still runs, so it must not count on a
    // connection. The suite's servers are started before this check.
    if (!platform::IsStandIn())
      GTEST_SKIP() << "Linux-only: each test's mailbox is a test SMTP server, which are Debian's Python (aiosmtpd)";
    servers_.Clear();
    ASSERT_NO_FATAL_FAILURE(ConnectSample(s));
    OpenNothing();
    s.app->setITOpen(true);
    ASSERT_NO_FATAL_FAILURE(SaveMailbox(s, servers_.Port("starttls"), kUser, kPassword));
  }
  void TearDown() override { platform::SetStarter(nullptr); }

  std::shared_ptr<Client> client() { return *s.app->conn(); }
  void setSettings(const std::map<std::string, std::string>& values) {
    ASSERT_TRUE(client()->SetSettings(base::Ctx::Background(), values));
  }
  // One number from a query of the test's own.
  int64_t count(const std::string& sql, const std::string& since) {
    // since goes in as @p1, a day such as 2026-03-05. No row or a failed query gives -1, which no
    // COUNT can equal, so a fault cannot pass for a matching zero.
    auto rows = client()->M.Query(base::Ctx::Background().WithTimeout(std::chrono::minutes(1)), sql,
                                  kdb::Value::DateTime(base::ParseIsoDate(since).value()));
    EXPECT_TRUE(rows) << rows.error().text();
    return rows && !rows->empty() ? (*rows)[0].GetOr<int64_t>(0, -1) : -1;
  }
  // Asks by default for 730 days, the longest window the route takes, so that the sample's older
  // documents are in the list. A bad status is only noted here, as a function with a result cannot
  // use ASSERT, and the body is returned anyway.
  Json list(const std::string& db, const std::string& kind, int days = 730) {
    Answer a = post(s, "quotes/list", {{"DB", db}, {"Kind", kind}, {"Days", days}});
    EXPECT_EQ(a.status, 200) << a.error();
    return a.body;
  }
  // The pointer leads into l, so l must outlive it and must not be assigned again while it is in
  // use; null means the document is not in the list.
  static const Json* plan(const Json& l, const std::string& doc) {
    for (const Json& p : l["plans"])
      if (p["doc"] == doc) return &p;
    return nullptr;
  }

  Served s;
  static inline testsupport::SmtpServers servers_;
};

TEST_F(Quotes, ListsAgreeWithTheTablesAndTheDayWindow) {
  Json q = list("paldbDEMO1", "QUOTE");
  ASSERT_TRUE(q["mapping"]["ok"].get<bool>());
  EXPECT_EQ(q["company"], "Demo Trading (Pvt) Ltd");
  EXPECT_EQ(q["mapping"]["table"], "tblQuote");
  // The first day comes from the route's own answer, so the queries below cover the same window on
  // whatever day the test runs.
  std::string since = q["since"];
  int64_t want = count("SELECT COUNT(*) FROM paldbDEMO1.dbo.tblQuote WHERE dteQuoteDate >= @p1 AND bitVoid = 0", since);
  // Without this, an empty table would agree with an empty list and prove nothing.
  ASSERT_GT(want, 0);
  EXPECT_EQ(int64_t(q["plans"].size()), want);
  int64_t counted = 0;
  // The counts by state have to add up to the number of quotations, so each one falls under a
  // single state.
  for (const auto& [state, n] : q["counts"].items()) counted += n.get<int64_t>();
  EXPECT_EQ(counted, want);
  EXPECT_EQ(q["counts"].value("closed", 0),
            count("SELECT COUNT(*) FROM paldbDEMO1.dbo.tblQuote WHERE dteQuoteDate >= @p1 AND bitVoid = 0 AND "
                  "bitClosed = 1", since));
  EXPECT_EQ(q["templates"].size(), 2u);
  EXPECT_FALSE(q["test"].get<bool>());

  // "order" in lower case lists the open sales orders of the shared table.
  Json o = list("paldbDEMO2", "order");
  EXPECT_EQ(o["kind"], "ORDER");
  EXPECT_FALSE(o.contains("plans"));
  int64_t open = count("SELECT COUNT(*) FROM paldbDEMO2.dbo.tblOrderDoc WHERE intDocType = 1 AND bitVoid = 0 AND "
                       "bitCleared = 0 AND dteJournalDate >= @p1",
                       o["since"]);
  ASSERT_GT(open, 0);
  EXPECT_EQ(o["counts"], (Json{{"open", open}}));
  EXPECT_EQ(int64_t(o["orders"].size()), open);
  for (const Json& d : o["orders"]) EXPECT_FALSE(d["closed"].get<bool>());

  // The day window: below 1 or above 730 reads as 90.
  auto sinceOf = [&](int days) { return list("paldbDEMO2", "ORDER", days)["since"].get<std::string>(); };
  // The 90 day start is asked of the route, not worked out here. 0, -5 and 731 lie outside 1 to
  // 730 and must give the same day, while 730 itself is still taken as it stands and gives
  // another.
  std::string ninety = sinceOf(90);
  for (int days : {0, -5, 731}) EXPECT_EQ(sinceOf(days), ninety) << days;
  EXPECT_NE(sinceOf(730), ninety);

  // A kind switched off: the mapping and its texts, no lists, no counts.
  Answer a = post(s, "quotes/data/set", {{"DB", "paldbDEMO1"}, {"Area", "SO_HEAD"}, {"Field", "TABLE"}, {"Value", "-"}});
  ASSERT_EQ(a.status, 200) << a.error();
  // The value "-" for the head table is what switches the kind off; the answer is then still a 200
  // with an empty counts object, and says why in the mapping.
  Json off = list("paldbDEMO1", "ORDER");
  EXPECT_FALSE(off["mapping"]["ok"].get<bool>());
  EXPECT_EQ(off["mapping"]["missing"], Json::array({"sales orders are switched off for this company"}));
  EXPECT_FALSE(off.contains("orders"));
  EXPECT_EQ(off["counts"], Json::object());
}

// A due first follow-up that can go, of a quotation with a customer's own address.
std::string tickable(const Json& l) {
  // Takes the first match in list order, or gives an empty string when there is none. A quotation
  // that was sent or decided no longer matches, so a call on a fresh list finds another one.
  for (const Json& p : l["plans"])
    if (p["state"] == "due" && p["needsApproval"].get<bool>() && !p.contains("skip") && p["emailFrom"] != "delivery")
      return p["doc"];
  return "";
}

TEST_F(Quotes, FollowUpsGoToTheMailServerAndAreLogged) {
  Json l = list("paldbDEMO2", "QUOTE");
  std::string first = tickable(l);
  ASSERT_FALSE(first.empty()) << l.dump();
  // Kept now because l is read again after the send. It may hold several addresses divided by
  // semicolons; without one, find gives npos and substr below takes the whole text.
  std::string email = (*plan(l, first))["email"];

  Answer a = post(s, "quotes/send", {{"DB", "paldbDEMO2"}, {"Days", 730}, {"Docs", Json::array()}});
  EXPECT_EQ(a.error(), "tick the quotations to follow up first");

  a = post(s, "quotes/send", {{"DB", "paldbDEMO2"}, {"Days", 730}, {"Docs", {first, "NO-SUCH"}}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["sent"], 1);
  // NO-SUCH is not in the list and is passed over without a line of its own, so one line is
  // expected for two numbers.
  EXPECT_EQ(a.body["lines"], Json::array({fmt::format("{}: follow-up 1 sent to {}", first, email)}));
  auto got = servers_.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["subject"], "Quotation " + first + " from Demo Zimbabwe Gold (Pvt) Ltd - your decision");
  EXPECT_NE(got[0]["rcptTos"].dump().find(email.substr(0, email.find(';'))), std::string::npos) << got[0]["rcptTos"];

  // Logged: the first step is done (the second is due once the quotation is 14 days old).
  l = list("paldbDEMO2", "QUOTE");
  auto firstStepDone = [](const Json& p) {
    // After one send a quotation 10 days old waits for its second step, while one 20 days old is
    // due for it at once, so both states are accepted; due with stage 1 is not.
    return p["sent"] == 1 && (p["state"] == "waiting" || (p["state"] == "due" && p["stage"] == 2));
  };
  EXPECT_TRUE(firstStepDone(*plan(l, first))) << plan(l, first)->dump();
  // A quotation with a decision is not followed up.
  std::string decided = tickable(l);
  ASSERT_EQ(post(s, "quotes/decision", {{"DB", "paldbDEMO2"}, {"Doc", decided}, {"Decision", "stop"}}).status, 200);
  a = post(s, "quotes/send", {{"DB", "paldbDEMO2"}, {"Days", 730}, {"Docs", {decided}}});
  EXPECT_EQ(a.body["lines"], Json::array({decided + ": not sent - no follow-up is due"}));
  EXPECT_EQ(a.body["sent"], 0);

  // An expired quotation says so.
  Json q1 = list("paldbDEMO1", "QUOTE");
  std::string expired;
  // The loop has no break, so the last expired quotation is used. Plans without a skip text read
  // as empty here.
  for (const Json& p : q1["plans"])
    if (p.value("skip", "") == "the quotation has expired") expired = p["doc"];
  ASSERT_FALSE(expired.empty());
  a = post(s, "quotes/send", {{"DB", "paldbDEMO1"}, {"Days", 730}, {"Docs", {expired}}});
  EXPECT_EQ(a.body["lines"], Json::array({expired + ": not sent - the quotation has expired"}));

  // Test mode: refused without a test address before anything is read or sent; with one, the
  // e-mail goes there, counts while test mode is on, and the export shows only what really went.
  servers_.Clear();
  setSettings({{"AR.TestMode", "1"}, {"AR.TestTo", " "}});
  std::string second = tickable(list("paldbDEMO2", "QUOTE"));
  ASSERT_FALSE(second.empty());
  // A quotation used earlier already has a follow-up or a decision, so the checks for follow-up 1
  // need a third one.
  ASSERT_NE(second, first);
  ASSERT_NE(second, decided);
  a = post(s, "quotes/send", {{"DB", "paldbDEMO2"}, {"Days", 730}, {"Docs", {second}}});
  EXPECT_EQ(a.error(), "test mode is on but no test email address is set (Accounts Receivable > Reminders)");
  setSettings({{"AR.TestTo", "qa@office.test"}});
  a = post(s, "quotes/send", {{"DB", "paldbDEMO2"}, {"Days", 730}, {"Docs", {second}}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["lines"], Json::array({second + ": follow-up 1 sent to qa@office.test (test)"}));
  EXPECT_EQ(a.body["sent"], 1);
  got = servers_.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0]["subject"].get<std::string>().starts_with("[TEST - would go to "));
  EXPECT_NE(got[0]["rcptTos"].dump().find("qa@office.test"), std::string::npos);
  l = list("paldbDEMO2", "QUOTE");
  EXPECT_TRUE(l["test"].get<bool>());
  EXPECT_TRUE(firstStepDone(*plan(l, second))) << plan(l, second)->dump();

  a = post(s, "quotes/export", {{"DB", "paldbDEMO2"}, {"Kind", "QUOTE"}, {"Days", 730}, {"Format", "xlsx"}});
  ASSERT_EQ(a.status, 200) << a.error();
  std::string path = a.body["path"];
  EXPECT_TRUE(fs::path(path).filename().string().starts_with("Quotations and follow-ups - Demo Zimbabwe Gold"));
  // Quotation number -> follow-ups sent, and the status words, read back from the workbook.
  std::string cells = CommandOutput("/usr/bin/python3 -c \"import openpyxl,sys\n"
                          "ws=openpyxl.load_workbook(sys.argv[1]).active\n"
                          "for r in ws.iter_rows(values_only=True):\n"
                          "  print('|'.join('' if v is None else str(v) for v in r))\" '" + path + "'");
  // Cells were joined with a bar, empty ones included, so the positions hold. The bar after the
  // number keeps it from matching a longer number that starts the same. An unknown number gives an
  // empty vector.
  auto row = [&](const std::string& doc) {
    for (const std::string& line : base::Split(cells, "\n"))
      if (line.starts_with(doc + "|")) return base::Split(line, "|");
    return std::vector<std::string>{};
  };
  // Has to be an ASSERT: the indexes 9 and 10 below would be out of range if the row were not
  // found. Cell 9 is the number of follow-ups sent, cell 10 the status.
  ASSERT_EQ(row(first).size(), 13u) << cells.substr(0, 2000);
  EXPECT_EQ(row(first)[9], "1");
  EXPECT_NE(row(first)[10], "Follow-up 1 due - needs approval");
  EXPECT_EQ(row(second)[9], "0");
  EXPECT_EQ(row(second)[10], "Follow-up 1 due - needs approval");
}

// A decision is merged into what is stored: the other quotations' decisions stay, also one that
// cannot be read, and that one holds its quotation back rather than counting as none.
TEST_F(Quotes, ADecisionIsMergedIntoWhatIsStoredAndAnUnreadableOneHoldsItsQuotation) {
  Json l = list("paldbDEMO2", "QUOTE");
  std::vector<std::string> due;
  for (const Json& p : l["plans"])
    if (p["state"] == "due" && !p.contains("skip")) due.push_back(p["doc"]);
  // Each of the three has a part: due[0] gets its decision through the route, due[1] has a
  // readable one stored and due[2] an unreadable one.
  ASSERT_GE(due.size(), 3u) << "the sample has quotations due for a follow-up";
  auto c = *s.app->conn();
  const std::string unreadable = R"({"decision":["stop"]})";
  // Written straight into the setting, past the route's checks. The keys are the document numbers
  // in upper case, as the route writes them.
  const std::string stored = "{\"" + base::ToUpper(due[1]) +
                             R"(":{"decision":"stop","note":"no","at":"2026-03-01T09:00:00Z","by":"ann"},")" +
                             base::ToUpper(due[2]) + "\":" + unreadable + "}";
  ASSERT_TRUE(c->SetSettings(base::Ctx::Background(), {{"QD.PALDBDEMO2", stored}}));

  Json after = list("paldbDEMO2", "QUOTE");
  EXPECT_EQ((*plan(after, due[1]))["state"], "decided");
  EXPECT_EQ((*plan(after, due[2]))["skip"], "the decision recorded for this quotation cannot be read - record it again");

  Answer a = post(s, "quotes/decision", {{"DB", "paldbDEMO2"}, {"Doc", due[0]}, {"Decision", "accepted"}, {"Note", ""}});
  ASSERT_EQ(a.status, 200) << a.error();
  Json kept = base::ParseJson(c->Setting(base::Ctx::Background(), "QD.PALDBDEMO2")).value();
  EXPECT_EQ(kept[base::ToUpper(due[0])]["decision"], "accepted");
  EXPECT_EQ(kept[base::ToUpper(due[1])]["decision"], "stop") << "not wiped by the save";
  EXPECT_EQ(kept[base::ToUpper(due[2])], base::ParseJson(unreadable).value()) << "kept as it stands";
}

TEST_F(Quotes, DecisionsAndWording) {
  Json l = list("paldbDEMO2", "QUOTE");
  std::string doc = tickable(l);
  ASSERT_FALSE(doc.empty());
  auto decide = [&](const std::string& decision, const std::string& note) {
    return post(s, "quotes/decision", {{"DB", "paldbDEMO2"}, {"Doc", doc}, {"Decision", decision}, {"Note", note}});
  };
  Answer a = decide("Revised ", "wants 10% off");
  ASSERT_EQ(a.status, 200) << a.error();
  Json after = list("paldbDEMO2", "QUOTE");
  const Json* p = plan(after, doc);
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)["state"], "decided");
  EXPECT_EQ((*p)["decision"]["decision"], "revised");
  EXPECT_EQ((*p)["decision"]["note"], "wants 10% off");
  // An unknown word and a note of 1001 characters get the same message, so the message alone does
  // not tell which rule was broken.
  for (auto [decision, note] : {std::pair<std::string, std::string>{"maybe", ""}, {"stop", std::string(1001, 'x')}})
    EXPECT_EQ(decide(decision, note).error(), "choose accepted, declined, revised, still deciding or stop follow-ups");
  // An empty decision removes the record, after which the quotation is due again and its plan has
  // no decision key.
  ASSERT_EQ(decide("", "").status, 200);
  after = list("paldbDEMO2", "QUOTE");
  // p pointed into the old list, which the line above replaced, so it has to be looked up again.
  p = plan(after, doc);
  EXPECT_EQ((*p)["state"], "due");
  EXPECT_FALSE(p->contains("decision"));

  // The wording: the built-in pair until two entries are saved.
  a = post(s, "quotes/templates", Json::object());
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["templates"][0]["subject"], "Quotation {QuoteNo} from {Company} - your decision");
  Json one = Json::array({{{"subject", "S"}, {"body", "B"}}});
  EXPECT_EQ(post(s, "quotes/templates", {{"Templates", one}}).error(), "give the wording for both follow-ups");
  // The first pair has a message one character over 4000, the second a subject of spaces alone;
  // one bad entry refuses the pair though the other is good.
  for (Json bad : {Json::array({{{"subject", "S"}, {"body", std::string(4001, 'b')}}, {{"subject", "S2"}, {"body", "B2"}}}),
                   Json::array({{{"subject", "  "}, {"body", "B"}}, {{"subject", "S2"}, {"body", "B2"}}})})
    EXPECT_EQ(post(s, "quotes/templates", {{"Templates", bad}}).error(),
              "each follow-up needs a subject and a message (up to 4000 characters)");
  Json two = Json::array({{{"subject", "Hello {QuoteNo}"}, {"body", "B1"}}, {{"subject", "Again {QuoteNo}"}, {"body", "B2"}}});
  ASSERT_EQ(post(s, "quotes/templates", {{"Templates", two}}).status, 200);
  EXPECT_EQ(post(s, "quotes/templates", Json::object()).body["templates"], two);

  // The saved wording is what goes.
  a = post(s, "quotes/send", {{"DB", "paldbDEMO2"}, {"Days", 730}, {"Docs", {doc}}});
  // Works only because the decision on doc was removed above: with it in place the answer would be
  // that no follow-up is due.
  ASSERT_EQ(a.body["sent"], 1) << a.body.dump();
  auto got = servers_.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["subject"], "Hello " + doc);
}

TEST_F(Quotes, OverridesAreForITAndCheckedBeforeTheyAreSaved) {
  auto set = [&](Json body) {
    if (!body.contains("DB")) body["DB"] = "paldbDEMO1";
    return post(s, "quotes/data/set", body);
  };
  // Reads the stored override directly, so the checks do not lean on the route that wrote it.
  auto saved = [&](const std::string& db, const std::string& area) {
    return (*client()->Store())->SchemaMap(base::Ctx::Background(), db, area);
  };
  // The lower-case area and the spaced, mixed-case field are brought to QT_HEAD and TABLE before
  // they are stored.
  Answer a = set({{"Area", "qt_head"}, {"Field", " tablE "}, {"Value", "tblQuote"}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body, (Json{{"ok", true}}));
  EXPECT_EQ(saved("paldbDEMO1", "QT_HEAD")["TABLE"], "tblQuote");
  EXPECT_EQ(set({{"Area", "QT_HEAD"}, {"Field", "TABLE"}, {"Value", "tbl Quote"}}).error(),
            "\"tbl Quote\" is not a table or column name");
  EXPECT_EQ(set({{"Area", "QT_HEAD"}, {"Field", "ta-ble"}, {"Value", "x"}}).error(), "\"x\" is not a table or column name");
  EXPECT_EQ(set({{"Area", "xx"}, {"Field", "TABLE"}, {"Value", "x"}}).error(), "unknown area \"xx\"");
  // TYPEVALUES takes a list of values and not a name, so the space that is refused in a table name
  // is allowed here, while a slash is not.
  ASSERT_EQ(set({{"Area", "QT_HEAD"}, {"Field", "TYPEVALUES"}, {"Value", "QUO, 4"}}).status, 200);
  EXPECT_EQ(saved("paldbDEMO1", "QT_HEAD")["TYPEVALUES"], "QUO, 4");
  EXPECT_EQ(set({{"Area", "QT_HEAD"}, {"Field", "TYPEVALUES"}, {"Value", "QUO/4"}}).error(),
            "use letters, digits and commas only");
  // All stores the override for the other companies too: it is sent for paldbDEMO1 and read back
  // for paldbDEMO2.
  ASSERT_EQ(set({{"Area", "SO_HEAD"}, {"Field", "CLOSEDVALUES"}, {"Value", "3;4"}, {"All", true}}).status, 200);
  EXPECT_EQ(saved("paldbDEMO2", "SO_HEAD")["CLOSEDVALUES"], "3;4");
  // An empty value removes the override.
  ASSERT_EQ(set({{"Area", "QT_HEAD"}, {"Field", "TABLE"}, {"Value", ""}}).status, 200);
  EXPECT_EQ(saved("paldbDEMO1", "QT_HEAD").count("TABLE"), 0u);

  // Everyday users: refused for any well-formed body, and held to their companies elsewhere.
  s.app->setSession(Session{.User = "clerk", .Allowed = std::set<std::string>{"PALDBDEMO2"}});
  // The user may not open paldbDEMO1 either, yet the answer is about the administrator, so that
  // right is checked before the company.
  EXPECT_EQ(set({{"Area", "QT_HEAD"}, {"Field", "TABLE"}, {"Value", "tblQuote"}}).error(),
            "only a SQL administrator (e.g. sa) can change which tables and columns are read");
  a = post(s, "quotes/list", {{"DB", "paldbDEMO1"}, {"Kind", "QUOTE"}, {"Days", 30}});
  EXPECT_EQ(a.error(), "you are not a Klipboard user in paldbDEMO1 - ask your Klipboard administrator to add you");
}

}  // namespace
}  // namespace lumeo::server

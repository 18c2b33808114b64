// The branding routes of Setup over HTTP against the stand-in SQL Server with the sample companies
// (hosted mode: the settings file is the store): the one-company rule, the administrator guard,
// the logo checks, and a statement of one company carrying what was saved.
#include <gtest/gtest.h>

#include <fstream>

#include "base/encoding.h"
#include "base/files.h"
#include "base/strings.h"
#include "platform/platform.h"
#include "sample_session.h"
#include "support/run_command.h"
#include "support/sqlstandin.h"

namespace lumeo::server {
namespace {

using lumeo::testing::CommandOutput;

// When no reply arrives the status stays 0 and the body null, so a check for 200 fails instead of
// reading a made-up answer.
struct Answer {
  int status = 0;
  Json body;
  // The check for the key has to come first, because indexing a const Json by a missing key is
  // undefined. An answer without an error gives "".
  std::string error() const { return body.is_object() && body.contains("error") ? body["error"].get<std::string>() : ""; }
};

// Tests change and read branding through post, as a browser would, then check the outcome with
// settings and recordRow, which use the app's own connection and so do not depend on the routes
// under test.
class Branding : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion in a helper only leaves that helper; the wrapper makes SetUp stop as well.
    ASSERT_NO_FATAL_FAILURE(ConnectSample(s));
    // Tests that save without calling setSession first rely on starting as an administrator.
    ASSERT_TRUE(s.app->session() && s.app->session()->Admin);
    OpenNothing();
  }
  void TearDown() override { platform::SetStarter(nullptr); }

  Answer post(const std::string& route, const Json& body) {
    httplib::Client c = s.client();
    c.set_read_timeout(300, 0);
    auto r = c.Post("/api/" + route, s.auth(), base::DumpJson(body), "application/json");
    if (!r) return {};
    // A reply that is not JSON keeps its status and gets a null body.
    return {r->status, base::ParseJson(r->body).value_or(Json())};
  }
  // The keys come back with their prefix, e.g. "Brand.PALDBDEMO1", with the company in capitals
  // however the request spelled it. A failed read gives an empty map.
  std::map<std::string, std::string> settings(const std::string& prefix) {
    return (*s.app->conn())->Settings(base::Ctx::Background(), prefix).value_or(std::map<std::string, std::string>{});
  }
  // The company record read here with a query of its own.
  std::vector<std::string> recordRow(const std::string& db) {
    // The column order matters to the caller: 0 is the name, 1 to 4 the address, 5 the phone, 6
    // the email and 7 the VAT number.
    auto row = (*s.app->conn())->M.QueryRow(base::Ctx::Background(),
        "SELECT strName, strAddress1, strAddress2, strAddress3, strAddress4, strPhone, strEmail, strVATNo FROM " + db +
        ".dbo.tblCompany");
    EXPECT_TRUE(row);
    std::vector<std::string> out;
    // EXPECT_TRUE does not stop the function, so the loop tests row again before using it.
    for (size_t i = 0; row && i < 8; i++) out.push_back(base::Trim(row->GetOr<std::string>(i, "")));
    return out;
  }

  Served s;
};

std::string pngLogo() {
  return "data:image/png;base64," +
         base::Base64Encode(base::ReadFile(std::string(LUMEO_FIXTURES) + "/images/logo-200x100.png").value_or(""));
}

TEST_F(Branding, GetAnswersOneCompanyWithItsRecordsLetterhead) {
  // Every way of not naming exactly one company gets the same refusal: the word in either case,
  // lists with either separator, and blank text.
  for (const char* db : {"ALL", "all", "paldbDEMO1;paldbDEMO2", "paldbDEMO1,paldbDEMO2", "", "  "}) {
    SCOPED_TRACE(db);
    EXPECT_EQ(post("brand/get", Json{{"db", db}}).error(), "choose one company");
  }
  Answer a = post("brand/get", Json{{"db", "paldbDEMO1"}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["db"], "paldbDEMO1");
  EXPECT_EQ(a.body["brand"]["name"], "");
  EXPECT_EQ(a.body["logo"], "");
  std::vector<std::string> rec = recordRow("paldbDEMO1");
  // The expected lines follow the record's order and skip empty fields, so a company without a
  // second address line gets no gap. Only phone, email and VAT number carry a label.
  std::vector<std::string> want;
  for (int i = 1; i <= 4; i++)
    if (!rec[i].empty()) want.push_back(rec[i]);
  if (!rec[5].empty()) want.push_back("Tel: " + rec[5]);
  if (!rec[6].empty()) want.push_back("Email: " + rec[6]);
  if (!rec[7].empty()) want.push_back("VAT/BP: " + rec[7]);
  // Guards against a sample record so bare that the comparison below would prove little.
  ASSERT_GT(want.size(), 2u);
  EXPECT_EQ(a.body["klipboard"], Json({{"db", "paldbDEMO1"}, {"name", rec[0]}, {"lines", want}}));

  // A user limited to one company has "ALL" mean that one, and nothing else.
  s.app->setSession(Session{.User = "clerk", .Allowed = std::set<std::string>{"PALDBDEMO2"}, .DBs = {"paldbDEMO2"}});
  // Allowed holds the name in capitals while DBs holds it as spelled; the answer must use the
  // spelling of DBs.
  a = post("brand/get", Json{{"db", "ALL"}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["db"], "paldbDEMO2");
  EXPECT_EQ(post("brand/get", Json{{"db", "paldbDEMO1"}}).error(), "you are not a Klipboard user in paldbDEMO1");
}

TEST_F(Branding, OnlyAnAdministratorOrAnOpenSessionSaves) {
  Json body = {{"db", "paldbDEMO1"}, {"brand", {{"name", "Demo Brand"}, {"address", {" PO Box 9 ", "", "Harare "}}}},
               {"logo", pngLogo()}};
  // An everyday user who may open the company is refused before anything is written.
  s.app->setSession(Session{.User = "clerk", .Allowed = std::set<std::string>{"PALDBDEMO1"}, .DBs = {"paldbDEMO1"}});
  EXPECT_EQ(post("brand/save", body).error(), "only a SQL administrator (e.g. sa) can change company branding");
  // Both stores are read, since a refusal that came after the first write would leave one of them
  // filled.
  EXPECT_TRUE(settings("Brand.").empty());
  EXPECT_TRUE(settings("Logo.").empty());

  // Where no sign-in is required the save is the administrator's.
  s.app->setSession(Session{.User = "reporting"});
  // The body is the one just refused; only the session differs.
  Answer a = post("brand/save", body);
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body, Json({{"ok", true}}));
  Json saved = base::ParseJson(settings("Brand.")["Brand.PALDBDEMO1"]).value_or(Json());
  EXPECT_EQ(saved["name"], "Demo Brand");
  // Address lines are trimmed and empty ones dropped: three entries went in and two are kept.
  EXPECT_EQ(saved["address"], Json({"PO Box 9", "Harare"}));
  // The recorded name is a fixed word here, not the session's User "reporting"; a signed-in
  // administrator is recorded by User, as checked further down.
  EXPECT_EQ(saved["updatedBy"], "administrator");
  EXPECT_EQ(settings("Logo.")["Logo.PALDBDEMO1"], pngLogo());

  s.app->setSession(Session{.User = "SQL administrator (sa)", .Admin = true});
  ASSERT_EQ(post("brand/save", Json{{"db", "paldbDEMO1"}, {"brand", {{"phone", "555"}}}}).status, 200);
  saved = base::ParseJson(settings("Brand.")["Brand.PALDBDEMO1"]).value_or(Json());
  EXPECT_EQ(saved["updatedBy"], "SQL administrator (sa)");
  EXPECT_EQ(saved["name"], "");  // the record is replaced whole
  EXPECT_EQ(settings("Logo.")["Logo.PALDBDEMO1"], pngLogo());  // a body without a logo leaves it
}

TEST_F(Branding, ARefusedLogoKeepsTheOldOneAndTheBrandingSavedBeforeIt) {
  ASSERT_EQ(post("brand/save", Json{{"db", "paldbDEMO2"}, {"logo", pngLogo()}}).status, 200);
  // One request carries a good brand and a bad logo. The save is not all or nothing: "Gold" is
  // stored although the request answers with an error, and the earlier logo stays.
  Answer a = post("brand/save", Json{{"db", "paldbDEMO2"}, {"brand", {{"name", "Gold"}}},
                                     {"logo", "data:image/gif;base64,R0lGODlhAQABAAAAACw="}});
  EXPECT_EQ(a.error(), "use a PNG or JPG picture");
  EXPECT_EQ(settings("Logo.")["Logo.PALDBDEMO2"], pngLogo());
  a = post("brand/get", Json{{"db", "paldbDEMO2"}});
  EXPECT_EQ(a.body["brand"]["name"], "Gold");
  EXPECT_EQ(a.body["logo"], pngLogo());
  // An empty logo removes the stored one, unlike a body with no logo key, which leaves it alone.
  ASSERT_EQ(post("brand/save", Json{{"db", "paldbDEMO2"}, {"logo", ""}}).status, 200);
  EXPECT_EQ(post("brand/get", Json{{"db", "paldbDEMO2"}}).body["logo"], "");
}

TEST_F(Branding, AStatementOfOneCompanyCarriesTheSavedLetterheadAndLogo) {
  if (!platform::IsStandIn()) GTEST_SKIP() << "Linux-only: it reads the PDF back with poppler-utils, a Linux program";
  ASSERT_EQ(post("brand/save", Json{{"db", "paldbDEMO1"},
                                    {"brand", {{"name", "Demo Brand"}, {"address", {"PO Box 9"}}, {"taxNo", "TIN 77"}}},
                                    {"logo", pngLogo()}})
                .status,
            200);
  // The company is given by its name, while the branding was saved under its database, so the
  // statement has to get from one to the other.
  Json p = {{"statement", "IS_IFRS"}, {"columns", "SINGLE"}, {"startDate", "2025-01-01"}, {"finishDate", "2025-12-31"},
            {"company", "Demo Trading (Pvt) Ltd"}};
  Answer a = post("statement", p);
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["companyLabel"], "Demo Brand");
  // The tax number follows the address without a label, and brand fields that were not saved add
  // no empty lines.
  EXPECT_EQ(a.body["letterhead"], Json({"PO Box 9", "TIN 77"}));
  EXPECT_EQ(a.body["logo"], pngLogo());

  // The document itself: the name and lines on the page, and the logo as its one picture.
  a = post("statement/export", Json{{"params", p}, {"format", "pdf"}});
  ASSERT_EQ(a.status, 200) << a.error();
  std::string pdf = a.body["path"];
  // The dash sends the text to standard output, where CommandOutput can collect it.
  std::string text = CommandOutput("pdftotext -layout '" + pdf + "' - 2>/dev/null");
  for (const char* want : {"Demo Brand", "PO Box 9", "TIN 77"}) EXPECT_NE(text.find(want), std::string::npos) << want;
  std::string images = CommandOutput("pdfimages -list '" + pdf + "' 2>/dev/null");
  // The list prints width and height in padded columns, so the spaces are part of the match: 200
  // wide, 100 high, the fixture's size.
  EXPECT_NE(images.find(" 200   100 "), std::string::npos) << images;

  for (const char* choice : {"ALL", "G:Nobody"}) {
    // Only the company changes between the requests, so a missing logo can only come from the
    // choice.
    p["company"] = choice;
    a = post("statement", p);
    if (a.status != 200) continue;  // an unknown group may be refused; it must not be branded either way
    EXPECT_FALSE(a.body.contains("logo")) << choice;
    EXPECT_NE(a.body["companyLabel"], "Demo Brand") << choice;
  }
}

}  // namespace
}  // namespace lumeo::server

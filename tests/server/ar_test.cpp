// The receivables and payables routes over HTTP against the stand-in SQL Server with the sample
// companies (hosted mode, the settings file as the store): the ageing against the sample
// generator's own ageing (ageing.tsv) and balance sheet (expected.tsv), the exports read back by
// outside readers, contacts and follow-up notes saved and read back, and the schema check.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "base/encoding.h"
#include "base/files.h"
#include "base/money.h"
#include "base/strings.h"
#include "platform/platform.h"
#include "kdb/odbc.h"
#include "sample_session.h"
#include "support/private_standin.h"
#include "support/run_command.h"
#include "support/sqlstandin.h"

namespace lumeo::server {
namespace {

using lumeo::testing::CommandOutput;

namespace fs = std::filesystem;

using Answer = ApiAnswer;
// The two helpers differ in the body they pass on: a pointer to the JSON here, and null for the
// reads below.
Answer post(const Served& s, const std::string& route, const Json& body) { return CallApi(s, route, &body, 300); }
Answer get(const Served& s, const std::string& route) { return CallApi(s, route, nullptr, 300); }

// Lines of a tab-separated file of the sample beside the scripts, without its header.
std::vector<std::vector<std::string>> tsv(const std::string& name) {
  std::vector<std::vector<std::string>> out;
  std::ifstream in(std::string(SAMPLE_DIR) + "/" + name);
  // EXPECT rather than ASSERT, as the function returns a value. A missing file gives an empty
  // list, which callers catch with their own check for emptiness.
  EXPECT_TRUE(in) << SAMPLE_DIR << "/" << name;
  std::string line;
  // Drops the header line before the loop, which then leaves out the lines starting with # too.
  std::getline(in, line);
  while (std::getline(in, line))
    if (!line.starts_with("#")) out.push_back(base::Split(line, "\t"));
  return out;
}

// ageing.tsv of one company and side: key -> amount text, and the as-at day.
std::map<std::string, std::string> ageing(const std::string& db, const std::string& side, std::string& asAt) {
  // A row holds the company, the side, the as-at day, the key and the amount. Rows with another
  // number of columns are passed over. When nothing matches, asAt keeps the value the caller gave
  // it.
  std::map<std::string, std::string> out;
  for (const auto& c : tsv("ageing.tsv"))
    if (c.size() == 5 && c[0] == db && c[1] == side) {
      out[c[3]] = c[4];
      asAt = c[2];
    }
  return out;
}

// Turns an amount into text with two decimals, 250 into "250.00", so that it can be compared with
// the sample's text without the small errors of binary fractions.
std::string cents(const Json& v) { return base::Decimal::FromDouble(v.get<double>()).ToString(2); }

// A fresh server for each test, connected to the sample companies before the test body starts.
class Ledgers : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed connection ends the set-up here, so the cause is reported rather than a row of
    // follow-up errors.
    ASSERT_NO_FATAL_FAILURE(ConnectSample(s));
    OpenNothing();
  }
  // Resets the platform's starter, so that nothing installed for one test carries over into the
  // next.
  void TearDown() override { platform::SetStarter(nullptr); }

  fs::path exports() const { return s.folders.tmp / "exports"; }
  size_t exported() const {
    // The folder may not exist before the first export. That counts as no files, where the
    // directory iterator would throw.
    if (!fs::exists(exports())) return 0;
    return std::distance(fs::directory_iterator(exports()), fs::directory_iterator());
  }
  // Returns a pointer into the ledger that was passed in, or null. It holds only as long as that
  // ledger is neither changed nor replaced.
  const Json* partyOf(const Json& ledger, const std::string& account) {
    for (const Json& p : ledger["parties"])
      if (p["account"] == account) return &p;
    return nullptr;
  }

  Served s;
};

TEST_F(Ledgers, AgeingAndControlFigureAgreeWithTheGenerator) {
  std::string asAt;
  // Fills in asAt as well, and the request below uses it, so that the server and the generator age
  // the items at the same day.
  auto want = ageing("paldbDEMO1", "AR", asAt);
  // With an empty map each lookup below would compare against an empty string, so a missing sample
  // is reported here first.
  ASSERT_FALSE(want.empty());
  Answer a = get(s, "ledger?side=AR&db=paldbDEMO1&asAt=" + asAt);
  ASSERT_EQ(a.status, 200) << a.error();
  // Refers into the answer and is valid only until a is assigned again for the payables.
  const Json& l = a.body["ledger"];
  EXPECT_EQ(l["side"], "AR");
  EXPECT_EQ(l["asAt"], asAt);
  // The six buckets, in order, are the keys B0 to B5 of the generator.
  for (int i = 0; i < 6; i++) EXPECT_EQ(cents(l["totals"][i]), want["B" + std::to_string(i)]) << "bucket " << i;
  EXPECT_EQ(cents(l["total"]), want["TOTAL"]);
  // Comparing the count as well catches a customer that is missing or too many, which the loop
  // over the parties returned would not show.
  ASSERT_EQ(std::to_string(l["parties"].size()), want["PARTIES"]);
  // An account the generator does not know gives an empty string, which does not match an amount.
  for (const Json& p : l["parties"]) EXPECT_EQ(cents(p["total"]), want["PARTY " + p["account"].get<std::string>()]);
  ASSERT_TRUE(a.body.contains("glLine")) << a.body.dump().substr(0, 300);
  EXPECT_EQ(a.body["glLine"]["code"], "TOR");

  // Payables, asked for in lower case, at a month end of the generator's balance sheet: the open
  // items are those of today, and the control figure is the balance sheet's at that date.
  std::string apAsAt;
  // The day filled in here is not used for the request, which asks for the month end of the
  // balance sheet instead.
  auto ap = ageing("paldbDEMO1", "AP", apAsAt);
  std::string top;
  // The figure is the eighth column of the row for this company, date, statement and code, taken
  // from the line "~TOTAL".
  for (const auto& c : tsv("expected.tsv"))
    if (c.size() == 8 && c[0] == "paldbDEMO1" && c[3] == "2026-11-30" && c[4] == "BS_IFRS" && c[5] == "TOP" &&
        c[6] == "~TOTAL")
      top = c[7];
  ASSERT_FALSE(top.empty());
  a = get(s, "ledger?side=ap&db=paldbDEMO1&asAt=2026-11-30");
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["ledger"]["side"], "AP");
  EXPECT_EQ(cents(a.body["ledger"]["total"]), ap["TOTAL"]);
  EXPECT_EQ(a.body["glLine"]["code"], "TOP");
  EXPECT_EQ(cents(a.body["glLine"]["value"]), top);

  // A company the user may not open is refused before anything is read.
  s.app->setSession(Session{.User = "clerk", .Allowed = std::set<std::string>{"PALDBDEMO2"}, .DBs = {"paldbDEMO2"}});
  a = get(s, "ledger?side=AR&db=paldbDEMO1");
  EXPECT_EQ(a.status, 400);
  EXPECT_TRUE(a.error().starts_with("you are not a Klipboard user in paldbDEMO1")) << a.error();
}

// A company whose general ledger cannot be read (no tblAccounts: only the receivables tables are
// there) has no control figure: the ledger comes without one, and the answer says why, rather
// than a nil figure and a difference that blames the mapping.
TEST(ControlFigure, LeftOutWhenTheLedgerCannotBeRead) {
  // A server of its own, because the test creates a database on it. It is declared before Served
  // and so is still there while Served is being destroyed.
  testsupport::PrivateStandIn server;
  Served s;
  const testsupport::StandIn& si = server.get();
  ASSERT_NO_FATAL_FAILURE(ConnectOwnServer(s, si));
  base::Ctx cx = base::Ctx::Background().WithTimeout(std::chrono::minutes(5));
  // A connection of the test's own to master, from which the new database can be created.
  kdb::DB master = kdb::DB::Open(kdb::OdbcConnector(si.OdbcConnectionString("master"), std::chrono::seconds(20)));
  // The order matters: the database comes before its tables, and each table before the rows put
  // into it. The statements are run one at a time, so a failure can name the one that caused it.
  for (const char* sql :
       {"CREATE DATABASE paldbNoGL",
        "CREATE TABLE paldbNoGL.dbo.tblCompany (strName nvarchar(100) NOT NULL, dteYearStarts datetime NULL)",
        "INSERT INTO paldbNoGL.dbo.tblCompany VALUES (N'No Ledger Co', '20260101')",
        "CREATE TABLE paldbNoGL.dbo.tblCurrency (strCurrency nvarchar(10) NOT NULL, bitHome bit NOT NULL)",
        "INSERT INTO paldbNoGL.dbo.tblCurrency VALUES (N'USD', 1)",
        // The journals are there (a company to the statement procedure), their accounts are not.
        "CREATE TABLE paldbNoGL.dbo.tblJournal (lngJourID int NOT NULL, dteJournalDate datetime NOT NULL)",
        "CREATE TABLE paldbNoGL.dbo.tblJournalEnt (lngJourEntID int NOT NULL, lngJourID int NOT NULL, intGLNumber int "
        "NOT NULL, intDept int NULL, strCurrency nvarchar(10) NULL, decDebits decimal(19,4) NOT NULL, decCredits "
        "decimal(19,4) NOT NULL, decDebitsF decimal(19,4) NOT NULL, decCreditsF decimal(19,4) NOT NULL, decExchange "
        "decimal(19,8) NOT NULL)",
        "CREATE TABLE paldbNoGL.dbo.tblCustomer (strCustID nvarchar(20) NOT NULL, strCustDesc nvarchar(100) NULL)",
        "INSERT INTO paldbNoGL.dbo.tblCustomer VALUES (N'A1', N'Alpha')",
        "CREATE TABLE paldbNoGL.dbo.tblCustTrans (strCustID nvarchar(20) NOT NULL, strInvoiceNo nvarchar(20) NOT NULL, "
        "dteInvDate datetime NULL, dteDueDate datetime NULL, intTransType int NOT NULL, decInvAmount decimal(19,4) NOT "
        "NULL, decBalance decimal(19,4) NOT NULL, strCurrency nvarchar(10) NULL, bitVoid bit NOT NULL)",
        "INSERT INTO paldbNoGL.dbo.tblCustTrans VALUES (N'A1', N'INV1', '20261101', '20261201', 1, 250, 250, N'USD', 0)"}) {
    auto done = master.Exec(cx, sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().text();
  }
  master.Close();

  // The one invoice, of 250, is dated 1 November and due on 1 December, so on 18 December it is
  // open and 17 days over.
  Answer a = get(s, "ledger?side=AR&db=paldbNoGL&asAt=2026-12-18");
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(cents(a.body["ledger"]["total"]), "250.00");
  EXPECT_FALSE(a.body.contains("glLine")) << a.body["glLine"];
  // Reads a missing warning as an empty string, so that the check below fails with a clear message
  // instead of an exception.
  const std::string why = a.body.value("glWarning", "");
  EXPECT_TRUE(why.starts_with("The balance sheet could not be read, so the ledger is not checked against it: "
                              "paldbNoGL: "))
      << why;
  // The warning has to name the table that could not be read, not just the company.
  EXPECT_NE(why.find("tblAccounts"), std::string::npos) << why;
}

TEST_F(Ledgers, ExportsReadBack) {
  if (!platform::IsStandIn()) GTEST_SKIP() << "Linux-only: it reads the exports back with poppler-utils and openpyxl, Linux programs";
  std::string asAt;
  auto want = ageing("paldbDEMO1", "AR", asAt);
  Answer a = post(s, "ledger/export", Json{{"side", "AR"}, {"db", "paldbDEMO1"}, {"asAt", asAt}, {"format", "pdf"}});
  ASSERT_EQ(a.status, 200) << a.error();
  std::string path = a.body["path"];
  // Asserted, as the reader below needs a PDF at this path. The name ends with the as-at day asked
  // for, not the day of the export.
  ASSERT_TRUE(path.ends_with(" " + asAt + ".pdf")) << path;
  EXPECT_TRUE(fs::path(path).filename().string().starts_with("Accounts Receivable ageing - ")) << path;
  // The -layout option keeps the columns of the page in place, and messages of the tool are
  // dropped so that only the page's text is searched.
  std::string text = CommandOutput("pdftotext -layout '" + path + "' - 2>/dev/null");
  EXPECT_NE(text.find("Accounts Receivable ageing"), std::string::npos) << text.substr(0, 500);
  EXPECT_NE(text.find("Over 120 days"), std::string::npos);
  // The generator's total is plain text, so it goes through the formatter used for printed amounts
  // before it is looked for in the page.
  EXPECT_NE(text.find(base::FormatAmount(std::stod(want["TOTAL"]))), std::string::npos) << text.substr(0, 2000);

  // "PDF" in capitals is no PDF; the open items as a workbook: one row per document, the total of
  // the home-currency column the ledger's.
  a = post(s, "ledger/export",
           Json{{"Side", "AR"}, {"DB", "paldbDEMO1"}, {"AsAt", asAt}, {"Format", "PDF"}, {"Detail", true}});
  ASSERT_EQ(a.status, 200) << a.error();
  path = a.body["path"];
  ASSERT_TRUE(path.ends_with(".xlsx")) << path;
  const fs::path py = s.folders.tmp / "sheet.py";
  // The stream is a temporary, so the script is written out and closed by the end of this
  // statement, before Python opens it. The script finds the heading row by "Customer", takes the
  // filled rows after it except "Total" as documents, and adds up their column 10, the
  // home-currency amount.
  std::ofstream(py) << R"(
import json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
rows = [[c.value for c in r] for r in ws.iter_rows()]
head = next(i for i, r in enumerate(rows) if r[0] == "Customer")
body = [r for r in rows[head + 1:] if r[0] not in (None, "Total") and len(r) > 1 and r[1] is not None]
print(json.dumps({"title": rows[0][0], "headers": rows[head], "items": len(body),
                  "open": round(sum(r[10] for r in body), 2)}))
)";
  // Error output is joined to the result, so a Python failure shows up in the message of the check
  // below.
  std::string out = CommandOutput("/usr/bin/python3 '" + py.string() + "' '" + path + "' 2>&1");
  auto sheet = base::ParseJson(out);
  ASSERT_TRUE(sheet && sheet->is_object()) << out.substr(0, 600);
  EXPECT_TRUE((*sheet)["title"].get<std::string>().starts_with("Accounts Receivable ageing - "));
  EXPECT_EQ((*sheet)["headers"].size(), 11u);
  EXPECT_EQ(cents((*sheet)["open"]), want["TOTAL"]);
  EXPECT_GT((*sheet)["items"].get<int>(), 14);

  // With an e-mail nothing is saved, also when the e-mail fails.
  size_t before = exported();
  a = post(s, "ledger/export", Json{{"Side", "AR"}, {"DB", "paldbDEMO1"}, {"email", {{"to", "boss@example.com"}}}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(exported(), before);
}

TEST_F(Ledgers, ContactsSavedAndLaidOverTheLedger) {
  Answer a = get(s, "ledger?side=AR&db=paldbDEMO1");
  ASSERT_EQ(a.status, 200) << a.error();
  // A copy, because the answer it comes from is replaced by the next request.
  const std::string account = a.body["ledger"]["parties"][0]["account"];
  // The blanks around the name and after the job, the capital in the job and the empty second row
  // should all be gone when the contact is read back.
  Json people = Json::array({{{"name", " Ann "}, {"email", "ann@x.co"}, {"job", "Accountant "}, {"chase", ""}},
                             {{"name", ""}, {"email", ""}, {"job", ""}, {"chase", ""}}});
  Json bad = Json::array({{{"name", "Bob"}, {"email", "bob@x.co"}, {"job", "cfo"}, {"chase", ""}}});
  a = post(s, "ar/contact", Json{{"DB", "paldbDEMO1"}, {"Account", account}, {"Email", "x@y.co"}, {"People", bad}});
  EXPECT_EQ(a.error(), "unknown job for Bob");
  // The account and the address are sent with blanks around them. The contact has to be found
  // again under the plain account.
  a = post(s, "ar/contact", Json{{"DB", "paldbDEMO1"}, {"Account", " " + account + " "}, {"Email", " books@cust.co "},
                                 {"CC", "boss@cust.co"}, {"Exclude", true}, {"People", people}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body, Json({{"ok", true}}));
  // This request names no e-mail address, so a partial save would also lose the one stored before,
  // which is checked below.
  a = post(s, "ar/contact", Json{{"DB", "paldbDEMO1"}, {"Account", account}, {"People", bad}});
  EXPECT_EQ(a.status, 400) << "a refused list leaves the saved contact as it was";

  a = get(s, "ledger?side=AR&db=paldbDEMO1");
  ASSERT_EQ(a.status, 200) << a.error();
  const Json* p = partyOf(a.body["ledger"], account);
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)["email"], "books@cust.co");
  EXPECT_EQ((*p)["cc"], "boss@cust.co");
  EXPECT_EQ((*p)["exclude"], true);
  // The empty row was not stored.
  ASSERT_EQ((*p)["people"].size(), 1u);
  EXPECT_EQ((*p)["people"][0]["name"], "Ann");
  EXPECT_EQ((*p)["people"][0]["job"], "accountant");

  a = post(s, "ar/contact", Json{{"DB", "paldbDEMO1"}, {"Account", account}, {"Email", "not an address"}});
  ASSERT_EQ(a.status, 200) << "the customer's own e-mail text is kept as typed: " << a.error();
  // The literal becomes a JSON text value, not an object, so the route has nothing to read its
  // fields from.
  a = post(s, "ar/contact", "{");
  EXPECT_TRUE(a.error().starts_with("bad request")) << a.error();
}

TEST_F(Ledgers, NotesThreadStateAndFollowUps) {
  Answer a = get(s, "ledger?side=AR&db=paldbDEMO1");
  ASSERT_EQ(a.status, 200) << a.error();
  std::string account;
  // Goes through the whole list, so the last overdue customer is the one used. The others stay
  // without notes, which the follow-up list needs below.
  for (const Json& p : a.body["ledger"]["parties"])
    if (p["overdue"].get<double>() > 0) account = p["account"];
  ASSERT_FALSE(account.empty());

  // A note that must be refused, with the exact message. None of them may leave a note behind, as
  // exactly two are expected later.
  struct Refusal {
    Json body;
    std::string error;
  };
  const Refusal refusals[] = {
      {{{"DB", "paldbDEMO1"}, {"Account", " "}, {"Kind", "called"}, {"Text", "x"}}, "choose a customer"},
      {{{"DB", "paldbDEMO1"}, {"Account", account}, {"Kind", "reminder"}, {"Text", "x"}}, "choose what happened"},
      {{{"DB", "paldbDEMO1"}, {"Account", account}, {"Kind", "promise"}, {"Text", ""}}, "enter the date they promised to pay"},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(post(s, "ar/notes", r.body).error(), r.error);

  // The kind is sent in capitals and comes back in lower case. An empty document puts the hold on
  // the customer rather than on one invoice.
  a = post(s, "ar/notes", Json{{"DB", "paldbDEMO1"}, {"Account", account}, {"Kind", "HOLD"}, {"Doc", ""}, {"Text", "in dispute"}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["kind"], "hold");
  EXPECT_GT(a.body["seq"].get<int64_t>(), 0);
  EXPECT_FALSE(a.body["by"].get<std::string>().empty());
  // A day so far ahead that the promise is still active whenever the test runs. The note needs no
  // text as long as the date is given, and the currency is stored in capitals.
  a = post(s, "ar/notes", Json{{"DB", "paldbDEMO1"}, {"Account", account}, {"Kind", "promise"}, {"PromiseDate", "2999-01-31"},
                               {"PromiseAmount", 120.5}, {"PromiseCurrency", "usd"}, {"Text", ""}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["promiseCurrency"], "USD");

  a = get(s, "ar/notes?db=paldbDEMO1&account=" + account);
  ASSERT_EQ(a.status, 200) << a.error();
  ASSERT_EQ(a.body["notes"].size(), 2u);
  // The notes come in the order they were written, so the hold is first.
  EXPECT_EQ(a.body["notes"][0]["kind"], "hold");
  // Holds are kept by document number, so the one made without a document is found under the empty
  // key.
  EXPECT_EQ(a.body["state"]["holds"][""]["text"], "in dispute");
  EXPECT_EQ(a.body["state"]["promise"]["promiseDate"], "2999-01-31");
  EXPECT_EQ(a.body["promiseActive"], true);
  EXPECT_EQ(a.body["kinds"]["cancel"], "Promise cancelled");
  EXPECT_EQ(a.body["jobs"][6], Json({{"Code", ""}, {"Name", "Job not stated"}}));
  a = get(s, "ar/notes?db=paldbDEMO1&account=NOBODY");
  ASSERT_EQ(a.status, 200) << a.error();
  // A customer without notes is no error, but the state and the list are null rather than empty.
  // Code reading the answer has to allow for that.
  EXPECT_TRUE(a.body["state"].is_null());
  EXPECT_TRUE(a.body["notes"].is_null());

  a = get(s, "ar/followups?db=paldbDEMO1");
  ASSERT_EQ(a.status, 200) << a.error();
  const Json& f = a.body["follow"];
  auto holds = [&](const char* list) {
    // A list may come as null instead of an empty array, and null is treated as no rows. The
    // choice yields a temporary, which the loop keeps alive until it ends.
    for (const Json& r : f[list].is_array() ? f[list] : Json::array())
      if (r["account"] == account) return true;
    return false;
  };
  // A customer can stand in two lists at once: this one has both a hold and a promise. Having any
  // note at all keeps it out of the list of those never spoken to.
  EXPECT_TRUE(holds("onHold"));
  EXPECT_TRUE(holds("promised"));
  EXPECT_FALSE(holds("neverSpoken"));
  ASSERT_TRUE(f["neverSpoken"].is_array()) << "the other overdue customers have no notes";
  EXPECT_EQ(f["neverSpoken"][0]["standing"], "Overdue, no note yet");
  EXPECT_TRUE(a.body["ledger"]["parties"].is_array());
}

TEST_F(Ledgers, SchemaCheck) {
  // The side is sent in lower case, and the mapping in the answer names it in capitals.
  Answer a = get(s, "schema?db=paldbDEMO1&side=ap");
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["mapping"]["ok"], true);
  EXPECT_EQ(a.body["mapping"]["side"], "AP");
  EXPECT_EQ(a.body["areas"], Json::array({"AP_VEND", "AP_TRANS"}));
  EXPECT_TRUE(a.body["fields"]["master"].is_array());
  EXPECT_TRUE(a.body["overrides"]["trans"].is_object());
  ASSERT_TRUE(a.body["types"].is_array()) << a.body.dump().substr(0, 400);
  // The types were read, so the answer carries the list and no reason for its absence.
  EXPECT_FALSE(a.body.contains("typesError"));
}

}  // namespace
}  // namespace lumeo::server

namespace lumeo::server {
namespace {

// Inherits the connected sample server and the helpers of Ledgers. The tests registered for
// Ledgers are not run again for this class.
class Schema : public Ledgers {
 protected:
  // What openpyxl makes of a workbook: {sheet: [[cell values]]}.
  Json sheets(const std::string& path) {
    const fs::path py = s.folders.tmp / "sheets.py";
    // The default=str argument turns values that JSON has no form for, such as dates, into text,
    // where the dump would otherwise fail.
    std::ofstream(py) << R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(json.dumps({ws.title: [[c.value for c in r] for r in ws.iter_rows()] for ws in wb.worksheets}, default=str))
)";
    std::string out = CommandOutput("/usr/bin/python3 '" + py.string() + "' '" + path + "' 2>&1");
    auto j = base::ParseJson(out);
    EXPECT_TRUE(j && j->is_object()) << out.substr(0, 400);
    // A script that failed gives an empty object, so the calling test goes on to its own checks
    // instead of reading a missing value.
    return j ? *j : Json::object();
  }
  // A workbook made by openpyxl from rows of the sheet of that name, as base64.
  std::string workbook(const std::string& sheet, const Json& rows) {
    const fs::path py = s.folders.tmp / "make.py", out = s.folders.tmp / "made.xlsx";
    std::ofstream(py) << R"(
import json, sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = sys.argv[1]
for r in json.loads(sys.argv[2]): ws.append(r)
wb.save(sys.argv[3])
)";
    // The rows travel as JSON inside single quotes on the command line, so neither the sheet name
    // nor a cell may contain a single quote.
    std::string err = CommandOutput("/usr/bin/python3 '" + py.string() + "' '" + sheet + "' '" + rows.dump() + "' '" + out.string() + "' 2>&1");
    // The script prints nothing when it succeeds, so any output is an error message.
    EXPECT_EQ(err, "");
    return base::Base64Encode(base::ReadFile(out.string()).value_or(""));
  }
  // Asks the server again instead of relying on the answer to the save, so the tests see what was
  // really stored. The field names in the result are in capitals.
  Json overrides(const std::string& db, const char* side, const char* part) {
    Answer a = get(s, std::string("schema?db=") + db + "&side=" + side);
    EXPECT_EQ(a.status, 200) << a.error();
    return a.body["overrides"][part];
  }
};

TEST_F(Schema, OverridesOneByOne) {
  const Json base = {{"db", "paldbDEMO1"}, {"side", "AR"}};
  struct Refusal {
    Json extra;
    std::string error;
  };
  const Refusal refusals[] = {
      {{{"area", "trans"}, {"field", "Balance"}, {"column", " dec Balance "}}, "\"dec Balance\" is not a column name"},
      {{{"area", "AP_TRANS"}, {"field", "Balance"}, {"column", "decBalance"}}, "unknown area \"AP_TRANS\""},
      {{{"area", "trans"}, {"field", "CreditTypes"}, {"column", "2, 3!"}},
       "\"2, 3!\" is not a list of transaction types (for example 2,3)"},
      // Too long for its column: refused before it is read, never echoed whole.
      {{{"area", "trans"}, {"field", "CreditTypes"}, {"column", std::string(129, '2')}},
       "bad request: the column is longer than 128 characters"},
  };
  for (const Refusal& r : refusals) {
    // Each refusal starts from a copy of the common members, so nothing is left over from the one
    // before.
    Json b = base;
    b.update(r.extra);
    EXPECT_EQ(post(s, "schema/set", b).error(), r.error);
  }
  Json b = base;
  // The area may be written "trans", "ar_trans" or, further down, in capitals. Field names are
  // stored in capitals, so "Reference" is read back as "REFERENCE".
  b.update({{"area", "ar_trans"}, {"field", "Reference"}, {"column", "-"}});
  ASSERT_EQ(post(s, "schema/set", b).status, 200);
  EXPECT_EQ(overrides("paldbDEMO1", "AR", "trans")["REFERENCE"], "-");
  // The credit types are a list of type codes, as the screen's hint offers them.
  Json credit = base;
  // The blanks around the list are removed, and "2,3" is stored.
  credit.update({{"area", "trans"}, {"field", "CreditTypes"}, {"column", " 2,3 "}});
  // The second request belongs to the failure message and is sent only when the check has failed.
  ASSERT_EQ(post(s, "schema/set", credit).status, 200) << post(s, "schema/set", credit).error();
  EXPECT_EQ(overrides("paldbDEMO1", "AR", "trans")["CREDITTYPES"], "2,3");
  // An empty column takes the override away again.
  credit["column"] = "";
  ASSERT_EQ(post(s, "schema/set", credit).status, 200);
  // For every company: DEMO2 has no override of its own.
  b.update({{"area", "MASTER"}, {"field", "Phone"}, {"column", "strFax"}, {"all", true}});
  ASSERT_EQ(post(s, "schema/set", b).status, 200);
  EXPECT_EQ(overrides("paldbDEMO2", "AR", "master")["PHONE"], "strFax");
  // The member "all" is still set, so the override is removed for every company too.
  b.update({{"column", ""}});
  ASSERT_EQ(post(s, "schema/set", b).status, 200);
  EXPECT_FALSE(overrides("paldbDEMO2", "AR", "master").contains("PHONE"));

  // The same request was accepted a moment ago, so only the change of user can be the reason for
  // the refusal.
  s.app->setSession(Session{.User = "clerk", .Allowed = std::nullopt, .DBs = {}});
  EXPECT_EQ(post(s, "schema/set", b).error(), "only a SQL administrator (e.g. sa) can change the ledger columns");
}

TEST_F(Schema, WorkbookOutAndCorrectionsBackIn) {
  if (!platform::IsStandIn()) GTEST_SKIP() << "Linux-only: the workbooks are made and read with openpyxl, a Linux program";
  Answer a = post(s, "schema/export", Json{{"db", "paldbDEMO1"}, {"side", "ap"}});
  ASSERT_EQ(a.status, 200) << a.error();
  std::string path = a.body["path"];
  EXPECT_EQ(fs::path(path).filename(), "Schema check AP paldbDEMO1.xlsx");
  Json wb = sheets(path);
  const Json& used = wb["Columns used"];
  // Row 0 holds the headings, the transaction fields start at row 1, the supplier fields run from
  // 17 to 28, row 29 is blank and row 30 names the company. The length is asserted first because
  // the rows are then read by number.
  ASSERT_GE(used.size(), 31u);
  EXPECT_EQ(used[0], Json::array({"Area", "Table", "Field", "Required", "Column used", "Use instead (fill in, then Import)"}));
  EXPECT_EQ(used[1][0], "AP_TRANS");
  EXPECT_EQ(used[17][0], "AP_VEND");
  EXPECT_EQ(used[28][0], "AP_VEND");
  EXPECT_TRUE(used[29][0].is_null());
  EXPECT_TRUE(used[30][0].get<std::string>().starts_with("Company: paldbDEMO1 (AP). Missing: ")) << used[30][0];
  const std::string trans = used[1][1];
  // Excel allows 31 characters for a sheet name. "All columns - " takes 14 of them, which leaves
  // 17 for the name of the table.
  EXPECT_TRUE(wb.contains(("All columns - " + trans).substr(0, 31))) << wb.dump().substr(0, 300);

  // Corrections (IT has opened this hosted server): the other side's rows and a name with a blank
  // are skipped; auto removes.
  s.app->setITOpen(true);
  // The import goes by the area in the first column, the field in the third and the correction in
  // the last. The row for "Due" has no correction and the closing company line is no field, so
  // both are left out of the saved list and the skipped list.
  Json rows = Json::array({used[0],
                           {"AR_TRANS", "", "Reference", "", "", "-"},
                           {"AR_CUST", "", "Email", "", "", "strMail"},
                           {"AR_TRANS", "", "Balance", "", "", "dec Balance"},
                           {"AP_TRANS", "", "Reference", "", "", "strRef"},
                           {"AR_TRANS", "", "Due", "", "", ""},
                           {"AR_TRANS", "", "CreditTypes", "", "", "2,3"},
                           {"AR_TRANS", "", "CreditTypes", "", "", "2;x-y"},
                           {"Company: paldbDEMO1 (AR). Missing: "}});
  a = post(s, "schema/import", Json{{"db", "paldbDEMO1"}, {"side", "AR"}, {"file", workbook("Columns used", rows)}});
  ASSERT_EQ(a.status, 200) << a.error();
  // Both lists keep the order of the sheet. The second "CreditTypes" row is skipped for its value
  // and does not disturb the first, which is read back as "2,3" below.
  EXPECT_EQ(a.body["saved"], Json::array({"Reference = -", "Email = strMail", "CreditTypes = 2,3"}));
  EXPECT_EQ(a.body["skipped"], Json::array({"Balance = dec Balance", "Reference = strRef", "CreditTypes = 2;x-y"}));
  EXPECT_EQ(overrides("paldbDEMO1", "AR", "master")["EMAIL"], "strMail");
  EXPECT_EQ(overrides("paldbDEMO1", "AR", "trans")["CREDITTYPES"], "2,3");
  // The word is accepted in capitals and in lower case, and the area without its side in front.
  // Both rows remove an override saved by the import above.
  rows = Json::array({used[0], {"TRANS", "", "Reference", "", "", "AUTO"}, {"TRANS", "", "CreditTypes", "", "", "auto"}});
  a = post(s, "schema/import", Json{{"db", "paldbDEMO1"}, {"side", "AR"}, {"file", workbook("Columns used", rows)}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["saved"], Json::array({"Reference = automatic", "CreditTypes = automatic"}));
  EXPECT_FALSE(overrides("paldbDEMO1", "AR", "trans").contains("REFERENCE"));

  const std::string sheetMessage = "the workbook needs the sheet \"Columns used\" (export it from the Schema check first)";
  struct Refusal {
    std::string file;
    std::string error;
  };
  // The four ways a file can fail: a sheet of another name, the right sheet with nothing but
  // headings, valid base64 that is no workbook, and text that is not base64.
  const Refusal refusals[] = {
      {workbook("Mapping", rows), sheetMessage},
      {workbook("Columns used", Json::array({used[0]})), sheetMessage},
      {base::Base64Encode("just text"), "not an Excel workbook: "},
      {"%%%", "could not read the file"},
  };
  for (const Refusal& r : refusals) {
    a = post(s, "schema/import", Json{{"db", "paldbDEMO1"}, {"side", "AR"}, {"file", r.file}});
    // A prefix, since the message for a file that is no workbook goes on with the reason.
    EXPECT_TRUE(a.error().starts_with(r.error)) << a.error();
  }
}

TEST_F(Schema, VATColumns) {
  if (!platform::IsStandIn()) GTEST_SKIP() << "Linux-only: the workbook is read with openpyxl, a Linux program";
  Answer a = get(s, "schema/vat?db=paldbDEMO1");
  ASSERT_EQ(a.status, 200) << a.error();
  // A copy, because the answer is replaced by the export and the sheet is compared with this list
  // afterwards.
  const Json cols = a.body["columns"];
  ASSERT_TRUE(cols.is_array() && !cols.empty()) << a.body.dump().substr(0, 300);
  bool sales = false;
  for (size_t i = 0; i < cols.size(); i++) {
    // The list is sorted by the number of rows, largest first, and the first entry has none before
    // it to compare with.
    if (i) {
      EXPECT_GE(cols[i - 1]["rows"].get<int64_t>(), cols[i]["rows"].get<int64_t>());
    }
    sales = sales || (cols[i]["table"] == "tblInvoiceDoc" && cols[i]["column"] == "decVAT");
  }
  EXPECT_TRUE(sales);
  EXPECT_TRUE(a.body["tables"]["tblInvoiceDoc"].is_array());

  a = post(s, "schema/vat/export", Json{{"db", "paldbDEMO1"}});
  ASSERT_EQ(a.status, 200) << a.error();
  Json wb = sheets(a.body["path"]);
  const Json& list = wb["VAT columns"];
  EXPECT_EQ(list[0], Json::array({"Table", "Column", "Type", "Rows in table"}));
  // Three rows more than there are columns: the headings, the company line at the end and one
  // between. With 40 columns the sheet has 43 rows.
  ASSERT_EQ(list.size(), cols.size() + 3);
  // The export keeps the order of the screen's list, so the first row under the headings is the
  // first column of that answer.
  EXPECT_EQ(list[1][0], cols[0]["table"]);
  EXPECT_EQ(list.back()[0], "Company: paldbDEMO1. Names of tables and columns only; no figures were read.");
  EXPECT_TRUE(wb.contains("Cols - tblInvoiceDoc"));
}

}  // namespace
}  // namespace lumeo::server

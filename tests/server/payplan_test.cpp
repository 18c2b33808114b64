// The supplier payment routes over HTTP against the stand-in SQL Server with the sample companies
// (hosted mode, the settings file as the store): the plan's buckets against a query of the test's
// own over the supplier documents, its currency totals and suppliers against the sample
// generator's ageing (ageing.tsv), the cash against its balance sheet (expected.tsv); the payment
// list and the remittance advices read back by outside readers, and the advices e-mailed to the
// test SMTP servers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "base/encoding.h"
#include "base/money.h"
#include "base/strings.h"
#include "platform/platform.h"
#include "sample_session.h"
#include "store/claim.h"
#include "support/run_command.h"
#include "support/smtp_servers.h"
#include "support/sqlstandin.h"

namespace lumeo::server {
namespace {

namespace fs = std::filesystem;

using Answer = ApiAnswer;
// The request body goes to CallApi as a pointer: post hands over its JSON and get hands over null,
// so one call serves both kinds of route.
Answer post(const Served& s, const std::string& route, const Json& body) { return CallApi(s, route, &body, 300); }
Answer get(const Served& s, const std::string& route) { return CallApi(s, route, nullptr, 300); }

// The SMTP servers are started with this pair and the mailbox settings in the e-mail test send the
// same pair, so the two uses have to stay in step.
constexpr const char* kUser = "mailbox";
constexpr const char* kPassword = "s3cret-pass";
// The supplier query below spells this database name out in its SQL, and the refusal test has it
// in the expected message, so a change here has to be made there too.
constexpr const char* kDB = "paldbDEMO1";
// A month end of the generator's balance sheet, so that the cash can be checked too.
constexpr const char* kAsAt = "2026-11-30";

// Reads a tab-separated sample file into rows of text. Columns are not checked here, so callers
// test the row's size before they index it. A file that cannot be opened records a failure and
// gives an empty list.
std::vector<std::vector<std::string>> tsv(const std::string& name) {
  std::vector<std::vector<std::string>> out;
  std::ifstream in(std::string(SAMPLE_DIR) + "/" + name);
  EXPECT_TRUE(in) << SAMPLE_DIR << "/" << name;
  std::string line;
  // The first line holds no data row and is dropped whatever it contains; lines starting with #
  // are skipped further on.
  std::getline(in, line);
  while (std::getline(in, line))
    if (!line.starts_with("#")) out.push_back(base::Split(line, "\t"));
  return out;
}

// Amounts are compared as text with two decimals. That hides the tiny errors of adding doubles and
// lets a sum be held directly against the text of a .tsv column.
std::string cents(double v) { return base::Decimal::FromDouble(v).ToString(2); }

// The timing bucket worked out here from the calendar: overdue, up to the first Sunday, the week
// after it, the rest of the month, later.
int bucketOf(const base::Civil& due, const base::Civil& at) {
  using namespace std::chrono;
  // Turns the calendar date into a day count, so that dates can be compared and stepped across the
  // ends of months and years.
  auto day = [](const base::Civil& c) {
    return sys_days{year_month_day{year{c.year}, month{unsigned(c.month)}, std::chrono::day{unsigned(c.day)}}};
  };
  sys_days d = day(due), a = day(at);
  // The as-at day itself is not overdue: with 2026-11-30, a document due on the 29th gives 0 and
  // one due on the 30th gives 1.
  if (d < a) return 0;
  // An as-at day that is a Sunday is its own week end, as the loop then does not step. 2026-11-30
  // is a Monday, so the first Sunday is 2026-12-06.
  sys_days sunday = a;
  while (weekday{sunday} != Sunday) sunday += days{1};
  if (d <= sunday) return 1;
  // The weeks are tested before the month, so they may run into the next month. From 2026-11-30,
  // due dates 2026-12-07 to 2026-12-13 give 2 although the month has changed.
  if (d <= sunday + days{7}) return 2;
  // Reached when the due date lies past the second Sunday. With an as-at date of 2026-11-30 that
  // Sunday is already in December, so 2026-12-14 falls through to 4 and this bucket stays empty.
  if (due.year == at.year && due.month == at.month) return 3;
  return 4;
}

// The SMTP servers run once for the whole suite, while each test connects a session of its own.
// Mail received in one test therefore stays visible to the next until Clear is called.
class PayPlans : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { servers_.Start("lumeo-payplan", kUser, kPassword); }
  static void TearDownTestSuite() { servers_.Stop(); }
  void SetUp() override {
    // A failed connection ends the set-up here, so the test body does not run on a half-built
    // session.
    ASSERT_NO_FATAL_FAILURE(ConnectSample(s));
    OpenNothing();
  }
  // The starter belongs to the platform layer and not to the fixture, so it is reset after each
  // test to keep it from carrying over.
  void TearDown() override { platform::SetStarter(nullptr); }

  // Lies in the session's own temporary folder. It may not exist before the first document is
  // written, so code that lists it has to check first.
  fs::path exports() const { return s.folders.tmp / "exports"; }
  std::shared_ptr<Client> client() { return *s.app->conn(); }

  Served s;
  // Static because the suite's set-up and tear-down are static and run without a fixture object;
  // inline lets it be defined inside the class.
  static inline testsupport::SmtpServers servers_;
};

TEST_F(PayPlans, PlanAgreesWithTheDocumentsTheGeneratorAndTheBalanceSheet) {
  Answer a = get(s, std::string("ap/plan?db=") + kDB + "&asAt=" + kAsAt);
  ASSERT_EQ(a.status, 200) << a.error();
  // This refers into the answer and is no copy, so a must not be assigned again while plan is in
  // use.
  const Json& plan = a.body["plan"];
  EXPECT_EQ(plan["db"], kDB);
  EXPECT_EQ(plan["company"], "Demo Trading (Pvt) Ltd");
  EXPECT_EQ(plan["asAt"], kAsAt);
  // The order matters: bucketOf returns positions in this list, and the totals of each currency
  // are indexed the same way.
  EXPECT_EQ(plan["buckets"], Json::parse(R"(["Overdue","This week","Next week","Later this month","Later"])"));
  EXPECT_EQ(a.body["homeCurrency"], "USD");

  // The test's own reading of the supplier documents: open amount in each document's currency,
  // due on its due date or its date plus the supplier's terms.
  base::Civil at = *base::ParseIsoDate(kAsAt);
  // The left join keeps documents whose supplier record is missing; their terms come back null and
  // fall to 30 days below. ABS keeps credits, whose negative balances lower their bucket, while
  // balances under half a cent are left out.
  auto rows = client()->M.Query(
      base::Ctx::Background().WithTimeout(std::chrono::minutes(1)),
      "SELECT t.strCurrency, t.dteInvDate, t.dteDueDate, v.intTerms, t.decBalance, t.decBalanceF, t.decExchange "
      "FROM paldbDEMO1.dbo.tblVendTrans t LEFT JOIN paldbDEMO1.dbo.tblVendor v ON v.strVendID = t.strVendID "
      "WHERE t.bitVoid = 0 AND ABS(t.decBalance) >= 0.005");
  ASSERT_TRUE(rows) << rows.error().text();
  std::map<std::string, std::array<base::Decimal, 5>> want;
  for (const kdb::Row& r : *rows) {
    // Codes are trimmed and put in upper case so that spellings of one currency share a total. A
    // blank code counts as the home currency, USD.
    std::string cur = base::ToUpper(base::Trim(r.GetOr<std::string>(0, "")));
    if (cur.empty()) cur = "USD";
    base::Civil due;
    // The due date is read as optional because the column can be null. A year of 1900 or earlier
    // is treated as no date as well, and the terms decide instead.
    if (auto d = r.Get<std::optional<base::Civil>>(2); d && *d && (*d)->year > 1900) {
      due = **d;
    } else {
      int terms = r.GetOr<int>(3, 30);
      // Terms outside 1 to 399 count as 30 days: an invoice of 2026-11-10 with terms 0 is due
      // 2026-12-10, which is bucket 2 for this as-at date.
      if (terms < 1 || terms > 399) terms = 30;
      due = base::AddDays(r.GetOr<base::Civil>(1, {}), terms);
    }
    double open = r.GetOr<double>(4, 0);
    // A foreign document counts in its own currency: its foreign balance if there is one, else the
    // home balance divided by the rate. A home balance of 100 at rate 0.05 gives 2000; without a
    // rate the 100 stands.
    if (cur != "USD") {
      double f = r.GetOr<double>(5, 0), rate = r.GetOr<double>(6, 0);
      open = f != 0 ? f : rate != 0 ? open / rate : open;
    }
    // Summed as decimals, so that many small amounts do not gather rounding errors before the
    // comparison at two decimals.
    want[cur][size_t(bucketOf(due, at))] += base::Decimal::FromDouble(open);
  }
  // Without a document the comparison loop below would check nothing and pass.
  ASSERT_FALSE(want.empty());
  // The loop below walks the test's own currencies, so the equal count is what shows that the plan
  // holds no further one.
  ASSERT_EQ(plan["totals"].size(), want.size()) << plan["totals"].dump();
  for (const auto& [cur, buckets] : want)
    for (size_t i = 0; i < 5; i++)
      EXPECT_EQ(cents(plan["totals"][cur][i].get<double>()), buckets[i].ToString(2)) << cur << " bucket " << i;

  // The generator's own ageing: each currency's open amount and the number of suppliers.
  std::map<std::string, std::string> ageing;
  for (const auto& c : tsv("ageing.tsv"))
    if (c.size() == 5 && c[0] == kDB && c[1] == "AP") ageing[c[3]] = c[4];
  for (const auto& [key, value] : ageing) {
    // The same map holds other figures, such as PARTIES. Currency keys look like "CUR USD", and
    // dropping the first four characters leaves the code.
    if (!key.starts_with("CUR ")) continue;
    std::string cur = key.substr(4);
    double sum = 0;
    for (const Json& v : plan["totals"][cur]) sum += v.get<double>();
    EXPECT_EQ(cents(sum), value) << cur;
  }
  // The file's values are text, so the count is turned into text. A missing PARTIES entry reads as
  // an empty string and fails the check.
  ASSERT_EQ(std::to_string(plan["suppliers"].size()), ageing["PARTIES"]);

  // Suppliers most overdue first; each one's documents earliest due first, its totals its own.
  double lastOverdue = 1e300;
  for (const Json& sup : plan["suppliers"]) {
    double overdue = 0, total = 0;
    // The first bucket of each currency is added without conversion, and the order of the
    // suppliers is checked on that plain sum. The small allowance below covers rounding.
    for (auto& [cur, b] : sup["byCurrency"].items()) overdue += b[0].get<double>();
    EXPECT_LE(overdue, lastOverdue + 1e-9) << sup["name"];
    lastOverdue = overdue;
    // An empty string sorts before any date, so the first document passes; ISO dates compare as
    // text in calendar order.
    std::string prev;
    for (const Json& it : sup["items"]) {
      EXPECT_LE(prev, it["due"].get<std::string>()) << sup["name"];
      prev = it["due"];
      total += it["open"].get<double>();
      if (it["bucket"] == 0) EXPECT_GT(it["days"].get<int>(), 0);
    }
    double totals = 0;
    for (auto& [cur, v] : sup["total"].items()) totals += v.get<double>();
    EXPECT_EQ(cents(total), cents(totals)) << sup["name"];
  }

  // Cash and bank: the balance sheet's cash line in each currency on the as-at date.
  ASSERT_TRUE(a.body.contains("cash")) << a.body.dump().substr(0, 300);
  std::map<std::string, std::string> cash;
  for (const auto& c : tsv("expected.tsv"))
    if (c.size() == 8 && c[0] == kDB && c[3] == kAsAt && c[4] == "BS_IFRS" && c[5] == "CASH" && c[6] != "~TOTAL")
      cash[c[6]] = c[7];
  // As with the documents, an empty expectation would let the loop below pass without checking
  // anything.
  ASSERT_FALSE(cash.empty());
  for (const auto& [cur, value] : cash) {
    // Checked before the value is read, because indexing a missing key here would insert a null
    // and the conversion to a number would then throw.
    ASSERT_TRUE(a.body["cash"].contains(cur)) << a.body["cash"].dump();
    EXPECT_EQ(cents(a.body["cash"][cur].get<double>()), value) << cur;
  }
}

TEST_F(PayPlans, RefusedWithoutTheRightToTheCompany) {
  // The session is signed in but allowed the other company alone, so the refusal comes from the
  // company asked for. Allowed holds the name in upper case, DBs holds it as the database is
  // spelled.
  s.app->setSession(Session{.User = "clerk", .Allowed = std::set<std::string>{"PALDBDEMO2"}, .DBs = {"paldbDEMO2"}});
  Answer a = get(s, std::string("ap/plan?db=") + kDB);
  EXPECT_EQ(a.status, 400);
  EXPECT_TRUE(a.error().starts_with("you are not a Klipboard user in paldbDEMO1")) << a.error();
}

// A supplier of the plan with at least two documents, and others for the e-mail cases.
struct Pick {
  std::string account, name, email;
  std::vector<Json> items;
};
// Copies the suppliers out of the plan, so that pointers to them outlast the answer, which the
// tests overwrite with each request. The pointers are into the returned vector, which must stay
// unchanged while they are used.
std::vector<Pick> suppliersOf(const Json& plan) {
  std::vector<Pick> out;
  for (const Json& s : plan["suppliers"]) {
    Pick p{s["account"], s["name"], s["email"], {}};
    for (const Json& it : s["items"]) p.items.push_back(it);
    out.push_back(std::move(p));
  }
  return out;
}

TEST_F(PayPlans, RemittanceAdvicesSavedAsPDF) {
  Answer a = get(s, std::string("ap/plan?db=") + kDB + "&asAt=" + kAsAt);
  ASSERT_EQ(a.status, 200) << a.error();
  auto sups = suppliersOf(a.body["plan"]);
  // The search does not stop at a match, so the last fitting supplier is taken. Its first two
  // documents must both have a positive open amount, since both are paid below.
  const Pick* two = nullptr;
  for (const Pick& p : sups)
    if (p.items.size() >= 2 && p.items[0]["open"].get<double>() > 0 && p.items[1]["open"].get<double>() > 0) two = &p;
  ASSERT_NE(two, nullptr);
  const Json& first = two->items[0];
  const Json& second = two->items[1];
  // The four lines cover a whole payment (amount 0 stands for the full open amount), a part
  // payment, an unknown document and an unknown account. The first uses lower-case keys, which
  // have to be accepted like the capitalised ones.
  Json lines = Json::array({{{"account", two->account}, {"doc", first["doc"]}, {"amount", 0}},
                            {{"Account", two->account}, {"Doc", second["doc"]}, {"Amount", 12.5}},
                            {{"Account", two->account}, {"Doc", "NOT-OPEN-1"}, {"Amount", 99}},
                            {{"Account", "NOBODY"}, {"Doc", first["doc"]}, {"Amount", 5}}});
  Json body = {{"DB", kDB},       {"AsAt", kAsAt}, {"PayDate", "2026-12-05"}, {"Reference", "EFT batch 12"},
               {"Note", "Paid by EFT\nthank you"}, {"Action", "pdf"}, {"Lines", lines}};
  a = post(s, "ap/remit", body);
  ASSERT_EQ(a.status, 200) << a.error();
  // One result line for the supplier, not one for each document; the unknown account gets no line
  // at all.
  EXPECT_EQ(a.body["lines"], Json::array({two->name + ": saved"}));
  std::string path = a.body["path"];
  EXPECT_EQ(fs::path(path).filename().string(), "Remittance " + two->account + " 2026-12-05.pdf");
  std::string text = lumeo::testing::CommandOutput("pdftotext -layout '" + path + "' - 2>/dev/null");
  for (std::string want : {std::string("REMITTANCE ADVICE"), std::string("Payment date: 05 Dec 2026"),
                           "Your account with us: " + two->account, std::string("Payment reference: EFT batch 12"),
                           "Paid in " + first["currency"].get<std::string>(), std::string("Invoice date"),
                           std::string("Paid now"), first["doc"].get<std::string>(),
                           base::FormatAmount(first["open"].get<double>()), std::string("12.50"),
                           std::string("Paid by EFT"), std::string("Contact Demo Trading (Pvt) Ltd if anything does not agree"),
                           std::string("Page 1 of 1")})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  EXPECT_EQ(text.find("NOT-OPEN-1"), std::string::npos);
  // One total per currency: the whole first document and 12.50 of the second.
  std::map<std::string, base::Decimal> paid;
  // Two documents in one currency share a total: 100.00 open and the part payment give 112.50. In
  // two currencies each has its own total line.
  paid[first["currency"]] += base::Decimal::FromDouble(first["open"].get<double>());
  paid[second["currency"]] += base::Decimal::FromDouble(12.5);
  for (const auto& [cur, sum] : paid) {
    size_t at = text.find("Total paid (" + cur + ")");
    ASSERT_NE(at, std::string::npos) << cur << "\n" << text;
    // The search starts at the label, because the same amount may already stand in the table above
    // it.
    EXPECT_NE(text.find(base::FormatAmount(sum), at), std::string::npos) << cur << "\n" << text;
  }

  // "Email" is not "email": saved again, under the name with the time; without reference or note.
  body["Action"] = "Email";
  body["Reference"] = "";
  body["Note"] = "   ";
  a = post(s, "ap/remit", body);
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["lines"], Json::array({two->name + ": saved"}));
  EXPECT_NE(a.body["path"], path);
  text = lumeo::testing::CommandOutput("pdftotext -layout '" + a.body["path"].get<std::string>() + "' - 2>/dev/null");
  EXPECT_EQ(text.find("Payment reference"), std::string::npos);
  EXPECT_EQ(text.find("Paid by EFT"), std::string::npos);

  // Nothing ticked, or only documents no longer open.
  body["Lines"] = Json::array();
  // An empty list is refused as an error, whereas a list whose documents are no longer open
  // succeeds with no result lines and an empty path.
  EXPECT_EQ(post(s, "ap/remit", body).error(), "tick the invoices to pay first");
  body["Lines"] = Json::array({{{"Account", two->account}, {"Doc", "NOT-OPEN-1"}, {"Amount", 1}}});
  a = post(s, "ap/remit", body);
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_TRUE(a.body["lines"].is_null());
  EXPECT_EQ(a.body["path"], "");
  // Sent through the HTTP client directly, since post takes parsed JSON and could not carry a
  // malformed body.
  auto raw = s.client().Post("/api/ap/remit", s.auth(), "{not json", "application/json");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->status, 400);
  EXPECT_NE(raw->body.find("bad request"), std::string::npos) << raw->body;
}

TEST_F(PayPlans, PaymentListWorkbook) {
  Answer a = get(s, std::string("ap/plan?db=") + kDB + "&asAt=" + kAsAt);
  ASSERT_EQ(a.status, 200) << a.error();
  Json lines = Json::array();
  std::map<std::string, base::Decimal> want;
  size_t rows = 0;
  for (const Pick& p : suppliersOf(a.body["plan"])) {
    for (const Json& it : p.items) {
      // This leaves the inner loop alone; the suppliers after it stop at once on the same test, so
      // at most six documents are taken in all.
      if (rows == 6) break;
      lines.push_back({{"Account", p.account}, {"Doc", it["doc"]}, {"Amount", 0}});
      want[it["currency"]] += base::Decimal::FromDouble(it["open"].get<double>());
      rows++;
    }
  }
  Json body = {{"DB", kDB}, {"AsAt", kAsAt}, {"PayDate", "2026-12-05"}, {"Action", "list"}, {"Lines", lines}};
  // Listing a folder that does not exist throws, so a missing one counts as 0 files. The count
  // afterwards must be exactly one higher, for the workbook itself.
  size_t before = fs::exists(exports()) ? std::distance(fs::directory_iterator(exports()), fs::directory_iterator()) : 0;
  a = post(s, "ap/remit", body);
  ASSERT_EQ(a.status, 200) << a.error();
  std::string path = a.body["path"];
  EXPECT_EQ(fs::path(path).filename().string(), "Payment list - Demo Trading (Pvt) Ltd 2026-12-05.xlsx");
  EXPECT_EQ(std::distance(fs::directory_iterator(exports()), fs::directory_iterator()), long(before + 1))
      << "a payment list writes no advices";
  const fs::path py = s.folders.tmp / "sheet.py";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before Python runs it. The script finds the heading row by its first cell, counts rows with an
  // account as documents and collects the total lines from the first column.
  std::ofstream(py) << R"(
import json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
rows = [[c.value for c in r] for r in ws.iter_rows()]
head = next(i for i, r in enumerate(rows) if r[0] == "Supplier")
body = [r for r in rows[head + 1:] if r[1] is not None]
notes = [r[0] for r in rows[head + 1:] if isinstance(r[0], str) and r[0].startswith("Total to pay in ")]
print(json.dumps({"title": rows[0][0], "sub": rows[1][0], "headers": rows[head], "rows": len(body),
                  "due": str(body[0][4]) if body else "", "notes": notes}))
)";
  auto read = [&](const std::string& file) {
    // Python's error output is captured with the rest, so a failed script shows its message in the
    // test's failure text.
    std::string out = lumeo::testing::CommandOutput("/usr/bin/python3 '" + py.string() + "' '" + file + "' 2>&1");
    auto j = base::ParseJson(out);
    // An EXPECT because a lambda that returns a value cannot use ASSERT; on failure the caller
    // gets an empty JSON value.
    EXPECT_TRUE(j && j->is_object()) << out.substr(0, 600);
    return j ? *j : Json();
  };
  Json sheet = read(path);
  EXPECT_EQ(sheet["title"], "Payment list - Demo Trading (Pvt) Ltd");
  EXPECT_EQ(sheet["sub"], "Payment date 05 Dec 2026. Prepared by VORA Lumeo from the Accounts Payable ledger; nothing has "
                          "been paid by this list.");
  EXPECT_EQ(sheet["headers"], Json::parse(R"(["Supplier","Account","Invoice","Reference","Due","Currency","Outstanding","To pay"])"));
  EXPECT_EQ(sheet["rows"], rows);
  // A date cell comes back as a datetime whose text begins with the year; a bare serial number or
  // "05 Dec 2026" would not start with 20.
  EXPECT_TRUE(sheet["due"].get<std::string>().starts_with("20")) << "the due date is a date value: " << sheet["due"];
  // Held as sets, so the order of the currency totals does not matter.
  std::set<std::string> notes, wantNotes;
  for (const Json& n : sheet["notes"]) notes.insert(n);
  for (const auto& [cur, sum] : want) wantNotes.insert("Total to pay in " + cur + ": " + base::FormatAmount(sum));
  EXPECT_EQ(notes, wantNotes);

  // No document that is still open: headings only, no total lines.
  body["Lines"] = Json::array({{{"Account", "NOBODY"}, {"Doc", "X"}, {"Amount", 1}}});
  a = post(s, "ap/remit", body);
  ASSERT_EQ(a.status, 200) << a.error();
  sheet = read(a.body["path"]);
  EXPECT_EQ(sheet["rows"], 0);
  EXPECT_EQ(sheet["notes"], Json::array());
}

TEST_F(PayPlans, RemittanceAdvicesEmailed) {
  // The servers are shared by the suite, and the message counts below rely on starting from none.
  servers_.Clear();
  Answer a = get(s, std::string("ap/plan?db=") + kDB + "&asAt=" + kAsAt);
  ASSERT_EQ(a.status, 200) << a.error();
  auto sups = suppliersOf(a.body["plan"]);
  const Pick *mailed = nullptr, *none = nullptr;
  // Takes the first supplier with an address and the first without. The second is optional: where
  // the sample has none, the checks on saving instead of sending are left out.
  for (const Pick& p : sups) {
    if (!mailed && !p.email.empty()) mailed = &p;
    if (!none && p.email.empty()) none = &p;
  }
  ASSERT_NE(mailed, nullptr);
  Json lines = Json::array({{{"Account", mailed->account}, {"Doc", mailed->items[0]["doc"]}, {"Amount", 0}}});
  if (none) lines.push_back({{"Account", none->account}, {"Doc", none->items[0]["doc"]}, {"Amount", 0}});
  Json body = {{"DB", kDB}, {"AsAt", kAsAt}, {"PayDate", "2026-12-05"}, {"Action", "email"}, {"Lines", lines}};

  // No mailbox yet: the send fails, the request does not, and nothing is saved for that supplier.
  a = post(s, "ap/remit", body);
  ASSERT_EQ(a.status, 200) << a.error();
  ASSERT_GE(a.body["lines"].size(), 1u);
  EXPECT_TRUE(a.body["lines"][0].get<std::string>().starts_with(mailed->name + ": FAILED ")) << a.body.dump();
  EXPECT_FALSE(fs::exists(exports() / ("Remittance " + mailed->account + " 2026-12-05.pdf")));

  s.app->setITOpen(true);
  // The port is that of the STARTTLS server, and the security setting has to match it. With
  // replyTo and bcc blank, no further address is given in the settings.
  Json mailbox = {{"host", "localhost"}, {"port", servers_.Port("starttls")}, {"security", "starttls"},
                  {"user", kUser}, {"password", kPassword}, {"fromName", "Accounts"},
                  {"fromAddress", "accounts@example.com"}, {"replyTo", ""}, {"bcc", ""}};
  a = post(s, "email/settings", mailbox);
  ASSERT_EQ(a.status, 200) << a.error();
  a = post(s, "ap/remit", body);
  ASSERT_EQ(a.status, 200) << a.error();
  // One e-mail field may hold several addresses; the result line lists them joined by a comma, and
  // each must be among the message's recipients.
  std::vector<std::string> addrs = mailer::SplitAddrs(mailed->email);
  Json want = Json::array({mailed->name + ": sent to " + base::Join(addrs, ", ")});
  if (none) want.push_back(none->name + ": no email address in Klipboard - saved instead");
  EXPECT_EQ(a.body["lines"], want);
  // Saved by the first run too, so this one carries the time.
  if (none)
    EXPECT_TRUE(fs::path(a.body["path"].get<std::string>()).filename().string().starts_with(
        "Remittance " + none->account + " 2026-12-05 "))
        << a.body["path"];

  auto got = servers_.Received();
  // One message although two suppliers may be in the request: the one without an address is saved,
  // and the failed first run delivered nothing.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["subject"], "Remittance advice 05 Dec 2026 - Demo Trading (Pvt) Ltd");
  for (const std::string& addr : addrs) EXPECT_NE(got[0]["rcptTos"].dump().find(addr), std::string::npos) << got[0]["rcptTos"];
  bool pdf = false, html = false;
  for (const Json& part : got[0]["parts"]) {
    // A const lookup of a missing key is undefined: not every part has a file name.
    std::string filename = part.value("filename", ""), type = part.value("type", "");
    if (filename == "Remittance " + mailed->account + " 2026-12-05.pdf" && type == "application/pdf") pdf = true;
    if (type == "text/html") {
      // The part's data is Base64, so it is decoded before the wording is searched.
      std::string text = base::Base64Decode(part["data"].get<std::string>()).value_or("");
      html = text.find("Please find attached our remittance advice for the payment of 05 Dec 2026.") != std::string::npos &&
             text.find("Demo Trading (Pvt) Ltd Accounts Payable") != std::string::npos;
    }
  }
  EXPECT_TRUE(pdf) << got[0]["parts"].dump().substr(0, 400);
  EXPECT_TRUE(html);
  EXPECT_EQ(a.body["sent"], Json::array({mailed->account})) << "what went, for the page to leave out of a retry";

  // Another desk e-mailing this company's advices at the same moment: this one sends nothing.
  auto st = (*s.app->conn())->Store();
  ASSERT_TRUE(st);
  // Takes the claim under the name built from the same purpose and company, so the request below
  // finds it in use. It is kept in a local variable while that request runs.
  auto held = store::RunClaim::Take(base::Ctx::Background(), **st, store::RunClaim::Name("Remittances", kDB),
                                    "PC2 (e-mailing remittance advices, bo)");
  // Take can succeed without getting the claim, so both are checked; otherwise the refusal below
  // would have no holder to report.
  ASSERT_TRUE(held && held->Held());
  a = post(s, "ap/remit", body);
  EXPECT_EQ(a.status, 400);
  // The message repeats the holder's text given to Take. The comparison stops at "since" because
  // the time after it differs from run to run.
  EXPECT_TRUE(a.error().starts_with("the remittance advices of Demo Trading (Pvt) Ltd are being e-mailed by PC2 "
                                    "(e-mailing remittance advices, bo) (since "))
      << a.error();
  // Nothing was cleared in between, so the count still being 1 shows that the refused request sent
  // no mail.
  EXPECT_EQ(servers_.Received().size(), 1u);
}

}  // namespace
}  // namespace lumeo::server

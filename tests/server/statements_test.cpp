// Customer statements and invoice copies over HTTP against the stand-in SQL Server with the sample
// companies (hosted mode, the settings file as the store): a statement's tables, balances and
// ageing strip against the customer's documents read straight from the company tables, files saved
// into the export folder and opened as asked, statements e-mailed to the test SMTP server with their
// invoice copies, and the invoice copy found in the invoice folder or made.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/files.h"
#include "base/money.h"
#include "base/strings.h"
#include "platform/platform.h"
#include "sample_session.h"
#include "support/query_dump.h"
#include "support/run_command.h"
#include "support/smtp_servers.h"
#include "support/sqlstandin.h"

namespace lumeo::server {
namespace {

namespace fs = std::filesystem;
using lumeo::testing::CommandOutput;

using Answer = ApiAnswer;
// Both helpers go through CallApi and differ in the body argument: post passes the address of its
// JSON, get passes a null pointer.
Answer post(const Served& s, const std::string& route, const Json& body) { return CallApi(s, route, &body, 300); }
Answer get(const Served& s, const std::string& route) { return CallApi(s, route, nullptr, 300); }

// This name goes into the ledger query string as it stands and also serves as a folder name below
// the invoice folder. The SQL in figuresOf spells the same database name out, so a change here has
// to be made there too.
constexpr const char* kDB = "paldbDEMO1";
constexpr const char* kUser = "mailbox";
constexpr const char* kPassword = "s3cret-pass";

// The text of a PDF with every run of white space as one blank.
std::string pdfText(const std::string& path) {
  // The -layout switch keeps a printed row together, so a label is followed by its amounts in the
  // text. Error output is dropped, so a PDF that cannot be read shows up as empty text and the
  // searches in it fail. The path sits in single quotes and must not contain one.
  std::string text = CommandOutput("pdftotext -layout '" + path + "' - 2>/dev/null"), out;
  for (char c : text) {
    bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\f';
    // A blank is dropped at the very start and after another blank, so "Balance  due\n 5" becomes
    // "Balance due 5". The tests search with single blanks and rely on this. One blank may remain
    // at the end.
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  return out;
}

// The books' last day: the as-at day of the generator's ageing.
std::string sampleAsAt() {
  std::ifstream in(std::string(SAMPLE_DIR) + "/ageing.tsv");
  std::string line, day;
  // The first line is read and thrown away, so it never counts as data.
  std::getline(in, line);
  while (std::getline(in, line)) {
    auto c = base::Split(line, "\t");
    // Every row of five columns overwrites the day, so the last such row decides. If the file is
    // missing or has no such row, the result stays empty and SetUp stops on it.
    if (c.size() == 5) day = c[2];
  }
  return day;
}

// Days since 1970-01-01, so that two dates can be subtracted across month ends; 1970-01-02 gives
// 1. Only the first ten characters are read, which lets a date with a time after it through.
long dayNumber(std::string_view ymd) {
  base::Civil c = base::ParseIsoDate(ymd.substr(0, 10)).value();
  return std::chrono::sys_days(std::chrono::year(c.year) / c.month / c.day).time_since_epoch().count();
}

// One customer's open amounts per currency and per ageing bucket, worked out here from its
// documents in the company tables: a credit is current; a document without a due date is due its
// date plus the customer's terms (30 days when those are not 1 to 399).
struct Figures {
  // Keyed by upper-case currency code. The map's ascending order matters: the statement test walks
  // it and expects the printed tables in the same order.
  std::map<std::string, base::Decimal> balance;
  // Index 0 is current, 1 to 4 are 1-30, 31-60, 61-90 and 91-120 days overdue, and 5 is anything
  // older. Filled under the same keys as balance, so a currency found in one is in the other.
  std::map<std::string, std::array<base::Decimal, 6>> buckets;
};
// Works from the tables and not from the server's ledger answer, so that a mistake in the server's
// own sums cannot confirm itself. home has to be in upper case, because it is compared with a code
// that has been upper-cased.
Figures figuresOf(kdb::Client& c, const std::string& account, const std::string& home, const std::string& asAt) {
  Figures f;
  // The left join keeps documents whose customer row is missing; their terms come out as 0 and so
  // fall back to 30 days. Void and fully settled documents are left out here, so the loop need not
  // test for them.
  std::string sql =
      "SELECT ISNULL(t.strCurrency, ''), t.decBalance, t.decBalanceF, ISNULL(CONVERT(varchar(10), t.dteDueDate, 120), ''), "
      "CONVERT(varchar(10), t.dteInvDate, 120), ISNULL(c.intTerms, 0) FROM [paldbDEMO1].dbo.tblCustTrans t "
      "LEFT JOIN [paldbDEMO1].dbo.tblCustomer c ON c.strCustID = t.strCustID "
      "WHERE t.strCustID = '" + account + "' AND t.bitVoid = 0 AND t.decBalance <> 0";
  for (const std::string& row : testsupport::DumpRows(c.M, base::Ctx::Background(), sql)) {
    auto v = base::Split(row, "|");
    EXPECT_EQ(v.size(), 6u) << row;
    // EXPECT_EQ reports a row of the wrong width but carries on, so the row is skipped before its
    // columns are indexed.
    if (v.size() != 6) continue;
    std::string cur = base::ToUpper(base::Trim(v[0]));
    // A document with no currency counts as home currency, and is added under the home code
    // together with those that name it.
    bool isHome = cur.empty() || cur == home;
    base::Decimal bal = base::Decimal::Parse(v[1]).value(), own = base::Decimal::Parse(v[2]).value();
    // With no due date, a document of 2026-01-10 with terms of 0 or 400 falls due 30 days later,
    // on 2026-02-09; with terms of 14 it is due on 2026-01-24.
    long due = v[3].empty() ? dayNumber(v[4]) + [&] {
      int t = std::stoi(v[5]);
      return t >= 1 && t <= 399 ? t : 30;
    }()
                            : dayNumber(v[3]);
    // The sign is taken from decBalance even when the amount added comes from decBalanceF. A
    // credit gets 0 days whatever its dates, which puts it in the current bucket.
    long days = bal.ToDouble() < 0 ? 0 : dayNumber(asAt) - due;
    // Upper limits are inclusive: 30 days overdue is bucket 1, 31 is bucket 2, 120 is bucket 4 and
    // 121 is bucket 5. A document due on the as-at day or later has 0 or fewer days and is
    // current.
    int b = days <= 0 ? 0 : days <= 30 ? 1 : days <= 60 ? 2 : days <= 90 ? 3 : days <= 120 ? 4 : 5;
    std::string key = isHome ? home : cur;
    base::Decimal amount = isHome ? bal : own;
    f.balance[key] += amount;
    f.buckets[key][size_t(b)] += amount;
  }
  return f;
}

// The SMTP servers are started once and shared by the whole suite, so tests that count messages
// clear them first. Everything else belongs to the fixture object, which googletest builds anew
// for each test, so the list of opened files starts empty.
class Statements : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { servers_.Start("lumeo-statements", kUser, kPassword); }
  static void TearDownTestSuite() { servers_.Stop(); }
  void SetUp() override {
    // A fatal assertion inside a helper only leaves the helper; this wrapper makes SetUp stop as
    // well.
    ASSERT_NO_FATAL_FAILURE(ConnectSample(s));
    // Replaces the launching of programs with a recorder that reports success, so the tests can
    // check what would have been opened. The lambda holds this fixture's address, and the lock
    // covers calls that come from a thread other than the test's.
    platform::SetStarter([this](const std::string& program, const std::vector<std::string>& args) -> base::Status {
      std::lock_guard lock(mu_);
      // The last argument is taken as the thing opened; a call without arguments is recorded by
      // its program name.
      opened_.push_back(args.empty() ? program : args.back());
      return {};
    });
    asAt_ = sampleAsAt();
    ASSERT_FALSE(asAt_.empty());
    Answer a = get(s, std::string("ledger?side=AR&db=") + kDB + "&asAt=" + asAt_);
    ASSERT_EQ(a.status, 200) << a.error();
    ledger_ = a.body["ledger"];
    // One test takes parties 0, 1 and 2 by index, so fewer than three would make it read past the
    // end.
    ASSERT_GE(ledger_["parties"].size(), 3u);
  }
  // The recorder points into this fixture, so it has to be taken out before the fixture is
  // destroyed.
  void TearDown() override { platform::SetStarter(nullptr); }

  fs::path exports() const { return s.folders.tmp / "exports"; }
  // Returns a copy made under the lock, so the caller can inspect it while further calls are
  // recorded.
  std::vector<std::string> opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }
  base::Status setSettings(const std::map<std::string, std::string>& values) {
    return (*s.app->conn())->SetSettings(base::Ctx::Background(), values);
  }
  void mailbox() {
    s.app->setITOpen(true);
    ASSERT_NO_FATAL_FAILURE(SaveMailbox(s, servers_.Port("starttls"), kUser, kPassword));
  }
  // The customer with the most currencies, then the most documents.
  Json busiest() const {
    Json best;
    for (const Json& p : ledger_["parties"]) {
      // Pairs compare by their first member and then their second: 2 currencies with 3 documents
      // beat 1 currency with 50. A missing field counts as size 0, and on a tie the earlier
      // customer stays.
      auto score = [](const Json& x) { return std::pair(x.value("byCur", Json()).size(), x.value("items", Json()).size()); };
      if (best.is_null() || score(p) > score(best)) best = p;
    }
    return best;
  }
  // Maps each attachment's file name to its decoded bytes. Parts without a file name are passed
  // over, two of the same name count once, and data that does not decode becomes an empty string,
  // which the content checks then reject.
  static std::map<std::string, std::string> files(const Json& msg) {
    std::map<std::string, std::string> out;
    for (const Json& p : msg["parts"])
      if (p.contains("filename") && !p["filename"].get<std::string>().empty())
        out[p["filename"]] = base::Base64Decode(p["data"].get<std::string>()).value_or("");
    return out;
  }

  Served s;
  std::mutex mu_;
  std::vector<std::string> opened_;
  std::string asAt_;
  Json ledger_;
  static inline testsupport::SmtpServers servers_;
};

TEST_F(Statements, SavedStatementShowsTheCustomersOpenItemsPerCurrency) {
  if (!platform::IsStandIn()) GTEST_SKIP() << "Linux-only: the check reads the PDF with pdftotext";
  ASSERT_TRUE(setSettings({{"AR.StatementNote", "Please pay into account 0123 and quote your account number."}}));
  Json p = busiest();
  std::string account = p["account"];
  // The keys are in lower case here and capitalised in the other tests, so the suite exercises
  // both spellings.
  Answer a = post(s, "ar/statement", Json{{"db", kDB}, {"asAt", asAt_}, {"action", "open"}, {"accounts", {account}}});
  ASSERT_EQ(a.status, 200) << a.error();
  std::string path = a.body["path"];
  EXPECT_EQ(fs::path(path), exports() / ("Statement " + account + " " + asAt_ + ".pdf"));
  EXPECT_EQ(a.body["lines"], Json::array({p["name"].get<std::string>() + ": saved " + path}));
  // One account asked for: the file is opened, the folder is not.
  ASSERT_EQ(opened().size(), 1u);
  EXPECT_EQ(opened().back(), path);

  std::string text = pdfText(path);
  std::string home = ledger_["homeCurrency"];
  Figures want = figuresOf(**s.app->conn(), account, home, asAt_);
  // Without this, a customer with nothing open would let the loop below pass without checking
  // anything.
  ASSERT_FALSE(want.balance.empty());
  size_t from = 0;
  for (const auto& [cur, balance] : want.balance) {
    // Each search starts at the previous heading, so a currency printed out of order is not found
    // and the test fails.
    size_t at = text.find("Amounts in " + cur, from);
    ASSERT_NE(at, std::string::npos) << cur << "\n" << text;
    from = at;  // ascending currency order
    std::string table = text.substr(at);
    EXPECT_NE(table.find("Balance due (" + cur + ") " + base::FormatAmount(balance)), std::string::npos)
        << cur << "\n" << table;
    // "Over 120 days" is the last column heading. With white space collapsed, the six amounts
    // follow it directly in bucket order, so one search checks both the values and their order.
    std::string strip = "Over 120 days";
    for (const base::Decimal& b : want.buckets[cur]) strip += " " + base::FormatAmount(b);
    EXPECT_NE(table.find(strip), std::string::npos) << strip << "\n" << table;
  }
  EXPECT_NE(text.find("Please pay into account 0123 and quote your account number."), std::string::npos);
  EXPECT_NE(text.find("Account " + account), std::string::npos);
}

TEST_F(Statements, SeveralAccountsAreSavedAndTheFolderOpenedOnce) {
  std::vector<std::string> accounts;
  for (size_t i = 0; i < 3; i++) accounts.push_back(ledger_["parties"][i]["account"]);
  Json asked = accounts;
  asked.push_back("NO-SUCH-CUSTOMER");
  // "Email-not" is not an action that sends, and the expected result is the same as a plain save.
  Answer a = post(s, "ar/statement", Json{{"DB", kDB}, {"AsAt", asAt_}, {"Action", "Email-not"}, {"Accounts", asked}});
  ASSERT_EQ(a.status, 200) << a.error();
  ASSERT_EQ(a.body["lines"].size(), 3u) << a.body;  // the unknown account gives no line
  for (size_t i = 0; i < 3; i++) {
    fs::path want = exports() / ("Statement " + accounts[i] + " " + asAt_ + ".pdf");
    EXPECT_TRUE(fs::exists(want)) << want;
    EXPECT_TRUE(a.body["lines"][i].get<std::string>().ends_with(": saved " + want.string())) << a.body["lines"][i];
  }
  // With several files saved, the path in the answer is that of the last known account, not the
  // folder's.
  EXPECT_EQ(fs::path(a.body["path"].get<std::string>()), exports() / ("Statement " + accounts[2] + " " + asAt_ + ".pdf"));
  // Comparing the whole list shows that the folder was opened once and that none of the three
  // files was opened by itself.
  EXPECT_EQ(opened(), std::vector<std::string>{exports().string()});
}

TEST_F(Statements, EmailedWithInvoiceCopiesOrANoAddressLine) {
  if (!platform::IsStandIn()) GTEST_SKIP() << "Linux-only: the test SMTP servers are Debian's Python (aiosmtpd)";
  servers_.Clear();
  mailbox();
  // The loop has no break, so other ends up as the last party that is not the busiest one.
  Json p = busiest(), other;
  for (const Json& q : ledger_["parties"])
    if (q["account"] != p["account"]) other = q;
  std::string account = p["account"];
  ASSERT_EQ(post(s, "ar/contact", Json{{"DB", kDB}, {"Account", account}, {"Email", "ap@customer.example; boss@customer.example"},
                                      {"CC", "copy@customer.example"}})
                .status,
            200);
  // Text without an address is accepted as the contact's e-mail; it is the statement run that
  // later answers "no email address" for this customer.
  ASSERT_EQ(post(s, "ar/contact", Json{{"DB", kDB}, {"Account", other["account"]}, {"Email", "call the office"}}).status, 200);

  // The invoice folder holds the accounting system's own PDF of the first positive document.
  std::string firstDoc;
  std::vector<std::string> positive;
  // Only documents with a positive open amount are expected to bring an invoice copy, so credits
  // are left out of the attachment count below.
  for (const Json& it : p["items"])
    if (it["openBase"].get<double>() > 0) positive.push_back(it["doc"]);
  ASSERT_FALSE(positive.empty());
  firstDoc = positive.front();
  fs::path folder = s.folders.tmp / "invoices";
  fs::create_directories(folder / kDB / "2026");
  // The file lies one level below the company's folder, so the search has to go into subfolders.
  // Its made-up text lets the test tell this very file from a generated PDF.
  std::ofstream(folder / kDB / "2026" / (firstDoc + ".pdf"), std::ios::binary) << "%PDF-1.4 printed by Klipboard";
  ASSERT_TRUE(setSettings({{"AR.InvoiceFolder", folder.string()}}));

  Answer a = post(s, "ar/statement", Json{{"DB", kDB}, {"AsAt", asAt_}, {"Action", "email"}, {"Invoices", true},
                                          {"Accounts", {account, other["account"]}}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["path"], "");
  std::vector<std::string> lines = a.body["lines"];
  ASSERT_EQ(lines.size(), 2u);
  std::string name = p["name"], otherName = other["name"];
  // Looked up anywhere in the list, so the test does not depend on the order of the two customers.
  // The semicolon typed between the addresses comes back as a comma.
  EXPECT_NE(std::find(lines.begin(), lines.end(), name + ": sent to ap@customer.example, boss@customer.example"), lines.end())
      << a.body;
  EXPECT_NE(std::find(lines.begin(), lines.end(), otherName + ": no email address"), lines.end()) << a.body;
  EXPECT_TRUE(opened().empty());

  auto got = servers_.Received();
  // Two customers were asked for, but the one without an address must not cause a message.
  ASSERT_EQ(got.size(), 1u);
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  base::Civil d = base::ParseIsoDate(asAt_).value();
  // The subject writes the day out, so 2026-03-01 is expected as "01 Mar 2026".
  std::string day = fmt::format("{:02} {} {}", d.day, months[d.month - 1], d.year);
  EXPECT_TRUE(got[0]["subject"].get<std::string>().starts_with("Statement " + day + " - ")) << got[0]["subject"];
  std::string raw = base::Base64Decode(got[0]["raw"].get<std::string>()).value_or("");
  EXPECT_NE(raw.find("copy@customer.example"), std::string::npos);
  auto f = files(got[0]);
  // One statement plus one copy per positive document: three positive documents make four
  // attachments.
  ASSERT_EQ(f.size(), 1 + positive.size()) << got[0].dump().substr(0, 500);
  EXPECT_TRUE(f["Statement " + account + " " + asAt_ + ".pdf"].starts_with("%PDF"));
  // A copy found in the folder keeps its own file name and bytes, while a made one is named
  // "Invoice " plus the number. The loop below starts at 1 because document 0 is this found one.
  EXPECT_EQ(f[firstDoc + ".pdf"], "%PDF-1.4 printed by Klipboard");
  for (size_t i = 1; i < positive.size(); i++)
    EXPECT_TRUE(f["Invoice " + positive[i] + ".pdf"].starts_with("%PDF")) << positive[i];

  // With the company's folder gone and another company's file of the same number in its place,
  // the copy attached is made from the ledger.
  servers_.Clear();
  // The invoice folder setting stays as it is; only the company's own subfolder disappears, so the
  // search still runs and has to ignore the neighbour's file.
  fs::remove_all(folder / kDB);
  fs::create_directories(folder / "paldbDEMO2");
  std::ofstream(folder / "paldbDEMO2" / (firstDoc + ".pdf"), std::ios::binary) << "%PDF-1.4 another company's";
  a = post(s, "ar/statement", Json{{"DB", kDB}, {"AsAt", asAt_}, {"Action", "email"}, {"Invoices", true},
                                   {"Accounts", {account}}});
  ASSERT_EQ(a.status, 200) << a.error();
  got = servers_.Received();
  ASSERT_EQ(got.size(), 1u);
  f = files(got[0]);
  EXPECT_FALSE(f.contains(firstDoc + ".pdf"));
  EXPECT_TRUE(f["Invoice " + firstDoc + ".pdf"].starts_with("%PDF-1.")) << got[0].dump().substr(0, 500);

  // An action written with a capital E saves instead of sending.
  servers_.Clear();
  a = post(s, "ar/statement", Json{{"DB", kDB}, {"AsAt", asAt_}, {"Action", "Email"}, {"Accounts", {account}}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_TRUE(a.body["lines"][0].get<std::string>().starts_with(name + ": saved ")) << a.body;
  EXPECT_TRUE(servers_.Received().empty());
}

// A run that stops part-way (here the e-mail log cannot be written: another computer holds the
// settings file's lock) answers what went and why it stopped; the page leaves out the customers
// e-mailed already, so trying again reaches only the others.
TEST_F(Statements, AStopPartWayAnswersWhatWentAndARetrySendsTheRest) {
  if (!platform::IsStandIn()) GTEST_SKIP() << "Linux-only: the test SMTP servers are Debian's Python (aiosmtpd)";
  servers_.Clear();
  mailbox();
  std::vector<std::string> accounts;
  for (const Json& q : ledger_["parties"]) {
    if (accounts.size() == 2) break;
    std::string acct = q["account"];
    // Each customer gets an address built from its account, so the recipients counted at the end
    // show who was written to and how often.
    ASSERT_EQ(post(s, "ar/contact", Json{{"DB", kDB}, {"Account", acct}, {"Email", "ap-" + acct + "@customer.example"}})
                  .status,
              200);
    accounts.push_back(acct);
  }
  const std::string lock = (*s.app->conn())->HostedPath() + ".lock";
  // Placed only after the mailbox and the contacts are stored, so that the statement run is what
  // meets the lock.
  std::ofstream(lock) << "OTHERPC 4242 2026-03-01T09:30:00Z 0123456789abcdef0123456789abcdef";

  Answer a = post(s, "ar/statement", Json{{"DB", kDB}, {"AsAt", asAt_}, {"Action", "email"}, {"Accounts", accounts}});
  ASSERT_EQ(a.status, 200) << a.error();
  // The first customer counts as sent although the log entry failed, because the message had
  // already gone. The second was not attempted, so it appears neither as sent nor as failed, and
  // the answer still has status 200.
  EXPECT_EQ(a.body["sent"], Json::array({accounts[0]})) << a.body;
  EXPECT_EQ(a.body["failed"], Json::array());
  ASSERT_EQ(a.body["lines"].size(), 1u) << a.body;
  EXPECT_TRUE(a.body["error"].get<std::string>().starts_with("the e-mail went to ap-" + accounts[0] +
                                                             "@customer.example, but it could not be written to the "
                                                             "e-mail log: "))
      << a.body;
  EXPECT_EQ(servers_.Received().size(), 1u);

  fs::remove(lock);
  // Asks only for the second customer, as the page would after reading "sent" from the first
  // answer.
  a = post(s, "ar/statement", Json{{"DB", kDB}, {"AsAt", asAt_}, {"Action", "email"}, {"Accounts", {accounts[1]}}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_FALSE(a.body.contains("error")) << a.body;
  EXPECT_EQ(a.body["sent"], Json::array({accounts[1]}));
  // The servers are not cleared between the two runs, so this counts recipients over both. Exactly
  // one each proves that the retry did not write to the first customer again.
  std::map<std::string, int> to;
  for (const Json& m : servers_.Received())
    for (const auto& r : m["rcptTos"]) to[r.get<std::string>()]++;
  EXPECT_EQ(to, (std::map<std::string, int>{{"ap-" + accounts[0] + "@customer.example", 1},
                                            {"ap-" + accounts[1] + "@customer.example", 1}}));
}

TEST_F(Statements, InvoiceCopyFoundInTheCompanysFolderOrMade) {
  Json p = busiest();
  std::string account = p["account"], doc = p["items"][0]["doc"];
  fs::path folder = s.folders.tmp / "invoices";
  // Another company's file of the same number, and one loose in the invoice folder: neither is
  // this company's, so without a folder of its own the copy is made.
  fs::create_directories(folder / "paldbDEMO2");
  std::ofstream(folder / "paldbDEMO2" / (doc + ".pdf"), std::ios::binary) << "%PDF-1.4 another company's";
  std::ofstream(folder / (doc + ".pdf"), std::ios::binary) << "%PDF-1.4 loose";
  ASSERT_TRUE(setSettings({{"AR.InvoiceFolder", folder.string()}}));
  Answer a = post(s, "ar/invoice", Json{{"DB", kDB}, {"AsAt", asAt_}, {"Account", account}, {"Doc", doc}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["original"], false);
  EXPECT_EQ(fs::path(a.body["path"].get<std::string>()), exports() / ("Invoice " + doc + ".pdf"));
  EXPECT_TRUE(base::ReadFile(a.body["path"].get<std::string>()).value_or("").starts_with("%PDF-1."));
  // Removed so that the check further down, which expects the same file name, cannot be met by a
  // leftover.
  fs::remove(a.body["path"].get<std::string>());

  // The company's own folder, named as its company, is searched.
  std::string name = "Demo Trading (Pvt) Ltd";
  fs::create_directories(folder / name / "2026");
  // The number stands inside a longer file name and in a subfolder, and the file must still be
  // found. The exported copy keeps the name "Scan (...)" and the exact bytes.
  std::ofstream(folder / name / "2026" / ("Scan (" + doc + ").pdf"), std::ios::binary) << "%PDF-1.4 original";
  a = post(s, "ar/invoice", Json{{"DB", kDB}, {"AsAt", asAt_}, {"Account", account}, {"Doc", doc}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["original"], true);
  EXPECT_EQ(fs::path(a.body["path"].get<std::string>()), exports() / ("Scan (" + doc + ").pdf"));
  EXPECT_EQ(base::ReadFile(a.body["path"].get<std::string>()).value_or(""), "%PDF-1.4 original");
  EXPECT_EQ(opened().back(), a.body["path"]);

  // A configured folder that does not exist must not fail the request; the copy is made instead.
  ASSERT_TRUE(setSettings({{"AR.InvoiceFolder", (folder / "missing").string()}}));
  a = post(s, "ar/invoice", Json{{"DB", kDB}, {"AsAt", asAt_}, {"Account", account}, {"Doc", doc}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["original"], false);
  EXPECT_EQ(fs::path(a.body["path"].get<std::string>()), exports() / ("Invoice " + doc + ".pdf"));
  if (platform::IsStandIn()) {
    std::string text = pdfText(a.body["path"]);
    EXPECT_NE(text.find("INVOICE COPY"), std::string::npos) << text;
    EXPECT_NE(text.find("Invoice " + doc), std::string::npos) << text;
  }

  // Matched exactly: another account's document, or a number in other letters, is not found.
  using Ask = std::pair<std::string, std::string>;
  for (const auto& [acct, d] : std::vector<Ask>{{account, "NOPE-1"}, {"X" + account, doc},
                                                {base::ToLower(account), base::ToLower(doc)}}) {
    // If neither the account nor the number contains capital letters, lower-casing changes nothing
    // and the request would rightly succeed, so that case is skipped.
    if (acct == account && d == doc) continue;
    a = post(s, "ar/invoice", Json{{"DB", kDB}, {"AsAt", asAt_}, {"Account", acct}, {"Doc", d}});
    EXPECT_EQ(a.status, 400);
    // The message repeats the number as it was asked for, in lower case for the third pair.
    EXPECT_EQ(a.error(), "invoice " + d + " not found among open items");
  }
}

}  // namespace
}  // namespace lumeo::server

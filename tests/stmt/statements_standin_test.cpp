// Every statement of the sample companies, read through the real driver from the stand-in SQL
// Server with the own database installed, against the figures that the sample generator's own
// simulation expects (expected.tsv beside the scripts), in database and in hosted mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "base/strings.h"
#include "kdb/client.h"
#include "load.h"
#include "stmt/stmt.h"
#include "support/private_standin.h"
#include "support/temp_env.h"

namespace lumeo::stmt {
namespace {

using namespace std::chrono_literals;
using base::Decimal;
using testsupport::PrivateStandIn;

base::Ctx ctx() { return base::Ctx::Background().WithTimeout(300s); }
Decimal D(const std::string& s) { return Decimal::Parse(s).value(); }

const char* kDemo1 = "paldbDEMO1";
const char* kDemo2 = "paldbDEMO2";
const char* kUsdExtra = "paldbEX01";  // an extra company in USD, like the first
const char* kPadded = "paldbEX03";    // in USD, its currency codes in char(10) columns
// Books with only the columns the program is documented to read.
const char* kStrict = "paldbSTRICT";

// expected.tsv of the sample folder.
struct Figures {
  struct Period { std::string start, finish; };
  std::map<std::string, Period> periods;
  std::map<std::string, std::string> home;            // db -> home currency
  std::set<std::pair<std::string, std::string>> noOpening;  // (db, period)
  // (db, period, statement, line) -> key -> amount
  std::map<std::tuple<std::string, std::string, std::string, std::string>, std::map<std::string, Decimal>> at;

  Decimal get(const std::string& db, const std::string& period, const std::string& st, const std::string& line,
              const std::string& key) const {
    auto it = at.find({db, period, st, line});
    if (it == at.end()) return {};
    auto k = it->second.find(key);
    return k == it->second.end() ? Decimal() : k->second;
  }
  bool has(const std::string& db, const std::string& period, const std::string& st, const std::string& line) const {
    return at.count({db, period, st, line}) > 0;
  }
};

Figures readFigures(const std::string& path) {
  Figures f;
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    auto c = base::Split(line, "\t");
    if (c[0] == "#home") f.home[c[1]] = c[2];
    else if (c[0] == "#noopening") f.noOpening.insert({c[1], c[2]});
    else if (c.size() == 8) {
      f.periods[c[1]] = {c[2], c[3]};
      f.at[{c[0], c[1], c[4], c[5]}][c[6]] = D(c[7]);
    }
  }
  return f;
}

// One private server with both sample companies and the own database, shared by the tests.
class Books : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { load({kDemo1, kDemo2, kUsdExtra, kPadded}); }
  static void load(const std::vector<std::string>& dbs) {
    server_ = new PrivateStandIn();
    const std::string dir = std::string(SAMPLE_DIR);
    figures_ = new Figures(readFigures(dir + "/expected.tsv"));
    sampledata::LoadRequest req;
    req.info.host = server_->get().host;
    req.info.port = server_->get().port;
    req.info.user = server_->get().login;
    req.info.password = server_->get().password;
    for (const std::string& db : dbs) req.files.push_back(dir + "/" + db + ".sql");
    req.quiet = true;
    // The second run of the test command: company databases of a case-sensitive collation.
    if (const char* c = std::getenv("LUMEO_SAMPLE_COLLATION")) req.collation = c;
    std::ostringstream out, progress;
    auto loaded = sampledata::Load(req, out, progress);
    ASSERT_TRUE(loaded) << loaded.error().text();
    tmp_ = new lumeo::testing::TempDir();
    db_ = connect("database");
    ASSERT_TRUE(db_);
    std::vector<std::string> lines;
    auto st = db_->Install(ctx(), lines);
    ASSERT_TRUE(st) << st.error().text();
  }
  static void TearDownTestSuite() {
    db_.reset();
    delete tmp_;
    delete figures_;
    delete server_;
  }

  // As the server's administrator, or as the login given.
  static std::shared_ptr<kdb::Client> connect(std::string mode, std::string user = "", std::string password = "") {
    config::Profile p;
    p.Name = "stand-in";
    p.Server = server_->get().host;
    p.Port = server_->get().port;
    p.System = "klipboard";
    p.Auth = "sql";
    p.User = user.empty() ? server_->get().login : user;
    p.Encrypt = "disable";
    p.Mode = std::move(mode);
    p.HostedFolder = (tmp_->path() / "hosted").string();
    auto c = kdb::Connect(ctx(), user.empty() ? server_->get().password : password, p);
    EXPECT_TRUE(c) << c.error().text();
    return c ? *c : nullptr;
  }

  static base::Result<Statement> read(kdb::Client& c, Params p) {
    auto lease = TRY(c.Engine(ctx()));
    return Fetch(ctx(), EngineRunner(*lease), p);
  }

  static PrivateStandIn* server_;
  static Figures* figures_;
  static lumeo::testing::TempDir* tmp_;
  static std::shared_ptr<kdb::Client> db_;
};
PrivateStandIn* Books::server_ = nullptr;
Figures* Books::figures_ = nullptr;
lumeo::testing::TempDir* Books::tmp_ = nullptr;
std::shared_ptr<kdb::Client> Books::db_;

std::vector<std::string> dbsOf(const std::string& company) {
  if (company == "ALL") return {kDemo1, kDemo2, kUsdExtra, kPadded};  // the companies of Books
  return base::Split(company, ";");
}

const Row* rowOf(const Statement& s, const std::string& line) {
  for (const Row& r : s.Rows)
    if (r.LineCode == line && r.Values && (r.Type == "L" || r.Type == "T" || r.Type == "U")) return &r;
  return nullptr;
}

// Compares every line and total of a statement with the expected figures, column by column.
void compare(const Statement& s, const Figures& f, const std::string& company, const std::string& period) {
  const std::string& st = s.Params.Statement;
  const std::string layout = s.Params.Columns;
  auto dbs = dbsOf(company);
  std::set<std::string> lines;
  for (const auto& [k, v] : f.at)
    if (std::get<1>(k) == period && std::get<2>(k) == st) lines.insert(std::get<3>(k));
  ASSERT_FALSE(lines.empty()) << st;
  for (const std::string& line : lines) {
    SCOPED_TRACE(st + " " + line);
    const Row* r = rowOf(s, line);
    Decimal total;
    for (const auto& db : dbs) total += f.get(db, period, st, line, "~TOTAL");
    auto want = [&](const Column& c) {
      Decimal w;
      if (c.Key == "~TOTAL") w = total;
      else if (layout == "COMPANY") w = f.get(c.Key, period, st, line, "~TOTAL");
      else for (const auto& db : dbs) w += f.get(db, period, st, line, c.Key);
      return w;
    };
    if (!r) {
      // Only lines that hold nothing in any column may be missing.
      for (const Column& c : s.Columns) EXPECT_TRUE(want(c).IsZero()) << "missing line, column " << c.Key;
      if (layout == "CURRENCY")
        for (const auto& db : dbs)
          for (const auto& [key, v] : f.at.at({db, period, st, line})) EXPECT_TRUE(v.IsZero()) << key;
      continue;
    }
    ASSERT_EQ(r->Values->size(), s.Columns.size());
    for (size_t i = 0; i < s.Columns.size(); i++)
      EXPECT_EQ((*r->Values)[i].ToString(2), want(s.Columns[i]).ToString(2)) << "column " << s.Columns[i].Key;
    // Every currency the books hold for the line has its column.
    if (layout == "CURRENCY")
      for (const auto& db : dbs)
        for (const auto& [key, v] : f.at.at({db, period, st, line})) {
          if (key == "~TOTAL" || v.IsZero()) continue;
          bool found = std::any_of(s.Columns.begin(), s.Columns.end(), [&](const Column& c) { return c.Key == key; });
          EXPECT_TRUE(found) << "no column " << key;
        }
  }
}

// Every statement of a company (or "ALL") in every period, layout and code, against the figures.
void everyStatement(kdb::Client& db, const Figures& f, const std::string& company,
                    base::Result<Statement> (*read)(kdb::Client&, Params)) {
  for (const auto& [period, dates] : f.periods)
    for (const char* layout : {"SINGLE", "COMPANY", "CURRENCY"})
      for (const char* code : {"BS_IFRS", "IS_IFRS", "IS_KLIP", "CF_DIRECT"}) {
        SCOPED_TRACE(company + " " + period + " " + layout + " " + code);
        Params p{.Statement = code, .Company = company, .Columns = layout, .StartDate = dates.start,
                 .FinishDate = dates.finish};
        auto s = read(db, p);
        ASSERT_TRUE(s) << s.error().text();
        compare(*s, f, company, period);
        // The companies of ALL keep their books in USD and in ZIG: nothing adds the two up.
        bool mixed = company == "ALL";
        EXPECT_EQ(s->HasTotal(), !mixed);
        Decimal na = s->LineValue("NA"), te = s->LineValue("TE");
        if (std::string(code) == "BS_IFRS" && !mixed) {
          EXPECT_FALSE(na.IsZero());
          EXPECT_EQ(na, te);
        }
        if (std::string(code) == "BS_IFRS" && std::string(layout) == "COMPANY") {
          const Row *nar = rowOf(*s, "NA"), *ter = rowOf(*s, "TE");
          ASSERT_TRUE(nar && ter);
          EXPECT_EQ(*nar->Values, *ter->Values);  // each company's sheet balances in its own money
        }
        EXPECT_EQ(s->Warning.find("different home currencies (USD: Chimanimani Timber (Pvt) Ltd, Demo Trading "
                                  "(Pvt) Ltd, Msasa Hardware (Pvt) Ltd; ZIG: Demo Zimbabwe Gold (Pvt) Ltd)") !=
                      std::string::npos,
                  mixed)
            << s->Warning;
        bool noOpening = false;
        for (const auto& d : dbsOf(company))
          noOpening |= std::string(code) == "CF_DIRECT" && f.noOpening.count({d, period}) > 0;
        EXPECT_EQ(s->Warning.find("balance sheet dates before") != std::string::npos, noOpening) << s->Warning;
      }
}

TEST_F(Books, EveryStatementMatchesTheSimulation) {
  for (const std::string company : {kDemo1, kDemo2, kPadded, "ALL"}) everyStatement(*db_, *figures_, company, read);
}

// The strict company on a server of its own: every statement, in database and in hosted mode,
// with no warning of a column it lacks.
class StrictBooks : public Books {
 protected:
  static void SetUpTestSuite() { load({kStrict}); }
};

TEST_F(StrictBooks, EveryStatementMatchesItsSimulation) {
  ASSERT_TRUE(figures_->home.count(kStrict)) << "expected.tsv has no figures of " << kStrict;
  everyStatement(*db_, *figures_, kStrict, read);
  auto hosted = connect("hosted");
  ASSERT_TRUE(hosted);
  everyStatement(*hosted, *figures_, kStrict, read);
}

// The profit of the financial year to date is what the balance sheet carries as the year's result.
TEST_F(Books, ProfitToDateIsTheIncomeStatementsProfit) {
  struct Case { std::string db, start, finish; };
  for (const Case& c : {Case{kDemo1, "2026-01-01", "2026-11-30"}, Case{kDemo2, "2026-07-01", "2026-11-30"},
                        Case{kDemo2, "2025-07-01", "2026-06-30"}}) {
    SCOPED_TRACE(c.db + " " + c.finish);
    auto is = read(*db_, {.Statement = "IS_IFRS", .Company = c.db, .Columns = "SINGLE", .StartDate = c.start,
                          .FinishDate = c.finish});
    auto bs = read(*db_, {.Statement = "BS_IFRS", .Company = c.db, .Columns = "SINGLE", .StartDate = c.start,
                          .FinishDate = c.finish, .Detail = 1});
    ASSERT_TRUE(is && bs);
    const Row* ptd = nullptr;
    for (const Row& r : bs->Rows)
      if (r.ClassID == 9999) ptd = &r;
    ASSERT_TRUE(ptd);
    EXPECT_EQ(ptd->Type, "C");
    EXPECT_EQ(ptd->Label, "Profit / (loss) for the year to date");
    EXPECT_EQ(ptd->LineCode, "RE");
    EXPECT_EQ(ptd->Values->at(0), is->LineValue("PFY"));
    // RE is opened: its total row carries the line's figure, and the sheet still balances.
    EXPECT_EQ(bs->LineValue("NA"), bs->LineValue("TE"));
    EXPECT_FALSE(bs->LineValue("RE").IsZero());
    bool total = std::any_of(bs->Rows.begin(), bs->Rows.end(), [](const Row& r) {
      return r.Type == "U" && r.LineCode == "RE" && r.Label == "Total retained earnings";
    });
    EXPECT_TRUE(total);
  }
}

TEST_F(Books, HostedModeGivesTheSameFigures) {
  auto hosted = connect("hosted");
  ASSERT_TRUE(hosted);
  ASSERT_TRUE(hosted->Hosted);
  for (const char* code : {"BS_IFRS", "IS_IFRS", "IS_KLIP", "CF_DIRECT"})
    for (const char* layout : {"SINGLE", "COMPANY", "CURRENCY"}) {
      SCOPED_TRACE(std::string(code) + " " + layout);
      const auto& dates = figures_->periods.at("quarter");
      Params p{.Statement = code, .Company = "ALL", .Columns = layout, .StartDate = dates.start,
               .FinishDate = dates.finish, .Detail = 1};
      auto h = read(*hosted, p);
      auto d = read(*db_, p);
      ASSERT_TRUE(h) << h.error().text();
      ASSERT_TRUE(d) << d.error().text();
      base::Json hj = h->Rows, dj = d->Rows, hc = h->Columns, dc = d->Columns;
      EXPECT_EQ(hj, dj);
      EXPECT_EQ(hc, dc);
      EXPECT_EQ(h->Basis, d->Basis);
      EXPECT_EQ(h->Warning, d->Warning);
      compare(*h, *figures_, "ALL", "quarter");
    }
}

TEST_F(Books, TextsLayoutsAndDetail) {
  // One currency chosen in layout COMPANY: every column in ZIG as entered.
  auto zig = read(*db_, {.Statement = "IS_IFRS", .Company = std::string(kDemo1) + ";" + kDemo2, .Currencies = "ZIG",
                         .Columns = "COMPANY",
                         .StartDate = "2026-07-01", .FinishDate = "2026-09-30"});
  ASSERT_TRUE(zig) << zig.error().text();
  ASSERT_EQ(zig->Columns.size(), 3u);
  EXPECT_EQ(zig->Columns[2].Name, "Consolidated ZIG");
  EXPECT_EQ(zig->Basis, "Only transactions entered in ZIG, shown in ZIG as entered, one column per company.");
  EXPECT_EQ(zig->Warning, "");  // one currency throughout: nothing mixed
  EXPECT_EQ(zig->Period, "01 Jul 2026 to 30 Sep 2026");
  EXPECT_EQ(zig->CompanyLabel, "Consolidated: 2 companies");
  EXPECT_EQ(zig->Title, "Statement of Profit or Loss");
  const auto& f = *figures_;
  for (size_t i = 0; i < 2; i++)
    EXPECT_EQ(zig->Rows.empty() ? Decimal() : rowOf(*zig, "REV")->Values->at(i),
              f.get(zig->Columns[i].Key, "quarter", "IS_IFRS", "REV", "ZIG"));

  // Departments: no department first.
  auto dept = read(*db_, {.Statement = "IS_IFRS", .Company = kDemo1, .Columns = "DEPARTMENT",
                          .StartDate = "2026-07-01", .FinishDate = "2026-09-30"});
  ASSERT_TRUE(dept) << dept.error().text();
  ASSERT_GE(dept->Columns.size(), 2u);
  EXPECT_EQ(dept->Columns[0].Key, "-1");
  EXPECT_EQ(dept->Columns[0].Name, "No department (USD)");
  EXPECT_EQ(dept->CompanyLabel, "Demo Trading (Pvt) Ltd");
  EXPECT_EQ(dept->LineValue("PFY").ToString(2), f.get(kDemo1, "quarter", "IS_IFRS", "PFY", "~TOTAL").ToString(2));

  // Detail 2: categories ranked under opened lines, closed by their total rows.
  auto cats = read(*db_, {.Statement = "IS_KLIP", .Company = kDemo1, .Columns = "SINGLE",
                          .StartDate = "2026-07-01", .FinishDate = "2026-09-30", .Detail = 2});
  ASSERT_TRUE(cats);
  bool sawS = false, sawU = false;
  for (const Row& r : cats->Rows) {
    if (r.LineCode == "REV" && r.Type == "S") {
      sawS = true;
      EXPECT_FALSE(r.Values);
    }
    if (r.LineCode == "REV" && r.Type == "U") {
      sawU = true;
      EXPECT_EQ(r.Label, "TOTAL REVENUE");
    }
    if (r.Type == "C") {
      EXPECT_TRUE(r.ClassID.has_value());
    }
  }
  EXPECT_TRUE(sawS && sawU);
  EXPECT_EQ(cats->LineValue("REV").ToString(2), f.get(kDemo1, "quarter", "IS_KLIP", "REV", "~TOTAL").ToString(2));

  // Detail 1 with zero accounts: accounts without postings show, with zeros.
  auto zero = read(*db_, {.Statement = "IS_IFRS", .Company = kDemo1, .Columns = "SINGLE",
                          .StartDate = "2026-07-01", .FinishDate = "2026-07-01", .Detail = 1, .IncludeZero = true});
  ASSERT_TRUE(zero) << zero.error().text();
  int accounts = 0, zeros = 0;
  for (const Row& r : zero->Rows)
    if (r.Type == "A") {
      accounts++;
      zeros += r.Values->at(0).IsZero();
    }
  EXPECT_GT(zeros, 0);
  EXPECT_GT(accounts, zeros);

  // Nobody selected.
  auto none = read(*db_, {.Statement = "BS_IFRS", .Company = "paldbNOSUCH", .FinishDate = "2026-09-30"});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->CompanyLabel, "No company selected");
  EXPECT_EQ(none->Period, "as at 30 Sep 2026");
  EXPECT_TRUE(none->LineValue("TA").IsZero());
}

// Companies in different home currencies: every column is in one currency and says which, no
// column adds two currencies up, and the warning says which company is in which. Companies that
// share a home currency add up as before.
TEST_F(Books, HomeCurrenciesAreNeverAddedTogether) {
  const auto& f = *figures_;
  const auto& nov = f.periods.at("month");
  const std::string pair = std::string(kDemo1) + ";" + kDemo2;
  const std::string who = "(USD: Demo Trading (Pvt) Ltd; ZIG: Demo Zimbabwe Gold (Pvt) Ltd)";
  auto keys = [](const Statement& s) {
    std::vector<std::string> out;
    for (const Column& c : s.Columns) out.push_back(c.Key + "=" + c.Name);
    return out;
  };

  auto byCompany = read(*db_, {.Statement = "IS_IFRS", .Company = pair, .Columns = "COMPANY", .StartDate = nov.start,
                               .FinishDate = nov.finish});
  ASSERT_TRUE(byCompany) << byCompany.error().text();
  EXPECT_EQ(keys(*byCompany), (std::vector<std::string>{"paldbDEMO1=Demo Trading (Pvt) Ltd (USD)",
                                                          "paldbDEMO2=Demo Zimbabwe Gold (Pvt) Ltd (ZIG)"}));
  EXPECT_EQ(byCompany->Warning,
            "The companies keep their books in different home currencies " + who +
                ". Amounts in different currencies are never added up, so the consolidated column is left out; "
                "choose companies that share a home currency, or one currency, for a total.");
  EXPECT_EQ(byCompany->Basis, "All currencies converted to each company's home currency, one column per company. The "
                              "home currencies differ, so no column adds them up.");
  compare(*byCompany, f, pair, "month");
  EXPECT_TRUE(byCompany->LineValue("REV").IsZero());

  auto byCurrency = read(*db_, {.Statement = "IS_IFRS", .Company = pair, .Columns = "CURRENCY",
                                .StartDate = nov.start, .FinishDate = nov.finish});
  ASSERT_TRUE(byCurrency) << byCurrency.error().text();
  EXPECT_FALSE(byCurrency->HasTotal());
  for (const Column& c : byCurrency->Columns) EXPECT_EQ(c.Name, c.Key + " (as entered)");
  EXPECT_NE(byCurrency->Warning.find(who), std::string::npos) << byCurrency->Warning;
  compare(*byCurrency, f, pair, "month");

  // By department: a department that both companies post to would mix them and is left out.
  auto byDept = read(*db_, {.Statement = "IS_IFRS", .Company = pair, .Columns = "DEPARTMENT", .StartDate = nov.start,
                            .FinishDate = nov.finish});
  ASSERT_TRUE(byDept) << byDept.error().text();
  EXPECT_EQ(keys(*byDept), (std::vector<std::string>{"200=Bulawayo branch (USD)", "300=Mutare branch (ZIG)",
                                                       "1000=Head office (USD)", "2000=Projects (ZIG)"}));
  EXPECT_NE(byDept->Warning.find("so these columns are left out: No department, Harare branch, Total;"),
            std::string::npos)
      << byDept->Warning;

  // The consolidation of companies that share a currency is the sum of their own statements.
  const std::string usd = std::string(kDemo1) + ";" + kUsdExtra;
  for (const char* code : {"IS_IFRS", "BS_IFRS"}) {
    auto same = read(*db_, {.Statement = code, .Company = usd, .Columns = "COMPANY", .StartDate = nov.start,
                            .FinishDate = nov.finish});
    ASSERT_TRUE(same) << same.error().text();
    ASSERT_TRUE(same->HasTotal());
    EXPECT_EQ(same->Columns.back().Name, "Consolidated USD");
    EXPECT_EQ(same->Warning, "");
    compare(*same, f, usd, "month");
    const std::string line = std::string(code) == "BS_IFRS" ? "NA" : "PFY";
    EXPECT_EQ(same->LineValue(line).ToString(2),
              (f.get(kDemo1, "month", code, line, "~TOTAL") + f.get(kUsdExtra, "month", code, line, "~TOTAL")).ToString(2));
  }
}

// A journal in two currencies leaves each currency column holding one side; the funding line
// closes each column's gap, and nothing changes in the consolidated column.
// A login of another language changes no text of the statement (dates with month names above all).
TEST_F(Books, TextsDoNotFollowTheLoginsLanguage) {
  auto admin = db_->M.Exec(ctx(), "IF SUSER_ID('hans') IS NULL BEGIN CREATE LOGIN hans WITH PASSWORD = N'Hans-pw-1', "
                                  "DEFAULT_LANGUAGE = Deutsch; ALTER SERVER ROLE sysadmin ADD MEMBER hans; END");
  ASSERT_TRUE(admin) << admin.error().text();
  auto german = connect("database", "hans", "Hans-pw-1");
  ASSERT_TRUE(german);
  auto lang = german->M.QueryRow(ctx(), "SELECT @@LANGUAGE");
  ASSERT_TRUE(lang) << lang.error().text();
  ASSERT_EQ(lang->GetOr<std::string>(0, ""), "Deutsch");
  auto is = read(*german, {.Statement = "IS_IFRS", .Company = kDemo1, .StartDate = "2026-03-01", .FinishDate = "2026-05-31"});
  ASSERT_TRUE(is) << is.error().text();
  EXPECT_EQ(is->Period, "01 Mar 2026 to 31 May 2026");
  auto bs = read(*german, {.Statement = "BS_IFRS", .Company = kDemo1, .FinishDate = "2026-10-31"});
  ASSERT_TRUE(bs) << bs.error().text();
  EXPECT_EQ(bs->Period, "as at 31 Oct 2026");
  // The warning of a date before the books' last year names its month in English too.
  auto early = read(*german, {.Statement = "BS_IFRS", .Company = kDemo2, .FinishDate = "2024-12-31"});
  ASSERT_TRUE(early) << early.error().text();
  EXPECT_NE(early->Warning.find("balance sheet dates before 01 Jul 2025 are not available yet"), std::string::npos)
      << early->Warning;
}

TEST_F(Books, FundingLineBalancesEachCurrency) {
  auto s = read(*db_, {.Statement = "BS_IFRS", .Company = kDemo1, .Columns = "CURRENCY", .FinishDate = "2026-11-30",
                       .BalanceCurrencies = true});
  ASSERT_TRUE(s);
  Statement b = *s;
  BalanceCurrencies(&b);
  const Row* na = rowOf(b, "NA");
  const Row* te = rowOf(b, "TE");
  ASSERT_TRUE(na && te);
  EXPECT_EQ(*na->Values, *te->Values);
  EXPECT_EQ(b.LineValue("TE"), s->LineValue("TE"));
  EXPECT_NE(b.Warning.find("Funding between currencies"), std::string::npos);
}

}  // namespace
}  // namespace lumeo::stmt

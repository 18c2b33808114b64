/*
 * Checks how statements are fetched, worded and adjusted on the client, with no server. Short
 * ProcRow literals become result sets through makeRows, and FakeRunner hands these, or errors, to
 * fetchOnce and Fetch while recording the SQL and parameters it gets. The retry tests swap the
 * global clock for a fake one and read the time waited from it, so the clock must be set before
 * Fetch runs. Describe, BalanceCurrencies and LineValue run on statements built by hand, and the
 * last tests cover the money format and the JSON form of Params.
 */
#include "stmt/stmt.h"

#include <deque>

#include <gtest/gtest.h>

#include "base/clock.h"

namespace lumeo::stmt {
namespace {

using base::Decimal;
using namespace std::chrono_literals;

// For literals that are known to parse: the result is unwrapped without a check.
Decimal D(const char* s) { return Decimal::Parse(s).value(); }

// One result row of the statement procedure, the 22 columns in order.
struct ProcRow {
  // rowSeq and colSeq alone place a cell in the pivoted statement. The order in which rows are
  // listed carries no meaning, and smallStatement shuffles them on purpose.
  int rowSeq;
  std::string type;
  std::string line;
  int colSeq;
  std::string colKey, colName;
  std::optional<std::string> amount;
  std::optional<int> classId = std::nullopt;
  std::string label = "Label";
  std::string warning = "";
  std::string basis = "All currencies - original transaction amounts, consolidated in USD";
};

// Expands each ProcRow to a full result row. Fields that the tests do not vary get fixed texts,
// and Bold is derived: only rows of type T have it.
kdb::Rows makeRows(const std::vector<ProcRow>& in) {
  static const char* names[] = {"RowSeq", "RowType", "Indent", "Bold", "Label", "LineCode", "AccountCode", "ClassID",
                                "ColKey", "DisplayLabel", "RowText", "ColText", "ColSeq", "ColName", "Amount",
                                "Title", "SubTitle", "PeriodText", "BasisText", "CompanyLabel", "Footer", "Warning"};
  auto cols = std::make_shared<kdb::Columns>();
  // The columns are all declared as text, while the cells below carry types of their own (integer,
  // bool, decimal), so a reader has to go by the type of the cell.
  for (const char* n : names) cols->push_back({n, kdb::Type::Text});
  std::vector<kdb::Row> rows;
  for (const ProcRow& p : in) {
    using V = kdb::Value;
    // The values are positional and must stay in the order of names above. A missing amount or
    // class becomes a typed null, and an empty warning a null, so a row without a warning differs
    // from one with an empty text.
    rows.emplace_back(cols, std::vector<V>{
        V::Int(p.rowSeq), V::Text(p.type), V::Int(1), V::Bool(p.type == "T"), V::Text(p.label), V::Text(p.line),
        V::Null(), p.classId ? V::Int(*p.classId) : V::Null(kdb::Type::Int), V::Text(p.colKey), V::Text(p.label),
        V::Text("x"), V::Text("y"), V::Int(p.colSeq), V::Text(p.colName),
        p.amount ? V::Dec(D(p.amount->c_str())) : V::Null(kdb::Type::Decimal), V::Text("Statement of Profit or Loss"),
        V::Text("Statement of Profit or Loss 01 Jan 2026 to 31 Jan 2026"), V::Text("01 Jan 2026 to 31 Jan 2026"),
        V::Text(p.basis), V::Text("Consolidated: 2 companies"), V::Text("maker"),
        p.warning.empty() ? V::Null() : V::Text(p.warning)});
  }
  return kdb::Rows(cols, std::move(rows));
}

// A report engine that answers from a script and records what it was asked.
class FakeRunner : public Runner {
 public:
  // The prefix makes the name recognisable in the recorded SQL: usp_StatementEx has to arrive as
  // #usp_StatementEx, which shows that the fetch asks the runner for the name.
  std::string Proc(std::string_view name) const override { return "#" + std::string(name); }
  base::Result<kdb::Rows> QueryContext(const base::Ctx&, std::string_view sql,
                                       std::vector<kdb::Value> params) const override {
    // Recorded before the answer is chosen, so calls that end in an error count as well.
    calls.push_back({std::string(sql), std::move(params)});
    // With no script at all the answer is an empty result, not an error.
    if (answers.empty()) return kdb::Rows();
    auto a = answers.front();
    // The last answer stays in the queue and repeats. A script with one busy error therefore
    // answers all four tries of a fetch, while one with two answers gives the second from then on.
    if (answers.size() > 1) answers.pop_front();
    return a;
  }
  // Both members are mutable because QueryContext is const in the Runner interface, yet has to use
  // up the script and log the call.
  mutable std::deque<base::Result<kdb::Rows>> answers;
  mutable std::vector<std::pair<std::string, std::vector<kdb::Value>>> calls;
};

// A small statement in the procedure's order: column by column, rows within.
std::vector<ProcRow> smallStatement(std::string warning = "") {
  // Cells arrive out of sequence: columns as 2, 1, 999 and the rows within each as 3, 1, 2. A
  // pivot that kept the order of arrival would fail the tests that use this.
  std::vector<ProcRow> out;
  struct C { int seq; const char* key; const char* name; };
  for (C c : {C{2, "ZIG", "ZIG"}, C{1, "USD", "USD"}, C{999, "~TOTAL", "Consolidated USD"}}) {
    out.push_back({3, "T", "GP", c.seq, c.key, c.name, c.seq == 1 ? "100.00" : c.seq == 2 ? "50.00" : "105.00"});
    out.push_back({1, "H", "H1", c.seq, c.key, c.name, std::nullopt});
    // ZIG gets no REV cell, which leaves a hole in the grid for the pivot to fill.
    if (c.seq != 2) out.push_back({2, "L", "REV", c.seq, c.key, c.name, c.seq == 1 ? "100.00" : "105.00"});
  }
  // The warning is repeated on every row, as it is a column of the result set and not a message
  // beside it.
  for (auto& r : out) r.warning = warning;
  return out;
}

// Eight result rows become three rows by three columns. The test also follows the parameters from
// the caller's loose input to what the procedure receives.
TEST(FetchOnce, PivotsByRowAndColumnInOrderWithZeros) {
  FakeRunner r;
  r.answers.push_back(makeRows(smallStatement()));
  // Each loose value has its normal form checked below: is_ifrs becomes IS_IFRS, the blank company
  // ALL, the empty layout CURRENCY, and the finish date that does not parse a null.
  Params p{.Statement = "is_ifrs", .Company = " ", .Columns = "", .StartDate = "2026-01-01",
           .FinishDate = "not a date", .Detail = 2, .IncludeZero = true};
  auto s = fetchOnce(base::Ctx::Background(), r, p);
  ASSERT_TRUE(s) << s.error().text();

  ASSERT_EQ(r.calls.size(), 1u);
  // The text is compared to the letter, line break and tabs included. Parameters are matched by
  // position, so v[0] is @p1 and v[7] is @p8, the level of detail.
  EXPECT_EQ(r.calls[0].first,
            "EXEC #usp_StatementEx @Statement=@p1, @Company=@p2, @Department=@p3, @Currencies=@p4,\n\t\t"
            "@Columns=@p5, @StartDate=@p6, @FinishDate=@p7, @ShowAccounts=@p8, @IncludeZero=@p9");
  const auto& v = r.calls[0].second;
  EXPECT_EQ(v[0].str(), "IS_IFRS");
  EXPECT_EQ(v[1].str(), "ALL");
  EXPECT_EQ(v[2].str(), "ALL");
  EXPECT_EQ(v[4].str(), "CURRENCY");
  EXPECT_EQ(v[5].type(), kdb::Type::Date);
  EXPECT_FALSE(v[5].IsNull());
  EXPECT_TRUE(v[6].IsNull());  // the procedure takes today
  EXPECT_EQ(v[7].AsInt().value(), 2);
  EXPECT_EQ(v[8].AsInt().value(), 1);

  // The statement returns the normalised parameters, not the caller's spelling, so later steps can
  // rely on them.
  EXPECT_EQ(s->Params.Statement, "IS_IFRS");
  EXPECT_EQ(s->Params.Columns, "CURRENCY");
  ASSERT_EQ(s->Columns.size(), 3u);
  EXPECT_EQ(s->Columns[0].Key, "USD");
  EXPECT_EQ(s->Columns[1].Key, "ZIG");
  EXPECT_EQ(s->Columns[2].Key, "~TOTAL");
  ASSERT_EQ(s->Rows.size(), 3u);
  // Sorted by RowSeq, the heading (1) comes first, then REV (2) and GP (3), although GP arrived
  // first. A heading has no amounts, so its Values stay unset instead of being filled with zeros.
  EXPECT_EQ(s->Rows[0].Type, "H");
  EXPECT_FALSE(s->Rows[0].Values);
  ASSERT_TRUE(s->Rows[1].Values);
  // REV has no ZIG cell: zero-filled.
  EXPECT_EQ(*s->Rows[1].Values, (std::vector<Decimal>{D("100"), D("0"), D("105")}));
  EXPECT_EQ(*s->Rows[2].Values, (std::vector<Decimal>{D("100"), D("50"), D("105")}));
  EXPECT_EQ(s->Title, "Statement of Profit or Loss");
  EXPECT_EQ(s->CompanyLabel, "Consolidated: 2 companies");
  EXPECT_FALSE(s->Footer.empty());
  EXPECT_EQ(s->Columns[2].Name, "All converted to USD");  // Describe ran
}

// The code is put in upper case but not trimmed, so a space before or after it makes it unknown,
// and the space shows in the message. The empty call log proves that the refusal comes before any
// query.
TEST(FetchOnce, UnknownCodesAreRefusedBeforeTheServer) {
  for (const char* code : {" IS_IFRS", "PL", "IS_IFRS "}) {
    FakeRunner r;
    auto s = fetchOnce(base::Ctx::Background(), r, Params{.Statement = code});
    ASSERT_FALSE(s) << code;
    EXPECT_EQ(s.error().text(), "unknown statement " + base::ToUpper(code));
    EXPECT_TRUE(r.calls.empty());
  }
}

// SINGLE is never sent to the procedure: the fetch asks for CURRENCY and then drops the currency
// columns, while the returned Params still say SINGLE.
TEST(FetchOnce, SingleKeepsTheTotalColumnOnly) {
  FakeRunner r;
  r.answers.push_back(makeRows(smallStatement()));
  auto s = fetchOnce(base::Ctx::Background(), r, Params{.Columns = "single"});
  ASSERT_TRUE(s);
  EXPECT_EQ(r.calls[0].second[4].str(), "CURRENCY");
  EXPECT_EQ(s->Params.Columns, "SINGLE");
  ASSERT_EQ(s->Columns.size(), 1u);
  EXPECT_EQ(s->Columns[0].Key, "~TOTAL");
  EXPECT_EQ(s->Columns[0].Name, "USD (base currency)");
  // The amounts have to be cut together with the columns, since a row's values are matched to
  // columns by index. GP keeps 105, its consolidated figure, out of 100, 50 and 105.
  for (const Row& row : s->Rows)
    if (row.Values) EXPECT_EQ(row.Values->size(), 1u) << row.LineCode;
  EXPECT_EQ(s->LineValue("GP"), D("105"));
}

// The title is normally read from the result rows. With none to read, it has to come from the
// statement code.
TEST(FetchOnce, NoRowsGiveTheKindTitleAndErrorsPassUnchanged) {
  FakeRunner r;
  auto s = fetchOnce(base::Ctx::Background(), r, Params{.Statement = "CF_DIRECT"});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Title, "Statement of Cash Flows (direct method)");
  EXPECT_TRUE(s->Rows.empty());

  FakeRunner bad;
  bad.answers.push_back(base::Err("Could not find stored procedure '#usp_StatementEx'."));
  auto e = fetchOnce(base::Ctx::Background(), bad, Params{});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "Could not find stored procedure '#usp_StatementEx'.");
}

// Puts a fake clock in place of the global one, so a retry's waits can be measured exactly.
class FetchRetry : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starting at the zero time lets waited() read the clock as the total time waited, with no
    // start to subtract.
    clock_ = std::make_shared<base::FakeClock>(base::SysTime{});
    base::SetClock(clock_);
  }
  // The clock is global state, so it has to be handed back or later tests would run on the fake
  // one.
  void TearDown() override { base::SetClock(nullptr); }
  base::Duration waited() { return clock_->Steady().time_since_epoch(); }
  std::shared_ptr<base::FakeClock> clock_;
};

// SQL Server's message to a deadlock victim. The scripted errors carry nothing but text, so the
// retry has to recognise them by their wording.
const char* kDeadlock =
    "Transaction (Process ID 61) was deadlocked on lock resources with another process and has been chosen as the "
    "deadlock victim. Rerun the transaction.";

// A busy server can show in two ways, as a failed query or as a warning inside a statement that
// was read, and both lead to another try. The waits grow by 2 s: 2 + 4 + 6 = 12 s over four calls.
TEST_F(FetchRetry, RetriesBusyErrorsAndWarnings) {
  struct Case {
    const char* name;
    std::vector<base::Result<kdb::Rows>> answers;
    size_t calls;
    base::Duration wait;
    bool ok;
    // Compared with the whole warning, not just its start.
    std::string warningStart;
  };
  // After the last try an error is returned as it is, but a statement with a busy warning still
  // counts as a success, its warning wrapped in advice to run it again. If a later read is clean,
  // nothing of the earlier warning remains. The upper-case DEADLOCK shows that case does not
  // matter.
  std::vector<Case> cases = {
      {"deadlock, then a statement", {base::Err(kDeadlock), makeRows(smallStatement())}, 2, 2s, true, ""},
      {"other errors are not retried", {base::Err("Invalid object name 'tblJournal'.")}, 1, 0s, false, ""},
      {"a busy error every time", {base::Err("Lock request time out period exceeded.")}, 4, 12s, false, ""},
      {"a busy warning every time",
       {makeRows(smallStatement("paldbDEMO1: Lock request time out period exceeded."))}, 4, 12s, true,
       "Klipboard was busy posting while this report was read, so some figures may be missing - please run it "
       "again. (paldbDEMO1: Lock request time out period exceeded.)"},
      {"a busy warning, then a clean read",
       {makeRows(smallStatement("paldbDEMO2: was chosen as the DEADLOCK victim")), makeRows(smallStatement())}, 2, 2s,
       true, ""},
  };
  for (auto& c : cases) {
    // Each case needs a clock at zero, otherwise its wait would include those of the cases before
    // it.
    SetUp();
    FakeRunner r;
    for (auto& a : c.answers) r.answers.push_back(a);
    auto s = Fetch(base::Ctx::Background(), r, Params{});
    EXPECT_EQ(r.calls.size(), c.calls) << c.name;
    EXPECT_EQ(waited(), c.wait) << c.name;
    ASSERT_EQ(bool(s), c.ok) << c.name;
    if (s) EXPECT_EQ(s->Warning, c.warningStart) << c.name;
    TearDown();
  }
}

// Waiting must not outlast the caller's context. When that ends first, the caller gets the
// deadline or the cancellation as the error, not the deadlock that caused the wait.
TEST_F(FetchRetry, StopsAtTheDeadline) {
  FakeRunner r;
  r.answers.push_back(base::Err(kDeadlock));
  auto ctx = base::Ctx::Background().WithTimeout(3s);
  auto s = Fetch(ctx, r, Params{});
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(base::kDeadline)) << s.error().text();
  EXPECT_EQ(r.calls.size(), 2u);
  // 2 s, then what was left of the 3 s instead of 4 s.
  EXPECT_GT(waited(), 4s);
  EXPECT_LE(waited(), 5s);

  FakeRunner r2;
  r2.answers.push_back(base::Err(kDeadlock));
  auto cancelled = base::Ctx::Background().WithCancel();
  // Cancelled before the fetch starts. The fake runner ignores the context, so one call still goes
  // through, and the cancellation takes effect before a second.
  cancelled.Cancel();
  auto c = Fetch(cancelled, r2, Params{});
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Is(base::kCancelled));
  EXPECT_EQ(r2.calls.size(), 1u);
}

// Sets only what Describe is tested on: layout, chosen currencies, columns and the procedure's
// basis text.
Statement describeFixture(std::string layout, std::string currencies, std::vector<Column> cols,
                          std::string basis = "All currencies") {
  Statement s;
  s.Params.Columns = std::move(layout);
  s.Params.Currencies = std::move(currencies);
  s.Columns = std::move(cols);
  s.Basis = std::move(basis);
  return s;
}

// The base currency is taken from the name of the total column: Consolidated USD gives USD.
// Without a total column the wording says that nothing adds the columns up.
TEST(Describe, SentencesAndColumnNamesByLayout) {
  struct Case {
    Statement s;
    std::string basis;
    std::vector<std::string> names;
  };
  // The currency list may be split by commas, spaces or both, and in any case: zar reads as ZAR. A
  // column that already ends in its currency, such as Demo Gold (ZIG), gets no second one. A
  // leading department filter survives the rewriting of the basis.
  std::vector<Case> cases = {
      {describeFixture("CURRENCY", "ALL", {{1, "USD", "USD"}, {2, "ZIG", "ZIG"}, {999, "~TOTAL", "Consolidated USD"}}),
       "Each currency column shows the amounts as entered in that currency, not converted. The last column adds them "
       "all up in USD, the base currency.",
       {"USD (as entered)", "ZIG (as entered)", "All converted to USD"}},
      {describeFixture("CURRENCY", "USD,ZIG", {{1, "USD", "USD"}, {2, "ZIG", "ZIG"}, {999, "~TOTAL", "Consolidated USD"}}),
       "Only transactions entered in USD and ZIG. The USD and ZIG column shows them as entered; the last column "
       "converts them to USD, the base currency.",
       {"USD (as entered)", "ZIG (as entered)", "All converted to USD"}},
      {describeFixture("CURRENCY", "USD, ZIG", {{1, "USD", "USD"}, {999, "~TOTAL", "Consolidated USD"}}),
       "Only transactions entered in USD and ZIG. The USD and ZIG column shows them as entered; the last column "
       "converts them to USD, the base currency.",
       {"USD (as entered)", "All converted to USD"}},
      {describeFixture("SINGLE", "", {{999, "~TOTAL", "Consolidated USD"}}, "Department: 2000   All currencies - x"),
       "Department: 2000. All currencies converted to USD, the base currency, at the rate on each transaction. One "
       "column.",
       {"USD (base currency)"}},
      {describeFixture("SINGLE", "zar", {{999, "~TOTAL", "Consolidated USD"}}),
       "Only transactions entered in ZAR, converted to USD, the base currency.", {"USD (base currency)"}},
      {describeFixture("COMPANY", "ZIG",
                       {{1, "paldbDEMO1", "Demo Trading"}, {2, "paldbDEMO2", "Demo Gold (ZIG)"},
                        {999, "~TOTAL", "Consolidated ZIG"}}),
       "Only transactions entered in ZIG, shown in ZIG as entered, one column per company.",
       {"Demo Trading (ZIG)", "Demo Gold (ZIG)", "Consolidated ZIG"}},
      {describeFixture("DEPARTMENT", "ALL", {{1, "-1", "No department"}, {999, "~TOTAL", "Total USD"}}),
       "All currencies converted to USD, the base currency, one column per department.",
       {"No department (USD)", "Total USD"}},
      // Companies in different home currencies: no total column, and each company column named
      // with its own currency by the procedure, which stays as it is.
      {describeFixture("COMPANY", "ALL", {{1, "paldbDEMO1", "Demo Trading (USD)"}, {2, "paldbDEMO2", "Demo Gold (ZIG)"}}),
       "All currencies converted to each company's home currency, one column per company. The home currencies "
       "differ, so no column adds them up.",
       {"Demo Trading (USD)", "Demo Gold (ZIG)"}},
      {describeFixture("CURRENCY", "ALL", {{1, "USD", "USD"}, {2, "ZIG", "ZIG"}}),
       "Each currency column shows the amounts as entered in that currency, not converted. The companies' home "
       "currencies differ, so no column adds them up.",
       {"USD (as entered)", "ZIG (as entered)"}},
      {describeFixture("SINGLE", "USD ZIG", {{1, "USD", "USD"}, {2, "ZIG", "ZIG"}}),
       "Only transactions entered in USD and ZIG. The USD and ZIG column shows them as entered; the companies' home "
       "currencies differ, so no column converts them.",
       {"USD (as entered)", "ZIG (as entered)"}},
  };
  for (auto& c : cases) {
    Describe(&c.s);
    EXPECT_EQ(c.s.Basis, c.basis);
    std::vector<std::string> names;
    for (const auto& col : c.s.Columns) names.push_back(col.Name);
    EXPECT_EQ(names, c.names) << c.basis;
    // A second run must change nothing. USD (as entered) may not get another suffix, and the base
    // currency must still be found in All converted to USD.
    Statement again = c.s;
    Describe(&again);
    EXPECT_EQ(again.Basis, c.s.Basis);
    for (size_t i = 0; i < names.size(); i++) EXPECT_EQ(again.Columns[i].Name, names[i]);
  }
  // A total column without a name gives no currency to speak of, so the basis stays as the
  // procedure wrote it.
  Statement none = describeFixture("CURRENCY", "ALL", {{999, "~TOTAL", ""}}, "as is");
  Describe(&none);
  EXPECT_EQ(none.Basis, "as is");
}

// Builds a sheet with net assets na and equity te, one amount per column in the order USD, ZIG,
// total. The lower-case statement code is deliberate, as BalanceCurrencies has to accept it.
Statement balanceSheet(std::vector<std::string> na, std::vector<std::string> te, std::string layout = "CURRENCY") {
  Statement s;
  s.Params.Statement = "bs_ifrs";
  s.Params.Columns = std::move(layout);
  s.Columns = {{1, "USD", "USD"}, {2, "ZIG", "ZIG"}, {999, "~TOTAL", "Consolidated USD"}};
  auto vals = [](const std::vector<std::string>& v) {
    std::vector<Decimal> out;
    for (const auto& x : v) out.push_back(D(x.c_str()));
    return out;
  };
  // The positions matter to the test: TE is at index 3, and a row follows it, so a funding line
  // merely appended at the end would be noticed.
  s.Rows = {Row{.Seq = 1, .Type = "T", .LineCode = "NA", .Values = vals(na)},
            Row{.Seq = 2, .Type = "H", .LineCode = "H_EQ"},
            Row{.Seq = 3, .Type = "L", .Indent = 1, .LineCode = "RE", .Values = vals(te)},
            Row{.Seq = 4, .Type = "T", .LineCode = "TE", .Values = vals(te)},
            Row{.Seq = 5, .Type = "L", .LineCode = "AFTER", .Values = vals(te)}};
  return s;
}

// The gap is net assets less equity in each column: 1120 - 1000 = 120 in USD, -120 - 0 = -120 in
// ZIG and 1000 - 1000 = 0 in the total. Adding it to TE closes each currency and leaves the
// consolidated figure alone.
TEST(BalanceCurrencies, ClosesEachCurrencyGapAboveEquity) {
  Statement s = balanceSheet({"1120.00", "-120.00", "1000.00"}, {"1000.00", "0.00", "1000.00"});
  s.Warning = "paldbDEMO2: x";
  BalanceCurrencies(&s);
  ASSERT_EQ(s.Rows.size(), 6u);
  // The funding line takes the index that TE had and pushes it down by one. Its Seq is 0, as the
  // row does not come from the procedure.
  const Row& f = s.Rows[3];
  EXPECT_EQ(f.LineCode, "FXFUND");
  EXPECT_EQ(f.Label, "Funding between currencies");
  EXPECT_EQ(f.Type, "L");
  EXPECT_EQ(f.Indent, 1);
  EXPECT_EQ(f.Seq, 0);
  EXPECT_EQ(*f.Values, (std::vector<Decimal>{D("120"), D("-120"), D("0")}));
  EXPECT_EQ(s.Rows[4].LineCode, "TE");
  EXPECT_EQ(*s.Rows[4].Values, *s.Rows[0].Values);
  EXPECT_EQ(s.Rows[5].LineCode, "AFTER");
  EXPECT_TRUE(s.Warning.starts_with("paldbDEMO2: x Funding between currencies: a journal can have lines"));
  // Once is enough.
  BalanceCurrencies(&s);
  EXPECT_EQ(s.Rows.size(), 6u);
}

// The first sheet is off by 0.004 in two columns, less than half a cent, which counts as balanced.
// The other two have the real gap of 120 but the wrong layout or the wrong statement.
TEST(BalanceCurrencies, LeavesBalancedOrOtherStatementsAlone) {
  std::vector<Statement> cases = {
      balanceSheet({"1000.004", "0.004", "1000"}, {"1000", "0", "1000"}),
      balanceSheet({"1120", "-120", "1000"}, {"1000", "0", "1000"}, "SINGLE"),
  };
  Statement is = balanceSheet({"1120", "-120", "1000"}, {"1000", "0", "1000"});
  is.Params.Statement = "IS_IFRS";
  cases.push_back(is);
  for (Statement& s : cases) {
    BalanceCurrencies(&s);
    EXPECT_EQ(s.Rows.size(), 5u);
    EXPECT_EQ(s.Warning, "");
  }
}

// TOR is opened here: its S row has no amounts and its A row holds one account, so the figure has
// to come from the U row, 20 and not 2. Codes are case-sensitive, and an unknown line or an empty
// statement gives zero, not an error.
TEST(LineValue, TakesLineTotalAndOpenedTotalRowsOnly) {
  Statement s;
  s.Columns = {{1, "USD", "USD"}, {999, "~TOTAL", "Total"}};
  s.Rows = {Row{.Type = "S", .LineCode = "TOR"},
            Row{.Type = "A", .LineCode = "TOR", .Values = std::vector<Decimal>{D("1"), D("2")}},
            Row{.Type = "U", .Label = "Total trade and other receivables", .LineCode = "TOR",
                .Values = std::vector<Decimal>{D("10"), D("20")}},
            Row{.Type = "T", .LineCode = "TA", .Values = std::vector<Decimal>{D("30"), D("40")}}};
  EXPECT_EQ(s.LineValue("TOR"), D("20"));
  EXPECT_EQ(s.LineValue("TA"), D("40"));
  EXPECT_EQ(s.LineValue("ta"), D("0"));
  EXPECT_EQ(s.LineValue("INV"), D("0"));
  EXPECT_EQ(Statement{}.LineValue("TA"), D("0"));
  // Without a total column (companies in different home currencies) no column stands in for it.
  s.Columns = {{1, "USD", "USD"}, {2, "ZIG", "ZIG"}};
  EXPECT_FALSE(s.HasTotal());
  EXPECT_EQ(s.LineValue("TA"), D("0"));
}

// Negative amounts go in brackets. The dash is chosen after rounding to cents, so -0.004 shows as
// a dash and not as (0.00), while 0.005 rounds up to 0.01.
TEST(FormatAmount, TheProgramsMoneyFormat) {
  struct Case { double x; const char* want; };
  for (Case c : {Case{1234567.891, "1,234,567.89"}, Case{-1234.5, "(1,234.50)"}, Case{0.004, "-"}, Case{-0.004, "-"},
                 Case{0.005, "0.01"}, Case{12, "12.00"}}) {
    EXPECT_EQ(FormatAmount(c.x), c.want) << c.x;
    // The overload for Decimal has to give the same text as the one for double.
    EXPECT_EQ(FormatAmount(Decimal::FromDouble(c.x)), c.want) << c.x;
  }
}

// Optional keys are written only when set, so default parameters have neither expand nor
// balanceCurrencies. Reading ignores the case of a key: STATEMENT fills Statement.
TEST(ParamsJson, KeysOfThePages) {
  Params p;
  base::Json j = p;
  EXPECT_FALSE(j.contains("expand"));
  EXPECT_FALSE(j.contains("balanceCurrencies"));
  auto in = base::ParseJson(R"({"STATEMENT":"BS_IFRS","columns":"COMPANY","detail":1,"expand":["TOR"],
                                "balanceCurrencies":true})").value();
  Params q = in.get<Params>();
  EXPECT_EQ(q.Statement, "BS_IFRS");
  EXPECT_EQ(q.Columns, "COMPANY");
  EXPECT_EQ(q.Detail, 1);
  EXPECT_EQ(q.Expand, std::vector<std::string>{"TOR"});
  EXPECT_TRUE(q.BalanceCurrencies);
  base::Json back = q;
  EXPECT_EQ(back["balanceCurrencies"], true);
}

}  // namespace
}  // namespace lumeo::stmt

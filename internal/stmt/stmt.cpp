/*
 * Reads a financial statement from a stored procedure that returns one row per cell, and turns it
 * into ordered rows and columns with a sentence on how currencies are treated. Fetch and
 * FetchMonths go through fetchRetried to fetchOnce, which checks the parameters, places the cells
 * and calls Describe; a busy read is tried again after a wait. A row's Values run parallel to
 * Columns, so anything that reorders or cuts the columns must do the same to the values.
 * BalanceCurrencies is a separate step, applied by the caller to a finished statement.
 */
#include "stmt/stmt.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "base/clock.h"
#include "base/strings.h"
#include "config/config.h"

namespace lumeo::stmt {

namespace {

using base::Decimal;

// Marks the column with the consolidated figure. Drill compares against the same text written out,
// so the two must change together.
constexpr std::string_view kTotalKey = "~TOTAL";

bool blank(std::string_view s) { return base::TrimView(s).empty(); }

std::optional<base::Civil> parseDate(const std::string& s) {
  auto d = base::ParseIsoDate(base::TrimView(s));
  if (!d) return std::nullopt;
  return *d;
}

kdb::Value dateValue(const std::string& s) {
  if (auto d = parseDate(s)) return kdb::Value::Date(*d);
  return kdb::Value::Null(kdb::Type::Date);
}

// A missing column, a NULL and a failed conversion all give empty text, so a short row does not
// end the read here.
std::string textAt(const kdb::Row& r, size_t i) {
  if (i >= r.size() || r[i].IsNull()) return {};
  auto t = r[i].AsText();
  return t ? *t : std::string();
}

bool endsWith(std::string_view s, std::string_view suffix) {
  // The length is tested first because the unsigned subtraction would wrap for a text shorter than
  // the suffix.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The pieces of a list of codes separated by ";", "," or blanks, empty pieces dropped.
std::vector<std::string> codesOf(std::string_view list) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : list) {
    if (c == ';' || c == ',' || c == ' ' || c == '\t') {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has no promised content, so it is cleared before the next piece. "usd;
      // eur" gives "usd" and "eur", the empty piece between the separators being skipped.
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Gives -1 when there is no total column; callers must test for that before using it as an index.
int totalColumn(const Statement& s) {
  int at = -1;
  for (size_t i = 0; i < s.Columns.size(); i++)
    if (s.Columns[i].Key == kTotalKey) at = int(i);
  return at;
}

// Waits before a retry on the program's clock, in short steps so that a cancelled request is not
// kept waiting; the error of the context when it ends first (the deadline cuts the wait short).
base::Status waitRetry(const base::Ctx& ctx, base::Duration d) {
  using namespace std::chrono;
  constexpr base::Duration kStep = milliseconds(100);
  bool cut = false;
  // With 1.5 s left and a wait of 4 s, the sleep lasts 1.5 s and ends in the deadline error, since
  // no time would remain for another read.
  if (auto left = ctx.Remaining(); left && duration_cast<base::Duration>(*left) < d) {
    d = duration_cast<base::Duration>(*left);
    cut = true;
  }
  while (d.count() > 0) {
    if (ctx.Done()) return ctx.Err();
    // The last step may be shorter: 250 ms is slept as 100, 100 and 50, with a look at the context
    // before each.
    base::Duration step = std::min(d, kStep);
    base::Sleep(step);
    d -= step;
  }
  if (ctx.Done()) return ctx.Err();
  // Covers the case where the time is used up but the context does not report itself done yet.
  if (cut) return base::Err("the time limit was reached", base::kDeadline);
  return {};
}

}  // namespace

// The list of accepted statement codes as well as their titles: checkParams refuses a code that is
// not here. It is built once and lives as long as the process.
const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {"IS_KLIP", "Income Statement (Klipboard style)"},
      {"IS_IFRS", "Statement of Profit or Loss (IFRS)"},
      {"BS_IFRS", "Statement of Financial Position (IFRS)"},
      {"CF_DIRECT", "Statement of Cash Flows (direct method)"},
  };
  return kinds;
}

// The comparison is exact, so callers turn the code to upper case first. An empty result means the
// code is unknown.
std::string_view KindTitle(std::string_view code) {
  for (const Kind& k : Kinds())
    if (k.code == code) return k.title;
  return {};
}

// Looks for the two phrases anywhere in the text and in any case, so it works on error texts, on
// raw warnings and on warnings already wrapped by stillBusy.
bool isBusy(std::string_view text) {
  std::string t = base::ToLower(text);
  return t.find("deadlock") != std::string::npos || t.find("lock request time out") != std::string::npos;
}

// Orders by Seq alone and keeps the order of arrival among equals. Values are not moved along, so
// this has to run before they are filled.
void sortRows(Statement* s) {
  std::stable_sort(s->Rows.begin(), s->Rows.end(), [](const Row& a, const Row& b) { return a.Seq < b.Seq; });
  std::stable_sort(s->Columns.begin(), s->Columns.end(),
                   [](const Column& a, const Column& b) { return a.Seq < b.Seq; });
}

namespace {
// The layout by month is the program's own (the pack's months in one read), never a caller's.
base::Status checkParams(const Params& p, bool ownLayouts) {
  std::string code = blank(p.Statement) ? "IS_IFRS" : base::ToUpper(base::Trim(p.Statement));
  // The code comes from the caller, so it is clipped to keep the message short.
  if (KindTitle(code).empty()) return base::Err("unknown statement " + base::Clip(code, 40));
  std::string layout = blank(p.Columns) ? "CURRENCY" : base::ToUpper(p.Columns);
  bool known = layout == "CURRENCY" || layout == "DEPARTMENT" || layout == "COMPANY" || layout == "SINGLE" ||
               (ownLayouts && layout == "MONTH");
  if (!known)
    return base::Fail("the columns \"{}\" are none of CURRENCY, DEPARTMENT, COMPANY and SINGLE", base::Clip(p.Columns, 40));
  if (p.Detail < 0 || p.Detail > 2) return base::Fail("the detail {} is none of 0, 1 and 2", p.Detail);
  // A text that is no date leaves the procedure its default date.
  for (auto [what, text] : {std::pair{"start date", &p.StartDate}, std::pair{"finish date", &p.FinishDate}}) {
    auto d = parseDate(*text);
    if (!d) continue;
    if (d->year < 1900 || d->year > 9998)
      return base::Fail("the {} {} is out of range: use a date from 1900 to 9998", what, base::IsoDate(*d));
  }
  // The procedure's parameters are nvarchar(max), but no choice of companies, departments or
  // currencies of a screen comes near this.
  for (auto [what, text] : {std::pair{"company choice", &p.Company}, std::pair{"department choice", &p.Department},
                            std::pair{"currency choice", &p.Currencies}})
    if (text->size() > 200000) return base::Fail("the {} is too long", what);
  if (p.Expand.size() > 100000) return base::Err("too many rows to open");
  return {};
}
}  // namespace

// The check for callers from outside, which refuses the MONTH layout; fetchOnce checks again with
// it allowed.
base::Status CheckParams(const Params& p) { return checkParams(p, false); }

// One attempt without retry. The parameters are taken by value because blanks are replaced by
// defaults here, and the statement's Params hold these settled values.
base::Result<Statement> fetchOnce(const base::Ctx& ctx, const Runner& r, Params p) {
  TRY(checkParams(p, true));
  p.Statement = blank(p.Statement) ? "IS_IFRS" : base::ToUpper(p.Statement);
  std::string_view title = KindTitle(p.Statement);
  if (title.empty()) return base::Err("unknown statement " + p.Statement);
  p.Columns = blank(p.Columns) ? "CURRENCY" : base::ToUpper(p.Columns);
  for (std::string* f : {&p.Company, &p.Department, &p.Currencies})
    if (blank(*f)) *f = "ALL";
  // A single column is read as the currency layout and cut down to its total column further on.
  std::string layout = p.Columns == "SINGLE" ? "CURRENCY" : p.Columns;

  // The values passed below must stand in the order of @p1 to @p9.
  std::string sql = "EXEC " + r.Proc("usp_StatementEx") +
                    " @Statement=@p1, @Company=@p2, @Department=@p3, @Currencies=@p4,\n\t\t"
                    "@Columns=@p5, @StartDate=@p6, @FinishDate=@p7, @ShowAccounts=@p8, @IncludeZero=@p9";
  kdb::Rows rows = TRY(r.QueryContext(
      ctx, sql,
      {kdb::Value::Text(p.Statement), kdb::Value::Text(p.Company), kdb::Value::Text(p.Department),
       kdb::Value::Text(p.Currencies), kdb::Value::Text(layout), dateValue(p.StartDate), dateValue(p.FinishDate),
       kdb::Value::Int(p.Detail), kdb::Value::Int(p.IncludeZero ? 1 : 0)}));

  Statement s;
  s.Params = p;
  s.RunAt = base::Time::Now();
  // Cells are set aside first, because their places are not known until all rows and columns have
  // been seen and sorted.
  struct Cell {
    int row, col;
    std::optional<Decimal> amount;
  };
  std::vector<Cell> cells;
  std::map<int, bool> seenRow, seenCol;
  bool haveTitle = false;
  for (const kdb::Row& row : rows) {
    // The heading is repeated on the result's rows; it is taken again from each row until one
    // brings a title.
    if (!haveTitle) {
      s.Title = textAt(row, 15);
      s.SubTitle = textAt(row, 16);
      s.Period = textAt(row, 17);
      s.Basis = textAt(row, 18);
      s.CompanyLabel = textAt(row, 19);
      s.Warning = textAt(row, 21);
      s.Footer = config::Footer();
      haveTitle = !s.Title.empty();
    }
    int rowSeq = TRY(row.Get<int>(0));
    int colSeq = TRY(row.Get<int>(12));
    // Looking up an unknown number creates it as false, so the first cell of a row builds the Row
    // and later ones add only their amount. Columns work the same way.
    if (!seenRow[rowSeq]) {
      seenRow[rowSeq] = true;
      Row out;
      out.Seq = rowSeq;
      out.Type = textAt(row, 1);
      // A NULL takes the default, but a value that cannot be converted ends the whole read with an
      // error.
      out.Indent = TRY(row.Get<std::optional<int>>(2)).value_or(0);
      out.Bold = TRY(row.Get<std::optional<bool>>(3)).value_or(false);
      out.Label = textAt(row, 4);
      out.LineCode = textAt(row, 5);
      out.AccountCode = textAt(row, 6);
      out.ClassID = TRY(row.Get<std::optional<int>>(7));
      s.Rows.push_back(std::move(out));
    }
    if (!seenCol[colSeq]) {
      seenCol[colSeq] = true;
      // Each column keeps the warning of its first cell, which lets FetchMonths tell which month
      // was read while busy.
      s.Columns.push_back({colSeq, textAt(row, 8), textAt(row, 13), textAt(row, 21)});
    }
    cells.push_back({rowSeq, colSeq, TRY(row.Get<std::optional<Decimal>>(14))});
  }

  sortRows(&s);
  // Sequence numbers may have gaps, so they are mapped to positions: 10, 20 and 30 become 0, 1 and
  // 2.
  std::map<int, size_t> rowAt, colAt;
  for (size_t i = 0; i < s.Rows.size(); i++) rowAt[s.Rows[i].Seq] = i;
  for (size_t i = 0; i < s.Columns.size(); i++) colAt[s.Columns[i].Seq] = i;
  // Rows of type H, S and K carry no amounts. The others start with zero in each column, so a cell
  // that never came reads as zero.
  for (Row& row : s.Rows)
    if (row.Type != "H" && row.Type != "S" && row.Type != "K") row.Values = std::vector<Decimal>(s.Columns.size());
  for (const Cell& c : cells) {
    Row& row = s.Rows[rowAt[c.row]];
    // A NULL amount leaves the zero in place; if a cell comes twice, the later amount wins.
    if (c.amount && row.Values) (*row.Values)[colAt[c.col]] = *c.amount;
  }
  // Without rows no heading was read, so the title comes from the list of kinds.
  if (s.Rows.empty()) s.Title = std::string(title);

  if (p.Columns == "SINGLE") {
    // Without a total column the currency columns are left as they are, since no single one holds
    // the whole figure.
    if (int t = totalColumn(s); t >= 0) {
      s.Columns = {s.Columns[size_t(t)]};
      for (Row& row : s.Rows)
        if (row.Values) row.Values = std::vector<Decimal>{(*row.Values)[size_t(t)]};
    }
  }
  // Runs after the cut to one column, because it looks up the total by its position and renames
  // it.
  Describe(&s);
  return s;
}

namespace {

// The warning of a read that stayed busy after every try.
std::string stillBusy(const std::string& warning) {
  return "Klipboard was busy posting while this report was read, so some figures may be missing - please run it "
         "again. (" + warning + ")";
}

// fetchOnce tried up to 4 times while Klipboard is busy posting (busy says whether a read was).
base::Result<Statement> fetchRetried(const base::Ctx& ctx, const Runner& r, const Params& p,
                                     const std::function<bool(const Statement&)>& busy) {
  using namespace std::chrono_literals;
  // There is one wait before each try after the first, at most 12 s in all besides the reads. The
  // number of tries below must stay one more than the number of waits.
  const base::Duration waits[] = {2s, 4s, 6s};
  base::Result<Statement> got = base::Err("the statement was not read");
  for (int attempt = 0; attempt < 4; attempt++) {
    if (attempt > 0) {
      // When the context ends during a wait its error is returned, even if the try before had
      // brought a statement with a busy warning.
      if (auto st = waitRetry(ctx, waits[attempt - 1]); !st) return base::Err(st.error());
    }
    got = fetchOnce(ctx, r, p);
    if (!got) {
      // An error that does not speak of being busy is returned at once; trying again is kept for
      // the busy ones.
      if (!isBusy(got.error().text())) return got;
    } else if (!busy(*got)) {
      return got;
    }
  }
  // After the fourth busy try the last result goes back as it is, be it an error or a statement
  // with gaps.
  return got;
}

}  // namespace

base::Result<Statement> Fetch(const base::Ctx& ctx, const Runner& r, const Params& p) {
  auto got = fetchRetried(ctx, r, p, [](const Statement& s) { return isBusy(s.Warning); });
  // The first warning stays inside the new text, so isBusy still recognises it. FetchOpen relies
  // on that to keep such a statement out of its cache.
  if (got && isBusy(got->Warning)) got->Warning = stillBusy(got->Warning);
  return got;
}

// Reads the months in one go, one column each, and splits the result into a statement per month.
// If the columns are not as expected, each month is read by itself.
base::Result<std::vector<Statement>> FetchMonths(const base::Ctx& ctx, const Runner& r, const Params& p) {
  auto start = parseDate(p.StartDate), finish = parseDate(p.FinishDate);
  if (!start || !finish) return base::Err("choose a valid start and finish date");
  // Each month's own dates and key.
  struct Month {
    base::Civil from, to;
    std::string key;
  };
  std::vector<Month> months;
  // ISO dates compare as text in the order of the calendar. The step goes one day past the month's
  // last day, which lands on the first of the next month and carries over the year.
  for (base::Civil m{start->year, start->month, 1}; base::IsoDate(m) <= base::IsoDate(*finish);
       m = base::AddDays(base::Civil{m.year, m.month, base::DaysInMonth(m.year, m.month)}, 1)) {
    Month one{m, base::Civil{m.year, m.month, base::DaysInMonth(m.year, m.month)}, base::IsoDate(m).substr(0, 7)};
    // The outer months are cut to the chosen dates: 2024-01-15 to 2024-03-10 gives 15 to 31
    // January, 1 to 29 February and 1 to 10 March.
    if (months.empty()) one.from = *start;
    if (base::IsoDate(one.to) > base::IsoDate(*finish)) one.to = *finish;
    months.push_back(one);
    // Tested after the push, so 60 months pass and the 61st stops the loop.
    if (months.size() > 60) return base::Err("a statement by month covers at most 60 months");
  }
  Params byMonth = p;
  byMonth.Columns = "MONTH";
  byMonth.Expand.clear();
  byMonth.BalanceCurrencies = false;
  // One month can be busy while the first one is not, so the warnings of the columns are tested
  // rather than the statement's.
  auto busy = [](const Statement& s) {
    return std::any_of(s.Columns.begin(), s.Columns.end(), [](const Column& c) { return isBusy(c.Warning); });
  };
  Statement all = TRY(fetchRetried(ctx, r, byMonth, busy));
  // The size is compared first, which makes back() and the indexes below valid. The columns must
  // be the months in order, followed by the total.
  bool laidOut = all.Columns.size() == months.size() + 1 && all.Columns.back().Key == kTotalKey;
  for (size_t i = 0; laidOut && i < months.size(); i++) laidOut = all.Columns[i].Key == months[i].key;
  std::vector<Statement> out;
  if (!laidOut) {
    // Without the layout the procedure lays the columns out as it always has: each month alone.
    for (const Month& m : months) {
      Params one = p;
      one.StartDate = base::IsoDate(m.from);
      one.FinishDate = base::IsoDate(m.to);
      // One month that fails makes the whole call fail; the months already read are dropped.
      out.push_back(TRY(Fetch(ctx, r, one)));
    }
    return out;
  }
  for (size_t i = 0; i < months.size(); i++) {
    Statement s;
    // The result carries the caller's parameters with the month's own dates, not the MONTH layout
    // used for the read.
    s.Params = p;
    s.Params.StartDate = base::IsoDate(months[i].from);
    s.Params.FinishDate = base::IsoDate(months[i].to);
    s.Title = all.Title;
    s.CompanyLabel = all.CompanyLabel;
    s.Footer = all.Footer;
    s.RunAt = all.RunAt;
    // Fetch is not involved on this path, so the busy wording is applied here, month by month.
    s.Warning = isBusy(all.Columns[i].Warning) ? stillBusy(all.Columns[i].Warning) : all.Columns[i].Warning;
    // The month's column takes the total key, so that LineValue and HasTotal work on the split
    // statement as on any other.
    s.Columns = {Column{999, std::string(kTotalKey), all.Columns[i].Name, s.Warning}};
    for (const Row& row : all.Rows) {
      Row one = row;
      if (one.Values) one.Values = std::vector<Decimal>{(*row.Values)[i]};
      s.Rows.push_back(std::move(one));
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Takes the first L, T or U row with the code that has values. Zero is also the answer when there
// is no such row or no total, so a caller that must tell these apart asks HasTotal as well.
Decimal Statement::LineValue(std::string_view lineCode) const {
  // Only the total column holds the whole figure; without one (companies in different home
  // currencies) there is none, and no other column stands in for it.
  int total = totalColumn(*this);
  if (total < 0) return {};
  for (const Row& r : Rows) {
    if (r.LineCode != lineCode || !r.Values || r.Values->empty()) continue;
    if (r.Type != "L" && r.Type != "T" && r.Type != "U") continue;
    return size_t(total) < r.Values->size() ? (*r.Values)[size_t(total)] : r.Values->back();
  }
  return {};
}

bool Statement::HasTotal() const { return totalColumn(*this) >= 0; }

// Gives the reason why the database could not be read, or empty text if there is none. For db
// "Main" the warning "main: no access" counts, as case is ignored.
std::string Statement::Unread(std::string_view db) const {
  if (!db.empty() && base::StartsWithFold(Warning, std::string(db) + ": ")) return Warning;
  // The procedure's label when it found no company: a database without the ledger tables.
  if (CompanyLabel == "No company selected") return std::string(db) + ": the general ledger tables are not there";
  return {};
}

// Names the columns and writes Basis from the layout and the currency choice. It may run again on
// its own result: each suffix is tested for or taken off before it is added.
void Describe(Statement* s) {
  if (!s || s->Columns.empty()) return;
  int total = totalColumn(*s);
  // No total column: the companies keep different home currencies and nothing adds them up.
  const bool split = total < 0;
  std::string base;
  constexpr std::string_view kBaseSuffix = " (base currency)";
  if (!split) {
    std::string name = s->Columns[size_t(total)].Name;
    // A name this step gave before ("USD (base currency)") still names the base currency.
    if (endsWith(name, kBaseSuffix)) name.resize(name.size() - kBaseSuffix.size());
    // The base currency is the last word of the total column's name: "All converted to USD" gives
    // USD, so a name set by an earlier run works too.
    std::vector<std::string> words = codesOf(base::ReplaceAll(name, ",", " "));
    if (words.empty()) return;
    base = words.back();
  }

  std::string choice = base::ToUpper(base::Trim(s->Params.Currencies));
  bool every = choice.empty() || choice == "ALL";
  // A choice of "usd;eur" reads "USD and EUR" in the sentences below.
  std::string list = base::Join(codesOf(choice), " and ");
  std::string restriction = "Only transactions entered in " + list;

  std::string prefix;
  const std::string& basis = s->Basis;
  if (basis.starts_with("Department:")) {
    // The department part of the basis is kept and ends at the first run of three blanks:
    // "Department: 20   Other text" leaves "Department: 20. " in front of the new sentence.
    if (size_t at = basis.find("   ", 1); at != std::string::npos) {
      prefix = base::Trim(basis.substr(0, at)) + ". ";
    } else if (size_t dot = basis.find(". "); dot != std::string::npos) {
      prefix = basis.substr(0, dot + 2);  // written by an earlier run of this step
    }
  }

  std::string layout = base::ToUpper(s->Params.Columns);
  std::string sentence;
  if (layout == "SINGLE" && !split) {
    sentence = every ? "All currencies converted to " + base + ", the base currency, at the rate on each transaction. One column."
                     : restriction + ", converted to " + base + ", the base currency.";
    s->Columns[0].Name = base + std::string(kBaseSuffix);
  } else if (layout == "COMPANY" || layout == "DEPARTMENT") {
    std::string word = base::ToLower(layout);
    if (split) {
      // The procedure has named each column with its own currency.
      sentence = (every ? std::string("All currencies converted to each company's home currency")
                        : restriction + ", converted to each company's home currency") +
                 ", one column per " + word + ". The home currencies differ, so no column adds them up.";
    } else {
      sentence = every ? "All currencies converted to " + base + ", the base currency, one column per " + word + "."
                       : restriction + ", shown in " + base + " as entered, one column per " + word + ".";
      for (size_t i = 0; i < s->Columns.size(); i++) {
        Column& c = s->Columns[i];
        // The total column is left out, and a name that already ends in the currency is not given
        // it twice.
        if (int(i) != total && !endsWith(c.Name, "(" + base + ")")) c.Name += " (" + base + ")";
      }
    }
  } else {
    // A single-column request that found no total also comes here, since its currency columns were
    // kept.
    if (split) {
      sentence = every ? std::string("Each currency column shows the amounts as entered in that currency, not "
                                     "converted. The companies' home currencies differ, so no column adds them up.")
                       : restriction + ". The " + list +
                             " column shows them as entered; the companies' home currencies differ, so no column "
                             "converts them.";
    } else {
      sentence = every ? "Each currency column shows the amounts as entered in that currency, not converted. The last "
                         "column adds them all up in " + base + ", the base currency."
                       : restriction + ". The " + list + " column shows them as entered; the last column converts them to " +
                             base + ", the base currency.";
    }
    for (size_t i = 0; i < s->Columns.size(); i++) {
      Column& c = s->Columns[i];
      if (int(i) == total) c.Name = "All converted to " + base;
      else if (!endsWith(c.Name, "(as entered)")) c.Name += " (as entered)";
    }
  }
  s->Basis = prefix + sentence;
}

// Adds a line to the balance sheet by currency so that net assets (NA) equal total equity (TE) in
// each currency column. It leaves the statement alone if either row is missing or the columns do
// not match.
void BalanceCurrencies(Statement* s) {
  if (!s || !base::EqualFold(s->Params.Statement, "BS_IFRS") || !base::EqualFold(s->Params.Columns, "CURRENCY")) return;
  int na = -1, te = -1;
  for (size_t i = 0; i < s->Rows.size(); i++) {
    const Row& r = s->Rows[i];
    // The line is already there, so a second call changes nothing.
    if (r.LineCode == "FXFUND") return;
    if (r.LineCode == "NA" && r.Values) na = int(i);
    if (r.LineCode == "TE" && r.Values) te = int(i);
  }
  if (na < 0 || te < 0) return;
  const auto& nav = *s->Rows[size_t(na)].Values;
  const auto& tev = *s->Rows[size_t(te)].Values;
  size_t n = s->Columns.size();
  if (nav.size() != n || tev.size() != n) return;
  // Differences up to and including 0.005 count as rounding: a gap of 0.005 is ignored, one of
  // 0.01 is carried.
  const Decimal half = Decimal::Parse("0.005").value();
  std::vector<Decimal> gaps(n);
  bool any = false;
  for (size_t i = 0; i < n; i++) {
    // The total's gap stays zero, so the consolidated figures do not change.
    if (s->Columns[i].Key == kTotalKey) continue;
    Decimal g = nav[i] - tev[i];
    if (g.Abs() > half) gaps[i] = g, any = true;
  }
  if (!any) return;
  Row fund;
  fund.Type = "L";
  fund.Label = "Funding between currencies";
  fund.LineCode = "FXFUND";
  // The line stands level with the row above total equity, or at 1 if there is none above.
  fund.Indent = te > 0 ? s->Rows[size_t(te - 1)].Indent : 1;
  fund.Values = gaps;
  Row equity = s->Rows[size_t(te)];
  // With NA 100 and TE 80 the gap is 20: the new line shows 20 and TE becomes 100.
  for (size_t i = 0; i < n; i++) (*equity.Values)[i] += gaps[i];
  // The new line goes directly before TE. The references nav and tev point into the old rows and
  // must not be used once these are replaced.
  std::vector<Row> rows(s->Rows.begin(), s->Rows.begin() + te);
  rows.push_back(std::move(fund));
  rows.push_back(std::move(equity));
  rows.insert(rows.end(), s->Rows.begin() + te + 1, s->Rows.end());
  s->Rows = std::move(rows);
  const std::string note =
      "Funding between currencies: a journal can have lines in two currencies, so each currency column holds one side "
      "of it. This line makes each currency column balance; it is zero in the consolidated column and is not an "
      "exchange gain or loss.";
  s->Warning = s->Warning.empty() ? note : s->Warning + " " + note;
}

// ---- JSON ----------------------------------------------------------------------------------------

void to_json(base::Json& j, const Params& p) {
  j = base::Json::object();
  j["statement"] = p.Statement;
  j["company"] = p.Company;
  j["department"] = p.Department;
  j["currencies"] = p.Currencies;
  j["columns"] = p.Columns;
  j["startDate"] = p.StartDate;
  j["finishDate"] = p.FinishDate;
  j["detail"] = p.Detail;
  j["includeZero"] = p.IncludeZero;
  // cacheKey is built from this output, so a new parameter that changes the figures has to be
  // written here, or different requests would share one cached statement.
  if (!p.Expand.empty()) j["expand"] = p.Expand;
  if (p.BalanceCurrencies) j["balanceCurrencies"] = true;
}

void from_json(const base::Json& j, Params& p) {
  auto get = [&](const char* key, auto& out) {
    base::ReadMemberOrThrow(j, key, out);
  };
  get("statement", p.Statement);
  get("company", p.Company);
  get("department", p.Department);
  get("currencies", p.Currencies);
  get("columns", p.Columns);
  get("startDate", p.StartDate);
  get("finishDate", p.FinishDate);
  get("detail", p.Detail);
  get("includeZero", p.IncludeZero);
  get("expand", p.Expand);
  get("balanceCurrencies", p.BalanceCurrencies);
}

void to_json(base::Json& j, const Column& c) { j = {{"seq", c.Seq}, {"key", c.Key}, {"name", c.Name}}; }

void to_json(base::Json& j, const Row& r) {
  j = base::Json::object();
  j["seq"] = r.Seq;
  j["type"] = r.Type;
  j["indent"] = r.Indent;
  j["bold"] = r.Bold;
  j["label"] = r.Label;
  j["lineCode"] = r.LineCode;
  j["accountCode"] = r.AccountCode;
  j["classId"] = r.ClassID ? base::Json(*r.ClassID) : base::Json(nullptr);
  if (r.Values) {
    base::Json v = base::Json::array();
    // Amounts leave the decimal type here, so sums that must be exact have to be made before this
    // point.
    for (const Decimal& d : *r.Values) v.push_back(d.ToDouble());
    j["values"] = std::move(v);
  } else {
    j["values"] = nullptr;
  }
  // These three are written only when set; a reader takes a missing member as empty or false.
  if (!r.Key.empty()) j["key"] = r.Key;
  if (r.Openable) j["openable"] = true;
  if (r.Open) j["open"] = true;
}

void to_json(base::Json& j, const Statement& s) {
  j = base::Json::object();
  j["params"] = s.Params;
  j["title"] = s.Title;
  j["subTitle"] = s.SubTitle;
  j["period"] = s.Period;
  j["basis"] = s.Basis;
  j["companyLabel"] = s.CompanyLabel;
  j["footer"] = s.Footer;
  j["warning"] = s.Warning;
  j["columns"] = s.Columns;
  j["rows"] = s.Rows;
  j["runAt"] = s.RunAt;
  if (!s.Logo.empty()) j["logo"] = s.Logo;
  if (!s.Letterhead.empty()) j["letterhead"] = s.Letterhead;
}

}  // namespace lumeo::stmt

// The pack workbook: its frame and sheet order, the Data sheet every formula reads, the two
// comparative statements, the statement sheets, Liquidity, Receivables and the Cover.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/money.h"
#include "base/strings.h"
#include "export/statement.h"
#include "export/table.h"
#include "pack/book.h"

namespace lumeo::pack {
namespace {

// The order of these codes fixes the rows of the Data sheet: DAYS takes row 4, these twelve rows 5
// to 16, kBS rows 17 to 39 and kCF rows 40 to 58. The sizes are written out, so a new code needs a
// larger count too. PPE stands in both kBS and kCF; the prefixes added in dataRows keep BS_PPE and
// CF_PPE apart.
constexpr std::array<std::string_view, 12> kIS = {"REV", "COS", "GP", "OI", "DIST", "ADM",
                                                  "OEX", "OP", "FIN", "PBT", "TAX", "PFY"};
constexpr std::array<std::string_view, 23> kBS = {"PPE", "INVNC", "ONCA", "TNCA", "INV", "TOR", "OCA", "CASH",
                                                  "TCA", "TA", "TOP", "CTL", "BORC", "TCL", "NCAS", "BORNC",
                                                  "TNCL", "TL", "NA", "SC", "OR", "RE", "TE"};
constexpr std::array<std::string_view, 19> kCF = {"RCUST", "ORCPT", "PSUPP", "PEMP", "OPAY", "VAT", "INTP",
                                                  "TAXP", "TOPS", "PPE", "INVS", "TINV", "BORR", "EQTY",
                                                  "TFIN", "TRF", "NET", "OPEN", "CLOSE"};
// Used both by writeData to place the rows and by the Codes constructor to say where they are, so
// formulas keep pointing at the right cells if it moves. The column heads sit just above, in row
// 3.
constexpr int kDataFirstRow = 4;

// Figures are rounded before they are written or combined, so the result passed along with a
// formula agrees with what the formula gets from the rounded Data cells.
double cents(double v) { return base::RoundHalfAway(v, 2); }
double num(const base::Decimal& d) { return d.ToDouble(); }

// Takes the first row of type L or T with this code; rows of other types sharing the code are
// passed over. When none matches, the code itself becomes the label.
std::string lineLabel(const stmt::Statement& s, std::string_view code) {
  for (const auto& r : s.Rows) {
    if (r.LineCode == code && (r.Type == "L" || r.Type == "T")) return r.Label;
  }
  return std::string(code);
}

// The value at the position of the statement's last column.
std::optional<double> lastValue(const stmt::Statement& s, const stmt::Row& r) {
  // The index comes from the column count, not from the length of the values: with 3 columns and 5
  // values, the value at index 2 is taken. Fewer values than columns count as no value.
  if (!r.Values || s.Columns.empty() || r.Values->size() < s.Columns.size()) return std::nullopt;
  return num((*r.Values)[s.Columns.size() - 1]);
}

PackStyles packStyles(xlsx::Workbook& wb) {
  constexpr uint32_t kTile = 0xEEF3F8, kNavy = 0x1F3A5F;
  // Applies a callable to a fresh style and registers the outcome, so the formats below state just
  // what differs from the default.
  auto style = [&](auto set) {
    xlsx::Style s;
    set(s);
    return wb.AddFormat(s);
  };
  auto numbers = [&](const char* format) { return style([&](xlsx::Style& s) { s.numFormat = format; }); };
  // Captures by value because the returned lambda outlives the parameters size and color.
  auto tile = [&](double size, uint32_t color) {
    return [=](xlsx::Style& s) {
      s.size = size;
      s.color = color;
      s.fill = kTile;
    };
  };
  auto big = [&](const char* format) {
    return style([&](xlsx::Style& s) {
      tile(16, kNavy)(s);
      s.bold = true;
      s.numFormat = format;
    });
  };
  PackStyles p;
  // The three sections are for positive, negative and zero: -0.05 shows as (5.0%) and zero as a
  // dash.
  p.percent = numbers("0.0%;(0.0%);\"-\"");
  p.ratio = numbers("0.00;(0.00);\"-\"");
  p.whole = numbers("0;(0);\"-\"");
  p.wrapped = style([](xlsx::Style& s) {
    s.wrap = true;
    s.valign = xlsx::VAlign::Top;
  });
  p.tileLabel = style(tile(9, 0x555555));
  p.tileAmount = big("#,##0.00;(#,##0.00);\"-\"");
  p.tilePercent = big("0.0%;(0.0%);\"-\"");
  p.tileRatio = big("0.00;(0.00);\"-\"");
  p.tileNote = style(tile(8, 0x777777));
  p.coverTitle = style([&](xlsx::Style& s) {
    s.bold = true;
    s.size = 24;
    s.color = kNavy;
  });
  p.link = style([](xlsx::Style& s) {
    s.underline = true;
    s.color = 0x1F5FBF;
  });
  return p;
}

// Writes b.rows in their stored order from kDataFirstRow, the same order in which Codes numbered
// them. Sorting, skipping or inserting rows here would make curCell and priCell point at the wrong
// figures.
void writeData(Book& b) {
  xlsx::Sheet& ws = b.sheet("Data");
  ws.WriteString(1, 1,
                 "Figures used by the ratios (" + b.currency + "). Current = " + b.period + "; Prior = " +
                     b.priorPeriod + ".",
                 b.st.Note);
  const char* heads[] = {"Code", "Item", "Current", "Prior"};
  for (int c = 0; c < 4; c++) ws.WriteString(3, c + 1, heads[c], b.st.Head);
  int row = kDataFirstRow;
  for (const DataRow& d : b.rows) {
    ws.WriteString(row, 1, d.code);
    ws.WriteString(row, 2, d.label);
    // Current goes to column C and prior to column D, the letters built into curCell and priCell.
    ws.WriteNumber(row, 3, cents(d.cur), b.st.Num);
    ws.WriteNumber(row, 4, cents(d.pri), b.st.Num);
    row++;
  }
  ws.SetColumn(1, 1, 12);
  ws.SetColumn(2, 2, 46);
  ws.SetColumn(3, 4, 18);
}

// The current statement decides which lines appear and in what order; the prior one is looked up
// by line code. A line found just in the prior statement therefore gets no row.
void writeComparative(Book& b, std::string_view name, const stmt::Statement& cur, const stmt::Statement& pri,
                      const std::string& curHead, const std::string& priHead) {
  xlsx::Sheet& ws = b.sheet(name);
  ws.WriteString(1, 1, cur.CompanyLabel, b.st.Title);
  ws.WriteString(2, 1, cur.Title, b.st.Sub);
  ws.WriteString(3, 1, cur.Basis, b.st.Note);
  ws.WriteString(5, 1, "", b.st.Head);
  ws.WriteString(5, 2, curHead, b.st.HeadNum);
  ws.WriteString(5, 3, priHead, b.st.HeadNum);
  ws.WriteString(5, 4, "Change", b.st.HeadNum);
  ws.WriteString(5, 5, "Change %", b.st.HeadNum);
  ws.SetRowHeight(5, 46);
  ws.SetColumn(1, 1, 46);
  ws.SetColumn(2, 4, 19);
  ws.SetColumn(5, 5, 11);
  int row = 6;
  for (const stmt::Row& r : cur.Rows) {
    const bool bold = r.Bold || r.Type == "T" || r.Type == "H";
    // Keeps the level within 0 to 5 before it indexes the indent styles, so an indent of 8 is
    // drawn as 5 and a negative one as 0.
    const size_t level = size_t(std::clamp(r.Indent, 0, 5));
    ws.WriteString(row, 1, r.Label, bold ? b.st.IndentBold[level] : b.st.Indent[level]);
    // A row without a usable value, such as a heading, gets its label and nothing in the figure
    // columns.
    if (auto v = lastValue(cur, r)) {
      const xlsx::Format f = r.Type == "T" ? b.st.Total : b.st.Num;
      // Both sides are rounded before subtracting, so the change matches the cells shown: 10.004
      // and 5.006 give 10.00 - 5.01 = 4.99, not 5.00.
      const double now = cents(*v), then = cents(num(pri.LineValue(r.LineCode)));
      ws.WriteNumber(row, 2, now, f);
      ws.WriteNumber(row, 3, then, f);
      ws.WriteFormula(row, 4, fmt::format("B{0}-C{0}", row), f, now - then);
      // Dividing by the absolute prior value keeps the sign in line with the direction of change:
      // from -100 to -50 is +50%. A prior value of zero would divide by zero, hence the IFERROR
      // and the test on then.
      ws.WriteFormula(row, 5, fmt::format("IFERROR((B{0}-C{0})/ABS(C{0}),\"\")", row), b.own.percent,
                      then != 0 ? (now - then) / std::abs(then) : 0);
    }
    row++;
  }
  // The loop leaves row one past the last line, so adding one more leaves a blank row above the
  // footer.
  ws.WriteString(row + 1, 1, export_::FooterLine(), b.st.Footer);
  ws.FreezePanes(6, 2);
}

// The blocks are stacked by k, the number of cash columns. With k = 3, the currencies take rows 4
// to 6, working capital has its title in row 8 and lines in 10 to 17, and the cash-flow analysis
// has its title in row 19 and lines in 20 to 31. A line added to one block shifts what must follow
// it.
void writeLiquidity(Book& b) {
  xlsx::Sheet& ws = b.sheet("Liquidity");
  const stmt::Statement& cash = b.f.cash;
  const int k = int(cash.Columns.size());
  ws.WriteString(1, 1, "Liquidity and cash-flow analysis", b.st.Title);
  ws.WriteString(3, 1, "Cash and cash equivalents by currency (original amounts) as at " + dayText(b.f.finish),
                 b.st.Sub);
  const stmt::Row* cashRow = nullptr;
  // The first CASH row of type L or U that holds values wins. If there is none, the currencies are
  // still listed, with zero amounts.
  for (const auto& r : cash.Rows) {
    if (r.LineCode == "CASH" && r.Values && (r.Type == "L" || r.Type == "U")) {
      cashRow = &r;
      break;
    }
  }
  for (int j = 0; j < k; j++) {
    ws.WriteString(4 + j, 1, cash.Columns[size_t(j)].Name);
    double v = cashRow && size_t(j) < cashRow->Values->size() ? num((*cashRow->Values)[size_t(j)]) : 0;
    ws.WriteNumber(4 + j, 2, cents(v), b.st.Num);
  }

  ws.WriteString(k + 5, 1, "Working capital (" + b.currency + ")", b.st.Sub);
  ws.WriteString(k + 6, 1, "", b.st.Head);
  ws.WriteString(k + 6, 2, "Current", b.st.HeadNum);
  ws.WriteString(k + 6, 3, "Prior", b.st.HeadNum);
  // Net current assets must stay last: the chart below plots rows k + 7 to k + 13, the first seven
  // lines. The eight lines end at k + 14, which leaves one blank row before the next title at k +
  // 16.
  static const std::pair<const char*, const char*> kWorking[] = {
      {"Inventories", "BS_INV"},           {"Trade and other receivables", "BS_TOR"},
      {"Other current assets", "BS_OCA"},  {"Cash and cash equivalents", "BS_CASH"},
      {"Trade and other payables", "BS_TOP"}, {"Current tax liabilities", "BS_CTL"},
      {"Short-term borrowings", "BS_BORC"}, {"Net current assets", "BS_NCAS"}};
  int row = k + 7;
  for (const auto& [label, code] : kWorking) {
    const xlsx::Format f = std::string_view(code) == "BS_NCAS" ? b.st.Total : b.st.Num;
    ws.WriteString(row, 1, label);
    ws.WriteFormula(row, 2, b.curCell(code), f, cents(b.codes.cur(code)));
    ws.WriteFormula(row, 3, b.priCell(code), f, cents(b.codes.pri(code)));
    row++;
  }

  ws.WriteString(k + 16, 1, "Cash-flow analysis (" + b.currency + ", this period)", b.st.Sub);
  // c gives the cell reference and v the rounded figure for the same code. Each line below pairs a
  // formula built with c and a result built with v, so a change to one needs the same change to
  // the other.
  auto c = [&](std::string_view code) { return b.curCell(code); };
  auto v = [&](std::string_view code) { return cents(b.codes.cur(code)); };
  const double opPay = v("CF_PSUPP") + v("CF_PEMP") + v("CF_OPAY");
  struct Line {
    const char* label;
    std::string formula;
    double result;
  };
  // The last line divides cash by average monthly payments, with 30.4 days to a month; the minus
  // turns a negative payments total into a positive divisor. Payments of -5,000 over 76 days are
  // 2.5 months at 2,000, so cash of 8,000 covers 4 months. Zero payments or zero days skip the
  // division.
  const Line lines[] = {
      {"Cash at beginning of period", c("CF_OPEN"), v("CF_OPEN")},
      {"Receipts from customers", c("CF_RCUST"), v("CF_RCUST")},
      {"Payments to suppliers and employees", c("CF_PSUPP") + "+" + c("CF_PEMP") + "+" + c("CF_OPAY"), opPay},
      {"Taxes and interest", c("CF_VAT") + "+" + c("CF_TAXP") + "+" + c("CF_INTP"),
       v("CF_VAT") + v("CF_TAXP") + v("CF_INTP")},
      {"Net cash from operating activities", c("CF_TOPS"), v("CF_TOPS")},
      {"Net cash from investing activities", c("CF_TINV"), v("CF_TINV")},
      {"Net cash from financing activities", c("CF_TFIN"), v("CF_TFIN")},
      {"Transfers / currency movements", c("CF_TRF"), v("CF_TRF")},
      {"Cash at end of period", c("CF_CLOSE"), v("CF_CLOSE")},
      {"Profit for the period", c("IS_PFY"), v("IS_PFY")},
      {"Difference between profit and operating cash", c("IS_PFY") + "-" + c("CF_TOPS"), v("IS_PFY") - v("CF_TOPS")},
      {"Months of operating payments covered by cash",
       fmt::format("IFERROR({}/(-({}+{}+{})/({}/30.4)),\"\")", c("BS_CASH"), c("CF_PSUPP"), c("CF_PEMP"),
                   c("CF_OPAY"), c("DAYS")),
       opPay != 0 && b.f.days != 0 ? v("BS_CASH") / (-opPay / (b.f.days / 30.4)) : 0},
  };
  row = k + 17;
  for (const Line& l : lines) {
    std::string_view label = l.label;
    xlsx::Format f = b.st.Num;
    // The format is chosen from the start of the label, so rewording a label can change how its
    // figure looks. "Cash at beginning" keeps the plain number format.
    if (label.starts_with("Net cash") || label.starts_with("Cash at end")) f = b.st.Total;
    if (label.starts_with("Months")) f = b.own.ratio;
    ws.WriteString(row, 1, l.label);
    ws.WriteFormula(row, 2, l.formula, f, l.result);
    row++;
  }
  ws.SetColumn(1, 1, 48);
  ws.SetColumn(2, 3, 18);

  // The working-capital lines without net current assets.
  xlsx::Chart chart{.kind = xlsx::ChartKind::Bar,
                    .series = {{fmt::format("'Liquidity'!$B${}", k + 6),
                                fmt::format("'Liquidity'!$A${}:$A${}", k + 7, k + 13),
                                fmt::format("'Liquidity'!$B${}:$B${}", k + 7, k + 13)}},
                    .title = "Working capital make-up",
                    .legend = xlsx::LegendAt::None,
                    .width = 560,
                    .height = 300};
  (void)ws.InsertChart(3, 5, chart);
}

void writeReceivables(Book& b, const std::vector<arap::Ledger>& ledgers) {
  xlsx::Sheet& ws = b.sheet("Receivables");
  // The open amounts are those of the moment they were read, whatever the period: the title says
  // so when that day is not the day they are aged to.
  const base::Civil read = base::Time::Now().ToCivil();
  // Comparing the ISO dates compares days and leaves the time of day out of it.
  const std::string title = base::IsoDate(read) == base::IsoDate(b.f.finish)
                                ? "Accounts Receivable ageing as at " + dayText(b.f.finish) + " (home currency)"
                                : "Accounts Receivable: items open on " + dayText(read) + ", aged as at " +
                                      dayText(b.f.finish) + " (home currency)";
  ws.WriteString(1, 1, title, b.st.Title);
  ws.WriteString(3, 1, "Company / customer", b.st.Head);
  for (int i = 0; i < arap::kBuckets; i++) ws.WriteString(3, 2 + i, arap::kBucketLabels[size_t(i)], b.st.HeadNum);
  // Total has a fixed column, so the buckets starting at column 2 have room for six before they
  // would run into it.
  ws.WriteString(3, 8, "Total", b.st.HeadNum);
  int row = 4;
  for (const arap::Ledger& l : ledgers) {
    // The company line uses the ledger's own totals, not a sum of the customers printed below,
    // which are cut to ten and so need not add up to it.
    ws.WriteString(row, 1, l.DB + " (total)", b.st.Bold);
    for (int i = 0; i < arap::kBuckets; i++) ws.WriteNumber(row, 2 + i, cents(l.Totals[size_t(i)]), b.st.NumBold);
    ws.WriteNumber(row, 8, cents(l.Total), b.st.NumBold);
    row++;
    std::vector<const arap::Party*> parties;
    for (const auto& p : l.Parties) parties.push_back(&p);
    // Sorts pointers, because the ledgers are const and need not be copied. The stable sort keeps
    // customers with equal totals in ledger order.
    std::stable_sort(parties.begin(), parties.end(),
                     [](const arap::Party* x, const arap::Party* y) { return x->Total > y->Total; });
    // Must follow the sort, so that the ten largest totals remain; with ten or fewer customers
    // nothing is dropped.
    if (parties.size() > 10) parties.resize(10);
    for (const arap::Party* p : parties) {
      ws.WriteString(row, 1, "   " + p->Name);
      for (int i = 0; i < arap::kBuckets; i++) ws.WriteNumber(row, 2 + i, cents(p->Buckets[size_t(i)]), b.st.Num);
      ws.WriteNumber(row, 8, cents(p->Total), b.st.Num);
      row++;
    }
    row++;
  }
  ws.SetColumn(1, 1, 40);
  ws.SetColumn(2, 8, 15);
}

// The contents list is read from the workbook's sheet names, so the other sheets must have been
// added before this runs.
void writeCover(Book& b, const Request& req) {
  xlsx::Sheet& ws = b.sheet("Cover");
  ws.SetColumn(1, 1, 4);
  ws.SetColumn(2, 2, 70);
  ws.WriteString(4, 2, b.f.is.CompanyLabel, b.own.coverTitle);
  ws.WriteString(6, 2, "Management pack", b.st.Title);
  ws.WriteString(7, 2, "For the period " + b.period);
  ws.WriteString(8, 2, b.f.is.Basis, b.st.Note);
  base::Civil now = base::Time::Now().ToCivil();
  std::string prepared = fmt::format("Prepared {} {:02d}:{:02d}", dayText(now), now.hour, now.minute);
  if (!req.PreparedBy.empty()) prepared += " by " + req.PreparedBy;
  ws.WriteString(9, 2, prepared, b.st.Note);
  ws.WriteString(11, 2, "Contents", b.st.Sub);
  int row = 12;
  for (const std::string& name : b.wb.SheetNames()) {
    if (name == "Cover" || name == "Data") continue;
    // The single quotes are needed because sheet names contain spaces, as in 'Profit or loss'!A1.
    ws.WriteLink(row++, 2, "'" + name + "'!A1", name, b.own.link);
  }
  ws.WriteString(row + 2, 2, export_::FooterLine(), b.st.Footer);
}

}  // namespace

// The order built here becomes the row order of the Data sheet and the numbering in Codes. The
// cash-flow rows get a prior of 0, since no prior cash-flow statement is passed.
std::vector<DataRow> dataRows(const Figures& f) {
  std::vector<DataRow> out;
  out.push_back({"DAYS", "Days in period", f.days, f.priorDays});
  auto add = [&](std::string_view prefix, auto codes, const stmt::Statement& cur, const stmt::Statement* pri) {
    for (std::string_view code : codes) {
      out.push_back({std::string(prefix) + std::string(code), lineLabel(cur, code), num(cur.LineValue(code)),
                     pri ? num(pri->LineValue(code)) : 0});
    }
  };
  add("IS_", kIS, f.is, &f.isPrior);
  add("BS_", kBS, f.bs, &f.bsPrior);
  add("CF_", kCF, f.cf, nullptr);
  return out;
}

// Keeps pointers into rows, so that vector must outlive this object and must not grow or be
// reordered. For a repeated code the first row is kept, as try_emplace leaves an existing entry
// alone.
Codes::Codes(const std::vector<DataRow>& rows) {
  for (size_t i = 0; i < rows.size(); i++) at_.try_emplace(rows[i].code, kDataFirstRow + int(i), &rows[i]);
}

// An unknown code gives 0, which callers cannot tell from a real zero.
double Codes::cur(std::string_view code) const {
  auto it = at_.find(code);
  return it == at_.end() ? 0 : it->second.second->cur;
}

double Codes::pri(std::string_view code) const {
  auto it = at_.find(code);
  return it == at_.end() ? 0 : it->second.second->pri;
}

// Returns 0 for an unknown code, which no data row can have, since they begin at 4.
int Codes::row(std::string_view code) const {
  auto it = at_.find(code);
  return it == at_.end() ? 0 : it->second.first;
}

// Members are initialised in the order the class declares them, and codes points into rows, so
// rows must stay declared before codes. The currency and period texts are left empty for write to
// fill in.
Book::Book(xlsx::Workbook& w, const Figures& fig)
    : wb(w), f(fig), st(export_::NewStyles(w)), own(packStyles(w)), rows(dataRows(fig)), codes(rows) {}

// IS_REV is the second data row, so it gives Data!$C$5. The dollar signs keep the reference fixed
// when a formula is copied.
std::string Book::curCell(std::string_view code) const { return fmt::format("Data!$C${}", codes.row(code)); }
std::string Book::priCell(std::string_view code) const { return fmt::format("Data!$D${}", codes.row(code)); }

// Adds the sheets first and fills them afterwards, because Book::sheet dereferences the lookup
// without a check and so needs the sheet to exist. A failure to create the workbook or add a sheet
// ends the call with that error; results cast to void are ignored.
base::Result<std::string> write(const Figures& f, const std::vector<arap::Ledger>& ledgers, const Request& req) {
  auto made = xlsx::Workbook::New();
  if (!made) return base::Err(made.error());
  xlsx::Workbook& wb = **made;
  Book b(wb, f);
  // These three texts must be set before the writers run, since they print them in titles and
  // column heads.
  b.currency = currencyLabel(f.is);
  b.period = dayText(f.start) + " to " + dayText(f.finish);
  b.priorPeriod = dayText(yearEarlier(f.start)) + " to " + dayText(yearEarlier(f.finish));

  (void)wb.RenameSheet("Sheet1", "Cover");
  // This order is also the order of the contents list on the Cover. The conditions on the two
  // optional sheets below must match those around their writers further down.
  std::vector<std::string> names = {"Dashboard", "Commentary", "Profit or loss", "Financial position",
                                    "Cash flows", "Ratios",     "Ratio guide",    "Liquidity",
                                    std::string(kTrendSheet)};
  if (f.byCompany) names.push_back("By company");
  if (!ledgers.empty()) names.push_back("Receivables");
  names.push_back("Data");
  for (const std::string& n : names) {
    if (auto added = wb.AddSheet(n); !added) return base::Err(added.error());
  }

  writeData(b);
  writeComparative(b, "Profit or loss", f.is, f.isPrior, "This period\n" + b.period,
                   "Same period last year\n" + b.priorPeriod);
  writeComparative(b, "Financial position", f.bs, f.bsPrior, "As at\n" + dayText(f.finish),
                   "As at\n" + dayText(yearEarlier(f.finish)));
  (void)export_::WriteStatementSheet(wb, "Cash flows", b.st, f.cf);
  if (f.byCompany) (void)export_::WriteStatementSheet(wb, "By company", b.st, *f.byCompany);
  writeTrend(b);
  writeRatios(b);
  writeRatioGuide(wb, b.st.Title, b.st.Note, b.st.Head, b.own.wrapped, b.st.Bold);
  writeLiquidity(b);
  if (!ledgers.empty()) writeReceivables(b, ledgers);
  writeDashboard(b);
  writeCommentary(b);
  writeCover(b, req);

  // Runs over the finished list of sheets, so optional ones get the same page setup. The pages are
  // fitted one wide, with the height left open by the zero.
  for (const std::string& n : wb.SheetNames()) {
    xlsx::Sheet& ws = b.sheet(n);
    ws.SetLandscape();
    ws.FitToPages(1, 0);
    ws.HideGridlines();
  }
  return wb.Bytes();
}

}  // namespace lumeo::pack

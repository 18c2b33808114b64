// Report tables in workbooks, and the styles that every workbook writer shares.
#include <optional>

#include <fmt/format.h>

#include "base/money.h"
#include "base/strings.h"
#include "export/styles.h"
#include "export/table.h"
#include "logo/logo.h"
#include "pdf/image.h"

namespace lumeo::export_ {
namespace {

constexpr uint32_t kNavy = 0x1F3A5F;

// Applies the setters from left to right to a default style, so a later one wins where two set the
// same property. Without setters it registers the plain style.
xlsx::Format fmtWith(xlsx::Workbook& wb, auto&&... set) {
  xlsx::Style s;
  (set(s), ...);
  return wb.AddFormat(s);
}

auto bold = [](xlsx::Style& s) { s.bold = true; };
auto amount = [](xlsx::Style& s) { s.numFormat = kAmountFormat; };
auto size = [](double pt) { return [pt](xlsx::Style& s) { s.size = pt; }; };
auto color = [](uint32_t c) { return [c](xlsx::Style& s) { s.color = c; }; };
auto ruleAbove = [](xlsx::Style& s) { s.top = {xlsx::Edge::Thin, 0x000000}; };

}  // namespace

// The formats are registered in wb, so each workbook needs its own Styles.
Styles NewStyles(xlsx::Workbook& wb) {
  Styles s;
  auto head = [](xlsx::Style& f) {
    f.bold = true;
    f.color = 0xFFFFFF;
    f.fill = kNavy;
    f.valign = xlsx::VAlign::Center;
    f.wrap = true;
  };
  s.Title = fmtWith(wb, bold, size(14), color(kNavy));
  s.Sub = fmtWith(wb, bold, size(10));
  s.Note = fmtWith(wb, size(8), color(0x555555));
  s.Head = fmtWith(wb, head);
  s.HeadNum = fmtWith(wb, head, [](xlsx::Style& f) { f.align = xlsx::HAlign::Right; });
  s.Text = fmtWith(wb);
  s.Bold = fmtWith(wb, bold);
  s.Num = fmtWith(wb, amount);
  s.NumBold = fmtWith(wb, bold, amount);
  s.Total = fmtWith(wb, bold, amount, ruleAbove);
  s.GrandTotal = fmtWith(wb, bold, amount, ruleAbove,
                         [](xlsx::Style& f) { f.bottom = {xlsx::Edge::Double, 0x000000}; });
  s.Footer = fmtWith(wb, [](xlsx::Style& f) { f.italic = true; }, size(8), color(0x777777));
  s.Pct = fmtWith(wb, [](xlsx::Style& f) { f.numFormat = "0.0%"; });
  s.Date = fmtWith(wb, [](xlsx::Style& f) { f.numFormat = "dd mmm yyyy"; });
  for (int level = 0; level < 6; level++) {
    auto indent = [level](xlsx::Style& f) { f.indent = 2 * level; };
    s.Indent[size_t(level)] = fmtWith(wb, indent);
    s.IndentBold[size_t(level)] = fmtWith(wb, indent, bold);
  }
  return s;
}

// Writes from top to bottom with r, last and next tracking the position. A row longer than the
// headers is still written in full; its extra cells just have no heading.
base::Result<int> WriteTableSheet(xlsx::Workbook& wb, std::string_view sheet, const Styles& st,
                                  const Table& t) {
  xlsx::Sheet* ws = wb.Get(sheet);
  if (!ws) return base::Fail("the workbook has no sheet \"{}\"", sheet);
  const int n = int(t.Headers.size());

  // The footer is the last row written; a sheet that cannot hold it would lose the last rows,
  // the totals and the footer without a word.
  const long long footerRow = 3LL + (long long)t.Subtitle.size() + (long long)t.Rows.size() + (t.Totals ? 1 : 0) +
                              2 + (long long)t.Notes.size() + (t.Notes.empty() ? 0 : 1);
  // The sum follows the layout below: one subtitle, ten rows, totals and two notes give 3 + 1 + 10
  // + 1 + 2 + 2 + 1 = 20, the row where the footer lands. The check comes before the first write,
  // so a refused table leaves the sheet untouched.
  if (footerRow > xlsx::kMaxRows) {
    return base::Fail("the table \"{}\" has {} rows, more than a worksheet can hold ({} rows with its headings, "
                      "totals and notes); choose a shorter period or fewer companies",
                      t.Title, t.Rows.size(), xlsx::kMaxRows);
  }

  ws->WriteString(1, 1, t.Title, st.Title);
  int row = 2;
  for (const auto& s : t.Subtitle) ws->WriteString(row++, 1, s, st.Note);
  // Title, subtitles and an empty row come first: two subtitles fill rows 2 and 3, row 4 stays
  // empty and the headings go in row 5.
  const int h = 3 + int(t.Subtitle.size());

  std::vector<bool> amountCol(size_t(n), false);
  for (const auto& r : t.Rows) {
    for (int j = 0; j < n && j < int(r.size()); j++) {
      // One amount or rate anywhere in a column right-aligns its heading. Whole numbers do not
      // count here, unlike in the PDF.
      if (r[size_t(j)].amount() || r[size_t(j)].rate()) amountCol[size_t(j)] = true;
    }
  }
  for (int j = 1; j <= n; j++) {
    ws->WriteString(h, j, t.Headers[size_t(j - 1)], amountCol[size_t(j - 1)] ? st.HeadNum : st.Head);
    // Turns a relative width into a sheet width: 3 becomes 21, and a column without one gets 14. A
    // negative result is raised to 0.
    double width = size_t(j - 1) < t.Widths.size() ? t.Widths[size_t(j - 1)] * 5 + 6 : 14;
    ws->SetColumn(j, j, std::max(0.0, width));
  }
  if (n >= 1 && (!t.Rows.empty() || t.Totals)) ws->Autofilter(h, 1, h, n);

  // Column sums of what the rows hold as numbers, the results that the subtotal formulas give.
  std::vector<base::Decimal> sums;
  // Created at the first rate, so a table without rates adds no format, and then reused for the
  // rest of this table.
  std::optional<xlsx::Format> rateFmt;
  int r = h + 1;
  for (const auto& cells : t.Rows) {
    // Rows may differ in length, so the sums grow to the longest row seen so far.
    if (sums.size() < cells.size()) sums.resize(cells.size());
    for (size_t k = 0; k < cells.size(); k++) {
      const Cell& c = cells[k];
      const int col = int(k) + 1;
      if (const double* a = c.amount()) {
        // Rounded before it is added, so the stored total matches the cells shown: two amounts of
        // 0.125 are written as 0.13 each and sum to 0.26, not 0.25.
        double v = base::RoundHalfAway(*a, 2);
        sums[k] += base::Decimal::FromDouble(v);
        ws->WriteNumber(r, col, v, st.Num);
      } else if (const Rate* rate = c.rate()) {
        if (!rateFmt) rateFmt = fmtWith(wb, [](xlsx::Style& s) { s.numFormat = kRateFormat; });
        double v = base::RoundHalfAway(rate->value, 8);
        sums[k] += base::Decimal::FromDouble(v);
        ws->WriteNumber(r, col, v, *rateFmt);
      } else if (const base::Time* tm = c.time()) {
        // A zero time leaves the cell empty and adds nothing to the sum.
        if (tm->IsZero()) continue;
        base::Civil civil = tm->ToCivil();
        // Dates are numbers to a worksheet, so the formula would add them and the stored result
        // has to do the same. Texts and flags are left out of both.
        sums[k] += base::Decimal::FromDouble(xlsx::SerialDate(civil));
        ws->WriteDate(r, col, civil, st.Date);
      } else if (const std::string* s = c.text()) {
        ws->WriteString(r, col, *s);
      } else if (const long long* w = c.whole()) {
        sums[k] += base::Decimal::FromInt(*w);
        ws->WriteNumber(r, col, double(*w));
      } else if (const bool* b = c.flag()) {
        ws->WriteBool(r, col, *b);
      }
    }
    // A long table is written out as it goes, so the sheet never holds all of its cells.
    if (++r % 32768 == 0) ws->WriteOutRows(r);
  }
  const int lastData = h + int(t.Rows.size());

  int last = t.Rows.empty() ? h : lastData;
  if (t.Totals) {
    const int tr = lastData + 1;
    for (size_t k = 0; k < t.Totals->size(); k++) {
      const Cell& c = (*t.Totals)[k];
      const int col = int(k) + 1;
      const double* a = c.amount();
      // With rows present, the amount given in Totals only marks the column as summed; its value
      // is not used, and the result comes from the cells above. TotalsAsValues, or a table without
      // rows, writes the given amount itself.
      if (a && !t.Rows.empty() && !t.TotalsAsValues) {
        std::string letters = xlsx::ColumnName(col);
        // Function 9 is a sum that skips rows hidden by the autofilter. With the headings in row 4
        // and ten rows, column 3 gets SUBTOTAL(9,C5:C14).
        std::string f = fmt::format("SUBTOTAL(9,{}{}:{}{})", letters, h + 1, letters, lastData);
        // A totals line can be longer than every row; such a column has no sum and stores 0.
        ws->WriteFormula(tr, col, f, st.Total, k < sums.size() ? sums[k].ToDouble() : 0);
      } else if (a) {
        ws->WriteNumber(tr, col, *a, st.Bold);
      } else if (const std::string* s = c.text()) {
        ws->WriteString(tr, col, *s, st.Bold);
      } else if (const long long* w = c.whole()) {
        ws->WriteNumber(tr, col, double(*w), st.Bold);
      } else if (const base::Time* tm = c.time()) {
        if (tm->IsZero()) continue;
        ws->WriteDate(tr, col, tm->ToCivil(), st.Bold);
      } else if (const bool* b = c.flag()) {
        ws->WriteBool(tr, col, *b, st.Bold);
      }
    }
    last = tr;
  }

  ws->FreezePanes(h + 1, 1);
  if (t.Landscape) ws->SetLandscape();

  // One empty row separates the table from what follows, and another separates the notes from the
  // footer. These steps must stay in line with the footerRow sum above, or the size check no
  // longer guards the last row.
  int next = last + 2;
  for (const auto& note : t.Notes) ws->WriteString(next++, 1, note);
  if (!t.Notes.empty()) next++;
  ws->WriteString(next, 1, base::TrimView(t.Footer).empty() ? FooterLine() : t.Footer, st.Footer);
  return next + 1;
}

// A logo is optional: a bad data URL, a missing sheet, a bad cell name or a failed insert leaves
// the sheet without one, and the caller is not told.
void AddLogo(xlsx::Workbook& wb, std::string_view sheet, std::string_view cell,
             std::string_view dataURL) {
  auto pic = logo::Parse(dataURL);
  if (!pic) return;
  xlsx::Sheet* ws = wb.Get(sheet);
  auto at = xlsx::ParseCellName(cell);
  if (!ws || !at) return;
  double scale = 1;
  // The same factor on both axes keeps the proportions: a picture 120 pixels high is scaled by
  // 0.5. If its size cannot be read, the scale stays 1.
  if (auto px = pdf::ImageSize(pic->bytes); px && px->height >= 1) scale = 60.0 / px->height;
  (void)ws->InsertImage(at->second, at->first, pic->bytes, {.xScale = scale, .yScale = scale});
}

base::Result<std::string> toBytes(xlsx::Workbook& wb) { return wb.Bytes(); }

namespace {

// Takes pointers so that one table or many can be written without copying them; they must not be
// null. The first table uses the renamed default sheet and later ones add their own. A failure on
// one table fails the whole workbook.
base::Result<std::string> tablesWorkbook(const std::vector<const Table*>& tables) {
  auto wb = TRY(xlsx::Workbook::New());
  if (tables.empty()) return toBytes(*wb);
  TRY(wb->RenameSheet("Sheet1", "Report"));
  Styles st = NewStyles(*wb);
  for (size_t i = 0; i < tables.size(); i++) {
    std::string name = i == 0 ? "Report" : fmt::format("Report {}", i + 1);
    if (i > 0) TRY(wb->AddSheet(name));
    TRY(WriteTableSheet(*wb, name, st, *tables[i]));
  }
  return toBytes(*wb);
}

}  // namespace

base::Result<std::string> TableXLSX(const Table& table) { return tablesWorkbook({&table}); }

base::Result<std::string> TablesXLSX(const std::vector<Table>& tables) {
  std::vector<const Table*> ptrs;
  // The pointers refer to the caller's vector, which stays unchanged until the workbook is done.
  for (const auto& t : tables) ptrs.push_back(&t);
  return tablesWorkbook(ptrs);
}

}  // namespace lumeo::export_

// Report tables in workbooks, and the styles that every workbook writer shares.
#include <fmt/format.h>

#include "base/money.h"
#include "base/strings.h"
#include "export/styles.h"
#include "export/table.h"
#include "logo/logo.h"
#include "pdf/image.h"

namespace lumeo::export_ {
namespace {

constexpr lxw_color_t kNavy = 0x1F3A5F;

lxw_format* fmtWith(xlsx::Workbook& wb, auto&&... set) {
  lxw_format* f = wb.AddFormat();
  if (f) (set(f), ...);
  return f;
}

auto bold = [](lxw_format* f) { format_set_bold(f); };
auto amount = [](lxw_format* f) { format_set_num_format(f, kAmountFormat); };
auto size = [](double pt) { return [pt](lxw_format* f) { format_set_font_size(f, pt); }; };
auto color = [](lxw_color_t c) { return [c](lxw_format* f) { format_set_font_color(f, c); }; };

lxw_datetime civilOf(const base::Time& t) {
  base::Civil c = t.ToCivil();
  return lxw_datetime{c.year, c.month, c.day, c.hour, c.minute, c.second + c.micro / 1e6};
}

}  // namespace

Styles NewStyles(xlsx::Workbook& wb) {
  Styles s;
  auto head = [](lxw_format* f) {
    format_set_bold(f);
    format_set_font_color(f, LXW_COLOR_WHITE);
    format_set_pattern(f, LXW_PATTERN_SOLID);
    format_set_bg_color(f, kNavy);
    format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
    format_set_text_wrap(f);
  };
  s.Title = fmtWith(wb, bold, size(14), color(kNavy));
  s.Sub = fmtWith(wb, bold, size(10));
  s.Note = fmtWith(wb, size(8), color(0x555555));
  s.Head = fmtWith(wb, head);
  s.HeadNum = fmtWith(wb, head, [](lxw_format* f) { format_set_align(f, LXW_ALIGN_RIGHT); });
  s.Text = fmtWith(wb);
  s.Bold = fmtWith(wb, bold);
  s.Num = fmtWith(wb, amount);
  s.NumBold = fmtWith(wb, bold, amount);
  s.Total = fmtWith(wb, bold, amount, [](lxw_format* f) {
    format_set_top(f, LXW_BORDER_THIN);
    format_set_top_color(f, LXW_COLOR_BLACK);
  });
  s.GrandTotal = fmtWith(wb, bold, amount, [](lxw_format* f) {
    format_set_top(f, LXW_BORDER_THIN);
    format_set_top_color(f, LXW_COLOR_BLACK);
    format_set_bottom(f, LXW_BORDER_DOUBLE);
    format_set_bottom_color(f, LXW_COLOR_BLACK);
  });
  s.Footer = fmtWith(wb, [](lxw_format* f) { format_set_italic(f); }, size(8), color(0x777777));
  s.Pct = fmtWith(wb, [](lxw_format* f) { format_set_num_format(f, "0.0%"); });
  s.Date = fmtWith(wb, [](lxw_format* f) { format_set_num_format(f, "dd mmm yyyy"); });
  for (int level = 0; level < 6; level++) {
    auto indent = [level](lxw_format* f) { format_set_indent(f, uint8_t(2 * level)); };
    s.Indent[size_t(level)] = fmtWith(wb, indent);
    s.IndentBold[size_t(level)] = fmtWith(wb, indent, bold);
  }
  return s;
}

base::Result<int> WriteTableSheet(xlsx::Workbook& wb, std::string_view sheet, const Styles& st,
                                  const Table& t) {
  lxw_worksheet* ws = wb.Sheet(sheet);
  if (!ws) return base::Fail("the workbook has no sheet \"{}\"", sheet);
  // Rows and columns are 1-based here, as in the sheet's own cell names.
  auto text = [&](int row, int col, const std::string& s, lxw_format* f) {
    worksheet_write_string(ws, lxw_row_t(row - 1), lxw_col_t(col - 1), s.c_str(), f);
  };
  const int n = int(t.Headers.size());

  text(1, 1, t.Title, st.Title);
  int row = 2;
  for (const auto& s : t.Subtitle) text(row++, 1, s, st.Note);
  const int h = 3 + int(t.Subtitle.size());

  std::vector<bool> amountCol(size_t(n), false);
  for (const auto& r : t.Rows) {
    for (int j = 0; j < n && j < int(r.size()); j++) {
      if (r[size_t(j)].amount()) amountCol[size_t(j)] = true;
    }
  }
  for (int j = 1; j <= n; j++) {
    text(h, j, t.Headers[size_t(j - 1)], amountCol[size_t(j - 1)] ? st.HeadNum : st.Head);
    double width = size_t(j - 1) < t.Widths.size() ? t.Widths[size_t(j - 1)] * 5 + 6 : 14;
    worksheet_set_column(ws, lxw_col_t(j - 1), lxw_col_t(j - 1), std::max(0.0, width), nullptr);
  }
  // Set while the heading row is the last one written: a workbook that streams its rows takes
  // no range above the current row later.
  if (n >= 1 && (!t.Rows.empty() || t.Totals)) {
    worksheet_autofilter(ws, lxw_row_t(h - 1), 0, lxw_row_t(h - 1), lxw_col_t(n - 1));
  }

  // Column sums of what the rows hold as numbers, the results that the subtotal formulas give.
  std::vector<base::Decimal> sums;
  int r = h + 1;
  for (const auto& cells : t.Rows) {
    if (sums.size() < cells.size()) sums.resize(cells.size());
    for (size_t k = 0; k < cells.size(); k++) {
      const Cell& c = cells[k];
      auto at = [&] { return std::pair(lxw_row_t(r - 1), lxw_col_t(k)); };
      if (const double* a = c.amount()) {
        double v = base::RoundHalfAway(*a, 2);
        sums[k] += base::Decimal::FromDouble(v);
        worksheet_write_number(ws, at().first, at().second, v, st.Num);
      } else if (const base::Time* tm = c.time()) {
        if (tm->IsZero()) continue;
        lxw_datetime dt = civilOf(*tm);
        sums[k] += base::Decimal::FromDouble(lxw_datetime_to_excel_datetime(&dt));
        worksheet_write_datetime(ws, at().first, at().second, &dt, st.Date);
      } else if (const std::string* s = c.text()) {
        worksheet_write_string(ws, at().first, at().second, s->c_str(), nullptr);
      } else if (const long long* w = c.whole()) {
        sums[k] += base::Decimal::FromInt(*w);
        worksheet_write_number(ws, at().first, at().second, double(*w), nullptr);
      } else if (const bool* b = c.flag()) {
        worksheet_write_boolean(ws, at().first, at().second, *b, nullptr);
      }
    }
    r++;
  }
  const int lastData = h + int(t.Rows.size());

  int last = t.Rows.empty() ? h : lastData;
  if (t.Totals) {
    const int tr = lastData + 1;
    for (size_t k = 0; k < t.Totals->size(); k++) {
      const Cell& c = (*t.Totals)[k];
      lxw_row_t rr = lxw_row_t(tr - 1);
      lxw_col_t cc = lxw_col_t(k);
      const double* a = c.amount();
      if (a && !t.Rows.empty() && !t.TotalsAsValues) {
        std::string col = xlsx::ColumnName(int(k) + 1);
        std::string f = fmt::format("SUBTOTAL(9,{}{}:{}{})", col, h + 1, col, lastData);
        worksheet_write_formula_num(ws, rr, cc, f.c_str(), st.Total,
                                   k < sums.size() ? sums[k].ToDouble() : 0);
      } else if (a) {
        worksheet_write_number(ws, rr, cc, *a, st.Bold);
      } else if (const std::string* s = c.text()) {
        worksheet_write_string(ws, rr, cc, s->c_str(), st.Bold);
      } else if (const long long* w = c.whole()) {
        worksheet_write_number(ws, rr, cc, double(*w), st.Bold);
      } else if (const base::Time* tm = c.time()) {
        if (tm->IsZero()) continue;
        lxw_datetime dt = civilOf(*tm);
        worksheet_write_datetime(ws, rr, cc, &dt, st.Bold);
      } else if (const bool* b = c.flag()) {
        worksheet_write_boolean(ws, rr, cc, *b, st.Bold);
      }
    }
    last = tr;
  }

  worksheet_freeze_panes(ws, lxw_row_t(h), 0);
  if (t.Landscape) worksheet_set_landscape(ws);

  int next = last + 2;
  for (const auto& note : t.Notes) text(next++, 1, note, nullptr);
  if (!t.Notes.empty()) next++;
  text(next, 1, base::TrimView(t.Footer).empty() ? FooterLine() : t.Footer, st.Footer);
  return next + 1;
}

void AddLogo(xlsx::Workbook& wb, std::string_view sheet, std::string_view cell,
             std::string_view dataURL) {
  auto pic = logo::Parse(dataURL);
  if (!pic) return;
  lxw_worksheet* ws = wb.Sheet(sheet);
  if (!ws) return;
  double scale = 1;
  if (auto px = pdf::ImageSize(pic->bytes); px && px->height >= 1) scale = 60.0 / px->height;
  lxw_image_options opt{};
  opt.x_scale = scale;
  opt.y_scale = scale;
  opt.object_position = LXW_OBJECT_MOVE_DONT_SIZE;
  std::string ref(cell);
  worksheet_insert_image_buffer_opt(ws, lxw_name_to_row(ref.c_str()), lxw_name_to_col(ref.c_str()),
                                    reinterpret_cast<const unsigned char*>(pic->bytes.data()),
                                    pic->bytes.size(), &opt);
}

base::Result<std::string> toBytes(xlsx::Workbook& wb) { return wb.Bytes(); }

namespace {

base::Result<std::string> tablesWorkbook(const std::vector<const Table*>& tables) {
  // Rows go out in order, so the sheets need not be held in memory.
  auto wb = TRY(xlsx::Workbook::New({.constantMemory = true}));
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
  for (const auto& t : tables) ptrs.push_back(&t);
  return tablesWorkbook(ptrs);
}

}  // namespace lumeo::export_

// Report tables on A4 pages, each in its own orientation: a title block with wrapped subtitles and a
// shaded heading row on every page, texts wrapped in their columns (three lines at most, then cut),
// amounts right-aligned and made smaller where they would not fit, a totals line with a rule above
// it, notes, and a footer with the print time and "Page n of N".
#include <algorithm>
#include <functional>
#include <memory>

#include <fmt/format.h>

#include "base/strings.h"
#include "export/table.h"
#include "pdf/document.h"
#include "pdffont/pdffont.h"

namespace lumeo::export_ {
namespace {

using pdf::Align;
using pdf::Next;

constexpr double kMargin = 14, kBottom = 16;

// A document with the text translator that every text passes before it is drawn.
struct pdfDoc {
  explicit pdfDoc(pdf::Orientation o) : doc(o) {}
  pdf::Document doc;
  std::function<std::string(std::string_view)> tr = pdffont::Text;
};

std::string fit(pdfDoc& d, std::string_view s, double width) {
  std::string text = d.tr(s);
  // Most texts fit: measured once, and kept without a copy.
  if (d.doc.StringWidth(text) <= width) return text;
  return pdffont::Cut(d.doc, text, "..", width);
}

// A number is never cut (a cut number reads as another number) and never drawn over its
// neighbour: one wider than its column is set in a smaller size until it fits.
void numberCell(pdf::Document& doc, double w, double h, const std::string& text, unsigned border) {
  const double size = doc.FontSizePt();
  const double wide = doc.StringWidth(text);
  if (wide > w - 1 && wide > 0) doc.SetFontSize(size * (w - 1) / wide);
  doc.Cell(w, h, text, border, Next::Right, Align::Right);
  doc.SetFontSize(size);
}

std::unique_ptr<pdfDoc> newPDF(bool landscape, std::string footer) {
  auto d = std::make_unique<pdfDoc>(landscape ? pdf::Orientation::Landscape
                                              : pdf::Orientation::Portrait);
  pdf::Document& doc = d->doc;
  doc.SetMargins(kMargin, kMargin, kMargin);
  doc.SetAutoPageBreak(true, kBottom);
  doc.SetAliasNbPages("{nb}");
  pdffont::Use(doc);
  std::string printed = printTimeText(base::Time::Now());
  pdfDoc* self = d.get();
  doc.SetFooter([self, footer = std::move(footer), printed](pdf::Document& doc) {
    doc.SetXY(doc.LeftMargin(), doc.PageHeight() - 11);
    doc.SetFont("Helvetica", "", 7);
    doc.SetTextColor({110, 110, 110});
    double half = (doc.PageWidth() - doc.LeftMargin() - doc.RightMargin()) / 2;
    doc.Cell(half, 4, self->tr(footer), pdf::kNoBorder, Next::Right, Align::Left);
    doc.Cell(half, 4, self->tr(fmt::format("Printed {}   Page {} of {{nb}}", printed, doc.PageNo())),
             pdf::kNoBorder, Next::Right, Align::Right);
    doc.SetTextColor({0, 0, 0});
  });
  return d;
}

// Each table is printed in its own orientation: a wide table after a narrow one turns its pages.
// One row of a table. A text wider than its column wraps onto at most three lines, and the row
// grows to hold it (and moves whole to the next page when it would not fit); what three lines
// cannot hold is cut.
void tableRow(pdfDoc& d, const CellRow& row, const std::vector<double>& widths, double rh) {
  constexpr size_t kMaxLines = 3;
  static const Cell kEmpty;
  pdf::Document& doc = d.doc;
  const size_t n = widths.size();
  // Each cell's lines; an amount has none (it is never cut, only set smaller).
  std::vector<std::vector<std::string>> lines(n);
  std::vector<std::string> amounts(n);
  size_t tall = 1;
  for (size_t j = 0; j < n; j++) {
    const Cell& cell = j < row.size() ? row[j] : kEmpty;
    std::string text;
    if (const std::string* s = cell.text()) {
      text = d.tr(*s);
    } else {
      auto [shown, num] = cellText(cell);
      if (num) {
        amounts[j] = std::move(shown);
        continue;
      }
      text = d.tr(shown);
    }
    // Most texts fit: measured once, and drawn as they are.
    if (doc.StringWidth(text) <= widths[j] - 1) {
      lines[j].push_back(std::move(text));
      continue;
    }
    std::vector<std::string> split = doc.SplitLines(text, widths[j]);
    if (split.size() > kMaxLines) {
      std::vector<std::string> rest(split.begin() + kMaxLines - 1, split.end());
      split.resize(kMaxLines);
      split.back() = pdffont::Cut(doc, base::Join(rest, " "), "..", widths[j] - 1);
    }
    if (split.empty()) split.push_back("");
    tall = std::max(tall, split.size());
    lines[j] = std::move(split);
  }
  if (tall == 1) {
    for (size_t j = 0; j < n; j++) {
      if (lines[j].empty()) numberCell(doc, widths[j], rh, amounts[j], pdf::kNoBorder);
      else doc.Cell(widths[j], rh, lines[j][0], pdf::kNoBorder, Next::Right, Align::Left);
    }
    doc.Ln(rh);
    return;
  }
  if (doc.Y() + rh * double(tall) > doc.BreakLine()) doc.AddPage();
  const double top = doc.Y();
  double x = doc.LeftMargin();
  for (size_t j = 0; j < n; j++) {
    doc.SetXY(x, top);
    if (lines[j].empty()) numberCell(doc, widths[j], rh, amounts[j], pdf::kNoBorder);
    for (size_t k = 0; k < lines[j].size(); k++) {
      doc.SetXY(x, top + rh * double(k));
      doc.Cell(widths[j], rh, lines[j][k], pdf::kNoBorder, Next::Right, Align::Left);
    }
    x += widths[j];
  }
  doc.SetXY(doc.LeftMargin(), top + rh * double(tall));
}

void tablePages(pdfDoc& d, const Table& t) {
  pdf::Document& doc = d.doc;
  const size_t n = t.Headers.size();
  std::vector<double> widths(n);
  double sum = 0;
  for (size_t i = 0; i < n; i++) {
    widths[i] = (i < t.Widths.size() && t.Widths[i] > 0) ? t.Widths[i] : 1;
    sum += widths[i];
  }
  const double pageWidth = t.Landscape ? pdf::kA4Height : pdf::kA4Width;
  const double usable = pageWidth - doc.LeftMargin() - doc.RightMargin();
  for (auto& w : widths) w = w / sum * usable;
  const double fs = n < 10 ? 8 : 7;
  const double rh = 0.55 * fs;

  std::vector<bool> numeric(n, false);
  for (const auto& row : t.Rows) {
    for (size_t j = 0; j < n && j < row.size(); j++) {
      if (!numeric[j] && (row[j].amount() || row[j].rate() || row[j].whole())) numeric[j] = true;
    }
  }

  doc.SetHeader([&d, &t, widths, numeric, fs, usable](pdf::Document& doc) {
    doc.SetFont("Helvetica", "B", 13);
    doc.Cell(0, 7, fit(d, t.Title, usable - 1), pdf::kNoBorder, Next::NewLine, Align::Left);
    doc.SetFont("Helvetica", "", 8.5);
    // A subtitle is a sentence to read whole: one too long for the line wraps.
    for (const auto& s : t.Subtitle) doc.MultiCell(0, 4.5, d.tr(s), pdf::kNoBorder, Align::Left);
    doc.Ln(2);
    doc.SetFont("Helvetica", "B", fs);
    doc.SetFillColor({232, 238, 244});
    for (size_t j = 0; j < widths.size(); j++) {
      doc.Cell(widths[j], 6, fit(d, t.Headers[j], widths[j] - 1), pdf::kBottom, Next::Right,
               numeric[j] ? Align::Right : Align::Left, true);
    }
    doc.Ln(6);
  });
  doc.AddPage(t.Landscape ? pdf::Orientation::Landscape : pdf::Orientation::Portrait);

  static const Cell kEmpty;
  doc.SetFont("Helvetica", "", fs);
  for (const auto& row : t.Rows) tableRow(d, row, widths, rh);

  if (t.Totals) {
    doc.SetFont("Helvetica", "B", fs);
    for (size_t j = 0; j < n; j++) {
      auto [text, num] = cellText(j < t.Totals->size() ? (*t.Totals)[j] : kEmpty);
      if (num) {
        numberCell(doc, widths[j], 1 + rh, text, pdf::kTop);
      } else {
        doc.Cell(widths[j], 1 + rh, fit(d, text, widths[j] - 1), pdf::kTop, Next::Right, Align::Left);
      }
    }
    doc.Ln();
  }

  if (!t.Notes.empty()) {
    doc.Ln(3);
    doc.SetFont("Helvetica", "", 8);
    for (const auto& note : t.Notes) {
      doc.MultiCell(0, 4, d.tr(note), pdf::kNoBorder, Align::Left);
      doc.Ln(1);
    }
  }
}

}  // namespace

base::Result<std::string> TablesPDF(const std::vector<Table>& tables) {
  if (tables.empty()) return base::Err("nothing to print");
  const Table& first = tables.front();
  std::string footer = base::TrimView(first.Footer).empty() ? FooterLine() : first.Footer;
  auto d = newPDF(first.Landscape, std::move(footer));
  for (const auto& t : tables) tablePages(*d, t);
  return d->doc.Output();
}

}  // namespace lumeo::export_

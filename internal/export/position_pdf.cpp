// The Treasury Position as an executive PDF: masthead and tiles, the amounts table (a period in
// chunks of days, each further chunk on its own page under a continuation heading), then the
// notes by group, the foreign currency held, the commentary and the basis sentence.
#include <algorithm>

#include <fmt/format.h>

#include "base/strings.h"
#include "export/position_docs.h"

namespace lumeo::export_ {
namespace {

using pdf::Align;
using pdf::Next;
using pdf::kNoBorder;

// The need is the least height worth starting a block with, not the height of the whole block, so
// a long text may still run past the page after this check.
void pageIfNeeded(ex& e, double need) {
  if (e.doc.Y() + need > e.bottom()) {
    e.doc.AddPage();
    e.doc.SetXY(e.L, e.T);
  }
}

}  // namespace

base::Result<std::string> renderPos(const posView& v, std::string_view logo, const std::string& footer) {
  auto page = newEx(v.landscape, footer);
  ex& e = *page;
  pdf::Document& doc = e.doc;
  doc.AddPage();
  e.masthead(v, logo);
  e.tiles(v.kpis);

  const int cols = int(v.cols.size());
  // With a movement, the last column is not a day and must not count towards the chunks.
  const int days = v.movement ? std::max(cols - 1, 0) : cols;
  if (v.chunk > 0 && v.chunk < days) {
    for (int c = 0; c < days; c += v.chunk) {
      // The last chunk ends at cols, not days, so the movement joins it. With 12 days, a movement
      // and chunks of 10, the tables cover columns 0 to 9 and 10 to 12. With exactly 20 days the
      // second takes 10 to 20, so the movement never gets a page of its own.
      const int end = c + v.chunk < days ? c + v.chunk : cols;
      if (c > 0) {
        doc.AddPage();
        doc.SetXY(e.L, e.T);
        e.font("B", 9);
        e.text(pal::navy);
        // Clamping to days keeps the heading on real days: in the 12-day case end is 13, yet the
        // last day named is column 11, not the movement.
        const int lastDay = std::min(end, days) - 1;
        doc.Cell(e.W, 5,
                 fmt::format("{}  \u00b7  continued ({} to {})", nz(v.title, v.company),
                             v.cols[size_t(c)].second, v.cols[size_t(lastDay)].second),
                 kNoBorder, Next::NewLine, Align::Left);
        e.text(pal::ink);
        doc.SetXY(e.L, doc.Y() + 2);
      }
      e.table(v, c, end);
    }
  } else {
    e.table(v, 0, cols);
  }
  doc.SetXY(e.L, doc.Y() + 5);

  if (!v.groups.empty()) {
    pageIfNeeded(e, 20);
    e.para("Notes by group", v.groups, true);
  }
  if (!v.fx.empty()) {
    pageIfNeeded(e, 20);
    e.para("Foreign currency held (in its own currency; " + v.currency + " value as booked)", v.fx, true);
  }
  // A comment of blanks alone does not open the section, matching commentLines, which would return
  // nothing for it.
  if (!v.notes.empty() || !base::TrimView(v.comment).empty()) {
    pageIfNeeded(e, 30);
    doc.SetX(e.L);
    e.font("B", 13);
    e.text(pal::navy);
    doc.Cell(e.W, 7, "Commentary", kNoBorder, Next::NewLine, Align::Left);
    e.draw(pal::navy);
    doc.SetLineWidth(0.4);
    doc.Line(e.L, doc.Y(), e.L + 30, doc.Y());
    doc.SetLineWidth(0.2);
    e.text(pal::ink);
    doc.SetXY(e.L, doc.Y() + 3);
    e.para("Key movements", v.notes, true);
    e.para("Treasury comments", commentLines(v.comment), false);
  }
  if (!v.basis.empty()) {
    pageIfNeeded(e, 10);
    doc.SetX(e.L);
    e.font("I", 7.8);
    e.text(pal::muted);
    doc.MultiCell(e.W, 3.8, v.basis, kNoBorder, Align::Left);
    e.text(pal::ink);
  }
  return doc.Output();
}

// Only the view is drawn; the accounts beside it are dropped, so the PDF stops at report lines.
base::Result<std::string> PositionPDF(const position::Report& r, std::string_view logo) {
  return renderPos(dailyView(r).first, logo, footLeftFor(r.Title, r.Company));
}

base::Result<std::string> MultiPDF(const position::MultiReport& r, std::string_view logo) {
  return renderPos(periodView(r).first, logo, footLeftFor(r.Title, r.Company));
}

}  // namespace lumeo::export_

// The executive page kit: the one look of the Treasury Position documents and the statement PDF.
// An A4 page in millimetres with the Carlito faces and a fixed palette, a masthead with logo and
// letterhead, a row of KPI tiles, amount tables drawn row by row by kind, headed paragraph blocks,
// and on every page a footer with "Page n of N" and the line saying when the document was prepared.
//
//   auto e = newEx(view.landscape, "Demo Ltd  ·  Confidential");
//   e->doc.AddPage();
//   e->masthead(view, logoDataURL);
//   e->tiles(view.kpis);
//   e->table(view, 0, int(view.cols.size()));
//   e->para("Key movements", view.notes, true);
//   std::string pdf = TRY(e->doc.Output());
//
// Every drawing step checks its own need against bottom() and starts a new page itself; the
// document's automatic page break is off. Fonts are in points, everything else in millimetres.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/document.h"

namespace lumeo::export_ {

// The palette, by role.
namespace pal {
inline constexpr pdf::Rgb navy{31, 58, 95};       // titles, tile values, header band, headings
inline constexpr pdf::Rgb teal{36, 110, 130};     // kicker, rules of position rows, bullets
inline constexpr pdf::Rgb ink{33, 37, 41};        // body text; every step returns to it
inline constexpr pdf::Rgb muted{108, 117, 125};   // footer, letterhead, tile labels, sub texts
inline constexpr pdf::Rgb band{234, 239, 245};    // section header band
inline constexpr pdf::Rgb zebra{248, 250, 252};   // every second line row
inline constexpr pdf::Rgb rule{222, 226, 230};    // hairline under line rows, footer rule
inline constexpr pdf::Rgb posFill{224, 238, 242}; // position rows
inline constexpr pdf::Rgb good{25, 125, 80};      // favourable sub texts, "Nil" of control rows
inline constexpr pdf::Rgb bad{176, 42, 55};       // unfavourable sub texts, control differences
inline constexpr pdf::Rgb white{255, 255, 255};   // text on the header band
inline constexpr pdf::Rgb tileFill{243, 246, 250};// KPI tile background
inline constexpr pdf::Rgb amber{180, 83, 9};      // unmapped-accounts rows
}  // namespace pal

// One row of an amounts table. Kinds: "H" section header, "L" line, "U" unmapped accounts,
// "T" section total, "P" position (running total across sections), "C" control (nil when no
// account is left out).
struct pvRow {
  std::string kind;
  std::string label;
  std::vector<double> vals;  // one per column of the view
};

// A KPI tile.
struct pvKPI {
  std::string label;
  std::string value;  // shown large, as it stands
  std::string sub;
  int tone = 0;       // 1 favourable, -1 unfavourable, 0 neutral
  double num = 0;     // the value as a number (for the workbook)
};

// The content of an executive document. The masthead reads company, title, kicker, period and
// letter only.
struct posView {
  std::string company;
  std::string title;   // blank: the company stands in
  std::string kicker;  // the kind of document, above the title
  std::string period;
  std::vector<std::string> letter;
  std::string currency;
  std::vector<std::pair<std::string, std::string>> cols;  // first and second header line
  bool movement = false;  // the last column is the movement from first to last
  std::vector<pvRow> rows;
  std::vector<pvKPI> kpis;
  std::vector<std::string> notes;
  std::string comment;
  std::string basis;
  bool landscape = false;
  int chunk = 0;  // at most this many day columns per table; 0 = one table
  std::vector<std::string> fx;
  std::vector<std::string> groups;
};

// An executive page: the document and its measures. Made by newEx; drawn on by one thread.
class ex {
 public:
  ex(bool landscape, std::string footer);
  ex(const ex&) = delete;
  ex& operator=(const ex&) = delete;

  pdf::Document doc;
  double W = 0;   // usable width: page width less 30
  double L = 15;  // left edge
  double R = 0;   // right edge: page width less 15
  double T = 14;  // top of content

  // The lowest y that content may reach.
  double bottom() const { return doc.PageHeight() - 18; }

  // Carlito in a style ("", "B", "I") and size.
  void font(std::string_view style, double sizePt) { doc.SetFont("Carlito", style, sizePt); }
  void text(pdf::Rgb c) { doc.SetTextColor(c); }
  void fill(pdf::Rgb c) { doc.SetFillColor(c); }
  void draw(pdf::Rgb c) { doc.SetDrawColor(c); }

  // An amount right-aligned in a cell w wide at (x, y). A number is never cut (a cut number reads
  // as another number) nor drawn over its neighbour: one too wide is set smaller until it fits.
  void amount(double x, double y, double w, double h, const std::string& text);

  // The top of the first page: logo (a PNG or JPEG data URL; may be empty), kicker, title, period,
  // letterhead and the navy rule.
  void masthead(const posView& v, std::string_view logo);
  // One row of tiles across the width.
  void tiles(const std::vector<pvKPI>& kpis);
  // The amounts table over the columns [lo, hi) of the view.
  void table(const posView& v, int lo, int hi);
  // A headed block of paragraphs; nothing at all without lines.
  void para(std::string_view heading, const std::vector<std::string>& lines, bool bulleted);

  const std::string& preparedAt() const { return prepared_; }

 private:
  void tableHeader(const posView& v, int lo, int hi, double lw, double cw, double fs);
  std::string footer_;
  std::string prepared_;
};

// A4 in millimetres, portrait or landscape, the Carlito faces, margins 15/14/15, no automatic page
// break, the alias "{nb}", the fonts' text filter, and the footer on every page. The caller adds
// the first page.
std::unique_ptr<ex> newEx(bool landscape, std::string footer);

// s when it fits the width in the current font; else its longest start that fits with "…",
// followed by "…" (at least one character is kept).
std::string fitEx(const ex& page, std::string_view s, double width);

// "2026-03-05" as "05 Mar 2026" and as "Thursday 05 March 2026"; any text that is not such a
// date comes back unchanged.
std::string shortDate(std::string_view s);
std::string longDate(std::string_view s);

// a, unless it is blank after trimming; then b.
std::string nz(std::string_view a, std::string_view b);

// A text in capital letters (every character, not only ASCII).
std::string upperText(std::string_view s);

}  // namespace lumeo::export_

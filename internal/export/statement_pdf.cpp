// A financial statement in the executive layout: masthead, the basis sentence, a navy band of
// column names on every page, and the rows drawn by kind (section bands, shaded runs of lines,
// subtotals with a rule above their amounts, grand totals between two teal rules).
#include <algorithm>

#include "base/strings.h"
#include "export/exkit.h"
#include "export/statement.h"

namespace lumeo::export_ {
namespace {

using pdf::Align;
using pdf::Next;
using pdf::kNoBorder;

constexpr pdf::Rgb kWarning{176, 83, 9};

enum class Kind { Section, Grand, Subtotal, Account, Line };

// The line code counts only for type "T": a "T" row with code "NET" is Grand, a "T" row with
// another code is Subtotal, and a "U" row is Subtotal even if its code is "NET". A type that no
// test matches is drawn as an ordinary Line.
Kind kindOf(const stmt::Row& r) {
  const std::string& t = r.Type;
  if (t == "H" || t == "S" || t == "K") return Kind::Section;
  if (t == "T") {
    for (const char* code : {"NA", "TE", "NET", "PAT", "PFY", "CLOSE"}) {
      if (r.LineCode == code) return Kind::Grand;
    }
    return Kind::Subtotal;
  }
  if (t == "U") return Kind::Subtotal;
  if (t == "A") return Kind::Account;
  return Kind::Line;
}

double heightOf(Kind k) {
  switch (k) {
    case Kind::Section: return 6.6;
    case Kind::Grand: return 7.2;
    case Kind::Subtotal: return 6;
    case Kind::Account: return 4.8;
    case Kind::Line: return 5.4;
  }
  // Reached only by a value outside the enum, which then gets the height of a Line.
  return 5.4;
}

// Holds references, so it must not outlive the page and the statement. Here d is the width of the
// label column, f the width of each amount column and g the font size of the amounts. They stay 0
// until StatementPDF sets them, which has to happen before band() runs.
struct Layout {
  ex& e;
  const stmt::Statement& s;
  size_t n;
  double d = 0, f = 0, g = 0;

  // Draws at the current Y and leaves the cursor 10 lower: 9 for the band and 1 of space. The bold
  // font is set before headingLines() is called, because that measures with the current font.
  void band() {
    pdf::Document& doc = e.doc;
    const double top = doc.Y();
    e.fill(pal::navy);
    doc.Rect(e.L, top, e.W, 9, true, false);
    e.font("B", 8.5);
    e.text(pal::white);
    doc.SetXY(e.L + 2.5, top);
    doc.Cell(d - 2.5, 9, "", kNoBorder, Next::Right, Align::Left);
    for (size_t i = 0; i < n; i++) {
      std::vector<std::string> lines = headingLines(s.Columns[i].Name, f - 3);
      // The lines share the band's height, so two lines get 4.5 each and one gets the full 9.
      const double h = 9.0 / double(lines.size());
      for (size_t k = 0; k < lines.size(); k++) {
        doc.SetXY(e.L + d + double(i) * f, top + h * double(k));
        doc.Cell(f - 2, h, lines[k], kNoBorder, Next::Right, Align::Right);
      }
    }
    e.text(pal::ink);
    doc.SetXY(e.L, top + 10);
  }

  // A column heading in one or two lines of the band. One too long for two keeps its end, where
  // the column says its currency ("Demo Zimbabwe Gold (Pvt) Ltd (ZIG)"), and cuts the rest.
  std::vector<std::string> headingLines(const std::string& name, double w) const {
    pdf::Document& doc = e.doc;
    if (doc.StringWidth(doc.Filtered(name)) <= w) return {name};
    std::vector<std::string> lines = doc.SplitLines(name, w);
    if (lines.size() <= 2) return lines;
    std::string head = name, tail;
    // The search runs from the end, so in the example above the head is "Demo Zimbabwe Gold (Pvt)
    // Ltd" and the tail "(ZIG)". A name that does not end with ")" gets no tail.
    if (size_t open = name.rfind(" ("); open != std::string::npos && name.ends_with(")")) {
      head = name.substr(0, open);
      tail = name.substr(open + 1);
    }
    // Without a tail, the second line is what follows the first one, trimmed and cut to the width.
    // The std::min keeps substr from throwing when the first line is longer than the name.
    if (tail.empty()) return {lines[0], fitEx(e, base::Trim(name.substr(std::min(name.size(), lines[0].size()))), w)};
    return {fitEx(e, head, w), fitEx(e, tail, w)};
  }

  // Replaces the masthead on later pages with one line of company, title and period. It ends
  // through band(), which leaves the text in ink; subtotals and ordinary lines rely on that, as
  // they set no text colour themselves.
  void continuation() {
    pdf::Document& doc = e.doc;
    doc.AddPage();
    doc.SetXY(e.L, e.T);
    e.font("B", 9);
    e.text(pal::navy);
    doc.Cell(e.W / 2, 5, s.CompanyLabel, kNoBorder, Next::Right, Align::Left);
    e.font("", 9);
    e.text(pal::muted);
    doc.Cell(e.W / 2, 5, s.Title + "  \u00b7  " + s.Period, kNoBorder, Next::NewLine, Align::Right);
    doc.SetXY(e.L, doc.Y() + 2);
    band();
  }
};

}  // namespace

base::Result<std::string> StatementPDF(const stmt::Statement& s) {
  const size_t n = s.Columns.size();
  std::string footer = s.CompanyLabel.empty() ? "Confidential" : s.CompanyLabel + "  \u00b7  Confidential";
  auto page = newEx(n > 4, std::move(footer));
  ex& e = *page;
  pdf::Document& doc = e.doc;
  doc.AddPage();

  posView head;
  head.company = s.CompanyLabel;
  head.title = s.CompanyLabel;
  head.kicker = s.Title;
  head.period = s.Period;
  head.letter = s.Letterhead;
  e.masthead(head, s.Logo);

  Layout lay{e, s, n};
  lay.d = n < 5 ? 88 : 80;
  lay.f = (e.W - lay.d) / double(n == 0 ? 1 : n);
  // Amount columns stop at 34 and the labels take the rest. With e.W at 182 and two columns, (182
  // - 88) / 2 = 47 is too wide, so f becomes 34 and d 182 - 68 = 114.
  if (lay.f > 34) {
    lay.f = 34;
    lay.d = e.W - 34 * double(n);
  }
  lay.g = lay.f < 18 ? 7.2 : lay.f < 22 ? 8.2 : 9;
  const double d = lay.d, f = lay.f, g = lay.g;

  if (!s.Basis.empty()) {
    e.font("I", 8.3);
    e.text(pal::muted);
    doc.SetX(e.L);
    doc.MultiCell(e.W, 4, s.Basis, kNoBorder, Align::Left);
    e.text(pal::ink);
    doc.SetXY(e.L, doc.Y() + 2.5);
  }
  lay.band();

  bool shade = false;
  for (const stmt::Row& r : s.Rows) {
    const Kind kind = kindOf(r);
    const double h = heightOf(kind);
    // A section heading needs room for a line or two under it, or it waits for the next page.
    if (doc.Y() + h + (kind == Kind::Section ? 11 : 0) > e.bottom()) lay.continuation();
    const double F = r.Indent * 4 + 2.5;
    // Read after the page check, since continuation() moves the cursor.
    double y = doc.Y();

    // A section takes 1.2 + 6.6 = 7.8 of the 6.6 + 11 = 17.6 asked for above, which leaves 9.8:
    // one ordinary line or two account lines. Its values are not printed, and the shading starts
    // afresh under it.
    if (kind == Kind::Section) {
      y += 1.2;
      e.fill(pal::band);
      doc.Rect(e.L, y, e.W, h - 0.6, true, false);
      e.font("B", 8.6);
      e.text(pal::navy);
      doc.SetXY(e.L + F, y);
      doc.Cell(e.W - F, h - 0.6, upperText(r.Label), kNoBorder, Next::Right, Align::Left);
      e.text(pal::ink);
      doc.SetXY(e.L, y + h);
      shade = false;
      continue;
    }

    bool boldAmounts = r.Bold;
    switch (kind) {
      case Kind::Grand:
        y += 1;
        e.fill(pal::posFill);
        doc.Rect(e.L, y, e.W, h, true, false);
        e.draw(pal::teal);
        doc.SetLineWidth(0.4);
        doc.Line(e.L, y, e.R, y);
        doc.Line(e.L, y + h, e.R, y + h);
        // Back to the thin width, because the rules of subtotals and ordinary lines are drawn
        // without setting one.
        doc.SetLineWidth(0.2);
        e.font("B", 9.8);
        e.text(pal::navy);
        boldAmounts = true;
        break;
      case Kind::Subtotal:
        e.draw(pal::ink);
        doc.Line(e.L + d, y, e.R, y);
        e.font("B", 9.2);
        boldAmounts = true;
        shade = false;
        break;
      case Kind::Account:
        e.font("", 8);
        e.text(pal::muted);
        break;
      default:
        // The first line of a run is plain, the second shaded, and so on. Account rows do not
        // touch the flag, so the alternation carries on across them.
        if (shade) {
          e.fill(pal::zebra);
          doc.Rect(e.L, y, e.W, h, true, false);
        }
        e.draw(pal::rule);
        doc.Line(e.L, y + h, e.R, y + h);
        e.font(r.Bold ? "B" : "", 9);
        shade = !shade;
        break;
    }

    doc.SetXY(e.L + F, y);
    doc.Cell(d - F - 1, h, fitEx(e, r.Label, d - F - 2), kNoBorder, Next::Right, Align::Left);

    if (r.Values) {
      // Sizes follow the column width: with g at 7.2 a grand total prints at 7.6 and an account at
      // 7.2, while with g at 9 an account is held to 8.
      double size = kind == Kind::Grand ? g + 0.4 : kind == Kind::Account ? std::min(g, 8.0) : g;
      e.font(boldAmounts ? "B" : "", size);
      // Values beyond the statement's columns are left out, as they would be drawn past the last
      // column.
      for (size_t j = 0; j < r.Values->size() && j < n; j++) {
        e.amount(e.L + d + double(j) * f, y, f - 2, h, stmt::FormatAmount((*r.Values)[j]));
      }
    }
    e.text(pal::ink);
    doc.SetXY(e.L, y + h + (kind == Kind::Grand ? 1.5 : 0));
  }

  if (!s.Warning.empty()) {
    doc.SetXY(e.L, doc.Y() + 4);
    // Set before the note is measured, since its line count depends on the font. Three lines need
    // 3 * 4 = 12, the same line height that MultiCell uses below.
    e.font("I", 8);
    e.text(kWarning);
    std::string note = "Note: " + s.Warning;
    // The note follows the last row; only when it would run into the footer does it go over.
    const double need = 4 * double(doc.SplitLines(note, e.W).size());
    if (doc.Y() + need > e.bottom()) {
      doc.AddPage();
      doc.SetXY(e.L, e.T);
    }
    doc.MultiCell(e.W, 4, note, kNoBorder, Align::Left);
    e.text(pal::ink);
  }
  return doc.Output();
}

}  // namespace lumeo::export_

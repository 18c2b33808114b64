/*
 * Draws the parts of a styled PDF page and supplies the text helpers they need for dates,
 * capitals, fallbacks and shortening. The constructor sets up the document, its measures and a
 * footer callback; masthead draws from the top, and tiles, table and para each go on from the y
 * left in the document. Font and colours are state shared through that document, so a step sets
 * its font before measuring or drawing and ends with the text colour back at ink. table and para
 * compare the room they need with bottom() and add pages themselves.
 */
#include "export/exkit.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/money.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "export/table.h"
#include "logo/logo.h"
#include "pdffont/pdffont.h"
#include "platform/files.h"

namespace lumeo::export_ {
namespace {

using pdf::Align;
using pdf::Next;
using pdf::kNoBorder;

constexpr const char* kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
// Indexed by the result of weekday(), so Sunday must stay first.
constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

// Filled only by parseDate, so m is 1 to 12 and m - 1 can index the month tables without a check.
struct Ymd {
  int y, m, d;
};

// Exactly "yyyy-mm-dd" naming a day of the calendar.
std::optional<Ymd> parseDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  // Reads n digits starting at position at, or gives -1 when one of them is not a digit. The range
  // checks below turn that -1 into a refusal for year, month and day alike.
  auto digits = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; i++) {
      if (s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  int y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  if (y < 0 || m < 1 || m > 12 || d < 1) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 and 2024 are leap years, 1900 is not: 2024-02-29 passes and 1900-02-29 is refused.
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  int last = kDays[m - 1] + (m == 2 && leap ? 1 : 0);
  if (d > last) return std::nullopt;
  return Ymd{y, m, d};
}

// 0 = Sunday.
int weekday(const Ymd& v) {
  // Days since 1970-01-01 (a Thursday), by the civil-from-days inverse.
  int y = v.y - (v.m <= 2 ? 1 : 0);
  // Years run from March here, so January and February belong to the year before. Taking 399 off a
  // negative year makes the division round down: January of year 0 gives y = -1, era -1 and yoe
  // 399.
  int era = (y >= 0 ? y : y - 399) / 400;
  int yoe = y - era * 400;
  // Day of the March-based year, 0 for 1 March and 306 for 1 January. With February last, a leap
  // day falls at the end and shifts no other month.
  int doy = (153 * (v.m + (v.m > 2 ? -3 : 9)) + 2) / 5 + v.d - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 2026-03-05: era 5, yoe 26, doy 4, doe 9500, so 730485 + 9500 - 719468 = 20517 days.
  long long days = (long long)era * 146097 + doe - 719468;
  // Day 0 was a Thursday, hence the 4. The added 7 keeps the remainder from going negative for
  // dates before 1970. 20517 divides by 7 exactly, which leaves 4, Thursday.
  return int(((days % 7) + 7 + 4) % 7);
}

}  // namespace

// Only the test trims: a chosen a keeps its outer spaces, and b is returned even if it is blank
// too.
std::string nz(std::string_view a, std::string_view b) {
  return std::string(base::TrimView(a).empty() ? b : a);
}

std::string upperText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b >= 'a' && b <= 'z' ? char(b - 32) : char(b));
      i++;
      continue;
    }
    // NextRune moves i past the whole character, which is what advances the loop on this path.
    base::AppendRune(out, platform::UpperRune(base::NextRune(s, i)));
  }
  return out;
}

std::string shortDate(std::string_view s) {
  auto v = parseDate(s);
  if (!v) return std::string(s);
  return fmt::format("{:02d} {} {:04d}", v->d, kShortMonths[v->m - 1], v->y);
}

std::string longDate(std::string_view s) {
  auto v = parseDate(s);
  if (!v) return std::string(s);
  return fmt::format("{} {:02d} {} {:04d}", kWeekdays[weekday(*v)], v->d, kLongMonths[v->m - 1], v->y);
}

// The width is taken in the document's current font, so callers must set the font before calling
// this.
std::string fitEx(const ex& page, std::string_view s, double width) {
  // Measured as it will be drawn: after the fonts' replacements.
  std::string text = page.doc.Filtered(s);
  if (page.doc.StringWidth(text) <= width) return text;
  return pdffont::Cut(page.doc, text, "\u2026", width);
}

ex::ex(bool landscape, std::string footer)
    : doc(landscape ? pdf::Orientation::Landscape : pdf::Orientation::Portrait),
      footer_(std::move(footer)) {
  pdffont::Use(doc);
  doc.SetMargins(15, 14, 15);
  doc.SetAutoPageBreak(false, 16);
  doc.SetAliasNbPages("{nb}");
  doc.SetTextFilter(pdffont::Text);
  doc.SetLineWidth(0.2);
  // Taken once, so all pages of a document show the same time.
  prepared_ = printTimeText(base::Time::Now());
  W = doc.PageWidth() - 30;
  L = 15;
  R = doc.PageWidth() - 15;
  T = 14;
  // The callback holds this and reads the measures when a page is finished, so the object must
  // stay at its address. That is why copying is deleted and newEx hands out a pointer.
  doc.SetFooter([this](pdf::Document& d) {
    const double ph = d.PageHeight();
    draw(pal::rule);
    d.SetLineWidth(0.2);
    d.Line(L, ph - 13, R, ph - 13);
    d.SetXY(d.LeftMargin(), ph - 12);
    font("", 7.5);
    text(pal::muted);
    d.Cell(W / 2, 4, footer_, kNoBorder, Next::Right, Align::Left);
    // The doubled braces leave a literal {nb} in the text, the alias set above for the page count,
    // since the total is not known while pages are being drawn.
    d.Cell(W / 2, 4, fmt::format("Page {} of {{nb}}", d.PageNo()), kNoBorder, Next::NewLine,
           Align::Right);
    font("", 6.5);
    d.Cell(W, 3.5, "Prepared " + prepared_ + " from the Klipboard general ledger by VORA Lumeo",
           kNoBorder, Next::NewLine, Align::Left);
    text(pal::ink);
  });
}

std::unique_ptr<ex> newEx(bool landscape, std::string footer) {
  return std::make_unique<ex>(landscape, std::move(footer));
}

// Text width grows in step with font size, so one scaling is enough: at 9 points, a text 25 wide
// with room for 20 is drawn at 7.2. The caller's size is put back afterwards, so one long number
// does not shrink the next.
void ex::amount(double x, double y, double w, double h, const std::string& text) {
  doc.SetXY(x, y);
  const double size = doc.FontSizePt();
  const double room = w - 2 * doc.CellMargin();
  const double wide = doc.StringWidth(text);
  if (wide > room && wide > 0 && room > 0) doc.SetFontSize(size * room / wide);
  doc.Cell(w, h, text, kNoBorder, Next::Right, Align::Right);
  doc.SetFontSize(size);
}

void ex::masthead(const posView& v, std::string_view logoURL) {
  // A width of 0, from no URL or from Draw, means no logo: the text then starts at the left edge
  // with the full width. Otherwise it is right-aligned in what remains after the logo and a gap of
  // 6.
  double lw = logoURL.empty() ? 0 : logo::Draw(doc, logoURL, false, L, T, 17, 70);
  double x = L, bw = W;
  Align align = Align::Left;
  if (lw != 0) {
    x = L + lw + 6;
    bw = W - lw - 6;
    align = Align::Right;
  }
  doc.SetXY(x, T);
  font("B", 8.5);
  text(pal::teal);
  doc.Cell(bw, 4.5, upperText(v.kicker), kNoBorder, Next::Below, align);
  font("B", 19);
  text(pal::navy);
  doc.Cell(bw, 8.5, fitEx(*this, nz(v.title, v.company), bw), kNoBorder, Next::Below, align);
  font("", 10.5);
  text(pal::ink);
  doc.Cell(bw, 5.5, v.period, kNoBorder, Next::Below, align);
  // The rule must clear both the text and the 17 reserved beside it for the logo. The three text
  // lines take 4.5 + 8.5 + 5.5 = 18.5.
  double y = 2 + std::max(doc.Y(), T + 17);
  if (!v.letter.empty()) {
    std::string joined;
    for (size_t i = 0; i < v.letter.size(); i++) {
      if (i) joined += "   \u00b7   ";
      joined += v.letter[i];
    }
    doc.SetXY(L, y);
    font("", 7.5);
    text(pal::muted);
    doc.Cell(W, 3.8, fitEx(*this, joined, W), kNoBorder, Next::Below, Align::Left);
    y = doc.Y() + 1;
  }
  draw(pal::navy);
  doc.SetLineWidth(0.7);
  doc.Line(L, y, R, y);
  doc.SetLineWidth(0.2);
  doc.SetXY(L, y + 4);
  text(pal::ink);
}

void ex::tiles(const std::vector<pvKPI>& kpis) {
  if (kpis.empty()) return;
  const double n = double(kpis.size());
  const double y0 = doc.Y();
  // Tiles share the width left after gaps of 4: four on a portrait page are (180 - 12) / 4 = 42
  // wide each.
  const double tw = (W - 4 * (n - 1)) / n;
  for (size_t i = 0; i < kpis.size(); i++) {
    const pvKPI& k = kpis[i];
    const double x = L + double(i) * (tw + 4);
    fill(pal::tileFill);
    doc.Rect(x, y0, tw, 21, true, false);
    fill(pal::navy);
    doc.Rect(x, y0, 1.2, 21, true, false);
    doc.SetXY(x + 4, y0 + 2.5);
    font("B", 7.5);
    text(pal::muted);
    doc.Cell(tw - 6, 4, upperText(k.label), kNoBorder, Next::Below, Align::Left);
    font("B", 15);
    text(pal::navy);
    doc.Cell(tw - 6, 7.5, k.value, kNoBorder, Next::Below, Align::Left);
    font("", 7.8);
    text(k.tone == -1 ? pal::bad : k.tone == 1 ? pal::good : pal::muted);
    doc.Cell(tw - 6, 4, fitEx(*this, k.sub, tw - 6), kNoBorder, Next::Below, Align::Left);
  }
  text(pal::ink);
  doc.SetXY(L, y0 + 27);
}

void ex::tableHeader(const posView& v, int lo, int hi, double lw, double cw, double fs) {
  const double y0 = doc.Y();
  fill(pal::navy);
  doc.Rect(L, y0, W, 10, true, false);
  text(pal::white);
  font("B", 8.5);
  doc.SetXY(L + 2.5, y0);
  doc.Cell(lw - 2.5, 10, "Amounts in " + v.currency, kNoBorder, Next::Right, Align::Left);
  for (int i = lo; i < hi; i++) {
    const double x = L + lw + double(i - lo) * cw;
    // A column without a header entry gets two empty lines instead of a read past the end.
    const auto& col = size_t(i) < v.cols.size() ? v.cols[size_t(i)] : std::pair<std::string, std::string>{};
    doc.SetXY(x, y0 + 1.3);
    font("B", fs);
    doc.Cell(cw - 2, 4, col.first, kNoBorder, Next::Below, Align::Right);
    font("", fs - 0.8);
    doc.Cell(cw - 2, 3.8, col.second, kNoBorder, Next::Below, Align::Right);
  }
  text(pal::ink);
  doc.SetXY(L, y0 + 11);
}

void ex::table(const posView& v, int lo, int hi) {
  lo = std::max(lo, 0);
  if (hi < lo) hi = lo;
  const int k = hi - lo;
  double lw = v.landscape ? 78 : 82;
  double cw = (W - lw) / double(std::max(k, 1));
  // Amount columns stop growing at 32 and the labels take the rest, so the amounts still end at
  // the right edge. Two portrait columns would be 49 wide; they become 32 and the labels get 180 -
  // 64 = 116. With no columns the labels get the full width.
  if (cw > 32) {
    cw = 32;
    lw = W - 32 * k;
  }
  const double fs = cw < 18 ? 7.3 : cw < 22 ? 8.2 : 9;
  tableHeader(v, lo, hi, lw, cw, fs);

  auto values = [&](const pvRow& r, double y, double rh) {
    for (int i = lo; i < hi; i++) {
      // A row with fewer values than the view has columns leaves the remaining cells blank.
      if (size_t(i) >= r.vals.size()) break;
      amount(L + lw + double(i - lo) * cw, y, cw - 2, rh, base::FormatAmount(r.vals[size_t(i)]));
    }
  };
  auto label = [&](double x, double y, double w, double h, const std::string& s) {
    doc.SetXY(x, y);
    doc.Cell(w, h, s, kNoBorder, Next::Right, Align::Left);
  };

  bool zebra = false;
  for (const pvRow& r : v.rows) {
    const double rh = r.kind == "H" ? 7.2 : r.kind == "P" ? 7.4 : r.kind == "T" ? 6.2 : 5.6;
    // A section header asks for 12 more than its own height, so it is not left alone at the foot
    // of a page.
    if (doc.Y() + rh + (r.kind == "H" ? 12 : 0) > bottom()) {
      doc.AddPage();
      doc.SetXY(L, T);
      font("B", 9);
      text(pal::navy);
      doc.Cell(W / 2, 5, nz(v.title, v.company), kNoBorder, Next::Right, Align::Left);
      font("", 9);
      text(pal::muted);
      doc.Cell(W / 2, 5, v.kicker + "  \u00b7  " + v.period, kNoBorder, Next::NewLine, Align::Right);
      doc.SetXY(L, doc.Y() + 2);
      // The same measures as on the first page, so the columns line up across pages.
      tableHeader(v, lo, hi, lw, cw, fs);
    }
    double y = doc.Y();
    if (r.kind == "H") {
      // The gap of 1.2 and the band of 6 make up the 7.2 counted for this kind. The label cell
      // ends on a new line, so the closing SetXY below is not needed.
      y += 1.2;
      fill(pal::band);
      doc.Rect(L, y, W, 6, true, false);
      font("B", 8.6);
      text(pal::navy);
      doc.SetXY(L + 2.5, y);
      doc.Cell(W - 3, 6, upperText(r.label), kNoBorder, Next::NewLine, Align::Left);
      text(pal::ink);
      zebra = false;
      continue;
    }
    if (r.kind == "L" || r.kind == "U") {
      // The shade is drawn before the rule and the text, which would otherwise be covered. The
      // first line after a section header or total is plain, and shading alternates from there.
      if (zebra) {
        fill(pal::zebra);
        doc.Rect(L, y, W, rh, true, false);
      }
      draw(pal::rule);
      doc.Line(L, y + rh, R, y + rh);
      font("", 9);
      // Stays set through values(), so the amounts are amber as well as the label.
      if (r.kind == "U") text(pal::amber);
      label(L + 6, y, lw - 7, rh, fitEx(*this, r.label, lw - 8));
      font("", fs);
      values(r, y, rh);
      zebra = !zebra;
    } else if (r.kind == "T") {
      draw(pal::ink);
      doc.Line(L + lw, y, R, y);
      font("B", 9.2);
      label(L + 2.5, y, lw - 3, rh, fitEx(*this, r.label, lw - 4));
      font("B", fs);
      values(r, y, rh);
      zebra = false;
    } else if (r.kind == "P") {
      y += 1;
      fill(pal::posFill);
      doc.Rect(L, y, W, rh, true, false);
      draw(pal::teal);
      doc.SetLineWidth(0.4);
      doc.Line(L, y, R, y);
      doc.Line(L, y + rh, R, y + rh);
      doc.SetLineWidth(0.2);
      font("B", 9.8);
      text(pal::navy);
      label(L + 2.5, y, lw - 3, rh, fitEx(*this, r.label, lw - 4));
      font("B", fs + 0.4);
      values(r, y, rh);
    } else if (r.kind == "C") {
      y += 2;
      font("I", 8.3);
      text(pal::muted);
      label(L + 2.5, y, lw - 3, rh, "Control - all accounts (proves nothing is left out)");
      for (int i = lo; i < hi && size_t(i) < r.vals.size(); i++) {
        double val = r.vals[size_t(i)];
        // Less than half a cent counts as nil, which absorbs rounding in the sums: 0.004 prints
        // Nil, -0.01 prints as a difference.
        bool nil = std::fabs(val) < 0.005;
        text(nil ? pal::good : pal::bad);
        amount(L + lw + double(i - lo) * cw, y, cw - 2, rh,
                  nil ? std::string("Nil") : base::FormatAmount(val));
      }
    } else {
      values(r, y, rh);
    }
    text(pal::ink);
    // y already includes the shift made by position and control rows, so the next row starts below
    // what was really drawn.
    doc.SetXY(L, y + rh + (r.kind == "P" ? 1.5 : 0));
  }
}

void ex::para(std::string_view heading, const std::vector<std::string>& lines, bool bulleted) {
  if (lines.empty()) return;
  // The 14 covers the heading of 6 and one text line of 4.6, so a heading is not parted from its
  // first line.
  if (doc.Y() + 14 > bottom()) {
    doc.AddPage();
    doc.SetXY(L, T);
  }
  doc.SetX(L);
  font("B", 10);
  text(pal::navy);
  doc.Cell(W, 6, std::string(heading), kNoBorder, Next::NewLine, Align::Left);
  text(pal::ink);
  font("", 9.4);
  for (const auto& line : lines) {
    // Counted in the 9.4 font set above; a paragraph of three lines needs 13.8 and moves to the
    // next page whole if that does not fit.
    const double n = double(doc.SplitLines(line, W - 6).size());
    if (doc.Y() + 4.6 * n > bottom()) {
      doc.AddPage();
      doc.SetXY(L, T);
      // Set again so the text does not depend on the font left by the page change.
      font("", 9.4);
    }
    if (bulleted) {
      doc.SetX(L + 0.5);
      text(pal::teal);
      const double y = doc.Y();
      doc.Cell(4, 4.6, "\u2022", kNoBorder, Next::Right, Align::Left);
      text(pal::ink);
      doc.SetXY(L + 5, y);
      doc.MultiCell(W - 5, 4.6, line, kNoBorder, Align::Left);
    } else {
      doc.SetX(L);
      doc.MultiCell(W, 4.6, line, kNoBorder, Align::Left);
    }
    doc.SetXY(L, doc.Y() + 1.2);
  }
  doc.SetXY(L, doc.Y() + 2);
}

}  // namespace lumeo::export_

// The page set-up and letterhead block shared by the customer and supplier documents.
#include <algorithm>

#include "arap/documents.h"
#include "arap/remind_send.h"
#include "logo/logo.h"
#include "pdffont/pdffont.h"

namespace lumeo::arap {

namespace {
constexpr pdf::Rgb kBlue{31, 58, 95};
constexpr pdf::Rgb kGrey{120, 120, 120};
constexpr double kSide = 16, kTop = 14, kBottom = 18;
}  // namespace

// The document comes back with the clean-up function it uses itself, so a caller can measure a
// text in the form in which it will be drawn.
std::pair<std::unique_ptr<pdf::Document>, TextClean> newDoc() {
  auto doc = std::make_unique<pdf::Document>(pdf::Orientation::Portrait);
  TextClean clean = [](std::string_view t) { return pdffont::Text(t); };
  doc->SetMargins(kSide, kTop, kSide);
  doc->SetAutoPageBreak(true, kBottom);
  // The footer writes "{nb}" because the number of pages is unknown while pages are still being
  // added; the writer puts the count in its place at output.
  doc->SetAliasNbPages("{nb}");
  // The faces have to be in place before the first SetFont("Helvetica", ...), which both the
  // footer and the letterhead call.
  pdffont::Use(*doc);
  // The writer applies the same clean-up to whatever is drawn, so a text that was not cleaned by
  // its caller still shows; cleaning twice changes nothing.
  doc->SetTextFilter(clean);
  // Cleaned once here and captured by value, since the footer callback runs long after this
  // function has returned.
  std::string footer = clean(DocumentFooter());
  doc->SetFooter([footer](pdf::Document& d) {
    // Starts 12 mm above the page bottom, inside the 18 mm that automatic breaks keep free, so
    // body text does not run into it.
    d.SetY(d.PageHeight() - 12);
    d.SetFont("Helvetica", "", 7);
    d.SetTextColor(kGrey);
    d.Cell(90, 4, footer, pdf::kNoBorder, pdf::Next::Right, pdf::Align::Left);
    d.Cell(0, 4, "Page " + std::to_string(d.PageNo()) + " of {nb}", pdf::kNoBorder, pdf::Next::Right,
           pdf::Align::Right);
    d.SetTextColor({0, 0, 0});
  });
  return {std::move(doc), std::move(clean)};
}

void letterhead(pdf::Document& doc, const TextClean& clean, std::string_view title, const CompanyInfo& co) {
  const double left = doc.LeftMargin();
  const double top = doc.Y();
  double logoSpace = 0;
  bool logoDrawn = false;
  if (!co.Logo.empty()) {
    double w = logo::Draw(doc, co.Logo, false, left, top, 18, 50);
    if (w > 0) {
      logoSpace = w + 5;
      logoDrawn = true;
    }
  }
  std::string cleanTitle = clean(title);
  doc.SetFont("Helvetica", "B", 13);
  // Measured while the title's own font is set. On a 210 mm page with margins of 16, no logo and a
  // title 50 wide, the name gets 210 - 16 - 16 - 0 - 54 = 124 mm.
  double titleW = doc.StringWidth(cleanTitle);
  double nameW = doc.PageWidth() - left - doc.RightMargin() - logoSpace - (titleW + 4);

  std::string name = clean(co.Name);
  double size = 15;
  doc.SetFont("Helvetica", "B", size);
  // At most twelve steps from 15 down to 9 points; a name still too wide at 9 is drawn at that
  // size.
  while (size > 9 && doc.StringWidth(name) > nameW) {
    size -= 0.5;
    doc.SetFontSize(size);
  }
  doc.SetXY(left + logoSpace, top);
  doc.SetTextColor(kBlue);
  doc.Cell(nameW, 7, name, pdf::kNoBorder, pdf::Next::Right, pdf::Align::Left);
  doc.SetFont("Helvetica", "B", 13);
  // Width 0 runs from the end of the name cell to the right margin, which leaves the title its own
  // width plus the 4 mm gap.
  doc.Cell(0, 7, cleanTitle, pdf::kNoBorder, pdf::Next::NewLine, pdf::Align::Right);
  doc.SetTextColor({0, 0, 0});

  doc.SetFont("Helvetica", "", 8);
  double lineW = doc.PageWidth() - doc.RightMargin() - (left + logoSpace);
  for (const std::string& line : co.Lines) {
    doc.SetX(left + logoSpace);
    doc.Cell(lineW, 3.8, clean(line), pdf::kNoBorder, pdf::Next::NewLine, pdf::Align::Left);
  }
  // With few address lines the text ends beside the logo, so the position moves down to 19 mm
  // below the top, which puts the rule at 22 mm.
  if (logoDrawn && doc.Y() < top + 19) doc.SetY(top + 19);

  double y = doc.Y() + 3;
  doc.SetDrawColor(kBlue);
  doc.Line(kSide, y, doc.PageWidth() - kSide, y);
  doc.SetDrawColor({0, 0, 0});
  doc.SetY(y + 4);
}

std::string docDate(const base::Time& t) { return t.IsZero() ? std::string() : letterDate(t); }

std::string safeName(std::string_view text) {
  std::string out(text);
  // Replaces character for character, so the length stays the same: "INV/12:A" becomes "INV-12-A".
  for (char& c : out)
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '-';
  return out;
}

std::string statementFileName(std::string_view account, std::string_view asAt) {
  return "Statement " + std::string(account) + " " + std::string(asAt) + ".pdf";
}

std::string invoiceCopyName(std::string_view doc) { return "Invoice " + safeName(doc) + ".pdf"; }

}  // namespace lumeo::arap

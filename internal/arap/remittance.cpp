// The remittance advice: one A4 page flow per supplier on the documents' shared page set-up, the
// invoices paid grouped by currency with a total per currency.
#include <map>

#include "arap/documents.h"
#include "base/money.h"
#include "base/strings.h"
#include "pdffont/pdffont.h"

namespace lumeo::arap {

namespace {
constexpr pdf::Rgb kBand{232, 238, 244};
// In the order of the headings, 178 in all. The total row below relies on the first four adding up
// to 148, so that its amount stands under the last column, 30 wide.
constexpr double kWidths[] = {26, 40, 52, 30, 30};
}  // namespace

base::Result<std::string> RemittancePDF(const CompanyInfo& co, std::string_view supplier, std::string_view account,
                                        const std::vector<Paid>& paid, const base::Time& payDate,
                                        std::string_view reference, std::string_view note) {
  auto [docPtr, clean] = newDoc();
  pdf::Document& doc = *docPtr;
  doc.AddPage();
  letterhead(doc, clean, "REMITTANCE ADVICE", co);

  doc.SetFont("Helvetica", "B", 9.5);
  doc.Cell(100, 5, clean(supplier), pdf::kNoBorder, pdf::Next::Right, pdf::Align::Left);
  doc.SetFont("Helvetica", "", 8.5);
  doc.Cell(0, 5, clean("Payment date: " + docDate(payDate)), pdf::kNoBorder, pdf::Next::NewLine, pdf::Align::Right);
  bool withRef = !reference.empty();
  // Without a reference this cell must end the line itself; with one, the reference shares the
  // line and ends it.
  doc.Cell(100, 4.6, clean("Your account with us: " + std::string(account)), pdf::kNoBorder,
           withRef ? pdf::Next::Right : pdf::Next::NewLine, pdf::Align::Left);
  if (withRef)
    doc.Cell(0, 4.6, clean("Payment reference: " + std::string(reference)), pdf::kNoBorder, pdf::Next::NewLine,
             pdf::Align::Right);
  doc.Ln(5);

  // The map sorts the currencies by code, and invoices keep their given order within each. Codes
  // are compared as written, so EUR and eur would get separate tables and totals. An empty paid
  // gives an advice without a table.
  std::map<std::string, std::vector<const Paid*>> byCur;
  // The lists hold pointers into paid, which stays unchanged for the whole call.
  for (const Paid& p : paid) byCur[p.Currency].push_back(&p);
  const char* heads[] = {"Invoice date", "Your invoice", "Reference", "Outstanding", "Paid now"};
  for (const auto& [cur, list] : byCur) {
    doc.SetFont("Helvetica", "B", 9.5);
    doc.Cell(0, 6, clean("Paid in " + cur), pdf::kNoBorder, pdf::Next::NewLine, pdf::Align::Left);
    doc.SetFont("Helvetica", "B", 8);
    doc.SetFillColor(kBand);
    for (int i = 0; i < 5; i++)
      doc.Cell(kWidths[i], 6, heads[i], pdf::kNoBorder, i == 4 ? pdf::Next::NewLine : pdf::Next::Right,
               i < 3 ? pdf::Align::Left : pdf::Align::Right, true);
    doc.SetFont("Helvetica", "", 8);
    // Kept as Decimal, since adding doubles would let binary rounding errors build up in the
    // total.
    base::Decimal sum;
    for (const Paid* p : list) {
      std::string cells[] = {docDate(p->Date), p->Doc, p->Ref, base::FormatAmount(p->Open),
                             base::FormatAmount(p->Amount)};
      for (int i = 0; i < 5; i++) {
        // Cut to 1 less than the column, with no mark for the cut, so that a long reference does
        // not run into the next column.
        std::string text = pdffont::Cut(doc, clean(cells[i]), "", kWidths[i] - 1);
        doc.Cell(kWidths[i], 5, text, pdf::kNoBorder, i == 4 ? pdf::Next::NewLine : pdf::Next::Right,
                 i < 3 ? pdf::Align::Left : pdf::Align::Right);
      }
      sum += base::Decimal::FromDouble(p->Amount);
    }
    doc.SetFont("Helvetica", "B", 8.5);
    doc.Cell(148, 6, "Total paid (" + cur + ")", pdf::kTop, pdf::Next::Right, pdf::Align::Right);
    doc.Cell(30, 6, base::FormatAmount(sum), pdf::kTop, pdf::Next::NewLine, pdf::Align::Right);
    doc.Ln(5);
  }

  // A note of blanks only prints nothing.
  if (!base::TrimView(note).empty()) {
    doc.SetFont("Helvetica", "", 8.5);
    doc.MultiCell(0, 4.4, clean(note), pdf::kNoBorder, pdf::Align::Left);
  }
  doc.SetFont("Helvetica", "I", 8);
  doc.MultiCell(0, 4.2,
                clean("Please allocate this payment to the invoices above. Contact " + co.Name +
                      " if anything does not agree with your records."),
                pdf::kNoBorder, pdf::Align::Left);
  return doc.Output();
}

}  // namespace lumeo::arap

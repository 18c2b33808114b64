// The documents a reminder letter attaches: the customer statement and the invoice copies.
#include "arap/documents.h"
#include "arap/remind.h"

namespace lumeo::arap {

const LetterDocs& letterDocs() {
  static const LetterDocs docs{
      [](const CompanyInfo& co, const Party& p, const base::Time& date, std::string_view note,
         const std::vector<OpenOrder>& orders) { return StatementPDF(co, p, date, note, orders); },
      [](const CompanyInfo& co, const Party& p, const Item& it,
         std::string_view folder) -> base::Result<std::pair<std::string, std::string>> {
        InvoiceFile f = TRY(InvoiceCopy(co, p, it, folder));
        return std::pair{std::move(f.Name), std::move(f.Bytes)};
      }};
  return docs;
}

}  // namespace lumeo::arap

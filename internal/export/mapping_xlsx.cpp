/*
 * Builds a two-sheet workbook: one sheet lists the layout's report lines as a reference, the other
 * gives each GL code its description and report line. The codes are the union of the name list and
 * the layout's map. Rows are written only after that union is complete, and any failed workbook
 * step returns its error through TRY.
 */
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "export/liquidity.h"
#include "export/styles.h"

namespace lumeo::export_ {

base::Result<std::string> MappingXLSX(const position::Layout& l, const std::map<std::string, std::string>& names) {
  auto wb = TRY(xlsx::Workbook::New());
  Styles st = NewStyles(*wb);
  TRY(wb->RenameSheet("Sheet1", "Mapping"));
  xlsx::Sheet* lines = TRY(wb->AddSheet("Lines"));
  xlsx::Sheet* map = wb->Get("Mapping");

  lines->SetColumn(1, 1, 44);
  lines->SetColumn(2, 2, 52);
  lines->WriteString(1, 1, "Section", st.Head);
  lines->WriteString(1, 2, "Report line", st.Head);
  int row = 2;
  for (const auto& ln : l.Lines) {
    auto name = position::SectionNames.find(ln.Section);
    lines->WriteString(row, 1, name == position::SectionNames.end() ? std::string() : name->second, st.Text);
    lines->WriteString(row++, 2, ln.Name, st.Text);
  }

  map->SetColumn(1, 1, 14);
  map->SetColumn(2, 3, 52);
  map->WriteString(1, 1, "GL Number", st.Head);
  map->WriteString(1, 2, "Description", st.Head);
  map->WriteString(1, 3, "Report line", st.Head);
  // std::set orders by plain byte comparison of the codes.
  std::set<std::string> codes;
  // A code known to only one source still gets a row with the other cell empty; a code in both
  // appears once.
  for (const auto& [code, _] : names) codes.insert(code);
  for (const auto& [code, _] : l.Map) codes.insert(code);
  row = 2;
  for (const auto& code : codes) {
    auto n = names.find(code);
    auto m = l.Map.find(code);
    map->WriteString(row, 1, code, st.Text);
    map->WriteString(row, 2, n == names.end() ? std::string() : n->second, st.Text);
    map->WriteString(row, 3, m == l.Map.end() ? std::string() : m->second, st.Text);
    row++;
  }
  // The extra row is the heading: three codes give a filter over rows 1 to 4.
  map->Autofilter(1, 1, int(codes.size()) + 1, 3);
  return toBytes(*wb);
}

}  // namespace lumeo::export_

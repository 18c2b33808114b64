// The Schema check of Setup: the VAT and tax columns of a company's invoice-like tables, and IT's
// corrections of the columns the receivables and payables ledgers read, chosen one by one or
// filled into an exported workbook and imported back.
#include <algorithm>

#include <fmt/format.h>

#include "arap/arap.h"
#include "base/encoding.h"
#include "base/strings.h"
#include "export/styles.h"
#include "server/app.h"
#include "server/report.h"
#include "xlsx/reader.h"
#include "xlsx/workbook.h"

namespace lumeo::server {
using namespace std::chrono_literals;

namespace {

// Answers the schema/ requests: it lists VAT columns, exports them or the detected ledger columns
// as workbooks, and stores the columns chosen instead. A single choice (schema/set) and a
// filled-in workbook (schema/import) both end in SetSchemaMap, where an empty column returns a
// field to automatic detection. The export and the import depend on each other through the sheet
// named by kColumnsSheet and the order of its columns. Storing needs the admin check; scanning and
// exporting do not.
struct setReq {
  std::string DB, Side, Area, Field, Column;
  bool All = false;
  std::string File;
};
LUMEO_JSON(setReq, LUMEO_FIELD("db", DB), LUMEO_FIELD("side", Side), LUMEO_FIELD("area", Area),
           LUMEO_FIELD("field", Field), LUMEO_FIELD("column", Column), LUMEO_FIELD("all", All),
           LUMEO_FIELD("file", File))

constexpr const char* kColumnsSheet = "Columns used";

// The settings area that a text names for a side: "MASTER" or the side's master area, "TRANS" or
// its transaction area; nothing else, the other side's areas included.
Result<std::string> areaOf(std::string_view side, std::string_view text) {
  // The import relies on this to match the Area cells that the export wrote. A workbook of the
  // other side fails here, and its rows are reported as skipped.
  std::string up = base::ToUpper(text);
  if (up == "MASTER" || up == arap::MasterArea(side)) return std::string(arap::MasterArea(side));
  if (up == "TRANS" || up == arap::TransArea(side)) return std::string(arap::TransArea(side));
  return base::Fail("unknown area \"{}\"", text);
}

// The first characters of a sheet name that a workbook can hold (31).
std::string sheetName(std::string name) {
  // The prefix counts towards the limit: "All columns - " takes 14 characters and leaves 17 for
  // the table name.
  if (name.size() > 31) name.resize(31);
  return name;
}

// A sheet with "Column" over the columns of one table.
Status columnSheet(xlsx::Workbook& wb, const export_::Styles& st, const std::string& name,
                   const std::vector<std::string>& cols) {
  xlsx::Sheet* sh = TRY(wb.AddSheet(sheetName(name)));
  sh->WriteString(1, 1, "Column", st.Head);
  // Row 1 holds the heading, so the name at index 0 goes to row 2.
  for (size_t i = 0; i < cols.size(); i++) sh->WriteString(int(i) + 2, 1, cols[i]);
  sh->SetColumn(1, 1, 34);
  return {};
}

Result<std::string> mappingWorkbook(const arap::Mapping& m, std::string_view db, std::string_view side) {
  auto wb = TRY(xlsx::Workbook::New());
  export_::Styles st = export_::NewStyles(*wb);
  TRY(wb->RenameSheet("Sheet1", kColumnsSheet));
  xlsx::Sheet* sh = wb->Get(kColumnsSheet);
  // The import reads these columns by position: Area first, Field third and the replacement sixth.
  // Moving a heading means changing the indexes 0, 2 and 5 there.
  const char* heads[] = {"Area", "Table", "Field", "Required", "Column used", "Use instead (fill in, then Import)"};
  for (int c = 0; c < 6; c++) sh->WriteString(1, c + 1, heads[c], st.Head);
  auto fields = arap::FieldList(side);
  int row = 2;
  // Runs the same loop over the transaction table and then the master table. The first item is the
  // key into fields, and the used columns are passed by pointer so that the maps are not copied.
  for (const auto& [part, area, table, used] :
       {std::tuple{"trans", arap::TransArea(side), m.TransTable, &m.Trans},
        std::tuple{"master", arap::MasterArea(side), m.MasterTable, &m.Master}}) {
    for (const arap::FieldInfo& f : fields[part]) {
      sh->WriteString(row, 1, area);
      sh->WriteString(row, 2, table);
      sh->WriteString(row, 3, f.Field);
      sh->WriteString(row, 4, f.Required ? "yes" : "");
      auto it = used->find(f.Field);
      // A field with no detected column keeps its row with an empty cell, so a column can still be
      // filled in for it.
      sh->WriteString(row, 5, it == used->end() ? "" : it->second);
      row++;
    }
  }
  std::string line = fmt::format("Company: {} ({}). Missing: {}", db, side, base::Join(m.Missing, ", "));
  if (!m.Notes.empty()) line += ". Notes: " + base::Join(m.Notes, "; ");
  // After the loop row is the first free row, so the summary leaves one blank line: ten fields
  // fill rows 2 to 11 and it lands in row 13. It has text in the first column only, so the import
  // finds no field there and passes over it.
  sh->WriteString(row + 1, 1, line);
  sh->SetColumn(1, 2, 16);
  sh->SetColumn(3, 4, 12);
  sh->SetColumn(5, 6, 34);
  for (const std::string& t : {m.TransTable, m.MasterTable}) {
    // A table that was not found has no name and gets no sheet; a named table without known
    // columns gets a sheet with just the heading.
    if (t.empty()) continue;
    auto cols = m.Columns.find(t);
    TRY(columnSheet(*wb, st, "All columns - " + t, cols == m.Columns.end() ? std::vector<std::string>{} : cols->second));
  }
  return wb->Bytes();
}

Result<std::string> vatWorkbook(const arap::VATScan& scan, std::string_view db) {
  auto wb = TRY(xlsx::Workbook::New());
  export_::Styles st = export_::NewStyles(*wb);
  TRY(wb->RenameSheet("Sheet1", "VAT columns"));
  xlsx::Sheet* sh = wb->Get("VAT columns");
  const char* heads[] = {"Table", "Column", "Type", "Rows in table"};
  for (int c = 0; c < 4; c++) sh->WriteString(1, c + 1, heads[c], st.Head);
  int row = 2;
  for (const arap::VATCol& c : scan.Columns) {
    sh->WriteString(row, 1, c.Table);
    sh->WriteString(row, 2, c.Column);
    sh->WriteString(row, 3, c.Type);
    // Written as a number, not as text, so that it can be sorted and summed in the workbook.
    sh->WriteNumber(row, 4, double(c.Rows));
    row++;
  }
  sh->WriteString(row + 1, 1, fmt::format("Company: {}. Names of tables and columns only; no figures were read.", db));
  sh->SetColumn(1, 2, 30);
  for (const auto& [table, cols] : scan.Tables) TRY(columnSheet(*wb, st, "Cols - " + table, cols));
  return wb->Bytes();
}

}  // namespace

// The helper lambdas are captured by value in the handlers, because they are locals that end when
// this method returns.
void App::schemaRoutes(const Reg& reg) {
  // Who may change the columns: nobody signed in (hosted setup) or a SQL administrator.
  auto admin = [this]() -> Status {
    auto s = session();
    if (!s || s->Admin) return {};
    return base::Err("only a SQL administrator (e.g. sa) can change the ledger columns");
  };
  // The view and the export share this helper, so both check the name and that the company is
  // known before any table is scanned.
  auto scan = [this](const Request& r, std::string_view db) -> Result<arap::VATScan> {
    TRY(checkCompanyName("company", db));
    auto c = TRY(conn());
    base::Ctx cx = ctx(r, 120s);
    TRY(knownCompany(cx, *c, db));
    // The result is kept, error or not, so that the context is cancelled before returning.
    auto out = arap::VATTableScan(cx, c->M, db);
    cx.Cancel();
    return out;
  };

  reg("schema/vat", [scan](Request& r) -> Result<Json> {
    arap::VATScan s = TRY(scan(r, r.Query("db")));
    return Json{{"columns", s.Columns}, {"tables", s.Tables}};
  });

  reg("schema/vat/export", [this, scan](Request& r) -> Result<Json> {
    setReq b;
    TRY(decode(r, b));
    arap::VATScan s = TRY(scan(r, b.DB));
    std::string bytes = TRY(vatWorkbook(s, b.DB));
    return Json{{"path", TRY(saveExport(fmt::format("Schema check VAT {}.xlsx", b.DB), bytes, true))}};
  });

  reg("schema/set", [this, admin](Request& r) -> Result<Json> {
    setReq b;
    TRY(decode(r, b));
    TRY(checkName("field", b.Field, 40));
    TRY(checkName("column", b.Column, 128));
    TRY(checkName("area", b.Area, 20));
    TRY(admin());
    auto c = TRY(conn());
    TRY(checkDB(b.DB));
    std::string side = arap::SideOf(b.Side);
    std::string area = TRY(areaOf(side, b.Area));
    std::string column = base::Trim(b.Column);
    // The credit-types field holds a list of transaction types such as 2,3, not a column name, so
    // it has its own check. An empty value skips both checks because it clears the choice.
    if (!column.empty() && arap::IsCreditTypes(b.Field) && !arap::ValidCreditTypes(column))
      return base::Fail("\"{}\" is not a list of transaction types (for example 2,3)", column);
    if (!column.empty() && !arap::IsCreditTypes(b.Field) && !arap::ValidColumn(column))
      return base::Fail("\"{}\" is not a column name", column);
    std::shared_ptr<store::Store> st = TRY(c->Store());
    base::Ctx cx = ctx(r, 60s);
    // The name that knownCompany returns replaces the one sent. With All set, the choice is stored
    // under an empty company instead.
    if (!b.All) b.DB = TRY(knownCompany(cx, *c, b.DB));
    auto done = st->SetSchemaMap(cx, b.All ? "" : b.DB, area, b.Field, column);
    cx.Cancel();
    if (!done) return std::unexpected(done.error());
    return Json{{"ok", true}};
  });

  reg("schema/export", [this](Request& r) -> Result<Json> {
    setReq b;
    TRY(decode(r, b));
    TRY(checkCompanyName("company", b.DB));
    auto c = TRY(conn());
    std::string side = arap::SideOf(b.Side);
    std::shared_ptr<store::Store> st = TRY(c->Store());
    base::Ctx cx = ctx(r, 120s);
    if (auto known = knownCompany(cx, *c, b.DB); !known) {
      cx.Cancel();
      return std::unexpected(known.error());
    }
    // Detect returns a mapping and not an error; what it could not find is in Missing and Notes,
    // which the workbook shows below the fields.
    arap::Mapping m = arap::Detect(cx, c->M, st.get(), b.DB, side);
    cx.Cancel();
    std::string bytes = TRY(mappingWorkbook(m, b.DB, side));
    return Json{{"path", TRY(saveExport(fmt::format("Schema check {} {}.xlsx", side, b.DB), bytes, true))}};
  });

  reg("schema/import", [this, admin](Request& r) -> Result<Json> {
    setReq b;
    TRY(decode(r, b));
    TRY(admin());
    auto c = TRY(conn());
    if (!b.All) {
      base::Ctx cx = ctx(r, 60s);
      b.DB = TRY(knownCompany(cx, *c, b.DB));
    }
    std::string side = arap::SideOf(b.Side);
    auto bytes = base::Base64Decode(base::Trim(b.File));
    if (!bytes || bytes->empty()) return base::Err("could not read the file");
    auto book = xlsx::Book::Open(*bytes);
    if (!book) return base::Fail("not an Excel workbook: {}", book.error().text());
    std::vector<xlsx::Row> rows;
    // A workbook without the sheet leaves rows empty, so it gets the same message as a sheet with
    // only its heading.
    if (book->Has(kColumnsSheet)) rows = TRY(book->Rows(kColumnsSheet));
    if (rows.size() < 2)
      return base::Err("the workbook needs the sheet \"Columns used\" (export it from the Schema check first)");
    std::shared_ptr<store::Store> st = TRY(c->Store());
    base::Ctx cx = ctx(r, 60s);
    std::vector<std::string> saved, skipped;
    // A row can be shorter than the heading when its last cells are empty, so an index past its
    // end reads as blank.
    auto at = [](const xlsx::Row& row, size_t i) { return i < row.size() ? base::Trim(row[i]) : std::string(); };
    for (size_t i = 1; i < rows.size(); i++) {
      std::string areaText = at(rows[i], 0), field = at(rows[i], 2), column = at(rows[i], 5);
      // Rows with nothing filled in are the normal case and appear in neither list.
      if (field.empty() || column.empty()) continue;
      auto area = areaOf(side, areaText);
      // "auto" in the replacement column removes an earlier choice. It is stored as an empty
      // column and reported as "automatic".
      bool removal = base::EqualFold(column, "auto");
      bool valid = arap::IsCreditTypes(field) ? arap::ValidCreditTypes(column) : arap::ValidColumn(column);
      // A bad row is listed and the rest go on. The length limits match those of schema/set, and
      // the test of area must come before *area is used below.
      if (!area || field.size() > 40 || column.size() > 128 || (!removal && !valid)) {
        skipped.push_back(field + " = " + column);
        continue;
      }
      // Rows are stored one by one as they are read, and a store error ends the import at that
      // row.
      auto done = st->SetSchemaMap(cx, b.All ? "" : b.DB, *area, field, removal ? "" : column);
      if (!done) {
        cx.Cancel();
        return std::unexpected(done.error());
      }
      saved.push_back(field + " = " + (removal ? std::string("automatic") : column));
    }
    cx.Cancel();
    // An empty list is answered as null, not as an empty array.
    auto list = [](const std::vector<std::string>& v) { return v.empty() ? Json(nullptr) : Json(v); };
    return Json{{"saved", list(saved)}, {"skipped", list(skipped)}};
  });
}

}  // namespace lumeo::server

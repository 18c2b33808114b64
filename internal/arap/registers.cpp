// The sales and purchase invoice registers of a period, and the scan for the VAT and tax columns
// of a company's invoice-like tables. Only names found in the company's own catalog are written
// into SQL, bracket-quoted; the period travels as parameters.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "arap/arap.h"
#include "base/money.h"
#include "base/strings.h"

namespace lumeo::arap {

namespace {

using Strings = std::vector<std::string>;

// The column of the list spelled as the table spells it, letter case ignored; empty when absent.
std::string present(const Strings& cols, std::string_view name) {
  for (const std::string& c : cols)
    if (base::EqualFold(c, name)) return c;
  return "";
}

// An absent column selects the literal '' instead, so the SELECT list keeps its length and fill
// can go on reading by position. A present one is cast to at most 200 characters and NULL becomes
// '': strRef gives ISNULL(CAST([strRef] AS nvarchar(200)),'').
std::string textOf(const std::string& col) {
  return col.empty() ? "''" : "ISNULL(CAST(" + quoteName(col) + " AS nvarchar(200)),'')";
}
std::string numOf(const std::string& col) { return col.empty() ? "0" : "ISNULL(" + quoteName(col) + ",0)"; }

// The order of the names is the order of preference, whatever the order of the table's columns:
// asked for decVAT before decTax, a table with both gives decVAT.
std::string firstOf(const Strings& cols, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (std::string c = present(cols, n); !c.empty()) return c;
  return "";
}

// @p1 the first day, @p2 the day after the last, as yyyymmdd: the whole last day is in.
std::pair<std::string, std::string> periodParams(const base::Time& first, const base::Time& last) {
  // SQL Server reads eight digits without separators as year, month, day under every language
  // setting; a dashed date could be taken as year, day, month.
  auto eight = [](const base::Civil& c) { return fmt::format("{:04d}{:02d}{:02d}", c.year, c.month, c.day); };
  base::Civil f = first.ToCivil(), l = last.ToCivil();
  // The time of day of the last moment is dropped before the day is added. A period ending 31
  // January 2026 gives 20260201, so with the queries' < @p2 an invoice stamped 31 January 15:30 is
  // still in.
  return {eight(f), eight(base::AddDays(base::Civil{l.year, l.month, l.day}, 1))};
}

std::string cell(const kdb::Row& r, size_t i) { return base::Trim(r.GetOr<std::string>(i, "")); }

base::Result<double> amount(const kdb::Row& r, size_t i) {
  if (r[i].IsNull()) return 0.0;
  return r.Get<double>(i);
}

base::Result<std::string> dayOf(const kdb::Row& r, size_t i) {
  if (r[i].IsNull()) return std::string();
  base::Time t = TRY(r.Get<base::Time>(i));
  base::Civil c = t.ToCivil();
  return base::IsoDate(base::Civil{c.year, c.month, c.day});
}

// The columns after the date of both registers, from position 2: party, reference, excluding VAT,
// VAT, total, currency, then (sales only) status, then credit-note reason and the three
// own-currency amounts.
template <class Doc>
base::Status fill(const kdb::Row& r, Doc& d, std::string* status) {
  d.ID = cell(r, 0);
  d.Date = TRY(dayOf(r, 1));
  std::string party = cell(r, 2);
  d.Reference = cell(r, 3);
  d.Excl = TRY(amount(r, 4));
  d.VAT = TRY(amount(r, 5));
  d.Total = TRY(amount(r, 6));
  d.Currency = base::CurrencyCode(cell(r, 7));
  // From here the positions depend on the register. With a status the reason is at 9 and the
  // own-currency amounts at 10 to 12; without one they are at 8 and at 9 to 11. Both SELECT lists
  // must keep this order, since columns are read by number and not by name.
  size_t i = 8;
  if (status) *status = cell(r, i++);
  std::string reason = cell(r, i++);
  d.CurExcl = TRY(amount(r, i++));
  d.CurVAT = TRY(amount(r, i++));
  d.CurTotal = TRY(amount(r, i++));
  // A negative total marks a credit note even without a reason code. cell has trimmed the code, so
  // one of spaces counts as none.
  d.CreditNote = !reason.empty() || d.Total < 0;
  // Three zeros mean there are no own-currency amounts, also when the table lacks the columns, and
  // the home amounts stand in. One figure other than 0 keeps all three as read: 0, 0 and 115 are
  // not touched.
  if (d.CurExcl == 0 && d.CurVAT == 0 && d.CurTotal == 0) {
    d.CurExcl = d.Excl;
    d.CurVAT = d.VAT;
    d.CurTotal = d.Total;
  }
  if constexpr (requires { d.Customer; }) d.Customer = std::move(party);
  else d.Supplier = std::move(party);
  return {};
}

// Runs a register query and turns its rows into documents. withStatus must match the SELECT list,
// because it shifts the positions after the currency by one. An error while fetching or converting
// a row is returned and drops the documents read so far.
template <class Doc>
base::Result<std::vector<Doc>> readDocs(const base::Ctx& ctx, const Querier& q, const std::string& sql,
                                        const base::Time& first, const base::Time& last, bool withStatus,
                                        base::Status* endError) {
  auto [from, to] = periodParams(first, last);
  kdb::Cursor cur = TRY(q.Stream(ctx, sql, from, to));
  std::vector<Doc> out;
  while (true) {
    bool more = TRY(cur.Next());
    if (!more) break;
    Doc d;
    std::string status;
    TRY(fill(cur.row(), d, withStatus ? &status : nullptr));
    if constexpr (requires { d.Status; }) d.Status = std::move(status);
    out.push_back(std::move(d));
  }
  // An error that shows only at the close need not cost the rows: with endError given it is stored
  // there and the documents are still returned, without it the call fails. A clean close leaves
  // *endError untouched, so the caller should pass it in as a success.
  if (auto end = cur.Close(); !end) {
    if (!endError) return std::unexpected(end.error());
    *endError = end;
  }
  return out;
}

template <class Doc>
std::tuple<std::string, double, double, double> own(const Doc& d, std::string_view home) {
  std::string cur = base::CurrencyCode(d.Currency);
  // A document without a currency counts as home currency. With GBP as home, a document in EUR
  // with Total 85 and CurTotal 100 gives EUR and 100, and one with an empty currency and the same
  // Total gives GBP and 85.
  if (cur.empty() || base::SameCurrency(cur, home)) return {base::CurrencyCode(home), d.Excl, d.VAT, d.Total};
  return {cur, d.CurExcl, d.CurVAT, d.CurTotal};
}

// Tables of the dbo schema (the one the registers read) with a journal date and a total, with their
// row counts, in the catalog's order. Names are compared in small letters, so that a database of
// a case-sensitive collation finds them as the rest of the program does.
base::Result<std::vector<std::pair<std::string, int64_t>>> datedTables(const base::Ctx& ctx, const Querier& q,
                                                                        std::string_view db) {
  std::string d = quoteName(db);
  // Index 0 is a heap and index 1 a clustered index, and a table has one or the other; taking in
  // further indexes would count its rows again. SUM adds up the partitions of a partitioned table.
  std::string sql = fmt::format(
      "SELECT t.name, ISNULL((SELECT SUM(p.rows) FROM {0}.sys.partitions p WHERE p.object_id = t.object_id AND "
      "p.index_id IN (0, 1)), 0) FROM {0}.sys.tables t JOIN {0}.sys.schemas s ON s.schema_id = t.schema_id "
      "WHERE s.name = N'dbo' AND EXISTS (SELECT 1 FROM {0}.sys.columns c WHERE "
      "c.object_id = t.object_id AND LOWER(c.name) = N'dtejournaldate') AND EXISTS (SELECT 1 FROM {0}.sys.columns c WHERE "
      "c.object_id = t.object_id AND LOWER(c.name) = N'dectotal')",
      d);
  kdb::Cursor cur = TRY(q.Stream(ctx, sql));
  std::vector<std::pair<std::string, int64_t>> out;
  while (true) {
    bool more = TRY(cur.Next());
    if (!more) break;
    auto name = cur.row().Get<std::string>(0);
    auto rows = cur.row()[1].IsNull() ? base::Result<int64_t>(0) : cur.row().Get<int64_t>(1);
    if (!name || !rows) continue;
    out.emplace_back(*name, *rows);
  }
  TRY(cur.Close());
  return out;
}

}  // namespace

std::tuple<std::string, double, double, double> SalesInv::OwnCurrency(std::string_view home) const {
  return own(*this, home);
}
std::tuple<std::string, double, double, double> PurchInv::OwnCurrency(std::string_view home) const {
  return own(*this, home);
}

base::Result<std::vector<SalesInv>> SalesInvoices(const base::Ctx& ctx, const Querier& q, std::string_view db,
                                                  const base::Time& first, const base::Time& last,
                                                  base::Status* endError) {
  Strings cols = TRY(columns(ctx, q, db, "tblInvoiceDoc"));
  for (std::string_view need : {"strInvDocID", "dteJournalDate", "decTotal"})
    if (present(cols, need).empty())
      return base::Fail("this Klipboard company has no sales invoice table VORA Lumeo can read (tblInvoiceDoc.{} is missing)",
                        base::ToLower(need));
  std::string id = quoteName(present(cols, "strInvDocID")), date = quoteName(present(cols, "dteJournalDate"));
  std::string sql = fmt::format(
      "SELECT CAST({0} AS nvarchar(60)), {1}, {2}, {3}, {4}, {5}, ISNULL({6},0), {7}, {8}, {9}, {10}, {11}, {12} "
      "FROM {13}.dbo.tblInvoiceDoc WHERE {1} >= @p1 AND {1} < @p2 ORDER BY {1}, {0}",
      id, date, textOf(present(cols, "strCustName")), textOf(present(cols, "strReference")), numOf(present(cols, "decSubTotal")),
      numOf(present(cols, "decVAT")), quoteName(present(cols, "decTotal")), textOf(present(cols, "strCurrency")),
      textOf(present(cols, "strStatusTypeCode")), textOf(present(cols, "strCNReasonCode")), numOf(present(cols, "decSubTotalF")), numOf(present(cols, "decVATF")),
      numOf(present(cols, "decTotalF")), quoteName(db));
  return readDocs<SalesInv>(ctx, q, sql, first, last, true, endError);
}

// Tries the given name, then the known names, then a guess from words in the names, all among the
// tables datedTables found. A given name without a match is an error; finding nothing without one
// gives an empty string, which callers must test for.
base::Result<std::string> FindPurchaseTable(const base::Ctx& ctx, const Querier& q, std::string_view db,
                                            std::string_view table) {
  auto tables = TRY(datedTables(ctx, q, db));
  std::string given = base::Trim(table);
  if (!given.empty()) {
    for (const auto& [name, rows] : tables)
      if (base::EqualFold(name, given)) return name;
    return base::Fail("the purchases table \"{}\" was not found in this company (it needs dteJournalDate and decTotal columns)",
                      given);
  }
  // The outer loop runs over the known names, so their order decides and not the catalog's: a
  // company with both tblAPDoc and tblPurchDoc gets tblPurchDoc.
  for (std::string_view known : {"tblPurchaseDoc", "tblPurchDoc", "tblPurchInvDoc", "tblPurchaseInvoiceDoc", "tblSuppInvDoc",
                                 "tblSupplierInvoiceDoc", "tblVendInvDoc", "tblVendInvoiceDoc", "tblAPInvoiceDoc", "tblAPDoc",
                                 "tblGRVDoc", "tblGRNDoc"})
    for (const auto& [name, rows] : tables)
      if (base::EqualFold(name, known)) return name;
  std::stable_sort(tables.begin(), tables.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  auto has = [](const std::string& s, std::initializer_list<std::string_view> parts) {
    return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return s.find(p) != std::string::npos; });
  };
  for (const auto& [name, rows] : tables) {
    std::string low = base::ToLower(name);
    // The excluded words win over the wanted ones: tblPurchOrder contains purch but is passed over
    // for its order.
    if (!has(low, {"order", "quote", "hist"}) && has(low, {"purch", "supp", "vend", "grv", "grn"})) return name;
  }
  return std::string();
}

base::Result<std::vector<PurchInv>> PurchaseInvoices(const base::Ctx& ctx, const Querier& q, std::string_view db,
                                                     std::string_view table, const base::Time& first,
                                                     const base::Time& last, base::Status* endError) {
  Strings cols = TRY(columns(ctx, q, db, table));
  std::string id;
  // The first column named like strPurchDocID is taken as the document number, in the order of the
  // column list; the fixed names below count only when there is none.
  for (const std::string& c : cols) {
    std::string low = base::ToLower(c);
    if (low.starts_with("str") && low.ends_with("docid")) {
      id = c;
      break;
    }
  }
  if (id.empty()) id = firstOf(cols, {"strInvoiceNo", "strInvNo", "strDocNo", "strDocID", "strReference"});
  if (id.empty()) return base::Fail("{} has no document number column VORA Lumeo recognises", table);
  // The table was found by these two columns; they are written as the table spells them.
  std::string date = present(cols, "dteJournalDate"), total = present(cols, "decTotal");
  if (date.empty() || total.empty())
    return base::Fail("the purchases table \"{}\" was not found in this company (it needs dteJournalDate and decTotal columns)",
                      table);
  // Placeholders 12 and 13, the date and total, come last in the arguments but stand second and
  // seventh in the SELECT, where fill expects them. Party names are preferred to IDs per table,
  // not per row: an empty strVendName is not filled from strVendID.
  std::string sql = fmt::format(
      "SELECT CAST({0} AS nvarchar(60)), {12}, {1}, {2}, {3}, {4}, ISNULL({13},0), {5}, {6}, {7}, {8}, {9} "
      "FROM {10}.dbo.{11} WHERE {12} >= @p1 AND {12} < @p2 ORDER BY {12}",
      quoteName(id),
      textOf(firstOf(cols, {"strVendName", "strSuppName", "strSupplierName", "strVendorName", "strCustName", "strVendID",
                            "strSuppID", "strSupplierID", "strVendorID"})),
      textOf(firstOf(cols, {"strSuppInvNo", "strSupplierInvNo", "strVendInvNo", "strExtRef", "strReference", "strRef"})),
      numOf(firstOf(cols, {"decSubTotal", "decExcl", "decNett", "decNet"})),
      numOf(firstOf(cols, {"decVAT", "decTax", "decTaxAmount"})),
      textOf(firstOf(cols, {"strCurrency", "strCurrencyCode"})), textOf(present(cols, "strCNReasonCode")),
      numOf(present(cols, "decSubTotalF")), numOf(present(cols, "decVATF")), numOf(present(cols, "decTotalF")),
      quoteName(db), quoteName(table), quoteName(date), quoteName(total));
  return readDocs<PurchInv>(ctx, q, sql, first, last, false, endError);
}

base::Result<VATScan> VATTableScan(const base::Ctx& ctx, const Querier& q, std::string_view db) {
  std::string d = quoteName(db);
  // Types are joined on user_type_id, which is unique; system_type_id is shared, for example by
  // nvarchar and sysname, and would list a column more than once.
  std::string sql = fmt::format(
      "SELECT t.name, c.name, ty.name, ISNULL((SELECT SUM(p.rows) FROM {0}.sys.partitions p WHERE p.object_id = "
      "t.object_id AND p.index_id IN (0, 1)), 0) FROM {0}.sys.tables t JOIN {0}.sys.schemas s ON s.schema_id = "
      "t.schema_id JOIN {0}.sys.columns c ON c.object_id = t.object_id JOIN {0}.sys.types ty ON ty.user_type_id = "
      "c.user_type_id WHERE s.name = N'dbo' AND (LOWER(c.name) LIKE N'%vat%' OR LOWER(c.name) LIKE N'%tax%') AND "
      "(LOWER(t.name) LIKE N'%inv%' OR LOWER(t.name) LIKE N'%sales%' OR LOWER(t.name) LIKE N'%purch%' OR "
      "LOWER(t.name) LIKE N'%supp%' OR LOWER(t.name) LIKE N'%vend%' OR LOWER(t.name) LIKE N'%trans%' OR "
      "LOWER(t.name) LIKE N'%doc%' OR LOWER(t.name) LIKE N'%grv%' OR LOWER(t.name) LIKE N'%cred%')",
      d);
  kdb::Cursor cur = TRY(q.Stream(ctx, sql));
  VATScan out;
  while (true) {
    bool more = TRY(cur.Next());
    if (!more) break;
    const kdb::Row& r = cur.row();
    auto t = r.Get<std::string>(0), c = r.Get<std::string>(1), ty = r.Get<std::string>(2);
    auto n = r[3].IsNull() ? base::Result<int64_t>(0) : r.Get<int64_t>(3);
    if (!t || !c || !ty || !n) continue;
    out.Columns.push_back(VATCol{*t, *c, *ty, *n});
  }
  TRY(cur.Close());
  // Fullest tables first; table and column name settle ties, so the result does not depend on the
  // order the server returned.
  std::sort(out.Columns.begin(), out.Columns.end(), [](const VATCol& a, const VATCol& b) {
    if (a.Rows != b.Rows) return a.Rows > b.Rows;
    if (a.Table != b.Table) return a.Table < b.Table;
    return a.Column < b.Column;
  });
  // Full column lists are read for at most 20 tables in that order, while Columns keeps its whole
  // list. A table is tried once; if its columns cannot be read it is left out, takes none of the
  // 20 places and does not fail the scan.
  std::set<std::string> seen;
  for (const VATCol& c : out.Columns) {
    if (out.Tables.size() >= 20) break;
    if (!seen.insert(c.Table).second) continue;
    auto cols = columns(ctx, q, db, c.Table);
    if (cols) out.Tables[c.Table] = std::move(*cols);
  }
  return out;
}

}  // namespace lumeo::arap

// Discovery of the stock tables and columns, and the settlement of the cost column and the cost
// basis from the column names and the data.
#include <algorithm>
#include <regex>
#include <set>

#include <fmt/format.h>

#include "base/strings.h"
#include "kdb/names.h"
#include "stock/stock.h"

namespace lumeo::stock {
namespace {

using base::Ctx;

// std::regex has no inline flags, so a leading "(?i)" becomes icase.
std::regex compile(std::string_view text) {
  // The prefix counts only at the very start, and substr(4) drops exactly its four characters. A
  // pattern without it is matched case-sensitively.
  if (text.starts_with("(?i)")) return std::regex(std::string(text.substr(4)), std::regex::ECMAScript | std::regex::icase);
  return std::regex(std::string(text), std::regex::ECMAScript);
}

// Holds the patterns, candidate names and field lists that the whole detection works from. The
// field lists store addresses of regex members of the same object, so a copied or moved spec would
// carry pointers into the old one.
struct spec {
  // Both a subject and an ending are needed: strPartRefNo matches, strPartColour does not. strSKU
  // has no ending either and is found only through codeNames.
  std::regex code = compile(R"((?i)^(str|s)_?(part|item|stock|product|prod|sku|inv)\w*(no|num|number|code|id)$)");
  std::regex qty = compile(R"((?i)^dec\w*(qty|quantity)\w*$)");
  std::regex location = compile(R"((?i)^(str|s)_?\w*(location|warehouse|store|site|branch|whs?)\w*$)");
  // The name has to end in "date", so dtmPostDate matches and dtePosted does not.
  std::regex date = compile(R"((?i)^(dte|dtm|dt)_?\w*date$)");
  // Gate for names typed as overrides and for guessed cost columns: ASCII letters, digits and
  // underscores only, so no spaces, quotes or brackets.
  std::regex plain = compile(R"(^[A-Za-z0-9_]+$)");
  std::regex costCol = compile(R"((?i)^dec\w*cost\w*$)");
  // Searched anywhere in the name, unlike costCol, which must match all of it. decLandedCost
  // passes both tests; decExtCost fits costCol but is thrown out by "ext".
  std::regex costExclude = compile(
      R"((?i)(ext|total|line|value|amount|sum|ofsales|cogs|var|adj|diff|markup|margin|perc|pct|prev|old|new|next|budget|target|freight|duty))");
  // Tested before unitBasis, so a name holding fragments of both, such as decTotalUnitCost, counts
  // as a line cost.
  std::regex lineBasis = compile(R"((?i)(ext|line|total|cogs|amount|ofsales))");
  std::regex unitBasis = compile(R"((?i)(unit|avg|average|ave))");

  // In this and the following lists the order is the preference: pick returns the first candidate
  // that the table has, so a vaguer name belongs near the end.
  Strings codeNames = {"strPartNumber", "strPartNo",      "strPartNum",    "strItemCode",    "strItemNo",
                       "strItemID",     "strItemNumber",  "strStockCode",  "strStockNo",     "strProductCode",
                       "strProductNo",  "strProductID",   "strSKU",        "strInvCode",     "strInventoryID",
                       "strPartID",     "strCode"};
  Strings locNames = {"strLocation", "strLocName",       "strLocationCode", "strLocationID", "strLoc",
                      "strWarehouse", "strWarehouseCode", "strWarehouseID", "strWHCode",      "strWH",
                      "strStore",     "strStoreCode",     "strSite",        "strBranch",      "strBranchCode"};
  Strings onHandNames = {"decQtyOnHand",   "decOnHand",       "decSumOnHand",      "decQtyInStock", "decInStock",
                         "decStockOnHand", "decQtyAvailable", "decQuantityOnHand", "decQty",        "decQuantity"};
  Strings onOrderNames = {"decQtyOnOrder", "decOnOrder", "decQtyOrdered", "decQuantityOnOrder"};
  // The order matters twice: it sets the first choice of cost column, and settleCost walks the
  // candidates in this order when several hold enough data.
  Strings costNames = {"decAvgCost", "decAverageCost", "decAveCost",      "decUnitCost",
                       "decCost",    "decStdCost",     "decStandardCost", "decLastCost"};
  Strings dateNames = {"dteInvDate",   "dteJournalDate", "dteInvoiceDate", "dteDate",    "dteTransDate",
                       "dteDocDate",   "dteTranDate",    "dteSaleDate",    "dteShipDate"};
  Strings docNames = {"strInvDocID", "strInvoiceNo", "strInvNo", "strInvoiceNumber", "strInvoiceID",
                      "lngInvoiceID", "intInvoiceID", "lngInvID", "intInvID",        "strDocNo",
                      "strDocID",     "strTransNo",   "lngTransID"};
  Strings typeNames = {"intTransType", "intTranType", "intDocType", "intInvType",
                       "intType",      "strTransType", "strDocType", "strType"};
  Strings voidNames = {"bitVoid", "bitVoided", "bitIsVoid", "bitCancelled", "bitDeleted"};
  Strings custNames = {"intAccount",     "strCustID",      "strCustomerID", "strCustNo",   "strCustCode",
                       "strCustomerNo",  "strCustomerCode", "strCustAcc",   "strDebtorID", "strClientID"};
  Strings repNames = {"strSalesName",  "strSalesRep",     "strSalesRepID",    "strRepCode",
                      "strRepID",      "strRep",          "strSalesPerson",   "strSalesman",
                      "strSalesmanCode", "strSalesPersonID", "strAgent"};

  // Each entry gives the field name, its candidate columns, whether it is required, and a regex to
  // fall back on when no candidate is present.
  std::vector<fieldSpec> item, loc, sale, head;
  Strings itemTables = {"tblInv",       "tblInventory",  "tblInventoryItems", "tblInventoryItem", "tblItems",
                        "tblItem",      "tblStock",      "tblStockItems",     "tblProducts",      "tblProduct",
                        "tblParts",     "tblPart",       "tblInvItems"};
  Strings locTables = {"tblInvExt",         "tblInventoryLocation",  "tblInventoryLocations", "tblInvLocation",
                       "tblInvLocations",   "tblItemLocation",       "tblItemLocations",      "tblStockLocation",
                       "tblStockLocations", "tblInventoryWarehouse", "tblWarehouseStock",     "tblPartLocation",
                       "tblPartLocations",  "tblInventoryQty",       "tblInventoryStore"};
  Strings saleTables = {"tblInvoiceDocDT", "tblInvoiceDetail", "tblInvoiceDetails", "tblInvoiceLines",
                        "tblInvoiceLine",  "tblInvDetail",     "tblInvDetails",     "tblInvoiceItems",
                        "tblSalesDetail",  "tblSalesLines",    "tblSalesLine",      "tblInvLines"};
  Strings headTables = {"tblInvoiceDoc",    "tblInvoice",      "tblInvoices",    "tblInvoiceHeader",
                        "tblInvHeader",     "tblInvoiceHead",  "tblSalesHeader", "tblSales"};

  spec() {
    item = {
        {"Code", codeNames, true, &code},
        {"Desc",
         {"strDescription", "strPartDesc", "strPartDescription", "strItemDesc", "strItemDescription", "strDesc",
          "strName", "strItemName", "strProductName"},
         true},
        {"Category",
         {"strCategory", "strCategoryCode", "strItemCategory", "strCategoryID", "strProductCategory", "strGroup",
          "strItemGroup", "strProductGroup", "strClass", "strDepartment"}},
        {"Unit",
         {"strSellUnit", "strUnit", "strUOM", "strUnitOfMeasure", "strSellingUnit", "strSalesUnit", "strUnits",
          "strStockUnit", "strUnitDesc"}},
        {"Kind",
         {"bitService", "bitIsService", "bitNonStock", "bitNonInventory", "bitInventory", "bitStockItem", "bitStocked",
          "bitIsStock", "intItemType", "strItemType", "intPartType", "strPartType", "intInvType", "intType",
          "strType"}},
        {"Cost", costNames},
        {"OnHand", onHandNames},
        {"OnOrder", onOrderNames},
        {"Inactive", {"bitInactive", "bitDisabled", "bitDiscontinued"}},
    };
    // Code, Location and OnHand are all required here, because Detect drops the location table as
    // soon as one of them is missing.
    loc = {
        {"Code", codeNames, true, &code},
        {"Location", locNames, true, &location},
        {"OnHand", onHandNames, true},
        {"OnOrder", onOrderNames},
        {"Cost", costNames},
    };
    // Only Code and Qty are marked required. Amount or Price, and a date on the line or the
    // header, are either-or rules that this list cannot express, so Detect checks them itself.
    sale = {
        {"Code", codeNames, true, &code},
        {"Qty", {"decQuantity", "decQty", "decQtyShipped", "decQtyInvoiced", "decQtySold", "decQtyOrdered"}, true, &qty},
        {"Amount",
         {"decLineTotExc", "decExtPrice", "decExtendedPrice", "decExtPriceExcl", "decLineTotal", "decLineAmount",
          "decNetAmount", "decAmountExcl", "decAmount", "decTotal", "decExtAmount"}},
        {"Price", {"decPriceEaExc", "decUnitPrice", "decPrice", "decSellPrice", "decSellingPrice"}},
        {"Cost",
         {"decExtCost", "decExtendedCost", "decLineCost", "decTotalCost", "decCOGS", "decCostAmount", "decCostOfSales",
          "decUnitCost", "decCost", "decAvgCost"}},
        {"Date", dateNames},
        {"Location", locNames},
        {"Doc", docNames},
        {"Type", typeNames},
        {"Void", voidNames},
        {"Customer", custNames},
        {"Rep", repNames},
    };
    head = {
        {"Doc", docNames, true},
        {"Date", dateNames, true, &date},
        {"Location", locNames},
        {"Type", typeNames},
        {"Void", voidNames},
        {"Customer", custNames},
        {"Rep", repNames},
    };
  }
};

const spec& S() {
  // Built on the first call, once even with several threads, and kept in place until the program
  // ends. That keeps the regex addresses in the field lists valid, as well as the references
  // handed out by itemFields and saleFields.
  static const spec s;
  return s;
}

bool plainName(std::string_view s) { return !s.empty() && std::regex_match(s.begin(), s.end(), S().plain); }

// An absent key and an empty value look the same to the caller. Where the difference matters, as
// with the COST override, Detect uses contains instead.
std::string lookup(const RoleMap& m, std::string_view key) {
  auto it = m.find(std::string(key));
  return it == m.end() ? std::string() : it->second;
}

bool has(const RoleMap& m, std::string_view role) {
  auto it = m.find(std::string(role));
  return it != m.end() && !it->second.empty();
}

using kdb::QuoteName;

// NULL counts as 0, and the cast lets columns of different numeric types be compared with 0 in the
// same way.
std::string num(std::string_view expr) { return "ISNULL(CAST(" + std::string(expr) + " AS float), 0)"; }

// The area's table: IT's choice first, then the candidates; the first that lists any column.
base::Result<std::string> findTable(const Ctx& ctx, const Querier& q, std::string_view db, const Strings& candidates,
                                    const RoleMap& overrides, Strings& cols) {
  std::string forced = lookup(overrides, "TABLE");
  // "-" switches the area off: the result is an empty name, just as when no table is found, and
  // the candidates are not tried.
  if (forced == "-") return std::string();
  Strings order;
  // A forced name that is not plain is passed over. One that lists no columns is tried first and
  // then gives way to the candidates, so a stale choice does not stop detection.
  if (!forced.empty() && plainName(forced)) order.push_back(forced);
  order.insert(order.end(), candidates.begin(), candidates.end());
  for (const std::string& t : order) {
    // A failed lookup ends the search with that error, while an empty column list only moves on to
    // the next name. cols is written only when a table is accepted.
    Strings c = TRY(columns(ctx, q, db, t));
    if (!c.empty()) {
      cols = std::move(c);
      return t;
    }
  }
  return std::string();
}

// The min keeps the end iterator inside a list of fewer than four names.
Strings firstFour(const Strings& s) { return Strings(s.begin(), s.begin() + std::min<size_t>(4, s.size())); }

void patternNotes(Mapping& m, const std::string& table, const Strings& guesses) {
  for (const std::string& g : guesses)
    m.Notes.push_back(table + ": " + g + " (recognised by its name pattern - check the figures once)");
}

template <class T>
void listOrNull(base::Json& j, const char* key, const std::vector<T>& v) {
  // An empty list is written as null, not as [], so whoever reads the JSON has to accept both null
  // and an array.
  if (v.empty()) j[key] = nullptr;
  else j[key] = v;
}

}  // namespace

// "-" is allowed because it is the marker for "none": findTable then skips the area and choose
// leaves the role empty.
bool ValidName(std::string_view text) { return text == "-" || plainName(text); }

const std::vector<fieldSpec>& itemFields() { return S().item; }
const std::vector<fieldSpec>& saleFields() { return S().sale; }

std::map<std::string, Strings> Fields() {
  std::map<std::string, Strings> out;
  auto names = [](const std::vector<fieldSpec>& v) {
    Strings s;
    for (const fieldSpec& f : v) s.push_back(f.Field);
    return s;
  };
  out[std::string(kItemArea)] = names(S().item);
  out[std::string(kLocArea)] = names(S().loc);
  out[std::string(kSaleArea)] = names(S().sale);
  out[std::string(kHeadArea)] = names(S().head);
  return out;
}

std::string pick(const Strings& cols, const Strings& candidates) {
  // Maps the lower-case name to the table's own spelling, which is what gets returned. If two
  // columns differ only in case, emplace keeps the first.
  std::map<std::string, std::string> lower;
  for (const std::string& c : cols) lower.emplace(base::ToLower(c), c);
  // The candidate order decides, not the column order: with columns decQty and decOnHand,
  // onHandNames yields decOnHand.
  for (const std::string& cand : candidates)
    if (auto it = lower.find(base::ToLower(cand)); it != lower.end()) return it->second;
  return {};
}

// Each role is settled on its own in three steps: override, candidate names, pattern. Override
// keys are upper case, while the resulting roles are keyed by the field's own spelling. A column
// is not used up, so two roles may share one.
chosen choose(const Strings& cols, const std::vector<fieldSpec>& roles, const RoleMap& overrides) {
  chosen out;
  for (const fieldSpec& f : roles) {
    std::string column;
    auto ov = overrides.find(base::ToUpper(f.Field));
    // Skips the rest of the loop body, so a required field set to "-" is neither filled nor
    // reported as missing.
    if (ov != overrides.end() && ov->second == "-") continue;
    // An override counts only if the table really has that column; otherwise column stays empty
    // and the normal search goes on.
    if (ov != overrides.end() && !ov->second.empty() && plainName(ov->second)) {
      for (const std::string& c : cols)
        if (base::EqualFold(c, ov->second)) column = ov->second;
    }
    if (column.empty()) column = pick(cols, f.Candidates);
    if (column.empty() && f.Pattern) {
      // Pattern is an untyped pointer, so anything stored there must be the address of a
      // std::regex, as the entries in spec are.
      const auto& re = *static_cast<const std::regex*>(f.Pattern);
      for (const std::string& c : cols) {
        // The first match in the table's column order wins. It is also recorded as a guess, which
        // patternNotes turns into a request to check the figures.
        if (std::regex_match(c, re)) {
          column = c;
          out.guesses.push_back(f.Field + " = " + c);
          break;
        }
      }
    }
    if (!column.empty()) out.roles[f.Field] = column;
    else if (f.Required) out.missing.push_back(f.Field);
  }
  return out;
}

Strings splitList(std::string_view text) {
  Strings out;
  std::string piece;
  // The added comma flushes the last piece. "CR; RF,,X" gives CR, RF and X: pieces are trimmed and
  // empty ones dropped.
  for (char ch : std::string(text) + ",") {
    if (ch == ',' || ch == ';') {
      std::string t = base::Trim(piece);
      if (!t.empty()) out.push_back(t);
      piece.clear();
    } else {
      piece += ch;
    }
  }
  return out;
}

// Works through items, locations, sale lines and invoice headers in that order, since later steps
// depend on earlier results. An error is returned only when a column lookup fails; tables or
// fields not found are reported inside the Mapping. Stock problems go to Missing, sales problems
// to Notes.
base::Result<Mapping> Detect(const Ctx& ctx, const Querier& q, store::Store* st, std::string_view db) {
  const spec& s = S();
  Mapping m;
  m.DB = std::string(db);
  RoleMap itemOv, locOv, saleOv, headOv;
  // Without a store the override maps stay empty and everything is settled from names and data.
  if (st) {
    itemOv = st->SchemaMap(ctx, db, kItemArea);
    locOv = st->SchemaMap(ctx, db, kLocArea);
    saleOv = st->SchemaMap(ctx, db, kSaleArea);
    headOv = st->SchemaMap(ctx, db, kHeadArea);
  }

  Strings itemCols;
  m.ItemTable = TRY(findTable(ctx, q, db, s.itemTables, itemOv, itemCols));
  // Nothing else can be tied to an item without this table, so detection stops before locations
  // and sales are looked at.
  if (m.ItemTable.empty()) {
    m.Missing.push_back("item table (" + base::Join(firstFour(s.itemTables), "/") + "...)");
    return m;
  }
  m.Columns[m.ItemTable] = itemCols;
  chosen it = choose(itemCols, s.item, itemOv);
  m.Item = std::move(it.roles);
  for (const std::string& f : it.missing) m.Missing.push_back(m.ItemTable + "." + f);
  patternNotes(m, m.ItemTable, it.guesses);
  m.ServiceValues = splitList(lookup(itemOv, "SERVICEVALUES"));
  // Any COST entry, even "-" or an empty one, keeps the data from changing the choice. This has to
  // follow the filling of m.Item, because settleCost reads the current Cost and OnHand from it.
  if (!itemOv.contains("COST")) m.settleCost(ctx, q, m.ItemTable, m.Item, itemCols, lookup(m.Item, "OnHand"));

  Strings locCols;
  m.LocTable = TRY(findTable(ctx, q, db, s.locTables, locOv, locCols));
  if (!m.LocTable.empty()) {
    m.Columns[m.LocTable] = locCols;
    chosen lc = choose(locCols, s.loc, locOv);
    if (!lc.missing.empty()) {
      m.Notes.push_back(m.LocTable + " found but " + base::Join(lc.missing, ", ") +
                        " not recognised - stock is shown from " + m.ItemTable + " for all locations together");
      // Clearing the name sends the code into the fallback below, as if no location table had been
      // found. Its columns stay listed in m.Columns.
      m.LocTable.clear();
    } else {
      m.Loc = std::move(lc.roles);
      patternNotes(m, m.LocTable, lc.guesses);
      if (!locOv.contains("COST")) m.settleCost(ctx, q, m.LocTable, m.Loc, locCols, lookup(m.Loc, "OnHand"));
    }
  }
  // Reached both when no location table exists and when one was just rejected. Stock then needs an
  // on-hand column in the item table, or the stock side is reported as incomplete.
  if (m.LocTable.empty()) {
    if (!has(m.Item, "OnHand"))
      m.Missing.push_back("quantity on hand (a location table, or an on-hand column in " + m.ItemTable + ")");
    else
      m.Notes.push_back("no stock-by-location table found - quantities are for all locations together");
  }
  // Taken before the sales part, so a database without usable sales lines can still show stock.
  m.StockOK = m.Missing.empty();

  Strings saleCols;
  m.SaleTable = TRY(findTable(ctx, q, db, s.saleTables, saleOv, saleCols));
  if (m.SaleTable.empty()) {
    m.Notes.push_back("no sales line table found (" + base::Join(firstFour(s.saleTables), "/") +
                      "...) - sales per day, cover and profit cannot run");
    return m;
  }
  m.Columns[m.SaleTable] = saleCols;
  chosen sl = choose(saleCols, s.sale, saleOv);
  m.Sale = std::move(sl.roles);
  patternNotes(m, m.SaleTable, sl.guesses);
  Strings needs = sl.missing;
  if (!has(m.Sale, "Amount") && !has(m.Sale, "Price")) needs.push_back("Amount or Price");

  // The document number is what joins a line to its header, so without it no header table is
  // looked for.
  if (has(m.Sale, "Doc")) {
    Strings headCols;
    m.HeadTable = TRY(findTable(ctx, q, db, s.headTables, headOv, headCols));
    if (!m.HeadTable.empty()) {
      m.Columns[m.HeadTable] = headCols;
      chosen hd = choose(headCols, s.head, headOv);
      // A header is useful only with both the join key and a date. They are tested in the roles
      // directly, so one set to "-" also rejects the table, although choose does not list it as
      // missing.
      if (!has(hd.roles, "Doc") || !has(hd.roles, "Date")) {
        m.HeadTable.clear();
      } else {
        m.Head = std::move(hd.roles);
        patternNotes(m, m.HeadTable, hd.guesses);
      }
    }
  }
  // A date on the line is enough; otherwise the accepted header must supply it.
  if (!has(m.Sale, "Date") && !(!m.HeadTable.empty() && has(m.Head, "Date")))
    needs.push_back("Date (on the line, or on an invoice header joined by document number)");
  for (const std::string& n : needs) m.Notes.push_back("sales: " + m.SaleTable + "." + n + " not found");
  // Has to come after the last addition to needs. A missing cost column is only noted below and
  // does not switch sales off.
  m.SalesOK = needs.empty();

  if (!has(m.Sale, "Cost"))
    m.Notes.push_back("sales lines carry no cost column - gross profit shows sales only, marked 'no cost recorded'");

  // Only LINE and UNIT are accepted as an override; anything else falls back to the column name. A
  // name such as decCost says neither and leaves the basis empty.
  std::string basis = base::ToUpper(lookup(saleOv, "COSTBASIS"));
  if (basis == "LINE" || basis == "UNIT") m.CostBasis = basis;
  else m.CostBasis = costBasisByName(lookup(m.Sale, "Cost"));

  // The setting on the sale lines wins over the one on the header; the two lists are not merged.
  if (std::string ct = lookup(saleOv, "CREDITTYPES"); !ct.empty()) m.CreditTypes = splitList(ct);
  else if (std::string ht = lookup(headOv, "CREDITTYPES"); !ht.empty()) m.CreditTypes = splitList(ht);

  bool typed = has(m.Sale, "Type") || (!m.HeadTable.empty() && has(m.Head, "Type"));
  if (typed && m.CreditTypes.empty())
    m.Warnings.push_back(
        "Credit notes are taken off sales only if Klipboard stores them as negative quantities. The sales lines have a "
        "document type column, so check once under Data used and list the credit-note types there; until then a "
        "credit note with a positive quantity counts as a sale.");
  return m;
}

// Lists likely tables with row counts and columns, so that a person can pick one by hand.
base::Result<std::vector<TableHit>> FindTables(const Ctx& ctx, const Querier& q, std::string_view db0) {
  std::string db = base::Trim(db0);
  if (db.empty() || db == "-") return base::Fail("choose the company");
  std::string d = QuoteName(db);
  std::string like;
  // The words are fixed here, so they can be written straight into the SQL text. The joined ORs
  // need the brackets around them in the query, or they would escape the dbo condition.
  for (const char* w : {"inv", "stock", "item", "part", "product", "sale", "warehouse", "locat", "store", "bin", "sku"})
    like += std::string(like.empty() ? "" : " OR ") + "LOWER(t.name) LIKE N'%" + w + "%'";
  // Index 0 is a heap and 1 a clustered index, and a table has one or the other; adding further
  // indexes would count rows repeatedly. The cast to nvarchar(max) lifts the 8000-byte limit of
  // STRING_AGG for wide tables.
  std::string sql = fmt::format(
      "SELECT TOP 80 t.name, "
      "(SELECT SUM(p.rows) FROM {0}.sys.partitions p WHERE p.object_id = t.object_id AND p.index_id IN (0, 1)) AS n, "
      "(SELECT STRING_AGG(CAST(c.name AS nvarchar(max)), ', ') WITHIN GROUP (ORDER BY c.column_id) "
      "FROM {0}.sys.columns c WHERE c.object_id = t.object_id) AS cols "
      "FROM {0}.sys.tables t JOIN {0}.sys.schemas s ON s.schema_id = t.schema_id "
      "WHERE s.name = N'dbo' AND ({1}) ORDER BY n DESC, t.name",
      d, like);
  kdb::Rows rows = TRY(q.Query(ctx, sql));
  std::vector<TableHit> out;
  for (const kdb::Row& r : rows) {
    auto name = r.Get<std::string>(0);
    if (!name) continue;
    out.push_back({*name, r.GetOr<int64_t>(1, 0), r.GetOr<std::string>(2, "")});
  }
  return out;
}

// ---- cost column and basis -----------------------------------------------------------------------

std::pair<Strings, int> costColumns(const Strings& cols) {
  // Known names come first in costNames order, then pattern matches in table order; the number
  // returned counts the known ones. Columns decLandedCost, decLastCost, decAvgCost give
  // decAvgCost, decLastCost, decLandedCost and 2.
  const spec& s = S();
  Strings out;
  std::set<std::string> taken;
  std::map<std::string, std::string> lower;
  for (const std::string& c : cols) lower.emplace(base::ToLower(c), c);
  for (const std::string& n : s.costNames) {
    std::string l = base::ToLower(n);
    auto it = lower.find(l);
    if (it != lower.end() && !taken.contains(l)) {
      taken.insert(l);
      out.push_back(it->second);
    }
  }
  int named = int(out.size());
  for (const std::string& c : cols) {
    std::string l = base::ToLower(c);
    if (taken.contains(l) || !plainName(c)) continue;
    // Only this second group is tested against costExclude; known names were already accepted
    // above.
    if (!std::regex_match(c, s.costCol) || std::regex_search(c, s.costExclude)) continue;
    taken.insert(l);
    out.push_back(c);
  }
  return {out, named};
}

std::string costProbeSQL(std::string_view db, std::string_view table, const Strings& candidates,
                         std::string_view onHand) {
  // With no on-hand column the flag is a constant 0, so the stocked counts are all zero and
  // settleCost falls back to counting all items.
  std::string stockFlag = onHand.empty() ? "0" : "CASE WHEN " + num(col("i", onHand)) + " <> 0 THEN 1 ELSE 0 END";
  Strings items;
  for (const std::string& c : candidates) {
    std::string hasCost = "CASE WHEN " + num(col("i", c)) + " <> 0 THEN 1 ELSE 0 END";
    // Each candidate adds two numbers, items with a cost and then those also in stock, and
    // settleCost reads them back by position as 2i and 2i+1. SUM over an empty table is NULL,
    // hence the ISNULL. Negative stock counts as stock.
    items.push_back("ISNULL(SUM(" + hasCost + "), 0)");
    items.push_back("ISNULL(SUM(" + hasCost + " * " + stockFlag + "), 0)");
  }
  return "SELECT " + base::Join(items, ", ") + " FROM " + tbl(db, table) + " i";
}

void Mapping::settleCost(const Ctx& ctx, const Querier& q, std::string_view table, RoleMap& roles, const Strings& cols,
                         std::string_view onHand) {
  auto [cands, named] = costColumns(cols);
  if (cands.empty()) return;
  // A single known name leaves nothing to decide. A single guessed one goes on, because it needs
  // data behind it before it is used.
  if (cands.size() == 1 && named == 1) return;
  auto row = q.QueryRow(ctx, costProbeSQL(DB, table, cands, onHand));
  // A failed probe is not passed on; the choice made by name simply stands.
  if (!row) return;
  std::vector<int64_t> withCost, withStock;
  for (size_t i = 0; i < cands.size(); i++) {
    // The outer optional is empty when the value cannot be read, the inner one when it is NULL.
    // The first abandons the probe, the second counts as 0.
    auto a = row->Get<std::optional<int64_t>>(2 * i);
    auto b = row->Get<std::optional<int64_t>>(2 * i + 1);
    if (!a || !b) return;
    withCost.push_back(a->value_or(0));
    withStock.push_back(b->value_or(0));
  }
  // One stocked item with a cost in any candidate is enough to judge all candidates by stocked
  // items only.
  bool stocked = std::any_of(withStock.begin(), withStock.end(), [](int64_t n) { return n > 0; });
  const std::vector<int64_t>& counts = stocked ? withStock : withCost;
  std::string label = stocked ? "items with stock" : "items";
  int64_t best = *std::max_element(counts.begin(), counts.end());
  if (best == 0) return;
  // Takes the first candidate with at least half the best count, so the preferred order holds
  // unless that column is clearly emptier. Counts 10, 60, 100 pick the second: 20 is below 100,
  // 120 is not. The best one passes its own test, so the loop ends in range.
  size_t win = 0;
  while (counts[win] * 2 < best) win++;
  std::string current = lookup(roles, "Cost");
  if (base::EqualFold(cands[win], current)) return;
  std::string t(table);
  if (!current.empty()) {
    // Stays 0 if the current column is not among the candidates.
    int64_t curCount = 0;
    for (size_t i = 0; i < cands.size(); i++)
      if (base::EqualFold(cands[i], current)) curCount = counts[i];
    Notes.push_back(fmt::format(
        "{}: cost read from {}, not {}: {} holds a cost for only {} {}, {} for {}. Check the stock value once against "
        "Klipboard; to choose the column yourself, set Cost under Data used.",
        t, cands[win], current, current, curCount, label, cands[win], counts[win]));
  } else {
    Notes.push_back(fmt::format(
        "{}: cost read from {} (recognised by its name and because it holds costs for {} {}) - check the stock value "
        "once against Klipboard",
        t, cands[win], counts[win], label));
  }
  roles["Cost"] = cands[win];
}

std::string costBasisByName(std::string_view column) {
  if (column.empty()) return {};
  if (std::regex_search(column.begin(), column.end(), S().lineBasis)) return "LINE";
  if (std::regex_search(column.begin(), column.end(), S().unitBasis)) return "UNIT";
  return {};
}

// Judges whether a cost is for the whole line or for one unit, by which reading gives the more
// plausible share of the sales amount. With cost 10, qtyCost 100 and amount 150 the shares are
// 0.07 and 0.67, so the answer is UNIT.
std::string chooseBasis(double cost, double qtyCost, double amount) {
  // Guards the divisions below; without a sales amount there is nothing to compare.
  if (amount == 0) return "UNIT";
  // Distance from the band 0.3 to 1.1, and 0 inside it. The comparison is strict, so a tie, as
  // when both readings fall inside the band, gives UNIT.
  auto dist = [](double r) { return r < 0.3 ? 0.3 - r : r > 1.1 ? r - 1.1 : 0.0; };
  return dist(cost / amount) < dist(qtyCost / amount) ? "LINE" : "UNIT";
}

void to_json(base::Json& j, const Mapping& m) {
  j = base::Json::object();
  j["db"] = m.DB;
  j["itemTable"] = m.ItemTable;
  j["locTable"] = m.LocTable;
  j["saleTable"] = m.SaleTable;
  j["headTable"] = m.HeadTable;
  // The role maps start as empty objects, so an area without roles appears as {} and not as null,
  // unlike the lists below.
  j["item"] = base::Json::object();
  for (const auto& [k, v] : m.Item) j["item"][k] = v;
  j["loc"] = base::Json::object();
  for (const auto& [k, v] : m.Loc) j["loc"][k] = v;
  j["sale"] = base::Json::object();
  for (const auto& [k, v] : m.Sale) j["sale"][k] = v;
  j["head"] = base::Json::object();
  for (const auto& [k, v] : m.Head) j["head"][k] = v;
  j["columns"] = base::Json::object();
  for (const auto& [t, c] : m.Columns) {
    if (c.empty()) j["columns"][t] = nullptr;
    else j["columns"][t] = c;
  }
  listOrNull(j, "missing", m.Missing);
  listOrNull(j, "notes", m.Notes);
  listOrNull(j, "warnings", m.Warnings);
  j["costBasis"] = m.CostBasis;
  listOrNull(j, "creditTypes", m.CreditTypes);
  listOrNull(j, "serviceValues", m.ServiceValues);
  j["stockOK"] = m.StockOK;
  j["salesOK"] = m.SalesOK;
}

}  // namespace lumeo::stock

// The stock readers (item list, stock by location, sales aggregated in the server) and the three
// stock reports built on them: stock position, sales per day with days of cover, sales profit.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <regex>
#include <set>

#include <fmt/format.h>

#include "base/money.h"
#include "base/strings.h"
#include "kdb/names.h"
#include "stock/stock.h"

namespace lumeo::stock {
namespace {

using base::Ctx;

// A role missing from the map reads the same as one mapped to a blank name, so callers need only
// one test, for empty, to learn that a column is not there.
std::string lookup(const RoleMap& m, std::string_view key) {
  auto it = m.find(std::string(key));
  return it == m.end() ? std::string() : it->second;
}

// NULL stays NULL through the cast and the trims, which is why the readers scan texts into
// optionals. Anything past 200 characters is cut.
std::string text(std::string_view expr) { return "LTRIM(RTRIM(CAST(" + std::string(expr) + " AS nvarchar(200))))"; }
// NULL becomes 0, so the readers can scan straight into plain doubles. This also covers unmapped
// columns, which col() writes as the literal NULL.
std::string num(std::string_view expr) { return "ISNULL(CAST(" + std::string(expr) + " AS float), 0)"; }
using kdb::QuoteName;

double r2(double x) { return base::RoundHalfAway(x, 2); }

// Dates go to SQL as eight digits without separators, a form SQL Server reads the same way under
// every language and date order setting.
std::string ymd(const base::Time& t) {
  base::Civil c = t.ToCivil();
  return fmt::format("{:04}{:02}{:02}", c.year, c.month, c.day);
}
std::string iso(const base::Time& t) { return base::IsoDate(t.ToCivil()); }

std::string trimmed(const std::optional<std::string>& s) { return s ? base::Trim(*s) : std::string(); }

// An empty list is written as null, not as [], so a reader of the JSON must accept null for each
// list written through here.
template <class T>
void listOrNull(base::Json& j, const char* key, const std::vector<T>& v) {
  if (v.empty()) j[key] = nullptr;
  else j[key] = v;
}

Strings sortedNonEmpty(const std::set<std::string>& s) {
  Strings out;
  for (const std::string& x : s)
    if (!x.empty()) out.push_back(x);
  return out;
}

// True means the row is to be left out. A blank want sets no filter, and letter case is ignored.
bool filtered(const std::string& want, const std::string& have) { return !want.empty() && !base::EqualFold(want, have); }

// The kind is Stock so that a code without an item record still passes the Service checks in the
// reports and shows up under its own code.
Item standIn(const std::string& code) {
  Item it;
  it.Code = code;
  it.Desc = "(not in item list)";
  it.Kind = "Stock";
  return it;
}

// The result points either into items or at spare, so both must outlive it; callers declare spare
// in the same loop body. The lookup is in upper case because LoadItems stores its keys that way.
const Item& itemOf(const std::map<std::string, Item>& items, const std::string& code, Item& spare) {
  auto it = items.find(base::ToUpper(code));
  if (it != items.end()) return it->second;
  spare = standIn(code);
  return spare;
}

int dayOfWeek(const base::Civil& c) {
  using namespace std::chrono;
  sys_days d = year_month_day{year{c.year}, month{unsigned(c.month)}, day{unsigned(c.day)}};
  return int(std::chrono::weekday{d}.c_encoding());  // 0 Sunday
}

}  // namespace

// ---- names and SQL ------------------------------------------------------------------------------

std::string tbl(std::string_view db, std::string_view table) { return QuoteName(db) + ".dbo." + QuoteName(table); }

// An unmapped column still yields an expression, NULL, so the select lists keep their number and
// order of columns whatever the mapping holds.
std::string col(std::string_view alias, std::string_view column) {
  if (column.empty()) return "NULL";
  return std::string(alias) + "." + QuoteName(column);
}

// The order of the nine columns is the order LoadItems scans them in; change both together.
std::string Mapping::itemSQL() const {
  auto c = [&](std::string_view role) { return col("i", lookup(Item, role)); };
  return fmt::format("SELECT {}, {}, {}, {}, {}, {}, {}, {}, {} FROM {} i", text(c("Code")), text(c("Desc")),
                     text(c("Category")), text(c("Unit")), text(c("Kind")), num(c("Cost")), num(c("OnHand")),
                     num(c("OnOrder")), num(c("Inactive")), tbl(DB, ItemTable));
}

// The inner query trims and casts, the outer one groups on the trimmed texts, so rows differing
// only in padding fall together. Quantities are added while the cost is the highest of the group:
// two rows at 4 and 5 give 5. The column order is that of the Scan in loadLoc.
std::string Mapping::locSQL() const {
  auto c = [&](std::string_view role) { return col("s", lookup(Loc, role)); };
  return fmt::format(
      "SELECT c, l, SUM(q), SUM(o), MAX(k) FROM (SELECT {} AS c, {} AS l, {} AS q, {} AS o, {} AS k FROM {} s) x "
      "GROUP BY c, l",
      text(c("Code")), text(c("Location")), num(c("OnHand")), num(c("OnOrder")), num(c("Cost")), tbl(DB, LocTable));
}

// The sales line's own column wins over the header's. An empty result means neither table records
// the role, and callers test for that before building SQL with it.
std::string Mapping::pickExpr(std::string_view role) const {
  if (std::string c = lookup(Sale, role); !c.empty()) return col("s", c);
  if (!HeadTable.empty())
    if (std::string c = lookup(Head, role); !c.empty()) return col("h", c);
  return {};
}

// Collects the pieces that saleSQL and basisSQL share, so both read the same tables, dates and
// void rules. The aliases s for lines and h for headers must match those pickExpr writes.
Mapping::Exprs Mapping::exprs() const {
  Exprs e;
  e.from = tbl(DB, SaleTable) + " s";
  // A left join keeps sales lines that have no header. Their header void flag is then NULL, which
  // the filter below reads as 0, not voided.
  if (!HeadTable.empty())
    e.from += " LEFT JOIN " + tbl(DB, HeadTable) + " h ON h." + QuoteName(lookup(Head, "Doc")) + " = s." +
              QuoteName(lookup(Sale, "Doc"));
  e.date = pickExpr("Date");
  e.loc = pickExpr("Location");
  e.type = pickExpr("Type");
  // Line and header flags are joined with AND, so a line is dropped when either of them is set.
  Strings v;
  if (std::string c = lookup(Sale, "Void"); !c.empty()) v.push_back("ISNULL(CAST(s." + QuoteName(c) + " AS int), 0) = 0");
  if (!HeadTable.empty())
    if (std::string c = lookup(Head, "Void"); !c.empty()) v.push_back("ISNULL(CAST(h." + QuoteName(c) + " AS int), 0) = 0");
  e.voidFilter = base::Join(v, " AND ");
  return e;
}

namespace {
// A mapped amount column is used as it stands; quantity times price is worked out only where there
// is none.
std::string amountExpr(const Mapping& m) {
  std::string qty = num(col("s", lookup(m.Sale, "Qty")));
  if (std::string a = lookup(m.Sale, "Amount"); !a.empty()) return num(col("s", a));
  return qty + " * " + num(col("s", lookup(m.Sale, "Price")));
}
// The range is half open: @p1 is the first day and @p2 the day after the last, so sales at any
// time on the last day count. These two parameters come first in each query that uses this filter.
std::string whereOf(const Mapping::Exprs& e) {
  std::string w = e.date + " >= @p1 AND " + e.date + " < @p2";
  if (!e.voidFilter.empty()) w += " AND " + e.voidFilter;
  return w;
}
}  // namespace

// Builds the aggregate query and returns it with the number of credit type parameters the caller
// must append after the two dates. The inner query works out each line's quantity, amount, cost
// and sign, the outer one sums them by code, location, day and key. The eight result columns are
// in the order sales() scans them.
std::pair<std::string, int> Mapping::saleSQL(bool byDay, bool byLoc, const Strings& groupRoles) const {
  Exprs e = exprs();
  std::string qty = num(col("s", lookup(Sale, "Qty")));
  // A dimension that is not wanted becomes a constant, so the GROUP BY keeps its shape and the
  // rows collapse over it.
  std::string l = byLoc && !e.loc.empty() ? text(e.loc) : "N''";
  std::string d = byDay ? "CAST(" + e.date + " AS date)" : "CAST(NULL AS date)";
  std::string k = "0";
  // A LINE cost is already the total of the line; any other basis, a blank one included, is
  // multiplied by the quantity. With quantity 3 and cost 10 that is 10 against 30.
  if (std::string c = lookup(Sale, "Cost"); !c.empty()) k = CostBasis == "LINE" ? num(col("s", c)) : qty + " * " + num(col("s", c));
  std::string g = "1";
  int params = 0;
  // Lines of a credit type get the sign -1, so a credit of quantity 2 and amount 50 adds -2 and
  // -50 to its group. A NULL type falls to ELSE and counts as a sale.
  if (!e.type.empty() && !CreditTypes.empty()) {
    Strings names;
    // Numbering starts at @p3 because whereOf takes @p1 and @p2.
    for (size_t i = 0; i < CreditTypes.size(); i++) names.push_back("@p" + std::to_string(i + 3));
    g = "CASE WHEN LTRIM(RTRIM(CAST(" + e.type + " AS nvarchar(20)))) IN (" + base::Join(names, ", ") +
        ") THEN -1 ELSE 1 END";
    params = int(CreditTypes.size());
  }
  std::string y = "N''";
  // Only the first role is used for the key; further ones have no effect.
  if (!groupRoles.empty() && !groupRoles[0].empty())
    if (std::string p = pickExpr(groupRoles[0]); !p.empty()) y = text(p);
  std::string sql = fmt::format(
      "SELECT c, l, d, SUM(q * g), SUM(a * g), SUM(k * g), MAX(t), y FROM (SELECT {} AS c, {} AS l, {} AS d, {} AS q, "
      "{} AS a, {} AS k, {} AS g, {} AS t, {} AS y FROM {} WHERE {}) x GROUP BY c, l, d, y",
      text(col("s", lookup(Sale, "Code"))), l, d, qty, amountExpr(*this), k, g, e.date, y, e.from, whereOf(e));
  return {sql, params};
}

// Sums the cost column twice, once as if it held line totals and once times the quantity, beside
// the sales amount, so that chooseBasis can compare the readings. SUM over no rows is NULL, hence
// the outer ISNULL that gives 0 for a period without sales.
std::string Mapping::basisSQL() const {
  Exprs e = exprs();
  std::string cost = num(col("s", lookup(Sale, "Cost")));
  std::string qty = num(col("s", lookup(Sale, "Qty")));
  return fmt::format("SELECT ISNULL(SUM({}), 0), ISNULL(SUM({} * {}), 0), ISNULL(SUM({}), 0) FROM {} WHERE {}", cost,
                     qty, cost, amountExpr(*this), e.from, whereOf(e));
}

// Names the cost columns in the order StockPosition tries them: the location's cost first, then
// the item's where that is nil.
std::string Mapping::costSource() const {
  Strings names;
  if (!LocTable.empty())
    if (std::string c = lookup(Loc, "Cost"); !c.empty()) names.push_back(LocTable + "." + c);
  if (std::string c = lookup(Item, "Cost"); !c.empty()) names.push_back(ItemTable + "." + c);
  if (names.size() == 1) return "cost (" + names[0] + ")";
  if (names.size() == 2) return "cost (" + names[0] + ", or " + names[1] + " where that is nil)";
  return "cost (no cost column found)";
}

// ---- readers --------------------------------------------------------------------------------------

std::string kindOf(std::string_view kindColumn, std::string_view value0, const Strings& serviceValues) {
  std::string value = base::Trim(value0);
  std::string lv = base::ToLower(value);
  // Flag columns arrive here as text, since itemSQL casts the kind column to nvarchar and a set
  // bit reads "1".
  bool truthy = value == "1" || lv == "true" || lv == "y" || lv == "yes";
  if (kindColumn.empty()) return "Stock";
  std::string c = base::ToLower(kindColumn);
  if (c == "bitservice" || c == "bitisservice" || c == "bitnonstock" || c == "bitnoninventory")
    return truthy ? "Service" : "Stock";
  // These flags say the opposite of the group above: set means Stock. A NULL or blank flag is
  // therefore read as Service here, but as Stock there.
  if (c == "bitinventory" || c == "bitstockitem" || c == "bitstocked" || c == "bitisstock")
    return truthy ? "Stock" : "Service";
  // Once service values are configured they alone decide, by whole value and without regard to
  // case; the word search below is not reached.
  if (!serviceValues.empty()) {
    for (const std::string& s : serviceValues)
      if (base::EqualFold(s, value)) return "Service";
    return "Stock";
  }
  // A plain search inside the text, so "Non-stock" and "Labour charge" both give Service, and a
  // blank kind gives Stock.
  for (const char* w : {"serv", "non", "labour", "labor"})
    if (lv.find(w) != std::string::npos) return "Service";
  return "Stock";
}

bool isLitre(std::string_view unit) {
  // The whole unit must match, with spaces around it and one full stop allowed: "Ltr." is a litre,
  // "5L" and a blank unit are not. Being static, the pattern is compiled once.
  static const std::regex re(R"(^\s*(l|lt|ltr|ltrs|litre|litres|liter|liters|lts)\.?\s*$)",
                             std::regex::ECMAScript | std::regex::icase);
  return std::regex_match(unit.begin(), unit.end(), re);
}

// Reads the item list into a map keyed by the code in upper case, the key itemOf looks up. An
// error of the query or of any row's scan ends the read and is returned.
base::Result<std::map<std::string, Item>> LoadItems(const Ctx& ctx, const Querier& q, const Mapping& m) {
  kdb::Rows rows = TRY(q.Query(ctx, m.itemSQL()));
  std::vector<std::pair<Item, std::string>> raw;
  for (const kdb::Row& r : rows) {
    std::optional<std::string> code, desc, cat, unit, kind;
    double cost = 0, onHand = 0, onOrder = 0, inactive = 0;
    TRY(r.Scan(code, desc, cat, unit, kind, cost, onHand, onOrder, inactive));
    std::string c = trimmed(code);
    if (c.empty()) continue;
    Item it{c, desc.value_or(""), cat.value_or(""), unit.value_or(""), "", cost, onHand, onOrder, inactive != 0};
    raw.emplace_back(std::move(it), kind.value_or(""));
  }
  std::map<std::string, Item> out;
  std::string kindCol = lookup(m.Item, "Kind");
  for (auto& [it, kind] : raw) {
    it.Kind = kindOf(kindCol, kind, m.ServiceValues);
    // Codes that differ only in case share one entry, and the later row replaces the earlier one.
    out[base::ToUpper(it.Code)] = std::move(it);
  }
  return out;
}

base::Result<std::vector<locQty>> loadLoc(const Ctx& ctx, const Querier& q, const Mapping& m) {
  kdb::Rows rows = TRY(q.Query(ctx, m.locSQL()));
  std::vector<locQty> out;
  for (const kdb::Row& r : rows) {
    std::optional<std::string> code, loc;
    locQty l;
    TRY(r.Scan(code, loc, l.OnHand, l.OnOrder, l.Cost));
    l.Code = trimmed(code);
    l.Loc = trimmed(loc);
    // NULL and blank locations are separate groups in SQL but get the same name here, so a code
    // can come back with two rows for it.
    if (l.Loc.empty()) l.Loc = "(no location)";
    out.push_back(std::move(l));
  }
  return out;
}

// Runs the query of saleSQL from the start of from up to, but not including, to. Day is empty
// unless byDay is set, and the cost follows the mapping's CostBasis, so that must be settled
// before a caller relies on it.
base::Result<std::vector<saleAgg>> sales(const Ctx& ctx, const Querier& q, const Mapping& m, const base::Time& from,
                                         bool byDay, const base::Time& to, bool byLoc, const Strings& groupRoles) {
  auto [sql, n] = m.saleSQL(byDay, byLoc, groupRoles);
  std::vector<kdb::Value> params = {kdb::Value::Text(ymd(from)), kdb::Value::Text(ymd(to))};
  // Credit types follow the two dates in the order saleSQL numbered them; any other order would
  // bind them to the wrong placeholders.
  for (int i = 0; i < n; i++) params.push_back(kdb::Value::Text(m.CreditTypes[size_t(i)]));
  kdb::Rows rows = TRY(q.QueryArgs(ctx, sql, params));
  std::vector<saleAgg> out;
  for (const kdb::Row& r : rows) {
    std::optional<std::string> code, loc, key;
    saleAgg s;
    TRY(r.Scan(code, loc, s.Day, s.Qty, s.Amount, s.Cost, s.Last, key));
    s.Code = trimmed(code);
    s.Loc = trimmed(loc);
    // Named only when locations were asked for; otherwise the blank is the constant from the query
    // and says nothing about the sale.
    if (byLoc && s.Loc.empty()) s.Loc = "(no location)";
    s.Key = trimmed(key);
    out.push_back(std::move(s));
  }
  return out;
}

// Settles CostBasis on the mapping itself, so it must run before saleSQL is built for a cost
// figure. It leaves a basis that is already set alone, and has nothing to do without a cost
// column.
void Mapping::resolveCostBasis(const Ctx& ctx, const Querier& q, const base::Time& from, const base::Time& to) {
  std::string costCol = lookup(Sale, "Cost");
  if (costCol.empty() || !CostBasis.empty()) return;
  // A failed read does not stop the report: the basis becomes UNIT and a warning says so. As the
  // basis is then set, later calls with this mapping do not try again.
  auto fail = [&](const std::string& why) {
    CostBasis = "UNIT";
    Warnings.push_back("Could not work out whether the cost on sales lines is a line total or a cost per unit (" + why +
                       "); it is read per unit. Set it under Data used.");
  };
  auto row = q.QueryRow(ctx, basisSQL(), ymd(from), ymd(to));
  if (!row) return fail(row.error().text());
  double cost = 0, qtyCost = 0, amount = 0;
  if (auto st = row->Scan(cost, qtyCost, amount); !st) return fail(st.error().text());
  CostBasis = chooseBasis(cost, qtyCost, amount);
  Notes.push_back(fmt::format(
      "cost on sales lines ({}) read as a {} figure, worked out from the figures - confirm once against Klipboard's "
      "cost of sales",
      costCol, CostBasis == "LINE" ? "line total" : "per-unit"));
}

// Midnight by the time's own offset, which the result keeps.
base::Time midnight(const base::Time& t) {
  base::Civil c = t.ToCivil();
  base::Civil m{c.year, c.month, c.day};
  return base::Time{base::FromCivil(m, t.offset), t.offset};
}

// Moves the calendar date and puts the time of day back, so midnight stays midnight.
base::Time addDays(const base::Time& t, int days) {
  base::Civil c = t.ToCivil();
  base::Civil d = base::AddDays(c, days);
  d.hour = c.hour, d.minute = c.minute, d.second = c.second, d.micro = c.micro;
  return base::Time{base::FromCivil(d, t.offset), t.offset};
}

base::Time addYears(const base::Time& t, int years) {
  base::Civil c = t.ToCivil();
  base::Civil d = c;
  d.year += years;
  // Only 29 February can overflow here, and it runs on into March: 29 February 2024 less one year
  // becomes 1 March 2023. The month therefore never passes December.
  if (d.day > base::DaysInMonth(d.year, d.month)) {
    d.day -= base::DaysInMonth(d.year, d.month);
    d.month++;
  }
  return base::Time{base::FromCivil(d, t.offset), t.offset};
}

// ---- stock position -------------------------------------------------------------------------------

base::Result<Position> StockPosition(const Ctx& ctx, const Querier& q, const Mapping& m, const Filter& f) {
  if (!m.StockOK)
    return base::Fail("stock data not found for {}: {} - see the Data used panel", m.DB, base::Join(m.Missing, "; "));
  std::map<std::string, Item> items = TRY(LoadItems(ctx, q, m));
  Position p;
  p.DB = m.DB;
  p.PerLoc = !m.LocTable.empty();
  std::vector<locQty> rows;
  if (p.PerLoc) {
    rows = TRY(loadLoc(ctx, q, m));
  } else {
    // Without a location table each item is one row. Its cost is passed as 0 so that the fallback
    // below takes the item's own.
    for (const auto& [k, it] : items) rows.push_back({it.Code, "All locations", it.OnHand, it.OnOrder, 0});
  }
  std::set<std::string> locs, cats, counted;
  std::map<std::string, double> byLoc;
  for (const locQty& r : rows) {
    Item spare;
    const Item& it = itemOf(items, r.Code, spare);
    if (it.Kind == "Service") continue;
    // The choices for location and category are gathered before the nil and filter checks, so
    // picking one filter does not empty the lists to pick from.
    locs.insert(r.Loc);
    cats.insert(it.Category);
    if (r.OnHand == 0 && r.OnOrder == 0) continue;
    if (filtered(f.Location, r.Loc) || filtered(f.Category, it.Category)) continue;
    // A cost of 0 counts as not recorded, so the item's cost stands in for it.
    double cost = r.Cost != 0 ? r.Cost : it.Cost;
    // Each row is rounded before it is added, so the total agrees with the values shown: 7 at
    // 1.333 is 9.331 and goes in as 9.33.
    double value = r2(r.OnHand * cost);
    p.Rows.push_back({it.Code, it.Desc, it.Category, it.Unit, r.Loc, r.OnHand, r.OnOrder, cost, value});
    p.Total += value;
    byLoc[r.Loc] += value;
    // Negative stock without a cost counts too, as its value is also nil.
    if (r.OnHand != 0 && cost == 0) p.NoCost++;
    if (r.OnHand < 0) p.Negative++;
    // The set makes this a count of distinct codes with stock: one item held in three locations
    // counts once.
    if (r.OnHand > 0 && counted.insert(base::ToUpper(it.Code)).second) p.Items++;
  }
  std::stable_sort(p.Rows.begin(), p.Rows.end(), [](const PosRow& a, const PosRow& b) {
    return std::tie(a.Category, a.Code, a.Location) < std::tie(b.Category, b.Code, b.Location);
  });
  for (const auto& [name, v] : byLoc)
    if (!name.empty()) p.ByLocation.push_back({name, r2(v)});
  // The parts are already rounded; this removes the binary residue that adding them leaves.
  p.Total = r2(p.Total);
  p.Locations = sortedNonEmpty(locs);
  p.Categories = sortedNonEmpty(cats);
  std::string source = m.costSource();
  p.Notes.push_back("Quantities are as they stand now in Klipboard. Value = quantity on hand x " + source + ".");
  if (p.NoCost > 0)
    p.Warnings.push_back(fmt::format(
        "{} of {} stock lines have no cost in the column VORA Lumeo reads ({}) and are valued at nil, so the stock "
        "value is understated. If Klipboard keeps the cost in another column, choose it under Data used (Cost).",
        p.NoCost, p.Rows.size(), source));
  return p;
}

void to_json(base::Json& j, const Position& p) {
  j = base::Json::object();
  j["db"] = p.DB;
  j["company"] = p.Company;
  j["homeCurrency"] = p.HomeCur;
  listOrNull(j, "rows", p.Rows);
  listOrNull(j, "byLocation", p.ByLocation);
  j["total"] = p.Total;
  j["items"] = p.Items;
  j["negative"] = p.Negative;
  listOrNull(j, "locations", p.Locations);
  listOrNull(j, "categories", p.Categories);
  listOrNull(j, "notes", p.Notes);
  listOrNull(j, "warnings", p.Warnings);
  j["noCost"] = p.NoCost;
  j["perLocation"] = p.PerLoc;
}

// ---- sales per day and days of cover --------------------------------------------------------------

int CountDays(const base::Time& start, const base::Time& end, bool trading) {
  // Counts from start up to, but not including, end; with trading set, Sundays are left out. Seven
  // full days give 7, or 6 trading days, and an empty range gives 0.
  int n = 0;
  for (base::Time d = start; d < end; d = addDays(d, 1))
    if (!trading || dayOfWeek(d.ToCivil()) != 0) n++;
  return n;
}

std::pair<std::string, std::optional<double>> coverStatus(int threshold, double onHand, double perDay) {
  // No net sale, which includes a period where returns outweigh sales, leaves no cover to work
  // out. An empty status tells SalesCover to drop the row, as there is neither stock nor sale to
  // show.
  if (perDay <= 0) {
    if (onHand > 0) return {"Slow: no sale", std::nullopt};
    return {"", std::nullopt};
  }
  // The rounded cover is what gets compared: 45 on hand at 2 a day is 22.5, low against a
  // threshold of 30, while 29.96 rounds to 30.0 and is not. Exactly 180 is still OK.
  double cover = base::RoundHalfAway(onHand / perDay, 1);
  if (threshold > cover) return {"Low cover", cover};
  if (cover > 180) return {"Overstocked", cover};
  return {"OK", cover};
}

bool locsMatch(const std::vector<PosRow>& stock, const std::vector<saleAgg>& sales) {
  // Without sales there is nothing to contradict the stock's locations. Otherwise one shared name,
  // whatever its case, is enough.
  if (sales.empty()) return true;
  std::set<std::string> locs;
  for (const PosRow& r : stock) locs.insert(base::ToUpper(r.Location));
  for (const saleAgg& s : sales)
    if (locs.contains(base::ToUpper(s.Loc))) return true;
  return false;
}

void to_json(base::Json& j, const CoverRow& r) {
  j = base::Json{{"code", r.Code},   {"desc", r.Desc},     {"category", r.Category}, {"unit", r.Unit},
                 {"location", r.Location}, {"onHand", r.OnHand}, {"sold", r.Sold},   {"perDay", r.PerDay}};
  if (r.Cover) j["cover"] = *r.Cover;
  else j["cover"] = nullptr;
  j["lastSale"] = r.LastSale;
  j["status"] = r.Status;
  j["value"] = r.Value;
}

void to_json(base::Json& j, const Cover& c) {
  j = base::Json::object();
  j["db"] = c.DB;
  j["company"] = c.Company;
  j["homeCurrency"] = c.HomeCur;
  j["from"] = c.From;
  j["to"] = c.To;
  j["days"] = c.Days;
  j["trading"] = c.Trading;
  j["threshold"] = c.Threshold;
  listOrNull(j, "rows", c.Rows);
  j["low"] = c.Low;
  j["slow"] = c.Slow;
  j["slowValue"] = c.SlowValue;
  j["over"] = c.Over;
  listOrNull(j, "locations", c.Locations);
  listOrNull(j, "categories", c.Categories);
  listOrNull(j, "notes", c.Notes);
  listOrNull(j, "warnings", c.Warnings);
}

// Joins the stock position with the sales of the last days before asOf, by item and, where both
// sides record the same locations, by location. Rows are first gathered in accs from stock and
// sales, then given their last sale, and only then rated, filtered and sorted.
base::Result<Cover> SalesCover(const Ctx& ctx, const Querier& q, const Mapping& m, const base::Time& asOf, int days,
                               const Filter& f, bool trading, int threshold) {
  if (!m.SalesOK) return base::Fail("sales data not found for {} - see the Data used panel", m.DB);
  // Read without the filter so that locsMatch and the lists of choices see all the stock; the
  // filter is applied when the rows are rated.
  Position pos = TRY(StockPosition(ctx, q, m, {}));
  base::Time end = midnight(asOf);
  // The day of asOf itself is not counted, being incomplete: with asOf on 15 March and 7 days, the
  // window is 8 to 14 March.
  base::Time start = addDays(end, -days);
  bool compare = pos.PerLoc && !m.exprs().loc.empty();
  std::vector<saleAgg> window = TRY(sales(ctx, q, m, start, false, end, compare, {}));
  // When no location name is shared, the sales are read again for all locations together. Clearing
  // compare must come before the year's read and the keys below, which all depend on it.
  if (compare && !locsMatch(pos.Rows, window)) {
    window = TRY(sales(ctx, q, m, start, false, end, false, {}));
    compare = false;
  }
  // A full year is read only to find the last sale, which may lie well before the window.
  std::vector<saleAgg> year = TRY(sales(ctx, q, m, addYears(end, -1), false, end, compare, {}));
  std::map<std::string, Item> items = TRY(LoadItems(ctx, q, m));

  Cover c;
  c.DB = m.DB;
  c.Days = CountDays(start, end, trading);
  c.From = iso(start);
  c.To = iso(addDays(end, -1));
  c.Trading = trading;
  c.Threshold = threshold;

  struct acc {
    CoverRow row;
    double cost = 0;
  };
  std::map<std::string, acc> accs;
  auto keyOf = [&](const std::string& code, const std::string& loc) {
    std::string k = base::ToUpper(code);
    // The separator keeps code and location from running together: without it "AB" at "1" and "A"
    // at "B1" would share a key.
    k.push_back('\0');
    if (compare) k += base::ToUpper(loc);
    return k;
  };
  // Finds or starts the row of a code and location, and returns null for services, which have no
  // stock to cover. The pointers stay valid while more rows are added, because a std::map does not
  // move its entries.
  auto get = [&](const std::string& code, const std::string& loc) -> acc* {
    std::string k = keyOf(code, loc);
    if (auto it = accs.find(k); it != accs.end()) return &it->second;
    Item spare;
    const Item& it = itemOf(items, code, spare);
    if (it.Kind == "Service") return nullptr;
    acc a;
    a.row.Code = it.Code;
    a.row.Desc = it.Desc;
    a.row.Category = it.Category;
    a.row.Unit = it.Unit;
    a.row.Location = compare ? loc : "All locations";
    a.cost = it.Cost;
    return &accs.emplace(k, std::move(a)).first->second;
  };
  for (const PosRow& r : pos.Rows) {
    acc* a = get(r.Code, r.Location);
    if (!a) continue;
    // Added, not assigned, since several locations fall into one row when locations are not
    // compared.
    a->row.OnHand += r.OnHand;
    if (r.Cost != 0) a->cost = r.Cost;
  }
  // Sales can start a row of their own: an item that is sold out has no row in the position, yet
  // belongs in the report with nothing on hand.
  for (const saleAgg& s : window)
    if (acc* a = get(s.Code, s.Loc)) a->row.Sold += s.Qty;
  for (const saleAgg& s : year) {
    // The year's sales only fill in rows that exist already and never start one. Groups whose net
    // quantity is nil or negative are passed over.
    auto it = accs.find(keyOf(s.Code, s.Loc));
    if (it == accs.end() || !s.Last || s.Qty <= 0) continue;
    it->second.row.LastSale = base::IsoDate(*s.Last);
  }
  std::set<std::string> locs, cats;
  for (auto& [k, a] : accs) {
    locs.insert(a.row.Location);
    cats.insert(a.row.Category);
    if (filtered(f.Location, a.row.Location) || filtered(f.Category, a.row.Category)) continue;
    // The days can be 0, for instance when a one-day window falls on a Sunday with trading set;
    // the rate is then 0 instead of a division by zero.
    double perDay = c.Days >= 1 ? a.row.Sold / c.Days : 0;
    auto [status, cover] = coverStatus(threshold, a.row.OnHand, perDay);
    // Rounded for display only; the status above was worked out from the full rate.
    a.row.PerDay = base::RoundHalfAway(perDay, 3);
    if (status.empty()) continue;
    a.row.Status = status;
    a.row.Cover = cover;
    a.row.Value = r2(a.row.OnHand * a.cost);
    if (status == "Low cover") c.Low++;
    else if (status == "Overstocked") c.Over++;
    else if (status == "Slow: no sale") {
      c.Slow++;
      c.SlowValue += a.row.Value;
    }
    c.Rows.push_back(a.row);
  }
  auto rank = [](const std::string& s) {
    if (s == "Low cover") return 0;
    if (s == "OK") return 1;
    if (s == "Overstocked") return 2;
    return 3;
  };
  // Most urgent first: by status, then the shortest cover, then code and location. Rows without a
  // sale have no cover and go straight to code and location.
  std::stable_sort(c.Rows.begin(), c.Rows.end(), [&](const CoverRow& a, const CoverRow& b) {
    if (rank(a.Status) != rank(b.Status)) return rank(a.Status) < rank(b.Status);
    if (a.Cover && b.Cover && *a.Cover != *b.Cover) return *a.Cover < *b.Cover;
    return std::tie(a.Code, a.Location) < std::tie(b.Code, b.Location);
  });
  c.SlowValue = r2(c.SlowValue);
  c.Locations = sortedNonEmpty(locs);
  c.Categories = sortedNonEmpty(cats);
  if (pos.PerLoc && !compare)
    c.Notes.push_back(
        "Sales do not record the same locations as stock, so stock and sales are compared for all locations together.");
  c.Warnings = m.Warnings;
  c.Notes.push_back(
      "Average per day = quantity sold less returns, divided by the days counted. Days of cover = quantity on hand "
      "divided by average per day.");
  return c;
}

// ---- sales profit ---------------------------------------------------------------------------------

Finished finish(double sales, double cost) {
  Finished f;
  // Sales and cost are rounded before the subtraction so that the three figures shown agree:
  // 10.004 less 3.336 becomes 10.00 less 3.34, profit 6.66, where the raw difference would round
  // to 6.67. Without sales the percentage is 0.
  f.Sales = r2(sales);
  f.Cost = r2(cost);
  f.GP = r2(f.Sales - f.Cost);
  f.GPPct = f.Sales == 0 ? 0 : base::RoundHalfAway(f.GP / f.Sales * 100, 1);
  return f;
}

void to_json(base::Json& j, const Profit& p) {
  j = base::Json::object();
  j["db"] = p.DB;
  j["company"] = p.Company;
  j["homeCurrency"] = p.HomeCur;
  j["from"] = p.From;
  j["to"] = p.To;
  j["sales"] = p.Sales;
  j["cost"] = p.Cost;
  j["gp"] = p.GP;
  j["gpPct"] = p.GPPct;
  j["litres"] = p.Litres;
  j["cpl"] = p.CPL;
  listOrNull(j, "days", p.Days);
  listOrNull(j, "items", p.Items);
  j["noCost"] = p.NoCost;
  // Unlike the other lists, these two keys are left out altogether when there is nothing to put in
  // them.
  if (!p.Group.empty()) j["group"] = p.Group;
  if (!p.Groups.empty()) j["groups"] = p.Groups;
  listOrNull(j, "locations", p.Locations);
  listOrNull(j, "categories", p.Categories);
  listOrNull(j, "notes", p.Notes);
  listOrNull(j, "warnings", p.Warnings);
}

// The mapping is taken by non-const reference because settling the cost basis writes to it. The
// sales then come aggregated by day, and one pass over them feeds the days, items, groups and
// totals together.
base::Result<Profit> SalesProfit(const Ctx& ctx, const Querier& q, Mapping& m, const base::Time& firstDay,
                                 const Filter& f, const base::Time& lastDay) {
  if (!m.SalesOK) return base::Fail("sales data not found for {} - see the Data used panel", m.DB);
  base::Time first = midnight(firstDay), last = midnight(lastDay);
  // lastDay is included, so the bound given to SQL is the midnight after it.
  base::Time end = addDays(last, 1);
  // Judged on a whole year up to the end of the period, not on the period alone, which may hold
  // few sales. It must come before the sales are read, as their cost depends on it.
  m.resolveCostBasis(ctx, q, addYears(end, -1), end);
  bool byLoc = !m.exprs().loc.empty();
  Strings roles;
  if (f.Group == "customer" || f.Group == "rep") {
    std::string role = f.Group == "customer" ? "Customer" : "Rep";
    // Without this check saleSQL would group by a blank constant, and the whole report would land
    // under "(not recorded)".
    if (m.pickExpr(role).empty())
      return base::Fail("the sales lines do not record the {} - choose another grouping, or set the column under Data used",
                        role == "Customer" ? "customer" : "sales rep");
    roles.push_back(role);
  }
  // Grouping by location needs no role, because the location is already part of each row read.
  bool grouping = f.Group == "customer" || f.Group == "rep" || f.Group == "location";
  std::vector<saleAgg> rows = TRY(sales(ctx, q, m, first, true, end, byLoc, roles));
  std::map<std::string, Item> items = TRY(LoadItems(ctx, q, m));

  Profit p;
  p.DB = m.DB;
  p.From = iso(first);
  p.To = iso(last);
  std::map<std::string, DayRow> days;
  std::map<std::string, ItemRow> byItem;
  std::map<std::string, GroupRow> groups;
  std::set<std::string> locs, cats;
  double sales = 0, cost = 0, litreGP = 0;
  for (const saleAgg& s : rows) {
    Item spare;
    const Item& it = itemOf(items, s.Code, spare);
    locs.insert(s.Loc);
    cats.insert(it.Category);
    if (filtered(f.Location, s.Loc) || filtered(f.Category, it.Category) || filtered(f.Kind, it.Kind)) continue;
    bool litre = isLitre(it.Unit);
    std::string date = s.Day ? base::IsoDate(*s.Day) : std::string();
    DayRow& d = days[date];
    d.Date = date;
    // Raw amounts are summed here and rounded once afterwards, so rounding differences do not pile
    // up. The rounded days or items may therefore differ from the total by a cent or so.
    d.Sales += s.Amount;
    d.Cost += s.Cost;
    if (litre) {
      d.Litres += s.Qty;
      d.litreGP += s.Amount - s.Cost;
    }
    std::string ik = base::ToUpper(it.Code);
    auto [ii, fresh] = byItem.try_emplace(ik);
    ItemRow& ir = ii->second;
    if (fresh) {
      ir.Code = it.Code;
      ir.Desc = it.Desc;
      ir.Kind = it.Kind;
      ir.Category = it.Category;
      ir.Unit = it.Unit;
      ir.Litre = litre;
    }
    ir.Qty += s.Qty;
    ir.Sales += s.Amount;
    ir.Cost += s.Cost;
    if (grouping) {
      std::string key = f.Group == "location" ? s.Loc : s.Key;
      if (key.empty()) key = "(not recorded)";
      GroupRow& g = groups[key];
      g.Key = key;
      g.Sales += s.Amount;
      g.Cost += s.Cost;
      if (litre) g.Litres += s.Qty;
    }
    sales += s.Amount;
    cost += s.Cost;
    if (litre) {
      p.Litres += s.Qty;
      litreGP += s.Amount - s.Cost;
    }
  }
  for (auto& [k, d] : days) {
    Finished fin = finish(d.Sales, d.Cost);
    d.Sales = fin.Sales, d.Cost = fin.Cost, d.GP = fin.GP, d.GPPct = fin.GPPct;
    // Profit per litre times 100, from litre lines only: 12.50 over 50 litres gives 25. Returns
    // can bring the litres to 0, and the figure is then not worked out.
    if (d.Litres != 0) d.CPL = base::RoundHalfAway(d.litreGP / d.Litres * 100, 2);
    p.Days.push_back(d);
  }
  for (auto& [k, ir] : byItem) {
    Finished fin = finish(ir.Sales, ir.Cost);
    ir.Sales = fin.Sales, ir.Cost = fin.Cost, ir.GP = fin.GP, ir.GPPct = fin.GPPct;
    // Tested on rounded figures, so a cost that rounds to 0.00 counts as none.
    ir.NoCost = ir.Cost == 0 && ir.Sales != 0;
    if (ir.NoCost) p.NoCost++;
    // Litre items are shown per litre times 100, others per unit: a profit of 30 is 15 over 200
    // litres, but 1.5 over 20 units. It is skipped where no cost is recorded, since that profit
    // would be the full sale.
    if (ir.Qty != 0 && !ir.NoCost) ir.PerUnit = base::RoundHalfAway(ir.GP / ir.Qty * (ir.Litre ? 100 : 1), 2);
    p.Items.push_back(ir);
  }
  // Highest profit first; equal ones keep the map's order, which is by code.
  std::stable_sort(p.Items.begin(), p.Items.end(), [](const ItemRow& a, const ItemRow& b) { return a.GP > b.GP; });
  for (auto& [k, g] : groups) {
    Finished fin = finish(g.Sales, g.Cost);
    g.Sales = fin.Sales, g.Cost = fin.Cost, g.GP = fin.GP, g.GPPct = fin.GPPct;
    p.Groups.push_back(g);
  }
  std::stable_sort(p.Groups.begin(), p.Groups.end(), [](const GroupRow& a, const GroupRow& b) { return a.GP > b.GP; });
  p.Group = f.Group;
  // Worked out from the raw sums, not from the rounded days or items.
  Finished tot = finish(sales, cost);
  p.Sales = tot.Sales, p.Cost = tot.Cost, p.GP = tot.GP, p.GPPct = tot.GPPct;
  if (p.Litres != 0) p.CPL = base::RoundHalfAway(litreGP / p.Litres * 100, 2);
  p.Locations = sortedNonEmpty(locs);
  p.Categories = sortedNonEmpty(cats);
  p.Notes.push_back(
      "Sales and cost are read from Klipboard's sales lines, in the home currency, less credit notes and excluding "
      "voided invoices. Cost is the cost recorded on each line when it was sold.");
  p.Warnings = m.Warnings;
  if (p.NoCost > 0)
    p.Notes.push_back(
        fmt::format("{} item(s) have sales but no cost recorded - their gross profit is the full sale and is marked.",
                    p.NoCost));
  return p;
}

}  // namespace lumeo::stock

// Stock reporting: which Klipboard tables and columns hold a company's items, stock by location,
// sales lines and invoice headers (discovery, with the cost column settled from the data), the
// readers built on that choice, and the three stock reports.
//
//   stock::Mapping m = TRY(stock::Detect(ctx, client->M, store.get(), "paldbDEMO1"));
//   stock::Position p = TRY(stock::StockPosition(ctx, client->M, m, {}));
//
// Table and column names differ between Klipboard installations, so each role has an ordered list
// of candidate columns (some also a name pattern), and IT's overrides in the settings store win.
// Company databases are only read, with single SELECTs over three-part names; every name written
// into SQL comes from the table's own column list or from an override that is a plain name, and is
// bracket-quoted. The candidate lists and patterns are built once and only read afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/json.h"
#include "base/result.h"
#include "base/time.h"
#include "kdb/db.h"
#include "kdb/names.h"
#include "store/store.h"

namespace lumeo::stock {

using Querier = kdb::Querier;
using Strings = std::vector<std::string>;
using RoleMap = std::map<std::string, std::string>;

// The override areas.
inline constexpr std::string_view kItemArea = "ST_ITEM";
inline constexpr std::string_view kLocArea = "ST_LOC";
inline constexpr std::string_view kSaleArea = "ST_SALE";
inline constexpr std::string_view kHeadArea = "ST_HEAD";

// One role of a table: the column names tried in order and, for some, a name pattern.
struct fieldSpec {
  std::string Field;
  Strings Candidates;
  bool Required = false;
  const void* Pattern = nullptr;  // a std::regex of the module's start-up set, or none
};

// What discovery found for one company.
struct Mapping {
  std::string DB;
  std::string ItemTable, LocTable, SaleTable, HeadTable;
  RoleMap Item, Loc, Sale, Head;
  std::map<std::string, Strings> Columns;
  Strings Missing, Notes, Warnings;
  std::string CostBasis;  // "LINE", "UNIT" or empty
  Strings CreditTypes, ServiceValues;
  bool StockOK = false, SalesOK = false;

  // SQL builders (reports.cpp).
  std::string itemSQL() const;
  std::string locSQL() const;
  struct Exprs {
    std::string from, date, loc, type, voidFilter;
  };
  Exprs exprs() const;
  std::string pickExpr(std::string_view role) const;
  // The text and the number of credit-type parameters it uses (@p3 onward).
  std::pair<std::string, int> saleSQL(bool byDay, bool byLoc, const Strings& groupRoles) const;
  std::string basisSQL() const;
  std::string costSource() const;
  // Measures, from the sales between from and to, whether the line's cost is a line total.
  void resolveCostBasis(const base::Ctx& ctx, const Querier& q, const base::Time& from, const base::Time& to);
  // Replaces the area's cost column when the data shows another one is the maintained one.
  void settleCost(const base::Ctx& ctx, const Querier& q, std::string_view table, RoleMap& roles, const Strings& cols,
                  std::string_view onHand);
};
void to_json(base::Json& j, const Mapping& m);

struct TableHit {
  std::string Table;
  int64_t Rows = 0;
  std::string Columns;
};
LUMEO_JSON(TableHit, LUMEO_FIELD("table", Table), LUMEO_FIELD("rows", Rows), LUMEO_FIELD("columns", Columns))

base::Result<Mapping> Detect(const base::Ctx& ctx, const Querier& q, store::Store* st, std::string_view db);
std::map<std::string, Strings> Fields();
bool ValidName(std::string_view text);
base::Result<std::vector<TableHit>> FindTables(const base::Ctx& ctx, const Querier& q, std::string_view db);

// Discovery's steps, open for the tests.
inline base::Result<Strings> columns(const base::Ctx& ctx, const Querier& q, std::string_view db, std::string_view table) {
  return kdb::TableColumns(ctx, q, db, table);
}
std::string pick(const Strings& cols, const Strings& candidates);
struct chosen {
  RoleMap roles;
  Strings missing, guesses;
};
chosen choose(const Strings& cols, const std::vector<fieldSpec>& roles, const RoleMap& overrides);
Strings splitList(std::string_view text);
const std::vector<fieldSpec>& itemFields();
const std::vector<fieldSpec>& saleFields();

// Cost column and basis.
std::pair<Strings, int> costColumns(const Strings& cols);
std::string costProbeSQL(std::string_view db, std::string_view table, const Strings& candidates,
                         std::string_view onHand);
std::string costBasisByName(std::string_view column);
std::string chooseBasis(double cost, double qtyCost, double amount);

// ---- readers ----------------------------------------------------------------------------------

std::string tbl(std::string_view db, std::string_view table);
std::string col(std::string_view alias, std::string_view column);
std::string kindOf(std::string_view kindColumn, std::string_view value, const Strings& serviceValues);
bool isLitre(std::string_view unit);

struct Item {
  std::string Code, Desc, Category, Unit, Kind;
  double Cost = 0, OnHand = 0, OnOrder = 0;
  bool Inactive = false;
};
base::Result<std::map<std::string, Item>> LoadItems(const base::Ctx& ctx, const Querier& q, const Mapping& m);

struct locQty {
  std::string Code, Loc;
  double OnHand = 0, OnOrder = 0, Cost = 0;
};
base::Result<std::vector<locQty>> loadLoc(const base::Ctx& ctx, const Querier& q, const Mapping& m);

struct saleAgg {
  std::string Code, Loc, Key;
  std::optional<base::Civil> Day;
  double Qty = 0, Amount = 0, Cost = 0;
  std::optional<base::Civil> Last;
};
base::Result<std::vector<saleAgg>> sales(const base::Ctx& ctx, const Querier& q, const Mapping& m,
                                         const base::Time& from, bool byDay, const base::Time& to, bool byLoc,
                                         const Strings& groupRoles);

base::Time midnight(const base::Time& t);
// Calendar arithmetic in the time's own zone: days and years added (Feb 29 a year back is Mar 1).
base::Time addDays(const base::Time& t, int days);
base::Time addYears(const base::Time& t, int years);

// ---- reports ----------------------------------------------------------------------------------

// Location, category, kind and grouping, in that order.
struct Filter {
  std::string Location, Category, Kind, Group;
};

struct NameValue {
  std::string Name;
  double Value = 0;
};
LUMEO_JSON(NameValue, LUMEO_FIELD("name", Name), LUMEO_FIELD("value", Value))

struct PosRow {
  std::string Code, Desc, Category, Unit, Location;
  double OnHand = 0, OnOrder = 0, Cost = 0, Value = 0;
};
LUMEO_JSON(PosRow, LUMEO_FIELD("code", Code), LUMEO_FIELD("desc", Desc), LUMEO_FIELD("category", Category),
           LUMEO_FIELD("unit", Unit), LUMEO_FIELD("location", Location), LUMEO_FIELD("onHand", OnHand),
           LUMEO_FIELD("onOrder", OnOrder), LUMEO_FIELD("cost", Cost), LUMEO_FIELD("value", Value))

struct Position {
  std::string DB, Company, HomeCur;
  std::vector<PosRow> Rows;
  std::vector<NameValue> ByLocation;
  double Total = 0;
  int Items = 0, Negative = 0;
  Strings Locations, Categories, Notes, Warnings;
  int NoCost = 0;
  bool PerLoc = false;
};
void to_json(base::Json& j, const Position& p);
base::Result<Position> StockPosition(const base::Ctx& ctx, const Querier& q, const Mapping& m, const Filter& f);

struct CoverRow {
  std::string Code, Desc, Category, Unit, Location;
  double OnHand = 0, Sold = 0, PerDay = 0;
  std::optional<double> Cover;
  std::string LastSale, Status;
  double Value = 0;
};
void to_json(base::Json& j, const CoverRow& r);

struct Cover {
  std::string DB, Company, HomeCur, From, To;
  int Days = 0;
  bool Trading = false;
  int Threshold = 0;
  std::vector<CoverRow> Rows;
  int Low = 0, Slow = 0;
  double SlowValue = 0;
  int Over = 0;
  Strings Locations, Categories, Notes, Warnings;
};
void to_json(base::Json& j, const Cover& c);
base::Result<Cover> SalesCover(const base::Ctx& ctx, const Querier& q, const Mapping& m, const base::Time& asOf,
                               int days, const Filter& f, bool trading, int threshold);
int CountDays(const base::Time& start, const base::Time& end, bool trading);
// The status and, for all but "Slow: no sale", the days of cover; an empty status drops the line.
std::pair<std::string, std::optional<double>> coverStatus(int threshold, double onHand, double perDay);
bool locsMatch(const std::vector<PosRow>& stock, const std::vector<saleAgg>& sales);

struct DayRow {
  std::string Date;
  double Sales = 0, Cost = 0, GP = 0, GPPct = 0, Litres = 0, CPL = 0;
  double litreGP = 0;
};
LUMEO_JSON(DayRow, LUMEO_FIELD("date", Date), LUMEO_FIELD("sales", Sales), LUMEO_FIELD("cost", Cost),
           LUMEO_FIELD("gp", GP), LUMEO_FIELD("gpPct", GPPct), LUMEO_FIELD("litres", Litres), LUMEO_FIELD("cpl", CPL))

struct ItemRow {
  std::string Code, Desc, Kind, Category, Unit;
  double Qty = 0, Sales = 0, Cost = 0, GP = 0, GPPct = 0, PerUnit = 0;
  bool Litre = false, NoCost = false;
};
LUMEO_JSON(ItemRow, LUMEO_FIELD("code", Code), LUMEO_FIELD("desc", Desc), LUMEO_FIELD("kind", Kind),
           LUMEO_FIELD("category", Category), LUMEO_FIELD("unit", Unit), LUMEO_FIELD("qty", Qty),
           LUMEO_FIELD("sales", Sales), LUMEO_FIELD("cost", Cost), LUMEO_FIELD("gp", GP), LUMEO_FIELD("gpPct", GPPct),
           LUMEO_FIELD("perUnit", PerUnit), LUMEO_FIELD("litre", Litre), LUMEO_FIELD("noCost", NoCost))

struct GroupRow {
  std::string Key, Name;
  double Sales = 0, Cost = 0, GP = 0, GPPct = 0, Litres = 0;
};
LUMEO_JSON(GroupRow, LUMEO_FIELD("key", Key), LUMEO_FIELD("name", Name), LUMEO_FIELD("sales", Sales),
           LUMEO_FIELD("cost", Cost), LUMEO_FIELD("gp", GP), LUMEO_FIELD("gpPct", GPPct), LUMEO_FIELD("litres", Litres))

struct Profit {
  std::string DB, Company, HomeCur, From, To;
  double Sales = 0, Cost = 0, GP = 0, GPPct = 0, Litres = 0, CPL = 0;
  std::vector<DayRow> Days;
  std::vector<ItemRow> Items;
  int NoCost = 0;
  std::string Group;
  std::vector<GroupRow> Groups;
  Strings Locations, Categories, Notes, Warnings;
};
void to_json(base::Json& j, const Profit& p);
base::Result<Profit> SalesProfit(const base::Ctx& ctx, const Querier& q, Mapping& m, const base::Time& first,
                                 const Filter& f, const base::Time& last);

// Gross profit, percentage and cents per litre finished from summed sales and cost as every
// figure of the profit report is: each rounded to cents, the profit from the rounded figures.
struct Finished {
  double Sales = 0, Cost = 0, GP = 0, GPPct = 0;
};
Finished finish(double sales, double cost);

}  // namespace lumeo::stock

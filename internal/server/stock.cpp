// The stock screens: the three stock reports on screen, saved or e-mailed, and the "Data used"
// panel where IT sees and chooses the stock tables and columns. The run and the file are shared
// with the scheduled reports (stock.h).
#include "server/stock.h"

#include <regex>

#include <fmt/format.h>

#include "arap/arap.h"
#include "base/money.h"
#include "base/strings.h"
#include "server/app.h"
#include "stmt/stmt.h"

namespace lumeo::server {
using namespace std::chrono_literals;

namespace {

// The value is already in percent, not a fraction: 12.34 gives "12.3%".
std::string pctText(double pct) { return fmt::format("{:.1f}%", pct); }

// Drops the time of day and leaves the date as yyyy-mm-dd, the form used for the balance sheet's
// dates and in export names.
std::string ymdOf(const base::Time& t) {
  base::Civil c = t.ToCivil();
  return base::IsoDate(base::Civil{c.year, c.month, c.day});
}

// Whatever is not "customer" or "rep" is labelled as a location. That fits because runStock passes
// on only those three groupings.
std::string groupLabel(std::string_view g) {
  if (g == "customer") return "Customer";
  if (g == "rep") return "Sales rep";
  return "Location";
}

// Reads one to nine plain digits and gives 0 for anything else, such as "", "-5" or "1e3". Nine
// digits at most keep the sum inside an int. The 0 is not an error: stockQuery::norm turns it into
// the default number of days or threshold.
int wholeNumber(std::string_view s) {
  int n = 0;
  if (s.empty() || s.size() > 9) return 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return 0;
    n = n * 10 + (ch - '0');
  }
  return n;
}

// Builds the query from the address of a GET request, whose names are shorter than those of the
// JSON body ("loc" and "cat" for "location" and "category"). Format and Email stay unset, as the
// report route makes no file.
stockQuery stockQueryFrom(const Request& r) {
  stockQuery q;
  q.Report = base::ToUpper(r.Query("report"));
  q.DB = r.Query("db");
  q.Location = r.Query("loc");
  q.Category = r.Query("cat");
  q.Kind = r.Query("kind");
  q.From = r.Query("from");
  q.To = r.Query("to");
  q.Days = wholeNumber(r.Query("days"));
  // Only the exact text "0" turns trading days off.
  q.Trading = r.Query("trading") != "0";
  q.Threshold = wholeNumber(r.Query("threshold"));
  q.Group = r.Query("group");
  return q;
}

// The body of the override route.
struct overrideBody {
  std::string DB, Area, Field, Value;
  bool All = false;
};
LUMEO_JSON(overrideBody, LUMEO_FIELD("DB", DB), LUMEO_FIELD("Area", Area), LUMEO_FIELD("Field", Field),
           LUMEO_FIELD("Value", Value), LUMEO_FIELD("All", All))

}  // namespace

// Called first in runStock, on that function's own copy, so every caller gets the same defaults
// and the caller's query stays as it was sent. For example, 366 days are kept while 367 and 0 both
// become 90.
void stockQuery::norm() {
  if (Days < 1 || Days > 366) Days = 90;
  if (Threshold < 1) Threshold = 14;
  if (Kind != "Stock" && Kind != "Service") Kind.clear();
}

// A body that is not an object leaves the query with its defaults; refusing it is left to the
// checks that follow.
void from_json(const base::Json& j, stockQuery& q) {
  if (!j.is_object()) return;
  auto str = [&](const char* key, std::string& out) { base::ReadMemberOrThrow(j, key, out); };
  auto integer = [&](const char* key, int& out) { base::ReadMemberOrThrow(j, key, out); };
  str("report", q.Report);
  str("db", q.DB);
  str("location", q.Location);
  str("category", q.Category);
  str("kind", q.Kind);
  str("from", q.From);
  str("to", q.To);
  integer("days", q.Days);
  integer("threshold", q.Threshold);
  base::ReadMemberOrThrow(j, "trading", q.Trading);
  str("group", q.Group);
  str("format", q.Format);
  base::ReadMemberOrThrow(j, "email", q.Email);
}

// The visit writes whichever of the three reports the run produced. A missing "glInventory" means
// that no balance sheet figure was read, which the screen can tell apart from a stock of 0.
base::Json stockResult::answer() const {
  Json j = Json::object();
  std::visit([&](const auto& rep) { j["report"] = rep; }, report);
  if (glInventory) j["glInventory"] = *glInventory;
  return j;
}

// Unreadable text is not an error here, so a caller that must refuse bad dates has to check them
// first, as checkStockQuery does for the routes.
base::Time parseDay(std::string_view text, const base::Time& def) {
  if (auto c = base::ParseIsoDate(text)) return base::Time::Local(base::FromLocalCivil(*c));
  base::Civil d = def.ToCivil();
  return base::Time::Local(base::FromLocalCivil(base::Civil{d.year, d.month, d.day}));
}

export_::Table profitDayTable(const stock::Profit& p) {
  export_::Table t;
  t.Title = "Gross profit by day - " + p.Company;
  t.Subtitle = {p.From + " to " + p.To + ", in " + p.HomeCur + "."};
  t.Headers = {"Date", "Sales", "Cost of sales", "Gross profit", "GP %", "Litres", "Cents per litre"};
  t.Widths = {2, 2, 2, 2, 1.2, 1.6, 1.6};
  for (const stock::DayRow& d : p.Days) t.Rows.push_back({d.Date, d.Sales, d.Cost, d.GP, pctText(d.GPPct), d.Litres, d.CPL});
  t.Totals = export_::CellRow{"Total", p.Sales, p.Cost, p.GP, pctText(p.GPPct), p.Litres, p.CPL};
  // The totals are the report's own figures. GP % and cents per litre are ratios, so adding up the
  // rows above would give wrong ones.
  t.TotalsAsValues = true;
  return t;
}

// Runs one report from start to end: defaults, table mapping, company name and currency, then the
// branch of the chosen report. Each branch fills the report for the screen and builds a table from
// it. The first of the pair holds the data, the second is the main table for the file.
base::Result<std::pair<stockResult, export_::Table>> runStock(const base::Ctx& ctx, kdb::Client& c,
                                                              const base::Time& at, stockQuery q) {
  q.norm();
  std::shared_ptr<store::Store> st = TRY(c.Store());
  stock::Mapping m = TRY(stock::Detect(ctx, c.M, st.get(), q.DB));
  std::string company = q.DB, cur = "USD";
  // Failing to list the companies does not stop the report. It then shows the database name as the
  // company and USD as the currency.
  if (auto list = c.Companies(ctx)) {
    for (const kdb::Company& co : *list) {
      if (!base::EqualFold(co.DB, q.DB)) continue;
      company = co.Name;
      if (!co.HomeCur.empty()) cur = co.HomeCur;
    }
  }
  // A grouping other than these three lower-case words is dropped, which gives an ungrouped report
  // instead of an error.
  stock::Filter f{q.Location, q.Category, q.Kind,
                  (q.Group == "customer" || q.Group == "rep" || q.Group == "location") ? q.Group : ""};
  std::string filterText;
  if (!q.Location.empty()) filterText += " \u00b7 " + q.Location;
  if (!q.Category.empty()) filterText += " \u00b7 " + q.Category;
  // Adds the remarks of the table mapping to the report's own, so the reader sees them whichever
  // report was asked for.
  auto addNotes = [&](stock::Strings& notes) { notes.insert(notes.end(), m.Notes.begin(), m.Notes.end()); };

  stockResult res;
  export_::Table t;
  t.Landscape = true;
  if (q.Report == "POSITION") {
    stock::Position p = TRY(stock::StockPosition(ctx, c.M, m, f));
    p.Company = company;
    p.HomeCur = cur;
    addNotes(p.Notes);
    // The comparison with the balance sheet is an extra. Without an engine glInventory stays unset
    // and the stock report is still given.
    if (auto lease = c.Engine(ctx)) {
      stmt::Params sp;
      sp.Statement = "BS_IFRS";
      sp.Company = q.DB;
      sp.Columns = "CURRENCY";
      // Both dates are the same day because a balance sheet is a position at one date, not over a
      // period.
      sp.StartDate = sp.FinishDate = ymdOf(at);
      auto s = stmt::Fetch(ctx, stmt::EngineRunner(**lease), sp);
      // Three outcomes are possible: a failed fetch leaves the figure unset, a statement that
      // names a reason for being unread adds a note with it, and a readable one gives the
      // inventory line.
      if (std::string why = s ? s->Unread(q.DB) : ""; !why.empty()) {
        p.Notes.push_back("The balance sheet could not be read, so the stock is not checked against it: " + why);
      } else if (s) {
        res.glInventory = s->LineValue("INV").ToDouble();
      }
      // The engine is handed back before the table is built, as nothing below needs it.
      lease->Release();
    }
    t.Title = "Stock position - " + company;
    t.Subtitle = {"Quantity and value on hand as at " + export_::dayText(at) + ", at cost, in " + cur + filterText + "."};
    t.Headers = {"Item", "Description", "Category", "Location", "Unit", "On hand", "On order", "Average cost", "Value"};
    t.Widths = {2, 4.5, 2, 2, 1, 1.6, 1.6, 1.8, 2};
    for (const stock::PosRow& r : p.Rows)
      t.Rows.push_back({r.Code, r.Desc, r.Category, r.Location, r.Unit, r.OnHand, r.OnOrder, r.Cost, r.Value});
    // The empty cells keep the total under Value, the ninth column. Quantities in different units
    // and average costs have no meaningful sum.
    t.Totals = export_::CellRow{"Total", {}, {}, {}, {}, {}, {}, {}, p.Total};
    // The report is moved only after its rows and total have gone into the table; the same order
    // is needed in the other branches.
    res.report = std::move(p);
    return std::pair{std::move(res), std::move(t)};
  }
  if (q.Report == "COVER") {
    stock::Cover cv = TRY(stock::SalesCover(ctx, c.M, m, at, q.Days, f, q.Trading, q.Threshold));
    cv.Company = company;
    cv.HomeCur = cur;
    addNotes(cv.Notes);
    t.Title = "Sales per day and days of cover - " + company;
    t.Subtitle = {fmt::format("Sales from {} to {} ({} days, {}); stock on hand now{}.", cv.From, cv.To, cv.Days,
                              q.Trading ? "Monday to Saturday" : "every day", filterText)};
    t.Headers = {"Item", "Description", "Location", "On hand", "Sold", "Average per day", "Days of cover", "Last sale",
                 "Status"};
    t.Widths = {2, 4.5, 2, 1.6, 1.6, 1.8, 1.6, 1.8, 2};
    // An item without a cover figure shows the words "no sale", so it cannot be mistaken for 0
    // days of cover.
    for (const stock::CoverRow& r : cv.Rows)
      t.Rows.push_back({r.Code, r.Desc, r.Location, r.OnHand, r.Sold, r.PerDay,
                        r.Cover ? export_::Cell(*r.Cover) : export_::Cell("no sale"), r.LastSale, r.Status});
    res.report = std::move(cv);
    return std::pair{std::move(res), std::move(t)};
  }
  if (q.Report == "PROFIT") {
    // A missing date stands for the day before the run. On 6 March, a first day of 1 March with no
    // last day gives 1 to 5 March.
    base::Time def = stock::addDays(at, -1);
    base::Time from = parseDay(q.From, def), to = parseDay(q.To, def);
    // Dates in the wrong order are exchanged, not refused. On 6 March, a first day of 8 March with
    // no last day would be 8 to 5 March and becomes 5 to 8 March.
    if (to < from) std::swap(from, to);
    stock::Profit p = TRY(stock::SalesProfit(ctx, c.M, m, from, f, to));
    p.Company = company;
    p.HomeCur = cur;
    addNotes(p.Notes);
    // Customer groups arrive with the account key only. The names are looked up by the key in
    // capitals, and a key without a match gets an empty name.
    if (p.Group == "customer") {
      auto names = arap::Names(ctx, c.M, st.get(), q.DB, arap::kAR);
      for (stock::GroupRow& g : p.Groups) {
        auto it = names.find(base::ToUpper(g.Key));
        g.Name = it == names.end() ? "" : it->second;
      }
    }
    std::string kindText = q.Kind.empty() ? "" : " \u00b7 " + q.Kind + " items only";
    stock::Strings sub = {fmt::format("{} to {}, in {}{}{}. Sales {}, cost {}, gross profit {} ({:.1f}%).", p.From, p.To,
                                      cur, filterText, kindText, base::FormatAmount(p.Sales),
                                      base::FormatAmount(p.Cost), base::FormatAmount(p.GP), p.GPPct)};
    // Cents per litre mean nothing when no litres were sold, so the sentence is left out.
    if (p.Litres != 0)
      sub.push_back(fmt::format("Litre items: {} litres sold, margin {:.2f} cents per litre.", base::FormatAmount(p.Litres),
                                p.CPL));
    t.Title = "Sales profit - " + company;
    t.Subtitle = sub;
    t.Headers = {"Item", "Description", "Type", "Unit", "Qty sold", "Sales", "Cost", "Gross profit", "GP %",
                 "Margin per unit"};
    t.Widths = {2, 4.2, 1.4, 1, 1.6, 2, 2, 2, 1.2, 2};
    for (const stock::ItemRow& r : p.Items) {
      // The cell is text in the first two cases and a number in the last. An item without a cost
      // says so instead of showing a misleading margin; a litre item with 12.5 per unit shows
      // "12.50 c/L".
      export_::Cell margin = r.NoCost ? export_::Cell("no cost recorded")
                             : r.Litre ? export_::Cell(fmt::format("{:.2f} c/L", r.PerUnit))
                                       : export_::Cell(r.PerUnit);
      t.Rows.push_back({r.Code, r.Desc, r.Kind, r.Unit, r.Qty, r.Sales, r.Cost, r.GP, pctText(r.GPPct), margin});
    }
    t.Totals = export_::CellRow{"Total", {}, {}, {}, {}, p.Sales, p.Cost, p.GP, pctText(p.GPPct), {}};
    t.TotalsAsValues = true;
    // Without groups the item table is the main one. With groups the table built below takes its
    // place, and the item table travels along in res.groupTable to be written second.
    if (p.Groups.empty()) {
      res.report = std::move(p);
      return std::pair{std::move(res), std::move(t)};
    }
    export_::Table g;
    g.Landscape = true;
    std::string label = groupLabel(p.Group);
    g.Title = "Gross profit by " + base::ToLower(label) + " - " + company;
    g.Subtitle = t.Subtitle;
    g.Headers = {label, "Name", "Sales", "Cost", "Gross profit", "GP %", "Litres"};
    g.Widths = {2.4, 4.5, 2, 2, 2, 1.2, 1.6};
    for (const stock::GroupRow& r : p.Groups)
      g.Rows.push_back({r.Key, r.Name, r.Sales, r.Cost, r.GP, pctText(r.GPPct), r.Litres});
    g.Totals = export_::CellRow{"Total", {}, p.Sales, p.Cost, p.GP, pctText(p.GPPct), p.Litres};
    g.TotalsAsValues = true;
    res.report = std::move(p);
    res.groupTable = std::move(t);
    return std::pair{std::move(res), std::move(g)};
  }
  // The names are compared in capitals, so a caller has to convert the report name first, as both
  // routes do. "position" would end here.
  return base::Fail("unknown stock report \"{}\"", q.Report);
}

base::Result<std::pair<std::string, std::string>> stockFile(const stockResult& r, std::string_view format,
                                                            const export_::Table& t) {
  // The tables go into the file in a fixed order: the main table, the item table of a grouped
  // profit, and for a profit report the table by day.
  std::vector<export_::Table> tables = {t};
  if (r.groupTable) tables.push_back(*r.groupTable);
  if (const auto* p = std::get_if<stock::Profit>(&r.report)) tables.push_back(profitDayTable(*p));
  // Only "pdf", in any case, gives a PDF. Every other format, an empty one included, gives a
  // workbook.
  if (base::EqualFold(format, "pdf")) return std::pair{TRY(export_::TablesPDF(tables)), std::string(".pdf")};
  return std::pair{TRY(export_::TablesXLSX(tables)), std::string(".xlsx")};
}

namespace {
// What no stock report can be asked for.
Status checkStockQuery(const stockQuery& q) {
  for (auto [field, value, max] : {std::tuple{"report", &q.Report, size_t(40)}, std::tuple{"location", &q.Location, size_t(200)},
                                   std::tuple{"category", &q.Category, size_t(200)}, std::tuple{"kind", &q.Kind, size_t(40)},
                                   std::tuple{"grouping", &q.Group, size_t(40)}, std::tuple{"format", &q.Format, size_t(40)}})
    TRY(checkName(field, *value, max));
  TRY(checkDateRange("first day", q.From));
  TRY(checkDateRange("last day", q.To));
  if (q.Email) TRY(checkEmailReq(*q.Email));
  return {};
}
}  // namespace

void App::stockRoutes(const Reg& reg) {
  // The company guard: somebody signed in who may open the database.
  auto guard = [this](std::string_view db) -> Result<std::shared_ptr<Client>> {
    TRY(checkCompanyName("company", db));
    auto c = TRY(need());
    // The guard is handed only the database name and not the request, so the lookup runs under its
    // own limit of 60 seconds.
    base::Ctx lookup = base::Ctx::Background().WithTimeout(std::chrono::seconds(60));
    TRY(knownCompany(lookup, *c, db));
    return c;
  };
  // Only a SQL administrator, or nobody signed in, may look for or choose the stock tables.
  auto admin = [this](const char* refusal) -> Status {
    // With nobody signed in this check passes, but both routes that use it call the guard next,
    // whose need() then answers about the sign-in.
    std::optional<Session> s = session();
    if (!s || s->Admin) return {};
    return base::Err(std::string(refusal));
  };

  reg("stock/report", [this, guard](Request& r) -> Result<Json> {
    stockQuery q = stockQueryFrom(r);
    TRY(checkStockQuery(q));
    auto c = TRY(guard(q.DB));
    base::Ctx cx = ctx(r, 10min);
    auto run = runStock(cx, *c, base::Time::Now(), q);
    // The context is ended before the result is looked at, so it is ended on failure too.
    cx.Cancel();
    if (!run) return std::unexpected(run.error());
    return run->first.answer();
  });

  reg("stock/export", [this, guard](Request& r) -> Result<Json> {
    stockQuery q;
    TRY(decode(r, q));
    TRY(checkStockQuery(q));
    // The JSON body keeps the report name as typed, while runStock compares capitals.
    q.Report = base::ToUpper(q.Report);
    auto c = TRY(guard(q.DB));
    base::Ctx cx = ctx(r, 10min);
    auto run = runStock(cx, *c, base::Time::Now(), q);
    cx.Cancel();
    if (!run) return std::unexpected(run.error());
    auto& [res, table] = *run;
    std::string name = table.Title + " " + ymdOf(base::Time::Now());
    // The report has been run once by now. The callback only turns that result into a file of the
    // format it is asked for, so several formats hold the same figures.
    if (q.Email)
      return emailFiles(*q.Email, name, [&](std::string_view format) -> Result<std::string> {
        return TRY(stockFile(res, format, table)).first;
      });
    auto [bytes, ext] = TRY(stockFile(res, q.Format, table));
    return Json{{"path", TRY(saveExport(name + ext, bytes, true))}};
  });

  reg("stock/data", [this, guard](Request& r) -> Result<Json> {
    std::string db = r.Query("db");
    auto c = TRY(guard(db));
    std::shared_ptr<store::Store> st = TRY(c->Store());
    base::Ctx cx = ctx(r, 2min);
    auto m = stock::Detect(cx, c->M, st.get(), db);
    cx.Cancel();
    if (!m) return std::unexpected(m.error());
    return Json{{"mapping", *m}, {"fields", stock::Fields()}};
  });

  reg("stock/tables", [this, guard, admin](Request& r) -> Result<Json> {
    TRY(admin("only a SQL administrator (e.g. sa) can look for the stock tables"));
    std::string db = r.Query("db");
    auto c = TRY(guard(db));
    base::Ctx cx = ctx(r, 2min);
    auto tables = stock::FindTables(cx, c->M, db);
    cx.Cancel();
    if (!tables) return std::unexpected(tables.error());
    Json j = Json::object();
    // No table found is answered as null, not as an empty list.
    if (tables->empty()) j["tables"] = nullptr;
    else j["tables"] = *tables;
    return j;
  });

  reg("stock/data/set", [this, guard, admin](Request& r) -> Result<Json> {
    overrideBody b;
    TRY(decode(r, b));
    TRY(checkName("area", b.Area, 20));
    TRY(checkName("field", b.Field, 40));
    TRY(checkName("value", b.Value, 128));
    TRY(admin("only a SQL administrator (e.g. sa) can change which stock tables and columns are read"));
    auto c = TRY(guard(b.DB));
    std::string area = base::ToUpper(b.Area);
    std::string field = base::ToUpper(base::Trim(b.Field));
    std::string value = base::Trim(b.Value);
    if (area != stock::kItemArea && area != stock::kLocArea && area != stock::kSaleArea && area != stock::kHeadArea)
      return base::Fail("unknown area \"{}\"", b.Area);
    static const std::regex listRe(R"(^[A-Za-z0-9 _,;.\-]*$)");
    static const std::regex fieldRe(R"(^[A-Z][A-Z0-9]*$)");
    // What a value may be depends on the field: a cost basis is one of two words, two fields hold
    // lists, and all others hold a table or column name. An empty value passes in each case. "
    // line " for COSTBASIS is trimmed and stored as "LINE".
    if (field == "COSTBASIS") {
      value = base::ToUpper(value);
      if (!value.empty() && value != "LINE" && value != "UNIT") return base::Fail("cost basis is LINE or UNIT");
    } else if (field == "CREDITTYPES" || field == "SERVICEVALUES") {
      if (!std::regex_match(value, listRe)) return base::Fail("use letters, digits and commas only");
    } else if (!std::regex_match(field, fieldRe) || (!value.empty() && !stock::ValidName(value))) {
      return base::Fail("\"{}\" is not a table or column name", value);
    }
    std::shared_ptr<store::Store> st = TRY(c->Store());
    base::Ctx cx = ctx(r, 1min);
    // The guard checked this name but did not give it back. It is looked up again so that the
    // choice is stored under the name knownCompany returns and not as it was typed.
    if (!b.All) b.DB = TRY(knownCompany(cx, *c, b.DB));
    // An empty database name stores the choice for all companies. Even then the guard above has
    // required a company that the user may open.
    auto saved = st->SetSchemaMap(cx, b.All ? std::string_view() : std::string_view(b.DB), area, field, value);
    cx.Cancel();
    if (!saved) return std::unexpected(saved.error());
    return Json{{"ok", true}};
  });
}

}  // namespace lumeo::server

// The Treasury Position engine: every account balance of a company at the end of a day, read from
// the account-balances procedure while giving way to Klipboard postings, the calendar rules by
// which the position screens pick the days they compare, the layout of report lines, and the
// position of a day or a period with its written commentary, the placement of new accounts and
// the liquidity statement.
//
//   kdb::Lease lease = TRY(client->Engine(ctx));
//   position::EngineRunner run(*lease);
//   base::Civil prev = position::PreviousWorkingDay(day);
//   auto today = TRY(position::Balances(ctx, run, "paldbDEMO1", day));
//   auto before = TRY(position::Balances(ctx, run, "paldbDEMO1", prev));
//   position::Layout l = position::AutoLayout(saved, "paldbDEMO1", classNames, {today, before});
//   position::Report r = position::Build(l, today, before, day, prev);
//   r.MakeNotes(threshold);
//
// With a custom layout the run also places the ledger's new accounts, and the liquidity statement
// is built on top of the day's report:
//
//   position::Placement p = TRY(position::PlaceNew(ctx, settings, custom, today));
//   r.NewAccounts = position::PendingList(custom, p.Accounts, names);
//   position::Liquidity q = position::BuildLiquidity(r, today, before, inputs);
//
// The module has no threads and no HTTP; it reaches the database and the settings store only
// through the two narrow views below, which the caller lends it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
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

namespace lumeo::kdb {
class Engine;
}

namespace lumeo::position {

// The report engine as this module uses it.
class Runner {
 public:
  virtual ~Runner() = default;
  // The name under which one of the program's own procedures is called.
  virtual std::string Proc(std::string_view name) const = 0;
  // Runs a query with numbered parameters (@p1, @p2 ...).
  virtual base::Result<kdb::Cursor> QueryContext(const base::Ctx& ctx, std::string_view sql,
                                                 std::vector<kdb::Value> args) const = 0;
};

// A report engine seen as a Runner; valid while the engine is.
class EngineRunner final : public Runner {
 public:
  explicit EngineRunner(const kdb::Engine& e) : e_(e) {}
  std::string Proc(std::string_view name) const override;
  base::Result<kdb::Cursor> QueryContext(const base::Ctx& ctx, std::string_view sql,
                                         std::vector<kdb::Value> args) const override;

 private:
  const kdb::Engine& e_;
};

// The settings store as this module uses it.
class Settings {
 public:
  virtual ~Settings() = default;
  // Every setting whose key begins with prefix.
  virtual base::Result<std::map<std::string, std::string>> GetSettings(const base::Ctx& ctx,
                                                                       std::string_view prefix) = 0;
  // Stores every key and value (insert or replace).
  virtual base::Status SetSettings(const base::Ctx& ctx, const std::map<std::string, std::string>& values) = 0;
  // Compare-and-set of one setting (a missing one counts as the empty text): true only for the
  // caller that changed it.
  virtual base::Result<bool> ClaimSetting(const base::Ctx& ctx, std::string_view name, std::string_view expected,
                                          std::string_view value) = 0;
};

// One account of one company at the end of one day.
struct Balance {
  std::string Database;
  std::string Company;
  std::string HomeCur;  // empty when the procedure gave none
  int TypeID = 0;       // 1 assets, 2 liabilities, 3 capital and reserves, 4 income, 5 expenses
  int ClassID = 0;      // account category
  std::string Account;  // account code, trimmed
  std::string Name;
  double Amount = 0;  // home currency, debit-positive; income and expense since the year start
  std::string FCur;   // foreign currency held on the account, trimmed; empty when none
  double FOrig = 0;   // the foreign-currency amounts in their own currency
  double FHome = 0;   // their home-currency value
  bool FMixed = false;  // more than one foreign currency
  bool FKnown = false;  // the procedure reported foreign holdings at all (its 13-column result)
};

// Every account of the company (its database name) at the end of day, retried while Klipboard is
// busy posting: five reads, 2, 4, 6 and 8 seconds apart. A warning of the procedure that is not
// about a busy ledger is an error.
base::Result<std::vector<Balance>> Balances(const base::Ctx& ctx, const Runner& run, std::string_view company,
                                            const base::Civil& day);

// One read: the balances and the first warning of the result.
struct Read {
  std::vector<Balance> balances;
  std::string warning;
};
base::Result<Read> balancesOnce(const base::Ctx& ctx, const Runner& run, std::string_view company,
                                const base::Civil& day);

// The text says that the ledger was busy (a deadlock or a lock time-out against a posting).
bool IsBusy(std::string_view text);
// At least one balance is not zero (beyond half a cent).
bool HasBalances(const std::vector<Balance>& balances);

// Calendar rules. Only Sundays are rest days; there is no list of holidays.
// The day before, skipping Sundays (a Monday gives the Saturday before).
base::Civil PreviousWorkingDay(const base::Civil& day);
// The days from first to last, both included, leaving out Sundays unless they count.
std::vector<base::Civil> Days(const base::Civil& first, const base::Civil& last, bool sundays);
// The Monday on or before the day.
base::Civil WeekStart(const base::Civil& day);
// The first day of the financial year that holds the day, for a company whose years start on the
// month and day of yearStart (the start of any of its years). The 29th to 31st of a short month
// start the year on its last day.
base::Civil FinancialYearStart(const base::Civil& yearStart, const base::Civil& day);

// ---- Layout and mapping ----
//
// A layout says which report lines a company's Treasury Position has and which account sits on
// which line. It is automatic (built on each run from the account categories) or custom (edited
// on screen or imported from the mapping workbook); every saved or imported one is cleaned by
// Normalise first.

// The five section codes in report order, their names, and the lower-cased code and name of each
// leading to the code.
extern const std::vector<std::string> Sections;
extern const std::map<std::string, std::string> SectionNames;
extern const std::map<std::string, std::string> sectionLookup;

inline constexpr std::string_view kUnmappedLine = "Unmapped accounts";
inline constexpr std::string_view kProfitLine = "Current year profit / (loss)";

struct Line {
  std::string Name;
  std::string Section;
  bool operator==(const Line&) const = default;
};
LUMEO_JSON(Line, LUMEO_FIELD("name", Name), LUMEO_FIELD("section", Section))

struct Layout {
  std::string Database;
  std::string Title;  // empty: the company's name
  std::vector<Line> Lines;
  std::map<std::string, std::string> Map;          // account code to line name
  std::string Mode;                                // "categories", "custom", or empty after an import
  std::map<std::string, std::string> CatSections;  // class number (decimal) to a section code
  std::map<std::string, std::string> Pending;      // accounts placed automatically, not yet confirmed
  base::Time UpdatedAt;
  std::string UpdatedBy;
};
LUMEO_JSON(Layout, LUMEO_FIELD("database", Database), LUMEO_FIELD("title", Title), LUMEO_FIELD("lines", Lines),
           LUMEO_FIELD("map", Map), LUMEO_FIELD_OMIT("mode", Mode), LUMEO_FIELD_OMIT("catSections", CatSections),
           LUMEO_FIELD_OMIT("pending", Pending), LUMEO_FIELD("updatedAt", UpdatedAt),
           LUMEO_FIELD("updatedBy", UpdatedBy))

// One account category as the layout screens show it.
struct Category {
  int ID = 0;
  std::string Name;
  int Type = 0;      // account type of the first account of the class met
  int Accounts = 0;  // balance rows counted
  std::string Section;  // in force
  std::string Default;  // by the class rule
  double Balance = 0;
};
LUMEO_JSON(Category, LUMEO_FIELD("id", ID), LUMEO_FIELD("name", Name), LUMEO_FIELD("type", Type),
           LUMEO_FIELD("accounts", Accounts), LUMEO_FIELD("section", Section), LUMEO_FIELD("default", Default),
           LUMEO_FIELD("balance", Balance))

// Settings keys; the database goes in upper case, dates as YYYY-MM-DD.
std::string SettingsKey(std::string_view db);
std::string SeenKey(std::string_view db);
std::string GroupNotesKey(std::string_view db, const base::Civil& day);
std::string LiqSettingsKey(std::string_view db);
std::string AdjustKey(std::string_view db, const base::Civil& day);
std::string ThresholdKey(std::string_view db);
std::string CommentKey(std::string_view db, std::string_view period);  // period: a date or two joined by "_"
std::string NewAcctToKey(std::string_view db);

// No layout, an automatic one, or one without lines: the categories decide.
bool UsesCategories(const Layout* l);
// The section of a category by its class number, and for classes without a rule by account type.
std::string DefaultCatSection(int classID, int typeID);
// The name of a class, or "Category N" when it has none.
std::string catName(const std::map<int, std::string>& names, int classID);
// The categories of the balances (income and expense accounts left out), by class number.
std::vector<Category> Categories(const Layout* l, const std::map<int, std::string>& names,
                                 const std::vector<Balance>& balances);
// A fresh automatic layout: one line per category, income and expense on the profit line. Takes
// over only the title, section choices and last change of prev.
Layout AutoLayout(const Layout* prev, std::string_view db, const std::map<int, std::string>& names,
                  const std::vector<std::vector<Balance>>& balances);
// Lower-cased trimmed line name to its position (a later duplicate wins).
std::map<std::string, size_t> lineIndex(const Layout& l);
// Cleans the layout in place; the warnings of the lines in order, then those of the map.
std::vector<std::string> Normalise(Layout& l);

// The saved layout of the company, or none.
base::Result<std::optional<Layout>> Load(const base::Ctx& ctx, Settings& s, std::string_view db);
// Stamps UpdatedAt and stores the layout under its database's key.
base::Status Save(const base::Ctx& ctx, Settings& s, Layout& l);
// Changes the saved layout of the company without losing a change that someone else saved
// meanwhile: change gets the layout as saved now (none when there is none) and answers the layout
// to save, or none to save nothing; the save is a compare-and-set against the text read, and when
// it loses, the layout is read again and change asked again (up to ten times), so change applies
// its request to what it is given. The layout as saved (or as read when nothing was saved); a
// damaged layout fails as Load does and is never overwritten.
base::Result<std::optional<Layout>> Update(
    const base::Ctx& ctx, Settings& s, std::string_view db,
    const std::function<base::Result<std::optional<Layout>>(std::optional<Layout>)>& change);
// Changes one setting by compare-and-set: change gets its text (empty when missing) and answers
// the text to store, or none to store nothing; read again and asked again when someone else wrote
// it in between, up to ten times; what names it in the error when it kept changing. A read that
// fails is the error.
base::Status UpdateSetting(const base::Ctx& ctx, Settings& s, const std::string& key, std::string_view what,
                           const std::function<base::Result<std::optional<std::string>>(const std::string&)>& change);

// A layout read from the mapping workbook (sheets "Mapping" and "Lines"). The error fails the
// import (not a workbook, no Mapping sheet, missing columns, nothing mapped) and then there is no
// layout; the warnings come either way.
struct ImportResult {
  std::optional<Layout> layout;
  std::vector<std::string> warnings;
  std::optional<base::Error> error;
};
ImportResult Import(std::string_view bytes, std::string_view db);

// Position of the first cell whose trimmed lower-cased text is one of names; -1 when none.
int header(const std::vector<std::string>& row, std::initializer_list<std::string_view> names);
// The cell's text trimmed; empty past the row's end.
std::string cell(const std::vector<std::string>& row, int i);


// ---- The daily position and the position over a period ----
//
// Amounts are home-currency, debit-positive ledger balances: assets positive, liabilities,
// capital and income negative; totals are plain sums of them. Accounts are told apart by company
// and code, so balances of two companies that share an account code never run together.

// The amount text of the position's screens and documents: "-" below half a cent, thousands
// separated by ",", negatives in brackets.
std::string Amount(double x);

// One currency held: own-currency amounts on both days and the home value today.
struct FXAmt {
  std::string Cur;
  double Today = 0, Previous = 0, Home = 0;
};
LUMEO_JSON(FXAmt, LUMEO_FIELD("cur", Cur), LUMEO_FIELD("today", Today), LUMEO_FIELD("previous", Previous),
           LUMEO_FIELD("home", Home))

// The foreign currency held in one section.
struct FXHeld {
  std::string Section, Label;
  std::vector<FXAmt> Amounts;  // by currency code
};
LUMEO_JSON(FXHeld, LUMEO_FIELD("section", Section), LUMEO_FIELD("label", Label), LUMEO_FIELD("amounts", Amounts))

// One account under a row.
struct AccRow {
  std::string Account, Name;
  int Type = 0;
  double Today = 0, Previous = 0, Movement = 0;
  std::string Cur;    // the foreign currency held (the first met)
  double Orig = 0;    // foreign amount today, in its own currency
  double OrigPrev = 0;
  double OrigHome = 0;  // home value of the foreign amount today
  bool Mixed = false;   // more than one foreign currency: left out of the lines' currencies
  std::string Database;  // the company of the account; never sent
};
LUMEO_JSON(AccRow, LUMEO_FIELD("account", Account), LUMEO_FIELD("name", Name), LUMEO_FIELD("type", Type),
           LUMEO_FIELD("today", Today), LUMEO_FIELD("previous", Previous), LUMEO_FIELD("movement", Movement),
           LUMEO_FIELD_OMIT("cur", Cur), LUMEO_FIELD_OMIT("orig", Orig), LUMEO_FIELD_OMIT("origPrev", OrigPrev),
           LUMEO_FIELD_OMIT("origHome", OrigHome), LUMEO_FIELD_OMIT("mixed", Mixed))

// Row kinds: H section heading, L report line, T section total, P position across sections,
// U unmapped accounts, C control (all accounts, nil for a ledger that balances).
struct Row {
  std::string Kind, Label, Section;
  double Today = 0, Previous = 0, Movement = 0;
  std::vector<AccRow> Accounts;
  std::vector<FXAmt> FX;
};
LUMEO_JSON(Row, LUMEO_FIELD("kind", Kind), LUMEO_FIELD("label", Label), LUMEO_FIELD_OMIT("section", Section),
           LUMEO_FIELD("today", Today), LUMEO_FIELD("previous", Previous), LUMEO_FIELD("movement", Movement),
           LUMEO_FIELD_OMIT("accounts", Accounts), LUMEO_FIELD_OMIT("fx", FX))

// An account reported as new on this run, or still pending from an earlier one.
struct NewAcc {
  std::string Account, Name, Line, Reason;
  bool New = false;
};
LUMEO_JSON(NewAcc, LUMEO_FIELD("account", Account), LUMEO_FIELD("name", Name), LUMEO_FIELD_OMIT("line", Line),
           LUMEO_FIELD_OMIT("reason", Reason), LUMEO_FIELD("new", New))

inline constexpr std::string_view kTotalCurrentAssets = "Total Current Assets";
inline constexpr std::string_view kLiquidityPosition = "Liquidity Position (net working capital)";
inline constexpr std::string_view kSemiLiquidPosition = "Semi-Liquid Position";
inline constexpr std::string_view kControlRow = "Control - all accounts (should be nil)";

// The Treasury Position of one company at the end of a day against a compare day.
struct Report {
  std::string Database, Company, Title;
  std::vector<std::string> Letterhead;
  std::string Currency, Date, CompareDate;
  std::vector<Row> Rows;
  std::vector<AccRow> Unmapped;  // every account on no line, zero balances too
  int UnmappedLive = 0;          // of those, the ones with a balance on either day
  int Accounts = 0, Mapped = 0;
  std::string Warning;
  base::Time RunAt;
  std::vector<std::string> Notes;
  std::string Comment;
  double Threshold = 0;
  bool FXKnown = false;  // today's balances carried foreign-currency data
  std::vector<position::FXHeld> FXHeld;
  std::vector<NewAcc> NewAccounts;
  std::map<std::string, std::string> GroupNotes;

  // Writes the key-movement notes for the threshold (0 or less: 50,000 in the texts) and keeps
  // the threshold as given.
  void MakeNotes(double threshold);
};
void to_json(base::Json& j, const Report& r);
void from_json(const base::Json& j, Report& r);

// Today's balances against the compare day's; the layout must be clean and is not changed.
Report Build(const Layout& l, const std::vector<Balance>& today, const std::vector<Balance>& previous,
             const base::Civil& day, const base::Civil& compareDay);

// One account under a row of a period report.
struct MultiAcc {
  std::string Account, Name;
  std::vector<double> Values;  // per day
  double Movement = 0;         // last day less first
};
LUMEO_JSON(MultiAcc, LUMEO_FIELD("account", Account), LUMEO_FIELD("name", Name), LUMEO_FIELD("values", Values),
           LUMEO_FIELD("movement", Movement))

struct MultiRow {
  std::string Kind, Label, Section;
  std::vector<double> Values;  // one per day; none on H rows (written as null)
  double Movement = 0;
  std::vector<MultiAcc> Accounts;
  std::vector<FXAmt> FX;
};
void to_json(base::Json& j, const MultiRow& r);
void from_json(const base::Json& j, MultiRow& r);

// The Treasury Position of one company over a run of days (at most 31).
struct MultiReport {
  std::string Database, Company, Title;
  std::vector<std::string> Letterhead;
  std::string Currency;
  std::vector<std::string> Dates;  // oldest first
  std::vector<MultiRow> Rows;
  int UnmappedLive = 0, Accounts = 0, Mapped = 0;
  base::Time RunAt;
  std::vector<std::string> Notes;
  std::string Comment;
  double Threshold = 0;
  bool FXKnown = false;              // from the last day's balances
  std::vector<position::FXHeld> FXHeld;  // held on the last day

  void MakeNotes(double threshold);
};
LUMEO_JSON(MultiReport, LUMEO_FIELD("database", Database), LUMEO_FIELD("company", Company),
           LUMEO_FIELD("title", Title), LUMEO_FIELD_OMIT("letterhead", Letterhead), LUMEO_FIELD("currency", Currency),
           LUMEO_FIELD("dates", Dates), LUMEO_FIELD("rows", Rows), LUMEO_FIELD("unmappedLive", UnmappedLive),
           LUMEO_FIELD("accounts", Accounts), LUMEO_FIELD("mapped", Mapped), LUMEO_FIELD("runAt", RunAt),
           LUMEO_FIELD_OMIT("notes", Notes), LUMEO_FIELD_OMIT("comment", Comment),
           LUMEO_FIELD_OMIT("threshold", Threshold), LUMEO_FIELD("fxKnown", FXKnown),
           LUMEO_FIELD_OMIT("fxHeld", FXHeld))

// The days and one balance list per day, in the same order.
MultiReport BuildMulti(const Layout& l, const std::vector<base::Civil>& days,
                       const std::vector<std::vector<Balance>>& balances);

// ---- Commentary ----

struct moveAcc {
  std::string code, name;
  double mv = 0;
};

// One row to comment on: a report line or the unmapped row (no section).
struct moveLine {
  std::string label, section;
  double prev = 0, now = 0;
  std::vector<moveAcc> accs;
  std::string bigDay;  // day of the largest one-day change of a period; empty when none
  double bigDayMv = 0;
};

// The sentences of the commentary, in their fixed order. period is "since Fri 02 Feb" or
// "over the period, Mon 05 Feb to Fri 09 Feb,".
std::vector<std::string> buildNotes(const moveLine* workingCapital, const std::vector<moveLine>& rows,
                                    int unmappedLive, std::string_view period, double threshold, double control);
// "rose by 250,000.00", "moved by (25,000.00)", "credit balance grew by 60,000.00" ...
std::string change(double start, double end);
// " Mainly 1000 Bank: 80,000.00." naming the account that drove the move; empty when none did.
std::string mainAccount(const std::vector<moveAcc>& accs, double start, double end);
// "2024-09-03" as "Tue 03 Sep"; any other text as it is.
std::string dayName(std::string_view day);

// ---- New accounts ----
//
// A custom layout goes stale when accountants open new ledger accounts. Each daily run compares
// the ledger with the accounts seen before for the company; a new account that no line holds yet
// is put on the line its neighbours suggest and marked pending until someone confirms it.

// The proposed place of one unmapped account.
struct Suggestion {
  std::string Line, Reason;
};
LUMEO_JSON(Suggestion, LUMEO_FIELD("line", Line), LUMEO_FIELD("reason", Reason))

// Every account code seen so far for a company, kept under SeenKey.
struct seenList {
  base::Time At;
  std::vector<std::string> Accounts;  // plain text order
};
LUMEO_JSON(seenList, LUMEO_FIELD("at", At), LUMEO_FIELD("accounts", Accounts))

// Account code to the suggested line, for the accounts the layout does not map; empty without a
// layout. Income and expense go where most of the others are; any other account goes to the line
// of the nearest mapped code of its series (same first four characters), switched to the line of
// its own currency when the layout has one, with a CHECK remark when currency or country differ.
std::map<std::string, Suggestion> Suggest(const Layout* l, const std::vector<Balance>& balances);

// What one run found: the accounts first seen on it (New set), and whether the layout's map and
// pending entries were changed (the caller cleans and saves it then).
struct Placement {
  std::vector<NewAcc> Accounts;
  bool Changed = false;
};
// Compares the day's balances with the accounts seen before for the layout's company, places the
// new unmapped ones on their suggested lines and records the accounts as seen (merged with what
// another run recorded meanwhile). The first run, or a run whose seen list is damaged, only
// records them. A seen list that cannot be read fails the run: taking it for the first run would
// make the accounts new now part of the baseline, never reported. A failed write is ignored.
base::Result<Placement> PlaceNew(const base::Ctx& ctx, Settings& s, Layout& l, const std::vector<Balance>& balances);
// Puts the accounts that a run placed (p) on their lines in another copy of the layout, as
// pending, unless that copy maps them already; whether it changed.
bool ApplyPlacement(Layout& l, const Placement& p);

// The accounts of this run followed by the earlier placements nobody has confirmed yet, in code
// order, named from names (account code to name).
std::vector<NewAcc> PendingList(const Layout& l, const std::vector<NewAcc>& fresh,
                                const std::map<std::string, std::string>& names);

// The distance of the numbers that the digits of two codes make.
uint64_t numDist(std::string_view a, std::string_view b);
// The country named in a name as a word of its own, in the order of countryWords (SA gives
// South Africa); empty when none.
std::string countryOf(std::string_view name);
extern const std::vector<std::string_view> countryWords;

// ---- Liquidity statement ----
//
// A one-page working-capital view on top of a daily position: the cash, receivables and
// current-liabilities lines, the working capital before and after the user's adjustments, a
// bridge from the compare day's working capital to today's, overdrawn and dormant cash, revenue
// and shareholder loans that moved, foreign currency held, and the ageing blocks the caller fills.

// An amount the user types in against the day's working capital; positive raises it.
struct Adjustment {
  std::string Label;  // 1 to 120 characters
  double Amount = 0;  // non-zero
};
LUMEO_JSON(Adjustment, LUMEO_FIELD("label", Label), LUMEO_FIELD("amount", Amount))

// One account that moved today or this week.
struct MoverAcc {
  std::string Account, Name;
  double Balance = 0, Today = 0, WTD = 0;
};
LUMEO_JSON(MoverAcc, LUMEO_FIELD("account", Account), LUMEO_FIELD("name", Name), LUMEO_FIELD("balance", Balance),
           LUMEO_FIELD("today", Today), LUMEO_FIELD("wtd", WTD))

// Accounts that moved, with the day's movement and the movement since the week's start.
struct Mover {
  std::string Label;
  double Today = 0, WTD = 0;
  std::vector<MoverAcc> Accounts;  // written as null when none
};
void to_json(base::Json& j, const Mover& m);
void from_json(const base::Json& j, Mover& m);

// One step of the bridge from the compare day's working capital to today's.
struct Driver {
  std::string Label;
  double Amount = 0;
  std::string Note;
};
LUMEO_JSON(Driver, LUMEO_FIELD("label", Label), LUMEO_FIELD("amount", Amount), LUMEO_FIELD_OMIT("note", Note))

// One ageing band of open items: their sum and how many accounts hold a net amount in it.
struct Bracket {
  std::string Label;
  double Amount = 0;
  int Accounts = 0;
};
LUMEO_JSON(Bracket, LUMEO_FIELD("label", Label), LUMEO_FIELD("amount", Amount), LUMEO_FIELD("accounts", Accounts))

// One customer or supplier of an ageing block, by the ledger's six buckets.
struct AgeRow {
  std::string Account, Name;
  std::array<double, 6> Buckets{};
  double Total = 0;
};
LUMEO_JSON(AgeRow, LUMEO_FIELD("account", Account), LUMEO_FIELD("name", Name), LUMEO_FIELD("buckets", Buckets),
           LUMEO_FIELD("total", Total))

// Receivables or payables ageing as the caller fills it from the ledger.
struct Ageing {
  std::string AsAt, Currency;
  std::array<double, 6> Totals{};
  double Total = 0;
  std::vector<AgeRow> Rows;
  std::vector<Bracket> Summary;
  std::string Note;
};
LUMEO_JSON(Ageing, LUMEO_FIELD("asAt", AsAt), LUMEO_FIELD("currency", Currency), LUMEO_FIELD("totals", Totals),
           LUMEO_FIELD("total", Total), LUMEO_FIELD("rows", Rows), LUMEO_FIELD_OMIT("summary", Summary),
           LUMEO_FIELD_OMIT("note", Note))

// One open item for Summarise: days past due (0 or less when not yet due) and its amount.
struct AgeItem {
  std::string Account;
  int Days = 0;
  double Amount = 0;
};

// The remarks per line name and the shareholder-loan lines a user saved for a company.
struct LiqSettings {
  std::map<std::string, std::string> Remarks;  // at most 300 characters each
  std::vector<std::string> LoanLines;
};
LUMEO_JSON(LiqSettings, LUMEO_FIELD_OMIT("remarks", Remarks), LUMEO_FIELD_OMIT("loanLines", LoanLines))

// What BuildLiquidity needs besides the report and the balances of both days.
struct LiqInputs {
  std::vector<Balance> WeekBase;  // at the end of the day before the week's Monday
  std::vector<Balance> WeekAgo;   // at the end of the day seven days before the report's
  base::Civil WeekFrom;           // the week's Monday
  base::Civil DormantFrom;        // the day seven days before the report's
  std::map<std::string, std::string> Remarks;
  std::vector<std::string> LoanLines;
  std::vector<Adjustment> Adjust;
  // The first day of the financial year that holds the report's day. Income and expense accounts
  // start each year from nil, so their balances of a base day before it count as nil; without it
  // every base balance is taken as it stands.
  std::optional<base::Civil> YearStart;
};

inline constexpr std::string_view kWorkingCapital = "Working capital";
inline constexpr std::string_view kNoLoanLines =
    "No report line for shareholder loans was found: choose the line on the Liquidity tab.";

// The liquidity statement of one company and day.
struct Liquidity {
  std::string Database, Company, Title;
  std::vector<std::string> Letterhead;
  std::string Currency, Date, CompareDate, WeekFrom, DormantFrom;
  std::vector<Row> Rows;
  std::map<std::string, std::string> Remarks;  // line name to remark
  std::vector<Adjustment> Adjust;
  double WCToday = 0, WCPrevious = 0;
  double Adjusted = 0;            // today's working capital plus the adjustments
  std::vector<AccRow> Negative;   // overdrawn cash accounts, most negative first
  std::vector<AccRow> Dormant;    // cash accounts that did not move in seven days, by code
  Mover Revenue, Loans;
  std::vector<std::string> LoanLines;
  std::vector<Driver> Drivers;
  bool DriversOK = false;  // the bridge adds up within a cent
  std::vector<std::string> Notes;
  std::optional<position::Ageing> Ageing, Payables;  // filled by the caller
  std::map<std::string, std::string> GroupNotes;
  bool FXKnown = false;
  std::vector<position::FXHeld> FXHeld;  // under CASH, RECV and LIAB
};
void to_json(base::Json& j, const Liquidity& l);

// The statement from the daily report, both days' balances and the further inputs.
Liquidity BuildLiquidity(const Report& r, const std::vector<Balance>& today, const std::vector<Balance>& previous,
                         const LiqInputs& in);

// The line holds shareholder loans: with no chosen lines, a name that speaks of a shareholder
// and a loan; otherwise one of the chosen lines (trimmed, any case).
bool isLoanLine(std::string_view line, const std::vector<std::string>& chosen);

// The ageing band of a number of days past due: 0 not yet due ... 7 over 90 days.
int BracketFor(int days);
// The eight bands in order, with their sums and how many accounts hold a net amount in each.
std::vector<Bracket> Summarise(const std::vector<AgeItem>& items);

// The user's inputs, read from the settings for a report. Nothing fails: a store problem, a
// missing value or one that does not parse gives the empty result. Days are YYYY-MM-DD.
std::map<std::string, std::string> LoadGroupNotes(const base::Ctx& ctx, Settings& s, std::string_view db,
                                                  std::string_view day);
LiqSettings LoadLiqSettings(const base::Ctx& ctx, Settings& s, std::string_view db);
std::vector<Adjustment> LoadAdjustments(const base::Ctx& ctx, Settings& s, std::string_view db,
                                        std::string_view day);

// ---- Currency and country words of account and line names ----

// The currency named in a name as a word of its own (the last one when a name names several);
// EURO gives EUR, and the ZiG is named ZIG or ZWG and given as ZIG. Empty when none.
std::string currencyOf(std::string_view name);
// The currency words, in the order they are tried, and every spelling of one currency.
extern const std::vector<std::string_view> currencyPattern;
std::vector<std::string_view> currencySpellings(std::string_view code);

}  // namespace lumeo::position

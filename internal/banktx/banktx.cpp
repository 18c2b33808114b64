/*
 * Reads a company's cash accounts and journals through a Querier and builds two records with JSON
 * forms. LoadCashBalances asks cashClasses which account classes are cash, then merges the
 * balances of two dates into one entry per account. Load runs the SQL from journalQuery, turns its
 * rows into Line values with readLine, and passes them to Find, which nets each journal by account
 * and keeps those that moved money between cash accounts; Summarise then totals these by user. No
 * state is kept between calls: what the steps share travels in their arguments and in the caller's
 * out record.
 */
#include "banktx/banktx.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "base/money.h"
#include "base/strings.h"
#include "kdb/engine.h"
#include "kdb/names.h"

namespace lumeo::banktx {

using base::Civil;
using base::Ctx;
using base::Result;
using base::Status;

std::string EngineRunner::Proc(std::string_view name) const { return e_.Proc(name); }

Result<kdb::Cursor> EngineRunner::QueryContext(const Ctx& ctx, std::string_view sql,
                                               std::vector<kdb::Value> args) const {
  return e_.StreamArgs(ctx, sql, std::move(args));
}

Result<kdb::Row> EngineRunner::QueryRowContext(const Ctx& ctx, std::string_view sql,
                                               std::vector<kdb::Value> args) const {
  return e_.QueryRowArgs(ctx, sql, std::move(args));
}

namespace {

// The argument is unused, so callers pass nullptr. Writing and reading share this one list, which
// keeps the JSON keys the same both ways.
auto cashBalancesFields(const CashBalances*) {
  using LumeoJsonSelf = CashBalances;
  return std::make_tuple(LUMEO_FIELD("db", DB), LUMEO_FIELD("company", Company), LUMEO_FIELD("home", Home),
                         LUMEO_FIELD("from", From), LUMEO_FIELD("to", To), LUMEO_FIELD("openDate", OpenDate),
                         LUMEO_FIELD("accounts", Accounts), LUMEO_FIELD("opening", Opening),
                         LUMEO_FIELD("closing", Closing));
}

auto reportFields(const Report*) {
  using LumeoJsonSelf = Report;
  // Home goes out as "homeCurrency" here, but as "home" in CashBalances.
  return std::make_tuple(LUMEO_FIELD("db", DB), LUMEO_FIELD("company", Company), LUMEO_FIELD("from", From),
                         LUMEO_FIELD("to", To), LUMEO_FIELD("homeCurrency", Home),
                         LUMEO_FIELD("transfers", Transfers), LUMEO_FIELD("byUser", ByUser),
                         LUMEO_FIELD_OMIT("notes", Notes));
}

// Works on finished JSON, so it must run after writeFields. A missing key or a value that is not
// an array stays as it is.
void nullIfEmpty(base::Json& j, const char* key) {
  auto it = j.find(key);
  if (it != j.end() && it->is_array() && it->empty()) *it = nullptr;
}

double round2(double x) { return base::RoundHalfAway(x, 2); }

// Strictly less than half a cent, of either sign: 0.004 counts as nothing, 0.005 does not.
bool tiny(double x) { return std::fabs(x) < 0.005; }

using kdb::QuoteName;

// A column that may be null: its zero value then.
template <class T>
Status optional(const kdb::Row& row, size_t i, T& out) {
  // Guards the row access below; the message counts columns from one, the index from zero.
  if (i >= row.size()) return base::Fail("the result has no column {}", i + 1);
  std::optional<T> v;
  // Decoding into an optional lets a null through as an empty value; a decoding error still goes
  // back to the caller.
  TRY(kdb::Decode(row[i], v));
  out = v.value_or(T{});
  return {};
}

// The indexes follow the final SELECT of kJournalQuery, columns 0 to 13. Adding or moving a column
// there means changing them here too.
Result<Line> readLine(const kdb::Row& row) {
  Line l;
  int64_t cash = 0;
  TRY(optional(row, 0, l.Key));
  TRY(optional(row, 1, l.Journal));
  TRY(optional(row, 2, l.Date));
  TRY(optional(row, 3, l.Source));
  TRY(optional(row, 4, l.Reference));
  TRY(optional(row, 5, l.Comment));
  TRY(optional(row, 6, l.User));
  TRY(optional(row, 7, l.Account));
  TRY(optional(row, 8, l.Name));
  TRY(optional(row, 9, l.Currency));
  TRY(optional(row, 10, l.Debit));
  TRY(optional(row, 11, l.Credit));
  // The query uses debit less credit for a home-currency line, else the foreign amounts if either
  // is non-zero, else the home amount divided by the rate: 1800 at rate 18 gives 100. A zero rate
  // gives null, which becomes 0 here.
  TRY(optional(row, 12, l.Orig));
  TRY(optional(row, 13, cash));
  // Find joins Account and Currency into a grouping key and tests User and Comment for being
  // empty, so stray padding would split accounts or hide a missing user.
  for (std::string* s : {&l.Journal, &l.Source, &l.Reference, &l.Comment, &l.User, &l.Account, &l.Name, &l.Currency})
    *s = base::Trim(*s);
  l.Cash = cash == 1;
  return l;
}

// Journal lines of the period from the current, last-year and history tables, each journal read
// from the one table that holds its date, with the cash flag of its account; only journals with a
// cash debit and a cash credit leave the server.
constexpr std::string_view kJournalQuery = R"(DECLARE @curFirst datetime = ISNULL((SELECT MIN(dteJournalDate) FROM {DB}.dbo.tblJournal), '9999-12-31');
DECLARE @lyFirst datetime = ISNULL((SELECT MIN(dteJournalDate) FROM {DB}.dbo.tblJournalLY), @curFirst);
DECLARE @from date = CAST(@p3 AS date);
DECLARE @until date = DATEADD(day, 1, CAST(@p4 AS date));
WITH L AS (
    SELECT N'C' + CAST(j.lngJourID AS nvarchar(20)) AS JKey, CAST(j.lngJourID AS nvarchar(20)) AS Journal,
           j.dteJournalDate AS JDate, j.strSource AS Src, j.strCuVeGeInID AS Ref, j.strComment AS Cmt,
           j.strUserName AS Usr, e.intGLNumber AS GL, e.strCurrency AS Cur, e.decDebits AS Dr, e.decCredits AS Cr,
           e.decDebitsF AS DrF, e.decCreditsF AS CrF, e.decExchange AS Rate
    FROM {DB}.dbo.tblJournal j
    JOIN {DB}.dbo.tblJournalEnt e ON e.lngJourID = j.lngJourID
    WHERE j.dteJournalDate >= @from AND j.dteJournalDate < @until
    UNION ALL
    SELECT N'L' + CAST(j.lngJourID AS nvarchar(20)), CAST(j.lngJourID AS nvarchar(20)),
           j.dteJournalDate, j.strSource, j.strCuVeGeInID, j.strComment,
           j.strUserName, e.intGLNumber, e.strCurrency, e.decDebits, e.decCredits,
           e.decDebitsF, e.decCreditsF, e.decExchange
    FROM {DB}.dbo.tblJournalLY j
    JOIN {DB}.dbo.tblJournalEntLY e ON e.lngJourID = j.lngJourID
    WHERE j.dteJournalDate >= @from AND j.dteJournalDate < @until AND j.dteJournalDate < @curFirst
    UNION ALL
    SELECT N'H' + CAST(j.uidYearID AS nvarchar(36)) + CAST(j.lngJourID AS nvarchar(20)), CAST(j.lngJourID AS nvarchar(20)),
           j.dteJournalDate, j.strSource, j.strCuVeGeInID, j.strComment,
           j.strUserName, e.intGLNumber, e.strCurrency, e.decDebits, e.decCredits,
           e.decDebitsF, e.decCreditsF, e.decExchange
    FROM {DB}.dbo.tblJournalHist j
    JOIN {DB}.dbo.tblJournalEntHist e ON e.lngJourID = j.lngJourID AND e.uidYearID = j.uidYearID
    WHERE j.dteJournalDate >= @from AND j.dteJournalDate < @until AND j.dteJournalDate < @lyFirst
), X AS (
    SELECT L.JKey, L.Journal, L.JDate, L.Src, L.Ref, L.Cmt, L.Usr, L.GL, a.strDesc AS AcctName,
           CASE WHEN LTRIM(RTRIM(ISNULL(L.Cur, N''))) = N'' THEN @p2 ELSE UPPER(LTRIM(RTRIM(L.Cur))) END AS LineCur,
           L.Dr, L.Cr, L.DrF, L.CrF, L.Rate,
           CASE WHEN EXISTS (SELECT 1 FROM {CC} c WHERE c.AcctClassID = a.intAccClass AND c.IsCash = 1
                                 AND (c.DatabaseName = N'' OR c.DatabaseName = @p1))
                 AND NOT EXISTS (SELECT 1 FROM {CC} c WHERE c.AcctClassID = a.intAccClass AND c.IsCash = 0
                                 AND c.DatabaseName = @p1)
                THEN 1 ELSE 0 END AS IsCash
    FROM L
    JOIN {DB}.dbo.tblAccounts a ON a.intGLNumber = L.GL
), Y AS (
    SELECT X.JKey, X.Journal, X.JDate, X.Src, X.Ref, X.Cmt, X.Usr, X.GL, X.AcctName, X.LineCur,
           X.Dr, X.Cr, X.DrF, X.CrF, X.Rate, X.IsCash,
           COUNT(CASE WHEN X.IsCash = 1 AND X.Dr > 0 THEN 1 END) OVER (PARTITION BY X.JKey) AS CashDebits,
           COUNT(CASE WHEN X.IsCash = 1 AND X.Cr > 0 THEN 1 END) OVER (PARTITION BY X.JKey) AS CashCredits
    FROM X
)
SELECT JKey, Journal, JDate, CAST(Src AS nvarchar(100)), CAST(Ref AS nvarchar(100)), CAST(Cmt AS nvarchar(400)),
       CAST(Usr AS nvarchar(60)), CAST(GL AS nvarchar(50)), CAST(AcctName AS nvarchar(120)), LineCur,
       CAST(Dr AS float), CAST(Cr AS float),
       CAST(CASE WHEN LineCur = @p2 THEN Dr - Cr
                 WHEN DrF <> 0 OR CrF <> 0 THEN DrF - CrF
                 ELSE (Dr - Cr) / NULLIF(Rate, 0) END AS float),
       IsCash
FROM Y
WHERE CashDebits > 0 AND CashCredits > 0
ORDER BY JDate, JKey)";

// Running totals of one account in one currency within a journal, as debits less credits: net in
// home currency, orig in the line's own. Positive means money came in.
struct acc {
  Leg leg;
  double net = 0, orig = 0;
  bool cash = false;
};

// One journal while Find gathers it. The map sorts by key, so order remembers in which sequence
// the accounts first appeared, and the legs come out that way.
struct jr {
  Line first;
  std::vector<std::string> order;
  std::map<std::string, acc> accs;
};

}  // namespace

void to_json(base::Json& j, const CashBalances& c) {
  base::detail::writeFields(j, c, cashBalancesFields(nullptr));
  nullIfEmpty(j, "accounts");
}
void from_json(const base::Json& j, CashBalances& c) { base::detail::readFields(j, c, cashBalancesFields(nullptr)); }

void to_json(base::Json& j, const Report& r) {
  base::detail::writeFields(j, r, reportFields(nullptr));
  nullIfEmpty(j, "transfers");
  nullIfEmpty(j, "byUser");
}
void from_json(const base::Json& j, Report& r) { base::detail::readFields(j, r, reportFields(nullptr)); }

// A name starting with "dbo." depends on the current database, so the database is put in front:
// "dbo.CashClasses" becomes "VORAReports.dbo.CashClasses". Other names pass through unchanged.
std::string cashTable(const Querier& q) {
  std::string name = q.Proc("CashClasses");
  if (name.starts_with("dbo.")) name = "VORAReports." + name;
  return name;
}

// A row with a blank database name applies to every company, a named row to that one alone. IsCash
// 0 counts only on a company's own row, where it overrides the general one. The IsCash expression
// in kJournalQuery applies the same rule, so change both together.
Result<std::set<int>> cashClasses(const Ctx& ctx, const Querier& q, std::string_view db) {
  std::string sql = "SELECT AcctClassID, ISNULL(DatabaseName, ''), CAST(IsCash AS int) FROM " + cashTable(q);
  auto cur = q.QueryContext(ctx, sql, {});
  if (!cur) return std::unexpected(cur.error().Wrap("could not read which accounts are cash"));
  std::set<int> cash, excluded;
  for (;;) {
    auto more = cur->Next();
    if (!more) {
      (void)cur->Close();
      return std::unexpected(more.error());
    }
    // An error and the end of the rows are separate results: the outer test catches the failure, a
    // false value inside ends the loop.
    if (!*more) break;
    const kdb::Row& r = cur->row();
    int cls = 0, isCash = 0;
    std::string name;
    // A row that cannot be decoded is passed over; the rest still count.
    if (!optional(r, 0, cls) || !optional(r, 1, name) || !optional(r, 2, isCash)) continue;
    name = base::Trim(name);
    if (isCash == 1 && (name.empty() || base::EqualFold(name, db))) cash.insert(cls);
    else if (isCash == 0 && base::EqualFold(name, db)) excluded.insert(cls);
  }
  TRY(cur->Close());
  // Exclusions are applied after the last row so that row order does not matter. Class 5 marked
  // cash in general but 0 for this company is dropped, whichever row came first.
  for (int c : excluded) cash.erase(c);
  return cash;
}

Status LoadCashBalances(const Ctx& ctx, const Runner& run, std::string_view db, std::string_view company,
                        const Civil& from, const Civil& to, CashBalances& out) {
  std::set<int> classes = TRY(cashClasses(ctx, run, db));
  // The opening balance is the balance at the end of the day before, so movements on the from date
  // itself fall into Change.
  Civil openDate = base::AddDays(from, -1);
  out.DB = std::string(db);
  out.Company = std::string(company);
  out.From = base::IsoDate(from);
  out.To = base::IsoDate(to);
  out.OpenDate = base::IsoDate(openDate);
  // Without a cash class each account would be filtered out and the answer would look like a
  // company without cash, so this is an error. The heading fields of out are already set by now.
  if (classes.empty())
    return base::Fail(
        "no account class is marked as cash for {}: set it under Setup (cash accounts for the cash flow statement)",
        company);

  auto opening = position::Balances(ctx, run, db, openDate);
  if (!opening) return std::unexpected(opening.error());
  auto closing = position::Balances(ctx, run, db, to);
  if (!closing) return std::unexpected(closing.error());

  std::map<std::string, CashBalance> byCode;
  std::string home;
  // Called once per date on the same map. An account found at only one date keeps 0 for the other:
  // nothing at opening and 500 at closing gives a Change of 500. Amounts are assigned, not added,
  // so a list is expected to hold an account once.
  auto take = [&](const std::vector<position::Balance>& balances, bool isOpening) {
    for (const position::Balance& b : balances) {
      if (!classes.contains(b.ClassID)) continue;
      auto [it, fresh] = byCode.try_emplace(b.Account);
      CashBalance& e = it->second;
      if (fresh) e.Account = b.Account, e.Name = b.Name;
      if (home.empty()) home = base::CurrencyCode(b.HomeCur);
      // An own-currency figure makes sense only when the account holds a single foreign currency;
      // a mixed one shows home amounts alone.
      bool foreign = !b.FCur.empty() && !b.FMixed;
      if (foreign) e.Cur = b.FCur;
      (isOpening ? e.Opening : e.Closing) = b.Amount;
      if (foreign) (isOpening ? e.OpeningCur : e.ClosingCur) = b.FOrig;
    }
  };
  take(*opening, true);
  take(*closing, false);

  // The totals add unrounded balances and are rounded once at the end. Three accounts of 0.004
  // give 0.012, so 0.01, where rounding each first would give 0.
  double openSum = 0, closeSum = 0;
  for (auto& [code, e] : byCode) {  // std::map: account codes in plain text order
    e.Change = round2(e.Closing - e.Opening);
    openSum += e.Opening;
    closeSum += e.Closing;
    // Appends, so out.Accounts should be empty on entry. The move comes last because e is still
    // read above.
    out.Accounts.push_back(std::move(e));
  }
  out.Opening = round2(openSum);
  out.Closing = round2(closeSum);
  out.Home = home.empty() ? "USD" : home;
  return {};
}

// The database name is quoted as an identifier, while cashTable goes in as it stands because it
// may be a dotted name. Dates and currency are not inserted here but bound as parameters by Load.
std::string journalQuery(std::string_view db, std::string_view cashTable) {
  std::string sql = base::ReplaceAll(kJournalQuery, "{DB}", QuoteName(db));
  return base::ReplaceAll(sql, "{CC}", cashTable);
}

Status Load(const Ctx& ctx, const Querier& q, std::string_view db, std::string_view company, const Civil& from,
            const Civil& to, Report& out) {
  out.DB = std::string(db);
  out.Company = std::string(company);
  out.From = base::IsoDate(from);
  out.To = base::IsoDate(to);
  // The home currency must be known before the journal query, which receives it as @p2 for lines
  // without a currency and compares line currencies with it. Those are upper-cased there, hence
  // ToUpper here.
  if (auto row = q.QueryRowContext(ctx, "SELECT TOP 1 strCurrency FROM " + QuoteName(db) +
                                            ".dbo.tblCurrency WHERE bitHome = 1", {})) {
    std::string cur;
    if (optional(*row, 0, cur)) out.Home = base::ToUpper(base::Trim(cur));
  }
  if (out.Home.empty()) out.Home = "USD";

  // The order fixes @p1 to @p4: database, home currency, from, to. The query reads up to but not
  // including the day after @p4, so the whole last day counts whatever time a journal carries.
  auto cur = q.QueryContext(ctx, journalQuery(db, cashTable(q)),
                            kdb::Args(std::string(db), out.Home, base::IsoDate(from), base::IsoDate(to)));
  if (!cur) return std::unexpected(cur.error().Wrap(fmt::format("could not read the journals of {}", company)));
  std::vector<Line> lines;
  for (;;) {
    auto more = cur->Next();
    if (!more) {
      (void)cur->Close();
      return std::unexpected(more.error());
    }
    if (!*more) break;
    // Unlike in cashClasses, an unreadable row ends the load, since a journal with a line missing
    // would net to wrong amounts.
    auto l = readLine(cur->row());
    if (!l) {
      (void)cur->Close();
      return std::unexpected(l.error());
    }
    lines.push_back(std::move(*l));
  }
  TRY(cur->Close());
  // Reached only after all rows are read and the cursor has closed without error, so Transfers is
  // never built from part of a period.
  out.Transfers = Find(lines);
  out.ByUser = Summarise(out.Transfers);
  return {};
}

// Nets each journal per account and currency, then sorts the results into legs. A credit of 500 on
// cash account 1000, debits of 495 on cash account 1020 and 5 on a charges account give From 1000
// with 500, To 1020 with 495, Other with 5, and Amount 500.
std::vector<Transfer> Find(const std::vector<Line>& lines) {
  std::vector<jr> journals;
  std::map<std::string, size_t> index;
  for (const Line& l : lines) {
    // Grouped by Key, not by journal number: C12 and L12 are number 12 in two tables and stay
    // apart. The index stores positions because the vector may move its elements as it grows.
    auto [it, fresh] = index.try_emplace(l.Key, journals.size());
    if (fresh) journals.push_back(jr{l, {}, {}});
    jr& j = journals[it->second];
    // The header comes from the first line; a blank user or comment is filled from the first later
    // line that has one.
    if (j.first.User.empty()) j.first.User = l.User;
    if (j.first.Comment.empty()) j.first.Comment = l.Comment;
    // With the currency in the key, an account used in two currencies gets two legs, and orig
    // never adds unlike currencies.
    std::string key = l.Account + "|" + l.Currency;
    auto [a, newAcc] = j.accs.try_emplace(key);
    if (newAcc) {
      j.order.push_back(key);
      a->second.leg = Leg{l.Account, l.Name, l.Currency, 0, 0};
      a->second.cash = l.Cash;
    }
    a->second.net += l.Debit - l.Credit;
    a->second.orig += l.Orig;
  }

  std::vector<Transfer> out;
  for (const jr& j : journals) {
    Transfer t;
    t.Journal = j.first.Journal;
    t.Date = base::IsoDate(j.first.Date);
    t.Source = j.first.Source;
    t.Reference = j.first.Reference;
    t.Comment = j.first.Comment;
    t.User = j.first.User.empty() ? std::string(kNotRecorded) : j.first.User;
    std::set<std::string> codes;
    for (const std::string& key : j.order) {
      const acc& a = j.accs.at(key);
      // Drops what cancels out within the journal, such as 200 debited and credited again. Both
      // sides must be negligible: no home amount but 100 in own currency still counts.
      if (tiny(a.net) && tiny(a.orig)) continue;
      Leg leg = a.leg;
      if (!a.cash) {
        leg.Amount = a.net;
        // Other legs keep their sign, debits positive, and Orig follows the home amount: net -5
        // with orig 4 gives -4.
        leg.Orig = a.net < 0 ? -std::fabs(a.orig) : std::fabs(a.orig);
        t.Other.push_back(std::move(leg));
        continue;
      }
      // A home amount of less than half a cent counts as none: the own-currency side decides.
      bool out_ = tiny(a.net) ? a.orig < 0 : a.net < 0;
      // Cash legs are stored without sign, as From or To already tells the direction. A net of 0
      // with orig -100 becomes a From leg with Amount 0 and Orig 100.
      leg.Amount = std::fabs(a.net);
      leg.Orig = std::fabs(a.orig);
      // Only the account code goes in, so exchanging currencies within one account yields two legs
      // but one code and is not a transfer.
      codes.insert(leg.Account);
      if (out_) {
        // Only the paying side adds up; counting the To legs as well would double the sum.
        t.Amount += leg.Amount;
        t.From.push_back(std::move(leg));
      } else {
        t.To.push_back(std::move(leg));
      }
    }
    if (t.From.empty() || t.To.empty() || codes.size() < 2) continue;
    out.push_back(std::move(t));
  }
  // ISO dates compare as text in calendar order, and the stable sort leaves journals of one day in
  // the order their lines arrived.
  std::stable_sort(out.begin(), out.end(), [](const Transfer& a, const Transfer& b) { return a.Date < b.Date; });
  return out;
}

// Journals without a user share the kNotRecorded entry, because Find has already put that text in
// User. Users with equal counts stay in the order of their first transfer.
std::vector<UserSum> Summarise(const std::vector<Transfer>& transfers) {
  std::vector<UserSum> out;
  std::map<std::string, size_t> index;
  for (const Transfer& t : transfers) {
    auto [it, fresh] = index.try_emplace(t.User, out.size());
    if (fresh) out.push_back(UserSum{t.User, 0, 0});
    out[it->second].Count++;
    out[it->second].Amount += t.Amount;
  }
  std::stable_sort(out.begin(), out.end(), [](const UserSum& a, const UserSum& b) { return a.Count > b.Count; });
  return out;
}

std::string Legs(const std::vector<Leg>& legs, std::string_view home,
                 const std::function<std::string(double)>& amount) {
  std::vector<std::string> parts;
  for (const Leg& l : legs) {
    // The outer Trim removes the space left behind when the account has no name.
    std::string s = base::Trim(l.Account + " " + base::Trim(l.Name));
    // The own-currency amount is added only where it says more than the home amount: not for a
    // blank currency, nor for the home one.
    if (!base::TrimView(l.Currency).empty() && !base::SameCurrency(l.Currency, home))
      s += " (" + l.Currency + " " + amount(l.Orig) + ")";
    parts.push_back(std::move(s));
  }
  return base::Join(parts, "; ");
}

}  // namespace lumeo::banktx

// The Treasury Position screen: the request every route of it decodes and the checks each makes
// first, the daily position (with the liquidity statement when asked) and the position over a
// period, their documents saved or e-mailed, the comment and movement threshold under a report,
// and the new accounts: who hears of them and the confirmation of automatic placements.
//
// A report engine is held from the first ledger read to the end of the run, waits included; in
// hosted mode it is the server's one session, so nothing is rendered, saved or sent while it is
// held.
#include "server/position_req.h"

#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "base/money.h"
#include "base/strings.h"
#include "brand/brand.h"
#include "config/config.h"
#include "export/exkit.h"
#include "export/position_docs.h"
#include "mailer/mailer.h"
#include "server/app.h"
#include "store/store.h"

namespace lumeo::server {
using namespace std::chrono_literals;

namespace {

// The thirteen routes of the screen, in the order they are registered.
constexpr const char* kPositionRoutes[] = {
    "position/period", "position/comment", "position/categories", "position/mode",   "position/layout",
    "position/import", "position/map",     "position/accounts",   "position/logo",   "position/newaccounts",
    "position/liquidity", "position/report", "position/export"};

// Goes into UpdatedBy when a report run stores placements of new accounts, so a layout changed by
// a run can be told from one changed by a user, which carries the name from posEditor.
constexpr std::string_view kPlacedBy = "VORA Lumeo (new accounts)";
// Applied by position/comment to the trimmed text. checkPosReq lets far longer text through,
// because position/newaccounts takes its list of addresses in the same member.
constexpr size_t kMaxComment = 8000;
constexpr size_t kMaxRecipients = 10;

// Reads the member key of j into out when it is present and not null; the wrong type throws.
template <class T>
void member(const Json& j, const char* key, T& out) {
  base::ReadMemberOrThrow(j, key, out);
}

// The day of a civil date and time.
base::Civil dayOf(const base::Civil& c) { return base::Civil{c.year, c.month, c.day}; }

// "05 Mar 2026".
std::string dayText(const base::Civil& d) { return export_::shortDate(base::IsoDate(d)); }

// The value stored under exactly key; empty when it is missing or cannot be read.
std::string settingOf(const base::Ctx& ctx, store::Store* st, const std::string& key) {
  // No store, a failed read and a missing key give the same empty text, so a caller can't tell
  // them apart and must be able to go on without the setting.
  if (!st) return "";
  auto all = st->Settings(ctx, key);
  if (!all) return "";
  auto it = all->find(key);
  return it == all->end() ? "" : it->second;
}

// A period key: one yyyy-mm-dd, or two joined by "_". Only the form counts.
bool periodForm(std::string_view p) {
  // Checks the ten characters from at: dashes at offsets 4 and 7, digits elsewhere. "2026-99-99"
  // passes, since no calendar is consulted.
  auto date = [&](size_t at) {
    if (p.size() < at + 10) return false;
    for (size_t i = 0; i < 10; i++) {
      char c = p[at + i];
      bool dash = i == 4 || i == 7;
      if (dash ? c != '-' : (c < '0' || c > '9')) return false;
    }
    return true;
  };
  // One date has 10 characters; two have 10 + 1 + 10 = 21, with the underscore at index 10 and the
  // second date from index 11, as in "2026-03-05_2026-03-11".
  if (p.size() == 10) return date(0);
  return p.size() == 21 && date(0) && p[10] == '_' && date(11);
}

// Applies a company's saved branding to a report's title and letterhead: a brand with anything
// filled gives the letterhead lines, and its name stands in for a layout without a title.
template <class R>
void applyBrand(R& report, const std::optional<brand::Brand>& b, std::string_view layoutTitle) {
  // Without a brand the report keeps the title and letterhead it was built with.
  if (!b || b->Empty()) return;
  // A title made of spaces counts as none. The layout's own title wins over the brand's name, and
  // a brand without a name leaves the report's title alone.
  if (base::TrimView(layoutTitle).empty() && !b->Name.empty()) report.Title = b->Name;
  report.Letterhead = b->Lines();
}

// The title of a report's files: its title, else its company.
template <class R>
std::string docTitle(const R& r) {
  return base::TrimView(r.Title).empty() ? r.Company : r.Title;
}

}  // namespace

// Fills in what the request carries: a JSON null changes nothing, any other non-object throws, and
// a member that is absent or null keeps the value q had. That is why posClient resets q before
// decoding. noNewAcc is not read here, so a request can't set it.
void from_json(const Json& j, posReq& q) {
  if (!j.is_object()) {
    if (j.is_null()) return;
    throw base::detail::FieldTypeError("expected an object, found " + std::string(j.type_name()));
  }
  member(j, "database", q.Database);
  member(j, "date", q.Date);
  member(j, "compareDate", q.CompareDate);
  member(j, "format", q.Format);
  member(j, "file", q.File);
  member(j, "account", q.Account);
  member(j, "line", q.Line);
  member(j, "section", q.Section);
  member(j, "logo", q.Logo);
  member(j, "title", q.Title);
  member(j, "report", q.Report);
  member(j, "multi", q.Multi);
  member(j, "from", q.From);
  member(j, "to", q.To);
  member(j, "sundays", q.Sundays);
  member(j, "period", q.Period);
  member(j, "text", q.Text);
  member(j, "threshold", q.Threshold);
  member(j, "mode", q.Mode);
  member(j, "catSections", q.CatSections);
  member(j, "remarks", q.Remarks);
  member(j, "loanLines", q.LoanLines);
  member(j, "shownLoanLines", q.ShownLoanLines);
  member(j, "adjust", q.Adjust);
  member(j, "save", q.Save);
  // Kept as raw JSON and not decoded here, so errors inside it don't surface at this point.
  if (const Json* v = base::FindKey(j, "liq"); v && !v->is_null()) q.Liq = *v;
  member(j, "email", q.Email);
  member(j, "pairs", q.Pairs);
}

// Blank text means the default, cut to its day; text that is present but unreadable is an error
// and never falls back to the default, so a mistyped date can't silently run another day.
Result<base::Civil> posDate(std::string_view text, const base::Civil& dflt) {
  if (base::TrimView(text).empty()) return dayOf(dflt);
  auto d = base::ParseIsoDate(text);
  if (!d) return base::Fail("date \"{}\": use yyyy-mm-dd", text);
  return *d;
}

base::Civil posToday() { return dayOf(base::LocalCivil(base::Now())); }

// The name recorded as the editor of a change; a call without a session has an empty user and is
// recorded as the administrator.
std::string posEditor(std::string_view user) {
  return base::TrimView(user).empty() ? std::string("administrator") : std::string(user);
}

// Reads the category labels by class id for the automatic layout. The names are optional: a failed
// query gives an empty map, and a failure part way keeps the rows already read, so the run goes on
// either way.
std::map<int, std::string> posCatNames(const base::Ctx& ctx, const position::Runner& run, std::string_view db) {
  std::map<int, std::string> out;
  // The name goes into the SQL between square brackets, where a closing bracket must be doubled:
  // "A]B" becomes [A]]B]. Without this the name would end early.
  std::string name = base::ReplaceAll(std::string(db), "]", "]]");
  // A custom label is preferred; NULLIF turns an empty one into NULL so that ISNULL then falls
  // back to the default label.
  auto cur = run.QueryContext(ctx,
                              "SELECT intAcctClassID, CAST(ISNULL(NULLIF(strCustomLabel, ''), strDefaultLabel) AS "
                              "nvarchar(120)) FROM [" + name + "].dbo.tblAccountClass",
                              {});
  if (!cur) return out;
  while (true) {
    auto more = cur->Next();
    // A read error and the end of the rows both leave the loop.
    if (!more || !*more) break;
    const kdb::Row& row = cur->row();
    if (row.size() < 2 || row[1].IsNull()) continue;
    auto id = row.Get<int64_t>(0);
    auto text = row.Get<std::string>(1);
    if (!id || !text) continue;
    out[int(*id)] = base::Trim(*text);
  }
  (void)cur->Close();
  return out;
}

// Gathers the movement threshold, kept per company, and the comment, kept per company and period.
// An empty period skips the comment, and without a store both keep their defaults.
posNotes posCommentary(const base::Ctx& ctx, store::Store* st, std::string_view db, std::string_view period) {
  posNotes out;
  if (!st) return out;
  std::string t = base::Trim(settingOf(ctx, st, position::ThresholdKey(db)));
  // A threshold that is blank, unreadable, zero or negative leaves the default of posNotes in
  // place. The test of d must come before it is dereferenced.
  if (auto d = base::Decimal::Parse(t); !t.empty() && d && d->ToDouble() > 0) out.threshold = d->ToDouble();
  if (!period.empty()) out.comment = settingOf(ctx, st, position::CommentKey(db, period));
  return out;
}

namespace {
// What no request of the screen can hold, refused before anything is read or stored; the routes
// check the rest with their own words.
Status checkPosReq(const posReq& q) {
  // TRY returns at the first check that fails, so the caller gets one message, for the earliest
  // member in this order.
  TRY(checkCompanyChoice("company", q.Database));
  for (auto [field, value] : {std::pair{"date", &q.Date}, std::pair{"compare date", &q.CompareDate},
                              std::pair{"first day", &q.From}, std::pair{"last day", &q.To}})
    TRY(checkDateRange(field, *value));
  for (auto [field, value] : {std::pair{"format", &q.Format}, std::pair{"section", &q.Section},
                              std::pair{"mode", &q.Mode}, std::pair{"save", &q.Save}, std::pair{"period", &q.Period}})
    TRY(checkName(field, *value, 40));
  TRY(checkName("title", q.Title, 150));
  TRY(checkName("line", q.Line, 120));
  // This member may hold a comma-separated list of codes, as position/newaccounts splits it, so
  // the limit is 60 characters for each permitted entry rather than for one account.
  TRY(checkName("accounts", q.Account, 60 * kMaxListEntries));
  TRY(checkText("text", q.Text, 100000));
  // 8 << 20 is 8,388,608, the limit on the length of the picture's text as sent.
  TRY(checkText("picture", q.Logo, 8 << 20));
  TRY(checkAmount("threshold", q.Threshold, 1e15));
  TRY(checkCount("loan lines", q.LoanLines.size()));
  for (const std::string& l : q.LoanLines) TRY(checkName("loan line", l, 120));
  TRY(checkCount("remarks", q.Remarks.size()));
  for (const auto& [line, text] : q.Remarks) {
    TRY(checkName("line of a remark", line, 120));
    TRY(checkText("remark", text, 4000));
  }
  TRY(checkCount("adjustments", q.Adjust.size()));
  for (const position::Adjustment& a : q.Adjust) {
    TRY(checkName("adjustment", a.Label, 4000));
    TRY(checkAmount("adjustment", a.Amount, 1e15));
  }
  if (q.CatSections) TRY(checkCount("category sections", q.CatSections->size()));
  if (q.Email) TRY(checkEmailReq(*q.Email));
  // Account changes come in bulk, so they have a limit of their own instead of the default that
  // the other lists use.
  TRY(checkCount("account changes", q.Pairs.size(), 20000));
  for (const posPair& p : q.Pairs) {
    TRY(checkName("account", p.Account, 50));
    TRY(checkName("line", p.Line, 120));
  }
  return {};
}
}  // namespace

// The common start of the screen's routes: decode, check, get the client, set a ten-minute limit
// and settle the company. The order matters, since a malformed request is refused before a client
// is asked for. The posCall returned must be kept for as long as its context is in use.
Result<posCall> App::posClient(Request& r, posReq& q) {
  q = posReq{};
  TRY(decode(r, q));
  TRY(checkPosReq(q));
  // Cleared after decoding, so a run started by a route places new accounts unless the calling
  // code sets the flag itself afterwards.
  q.noNewAcc = false;
  posCall call;
  call.client = TRY(need());
  call.ctx = ctx(r, 600s);
  // A shared_ptr that holds null but still owns a deleter: when the last copy of the posCall goes,
  // the deleter cancels the context. This also covers the early returns below and in the routes.
  call.release = std::shared_ptr<void>(nullptr, [cx = call.ctx](void*) { cx.Cancel(); });
  if (auto s = session()) call.user = s->User;
  std::string db = base::Trim(q.Database);
  if (db.empty()) return base::Err("choose the company");
  // The text from the request is replaced by the company that oneCompany settles on. Setting keys,
  // SQL and the comparison with a posted report all use this value, so routes must read q.Database
  // after this call.
  q.Database = TRY(oneCompany(call.ctx, *call.client, db));
  return call;
}

// Tries up to three times, waiting 2 seconds after the first empty answer and 4 after the second.
// Only an answer without balances is tried again; a failed query returns its error at once. The
// hint ends the message and tells the user what to do next.
Result<std::vector<position::Balance>> posReadDay(const base::Ctx& ctx, const position::Runner& run,
                                                  std::string_view db, const base::Civil& day, std::string_view hint) {
  for (int n = 1; n <= 3; n++) {
    auto b = TRY(position::Balances(ctx, run, db, day));
    if (position::HasBalances(b)) return b;
    // A plain wait: a ledger that is being loaded is given its time even when the page gives up.
    base::Sleep(std::chrono::seconds(2 * n));
  }
  return base::Fail("the ledger returned no balances for {} - {}", dayText(day), hint);
}

// The balances of each day, read together as posReadDay reads one.
Result<std::vector<std::vector<position::Balance>>> posReadDays(const base::Ctx& ctx, const position::Runner& run,
                                                                std::string_view db, const std::vector<base::Civil>& days,
                                                                std::string_view hint) {
  // Points at the first day without balances. It refers to an element of days, not to a loop copy,
  // so it is still valid for the message after the last try.
  const base::Civil* empty = nullptr;
  for (int n = 1; n <= 3; n++) {
    // One read covers the whole span from the first to the last day, and the wanted days are
    // picked from it afterwards. The list must therefore be in ascending order and not empty;
    // posMulti refuses an empty one beforehand.
    auto all = TRY(position::BalancesDays(ctx, run, db, days.front(), days.back()));
    std::vector<std::vector<position::Balance>> out;
    empty = nullptr;
    size_t at = 0;
    base::Civil day = days.front();
    for (const base::Civil& d : days) {
      // Moves at and day forward together to the wanted date. With days Saturday and Monday, the
      // answer holds Saturday, Sunday and Monday, so at goes from 0 to 2 and Sunday is passed
      // over. The bound keeps at on the last entry when the answer is shorter than the span.
      for (; base::IsoDate(day) != base::IsoDate(d) && at + 1 < all.size(); at++) day = base::AddDays(day, 1);
      // Moving is fine here because the next try reads a new answer.
      out.push_back(std::move(all[at]));
      if (!empty && !position::HasBalances(out.back())) empty = &d;
    }
    // One empty day is enough to read the whole span again; a partly filled period is not
    // returned.
    if (!empty) return out;
    base::Sleep(std::chrono::seconds(2 * n));
  }
  return base::Fail("the ledger returned no balances for {} - {}", dayText(*empty), hint);
}

void App::mailNewAccounts(const base::Ctx& ctx, store::Store* st, std::string_view db,
                          const std::vector<position::NewAcc>& accounts) {
  // The stored list is also the switch: with no address saved, nothing is built or sent.
  std::vector<std::string> to = mailer::SplitAddrs(settingOf(ctx, st, position::NewAcctToKey(db)));
  if (to.empty()) return;
  // Company, account and line texts come from data, so they pass through htmlEsc before they join
  // the markup.
  std::string html = "<p>Good day,</p><p>These accounts were opened in Klipboard since the last Treasury Position run for <b>" +
                     htmlEsc(db) + "</b>:</p><table cellpadding='4' style='border-collapse:collapse'>" +
                     "<tr><th align='left'>Account</th><th align='left'>Name</th><th align='left'>Report line</th></tr>";
  for (const position::NewAcc& a : accounts) {
    std::string line;
    // Three cases: no line found, a line the account already had, and a line chosen by this run,
    // which the reader is asked to confirm.
    if (a.Line.empty()) line = "<span style='color:#b45309'>Not mapped yet: shown under Unmapped accounts</span>";
    else if (a.Reason == "already mapped") line = htmlEsc(a.Line);
    else line = htmlEsc(a.Line) + " <i>(placed with its neighbours: please confirm)</i>";
    html += "<tr><td>" + htmlEsc(a.Account) + "</td><td>" + htmlEsc(a.Name) + "</td><td>" + line + "</td></tr>";
  }
  html += "</table><p>Confirm or change the lines in VORA Lumeo: Treasury Position, Daily position (New accounts) or "
          "Mapping and title.</p><p><span style='color:#777;font-size:8pt'>" +
          htmlEsc(config::Footer()) + "</span></p>";
  mailer::Message m;
  m.To = std::move(to);
  m.Subject = fmt::format("New accounts in Klipboard - {} - {}", db, dayText(dayOf(base::LocalCivil(base::Now()))));
  m.HTML = std::move(html);
  // The report never waits for the mail server: the message goes on its own, under its own time.
  std::thread([self = shared_from_this(), m = std::move(m)] {
    // Built on the background context because the request's own is cancelled when its posCall
    // goes, which may be before the mail is sent. The captured shared pointer keeps the App alive
    // until the thread ends, and a failure is only logged since no caller is left to tell.
    base::Ctx cx = base::Ctx::Background().WithTimeout(120s);
    Status sent = self->sendMail(cx, "POSITION-NEWACCT", m);
    cx.Cancel();
    if (!sent) base::Logf("new accounts email: {}", sent.error().text());
  }).detach();
}

// Builds the daily position from a request that posClient has prepared. The settings and layout
// come first, then the ledger under the lease, then the report and its notes, and last the
// liquidity statement, which is derived from the finished report.
Result<posDaily> App::posReportLiq(const base::Ctx& ctx, Client& c, const posReq& q, bool withLiquidity) {
  std::shared_ptr<store::Store> st = TRY(c.Store());
  posSettings settings(*st);
  const std::string& db = q.Database;
  std::optional<position::Layout> saved = TRY(position::Load(ctx, settings, db));
  // The manual branch below dereferences saved, so it depends on UsesCategories being true when
  // there is no saved layout.
  bool automatic = position::UsesCategories(saved ? &*saved : nullptr);
  base::Civil day = TRY(posDate(q.Date, posToday()));
  // The default comparison day is counted from the chosen day, not from today, so a report on an
  // old date is compared with the working day before it.
  base::Civil cmp = TRY(posDate(q.CompareDate, position::PreviousWorkingDay(day)));
  std::optional<base::Civil> yearStart;
  if (withLiquidity) {
    CoInfo info = coInfo(ctx, c, db);
    // The company keeps the start of its current year; the day may lie in an earlier one.
    if (!info.YearStart.IsZero()) yearStart = position::FinancialYearStart(dayOf(info.YearStart.ToCivil()), day);
  }

  kdb::Lease lease = TRY(c.Engine(ctx));
  position::EngineRunner run(*lease);
  constexpr std::string_view hint = "check the date (is it before the company's first transactions?) and run the position again";
  auto today = TRY(posReadDay(ctx, run, db, day, hint));
  // Both days must have balances: an empty comparison day stops the run just as an empty report
  // day does.
  auto before = TRY(posReadDay(ctx, run, db, cmp, hint));

  position::Layout layout;
  position::Placement placed;
  if (automatic) {
    // Both days' balances go in, so the layout can take account of an account that appears on one
    // of them only.
    layout = position::AutoLayout(saved ? &*saved : nullptr, db, posCatNames(ctx, run, db), {today, before});
  } else {
    layout = *saved;
    if (!q.noNewAcc) {
      // Only the report day's balances are searched for new accounts.
      placed = TRY(position::PlaceNew(ctx, settings, layout, today));
      if (placed.Changed) {
        // The layout was read before the ledger; what was saved meanwhile stays, and only the
        // placements of this run are added to it.
        auto now = TRY(position::Update(ctx, settings, db,
                                        [&](std::optional<position::Layout> l) -> Result<std::optional<position::Layout>> {
                                          // An empty result means there is nothing to store: the
                                          // layout was removed, the company was switched to
                                          // categories, or the placements change nothing in the
                                          // current layout.
                                          if (!l || position::UsesCategories(&*l) || !position::ApplyPlacement(*l, placed))
                                            return std::optional<position::Layout>();
                                          (void)position::Normalise(*l);
                                          l->UpdatedBy = std::string(kPlacedBy);
                                          return l;
                                        }));
        // The stored layout, with what others saved meanwhile, is used for the report. If there is
        // none, or it now uses categories, the run carries on with the layout it already had.
        if (now && !position::UsesCategories(&*now)) layout = std::move(*now);
      }
      // Tests the accounts found, not whether the layout changed, so accounts that were already
      // mapped or that found no line are mailed too.
      if (!placed.Accounts.empty()) mailNewAccounts(ctx, st.get(), db, placed.Accounts);
    }
  }

  posDaily out;
  position::Report& r = out.report;
  r = position::Build(layout, today, before, day, cmp);
  if (!automatic) {
    std::map<std::string, std::string> names;
    // emplace keeps the first name when an account code comes more than once.
    for (const position::Balance& b : today) names.emplace(b.Account, b.Name);
    r.NewAccounts = position::PendingList(layout, placed.Accounts, names);
  }
  auto [b, logo] = brand::Load(ctx, st.get(), db);
  applyBrand(r, b, layout.Title);
  out.logo = logo;
  // The comment is looked up under the report's single date, the key form that position/comment
  // accepts for one day.
  posNotes notes = posCommentary(ctx, st.get(), db, r.Date);
  r.MakeNotes(notes.threshold);
  r.Comment = notes.comment;
  r.GroupNotes = position::LoadGroupNotes(ctx, settings, db, r.Date);

  if (withLiquidity) {
    position::LiqInputs in;
    // The week is measured from the balances of the day before it starts, and the dormant check
    // from seven days back: for 5 March 2026 that is 26 February. These reads call Balances
    // directly, so a day without balances is accepted here and not tried again.
    in.WeekFrom = position::WeekStart(day);
    in.DormantFrom = base::AddDays(day, -7);
    in.WeekBase = TRY(position::Balances(ctx, run, db, base::AddDays(in.WeekFrom, -1)));
    in.WeekAgo = TRY(position::Balances(ctx, run, db, in.DormantFrom));
    position::LiqSettings ls = position::LoadLiqSettings(ctx, settings, db);
    in.Remarks = std::move(ls.Remarks);
    in.LoanLines = std::move(ls.LoanLines);
    in.Adjust = position::LoadAdjustments(ctx, settings, db, r.Date);
    in.YearStart = yearStart;
    out.liquidity = position::BuildLiquidity(r, today, before, in);
  }
  lease.Release();
  return out;
}

// Builds the position over a period. It uses the saved layout as it stands: unlike posReportLiq it
// places no new accounts, stores nothing and mails nobody.
Result<posPeriod> App::posMulti(const base::Ctx& ctx, Client& c, const posReq& q) {
  std::shared_ptr<store::Store> st = TRY(c.Store());
  posSettings settings(*st);
  const std::string& db = q.Database;
  std::optional<position::Layout> saved = TRY(position::Load(ctx, settings, db));
  bool automatic = position::UsesCategories(saved ? &*saved : nullptr);
  base::Civil last = TRY(posDate(q.To, posToday()));
  // Six days back gives seven days with both ends counted: to 11 March 2026 starts at 5 March.
  base::Civil first = TRY(posDate(q.From, base::AddDays(last, -6)));
  // Dates given in the wrong order are swapped rather than refused. ISO text sorts in date order,
  // so comparing the strings is enough.
  if (base::IsoDate(first) > base::IsoDate(last)) std::swap(first, last);
  std::vector<base::Civil> days = position::Days(first, last, q.Sundays);
  if (days.empty()) return base::Err("no days in that period");
  // The limit applies to the days Days returns, not to the calendar span between the two dates.
  if (days.size() > 31) return base::Fail("choose up to 31 days (this period has {})", days.size());

  kdb::Lease lease = TRY(c.Engine(ctx));
  position::EngineRunner run(*lease);
  std::vector<std::vector<position::Balance>> balances = TRY(posReadDays(ctx, run, db, days, "run it again in a minute"));
  position::Layout layout =
      automatic ? position::AutoLayout(saved ? &*saved : nullptr, db, posCatNames(ctx, run, db), balances) : *saved;

  posPeriod out;
  position::MultiReport& r = out.report;
  r = position::BuildMulti(layout, days, balances);
  auto [b, logo] = brand::Load(ctx, st.get(), db);
  applyBrand(r, b, layout.Title);
  out.logo = logo;
  // Two dates are joined even when they are the same day, so the comment of a one-day period has a
  // different key from that of the daily report.
  std::string key = r.Dates.empty() ? "" : r.Dates.front() + "_" + r.Dates.back();
  posNotes notes = posCommentary(ctx, st.get(), db, key);
  r.MakeNotes(notes.threshold);
  r.Comment = notes.comment;
  lease.Release();
  return out;
}

void App::positionRoutes(const Reg& reg) {
  // The groups of routes are collected by name first and then registered from kPositionRoutes. A
  // listed name without a handler answers through notBuilt, and a handler whose name is not listed
  // is never registered, so a new route needs both.
  std::map<std::string, Handler, std::less<>> routes;
  Reg collect = [&](std::string name, Handler h) { routes[std::move(name)] = std::move(h); };
  positionReportRoutes(collect);
  mappingRoutes(collect);
  liquidityRoutes(collect);
  for (const char* name : kPositionRoutes) {
    auto it = routes.find(name);
    reg(name, it != routes.end() ? it->second : notBuilt("the Treasury Position screen"));
  }
}

void App::positionReportRoutes(const Reg& reg) {
  reg("position/report", [this](Request& r) -> Result<Json> {
    posReq q;
    posCall call = TRY(posClient(r, q));
    posDaily d = TRY(posReportLiq(call.ctx, *call.client, q, false));
    return Json{{"report", d.report}, {"hasLogo", !d.logo.empty()}, {"logo", d.logo}};
  });

  reg("position/period", [this](Request& r) -> Result<Json> {
    posReq q;
    posCall call = TRY(posClient(r, q));
    // An e-mail request counts as a document whatever its format says.
    bool document = q.Format == "pdf" || q.Format == "xlsx" || q.Email.has_value();
    if (!document) {
      posPeriod p = TRY(posMulti(call.ctx, *call.client, q));
      return Json{{"report", p.report}, {"logo", p.logo}};
    }
    posPeriod p;
    // The report sent by the page is used only when it belongs to the company of the request;
    // otherwise the period is run afresh.
    if (q.Multi && store::EqualFoldName(base::Trim(q.Multi->Database), q.Database)) {
      // What the page shows is written as it is; only the comment is read again, as it may have
      // been saved since.
      p.report = std::move(*q.Multi);
      // Without a store the document is still made, with the comment the page sent and no logo.
      if (auto st = call.client->Store()) {
        std::string key = p.report.Dates.empty() ? "" : p.report.Dates.front() + "_" + p.report.Dates.back();
        p.report.Comment = posCommentary(call.ctx, st->get(), q.Database, key).comment;
        p.logo = brand::Load(call.ctx, st->get(), q.Database).second;
      }
    } else {
      p = TRY(posMulti(call.ctx, *call.client, q));
    }
    const position::MultiReport& m = p.report;
    std::string name = "Treasury Position daily";
    if (!m.Dates.empty()) name += " " + m.Dates.front() + " to " + m.Dates.back();
    name += " - " + docTitle(m);
    // Anything but "xlsx" gives a PDF. The same function serves the saved file and the e-mail
    // attachments, so both have the same content.
    auto render = [&](std::string_view format) {
      return format == "xlsx" ? export_::MultiXLSX(m, p.logo) : export_::MultiPDF(m, p.logo);
    };
    if (q.Email) return emailFiles(*q.Email, name, render);
    bool xlsx = q.Format == "xlsx";
    std::string bytes = TRY(render(xlsx ? "xlsx" : "pdf"));
    return Json{{"path", TRY(saveExport(name + (xlsx ? ".xlsx" : ".pdf"), bytes, true))}};
  });

  reg("position/export", [this](Request& r) -> Result<Json> {
    posReq q;
    posCall call = TRY(posClient(r, q));
    // The mapping export needs no report, so it leaves before the ledger is read.
    if (q.Format == "mapping") return mappingExport(call, q);
    posDaily d;
    // A posted report that names no company is ignored and the position is run again. That is a
    // full run, which may also place new accounts and mail them.
    if (q.Report && !base::TrimView(q.Report->Database).empty() &&
        store::EqualFoldName(base::Trim(q.Report->Database), q.Database)) {
      d.report = std::move(*q.Report);
      if (auto st = call.client->Store()) {
        d.report.Comment = posCommentary(call.ctx, st->get(), q.Database, d.report.Date).comment;
        d.logo = brand::Load(call.ctx, st->get(), q.Database).second;
      }
    } else {
      d = TRY(posReportLiq(call.ctx, *call.client, q, false));
    }
    const position::Report& rep = d.report;
    std::string name = "Treasury Position " + rep.Date + " - " + docTitle(rep);
    auto render = [&](std::string_view format) {
      return format == "xlsx" ? export_::PositionXLSX(rep, d.logo) : export_::PositionPDF(rep, d.logo);
    };
    if (q.Email) return emailFiles(*q.Email, name, render);
    bool xlsx = q.Format == "xlsx";
    std::string bytes = TRY(render(xlsx ? "xlsx" : "pdf"));
    return Json{{"path", TRY(saveExport(name + (xlsx ? ".xlsx" : ".pdf"), bytes, true))}};
  });

  reg("position/comment", [this](Request& r) -> Result<Json> {
    posReq q;
    posCall call = TRY(posClient(r, q));
    // The key must have the form a report produces, since the comment is stored under it and found
    // again only by the same text.
    if (!periodForm(q.Period)) return base::Err("run the report first, then add the comment");
    std::shared_ptr<store::Store> st = TRY(call.client->Store());
    std::string text = base::Trim(q.Text);
    if (text.size() > kMaxComment) return base::Err("the comment is too long (keep it under 8,000 characters)");
    if (!std::isfinite(q.Threshold) || q.Threshold >= 1e15)
      return base::Err("the movement threshold is too large");
    // Blank text is stored as well, which clears an earlier comment for that period.
    std::map<std::string, std::string> values{{position::CommentKey(q.Database, q.Period), text}};
    // Zero or less leaves the stored threshold as it was. 1500 is stored as "1500.00", which
    // posCommentary parses again, and it then applies to the company's other periods too.
    if (q.Threshold > 0)
      values[position::ThresholdKey(q.Database)] = base::Decimal::FromDouble(q.Threshold).ToString(2);
    TRY(st->SetSettings(call.ctx, values));
    return Json{{"ok", true}};
  });

  // The save member chooses the action: "to" stores who is told, "confirm" settles pending
  // accounts, and anything else only returns the stored addresses.
  reg("position/newaccounts", [this](Request& r) -> Result<Json> {
    posReq q;
    posCall call = TRY(posClient(r, q));
    std::shared_ptr<store::Store> st = TRY(call.client->Store());
    if (q.Save == "to") {
      std::vector<std::string> addrs;
      // One unreadable entry refuses the whole list before anything is stored, so the earlier list
      // stays. An empty list is stored as empty text, which stops the messages.
      for (const std::string& entry : mailer::SplitAddrs(q.Text)) {
        auto bare = parseAddress(entry);
        if (!bare) return base::Fail("\"{}\" does not look like an email address", entry);
        addrs.push_back(*bare);
      }
      if (addrs.size() > kMaxRecipients) return base::Err("at most 10 people");
      TRY(st->SetSettings(call.ctx, {{position::NewAcctToKey(q.Database), base::Join(addrs, "; ")}}));
      return Json{{"ok", true}};
    }
    if (q.Save == "confirm") {
      posSettings settings(*st);
      bool none = false;
      TRY(position::Update(call.ctx, settings, q.Database,
                           [&](std::optional<position::Layout> l) -> Result<std::optional<position::Layout>> {
                             // Carries the missing layout out of the callback, which stores
                             // nothing in that case, so that the route can answer with an error
                             // after Update returns.
                             none = !l;
                             if (!l) return l;
                             for (const std::string& part : base::Split(q.Account, ",")) {
                               std::string code = base::Trim(part);
                               // "*" confirms everything pending; otherwise each code in a list
                               // such as "1010, 1020" is taken off. Blank parts and codes that are
                               // not pending have no effect, and the lines the accounts were
                               // placed on stay unchanged.
                               if (code == "*") l->Pending.clear();
                               else if (!code.empty()) l->Pending.erase(code);
                             }
                             l->UpdatedBy = posEditor(call.user);
                             return l;
                           }));
      if (none) return base::Err("no mapping saved for this company");
      return Json{{"ok", true}};
    }
    return Json{{"to", settingOf(call.ctx, st.get(), position::NewAcctToKey(q.Database))}};
  });
}

}  // namespace lumeo::server

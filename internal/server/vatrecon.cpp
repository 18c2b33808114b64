// The monthly VAT reconciliation: the stored record and what a request changes in it, the run over
// Klipboard's sales documents and supplier invoices, the sales step, the sales tables of the export
// and the two routes. The credit-note, purchase and opening-item steps are in vatrecon_cnp.cpp.
#include "server/vatrecon.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "base/money.h"
#include "base/strings.h"
#include "plan/plan.h"
#include "server/app.h"
#include "server/plan.h"

namespace lumeo::server {
using namespace std::chrono_literals;

namespace {

// Money in the answer: to the cent, and never a negative zero.
double r2(double x) {
  double v = plan::cents(x);
  // Negative zero compares equal to zero, so an amount such as -0.001, which rounds to -0, leaves
  // as plain 0.
  return v == 0 ? 0.0 : v;
}

// Accepts exactly YYYY-MM and returns the first day of that month; "2024-3", "2024-13" and year
// 0000 are refused. The digits are checked before std::stoi, which would throw on other text.
// partOf and docMonths also use it as a plain validity test.
std::optional<base::Civil> parseMonth(std::string_view s) {
  if (s.size() != 7 || s[4] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6})
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  int y = std::stoi(std::string(s.substr(0, 4))), m = std::stoi(std::string(s.substr(5, 2)));
  if (m < 1 || m > 12 || y < 1) return std::nullopt;
  return base::Civil{y, m, 1};
}

// Counts in months since year 0, so that year ends need no special case: November 2024 plus 3 is
// 24288 + 10 + 3 = 24301, which gives year 2025 and remainder 1, February. The day of c is dropped
// and the result is the first of the month.
base::Civil addMonths(const base::Civil& c, int n) {
  int m = c.year * 12 + (c.month - 1) + n;
  return base::Civil{m / 12, m % 12 + 1, 1};
}

// Only year, month and day are passed on, so a time of day in c cannot shift the range of
// documents read.
base::Time utcDay(const base::Civil& c) { return base::Time::UTC(base::FromCivil(base::Civil{c.year, c.month, c.day}, 0)); }

// Trimmed and upper-cased like reconKey, so that a company has one record however its database
// name is typed.
std::string vatSettingsKey(std::string_view db) { return "VAT." + base::ToUpper(base::TrimView(db)); }

std::string nowText() {
  base::Civil c = base::Time::Now().ToCivil();
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}", c.year, c.month, c.day, c.hour, c.minute);
}

// An absent or null value leaves out as it was and is no error; only a value of another type is
// refused.
Status readText(const Json& j, const char* key, std::string& out) {
  const Json* v = base::FindKey(j, key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return base::Err(fmt::format("the value of \"{}\" has the wrong type", key));
  out = v->get<std::string>();
  return {};
}

Status readMarks(const Json& j, const char* key, std::vector<reconMarkQ>& out) {
  const Json* v = base::FindKey(j, key);
  if (!v || v->is_null()) return {};
  if (!v->is_array()) return base::Err(fmt::format("the value of \"{}\" has the wrong type", key));
  for (const Json& m : *v) {
    reconMarkQ q;
    if (m.is_object()) TRY(readText(m, "id", q.ID));
    // The id sits beside the tick's own fields in the same object, so each item is read twice:
    // once for the id, once for the mark.
    TRY(base::FromJson(m, q.Mark));
    out.push_back(std::move(q));
  }
  return {};
}

// Stores a tick sent by the page under its key: an unchanged tick keeps who made it and when, a
// tick cleared of everything is removed.
bool storeMark(std::map<std::string, fiscalMark>& marks, const std::string& key, const fiscalMark& sent,
               const std::string& by, const std::string& at) {
  // Only the four fields below are taken from the request. By and At are left empty here and set
  // from the server's own values, so the page cannot name another author.
  fiscalMark m;
  m.Fiscalised = sent.Fiscalised;
  m.No = base::Trim(sent.No);
  m.Date = base::Trim(sent.Date);
  m.Reason = base::Trim(sent.Reason);
  auto it = marks.find(key);
  // Compared after trimming, so added blanks do not count as an edit. False tells applyRecon that
  // this tick needs no save.
  if (it != marks.end() && it->second.Fiscalised == m.Fiscalised && it->second.No == m.No &&
      it->second.Date == m.Date && it->second.Reason == m.Reason)
    return false;
  if (!m.Fiscalised && m.No.empty() && m.Date.empty() && m.Reason.empty()) {
    marks.erase(key);
  } else {
    m.By = by;
    m.At = at;
    marks[key] = std::move(m);
  }
  return true;
}

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// Gives "Not yet" when neither name nor time is known, else for example "By Ann on 2024-03-05
// 14:20".
std::string finishedText(const std::string& by, const std::string& at) {
  if (by.empty() && at.empty()) return "Not yet";
  return base::Trim("By " + by + " on " + at);
}

// OwnCurrency returns currency, amount without VAT, VAT and total in that order; these two helpers
// pick the first and the last for the export tables.
std::string curOf(const arap::SalesInv& d, const std::string& home) { return std::get<0>(d.OwnCurrency(home)); }
double curTotal(const arap::SalesInv& d, const std::string& home) { return std::get<3>(d.OwnCurrency(home)); }

}  // namespace

// ---- records ---------------------------------------------------------------------------------

void to_json(base::Json& j, const reconInv& v) {
  // The document's own JSON is the base and the fields below are added at the same level, so a key
  // of the same name in the document would be overwritten.
  j = Json(v.Doc);
  j["month"] = v.Month;
  j["mark"] = v.Mark;
  if (v.Opening) j["opening"] = true;
}

// Built like the sales record above, with two additions: the key, and the lost amount, which is
// rounded on the way out.
void to_json(base::Json& j, const reconPInv& v) {
  j = Json(v.Doc);
  j["month"] = v.Month;
  j["key"] = v.Key;
  j["mark"] = v.Mark;
  j["lost"] = r2(v.Lost);
  if (v.Opening) j["opening"] = true;
}

// Amounts are rounded only here, so sums and comparisons elsewhere work on the full values. The
// name and time of finishing are left out while they are empty.
void to_json(base::Json& j, const reconCur& v) {
  j = Json::object();
  auto ret = [](const reconReturn& r) { return Json{{"sales", r2(r.Sales)}, {"vat", r2(r.VAT)}}; };
  auto opt = [&](const char* key, const std::string& s) {
    if (!s.empty()) j[key] = s;
  };
  j["cur"] = v.Cur;
  j["count"] = v.Count;
  j["return"] = ret(v.Return);
  j["returnSaved"] = v.ReturnSaved;
  j["excl"] = r2(v.Excl);
  j["vat"] = r2(v.VAT);
  j["a"] = r2(v.A);
  j["b"] = r2(v.B);
  j["diff"] = r2(v.Diff);
  j["unfiscalised"] = r2(v.Unfiscalised);
  j["home"] = r2(v.Home);
  j["creditNotes"] = r2(v.CreditNotes);
  j["reconciles"] = v.Reconciles;
  opt("finishedBy", v.FinishedBy);
  opt("finishedAt", v.FinishedAt);
  j["cnC"] = r2(v.CNC);
  j["cnD"] = r2(v.CND);
  j["cnDiff"] = r2(v.CNDiff);
  j["cnUnfisc"] = r2(v.CNUnfisc);
  j["cnReturn"] = ret(v.CNReturn);
  j["cnReturnSaved"] = v.CNReturnSaved;
  j["cnReturnDiff"] = r2(v.CNReturnDiff);
  j["cnReconciles"] = v.CNReconciles;
  opt("cnFinishedBy", v.CNFinishedBy);
  opt("cnFinishedAt", v.CNFinishedAt);
  j["pF"] = r2(v.PF);
  j["pG"] = r2(v.PG);
  j["pDiff"] = r2(v.PDiff);
  j["pUnticked"] = r2(v.PUnticked);
  j["pNoReason"] = v.PNoReason;
  j["pReturn"] = ret(v.PReturn);
  j["pReturnSaved"] = v.PReturnSaved;
  j["pReturnDiff"] = r2(v.PReturnDiff);
  j["pReconciles"] = v.PReconciles;
  opt("pFinishedBy", v.PFinishedBy);
  opt("pFinishedAt", v.PFinishedAt);
  j["lost"] = r2(v.Lost);
  j["lost12"] = r2(v.Lost12);
  j["recover"] = r2(v.Recover);
}

void to_json(base::Json& j, const reconOut& v) {
  j = Json::object();
  j["company"] = v.Company;
  j["db"] = v.DB;
  j["homeCurrency"] = v.HomeCur;
  j["month"] = v.Month;
  j["periodFrom"] = v.PeriodFrom;
  j["periodTo"] = v.PeriodTo;
  j["category"] = v.Category;
  j["categoryNote"] = v.CategoryNote;
  j["returnDue"] = v.ReturnDue;
  j["paymentDue"] = v.PaymentDue;
  j["byCurrency"] = Json::array();
  for (const reconCur& c : v.ByCurrency) j["byCurrency"].push_back(c);
  j["trackFrom"] = v.TrackFrom;
  j["return"] = Json{{"sales", r2(v.Return.Sales)}, {"vat", r2(v.Return.VAT)}};
  j["returnSaved"] = v.ReturnSaved;
  j["a"] = r2(v.A);
  j["b"] = r2(v.B);
  j["diff"] = r2(v.Diff);
  j["unfiscalised"] = r2(v.Unfiscalised);
  // An empty list leaves as [] and not as null, so the page can loop over every list without a
  // test.
  auto list = [](const auto& xs) {
    Json a = Json::array();
    for (const auto& x : xs) a.push_back(x);
    return a;
  };
  j["invoices"] = list(v.Invoices);
  j["carried"] = list(v.Carried);
  j["creditNotes"] = list(v.CreditNotes);
  j["notes"] = list(v.Notes);
  j["carriedCN"] = list(v.CarriedCN);
  j["purchases"] = list(v.Purchases);
  j["carriedP"] = list(v.CarriedP);
  j["lostBy"] = list(v.LostBy);
  j["ptable"] = v.PTable;
  j["pnote"] = v.PNote;
  j["cnReasons"] = list(v.CNReasons);
  j["pReasons"] = list(v.PReasons);
  j["opening"] = list(v.Opening);
  j["openingLocked"] = v.OpeningLocked;
}

Status readReconReq(std::string_view body, reconReq& q) {
  return decodeJson(body, [&](const Json& j) -> Status {
    // A body that is not an object leaves q empty, and runRecon refuses it at the latest for the
    // missing month.
    if (!j.is_object()) return {};
    for (auto [key, out] : {std::pair{"db", &q.DB}, std::pair{"month", &q.Month}, std::pair{"trackFrom", &q.TrackFrom},
                            std::pair{"category", &q.Category}, std::pair{"currency", &q.Currency},
                            std::pair{"section", &q.Section}, std::pair{"format", &q.Format}})
      TRY(readText(j, key, *out));
    TRY(readMarks(j, "marks", q.Marks));
    TRY(readMarks(j, "pmarks", q.PMarks));
    // Return, Finish, PTable, Opening and Email stay unset when absent or null, which means "leave
    // as it is". A value that is present but empty does count: "ptable": "" clears the table name
    // and "opening": [] removes the stored items.
    if (const Json* v = base::FindKey(j, "return"); v && !v->is_null()) {
      reconReturn r;
      TRY(base::FromJson(*v, r));
      q.Return = r;
    }
    if (const Json* v = base::FindKey(j, "finish"); v && !v->is_null()) {
      reconFinish f;
      TRY(base::FromJson(*v, f));
      q.Finish = f;
    }
    if (const Json* v = base::FindKey(j, "ptable"); v && !v->is_null()) {
      std::string t;
      TRY(readText(j, "ptable", t));
      q.PTable = t;
    }
    if (const Json* v = base::FindKey(j, "opening"); v && !v->is_null()) {
      if (!v->is_array()) return base::Err("the value of \"opening\" has the wrong type");
      // The items are collected apart and moved into q only when the whole list has been read.
      std::vector<openItem> items;
      for (const Json& it : *v) {
        openItem o;
        TRY(base::FromJson(it, o));
        items.push_back(std::move(o));
      }
      q.Opening = std::move(items);
    }
    if (const Json* v = base::FindKey(j, "email"); v && !v->is_null()) {
      emailReq e;
      TRY(base::FromJson(*v, e));
      // Checked while reading, so a request with a bad e-mail part is refused before the run
      // starts.
      TRY(checkEmailReq(e));
      q.Email = std::move(e);
    }
    return {};
  });
}

// Key of the main record, which holds everything but the ticks. The tick parts add "|" and a month
// or "earlier" to it, as in VATRECON.ABC|2024-03.
std::string reconKey(std::string_view db) { return "VATRECON." + base::ToUpper(base::TrimView(db)); }
// The form in which sales ticks are stored and looked up: " inv-12" and "INV-12" are one invoice.
// Currencies, tabs and categories from a request go through it too.
std::string normInv(std::string_view text) { return base::ToUpper(base::TrimView(text)); }

// Any text other than A, B or C, including an empty one, gets the last note. The text also goes
// into the export through categoryLine.
std::string categoryNote(std::string_view category) {
  std::string c = base::ToUpper(category);
  if (c == "A") return "Category A: two-monthly, periods ending January, March, May, July, September and November";
  if (c == "B") return "Category B: two-monthly, periods ending February, April, June, August, October and December";
  if (c == "C") return "Category C: monthly";
  return "VAT category not set: treated as monthly. Choose the company's category.";
}

// ---- the stored record and its tick parts ------------------------------------------------------

std::string reconPartKey(std::string_view db, std::string_view part) { return reconKey(db) + "|" + std::string(part); }

namespace {

// A part key's part: a month YYYY-MM or "earlier"; empty for any other key.
std::string partOf(std::string_view key, std::string_view mainKey) {
  // The character after the main key must be the bar, so with VATRECON.ABC a key of company ABCD
  // is not taken for a part. The length test comes first: it keeps the index in range and refuses
  // a key that ends at the bar.
  if (key.size() <= mainKey.size() + 1 || !key.starts_with(mainKey) || key[mainKey.size()] != '|') return {};
  std::string part(key.substr(mainKey.size() + 1));
  if (part == kEarlierTicks || parseMonth(part)) return part;
  return {};
}

// Months in order after "earlier".
std::vector<const std::string*> layerOrder(const std::map<std::string, reconTicks>& parts) {
  // The pointers refer to the keys of the map passed in, so they hold only as long as that map
  // lives and keeps its entries.
  std::vector<const std::string*> out;
  if (auto e = parts.find(std::string(kEarlierTicks)); e != parts.end()) out.push_back(&e->first);
  // The map is sorted by text, which for YYYY-MM is the order of time. "earlier" would sort after
  // the digits, which is why it is taken out and put first above.
  for (const auto& [part, _] : parts)
    if (part != kEarlierTicks) out.push_back(&part);
  return out;
}

// A later layer wins over the ones before it. A cleared mark is not copied but removes the key, so
// a month's part can take back a tick that still lies in an older layer.
void layOver(std::map<std::string, fiscalMark>& into, const std::map<std::string, fiscalMark>& from) {
  for (const auto& [key, m] : from) {
    if (m.cleared()) into.erase(key);
    else into[key] = m;
  }
}

}  // namespace

// Puts the record together as the rest of the code sees it: the ticks in main at the bottom, then
// "earlier", then the months from old to new. If two months hold the same document, the newer one
// counts. The stored parts stay unchanged.
reconStore reconStored::view() const {
  reconStore v = main;
  for (const std::string* part : layerOrder(parts)) {
    const reconTicks& t = parts.at(*part);
    layOver(v.Marks, t.Marks);
    layOver(v.PMarks, t.PMarks);
  }
  return v;
}

Result<reconStored> readRecon(const std::map<std::string, std::string>& settings, std::string_view db) {
  const std::string mainKey = reconKey(db);
  reconStored out;
  // Keys that are neither the main record nor a valid part are passed over. An empty text counts
  // as absent, since that is how reconWrites stores a part without ticks.
  for (const auto& [key, text] : settings) {
    if (text.empty()) continue;
    if (key == mainKey) {
      // A record that cannot be decoded fails the whole read. Going on with an empty one would let
      // the next save replace it.
      out.main = TRY(decodeRecord<reconStore>(text, "VAT reconciliation"));
    } else if (std::string part = partOf(key, mainKey); !part.empty()) {
      out.parts[part] = TRY(decodeRecord<reconTicks>(text, "VAT reconciliation ticks of " + part));
    }
  }
  return out;
}

// Turns an edited view back into settings. It compares the view with the one before the edit, puts
// each changed tick into the part of its month and returns only the settings whose text differs
// from what is stored. So two sessions that tick in different months write different parts.
// monthOf may answer with an empty text for a document it does not know; fallback is the month
// used when no part holds the tick either.
settingWrites reconWrites(const std::map<std::string, std::string>& settings, const reconStored& old,
                          const reconStore& view, std::string_view db,
                          const std::function<std::string(bool purchase, const std::string& key)>& monthOf,
                          const std::string& fallback) {
  std::map<std::string, reconTicks> parts = old.parts;
  // The ticks of an earlier version's record move to "earlier", under what is there already.
  if (!old.main.Marks.empty() || !old.main.PMarks.empty()) {
    reconTicks& e = parts[std::string(kEarlierTicks)];
    // emplace leaves an existing entry alone. "earlier" lies over main in the view, so what it
    // already says about a document must stay in force.
    for (const auto& [key, m] : old.main.Marks) e.Marks.emplace(key, m);
    for (const auto& [key, m] : old.main.PMarks) e.PMarks.emplace(key, m);
  }
  // Taken from old and not from the moved parts. Both give the same view, as the move keeps the
  // order of the layers.
  const reconStore before = old.view();
  auto place = [&](bool purchase, const std::map<std::string, fiscalMark>& was,
                   const std::map<std::string, fiscalMark>& now) {
    auto ticksOf = [&](reconTicks& t) -> std::map<std::string, fiscalMark>& { return purchase ? t.PMarks : t.Marks; };
    std::set<std::string> keys;
    for (const auto& [key, _] : was) keys.insert(key);
    for (const auto& [key, _] : now) keys.insert(key);
    for (const std::string& key : keys) {
      auto w = was.find(key), n = now.find(key);
      // An unchanged tick stays in the part where it is, even if its document now has another
      // month; it moves only with the next edit.
      if (w != was.end() && n != now.end() && w->second == n->second) continue;
      if (w == was.end() && n == now.end()) continue;
      // The document's own month comes first, then a month's part that already holds the tick,
      // then the fallback. If several parts hold it, the loop ends on the latest month, which is
      // the one the view shows.
      std::string target = monthOf(purchase, key);
      if (target.empty())
        for (auto& [part, t] : parts)
          if (part != kEarlierTicks && ticksOf(t).contains(key)) target = part;
      if (target.empty()) target = fallback;
      // One month's part holds a document's tick; a date moved in Klipboard moves it along.
      for (auto& [part, t] : parts)
        if (part != kEarlierTicks && part != target) ticksOf(t).erase(key);
      // Creates the month's part when this is its first tick. It must come after the loop above,
      // as adding to the map there would disturb the walk over it.
      auto& into = ticksOf(parts[target]);
      if (n != now.end()) {
        into[key] = n->second;
      } else if (auto e = parts.find(std::string(kEarlierTicks)); e != parts.end() && ticksOf(e->second).contains(key)) {
        // A removed tick that is still in "earlier" leaves a blank mark in the month's part.
        // Erasing it there would let the old tick show again, since "earlier" is not changed here.
        into[key] = fiscalMark{};
      } else {
        into.erase(key);
      }
    }
  };
  place(false, before.Marks, view.Marks);
  place(true, before.PMarks, view.PMarks);

  settingWrites out;
  // A setting that does not exist counts as empty, so a part without ticks that was never stored
  // causes no write.
  auto write = [&](const std::string& key, std::string text) {
    auto it = settings.find(key);
    if ((it == settings.end() ? std::string() : it->second) != text) out.emplace_back(key, std::move(text));
  };
  // Every part is offered, also those that no longer hold ticks: they are written as an empty
  // text, which readRecon skips.
  for (const auto& [part, t] : parts)
    write(reconPartKey(db, part), t.Marks.empty() && t.PMarks.empty() ? std::string() : base::DumpJson(Json(t)));
  // The main record keeps the first tracked month, returns, finished marks and opening items. Its
  // ticks are dropped, as they now live in the parts.
  reconStore main = view;
  main.Marks.clear();
  main.PMarks.clear();
  write(reconKey(db), base::DumpJson(Json(main)));
  return out;
}

// ---- what a request changes ------------------------------------------------------------------

Result<bool> applyRecon(reconStore& st, const reconReq& q, const base::Civil& F, const std::string& M,
                        const std::string& by, const std::string& at) {
  // Works on st alone, so runRecon can apply the same request twice: first to a copy for the run,
  // then to the record as it stands at the moment of saving. The result says whether there is
  // anything to save. After an error st may be half changed and must be thrown away.
  bool changed = false;
  // Kept from before the first change, because the test further down needs to know whether the
  // request named a month other than the stored one.
  const std::string stored = st.TrackFrom;
  // A month that cannot be read is ignored and not refused, so the stored one stays.
  if (!q.TrackFrom.empty() && q.TrackFrom != stored && parseMonth(q.TrackFrom)) {
    st.TrackFrom = q.TrackFrom;
    changed = true;
  }
  // A run for a period before the first tracked month moves that month back, unless the request
  // names another month itself.
  std::string fm = plan::MonthKey(F);
  // With 2024-03 stored, a run for 2024-01 that names no month moves the start back to 2024-01. If
  // the request names 2024-02 itself, that month stands. Month keys compare correctly as text.
  if (st.TrackFrom.empty() || ((q.TrackFrom.empty() || q.TrackFrom == stored) && fm < st.TrackFrom)) {
    st.TrackFrom = fm;
    changed = true;
  }
  if (q.PTable) {
    std::string t = base::Trim(*q.PTable);
    if (t != st.PTable) {
      st.PTable = t;
      changed = true;
    }
  }
  if (q.Opening) {
    // Any opening list is refused while a reconciliation of any month is finished, even one equal
    // to the stored items.
    if (!st.Finished.empty())
      return base::Err("The opening items are locked because a reconciliation has been marked finished. Reopen it "
                       "first to change them");
    // Checked against the first tracked month as the lines above left it, so this step has to
    // follow them.
    std::vector<openItem> items = TRY(checkOpening(*q.Opening, st.TrackFrom, ""));
    for (openItem& it : items) {
      // Items are matched by ID. One whose compared fields are all equal keeps its author and
      // time; otherwise it counts as entered now by this user.
      auto old = std::find_if(st.Opening.begin(), st.Opening.end(), [&](const openItem& o) { return o.ID == it.ID; });
      if (old != st.Opening.end() && old->Date == it.Date && old->Ref == it.Ref && old->Currency == it.Currency &&
          old->Amount == it.Amount && old->VAT == it.VAT && old->Reason == it.Reason) {
        it.By = old->By;
        it.At = old->At;
      } else {
        it.By = by;
        it.At = at;
      }
    }
    st.Opening = std::move(items);
    changed = true;
  }
  for (const reconMarkQ& m : q.PMarks) {
    std::string key = base::ToUpper(base::TrimView(m.ID));
    // A key that is only the bar has nothing on either side of it and names no document.
    if (key.empty() || key == "|") continue;
    changed |= storeMark(st.PMarks, key, m.Mark, by, at);
  }
  for (const reconMarkQ& m : q.Marks) {
    std::string key = normInv(m.ID);
    if (key.empty()) continue;
    changed |= storeMark(st.Marks, key, m.Mark, by, at);
  }
  if (q.Return) {
    // Return figures are kept per period, then currency, then section: "2024-03", "2024-03|USD",
    // "2024-03|USD|CN". Without a currency the section is not looked at, and any section other
    // than CN or P means sales. reconFill reads the first two forms.
    std::string key = M;
    std::string cur = normInv(q.Currency);
    if (!cur.empty()) {
      key += "|" + cur;
      std::string sec = normInv(q.Section);
      if (sec == "CN" || sec == "P") key += "|" + sec;
    }
    st.Returns[key] = *q.Return;
    changed = true;
  }
  return changed;
}

// Marks one currency and tab of the period as finished, or open again. It relies on the figures in
// o, so it may run only after the whole answer has been filled. Nothing in st changes when it
// returns an error.
Status applyFinish(reconStore& st, const reconOut& o, const reconFinish& f, const std::string& by,
                   const std::string& at) {
  std::string cur = normInv(f.Cur);
  auto c = std::find_if(o.ByCurrency.begin(), o.ByCurrency.end(),
                        [&](const reconCur& x) { return base::SameCurrency(x.Cur, cur); });
  // Applies to reopening as well: the currency must have a group in this period.
  if (c == o.ByCurrency.end()) return base::Fail("there are no {} invoices in this period", cur);
  std::string key = o.Month + "|" + cur;
  std::string tab = normInv(f.Tab);
  if (tab == "CN" || tab == "P") key += "|" + tab;
  // Reopening needs no agreeing figures, and erasing a key that is not there changes nothing.
  if (!f.Done) {
    st.Finished.erase(key);
    return {};
  }
  if (tab == "CN" && !c->CNReconciles)
    return base::Fail("The {} credit notes do not agree yet: the unfiscalised credit notes must equal c - d, and the "
                      "credit notes on the return must equal the fiscalised ones",
                      cur);
  if (tab == "P" && !c->PReconciles)
    return base::Fail("The {} purchases do not agree yet: every purchase not in TaRMS needs a reason, and the "
                      "purchases on the return must equal the ticked ones",
                      cur);
  // Any other tab stands for the sales reconciliation, with its check; the page never sends one.
  if (tab != "CN" && tab != "P" && !c->Reconciles)
    return base::Fail("The {0} reconciliation does not agree yet: the unfiscalised {0} invoices must equal a - b "
                      "before it can be marked finished",
                      cur);
  st.Finished[key] = reconDone{by, at};
  return {};
}

// ---- the sales step --------------------------------------------------------------------------

void reconFill(reconOut& out, const std::vector<arap::SalesInv>& docs, const base::Civil& F, const reconStore& st) {
  // Dates are compared as ISO text throughout, where the order of the text is the order of time.
  const std::string from = base::IsoDate(F);
  const std::string& home = out.HomeCur;
  double exclSum = 0, vatSum = 0;
  std::map<std::string, reconCur> groups;
  std::vector<std::string> seen;
  // Without a stored tick the document gets a blank mark, so it counts as not fiscalised.
  auto markOf = [&](const std::string& id) {
    auto it = st.Marks.find(normInv(id));
    return it == st.Marks.end() ? fiscalMark{} : it->second;
  };
  for (const arap::SalesInv& d : docs) {
    // The month is the first seven characters of the date; the minimum keeps a shorter or empty
    // date from being read past its end.
    reconInv inv{d, d.Date.substr(0, std::min<size_t>(7, d.Date.size())), markOf(d.ID), false};
    bool ticked = inv.Mark.Fiscalised;
    // The documents read may start before the period. From that earlier time only unticked
    // invoices are listed as carried; ticked ones and credit notes are dropped here, and none of
    // them enters the sums of this period.
    if (d.Date < from) {
      if (!d.CreditNote && !ticked) out.Carried.push_back(std::move(inv));
      continue;
    }
    auto [cur, excl, vat, total] = d.OwnCurrency(home);
    std::string key = base::CurrencyCode(cur);
    // Groups are keyed by the currency code, so different spellings of one currency add up
    // together. The first document met gives the spelling shown.
    auto [g, added] = groups.try_emplace(key);
    if (added) {
      g->second.Cur = cur;
      seen.push_back(key);
    }
    reconCur& c = g->second;
    // Credit notes have their own total and list and stay out of a, b and the invoice count. A
    // currency that has only credit notes still gets a group.
    if (d.CreditNote) {
      c.CreditNotes += total;
      out.CreditNotes.push_back(std::move(inv));
      continue;
    }
    // The sums in out are in home currency, those in c in the document's own. An unticked invoice
    // of 100 USD booked at 2,500 in home currency adds 2,500 to out.A and out.Unfiscalised, but
    // 100 to c.A and c.Unfiscalised, with the 2,500 going to c.Home.
    out.A += d.Total;
    (ticked ? out.B : out.Unfiscalised) += d.Total;
    exclSum += d.Excl;
    vatSum += d.VAT;
    c.Count++;
    c.A += total;
    c.Excl += excl;
    c.VAT += vat;
    c.Home += d.Total;
    (ticked ? c.B : c.Unfiscalised) += total;
    out.Invoices.push_back(std::move(inv));
  }
  out.Diff = out.A - out.B;

  std::string homeKey = base::ToUpper(home);
  // The home currency comes first and the others follow by code. This order carries over to the
  // page and to the columns of the export.
  std::sort(seen.begin(), seen.end(), [&](const std::string& a, const std::string& b) {
    if ((a == homeKey) != (b == homeKey)) return a == homeKey;
    return a < b;
  });
  for (const std::string& key : seen) {
    // The group can be moved out because each key was added to seen only once, when its group was
    // created.
    reconCur c = std::move(groups[key]);
    c.Diff = c.A - c.B;
    // Figures entered for the return win over the invoices' own sums. ReturnSaved tells which of
    // the two is shown, and the export adds a note when nothing was entered.
    if (auto r = st.Returns.find(out.Month + "|" + key); r != st.Returns.end()) {
      c.Return = r->second;
      c.ReturnSaved = true;
    } else {
      c.Return = reconReturn{c.Excl, c.VAT};
    }
    // The sums are binary fractions and may be off in the last digits, so a gap below half a cent
    // counts as equal.
    c.Reconciles = std::fabs(c.Diff - c.Unfiscalised) < 0.005;
    out.ByCurrency.push_back(std::move(c));
  }
  if (auto r = st.Returns.find(out.Month); r != st.Returns.end()) {
    out.Return = r->second;
    out.ReturnSaved = true;
  } else {
    // Before any figures are entered, the return shows the invoices' own sums in home currency,
    // credit notes not included.
    out.Return = reconReturn{exclSum, vatSum};
  }
}

// ---- the run ---------------------------------------------------------------------------------

namespace {

// The first day read: the first tracked month when it lies before F, at most twelve months back
// (cut tells that it was cut there).
base::Civil carryStart(const std::string& trackFrom, const base::Civil& F, bool& cut) {
  cut = false;
  auto tf = parseMonth(trackFrom);
  // An unreadable or empty month, or one that is not before the period, means that nothing is
  // carried and reading starts at F.
  if (!tf || base::IsoDate(*tf) >= base::IsoDate(F)) return F;
  // For a period from March 2024 the limit is March 2023: a first tracked month of November 2022
  // gives 2023-03-01 with cut set, one of June 2023 is used as it is.
  base::Civil limit = addMonths(F, -12);
  if (base::IsoDate(*tf) < base::IsoDate(limit)) {
    cut = true;
    return limit;
  }
  return *tf;
}

// The documents a run reads from Klipboard.
struct reconDocs {
  // S and ptableAsked record what the documents were read with. runRecon compares them with the
  // saved record to decide whether it must read again.
  base::Civil S;
  std::string ptableAsked;
  std::vector<arap::SalesInv> sales;
  std::vector<arap::PurchInv> purchases;
  std::string ptable, pnote;
};

Result<reconDocs> readDocs(const base::Ctx& cx, Client& c, std::string_view db, const base::Civil& S,
                           const base::Civil& T, const std::string& ptable) {
  reconDocs d;
  d.S = S;
  d.ptableAsked = ptable;
  // Sales are essential, so a failure here ends the run. All that can go wrong with the purchases
  // below ends in pnote instead, and the sales side still works.
  d.sales = TRY(arap::SalesInvoices(cx, c.M, db, utcDay(S), utcDay(T)));
  auto table = arap::FindPurchaseTable(cx, c.M, db, ptable);
  if (!table) {
    // Two cases are kept apart: the search itself failed, or it ran and found no table, which
    // comes back as an empty name.
    d.pnote = table.error().text();
  } else if (table->empty()) {
    d.pnote = "VORA Lumeo could not find Klipboard's supplier invoice table in this company. Type its name on the "
              "Purchases tab, or send VORA the table list from Data used.";
  } else {
    d.ptable = *table;
    auto read = arap::PurchaseInvoices(cx, c.M, db, *table, utcDay(S), utcDay(T));
    if (!read) d.pnote = "The purchases could not be read from " + *table + ": " + read.error().text();
    else d.purchases = std::move(*read);
  }
  return d;
}

// The month of each document read and of each opening item, by the key its tick is kept under.
std::function<std::string(bool, const std::string&)> docMonths(const reconDocs& d, const reconStore& st) {
  // The months are copied into shared maps, so the returned function does not depend on d or st
  // and stays valid when they are replaced.
  auto sales = std::make_shared<std::map<std::string, std::string>>();
  auto purchases = std::make_shared<std::map<std::string, std::string>>();
  for (const arap::SalesInv& x : d.sales) (*sales)[normInv(x.ID)] = x.Date.substr(0, std::min<size_t>(7, x.Date.size()));
  for (const arap::PurchInv& x : d.purchases)
    (*purchases)[pKey(x.Supplier, x.ID)] = x.Date.substr(0, std::min<size_t>(7, x.Date.size()));
  for (const openItem& it : st.Opening) {
    // The suffix keeps the tick of an opening item apart from that of a Klipboard document with
    // the same number.
    std::string number = base::Trim(it.Doc) + " (opening)", month = it.Date.substr(0, std::min<size_t>(7, it.Date.size()));
    // An item without a readable month is left out; reconWrites then finds another place for its
    // tick.
    if (!parseMonth(month)) continue;
    if (it.Kind == "P") (*purchases)[pKey(it.Party, number)] = month;
    else (*sales)[normInv(number)] = month;
  }
  // An empty answer means "month not known". A document with a malformed date gives the same
  // answer as one that was not read.
  return [sales, purchases](bool purchase, const std::string& key) {
    const auto& m = purchase ? *purchases : *sales;
    auto it = m.find(key);
    return it == m.end() || !parseMonth(it->second) ? std::string() : it->second;
  };
}

// Stores the category in the company's VAT settings and nothing else: accounts that were never
// chosen stay absent, so that the working papers still suggest them.
Status saveCategory(const base::Ctx& cx, Client& c, const std::string& db, const std::string& category) {
  const std::string key = vatSettingsKey(db);
  return updateSettings(cx, c, key, "the VAT settings",
                        [&](const std::map<std::string, std::string>& stored) -> Result<settingWrites> {
                          Json j = Json::object();
                          // Starts from the record as stored at the moment of saving, so that all
                          // its other fields are written back unchanged.
                          if (auto it = stored.find(key); it != stored.end() && !it->second.empty()) {
                            auto parsed = base::ParseJson(it->second);
                            // Text that cannot be parsed is refused, as writing a new object over
                            // it would lose the accounts.
                            if (!parsed || !parsed->is_object())
                              return base::Err("the stored VAT settings cannot be read - nothing was changed");
                            j = std::move(*parsed);
                          }
                          // An empty list of writes: the category is stored already, for example
                          // by another session.
                          if (const Json* was = base::FindKey(j, "category"); was && *was == category) return settingWrites{};
                          j.erase("category");
                          j["category"] = category;
                          return settingWrites{{key, base::DumpJson(j)}};
                        });
}

// What no reconciliation request can hold; refused before anything is read or stored. A month has
// at most some thousands of documents to tick.
Status checkReconReq(const reconReq& q) {
  // Only sizes, lengths and amounts are limited here. Whether the month can be read, the company
  // exists or the figures agree is decided later in the run.
  TRY(checkCompanyName("company", q.DB));
  for (auto [field, value] : {std::pair{"month", &q.Month}, std::pair{"first tracked month", &q.TrackFrom},
                              std::pair{"category", &q.Category}, std::pair{"currency", &q.Currency},
                              std::pair{"section", &q.Section}, std::pair{"format", &q.Format}})
    TRY(checkName(field, *value, 40));
  // Both kinds of tick share one set of limits, counted separately for each list.
  for (const auto* marks : {&q.Marks, &q.PMarks}) {
    TRY(checkCount("ticks", marks->size(), 20000));
    for (const reconMarkQ& m : *marks) {
      TRY(checkName("document", m.ID, 200));
      TRY(checkName("fiscal number", m.Mark.No, 100));
      TRY(checkName("fiscal date", m.Mark.Date, 40));
      TRY(checkText("reason", m.Mark.Reason, 2000));
    }
  }
  if (q.Return) {
    TRY(checkAmount("sales on the return", q.Return->Sales, 1e15));
    TRY(checkAmount("VAT on the return", q.Return->VAT, 1e15));
  }
  if (q.Finish) {
    TRY(checkName("currency", q.Finish->Cur, 10));
    TRY(checkName("tab", q.Finish->Tab, 40));
  }
  if (q.PTable) TRY(checkName("supplier invoice table", *q.PTable, 128));
  // The meaning of the items, such as dates against the first tracked month, is left to
  // checkOpening in applyRecon.
  if (q.Opening) {
    TRY(checkCount("opening items", q.Opening->size()));
    for (const openItem& o : *q.Opening) {
      for (const std::string* t : {&o.ID, &o.Kind, &o.Doc, &o.Date, &o.Party, &o.Ref, &o.Currency})
        TRY(checkName("opening item", *t, 200));
      TRY(checkText("reason", o.Reason, 2000));
      TRY(checkAmount("opening amount", o.Amount, 1e15));
      TRY(checkAmount("opening VAT", o.VAT, 1e15));
    }
  }
  return {};
}

// The run of both routes; save is false for the export, which changes nothing stored.
Result<reconOut> runRecon(App& app, const Request& r, const reconReq& q0, bool save) {
  TRY(checkReconReq(q0));
  auto c = TRY(app.need());
  auto month = parseMonth(base::TrimView(q0.Month));
  if (!month) return base::Err("choose the month to reconcile");
  base::Ctx cx = ctx(r, 5min);
  // A copy, because the company name is replaced below by the one that oneCompany settles on; all
  // keys are built from that one.
  reconReq q = q0;
  q.DB = TRY(app.oneCompany(cx, *c, q.DB));

  // What is stored is read strictly: a read that fails ends the run, so that the save below never
  // writes an empty record over the ticks.
  plan::VATSettings vs;
  TRY(readJSON(cx, *c, vatSettingsKey(q.DB), "VAT settings", vs));
  reconStored stored = TRY(readRecon(TRY(c->Settings(cx, reconKey(q.DB))), q.DB));
  std::string cat = normInv(q.Category);
  // Only A, B or C, and only if it differs from the stored one, counts as new. It applies to this
  // run at once, since the period depends on it, but is stored only after Klipboard has been read.
  bool newCategory = (cat == "A" || cat == "B" || cat == "C") && cat != vs.Category;
  if (newCategory) vs.Category = cat;
  // F and T bound the VAT period that holds the chosen month. M is taken from its end, so with a
  // two-monthly category both months lead to the same stored returns and finished marks.
  auto [F, T] = plan::VATPeriod(vs.Category, *month);
  const std::string M = plan::MonthKey(T);
  const std::string by = noteBy(app), at = nowText();

  // A first pass on a copy: it refuses a bad request early and gives the first tracked month and
  // table name needed to read the documents.
  reconStore st = stored.view();
  bool changed = TRY(applyRecon(st, q, F, M, by, at));

  // Klipboard is read before anything is stored: a company that cannot be read stores nothing.
  App::CoInfo info = app.coInfo(cx, *c, q.DB);
  bool cut = false;
  reconDocs docs = TRY(readDocs(cx, *c, q.DB, carryStart(st.TrackFrom, F, cut), T, st.PTable));

  if (save && newCategory) TRY(saveCategory(cx, *c, q.DB, cat));
  if (save && changed) {
    // Made from the documents already read, so that the save below does not wait for Klipboard
    // while it works out where the ticks go.
    auto months = docMonths(docs, st);
    TRY(updateSettings(cx, *c, reconKey(q.DB), "the VAT reconciliation",
                       [&](const std::map<std::string, std::string>& now) -> Result<settingWrites> {
                         // The request is applied again to what is stored at this moment, not to
                         // the copy from above. Ticks that another session saved in between are
                         // kept this way.
                         reconStored fresh = TRY(readRecon(now, q.DB));
                         reconStore v = fresh.view();
                         TRY(applyRecon(v, q, F, M, by, at));
                         settingWrites w = reconWrites(now, fresh, v, q.DB, months, M);
                         // From here on the run uses the record as it was written, including the
                         // other sessions' changes.
                         st = std::move(v);
                         return w;
                       }));
    // Another session may have moved the first tracked month or the table in the meantime.
    if (base::Civil S = carryStart(st.TrackFrom, F, cut);
        base::IsoDate(S) != base::IsoDate(docs.S) || st.PTable != docs.ptableAsked)
      docs = TRY(readDocs(cx, *c, q.DB, S, T, st.PTable));
  }

  reconOut out;
  out.Company = info.Name;
  out.DB = q.DB;
  out.HomeCur = info.Currency;
  out.Month = M;
  out.PeriodFrom = base::IsoDate(F);
  out.PeriodTo = base::IsoDate(T);
  out.Category = vs.Category;
  out.CategoryNote = categoryNote(vs.Category);
  out.TrackFrom = st.TrackFrom;
  // Both dates fall in the month after the period: one that ends in December 2024 is due on
  // 2025-01-10 and payable by 2025-01-15.
  base::Civil next = addMonths(T, 1);
  out.ReturnDue = base::IsoDate(base::Civil{next.year, next.month, 10});
  out.PaymentDue = base::IsoDate(base::Civil{next.year, next.month, 15});
  // Called only for cut, since the call further up is made on a save alone and the first tracked
  // month may have changed with it.
  carryStart(st.TrackFrom, F, cut);
  if (cut) out.Notes.push_back("Invoices more than twelve months before this month are not carried forward.");

  // The three fill steps must all be done before the finish below, which reads the currency groups
  // and their Reconciles flags from out.
  reconFill(out, docs.sales, F, st);
  out.PTable = docs.ptable;
  out.PNote = docs.pnote;
  reconFillCNP(out, docs.sales, docs.purchases, st, F);
  addOpening(out, st);

  // Comes last because it depends on the finished figures. Ticks and returns of the same request
  // are saved already, and they stay saved if the finish is refused.
  if (q.Finish) {
    // Tried on a copy first, so that a refused finish never reaches the settings update.
    reconStore check = st;
    TRY(applyFinish(check, out, *q.Finish, by, at));
    if (save) {
      TRY(updateSettings(cx, *c, reconKey(q.DB), "the VAT reconciliation",
                         [&](const std::map<std::string, std::string>& now) -> Result<settingWrites> {
                           reconStored fresh = TRY(readRecon(now, q.DB));
                           // As with the ticks, the change is made on the record of this moment,
                           // while the check uses the figures of this run.
                           reconStore v = fresh.view();
                           TRY(applyFinish(v, out, *q.Finish, by, at));
                           settingWrites w = reconWrites(now, fresh, v, q.DB, docMonths(docs, v), M);
                           st = std::move(v);
                           return w;
                         }));
    } else {
      st = std::move(check);
    }
    // The answer shows the lock as this request left it.
    out.OpeningLocked = !st.Finished.empty();
  }
  // Copies name and time from the stored marks into each currency group, under the same keys that
  // applyFinish writes: month and currency, with "|CN" or "|P" for the other tabs.
  for (reconCur& rc : out.ByCurrency) {
    std::string key = M + "|" + base::ToUpper(rc.Cur);
    if (auto f = st.Finished.find(key); f != st.Finished.end()) rc.FinishedBy = f->second.By, rc.FinishedAt = f->second.At;
    if (auto f = st.Finished.find(key + "|CN"); f != st.Finished.end())
      rc.CNFinishedBy = f->second.By, rc.CNFinishedAt = f->second.At;
    if (auto f = st.Finished.find(key + "|P"); f != st.Finished.end())
      rc.PFinishedBy = f->second.By, rc.PFinishedAt = f->second.At;
  }
  // The oldest carried invoice comes first; being stable, the sort keeps the order of invoices
  // with the same date.
  std::stable_sort(out.Carried.begin(), out.Carried.end(),
                   [](const reconInv& a, const reconInv& b) { return a.Doc.Date < b.Doc.Date; });
  if (out.Invoices.empty() && out.CreditNotes.empty())
    out.Notes.push_back("Klipboard has no sales invoices dated in this month for this company.");
  if (!out.CreditNotes.empty())
    out.Notes.push_back("Credit notes are recognised by a credit note reason code or a negative total. Check the list "
                        "against Klipboard.");
  return out;
}

}  // namespace

// ---- the export's sales tables ---------------------------------------------------------------

std::string periodLabel(const reconOut& o) {
  auto last = parseMonth(o.Month);
  if (!last) return o.Month;
  std::string label = fmt::format("{} {}", kMonths[last->month - 1], last->year);
  auto first = base::ParseIsoDate(o.PeriodFrom);
  if (first && (first->year != last->year || first->month != last->month))
    label = std::string(kMonths[first->month - 1]) + " - " + label;
  return label;
}

// The category note, then the due dates, as one line: the note may end with its own full stop.
std::string categoryLine(const reconOut& o) {
  std::string note = base::Trim(o.CategoryNote);
  if (!note.ends_with('.')) note += '.';
  return note + " Return due " + o.ReturnDue + ", payment due " + o.PaymentDue + ".";
}

// Makes two tables for each currency, its return and its unfiscalised invoices, and then one that
// sets all currencies side by side. The amounts stay in their own currency throughout.
std::vector<export_::Table> reconByCurrencyTables(const reconOut& o, const std::string& label) {
  std::vector<export_::Table> out;
  const std::string catLine = categoryLine(o);
  for (size_t i = 0; i < o.ByCurrency.size(); ++i) {
    const reconCur& c = o.ByCurrency[i];
    export_::Table s;
    s.Title = c.Cur + " return - " + o.Company + " - " + label;
    // Only the first table has the subtitle, so the category and due dates appear once and not
    // again for every currency.
    if (i == 0) s.Subtitle = {"Every figure in " + c.Cur + ", including VAT unless shown otherwise.", catLine};
    s.Headers = {"", c.Cur};
    s.TotalsAsValues = true;
    s.Rows = {{"VAT return: sales (excl. VAT)", c.Return.Sales},
              {"VAT return: output VAT", c.Return.VAT},
              {"Sales invoices journal (a)", c.A},
              {"Fiscalised invoices (b)", c.B},
              {"Difference a - b", c.Diff},
              {"Unfiscalised invoices (must equal a - b)", c.Unfiscalised},
              {"Credit notes (separate schedule, not in a - b)", c.CreditNotes},
              {"Reconciles", c.Reconciles ? "Yes: a - b equals the unfiscalised invoices"
                                          : "No: a - b does not equal the unfiscalised invoices"},
              {"Finished", finishedText(c.FinishedBy, c.FinishedAt)}};
    if (!c.ReturnSaved)
      s.Notes.push_back("The " + c.Cur + " return figures are the invoices' own; the return's figures have not been entered.");
    out.push_back(std::move(s));

    export_::Table l;
    l.Title = "Unfiscalised " + c.Cur + " invoices";
    l.Landscape = true;
    l.Headers = {"Month", "Invoice", "Date invoiced", "Customer", "Amount " + c.Cur, "Date fiscalised", "Reason for delay"};
    // Skips invoices of other currencies, so both loops below can pass their whole list.
    auto add = [&](const reconInv& v) {
      if (!base::SameCurrency(curOf(v.Doc, o.HomeCur), c.Cur)) return;
      l.Rows.push_back({v.Month, v.Doc.ID, v.Doc.Date, v.Doc.Customer, curTotal(v.Doc, o.HomeCur), v.Mark.Date, v.Mark.Reason});
    };
    for (const reconInv& v : o.Invoices)
      if (!v.Mark.Fiscalised) add(v);
    // Carried invoices need no test of the tick here: reconFill carries only those that are not
    // fiscalised.
    for (const reconInv& v : o.Carried) add(v);
    if (l.Rows.empty()) l.Notes.push_back("None: every " + c.Cur + " invoice is fiscalised.");
    out.push_back(std::move(l));
  }
  export_::Table f;
  f.Title = "Final reconciliation - both currencies";
  f.Subtitle = {"Each currency in its own figures, side by side; nothing is converted."};
  f.TotalsAsValues = true;
  f.Headers = {""};
  for (const reconCur& c : o.ByCurrency) f.Headers.push_back(c.Cur);
  // Adds one row with a value for each currency, walking the groups in the same order as the
  // headers above so that the columns match.
  auto row = [&](const char* name, auto value) {
    export_::CellRow r{name};
    for (const reconCur& c : o.ByCurrency) r.push_back(value(c));
    f.Rows.push_back(std::move(r));
  };
  row("VAT return: sales (excl. VAT)", [](const reconCur& c) { return export_::Cell(c.Return.Sales); });
  row("VAT return: output VAT", [](const reconCur& c) { return export_::Cell(c.Return.VAT); });
  row("Sales invoices journal (a)", [](const reconCur& c) { return export_::Cell(c.A); });
  row("Fiscalised invoices (b)", [](const reconCur& c) { return export_::Cell(c.B); });
  row("Difference a - b", [](const reconCur& c) { return export_::Cell(c.Diff); });
  row("Unfiscalised invoices", [](const reconCur& c) { return export_::Cell(c.Unfiscalised); });
  row("Credit notes (separate)", [](const reconCur& c) { return export_::Cell(c.CreditNotes); });
  row("Reconciles", [](const reconCur& c) { return export_::Cell(c.Reconciles ? "Yes" : "No"); });
  row("Finished", [](const reconCur& c) { return export_::Cell(finishedText(c.FinishedBy, c.FinishedAt)); });
  out.push_back(std::move(f));
  return out;
}

std::vector<export_::Table> reconTables(const reconOut& o) {
  std::vector<export_::Table> out;
  const std::string label = periodLabel(o);
  // The single table is used only when there are no documents or all are in home currency. One
  // foreign currency alone already takes the layout by currency, as its amounts are not in the
  // home currency.
  bool multi = !(o.ByCurrency.empty() || (o.ByCurrency.size() == 1 && base::SameCurrency(o.ByCurrency[0].Cur, o.HomeCur)));
  if (multi) {
    out = reconByCurrencyTables(o, label);
  } else {
    export_::Table s;
    s.Title = "VAT reconciliation - " + o.Company + " - " + label;
    s.Subtitle = {"Sales invoices from Klipboard, including VAT, in " + o.HomeCur + " (all currencies at the rate booked).",
                  categoryLine(o)};
    s.Headers = {"", "Amount"};
    s.TotalsAsValues = true;
    s.Rows = {{"VAT return amount: sales (excl. VAT)", o.Return.Sales},
              {"VAT return amount: output VAT", o.Return.VAT},
              {"Sales invoices journal (a)", o.A},
              {"Fiscalised invoices (b)", o.B},
              {"Difference a - b", o.A - o.B},
              {"Unfiscalised invoices this period (must equal a - b)", o.Unfiscalised}};
    if (!o.ReturnSaved)
      s.Notes.push_back("The VAT return amounts are the invoices' own figures; the return's figures have not been entered.");
    out.push_back(std::move(s));
  }

  export_::Table u;
  u.Title = "Unfiscalised invoices";
  u.Landscape = true;
  u.Headers = {"Month",           "Invoice", "Date invoiced", "Customer", "Currency", "Amount in currency",
               "Amount " + o.HomeCur, "Date fiscalised", "Reason for delay"};
  // Lists both amounts, since this table mixes currencies and only the home amount can be compared
  // between rows.
  auto addU = [&](const reconInv& v) {
    u.Rows.push_back({v.Month, v.Doc.ID, v.Doc.Date, v.Doc.Customer, curOf(v.Doc, o.HomeCur), curTotal(v.Doc, o.HomeCur),
                      v.Doc.Total, v.Mark.Date, v.Mark.Reason});
  };
  for (const reconInv& v : o.Invoices)
    if (!v.Mark.Fiscalised) addU(v);
  for (const reconInv& v : o.Carried) addU(v);
  if (u.Rows.empty()) u.Notes.push_back("None: every invoice is fiscalised.");
  out.push_back(std::move(u));

  export_::Table s;
  s.Title = "Sales invoices - " + label;
  s.Landscape = true;
  s.Headers = {"Invoice", "Date", "Customer", "Currency", "Amount in currency", "Amount " + o.HomeCur, "Fiscalised",
               "Fiscal invoice no."};
  for (const reconInv& v : o.Invoices)
    s.Rows.push_back({v.Doc.ID, v.Doc.Date, v.Doc.Customer, curOf(v.Doc, o.HomeCur), curTotal(v.Doc, o.HomeCur),
                      v.Doc.Total, v.Mark.Fiscalised ? "Yes" : "No", v.Mark.No});
  // One cell for each of the eight headers. The column in own currency has no total because its
  // rows may be in different currencies; the home column shows the journal total (a).
  s.Totals = export_::CellRow{"Total (a)", "", "", "", export_::Cell(), o.A, "", ""};
  out.push_back(std::move(s));

  for (export_::Table& t : reconCNPTables(o, label)) out.push_back(std::move(t));
  // The general notes go under whichever table is last. There is always one, as two tables were
  // added above, but the reference would not survive another push_back.
  std::vector<std::string>& notes = out.back().Notes;
  for (const std::string& n : o.Notes) notes.push_back(n);
  notes.push_back("Fiscalised means ticked in VORA Lumeo by the company; VORA Lumeo does not read the fiscal device. "
                  "Working papers to support the VAT return, not tax advice.");
  return out;
}

// ---- the routes ------------------------------------------------------------------------------

void App::vatReconRoutes(const Reg& reg) {
  // The page uses this one route for showing and for changing: whatever the request carries is
  // applied and stored, and the answer is the whole reconciliation after it.
  reg("vat/recon", [this](Request& r) -> Result<Json> {
    reconReq q;
    TRY(readReconReq(r.body, q));
    return Json(TRY(runRecon(*this, r, q, true)));
  });
  reg("vat/recon/export", [this](Request& r) -> Result<Json> {
    reconReq q;
    TRY(readReconReq(r.body, q));
    // An export shows what is stored and writes nothing but its file: what the request would
    // change stays out of it.
    q.Marks.clear();
    q.PMarks.clear();
    q.Return.reset();
    q.TrackFrom.clear();
    q.Category.clear();
    q.PTable.reset();
    q.Opening.reset();
    q.Finish.reset();
    // With save false nothing is stored. applyRecon may still set the first tracked month for a
    // period before it, but only in the copy used for this export.
    reconOut o = TRY(runRecon(*this, r, q, false));
    // Format and e-mail are the parts of the request, besides company and month, that still count
    // here; without an e-mail part a null pointer is passed.
    return exportTables(reconTables(o), "VAT reconciliation " + o.Company + " " + o.Month, q.Format,
                        q.Email ? &*q.Email : nullptr);
  });
}

}  // namespace lumeo::server

// The "Liquidity statement" tab of the Treasury Position screen: the statement of a company and
// day with the receivables and payables ageing, what the user types into it (remarks by line, the
// shareholder-loan lines, the day's adjustments and the notes under each section heading), and the
// statement saved or e-mailed as a document.
#include <algorithm>

#include "arap/arap.h"
#include "base/strings.h"
#include "export/exkit.h"
#include "export/liquidity.h"
#include "server/app.h"
#include "server/position_req.h"
#include "server/report.h"

namespace lumeo::server {
using namespace std::chrono_literals;

namespace {

// The statement as the page sends it back. A member of the wrong type fails the request.
Status liquidityFrom(const Json& j, position::Liquidity& q) {
  if (!j.is_object()) return base::Fail("bad request: liq is not a statement");
  try {
    // The first member that fails throws and ends the reading, which leaves q partly filled. The
    // caller therefore reads into a separate value and moves it on only after success.
    auto get = [&](std::string_view key, auto& target) {
      base::ReadMemberOrThrow(j, key, target);
    };
    get("database", q.Database);
    get("company", q.Company);
    get("title", q.Title);
    get("letterhead", q.Letterhead);
    get("currency", q.Currency);
    get("date", q.Date);
    get("compareDate", q.CompareDate);
    get("weekFrom", q.WeekFrom);
    get("dormantFrom", q.DormantFrom);
    get("rows", q.Rows);
    get("remarks", q.Remarks);
    get("adjust", q.Adjust);
    get("wcToday", q.WCToday);
    get("wcPrevious", q.WCPrevious);
    get("adjusted", q.Adjusted);
    get("negative", q.Negative);
    get("dormant", q.Dormant);
    get("revenue", q.Revenue);
    get("loans", q.Loans);
    get("loanLines", q.LoanLines);
    get("drivers", q.Drivers);
    get("driversOk", q.DriversOK);
    get("notes", q.Notes);
    get("groupNotes", q.GroupNotes);
    get("fxKnown", q.FXKnown);
    get("fxHeld", q.FXHeld);
    // The two ageings are read only when they are objects; absent or null, they keep their default
    // values.
    if (const Json* v = base::FindKey(j, "ageing"); v && v->is_object()) q.Ageing = v->get<position::Ageing>();
    if (const Json* v = base::FindKey(j, "payables"); v && v->is_object()) q.Payables = v->get<position::Ageing>();
  } catch (const base::detail::FieldTypeError& e) {
    return base::Fail("bad request: liq: {}", e.what());
  } catch (const std::exception&) {
    return base::Err("bad request: liq is not a statement");
  }
  return {};
}

// The setting of exactly that key, written as JSON.
Status store(const posCall& call, const std::string& key, const Json& value) {
  return call.client->SetSettings(call.ctx, {{key, base::DumpJson(value)}});
}

// The match is exact, so callers bring the code to upper case first.
bool isSection(const std::string& code) {
  return std::find(position::Sections.begin(), position::Sections.end(), code) != position::Sections.end();
}

// Changes the remarks and loan lines by compare-and-set against what is stored now, so that what
// another session saved meanwhile stays. A stored value that cannot be read is an error: saving
// over it would lose it.
Status changeLiqSettings(const posCall& call, position::Settings& s, const std::string& db,
                         const std::function<void(position::LiqSettings&)>& change) {
  // The change is applied to the text that UpdateSetting hands in, so it must build on saved and
  // not on anything read earlier in the request.
  return position::UpdateSetting(
      call.ctx, s, position::LiqSettingsKey(db), "the liquidity remarks and loan lines",
      [&](const std::string& text) -> Result<std::optional<std::string>> {
        position::LiqSettings saved;
        // No stored text means starting from empty settings. Any other text must parse, be an
        // object and convert, or the save stops before change runs.
        if (!text.empty()) {
          auto j = base::ParseJson(text);
          if (!j || !j->is_object() || !base::FromJson(*j, saved))
            return base::Err("the saved remarks and loan lines cannot be read - nothing was changed");
        }
        change(saved);
        return std::optional<std::string>(base::DumpJson(Json(saved)));
      });
}

// Save names one of four kinds. Adjustments and notes belong to a day and replace what that day
// had; remarks and loan lines belong to the database, need no date and are merged into the stored
// value.
Result<Json> saveInputs(const posReq& q, const posCall& call) {
  auto st = TRY(call.client->Store());
  posSettings s(*st);
  // A blank date is refused before posDate sees it, so a save for a day needs a date given
  // outright.
  auto day = [&](const char* message) -> Result<base::Civil> {
    if (base::TrimView(q.Date).empty()) return base::Fail("{}", message);
    auto d = posDate(q.Date, {});
    if (!d) return base::Fail("{}", message);
    return *d;
  };
  if (q.Save == "adjust") {
    base::Civil d = TRY(day("choose the date the adjustments are for"));
    std::vector<position::Adjustment> kept;
    for (const auto& a : q.Adjust) {
      std::string label = base::Trim(a.Label);
      // Rows without a label, with one over 120 bytes or with a zero amount are left out, and the
      // limit below counts what remains: 35 rows of which 6 are blank leave 29 and pass.
      if (label.empty() || label.size() > 120 || a.Amount == 0) continue;
      kept.push_back({label, a.Amount});
    }
    if (kept.size() > 30) return base::Fail("at most 30 adjustments a day");
    // The whole list for the day is replaced; when no row remains, JSON null is stored instead of
    // an empty list.
    TRY(store(call, position::AdjustKey(q.Database, d), kept.empty() ? Json(nullptr) : Json(kept)));
  } else if (q.Save == "groups") {
    base::Civil d = TRY(day("choose the date the notes are for"));
    std::map<std::string, std::string> notes;
    for (const auto& [k, v] : q.Remarks) {
      std::string code = base::ToUpper(base::Trim(k)), note = base::Trim(v);
      // Since the map is stored whole, leaving a blank note out is what removes it.
      if (note.empty() || !isSection(code)) continue;
      if (note.size() > 2000) return base::Fail("a note can be at most 2,000 characters");
      notes[code] = note;
    }
    TRY(store(call, position::GroupNotesKey(q.Database, d), Json(notes)));
  } else if (q.Save == "remarks") {
    // The remarks sent are those changed: a blank one takes that line's remark away; the lines
    // not sent keep theirs.
    TRY(changeLiqSettings(call, s, q.Database, [&](position::LiqSettings& saved) {
      for (const auto& [k, v] : q.Remarks) {
        std::string remark = base::Trim(v);
        // A remark over 300 bytes meets neither branch, so the line keeps the one it had.
        if (remark.empty()) saved.Remarks.erase(k);
        else if (remark.size() <= 300) saved.Remarks[k] = remark;
      }
    }));
  } else if (q.Save == "loans") {
    // Trimmed, without blanks or repeats, in the order sent.
    std::vector<std::string> chosen;
    for (const auto& l : q.LoanLines)
      if (std::string t = base::Trim(l); !t.empty() && std::find(chosen.begin(), chosen.end(), t) == chosen.end())
        chosen.push_back(t);
    TRY(changeLiqSettings(call, s, q.Database, [&](position::LiqSettings& saved) {
      // A request that does not say which lines were ticked on screen replaces the whole list.
      if (!q.ShownLoanLines) {
        saved.LoanLines = chosen;
        return;
      }
      // Only the lines this user ticked or unticked change; the others stay as stored.
      auto in = [](const std::vector<std::string>& list, const std::string& x) {
        return std::find(list.begin(), list.end(), x) != list.end();
      };
      std::vector<std::string> shown;
      for (const auto& l : *q.ShownLoanLines) shown.push_back(base::Trim(l));
      // With A, B, C stored, A, B shown and B, D chosen, A was unticked and goes, C was never
      // shown and stays, and D is new and is added, giving B, C, D. Had another session removed B
      // meanwhile, it would not come back, because it is in shown.
      std::erase_if(saved.LoanLines, [&](const std::string& x) { return in(shown, x) && !in(chosen, x); });
      for (const std::string& x : chosen)
        if (!in(shown, x) && !in(saved.LoanLines, x)) saved.LoanLines.push_back(x);
    }));
  } else {
    return base::Fail("nothing to save");
  }
  return Json{{"ok", true}};
}

}  // namespace

// Loads one side of the ledger and condenses it for the statement. A failure becomes a note in an
// otherwise empty ageing, so the statement still appears when the ledger cannot be read.
position::Ageing App::liqLedger(const Request& r, std::string_view side, std::string_view db, bool payables,
                                std::string_view asAt) {
  std::string label = payables ? "Payables" : "Receivables";
  position::Ageing a;
  arap::Ledger l;
  // The lambda gives TRY a Status to return, which brings each early failure to the single check
  // below.
  Status st = [&]() -> Status {
    auto c = TRY(need());
    TRY(checkDB(db));
    std::string name = companyName(r, *c, db);
    base::Ctx cx = ctx(r, 300s);
    // A store that cannot be had does not stop the load; a null pointer is passed in its place.
    auto store = c->Store();
    auto loaded = arap::Load(cx, c->M, store ? store->get() : nullptr, db, name, side, asAtParam(asAt), l);
    cx.Cancel();
    return loaded;
  }();
  if (!st) {
    a.AsAt = std::string(asAt);
    a.Note = label + " ageing not shown: " + st.error().text();
    return a;
  }
  a.AsAt = l.AsAt;
  a.Currency = l.HomeCur;
  std::copy(l.Totals.begin(), l.Totals.end(), a.Totals.begin());
  a.Total = l.Total;

  // The summary is taken from the items of every party, before the list is cut to 30, so it also
  // covers those folded into the last row.
  std::vector<position::AgeItem> items;
  for (const auto& p : l.Parties)
    for (const auto& it : p.Items) items.push_back({p.Account, int(it.DaysOver), it.OpenBase});
  a.Summary = position::Summarise(items);

  std::vector<const arap::Party*> parties;
  for (const auto& p : l.Parties) parties.push_back(&p);
  // Largest total first, with equal totals in ledger order. The sort works on the ledger's own
  // signs, which the negation further down does not touch.
  std::stable_sort(parties.begin(), parties.end(),
                   [](const arap::Party* x, const arap::Party* y) { return x->Total > y->Total; });
  position::AgeRow rest;
  int restCount = 0;
  for (size_t i = 0; i < parties.size(); i++) {
    const arap::Party& p = *parties[i];
    // The cut goes by position in the sorted list: of 34 parties the last four are added up in
    // rest, bucket by bucket, and restCount becomes 4.
    if (i >= 30) {
      restCount++;
      for (size_t b = 0; b < p.Buckets.size(); b++) rest.Buckets[b] += p.Buckets[b];
      rest.Total += p.Total;
      continue;
    }
    // A party that nets to zero gets no row, though its items still count in the summary.
    if (p.Total == 0) continue;
    position::AgeRow row{p.Account, p.Name, {}, p.Total};
    std::copy(p.Buckets.begin(), p.Buckets.end(), row.Buckets.begin());
    a.Rows.push_back(std::move(row));
  }
  if (rest.Total != 0) {
    rest.Name = fmt::format("{} ({})", payables ? "All other suppliers" : "All other customers", restCount);
    a.Rows.push_back(std::move(rest));
  }
  if (!l.Notes.empty()) a.Note = base::Join(l.Notes, " ");

  // Payables are shown as negative amounts, so 500 owed becomes -500. This comes last so that the
  // sums and zero checks above work on ledger signs; any amount added to the ageing must be turned
  // here too.
  if (payables) {
    for (double& x : a.Totals) x = -x;
    a.Total = -a.Total;
    for (auto& b : a.Summary) b.Amount = -b.Amount;
    for (auto& row : a.Rows) {
      for (double& x : row.Buckets) x = -x;
      row.Total = -row.Total;
    }
  }
  return a;
}

void App::liquidityRoutes(const Reg& reg) {
  reg("position/liquidity", [this](Request& r) -> Result<Json> {
    posReq q;
    posCall call = TRY(posClient(r, q));
    // A save ends the request here, before any statement is computed.
    if (!q.Save.empty()) return saveInputs(q, call);

    if (q.Format == "pdf" || q.Format == "xlsx" || q.Email) {
      position::Liquidity liq;
      bool sent = false;
      // The statement the page sends back is preferred, so the document shows the figures the user
      // was looking at. One that cannot be read fails the request.
      if (q.Liq && q.Liq->is_object()) {
        position::Liquidity shown;
        TRY(liquidityFrom(*q.Liq, shown));
        // A statement of another database is set aside, and one is computed for the database asked
        // for.
        if (base::EqualFold(shown.Database, q.Database)) {
          liq = std::move(shown);
          sent = true;
        }
      }
      if (!sent) {
        posDaily d = TRY(posReportLiq(call.ctx, *call.client, q, true));
        liq = std::move(*d.liquidity);
      }
      // The e-mail and both file formats are built from the same tables. When an e-mail is asked
      // for it takes precedence and no file is saved here.
      auto tables = export_::LiquidityTables(liq);
      std::string name = "Liquidity statement " + liq.Date + " - " + export_::nz(liq.Title, liq.Company);
      if (q.Email) return emailTables(tables, name, *q.Email);
      bool xlsx = q.Format == "xlsx";
      std::string bytes = TRY(xlsx ? export_::TablesXLSX(tables) : export_::TablesPDF(tables));
      // The path returned is the one actually written, which carries the time when the plain name
      // was taken. The file is also opened for the user.
      std::string path = TRY(saveExport(name + (xlsx ? ".xlsx" : ".pdf"), bytes, true));
      return Json{{"path", path}};
    }

    posDaily d = TRY(posReportLiq(call.ctx, *call.client, q, true));
    position::Liquidity liq = std::move(*d.liquidity);
    // The ledgers are aged as at the statement's own date, not the date text of the request, so
    // both describe the same day.
    liq.Ageing = liqLedger(r, "AR", q.Database, false, liq.Date);
    liq.Payables = liqLedger(r, "AP", q.Database, true, liq.Date);
    std::vector<std::string> lines;
    for (const auto& row : d.report.Rows)
      if (row.Kind == "L") lines.push_back(row.Label);
    return Json{{"liq", liq},
                {"lines", lines.empty() ? Json(nullptr) : Json(lines)},
                {"warning", d.report.Warning},
                {"newAccounts", d.report.NewAccounts.empty() ? Json(nullptr) : Json(d.report.NewAccounts)}};
  });
}

}  // namespace lumeo::server

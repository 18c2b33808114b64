// The consolidation screen: a statement of several companies with one column per company, the
// intercompany accounts ticked per company taken out of the group figure, and the ticks kept for
// the next run.
#include <optional>

#include <fmt/format.h>

#include "base/strings.h"
#include "export/statement.h"
#include "kdb/definitions.h"
#include "plan/elim.h"
#include "server/app.h"
#include "server/report.h"
#include "stmt/stmt.h"

namespace lumeo::server {
using namespace std::chrono_literals;

namespace {

// IC and Email stay unset when the body leaves them out or sends null. For IC that differs from an
// object: unset makes runCons read the stored ticks, while an object replaces the lists of the
// companies it names.
struct consReq {
  std::string Company, Statement, From, To, Format;
  std::optional<plan::IC> IC;
  std::optional<emailReq> Email;
};

// Parsing and checking share one callback, so decodeJson puts "bad request: " before each failure
// that lacks it.
Status readConsReq(const Request& r, consReq& q) {
  return decodeJson(r.body, [&](const Json& j) -> Status {
    if (!j.is_object()) return base::Err("expected an object, found " + std::string(j.type_name()));
    for (auto [key, out] : {std::pair{"company", &q.Company}, std::pair{"statement", &q.Statement},
                            std::pair{"from", &q.From}, std::pair{"to", &q.To}, std::pair{"format", &q.Format}}) {
      const Json* v = base::FindKey(j, key);
      // An absent or null member leaves the field empty; for the statement and the dates runCons
      // then picks a default.
      if (!v || v->is_null()) continue;
      if (!v->is_string()) return base::Err(fmt::format("the value of \"{}\" has the wrong type", key));
      *out = v->get<std::string>();
    }
    if (const Json* v = base::FindKey(j, "ic"); v && !v->is_null()) {
      if (!v->is_object()) return base::Err("the value of \"ic\" has the wrong type");
      plan::IC ic;
      for (const auto& [company, codes] : v->items()) {
        if (!codes.is_array()) return base::Err(fmt::format("the ticks of {} are not a list", company));
        // The entry is made before its codes are read, so an empty list still counts: on a run it
        // clears the stored ticks of that company, while a company left out keeps them.
        std::vector<std::string>& list = ic[company];
        for (const Json& code : codes) {
          if (!code.is_string()) return base::Err(fmt::format("the ticks of {} are not account codes", company));
          list.push_back(code.get<std::string>());
        }
      }
      q.IC = std::move(ic);
    }
    if (const Json* v = base::FindKey(j, "email"); v && !v->is_null()) {
      emailReq e;
      TRY(base::FromJson(*v, e));
      TRY(checkEmailReq(e));
      q.Email = std::move(e);
    }
    // What no request can hold, refused before anything is read or stored.
    TRY(checkCompanyChoice("company choice", q.Company));
    for (auto [field, value] : {std::pair{"statement", &q.Statement}, std::pair{"format", &q.Format}})
      TRY(checkName(field, *value, 40));
    // Text that is no date passes this check; dayParam turns it down later and a default day takes
    // its place.
    TRY(checkDateRange("first day", q.From));
    TRY(checkDateRange("last day", q.To));
    if (q.IC) {
      TRY(checkCount("companies ticked", q.IC->size()));
      for (const auto& [db, codes] : *q.IC) {
        TRY(checkCompanyName("company ticked", db));
        TRY(checkCount("intercompany accounts", codes.size()));
        for (const std::string& code : codes) TRY(checkName("account code", code, 50));
      }
    }
    return {};
  });
}

struct consOut {
  stmt::Statement Statement;
  plan::ElimResult Elim;
  plan::IC IC;
};
// The run route's Json(...) finds this overload by argument-dependent lookup, so it has to stay in
// the namespace of consOut.
void to_json(Json& j, const consOut& o) {
  j = Json::object();
  j["statement"] = o.Statement;
  j["elim"] = o.Elim;
  j["ic"] = o.IC;
}

// A day written YYYY-MM-DD that exists on the calendar.
std::optional<base::Civil> dayParam(std::string_view text) {
  auto d = base::ParseIsoDate(base::TrimView(text));
  // With 2023-02-30 the day 30 exceeds February's 28, so the result is empty and the caller takes
  // its default instead of failing.
  if (!d || d->day > base::DaysInMonth(d->year, d->month)) return std::nullopt;
  return base::Civil{d->year, d->month, d->day};
}

// The run of both routes; withTicks lets the body's "ic" change the stored ticks.
Result<consOut> runCons(App& app, const Request& r, const consReq& q, bool withTicks) {
  auto c = TRY(app.need());
  base::Ctx cx = ctx(r, 10min);
  std::string company = TRY(app.sanitizeCompany(cx, *c, q.Company));

  plan::IC ticks;
  // The export passes withTicks as false, so an "ic" in its body is checked but not used and the
  // stored ticks apply.
  if (withTicks && q.IC) {
    // A user changes the ticks only of companies they may open; the other companies' ticks stay
    // as stored, also those another session saved meanwhile.
    for (const auto& [db, _] : *q.IC) TRY(app.checkDB(db));
    ticks = TRY(updateJSON<plan::IC>(cx, *c, std::string(plan::kICKey), "intercompany accounts", [&](plan::IC& stored, bool) -> Status {
      // Each named company gets its whole list replaced, not merged: stored A with 100 and 200 and
      // a request of " a" with 300 leave A with 300. Trimming and upper case make both spellings
      // meet in one entry.
      for (const auto& [db, codes] : *q.IC) stored[base::ToUpper(base::TrimView(db))] = codes;
      return {};
    }));
  } else {
    TRY(readJSON(cx, *c, plan::kICKey, "intercompany accounts", ticks));
  }
  // The ticks of companies the user may not open are neither counted nor answered.
  std::erase_if(ticks, [&](const auto& entry) { return !app.checkDB(entry.first); });

  std::string code = base::ToUpper(base::TrimView(q.Statement));
  // An empty or unknown code falls back to IS_KLIP without an error.
  if (code != "BS_IFRS" && code != "IS_IFRS") code = "IS_KLIP";
  base::Civil last;
  if (auto d = dayParam(q.To)) {
    last = *d;
  } else {
    base::Civil t = todayUTC().ToCivil();
    last = base::Civil{t.year, t.month, t.day};
  }
  // The default first day follows the last day's year, not today's: a last day of 2023-03-31 with
  // no first day starts at 2023-01-01.
  base::Civil first = dayParam(q.From).value_or(base::Civil{last.year, 1, 1});

  stmt::Params p;
  p.Statement = code;
  p.Company = company;
  p.Department = "ALL";
  p.Currencies = "ALL";
  p.Columns = "COMPANY";
  p.Detail = 1;
  p.StartDate = base::IsoDate(first);
  p.FinishDate = base::IsoDate(last);
  // The error is only a starting value, overwritten by Fetch. The inner block limits the lease to
  // the fetch, and the result is checked after it, so branding and elimination do not hold the
  // lease.
  Result<stmt::Statement> fetched = base::Err("");
  {
    kdb::Lease lease = TRY(c->Engine(cx));
    fetched = stmt::Fetch(cx, stmt::EngineRunner(*lease), p);
  }
  consOut out;
  out.Statement = TRY(std::move(fetched));
  app.brandStatement(cx, *c, out.Statement);
  out.Elim = plan::Eliminate(out.Statement, ticks, kdb::DefaultTotals(code));
  out.Statement.Title = base::Trim(out.Statement.Title) + (out.Statement.HasTotal()
                                                                ? " - consolidated after intercompany eliminations"
                                                                : " - by company, not consolidated");
  out.IC = std::move(ticks);
  return out;
}

}  // namespace

void App::consolRoutes(const Reg& reg) {
  reg("consol/run", [this](Request& r) -> Result<Json> {
    consReq q;
    TRY(readConsReq(r, q));
    return Json(TRY(runCons(*this, r, q, true)));
  });
  reg("consol/export", [this](Request& r) -> Result<Json> {
    consReq q;
    TRY(readConsReq(r, q));
    consOut o = TRY(runCons(*this, r, q, false));
    const stmt::Statement& s = o.Statement;
    std::string name = "Consolidated " + base::Trim(s.Period);
    auto render = [&](std::string_view format) -> Result<std::string> {
      return format == "pdf" ? export_::StatementPDF(s) : export_::StatementXLSX(s);
    };
    // With an e-mail request the handler ends here: emailFiles gets render as a callback instead
    // of finished bytes, and q.Format is not read.
    if (q.Email) return emailFiles(*q.Email, name, render);
    // A format other than pdf, the empty one included, gives a spreadsheet.
    bool pdf = base::EqualFold(base::TrimView(q.Format), "pdf");
    std::string bytes = TRY(render(pdf ? "pdf" : "xlsx"));
    return Json{{"path", TRY(saveExport(name + (pdf ? ".pdf" : ".xlsx"), bytes, true))}};
  });
}

}  // namespace lumeo::server

// Small steps shared by the report screens: company facts, one JSON value in the own settings,
// the accounts of an income statement, calendar dates, and the text and e-mail members of a request.
#include <fmt/format.h>

#include "base/strings.h"
#include "server/app.h"
#include "server/report.h"

namespace lumeo::server {

Status textMember(const Json& j, const char* key, std::string& out) {
  const Json* v = base::FindKey(j, key);
  if (!v || v->is_null()) return {};
  // The type is tested before the read because get throws on a value that is not a string; a wrong
  // type thus comes back as a Status, with out untouched.
  if (!v->is_string()) return base::Err(fmt::format("the value of \"{}\" has the wrong type", key));
  out = v->get<std::string>();
  return {};
}

// A body that is not an object counts as one without an e-mail and is no error here. The member is
// read into a local value first, so out is set only once both the decoding and the size checks
// have passed.
Status emailMember(const Json& j, std::optional<emailReq>& out) {
  if (!j.is_object()) return {};
  const Json* v = base::FindKey(j, "email");
  if (!v || v->is_null()) return {};
  emailReq e;
  TRY(base::FromJson(*v, e));
  TRY(checkEmailReq(e));
  out = std::move(e);
  return {};
}

Status checkEmailReq(const emailReq& e) {
  // The size_t casts give the tuples one common type, without which the braced list could not be
  // deduced. The first field refused ends the check.
  for (auto [field, value, max] : {std::tuple{"recipients", &e.To, size_t(4000)}, std::tuple{"copies", &e.CC, size_t(4000)},
                                   std::tuple{"subject", &e.Subject, size_t(300)},
                                   std::tuple{"sender name", &e.SenderName, size_t(200)},
                                   std::tuple{"sender address", &e.SenderEmail, size_t(320)},
                                   std::tuple{"mail mode", &e.Mode, size_t(20)}})
    TRY(checkName(field, *value, max));
  TRY(checkText("message", e.Message, 100000));
  return {};
}

App::CoInfo App::coInfo(const base::Ctx& ctx, Client& c, std::string_view db) {
  // These values stand when the company list cannot be read or has no match: the database name as
  // the company name, USD and an empty year start.
  CoInfo info{std::string(db), "USD", {}};
  auto list = c.Companies(ctx);
  if (!list) return info;
  for (const auto& co : *list) {
    if (!base::EqualFold(co.DB, db)) continue;
    info.Name = co.Name;
    // A company listed without a home currency keeps USD.
    if (!co.HomeCur.empty()) info.Currency = co.HomeCur;
    info.YearStart = co.YearStart;
    break;
  }
  return info;
}

std::string App::companyName(const Request& r, Client& c, std::string_view db) {
  base::Ctx cx = ctx(r, std::chrono::seconds(60));
  auto list = c.Companies(cx);
  // The list is already in memory, so the context can end before the search.
  cx.Cancel();
  if (list)
    for (const auto& co : *list)
      if (base::EqualFold(co.DB, db)) return co.Name;
  return std::string(db);
}

bool loadJSONText(const base::Ctx& ctx, kdb::Client& c, std::string_view key, std::string& text) {
  auto all = c.Settings(ctx, key);
  if (!all) return false;
  // Settings selects by prefix, so the answer can hold longer keys as well; only the exact key
  // counts.
  auto it = all->find(std::string(key));
  if (it == all->end() || it->second.empty()) return false;
  text = it->second;
  return true;
}

Status saveJSON(const base::Ctx& ctx, kdb::Client& c, std::string_view key, const base::Json& value) {
  std::string text;
  try {
    // dump throws on text that is not valid UTF-8; the exception becomes an error naming the key,
    // and nothing is stored.
    text = value.dump();
  } catch (const std::exception& e) {
    return base::Fail("could not write the value of {} as JSON: {}", key, e.what());
  }
  return c.SetSettings(ctx, {{std::string(key), text}});
}

Result<std::optional<std::string>> readSetting(const base::Ctx& ctx, kdb::Client& c, std::string_view key) {
  auto all = TRY(c.Settings(ctx, key));
  auto it = all.find(std::string(key));
  if (it == all.end() || it->second.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(it->second));
}

Status updateSettings(const base::Ctx& ctx, kdb::Client& c, std::string_view prefix, std::string_view what,
                      const std::function<Result<settingWrites>(const std::map<std::string, std::string>&)>& change) {
  constexpr int kTries = 10;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    std::map<std::string, std::string> stored = TRY(c.Settings(ctx, prefix));
    settingWrites writes = TRY(change(stored));
    bool lost = false;
    for (const auto& [key, text] : writes) {
      auto it = stored.find(key);
      const std::string& before = it == stored.end() ? std::string() : it->second;
      // Skipping values already in place lets a retry finish. If A was written and B lost in one
      // try, the next try reads the new A, and an unchanged answer for A costs no write.
      if (before == text) continue;
      if (!TRY(c.ClaimSetting(ctx, key, before, text))) {
        // The texts read are out of date now, so the remaining writes are dropped and the next
        // attempt reads afresh.
        lost = true;
        break;
      }
    }
    if (!lost) return {};
  }
  return base::Fail("could not save {}: someone else kept changing it at the same time - try again", what);
}

std::map<std::string, plan::Account> isAccounts(const stmt::Statement& s) {
  std::map<std::string, plan::Account> out;
  if (s.Columns.empty()) return out;
  // The last column serves when none has the key ~TOTAL.
  size_t col = s.Columns.size() - 1;
  for (size_t i = 0; i < s.Columns.size(); i++)
    if (s.Columns[i].Key == "~TOTAL") {
      col = i;
      break;
    }
  for (const auto& row : s.Rows) {
    if (row.Type != "A" || !row.Values || row.Values->size() <= col) continue;
    std::string_view label = row.Label;
    // A label "4000 Sales" with account code 4000 becomes "Sales", the space left over going in
    // the trim.
    if (!row.AccountCode.empty() && label.starts_with(row.AccountCode)) label.remove_prefix(row.AccountCode.size());
    plan::Account& a = out[row.AccountCode];
    a.Code = row.AccountCode;
    a.Name = base::Trim(label);
    a.Line = row.LineCode;
    // An account on several rows is summed, 100 and 50 giving 150, while its name and line come
    // from the last of them.
    a.Month += (*row.Values)[col];
  }
  return out;
}

namespace {
base::Time utcDay(int y, int m, int d) { return base::Time::UTC(base::FromCivil(base::Civil{y, m, d}, 0)); }
}  // namespace

base::Time monthEnd(const base::Time& t) {
  base::Civil c = t.ToCivil();
  return utcDay(c.year, c.month, base::DaysInMonth(c.year, c.month));
}

base::Time monthStart(const base::Time& t) {
  base::Civil c = t.ToCivil();
  return utcDay(c.year, c.month, 1);
}

// The day is the local calendar's, only stamped as UTC: at 01:00 on 5 March in a zone two hours
// ahead this gives 5 March, though UTC is still on the 4th.
base::Time todayUTC() {
  base::Civil c = base::LocalCivil(base::Now());
  return utcDay(c.year, c.month, c.day);
}

base::Time asAtParam(std::string_view text) {
  auto d = base::ParseIsoDate(text);
  // Writing the date back and comparing refuses any text not in exactly the standard form, and the
  // day check refuses 2025-02-30.
  if (d && d->day <= base::DaysInMonth(d->year, d->month) && base::IsoDate(*d) == text)
    return utcDay(d->year, d->month, d->day);
  base::Civil c = base::LocalCivil(base::Now());
  return base::Time::Local(base::FromLocalCivil(base::Civil{c.year, c.month, c.day}));
}

arap::RemindOptions arOptions(const std::map<std::string, std::string>& settings) {
  auto get = [&](const char* k) {
    auto it = settings.find(k);
    return it == settings.end() ? std::string() : it->second;
  };
  arap::RemindOptions o;
  auto min = base::Decimal::Parse(base::Trim(get("AR.MinOverdue")));
  // Only text that does not parse falls back to 1; a stored "0" stays 0.
  o.MinOverdue = min ? *min : base::Decimal::FromInt(1);
  o.TestMode = get("AR.TestMode") == "1";
  o.TestTo = get("AR.TestTo");
  o.InvoiceFolder = get("AR.InvoiceFolder");
  o.StatementNote = get("AR.StatementNote");
  o.AsAt = base::Time::Now();
  return o;
}

Json partyRun::answer(const base::Error* stopped) const {
  // With no lines the member is null, whereas empty sent and failed lists are written as empty
  // arrays.
  Json out{{"lines", lines.empty() ? Json(nullptr) : Json(lines)}, {"path", path}};
  if (email) {
    out["sent"] = sent;
    out["failed"] = failed;
  }
  if (stopped) out["error"] = stopped->text();
  return out;
}

Result<Json> partyRun::stop(const base::Error& e) const {
  // Only lines decides whether anything was done, so a caller must add a line for an account
  // before stopping, or its sent and failed entries are lost with the plain error.
  if (lines.empty()) return std::unexpected(e);
  return answer(&e);
}

}  // namespace lumeo::server

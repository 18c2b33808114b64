// The reminder tabs of Accounts Receivable: the reminder steps, who would get a letter now, the
// manual run for one company (or, for an administrator, every company chosen for background
// sending), and the reminder log.
#include <thread>

#include "agent/agent.h"
#include "arap/remind.h"
#include "base/strings.h"
#include "server/app.h"
#include "server/report.h"
#include "store/store.h"

namespace lumeo::server {
using namespace std::chrono_literals;

namespace {

struct runBody {
  std::string DB;
};
LUMEO_JSON(runBody, LUMEO_FIELD("DB", DB))

// The steps as stored, ordered by days overdue.
Result<Json> storedRules(const base::Ctx& cx, store::Store& st) {
  std::vector<store::Rule> rules = TRY(st.Rules(cx));
  return rules.empty() ? Json(nullptr) : Json(rules);
}

}  // namespace

void App::reminderRoutes(const Reg& reg) {
  reg("ar/rules", [this](Request& r) -> Result<Json> {
    auto c = TRY(need());
    std::shared_ptr<store::Store> st = TRY(c->Store());
    base::Ctx cx = ctx(r, 60s);
    if (r.method == "POST") {
      std::vector<store::Rule> rules;
      auto d = decodeJson(r.body, [&](const Json& j) -> Status {
        TRY(base::FromJson(j, rules));
        // A ladder of steps as the screen edits it: a few, each with a subject line and a letter.
        TRY(checkCount("reminder steps", rules.size(), 100));
        for (const store::Rule& rule : rules) {
          TRY(checkName("subject", rule.Subject, 200));
          TRY(checkText("letter", rule.Body, 100000));
          if (rule.DaysOverdue < 0 || rule.DaysOverdue > 3650)
            return base::Err("bad request: the days overdue of a step must be from 0 to 3650");
        }
        return {};
      });
      if (!d) {
        cx.Cancel();
        return std::unexpected(d.error());
      }
      if (auto saved = st->SaveRules(cx, rules); !saved) {
        cx.Cancel();
        return std::unexpected(saved.error());
      }
    }
    auto out = storedRules(cx, *st);
    cx.Cancel();
    return out;
  });

  reg("ar/preview", [this](Request& r) -> Result<Json> {
    arap::Ledger l;
    auto c = TRY(loadLedger(r, arap::kAR, r.Query("db"), "", l));
    std::shared_ptr<store::Store> st = TRY(c->Store());
    base::Ctx cx = ctx(r, 120s);
    auto finish = [&](Result<Json> v) {
      cx.Cancel();
      return v;
    };
    auto rules = st->Rules(cx);
    if (!rules) return finish(std::unexpected(rules.error()));
    auto ar = c->Settings(cx, "AR.");
    if (!ar) return finish(std::unexpected(ar.error()));
    auto plan = arap::Plan(cx, *st, l, *rules, arOptions(*ar));
    if (!plan) return finish(std::unexpected(plan.error()));
    return finish(plan->empty() ? Json(nullptr) : Json(*plan));
  });

  reg("ar/run", [this](Request& r) -> Result<Json> {
    runBody b;
    TRY(decode(r, b));
    TRY(checkCompanyName("company", b.DB));
    auto c = TRY(need());
    std::optional<Session> s = session();
    if (!b.DB.empty()) {
      base::Ctx cx = ctx(r, 60s);
      b.DB = TRY(knownCompany(cx, *c, b.DB));
    } else if (!s || !s->Admin) {
      return base::Err("choose a company");
    }
    // A run of every company chosen for background sending answers lines of all of them.
    Job j = newJob(b.DB.empty() ? std::nullopt
                                : std::optional<std::set<std::string>>({store::UpperName(base::Trim(b.DB))}));
    // The run outlives the request: its deadline is its own, and leaving the page does not stop it.
    std::thread([self = shared_from_this(), c, id = j.ID, db = b.DB] {
      base::Ctx cx = base::Ctx::Background().WithTimeout(30min);
      self->setJob(id, [](Job& job) { job.Step = "Sending reminders"; });
      agent::RunOutcome out;
      try {
        out = agent::Run(cx, *c, true, db);
      } catch (const std::exception& e) {
        // The job ends whatever happens in it; the page would otherwise wait for it for ever.
        out.status = base::Fail("the reminder run stopped: {}", e.what());
      }
      cx.Cancel();
      self->setJob(id, [&](Job& job) {
        job.Done = true;
        job.Pct = 100;
        job.Lines = out.result.Lines;
        if (!out.status) job.Error = out.status.error().text();
      });
    }).detach();
    return Json(j);
  });

  reg("ar/log", [this](Request& r) -> Result<Json> {
    auto c = TRY(need());
    auto open = TRY(openCompanies());
    std::shared_ptr<store::Store> st = TRY(c->Store());
    base::Ctx cx = ctx(r, 60s);
    // Letters of companies the user may not open are not theirs to read: the newest 300 of their
    // own companies are looked for further back, within a bound.
    constexpr int64_t kShown = 300, kFurthest = 300 * 64;
    Result<std::vector<store::LogRow>> rows = base::Err("");
    for (int64_t n = kShown;; n *= 4) {
      rows = st->RecentReminders(cx, n);
      if (!rows) break;
      bool all = int64_t(rows->size()) < n;
      std::erase_if(*rows, [&](const store::LogRow& row) { return !opens(open, row.DB); });
      if (all || int64_t(rows->size()) >= kShown || n >= kFurthest) break;
    }
    cx.Cancel();
    if (!rows) return std::unexpected(rows.error());
    if (int64_t(rows->size()) > kShown) rows->resize(size_t(kShown));
    return rows->empty() ? Json(nullptr) : Json(*rows);
  });
}

}  // namespace lumeo::server

// Who gets which reminder step now. Read only: the rules, the reminder log and the notes.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "arap/remind.h"
#include "base/strings.h"

namespace lumeo::arap {

void to_json(base::Json& j, const Planned& p) {
  j = base::Json{{"db", p.DB},           {"company", p.Company},
                 {"account", p.Account}, {"name", p.Name},
                 {"to", p.To},           {"cc", p.CC},
                 {"stage", p.Stage},     {"daysOverdue", p.Days},
                 {"subject", p.Subject}, {"newDocs", p.NewDocs.empty() ? base::Json(nullptr) : base::Json(p.NewDocs)},
                 {"overdue", p.Overdue}};
  if (!p.Skip.empty()) j["skip"] = p.Skip;
}

namespace {

// Holds and promises are judged at the start of the plan's local calendar day.
base::Time dayStart(const base::Time& now) {
  base::Civil c = base::LocalCivil((now.IsZero() ? base::Time::Now() : now).utc);
  return base::Time::Local(base::FromLocalCivil(base::Civil{c.year, c.month, c.day}));
}

}  // namespace

base::Result<std::vector<Planned>> Plan(const base::Ctx& ctx, store::Store& st, const Ledger& l,
                                        const std::vector<store::Rule>& rules, const RemindOptions& o) {
  std::vector<store::Rule> active;
  for (const store::Rule& r : rules)
    if (r.Active) active.push_back(r);
  // Of two steps at the same days the later in the given order counts as reached.
  std::stable_sort(active.begin(), active.end(),
                   [](const store::Rule& a, const store::Rule& b) { return a.DaysOverdue < b.DaysOverdue; });

  // For rows written without a step ID (by earlier versions): the rule that has their stage now.
  std::map<int64_t, const store::Rule*> byStage;
  for (const store::Rule& r : rules) byStage.emplace(r.Stage, &r);

  auto sent = st.SentSteps(ctx, l.DB, o.TestMode);
  if (!sent) return base::Fail("could not read the reminder log, so nothing was sent: {}", sent.error());
  // What each document has had: the IDs of its steps, and the most days overdue among them as they
  // stood when each letter went (a step changed or removed since keeps the days it was sent at).
  struct had {
    std::set<std::string> ids;
    int64_t furthest = -1;
  };
  std::map<std::string, had> log;
  for (const auto& [key, steps] : *sent) {
    had& h = log[key];
    for (const store::SentStep& s : steps) {
      std::string id = s.StepID;
      int64_t days = s.Days;
      if (id.empty()) {
        auto it = byStage.find(s.Stage);
        if (it == byStage.end()) continue;
        id = it->second->ID;
        days = it->second->DaysOverdue;
      }
      h.ids.insert(id);
      h.furthest = std::max(h.furthest, days);
    }
  }

  std::map<std::string, State> read;
  const std::map<std::string, State>* states = o.NoteStates ? &*o.NoteStates : nullptr;
  if (!states) {
    auto notes = st.Notes(ctx, l.DB, "");
    if (!notes) return base::Fail("could not read the follow-up notes, so nothing was sent: {}", notes.error());
    read = States(*notes);
    states = &read;
  }
  const base::Time day = dayStart(o.Now);

  std::vector<Planned> out;
  for (const Party& party : l.Parties) {
    Planned e;
    e.DB = l.DB;
    e.Company = l.Company;
    e.Account = party.Account;
    e.Name = party.Name;
    e.To = party.Email;
    e.CC = party.CC;

    auto si = states->find(base::ToUpper(base::Trim(party.Account)));
    const State* state = si == states->end() ? nullptr : &si->second;
    const std::string customerHold = heldReason(state, "", day);

    int held = 0;
    int position = -1;
    for (const Item& it : party.Items) {
      if (!(it.OpenBase > 0) || it.DaysOver <= 0) continue;
      if (customerHold.empty() && !heldReason(state, it.Doc, day).empty()) {
        held++;
        continue;
      }
      int reached = -1;
      for (int i = 0; i < static_cast<int>(active.size()); i++)
        if (active[i].DaysOverdue <= it.DaysOver) reached = i;
      if (reached < 0 || active[reached].Stage <= 0) continue;
      const store::Rule& step = active[reached];
      // Never a step the document has had, nor one that is not past every step it has had: an
      // invoice never goes back down the ladder.
      if (auto logged = log.find(store::LogKey(party.Account, it.Doc)); logged != log.end())
        if (logged->second.ids.contains(step.ID) || step.DaysOverdue <= logged->second.furthest) continue;
      e.newStages[it.Doc] = step.Stage;
      e.newSteps[it.Doc] = step;
      e.NewDocs.push_back(it.Doc);
      e.Days = std::max(e.Days, it.DaysOver);
      position = std::max(position, reached);
    }

    if (position >= 0) {
      e.rule = active[position];
      e.party = party;
      e.Stage = e.rule.Stage;
      e.Overdue = party.Overdue;
      e.Subject = fill(e.rule.Subject, l, party, true, o);
      Addressees who = Recipients(party, position, static_cast<int>(active.size()));
      e.To = base::Join(who.To, "; ");
      e.CC = base::Join(who.CC, "; ");
      if (!customerHold.empty()) e.Skip = customerHold;
      else if (party.Exclude) e.Skip = "customer is excluded from reminders";
      else if (base::Decimal::FromDouble(party.Overdue) < o.MinOverdue)
        e.Skip = fmt::format("overdue {:.2f} is below the minimum {:.2f}", party.Overdue, o.MinOverdue.ToDouble());
      else if (!who.Reason.empty() && !o.TestMode) e.Skip = who.Reason;
      else if (who.To.empty() && !o.TestMode) e.Skip = "no email address (add one under Accounts Receivable > Contacts)";
      out.push_back(std::move(e));
    } else if (held > 0) {
      e.Overdue = party.Overdue;
      e.Skip = "every overdue invoice is on hold or promised";
      out.push_back(std::move(e));
    }
  }
  return out;
}

}  // namespace lumeo::arap

// Follow-up notes: the check of a new note, what a customer's thread adds up to (promise, holds,
// next action, last contact), and the daily collection lists built on it.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "arap/arap.h"
#include "base/money.h"
#include "base/strings.h"

namespace lumeo::arap {

namespace {

// Indexed from zero, so callers subtract 1 from the month.
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Byte offsets of the first n characters of UTF-8 text (a stray byte counts as one character).
size_t charsBytes(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); k++) {
    // Steps over the lead byte first, then its continuation bytes, so a cut never falls inside a
    // character.
    i++;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) i++;
  }
  return i;
}
// Counts the bytes that are not UTF-8 continuation bytes: "café" has five bytes and gives 4.
size_t charCount(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) n++;
  return n;
}

// Compares exactly with the lower-case codes, so the caller must trim and lower-case first, as
// ValidateNote does.
bool isKind(std::string_view kind) {
  for (const auto& [code, label] : NoteKinds())
    if (code == kind) return true;
  return false;
}

// States builds its map with this key and FollowUps looks up with it, so " ab1 " and "AB1" are the
// same customer. Other lookups in that map need the same form.
std::string upperKey(std::string_view account) { return base::ToUpper(base::Trim(account)); }

}  // namespace

const std::vector<std::pair<std::string, std::string>>& NoteKinds() {
  static const std::vector<std::pair<std::string, std::string>> kinds = {
      {"called", "Called"},   {"spoke", "Spoke to"},          {"emailed", "Emailed"}, {"visited", "Visited"},
      {"note", "Note"},       {"promise", "Promise to pay"},  {"cancel", "Promise cancelled"},
      {"hold", "Hold"},       {"lift", "Hold lifted"},        {"reminder", "Reminder sent"},
  };
  return kinds;
}

// Accepts only a real calendar day that IsoDate writes back exactly as given, apart from outer
// spaces; 2024-02-30 is refused. The result is midnight local time, which the promise and
// next-date comparisons rely on.
std::pair<base::Time, bool> parseDay(std::string_view text) {
  std::string t = base::Trim(text);
  auto d = base::ParseIsoDate(t);
  if (!d || d->day > base::DaysInMonth(d->year, d->month) || base::IsoDate(*d) != t) return {base::Time{}, false};
  return {base::Time::Local(base::FromLocalCivil(base::Civil{d->year, d->month, d->day})), true};
}

// Turns "2024-03-05" into "05 Mar 2024". Text that is not a valid day comes back unchanged.
std::string fmtDay(std::string_view text) {
  auto [t, ok] = parseDay(text);
  if (!ok) return std::string(text);
  base::Civil c = t.ToCivil();
  return fmt::format("{:02d} {} {:04d}", c.day, kMonths[c.month - 1], c.year);
}

std::string shortNote(const store::Note& n) {
  std::string by = base::TrimView(n.By).empty() ? "someone" : n.By;
  base::Civil c = n.At.ToCivil();
  // The clamp keeps the index inside the month table whatever month the note's time yields.
  return fmt::format("{}, {:02d} {}", by, c.day, kMonths[std::clamp(c.month, 1, 12) - 1]);
}

// Runs of white space become one space and the ends are trimmed before the length is checked. The
// limit counts characters and includes the ellipsis: "a  b c d" with n = 4 gives "a b…".
std::string clip(std::string_view text, size_t n) {
  std::string out;
  bool blank = false;
  for (char ch : text) {
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v') {
      // Set only once there is output, which drops leading blanks. A trailing blank is never
      // written because no character follows it.
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += ch;
  }
  if (charCount(out) <= n) return out;
  // Without this, n - 1 below would wrap round to a huge number.
  if (n == 0) return "";
  return out.substr(0, charsBytes(out, n - 1)) + "\u2026";
}

std::string promiseText(const store::Note& p) {
  std::string date = fmtDay(p.PromiseDate);
  std::string s;
  // An amount of zero means none was given, so only the date is shown, as in "on 05 Mar 2024
  // (invoice 1001)".
  if (p.PromiseAmount > 0)
    s = base::Trim(p.PromiseCurrency + " " + base::FormatAmount(p.PromiseAmount)) + " on " + date;
  else
    s = "on " + date;
  if (!p.Doc.empty()) s += " (invoice " + p.Doc + ")";
  return s;
}

// Tidies the note in place while checking it, so a refused note may already be partly changed.
base::Status ValidateNote(store::Note& n) {
  n.Kind = base::ToLower(base::Trim(n.Kind));
  // Reminder notes are added when a letter is sent and can't be entered by hand.
  if (!isKind(n.Kind) || n.Kind == "reminder") return base::Err("choose what happened");
  n.Text = base::Trim(n.Text);
  if (charCount(n.Text) > 2000) return base::Err("the note is too long (2,000 characters at most)");
  n.Doc = base::Trim(n.Doc);
  n.NextAction = base::Trim(n.NextAction);
  // An overlong next action is cut without an error, unlike an overlong text.
  if (charCount(n.NextAction) > 200) n.NextAction = n.NextAction.substr(0, charsBytes(n.NextAction, 200));
  // Blank dates pass here; the promise branch below insists on its own.
  for (const std::string* d : {&n.PromiseDate, &n.NextDate}) {
    if (base::TrimView(*d).empty()) continue;
    if (!parseDay(*d).second) return base::Err("a date is not valid");
  }
  n.PromiseDate = base::Trim(n.PromiseDate);
  n.NextDate = base::Trim(n.NextDate);
  if (n.Kind == "hold") {
    if (n.Text.empty()) return base::Err("say why the account is on hold");
  } else if (n.Kind == "promise") {
    if (n.PromiseDate.empty()) return base::Err("enter the date they promised to pay");
    if (n.PromiseAmount < 0) return base::Err("the amount cannot be negative");
    n.PromiseCurrency = base::ToUpper(base::Trim(n.PromiseCurrency));
  } else {
    // Promise details are wiped from these kinds. Lifting a hold or cancelling a promise needs no
    // text.
    n.PromiseDate.clear();
    n.PromiseAmount = 0;
    n.PromiseCurrency.clear();
    if (n.Text.empty() && n.Kind != "lift" && n.Kind != "cancel") return base::Err("write what happened");
  }
  return {};
}

// Compares with midnight at the start of the promised day, so t should be a midnight too. For a
// promise of 5 March, midnight on the 5th is still active, but 14:00 that day already counts as
// past.
bool State::PromiseActive(const base::Time& t) const {
  if (!Promise) return false;
  auto [day, ok] = parseDay(Promise->PromiseDate);
  return ok && !(t > day);
}

// The opposite of PromiseActive while the date is readable. With no promise or an unreadable date,
// both are false.
bool State::PromiseDue(const base::Time& t) const {
  if (!Promise) return false;
  auto [day, ok] = parseDay(Promise->PromiseDate);
  return ok && t > day;
}

void to_json(base::Json& j, const State& s) {
  j = base::Json::object();
  if (s.Promise) j["promise"] = *s.Promise;
  if (!s.Holds.empty()) j["holds"] = s.Holds;
  if (s.Next) j["next"] = *s.Next;
  if (s.LastPerson) j["lastPerson"] = *s.LastPerson;
  if (s.LastMail) j["lastMail"] = *s.LastMail;
}

// Replays the notes in Seq order, so later ones override earlier ones. It sorts the caller's
// vector in place.
std::map<std::string, State> States(std::vector<store::Note>& notes) {
  std::stable_sort(notes.begin(), notes.end(),
                   [](const store::Note& a, const store::Note& b) { return a.Seq < b.Seq; });
  std::map<std::string, State> out;
  for (const store::Note& n : notes) {
    State& s = out[upperKey(n.Account)];
    std::string doc = base::Trim(n.Doc);
    if (n.Kind == "hold") {
      // An empty document stands for the whole account. A second hold on the same document
      // replaces the first.
      s.Holds[doc] = n;
    } else if (n.Kind == "lift") {
      // A lift without a document also clears the holds on single invoices.
      if (doc.empty()) s.Holds.clear();
      else s.Holds.erase(doc);
    } else if (n.Kind == "cancel") {
      s.Promise.reset();
    } else if (n.Kind == "promise") {
      // A customer has one promise at a time: a new one replaces the old, even for another
      // invoice, and a cancel removes it whatever document it names.
      s.Promise = n;
    } else if (n.Kind == "reminder") {
      s.LastMail = n;
      // Skips the lines below, so an automatic letter neither counts as personal contact nor
      // clears the next action.
      continue;
    }
    s.LastPerson = n;
    // The latest personal note decides: one without a next step clears the step set earlier.
    if (!base::TrimView(n.NextDate).empty() || !base::TrimView(n.NextAction).empty()) s.Next = n;
    else s.Next.reset();
  }
  return out;
}

// Empty text means nothing holds the document back. An account hold is reported first, then a hold
// on the invoice, then a promise that is still active.
std::string heldReason(const State* s, std::string_view doc, const base::Time& t) {
  if (!s) return "";
  if (auto it = s->Holds.find(""); it != s->Holds.end())
    return fmt::format("on hold: {} ({})", clip(it->second.Text, 80), shortNote(it->second));
  std::string d = base::Trim(doc);
  if (!d.empty())
    if (auto it = s->Holds.find(d); it != s->Holds.end())
      return fmt::format("invoice {} on hold ({})", d, shortNote(it->second));
  if (s->PromiseActive(t)) {
    std::string pd = base::Trim(s->Promise->Doc);
    // A promise without an invoice covers every document; one for invoice 1001 covers only 1001.
    if (pd.empty() || (!d.empty() && pd == d))
      return fmt::format("promised payment on {} ({})", fmtDay(s->Promise->PromiseDate), shortNote(*s->Promise));
  }
  return "";
}

void to_json(base::Json& j, const FollowList& f) {
  auto list = [](const std::vector<FollowRow>& rows) { return rows.empty() ? base::Json(nullptr) : base::Json(rows); };
  j = base::Json{{"callToday", list(f.CallToday)},
                 {"promisesDue", list(f.PromisesDue)},
                 {"promised", list(f.Promised)},
                 {"onHold", list(f.OnHold)},
                 {"neverSpoken", list(f.NeverSpoken)}};
}

// A customer can appear in several lists, each with its own copy of the row and its own standing
// text.
FollowList FollowUps(const Ledger& l, const std::map<std::string, State>& states, const base::Time& today) {
  FollowList out;
  for (size_t i = 0; i < l.Parties.size(); i++) {
    const Party& p = l.Parties[i];
    // Customers with nothing overdue and no positive balance are left out, whatever their notes
    // say.
    if (p.Overdue <= 0 && p.Total <= 0) continue;
    auto it = states.find(upperKey(p.Account));
    const State* s = it == states.end() ? nullptr : &it->second;
    FollowRow row;
    row.Account = p.Account;
    row.Name = p.Name;
    row.Overdue = overdueByCur(p, false);
    row.MaxDays = p.MaxDays;
    row.Base = p.Overdue;
    if (s && s->LastPerson) row.LastSpoke = shortNote(*s->LastPerson);
    // The position in l.Parties, which still finds the customer after the lists are sorted.
    row.Index = static_cast<int64_t>(i);
    bool listed = false;
    if (s && s->Next) {
      auto [next, ok] = parseDay(s->Next->NextDate);
      // Listed from the set day onwards until a later note replaces it. A next action without a
      // valid date never gets here.
      if (ok && !(today < next)) {
        FollowRow r = row;
        std::string action = base::TrimView(s->Next->NextAction).empty() ? "Follow up" : s->Next->NextAction;
        r.Standing = base::Trim(action + " (set for " + fmtDay(s->Next->NextDate) + ")");
        out.CallToday.push_back(std::move(r));
        listed = true;
      }
    }
    // A lapsed promise matters only while something is overdue; an active one is listed either
    // way.
    if (s && s->PromiseDue(today) && p.Overdue > 0) {
      FollowRow r = row;
      r.Standing = "Promised " + promiseText(*s->Promise) + " - the date has passed";
      out.PromisesDue.push_back(std::move(r));
      listed = true;
    } else if (s && s->PromiseActive(today)) {
      FollowRow r = row;
      r.Standing = "Promised " + promiseText(*s->Promise);
      out.Promised.push_back(std::move(r));
      listed = true;
    }
    bool held = s && !s->Holds.empty();
    if (held) {
      std::vector<std::string> entries;
      for (const auto& [doc, n] : s->Holds)
        entries.push_back((doc.empty() ? std::string("account") : "invoice " + doc) + ": " + clip(n.Text, 70));
      std::sort(entries.begin(), entries.end());
      FollowRow r = row;
      r.Standing = "On hold - " + base::Join(entries, "; ");
      out.OnHold.push_back(std::move(r));
    }
    // For overdue customers in no other list and with no personal note. A reminder alone doesn't
    // take them off; it only changes the wording.
    if (!held && !listed && p.Overdue > 0 && !(s && s->LastPerson)) {
      FollowRow r = row;
      if (s && s->LastMail) {
        base::Civil c = s->LastMail->At.ToCivil();
        r.Standing = fmt::format("Reminder sent {:02d} {}, no note yet", c.day, kMonths[std::clamp(c.month, 1, 12) - 1]);
      } else {
        r.Standing = "Overdue, no note yet";
      }
      out.NeverSpoken.push_back(std::move(r));
    }
  }
  // Longest overdue first, with ties in ledger order. Promised isn't sorted and keeps the ledger
  // order.
  auto byDays = [](std::vector<FollowRow>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const FollowRow& a, const FollowRow& b) { return a.MaxDays > b.MaxDays; });
  };
  byDays(out.CallToday);
  byDays(out.PromisesDue);
  byDays(out.OnHold);
  byDays(out.NeverSpoken);
  return out;
}

}  // namespace lumeo::arap

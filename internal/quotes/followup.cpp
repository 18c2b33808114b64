// The follow-up of quotations: where each one stands, the two e-mails' wording, and sending one
// with a SENDING row written to the reminder log first, so that no step ever goes twice.
#include <algorithm>

#include <fmt/format.h>

#include "arap/remind_send.h"
#include "base/money.h"
#include "base/strings.h"
#include "quotes/quotes.h"

namespace lumeo::quotes {

namespace {

// A zero total is put in words, so that a letter doesn't quote an amount of 0. The trim takes off
// the leading blank left when there is no currency.
std::string totalText(const Plan& p) {
  if (p.Total == 0) return "the amount quoted";
  return base::Trim(p.Currency + " " + base::FormatAmount(p.Total));
}

}  // namespace

// Index 0 is the wording of step 1 and index 1 that of step 2. {Rep} and {Expiry} bring their own
// separators, which is why nothing stands between {Rep} and {Company}.
const std::vector<Template>& BuiltinTemplates() {
  static const std::vector<Template> t = {
      {"Quotation {QuoteNo} from {Company} - your decision",
       "Dear {Contact},<br><br>Thank you for the opportunity to quote. We sent you quotation <b>{QuoteNo}</b> dated "
       "{QuoteDate} for <b>{QuoteTotal}</b>.<br><br>Have you had a chance to look at it? Please let us know your "
       "decision: whether you would like to go ahead, need changes, or have any questions. Simply reply to this "
       "email.<br><br>Kind regards,<br>{Rep}{Company}"},
      {"Following up: quotation {QuoteNo} - {Company}",
       "Dear {Contact},<br><br>We are following up on quotation <b>{QuoteNo}</b> dated {QuoteDate} for "
       "<b>{QuoteTotal}</b>{Expiry}.<br><br>If you would like to go ahead, or if anything needs to change, please "
       "reply and we will attend to it straight away. If you have decided not to proceed, a short reply also helps "
       "us.<br><br>Kind regards,<br>{Rep}{Company}"},
  };
  return t;
}

base::Time dateOnly(const base::Time& t) {
  base::Civil c = t.ToCivil();
  return base::Time::UTC(base::FromCivil(base::Civil{c.year, c.month, c.day}, 0));
}

// The same text is the Account of the row Send writes and the first half of the key FollowUps
// looks up, so a change here would hide the steps already logged.
std::string LogAccount(std::string_view customer) { return "Q:" + arap::cutBytes(customer, 40); }

// Blank text means no decisions yet, while text that isn't a JSON object fails as a whole. A
// single bad entry only puts its number in Unreadable, and FollowUps then holds that quotation
// back instead of treating it as undecided.
base::Result<Decisions> ReadDecisions(std::string_view stored) {
  Decisions out;
  if (base::TrimView(stored).empty()) return out;
  auto j = base::ParseJson(stored);
  if (!j) return base::Fail("the saved quotation decisions are damaged ({})", j.error());
  if (!j->is_object()) return base::Err("the saved quotation decisions are damaged (not an object)");
  for (const auto& [number, entry] : j->items()) {
    Decision d;
    if (entry.is_object() && base::FromJson(entry, d)) out.Read.emplace(number, std::move(d));
    else out.Unreadable.insert(number);
  }
  return out;
}

// Reading the stored text first refuses to write over damaged data. The merge then works on the
// raw JSON, so entries listed as unreadable are kept as they are. No decision removes the entry.
// FollowUps looks numbers up in upper case, so the number has to arrive that way.
base::Result<std::string> MergeDecision(std::string_view stored, std::string_view number,
                                        const std::optional<Decision>& d) {
  TRY(ReadDecisions(stored));
  base::Json all = base::TrimView(stored).empty() ? base::Json::object() : base::ParseJson(stored).value();
  if (d) all[std::string(number)] = base::Json(*d);
  else all.erase(std::string(number));
  return base::DumpJson(all);
}

std::vector<Plan> FollowUps(const std::vector<Doc>& docs, const std::map<std::string, std::vector<store::SentStep>>& sent,
                            const Decisions& decisions, const base::Time& moment) {
  // Whole days from midnight of the date to the moment: from 1 March to 4 March 15:00 is 87 hours,
  // which gives 3.
  auto daysFrom = [&](const base::Time& t) {
    return std::chrono::duration_cast<std::chrono::hours>(moment.utc - dateOnly(t).utc).count() / 24;
  };
  std::vector<Plan> out;
  out.reserve(docs.size());
  for (const Doc& d : docs) {
    Plan p;
    static_cast<Doc&>(p) = d;
    p.Days = daysFrom(d.Date);
    base::Time lastAt;  // when the highest step logged went
    // The order of the log rows doesn't matter: the highest step wins, and among equal steps the
    // latest. Step 1 on 3 May, step 2 on 10 May and step 1 again on 12 May give Sent 2 and 10 May.
    if (auto it = sent.find(LogAccount(d.Customer) + "|" + d.Number); it != sent.end())
      for (const store::SentStep& s : it->second)
        if (s.Stage > p.Sent || (s.Stage == p.Sent && s.At.utc > lastAt.utc)) {
          p.Sent = s.Stage;
          lastAt = s.At;
        }
    const std::string key = base::ToUpper(d.Number);
    if (auto it = decisions.Read.find(key); it != decisions.Read.end()) p.Decided = it->second;

    // The second step waits its own interval after the first, however old the quotation was when
    // the first one went.
    bool intervalOver = p.Sent == 0 || lastAt.IsZero() || daysFrom(lastAt) >= kStep2Days - kStep1Days;
    // "deciding" is kept as an answer but lets the follow-ups go on; another value ends them.
    bool decided = p.Decided && p.Decided->Value != "deciding";
    // The order of the branches is the priority: a closed quotation shows as closed even when a
    // decision is saved for it.
    if (d.Closed) {
      p.State = "closed";
    } else if (decided) {
      p.State = "decided";
    } else if (p.Sent < 2 && p.Days >= (p.Sent == 0 ? kStep1Days : kStep2Days) && intervalOver) {
      p.Stage = int(p.Sent) + 1;
      p.State = "due";
      p.NeedsApproval = p.Sent == 0;
      // A skipped plan stays due so that the reason can be shown, but Send refuses it. The first
      // reason that applies is the one given.
      if (!d.Expiry.IsZero() && moment > d.Expiry) p.Skip = "the quotation has expired";
      else if (d.Email.empty()) p.Skip = "no email address on the quotation, the customer or the delivery details";
      else if (decisions.Unreadable.contains(key)) p.Skip = std::string(kUnreadableDecision);
    } else if (p.Sent < 2 || p.Days <= kNoAnswerAfter) {
      p.State = p.Days < kStep1Days ? "open" : "waiting";
    } else {
      // Reached only when both steps have gone and more than kNoAnswerAfter days have passed since
      // the quotation date.
      p.State = "no-answer";
    }
    out.push_back(std::move(p));
  }
  std::stable_sort(out.begin(), out.end(), [](const Plan& a, const Plan& b) { return a.Date > b.Date; });
  return out;
}

// One pass from left to right. Values put in aren't scanned again, so braces inside a customer's
// name stay plain text.
std::string fill(std::string_view text, std::string_view company, bool html, const Plan& p) {
  auto esc = [&](std::string_view v) { return html ? arap::htmlEscape(v) : std::string(v); };
  auto value = [&](std::string_view name, std::string& out) -> bool {
    if (name == "Company") out = esc(company);
    else if (name == "CustomerName") out = esc(p.Name);
    else if (name == "Contact") out = esc(!p.Contact.empty() ? p.Contact : !p.Name.empty() ? p.Name : "Sir/Madam");
    else if (name == "QuoteNo") out = esc(p.Number);
    else if (name == "QuoteDate") out = arap::letterDate(p.Date);
    else if (name == "QuoteTotal") out = esc(totalText(p));
    else if (name == "Expiry") out = p.Expiry.IsZero() ? "" : esc(", valid until " + arap::letterDate(p.Expiry));
    else if (name == "Days") out = std::to_string(p.Days);
    else if (name == "Rep") out = p.Rep.empty() ? "" : esc(p.Rep) + (html ? "<br>" : " - ");
    else return false;
    return true;
  };
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{') {
      size_t close = text.find('}', i + 1);
      std::string v;
      // An unknown name or an unclosed brace copies just the brace and moves on one character, so
      // a later placeholder is still found: "{ {QuoteNo}" with number Q17 gives "{ Q17".
      if (close != std::string_view::npos && value(text.substr(i + 1, close - i - 1), v)) {
        out += v;
        i = close + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

mailer::Message Message(const std::vector<Template>& templates, const Plan& p, const arap::CompanyInfo& company) {
  // The caller's list is used only if it reaches this step. With one template and Stage 2 the
  // built-in second text is taken. The clamp lets a plan that isn't due, with Stage 0, still show
  // the first text.
  const std::vector<Template>& use =
      p.Stage >= 1 && templates.size() >= size_t(p.Stage) ? templates : BuiltinTemplates();
  const Template& t = use[size_t(std::clamp(p.Stage, 1, 2) - 1)];
  mailer::Message m;
  m.To = mailer::SplitAddrs(p.Email);
  m.Subject = fill(t.Subject, company.Name, false, p);
  m.HTML = fill(t.Body, company.Name, true, p);
  return m;
}

base::Status Send(const base::Ctx& ctx, store::Store& st, const std::vector<Template>& templates,
                  std::string_view testTo, const arap::CompanyInfo& company, const Plan& p, const SendFunc& send) {
  if (p.Stage < 1 || !p.Skip.empty()) return base::Fail("nothing to send for {}", p.Number);
  mailer::Message m = Message(templates, p, company);
  bool test = !testTo.empty();
  if (test) {
    m.Subject = "[TEST - would go to " + p.Email + "] " + m.Subject;
    m.To = mailer::SplitAddrs(testTo);
  }
  // Checked before the log row is written, so a message without a recipient leaves no row in
  // SENDING.
  if (m.To.empty()) return base::Err("no email address");

  store::LogRow row;
  row.SentAt = base::Time::Now();
  row.DB = p.DB;
  row.Account = LogAccount(p.Customer);
  row.Doc = p.Number;
  row.Stage = p.Stage;
  row.To = base::Join(m.To, "; ");
  row.Status = std::string(store::kSending);
  if (auto w = st.AddReminder(ctx, row); !w) return std::unexpected(arap::ErrLog(w.error()));

  base::Status sent = send(m);
  // Failure is tested first, so a test message that didn't go is logged as failed and not as a
  // test.
  row.Status = std::string(!sent ? store::kFailed : test ? store::kTest : store::kSent);
  row.Message = sent ? std::string() : arap::cutBytes(sent.error().text(), 1000);
  // The outcome is recorded even when the caller's time has run out: the e-mail has gone or not.
  base::Ctx closing = base::Ctx::Background().WithTimeout(std::chrono::seconds(30));
  auto w = st.SetReminderStatus(closing, row);
  closing.Cancel();
  // A log error is returned only when the e-mail went; if sending failed as well, the caller gets
  // the sending error.
  if (!w && sent) return std::unexpected(arap::ErrLog(w.error()));
  return sent;
}

void to_json(base::Json& j, const Plan& p) {
  // This must come first, because the conversion of Doc starts a new object and would wipe keys
  // set before it.
  to_json(j, static_cast<const Doc&>(p));
  j["days"] = p.Days;
  j["stage"] = p.Stage;
  j["sent"] = p.Sent;
  j["state"] = p.State;
  if (p.Decided) j["decision"] = *p.Decided;
  if (!p.Skip.empty()) j["skip"] = p.Skip;
  j["needsApproval"] = p.NeedsApproval;
}

}  // namespace lumeo::quotes

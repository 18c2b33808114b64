// The reminder run: the due quotation follow-ups and reminder letters of the chosen companies,
// inside the sending window, the per-run maximum and the deadline. What was sent is known only
// from the reminder log, so a run that stops early is picked up by the next one.
#include <charconv>
#include <set>

#include "agent/agent.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/strings.h"
#include "brand/brand.h"
#include "config/config.h"
#include "store/claim.h"

namespace lumeo::agent {

using namespace std::chrono_literals;

void Result::addLine(std::string line) {
  // Logged before the move, which takes the text out of line.
  base::LogLine(line);
  Lines.push_back(std::move(line));
}

// The whole text must be the number: "17" gives 17, while "17h", " 17" and a value too large for
// int64_t give 0. In run, an unreadable AR.MaxPerRun therefore sends nothing, and an unreadable
// AR.SendTo keeps the background window shut, instead of falling back to the default.
int64_t wholeSetting(std::string_view value, int64_t def) {
  if (base::TrimView(value).empty()) return def;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
  if (ec != std::errc() || p != value.data() + value.size()) return 0;
  return v;
}

namespace {

// The gap after a sent follow-up and after an attempted letter; a failed follow-up goes on without
// it.
constexpr base::Duration kPause = 1500ms;

std::string get(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

// Blank and unreadable text both give 1, unlike wholeSetting, where unreadable text gives 0.
base::Decimal minimumOf(std::string_view value) {
  if (base::TrimView(value).empty()) return base::Decimal::FromInt(1);
  auto d = base::Decimal::Parse(value);
  return d ? *d : base::Decimal::FromInt(1);
}

// The connection as the run uses it.
class ClientEnv final : public Env {
 public:
  // Keeps a reference only, so the client must outlive this object.
  explicit ClientEnv(kdb::Client& c) : c_(c) {}
  base::Result<std::map<std::string, std::string>> Settings(const base::Ctx& ctx, std::string_view prefix) override {
    return c_.Settings(ctx, prefix);
  }
  std::string Setting(const base::Ctx& ctx, std::string_view key) override { return c_.Setting(ctx, key); }
  MailResult Mail(const base::Ctx& ctx) override { return MailSettings(ctx, c_); }
  base::Result<std::shared_ptr<store::Store>> Store() override { return c_.Store(); }
  base::Result<std::vector<kdb::Company>> Companies(const base::Ctx& ctx) override { return c_.Companies(ctx); }
  base::Status LogEmail(const base::Ctx& ctx, std::string_view kind, std::string_view to, std::string_view subject,
                        std::string_view status, std::string_view message) override {
    return c_.LogEmail(ctx, kind, to, subject, status, message);
  }
  base::Status Ledger(const base::Ctx& ctx, store::Store* st, const kdb::Company& co, const base::Time& asAt,
                      arap::Ledger& out) override {
    return arap::Load(ctx, c_.M, st, co.DB, co.Name, arap::kAR, asAt, out);
  }
  arap::CompanyInfo Letterhead(const base::Ctx& ctx, store::Store* st, std::string_view db) override {
    auto [b, logo] = brand::Load(ctx, st, db);
    return brand::Apply(arap::Letterhead(ctx, c_.M, db), b, std::move(logo));
  }
  base::Result<std::vector<quotes::Doc>> Documents(const base::Ctx& ctx, store::Store* st, std::string_view db,
                                                   std::string_view kind, const base::Time& since,
                                                   quotes::Mapping& m) override {
    return quotes::Load(ctx, c_.M, st, db, kind, since, m);
  }
  std::map<std::string, arap::ContactInfo> Contacts(const base::Ctx& ctx, store::Store* st,
                                                    std::string_view db) override {
    return arap::Contacts(ctx, c_.M, st, db);
  }
  base::Status Send(const mailer::Settings& s, const mailer::Message& m, const base::Ctx& ctx) override {
    return mailer::Send(s, m, ctx);
  }

 private:
  kdb::Client& c_;
};

// The text stored under exactly key; blank when the key is not stored. Errors: the store's.
base::Result<std::string> settingText(const base::Ctx& ctx, Env& env, const std::string& key) {
  // The read is by prefix and may bring longer keys too, so the exact key is looked up in the
  // result. Env::Setting returns a bare string and could not report a failed read, which
  // quoteFollowUps must tell apart from a blank value.
  auto all = TRY(env.Settings(ctx, key));
  auto it = all.find(key);
  return it == all.end() ? std::string() : it->second;
}

}  // namespace

std::string claimHolder(std::string_view what) { return config::ComputerName() + " (" + std::string(what) + ")"; }

// Works in a fixed order: claim, contacts, log of sent steps, decisions, wording, plan, sending.
// The log must be read under the claim, or two runs could plan the same step from the same log.
base::Result<int64_t> quoteFollowUps(const base::Ctx& ctx, Env& env, store::Store& st, Result& res, int64_t allowed,
                                     const FollowUpCompany& co) {
  // With the run's maximum used up, nothing is read and no claim is taken.
  if (allowed <= 0) return 0;
  // Today's local date, at midnight UTC: the day the Quotations screen plans for.
  const base::Civil today = base::LocalCivil(base::Now());
  // At 23:30 local time on 5 March this is 5 March 00:00 UTC, whatever the UTC date is by then, so
  // the plan works in local calendar days.
  const base::Time now = base::Time::UTC(base::FromCivil(base::Civil{today.year, today.month, today.day}, 0));
  quotes::Mapping m;
  auto docs = env.Documents(ctx, &st, co.Company.DB, quotes::kQuote, base::Time::UTC(now.utc - 120 * 24h), m);
  // Quotations that cannot be read or mapped are no error here: the result is 0 and the company's
  // reminder letters still go.
  if (!docs || !m.OK) return 0;

  // A claim that fails outright is passed up and ends the run, while one held by another run gives
  // 0 and lets the caller go on to the letters.
  auto claim = TRY(store::RunClaim::Take(ctx, st, store::RunClaim::Name("Quotes", co.Company.DB), co.Holder));
  if (!claim.Held()) {
    res.add("{}: quotation follow-ups are being sent by {} - this run leaves them to it", co.Company.Name,
            claim.OtherText());
    return 0;
  }
  auto contacts = env.Contacts(ctx, &st, co.Company.DB);
  for (quotes::Doc& d : *docs) {
    // The lookup uses the upper-case customer code; a customer without an entry is resolved with
    // empty contact details.
    auto it = contacts.find(base::ToUpper(d.Customer));
    quotes::Resolve(d, it == contacts.end() ? arap::ContactInfo{} : it->second);
  }
  // Without the log, the decisions or the wording the plan could send a step twice, one that a
  // decision stopped, or the wrong words: the run stops instead.
  auto stop = [&](std::string_view what, const base::Error& e) -> base::Result<int64_t> {
    return base::Fail("{}: could not read {}, so no quotation follow-up was sent: {}", co.Company.Name, what, e);
  };
  auto sent = st.SentSteps(ctx, co.Company.DB, co.Options.TestMode);
  if (!sent) return stop("the follow-up log", sent.error());
  auto decisionText = settingText(ctx, env, "QD." + store::UpperName(base::Trim(co.Company.DB)));
  if (!decisionText) return stop("the quotation decisions", decisionText.error());
  auto decisions = quotes::ReadDecisions(*decisionText);
  if (!decisions) return stop("the quotation decisions", decisions.error());
  auto templateText = settingText(ctx, env, "QT.Templates");
  if (!templateText) return stop("the follow-up wording", templateText.error());
  // Saved wording that cannot be read leaves the built-in pair, as the screen shows it.
  std::vector<quotes::Template> templates;
  if (!base::TrimView(*templateText).empty())
    if (!base::DecodeJson(*templateText, templates)) templates.clear();
  auto plans = quotes::FollowUps(*docs, *sent, *decisions, now);

  int64_t attempted = 0;
  // Blank outside test mode, so a test address still in the settings is not passed on in a real
  // run.
  const std::string testTo = co.Options.TestMode ? co.Options.TestTo : std::string();
  for (const quotes::Plan& p : plans) {
    // Steps passed over here do not use up the allowance, which is tested after them.
    if (p.State != "due" || p.NeedsApproval || !p.Skip.empty()) continue;
    if (attempted >= allowed) break;
    auto sendOne = [&](const mailer::Message& msg) { return env.Send(co.Mail, msg, ctx); };
    base::Status st1 = quotes::Send(ctx, st, templates, testTo, co.Letterhead, p, sendOne);
    // Counted whether or not the sending worked: with 3 allowed and one failure, 3 are attempted
    // and 2 sent.
    attempted++;
    // Later plans rest on the log, so a log failure ends the run, while an ordinary failure moves
    // on to the next quotation. The line is written here, and run does not repeat it for this kind
    // of error.
    if (!st1 && arap::IsErrLog(st1.error())) {
      res.Failed++;
      res.add("{} / quotation {}: {} - stopped this run so nothing is sent twice", co.Company.Name, p.Number,
              st1.error());
      return std::unexpected(st1.error());
    }
    if (!st1) {
      res.Failed++;
      res.add("{} / quotation {}: follow-up FAILED - {}", co.Company.Name, p.Number, st1.error());
      continue;
    }
    res.Sent++;
    res.add("{} / quotation {}: follow-up {} sent", co.Company.Name, p.Number, p.Stage);
    base::Sleep(kPause);
  }
  return attempted;
}

// Checks what the whole run depends on first, then takes the companies one by one: claim, ledger,
// plan, quotation follow-ups, letters. A ledger or plan that fails costs just that company; a
// failed claim, a log failure or an error from the follow-ups ends the run.
RunOutcome run(const base::Ctx& ctx, Env& env, bool manual, std::string_view db) {
  RunOutcome out;
  Result& res = out.result;
  // Returns a copy of out, so the lines and counts gathered so far go back with the error.
  auto fail = [&](base::Error e) {
    out.status = std::unexpected(std::move(e));
    return out;
  };

  // The "AR." settings come from this single read, so a change made during the run does not affect
  // it.
  auto ar = env.Settings(ctx, "AR.");
  if (!ar) return fail(ar.error());
  auto s = [&](const char* k) { return get(*ar, k); };

  if (!manual) {
    // Just the exact text "1" switches the background run on; a blank or absent setting leaves it
    // off.
    if (s("AR.Enabled") != "1") {
      res.add("Background reminders are switched off.");
      return out;
    }
    // Local clock hours, start included and end excluded: 8 and 17 allow 08:00 to 16:59. A start
    // at or after the end, such as 22 and 6, leaves no hour open.
    int64_t from = wholeSetting(s("AR.SendFrom"), 8), to = wholeSetting(s("AR.SendTo"), 17);
    base::Civil now = base::LocalCivil(base::Now());
    if (now.hour < from || now.hour >= to) {
      res.add("Outside sending hours ({:02}:00-{:02}:00).", from, to);
      return out;
    }
    // Here a blank or absent setting means weekdays only; it takes "0" to allow weekends.
    if (s("AR.Weekdays") != "0") {
      // Days since 1970-01-01, a Thursday, give the weekday of the local date.
      auto days = std::chrono::sys_days(std::chrono::year_month_day(
          std::chrono::year(now.year), std::chrono::month(now.month), std::chrono::day(now.day)));
      std::chrono::weekday wd(days);
      if (wd == std::chrono::Saturday || wd == std::chrono::Sunday) {
        res.add("Weekend - reminders go out on weekdays only.");
        return out;
      }
    }
  }

  // Mailbox, store and rules serve every company, so a failure in one of them ends the run before
  // a claim is taken.
  MailResult mail = env.Mail(ctx);
  if (!mail.status) return fail(mail.status.error());
  auto st = env.Store();
  if (!st) return fail(st.error());
  auto rules = (*st)->Rules(ctx);
  if (!rules) return fail(rules.error());

  arap::RemindOptions opts;
  opts.MinOverdue = minimumOf(s("AR.MinOverdue"));
  opts.TestMode = s("AR.TestMode") == "1";
  opts.TestTo = s("AR.TestTo");
  opts.InvoiceFolder = s("AR.InvoiceFolder");
  opts.StatementNote = s("AR.StatementNote");
  // One moment for the whole run, so the ledgers of different companies are drawn up as at the
  // same time even when sending takes long.
  opts.AsAt = base::Time::Now();
  // Shared by follow-ups and letters across the companies. Failed attempts count towards it,
  // skipped letters do not.
  const int64_t max = wholeSetting(s("AR.MaxPerRun"), 100);

  // A test run without a usable address is refused before any company is claimed.
  if (opts.TestMode && mailer::SplitAddrs(opts.TestTo).empty())
    return fail(base::Error("test mode is on but no test email address is set"));

  auto companies = env.Companies(ctx);
  if (!companies) return fail(companies.error());
  std::set<std::string> chosen;
  // Blank parts, as in "A;;B;", are dropped. An empty list chooses no company, so without db
  // nothing is sent.
  for (const std::string& part : base::Split(s("AR.Companies"), ";"))
    if (std::string t = base::Trim(part); !t.empty()) chosen.insert(store::UpperName(t));
  // Anything but "0" leaves the quotation follow-ups on, a manual run included.
  const bool quotesOn = env.Setting(ctx, "QT.Auto") != "0";

  const std::string holder = claimHolder(manual ? "Send now" : "background run");
  int64_t count = 0;
  for (const kdb::Company& co : *companies) {
    // When db is given it alone decides, and the company need not be among the chosen ones.
    if (!db.empty() ? !store::EqualFoldName(db, co.DB) : !chosen.contains(store::UpperName(co.DB))) continue;

    // Held from before the plan until the last letter of the company has gone: a second run that
    // planned from the same log would send every letter again.
    auto claim = store::RunClaim::Take(ctx, **st, store::RunClaim::Name("Reminders", co.DB), holder);
    if (!claim) {
      res.add("{}: could not claim the reminders, so nothing was sent: {}", co.Name, claim.error());
      return fail(claim.error());
    }
    // Another run's claim passes over this company alone; the next one is still tried.
    if (!claim->Held()) {
      res.add("{}: reminders are being sent by {} - this run leaves them to it", co.Name, claim->OtherText());
      continue;
    }

    arap::Ledger l;
    // The error becomes a line and the loop goes on, without raising Failed.
    if (auto loaded = env.Ledger(ctx, st->get(), co, opts.AsAt, l); !loaded) {
      res.add("{}: {}", co.Name, loaded.error());
      continue;
    }
    arap::CompanyInfo letterhead = env.Letterhead(ctx, st->get(), co.DB);

    // A copy for each company, so that the open orders of one do not reach the plan of the next.
    arap::RemindOptions o = opts;
    quotes::Mapping om;
    auto orders = env.Documents(ctx, st->get(), co.DB, quotes::kOrder,
                                base::Time::UTC(base::Now() - 365 * 24h), om);
    // Orders are an extra: when they cannot be read or mapped, the letters are planned without
    // them.
    if (orders && om.OK) o.Orders = quotes::OpenOrders(*orders);

    auto plan = arap::Plan(ctx, **st, l, *rules, o);
    // The letters are planned before the follow-ups go out, so a failed plan leaves the company's
    // quotation follow-ups unsent as well.
    if (!plan) {
      res.add("{}: {}", co.Name, plan.error());
      continue;
    }

    if (quotesOn) {
      // The follow-ups may use what is left of the maximum: with 100 allowed and 40 attempted so
      // far, 60. What they use is then missing for the letters below.
      auto n = quoteFollowUps(ctx, env, **st, res, max - count,
                              FollowUpCompany{co, letterhead, o, mail.settings, holder});
      if (!n) {
        // An ErrLog already has its line from quoteFollowUps; other errors get theirs here. Both
        // end the run.
        if (!arap::IsErrLog(n.error())) res.add("{}", n.error());
        return fail(n.error());
      }
      count += *n;
    }

    for (const arap::Planned& p : *plan) {
      // Tested between letters. Running out of time is not an error: the status stays good, and
      // the next run plans the remaining letters afresh from the log.
      if (ctx.Done()) {
        res.add("Stopped: the run took too long; the rest go next run.");
        return out;
      }
      // Comes before the test of the maximum, so a skipped letter is still reported when the
      // maximum has just been reached.
      if (!p.Skip.empty()) {
        res.Skipped++;
        res.add("{} / {}: skipped - {}", co.Name, p.Name, p.Skip);
        continue;
      }
      // Ends the whole run, not just this company: with a maximum of 100, the letter after the
      // hundredth attempt is not tried and later companies wait too.
      if (count >= max) {
        res.add("Stopped at {} emails for this run; the rest go next run.", max);
        return out;
      }
      auto send = [&](const mailer::Message& m) { return env.Send(mail.settings, m, ctx); };
      base::Status sent = arap::Execute(ctx, **st, l, send, letterhead, p, o);
      // Tested ahead of ordinary failures, because without a dependable log the next plan could
      // repeat letters. This way out writes no row to the e-mail log.
      if (!sent && arap::IsErrLog(sent.error())) {
        res.Failed++;
        res.add("{} / {}: {} - stopped this run so nothing is sent twice", co.Name, p.Name, sent.error());
        return fail(sent.error());
      }
      if (!sent) {
        res.Failed++;
        res.add("{} / {}: FAILED - {}", co.Name, p.Name, sent.error());
      } else {
        res.Sent++;
        res.add("{} / {}: reminder {} sent ({})", co.Name, p.Name, p.Stage, base::Join(p.NewDocs, ", "));
      }
      // Recorded even when the run's time is up; a letter without its row stops the run.
      base::Ctx logCtx = base::Ctx::Background().WithTimeout(30s);
      // A failure outranks test mode: a test letter that failed is recorded as FAILED, not as
      // TEST.
      base::Status logged = env.LogEmail(logCtx, "REMINDER", p.To, p.Subject,
                                         !sent ? "FAILED" : o.TestMode ? "TEST" : "SENT",
                                         sent ? std::string() : sent.error().text());
      logCtx.Cancel();
      // By now the letter has been attempted and counted in Sent or Failed; those counts stay as
      // they are when the run stops here.
      if (!logged) {
        res.add("{} / {}: could not write the e-mail log: {} - stopped this run", co.Name, p.Name, logged.error());
        return fail(base::Error::WithCause("could not write the e-mail log: " + logged.error().text(),
                                           logged.error()));
      }
      base::Sleep(kPause);
      // A failed letter uses up one of the maximum as well.
      count++;
    }
  }
  // Reached only when the loop has been through the companies; a stop for time or for the maximum
  // ends with its own line instead. Sent and Failed include quotation follow-ups, Skipped counts
  // letters alone.
  res.add("Done: {} sent, {} failed, {} skipped.", res.Sent, res.Failed, res.Skipped);
  return out;
}

// The adapter lives for this one call, and the client stays open for the caller to close.
RunOutcome Run(const base::Ctx& ctx, kdb::Client& c, bool manual, std::string_view db) {
  ClientEnv env(c);
  return run(ctx, env, manual, db);
}

}  // namespace lumeo::agent

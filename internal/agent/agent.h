// What every process of the program relies on when nobody sits in front of it: the background
// connection, and the outgoing-mail settings of a connection with this computer's mailbox
// password. Also the background reminder run, started by Task Scheduler with --agent.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "arap/remind.h"
#include "base/ctx.h"
#include "base/result.h"
#include "kdb/client.h"
#include "mailer/mailer.h"
#include "quotes/quotes.h"

namespace lumeo::agent {

// Opens its own monthly log "agent", runs the due reminders (25 minutes at most) and returns the
// process exit code: 0 done, 1 the run failed, 2 the background connection could not be opened.
int Main();

// The connection IT chose for background sending on this computer, with the password saved for
// the machine. The caller closes it. Nothing is written.
base::Result<std::shared_ptr<kdb::Client>> Open(const base::Ctx& ctx);

// The mailbox of a connection, password included. On an error the settings read so far come back
// too (without password), so that a screen can show them.
struct MailResult {
  mailer::Settings settings;
  base::Status status;
};

// Reads every "Email." setting of a store, given as a reader of settings by prefix.
using SettingsReader =
    std::function<base::Result<std::map<std::string, std::string>>(const base::Ctx&, std::string_view prefix)>;
MailResult MailSettings(const base::Ctx& ctx, const SettingsReader& read);
MailResult MailSettings(const base::Ctx& ctx, kdb::Client& c);
// The same over settings already read, for the named computer.
MailResult mailSettingsOf(const std::map<std::string, std::string>& all, std::string_view computer);

// The computers whose mailbox password key holds a value, sorted.
std::vector<std::string> PasswordComputers(const std::map<std::string, std::string>& settings);

// ---- the reminder run ----------------------------------------------------------------------

// What a run did: letters and quotation follow-ups sent (TEST included) or failed (a run-stopping
// log failure included), planned letters skipped, and every line in order.
struct Result {
  int64_t Sent = 0;
  int64_t Failed = 0;
  int64_t Skipped = 0;
  std::vector<std::string> Lines;

  // Appends the line and writes it to the process log.
  template <class... Args>
  void add(fmt::format_string<Args...> f, Args&&... args) {
    addLine(fmt::format(f, std::forward<Args>(args)...));
  }
  void addLine(std::string line);
};

// Sends the due quotation follow-ups and reminder letters of the chosen companies ("AR.Companies"),
// or of db alone when it is given, within the per-run maximum and the deadline. Unless manual, only
// when switched on, inside the sending hours and (unless every day is allowed) on a weekday. The
// result holds the lines written also when the run ends with an error.
//
// One run at a time sends for a company, whichever process or computer it runs in: the letters of
// a company are claimed in the store (store::RunClaim "Reminders.<DB>") before they are planned and
// until the last has gone, its quotation follow-ups likewise ("Quotes.<DB>", which the Quotations
// screen's sending takes too). A company claimed by another run gets a line saying so and is left
// to that run.
struct RunOutcome {
  Result result;
  base::Status status;
};
RunOutcome Run(const base::Ctx& ctx, kdb::Client& c, bool manual, std::string_view db);

// What a run needs of the connection, replaceable for tests.
class Env {
 public:
  virtual ~Env() = default;
  virtual base::Result<std::map<std::string, std::string>> Settings(const base::Ctx& ctx, std::string_view prefix) = 0;
  virtual std::string Setting(const base::Ctx& ctx, std::string_view key) = 0;
  virtual MailResult Mail(const base::Ctx& ctx) = 0;
  virtual base::Result<std::shared_ptr<store::Store>> Store() = 0;
  virtual base::Result<std::vector<kdb::Company>> Companies(const base::Ctx& ctx) = 0;
  virtual base::Status LogEmail(const base::Ctx& ctx, std::string_view kind, std::string_view to,
                                std::string_view subject, std::string_view status, std::string_view message) = 0;
  // The company's receivables ledger as at the moment.
  virtual base::Status Ledger(const base::Ctx& ctx, store::Store* st, const kdb::Company& co, const base::Time& asAt,
                              arap::Ledger& out) = 0;
  // Klipboard's letterhead with the company's branding laid over it.
  virtual arap::CompanyInfo Letterhead(const base::Ctx& ctx, store::Store* st, std::string_view db) = 0;
  // Documents of a kind dated from since, with the mapping found; the customers' contact details
  // are not yet completed.
  virtual base::Result<std::vector<quotes::Doc>> Documents(const base::Ctx& ctx, store::Store* st, std::string_view db,
                                                           std::string_view kind, const base::Time& since,
                                                           quotes::Mapping& m) = 0;
  virtual std::map<std::string, arap::ContactInfo> Contacts(const base::Ctx& ctx, store::Store* st,
                                                            std::string_view db) = 0;
  // Hands one message to the mail server with the mailbox settings.
  virtual base::Status Send(const mailer::Settings& s, const mailer::Message& m, const base::Ctx& ctx) = 0;
};
RunOutcome run(const base::Ctx& ctx, Env& env, bool manual, std::string_view db);

// What quoteFollowUps needs of the company being reminded.
struct FollowUpCompany {
  kdb::Company Company;
  arap::CompanyInfo Letterhead;
  arap::RemindOptions Options;
  mailer::Settings Mail;
  std::string Holder;  // who the run's claims name (claimHolder)
};
// Sends the company's due quotation follow-ups that need no approval, at most allowed of them; the
// number attempted, or an error that must stop the run: an ErrLog, or the follow-up log, the
// decisions or the wording that cannot be read (planning without them could send what a decision
// stopped).
base::Result<int64_t> quoteFollowUps(const base::Ctx& ctx, Env& env, store::Store& st, Result& res, int64_t allowed,
                                     const FollowUpCompany& co);

// The whole number a number setting holds: def when it is blank, 0 when it cannot be read.
int64_t wholeSetting(std::string_view value, int64_t def);

// Who holds a claim taken on this computer, as the lines of another run name it: the computer and
// what runs ("Send now", "background run", ...).
std::string claimHolder(std::string_view what);

}  // namespace lumeo::agent

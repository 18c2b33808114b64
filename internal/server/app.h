// The application object of desktop mode (one per process) and the desktop server's lifecycle:
// binding the loopback address (taking over the address and token of the previous program after an
// update), running.url, the app window, the idle watcher, background jobs and the export folder.
//
// The application lock mu_ guards the fields marked below. It is held only for the few
// instructions that read or change them: never while the database, the network, a file or
// another lock is used, and never while a handler runs.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "config/config.h"
#include "kdb/client.h"
#include "pack/pack.h"
#include "server/http.h"
#include "update/update.h"

namespace lumeo::mailer {
struct Message;
}
namespace lumeo::stmt {
struct Statement;
}
namespace lumeo::banktx {
struct CashBalances;
struct Report;
}
namespace lumeo::export_ {
struct Table;
}
namespace lumeo::position {
struct NewAcc;
struct Ageing;
}
namespace lumeo::arap {
struct Ledger;
struct CompanyInfo;
}

namespace lumeo::server {

struct emailReq;
struct posReq;
struct posCall;
struct posDaily;
struct posPeriod;

class Router;
class HttpServer;

// The connection to the SQL Server.
using Client = kdb::Client;

// Who is signed in. A stored Session is never changed; a new one replaces it, so a handler may go
// on using the one it read.
struct Session {
  std::string User;                              // shown as the signed-in user
  bool Admin = false;                            // a SQL administrator: counts as IT, sees every company
  std::optional<std::set<std::string>> Allowed;  // company databases in upper case; absent = every company
  std::vector<std::string> DBs;                  // the allowed databases in the order of the company list
};
inline void to_json(Json& j, const Session& s) { j = Json{{"user", s.User}, {"admin", s.Admin}, {"companies", s.DBs}}; }

// Whether a set of upper-case company databases (none = every company) holds db.
bool opens(const std::optional<std::set<std::string>>& open, std::string_view db);
// The database of each company by its upper-case database name and by its upper-case company
// name; a database name wins over another company's name.
std::map<std::string, std::string> companyLookup(const std::vector<kdb::Company>& companies);
// Whether every company that a stored company choice stands for, over the company list and the
// company groups, is in open (none = every company).
bool choiceWithin(std::string_view choice, const std::vector<kdb::Company>& companies,
                  const std::vector<store::Group>& groups, const std::optional<std::set<std::string>>& open);

// A background job.
struct Job {
  std::string ID;   // 12 lower-case hexadecimal characters
  std::string Step;
  int Pct = 0;
  bool Done = false;
  std::string Error;
  std::string Path;
  std::vector<std::string> Lines;
  // The company databases whose data the job's result shows, upper-cased; none = every company.
  // Only a caller who may open all of them reads the job. Never written to JSON.
  std::optional<std::set<std::string>> Companies = std::set<std::string>{};
};
LUMEO_JSON(Job, LUMEO_FIELD("id", ID), LUMEO_FIELD("step", Step), LUMEO_FIELD("pct", Pct), LUMEO_FIELD("done", Done),
           LUMEO_FIELD_OMIT("error", Error), LUMEO_FIELD_OMIT("path", Path), LUMEO_FIELD_OMIT("lines", Lines))

// The result of an update check, kept as the application's last check and answered to the pages.
struct updateInfo {
  std::string Current;                       // this program's version
  std::optional<update::Manifest> Available;  // the feed's release when it is newer
  std::string Error;                         // why the check failed
  std::string Source;                        // where the feed was looked for
  base::Time CheckedAt;                      // when the check started; zero when none was made
};
void to_json(Json& j, const updateInfo& u);

// A release of the notes carried in web/help/whatsnew.json, newest first.
struct whatsNew {
  std::string Version, Date;
  std::vector<std::string> Notes;
};
LUMEO_JSON(whatsNew, LUMEO_FIELD("version", Version), LUMEO_FIELD("date", Date), LUMEO_FIELD("notes", Notes))
std::vector<whatsNew> releaseNotes();

// n bytes of the secure random source as 2n lower-case hexadecimal characters.
std::string randHex(size_t n);

// The hand-over file update-window of the per-user folder: "127.0.0.1:port token".
std::string handoverFile();
void writeHandover(std::string_view addr, std::string_view token);
struct Handover {
  std::string addr, token;
};
// The hand-over left by the previous program, if a valid one is there; the file is always deleted.
std::optional<Handover> readHandover();

// The rules of a reporting login's name that the script and the creation share.
Status checkLoginName(std::string_view name);

// The file running.url of the per-user folder.
std::string runningFile();

// The files of a Windows user's own sender and colour scheme in the per-user folder.
std::string senderPath();
std::string lookPath();
// The Windows user who runs the program, upper-cased ("DOMAIN\\USER"); "UNKNOWN" when unknown.
std::string currentUser();

class App : public std::enable_shared_from_this<App> {
 public:
  // Loads the machine configuration, makes the token and an empty job table; serves nothing.
  static std::shared_ptr<App> New(std::string exe);
  ~App();

  // Runs the desktop server until it is closed; an error when no address could be bound.
  Status Serve();
  // Closes the server as the idle watcher does: the listener and every connection at once.
  void Close();

  std::string StartHash;  // "#" and the page to open at start, or empty; set before Serve
  std::string Exe;        // full path of the program file; empty when it could not be found
  // The idle rule: the program ends when IdleAfter has passed since the last ping, looked at every
  // WatchEvery; a bye leaves ByeGrace for the page to come back. Set before Serve.
  base::Duration IdleAfter = std::chrono::seconds(300);
  base::Duration ByeGrace = std::chrono::seconds(20);
  base::Duration WatchEvery = std::chrono::seconds(5);
  // The automatic update check waits this long after the start; the two feed addresses tried when
  // no source is chosen and the machine policy names no feed. Set before Serve (tests point them at
  // a local server).
  base::Duration UpdateCheckAfter = std::chrono::seconds(6);
  bool CheckAtStart = true;  // tests switch the automatic check off: it would reach the internet
  std::string FeedPrimary{update::kDefaultFeed};
  std::string FeedFallback{update::kFallbackFeed};

  // --- for the route handlers ---
  // The current connection, or "not connected - open Connection first".
  Result<std::shared_ptr<Client>> conn();
  // The connection, provided somebody is signed in.
  Result<std::shared_ptr<Client>> need();
  // The IT check.
  Status needAdmin();
  // Whether the presented text is this server's token (compared over its whole length).
  bool tokenOK(std::string_view presented) const;
  // A request or job did large work: the memory it freed goes back to the system now, and once more
  // at the idle watcher's next round (after its answer was sent).
  void largeWorkDone();
  // The app window is opened on a one-time address ("/?c=<code>") rather than on the token, which
  // would stay readable in the browser's command line for as long as the window is open: a code
  // opens the page once, within a minute of being made.
  std::string openCode();
  bool takeOpenCode(std::string_view code);
  static constexpr base::Duration kOpenCodeLife = std::chrono::seconds(60);
  const std::string& token() const { return token_; }
  // The listening address ("127.0.0.1:port"); set before the first request is accepted.
  const std::string& addr() const { return addr_; }
  // The machine configuration, loaded once; it has its own lock (see config.h).
  config::Config& cfg() { return cfg_; }

  // Jobs: made and changed only under the application lock. companies: those of Job::Companies
  // (by default none: the job shows no company's data).
  Job newJob(std::optional<std::set<std::string>> companies = std::set<std::string>{});
  // Runs change on the job with that id while holding the lock; change must be short and must not
  // block or take another lock.
  void setJob(const std::string& id, const std::function<void(Job&)>& change);
  // A copy of the job, made under the lock.
  std::optional<Job> job(const std::string& id);

  // Writes a file into the export folder and returns its full path (see saveExport in jobs.cpp).
  Result<std::string> saveExport(std::string_view name, std::string_view data, bool open);

  // Builds the management pack workbook; replaceable so that the pack job can be tried without it.
  using PackBuilder = std::function<Result<pack::Built>(const base::Ctx&, const stmt::Runner&, const kdb::Querier&,
                                                        store::Store*, const pack::Progress&, const pack::Request&)>;
  PackBuilder PackBuild = pack::Build;

  // --- program updates (update.cpp) ---
  // The source in use and its level: "site" (the own setting Update.Source), "pc" (this
  // computer's choice) or "default".
  std::pair<std::string, std::string> updateSource(const base::Ctx& ctx);
  // Checks the feed now, records the result as the last check and returns it.
  updateInfo checkUpdate(const base::Ctx& ctx);

  // --- e-mail and the shared report steps ---
  // Delivers a rendered report as the request's mode says: sent by SMTP, opened as a web-mail
  // compose page with the files saved, or saved as a draft for the desktop mail program. base is
  // the file name of the draft without extension. The answer is for the page.
  Result<Json> deliverReport(const base::Ctx& ctx, const emailReq& req, std::string_view baseName,
                             const mailer::Message& m);
  // The kind tag of the error of an e-mail that went but has no row in the e-mail log.
  static constexpr std::string_view kWentUnlogged = "server.wentunlogged";
  // What one e-mail came to: the mail server's answer and the e-mail log's row.
  struct mailSent {
    Status mail;
    Status logged;
    // The one status of a single send: the mail server's error, or, when only the row could not be
    // written, an error that says the e-mail went all the same (so that nobody sends it again).
    Status status(const mailer::Message& m) const;
  };
  // Sends through the mailbox of the current connection and writes the e-mail log row (whether the
  // e-mail went or not, also after the caller's time ran out). A caller that sends one e-mail after
  // another stops at a row that could not be written.
  mailSent sendLogged(const base::Ctx& ctx, std::string_view kind, const mailer::Message& m);
  Status sendMail(const base::Ctx& ctx, std::string_view kind, const mailer::Message& m) {
    return sendLogged(ctx, kind, m).status(m);
  }
  // Who a run claim taken from this desk names (store::RunClaim): this computer, what is being
  // done and by whom ("PC1 (Send ticked follow-ups, alice)").
  std::string claimHolder(std::string_view what);
  // Makes sure the saved profile of that name carries a machine-protected password for the
  // background runs (or needs none); the caller saves the configuration.
  Status agentPassword(std::string_view profile);
  // Creates (or replaces) a Task Scheduler task that starts this program with arg every few
  // minutes; "always" when it runs as SYSTEM, "signed-in" when it runs as the current user.
  Result<std::string> createTask(std::string_view name, int minutes, std::string_view arg,
                                 const config::Profile& profile);
  // The last steps of most report screens (output.cpp). exportTables saves the tables as a PDF
  // ("pdf" in any case) or a workbook (anything else) and opens it, answering {"path"}; with an
  // e-mail request it e-mails them instead. name is the file name without extension.
  Result<Json> exportTables(const std::vector<export_::Table>& tables, std::string_view name,
                            std::string_view format, const emailReq* email);
  Result<Json> emailTables(const std::vector<export_::Table>& tables, std::string_view name, const emailReq& email);
  // E-mails documents that render makes per format ("pdf", "xlsx"), attached as the request asks.
  Result<Json> emailFiles(const emailReq& email, std::string_view name,
                          const std::function<Result<std::string>(std::string_view format)>& render);
  // Puts the saved branding of the one company a statement is for on it (logo, name, letterhead);
  // a statement of several companies, or a failed read, leaves it as it was.
  void brandStatement(const base::Ctx& ctx, Client& c, stmt::Statement& s);
  // The open-item ledger of one side of a company for a request: the signed-in user and the
  // company checked, its display name, the as-at date (today for a text that is not a date), read
  // under a 5-minute deadline. out holds what was read even when the load fails; the connection
  // comes back for the caller's further use of the store and the engine.
  Result<std::shared_ptr<Client>> loadLedger(const Request& r, std::string_view side, std::string_view db,
                                             std::string_view asAt, arap::Ledger& out);
  // The letterhead of a company database with its saved branding and logo, as documents print it.
  arap::CompanyInfo letterhead(const base::Ctx& ctx, Client& c, std::string_view db);
  // Whether the signed-in user may change setup-level data of a company (a SQL administrator, or
  // anyone where no sign-in is required); the error is the refusal given.
  Status canBrand(std::string_view refusal = "only a SQL administrator (e.g. sa) can change company branding");
  // The company databases a company choice stands for, each one the user may open, in order.
  Result<std::vector<std::string>> choiceDatabases(const base::Ctx& ctx, Client& c, std::string_view choice);

  // --- the Treasury Position screen (position.cpp; see position_req.h) ---
  // Reads the request into q and makes the checks every position route makes first: a signed-in
  // connection, one company the user may open (left in q.Database), a 10-minute deadline.
  Result<posCall> posClient(Request& r, posReq& q);
  // The daily position of q's company, placing new accounts on a custom layout unless q.noNewAcc;
  // with the liquidity statement when asked. Also run by the scheduled reports.
  Result<posDaily> posReportLiq(const base::Ctx& ctx, Client& c, const posReq& q, bool withLiquidity);
  // The position over q's period (at most 31 days).
  Result<posPeriod> posMulti(const base::Ctx& ctx, Client& c, const posReq& q);
  // E-mails this run's new accounts to the company's saved recipients, in the background.
  void mailNewAccounts(const base::Ctx& ctx, store::Store* st, std::string_view db,
                       const std::vector<position::NewAcc>& accounts);

  // Name, home currency ("USD" when unknown) and first day of the year of a company database.
  struct CoInfo {
    std::string Name, Currency;
    base::Time YearStart;
  };
  CoInfo coInfo(const base::Ctx& ctx, Client& c, std::string_view db);
  // The display name of a company database; the name itself when it is not in the list.
  std::string companyName(const Request& r, Client& c, std::string_view db);

  // Registers every route of the desktop server on the router.
  void routes(Router& r);

  // The keep-alive routes.
  void ping();
  // A bye carrying the token moves the last ping back so that ByeGrace is left (280 seconds).
  void bye(std::string_view presentedToken);
  // Whether the idle watcher would end the program now: more than IdleAfter since the last ping
  // and no unfinished job.
  bool idle();

  // --- sessions and company access ---
  // Whether a Klipboard sign-in is required on this connection.
  bool authRequired(const base::Ctx& ctx, Client& c);
  // Stores the session that needs no sign-in (a SQL administrator's, or the login's own when
  // sign-in is not required), or none.
  void startSession(const base::Ctx& ctx, Client& c);
  // The current session, or none.
  std::optional<Session> session();
  // The allowed upper-case databases; nullopt for every company; an error when nobody is signed in.
  Result<std::optional<std::set<std::string>>> allowed();
  // Nothing when the user may open the database, else an error.
  Status checkDB(std::string_view db);
  // The one company database a request names that is stored under (a setting, a log, a job's
  // name): the field checked first, then that it is a company database of this server that the
  // user may open; its name as the server lists it. Every route that stores something keyed by a
  // company it was sent asks this before anything is read or stored.
  Result<std::string> knownCompany(const base::Ctx& ctx, Client& c, std::string_view db);
  // A company choice as the report engines take it: unchanged for every company, else the
  // allowed databases it names joined by ";".
  Result<std::string> sanitizeCompany(const base::Ctx& ctx, Client& c, std::string_view choice);
  // A choice of one company (its database or its company name, in any letter case) as the
  // database of the company list that the user may open; anything else, several companies
  // included, is refused ("choose one company", or sanitizeCompany's refusal).
  Result<std::string> oneCompany(const base::Ctx& ctx, Client& c, std::string_view choice);
  // The companies whose entries the caller sees in the lists and logs that hold every company:
  // every company (none) for IT and for a session without limits, else the allowed set; an error
  // when nobody is signed in and the IT check fails.
  Result<std::optional<std::set<std::string>>> openCompanies();

  // Changes made by the connection and sign-in screens (under the lock).
  void setClient(std::shared_ptr<Client> c);
  void setSession(std::optional<Session> s);
  void setITOpen(bool open);

 private:
  App() = default;

  // Route families, one source file each.
  void connRoutes(const Reg& reg);
  void reportRoutes(const Reg& reg);
  void arRoutes(const Reg& reg);
  void reminderRoutes(const Reg& reg);  // the reminder steps, preview, run and log (remind.cpp)
  void bankRoutes(const Reg& reg);
  // The bank screens' readers: the request's user and company checked, the period defaulted and
  // put in order, read with a borrowed engine (banktx.cpp).
  Result<banktx::CashBalances> loadCashBalances(const Request& r, std::string_view db, std::string_view from,
                                                std::string_view to);
  Result<banktx::Report> loadTransfers(const Request& r, std::string_view db, std::string_view from,
                                       std::string_view to);
  void settingsRoutes(const Reg& reg);
  void updateRoutes(const Reg& reg);
  void authRoutes(const Reg& reg);
  // The Treasury Position screen: its thirteen routes gathered from the families below.
  void positionRoutes(const Reg& reg);
  void positionReportRoutes(const Reg& reg);  // reports, comments, new accounts (position.cpp)
  void mappingRoutes(const Reg& reg);         // account mapping and title (mapping.cpp)
  void liquidityRoutes(const Reg& reg);       // the liquidity statement (liquidity.cpp)
  // "position/export" with the format "mapping": the mapping workbook (mapping.cpp).
  Result<Json> mappingExport(posCall& call, const posReq& q);
  // The ageing of one side of a company as the liquidity statement shows it (liquidity.cpp); a
  // failure to read the ledger becomes its note.
  position::Ageing liqLedger(const Request& r, std::string_view side, std::string_view db, bool payables,
                             std::string_view asAt);
  void brandRoutes(const Reg& reg);
  void schemaRoutes(const Reg& reg);
  void schedRoutes(const Reg& reg);
  void stockRoutes(const Reg& reg);
  void itRoutes(const Reg& reg);
  void planRoutes(const Reg& reg);
  void vatReconRoutes(const Reg& reg);  // the monthly VAT reconciliation (vatrecon.cpp)
  void cashRoutes(const Reg& reg);
  void consolRoutes(const Reg& reg);  // consolidation with eliminations (consol.cpp)
  void quoteRoutes(const Reg& reg);
  // The connection screens.
  Result<Json> stateAnswer(const Request& r);
  Result<Json> connectTo(Request& r);
  Result<Json> disconnectAll(Request& r);
  Result<Json> deleteProfile(Request& r);
  Result<Json> selection(Request& r);
  Result<Json> install(Request& r);
  Result<Json> script(Request& r);
  Result<Json> decideCompany(Request& r);
  // Handlers that the route table registers itself.
  Result<Json> phoneSettings(Request& r);
  Result<Json> phoneTask(Request& r);
  Result<Json> meSender(Request& r);
  Result<Json> meLook(Request& r);
  Result<Json> authTwoStep(Request& r);
  Result<Json> readLogin(Request& r);
  Result<Json> taxRun(Request& r);
  Result<Json> taxExport(Request& r);
  Result<Json> apPlan(Request& r);
  Result<Json> apRemit(Request& r);

  // The management pack job: builds, e-mails when asked, saves, and finishes the job.
  void runPack(std::shared_ptr<Client> c, std::string id, pack::Request req, const emailReq* email);

  void windowOpener(bool takenOver);
  // The check a while after the start, unless switched off or done less than 20 hours ago.
  void startupCheck();
  // The install job: download, hand-over, the elevated installer, and the end of this program.
  void installUpdate(std::string id, update::Manifest m);
  Result<update::Feeds> feeds();
  // The feed read when no source is chosen: the machine policy's, else FeedPrimary.
  std::string defaultFeed() const;
  void idleWatcher();
  // Sleeps d of the program clock, in short steps; false when the server closes meanwhile.
  bool pause(base::Duration d);

  config::Config cfg_;      // the reference is fixed; it has its own lock
  std::string token_;       // set by New, replaced at most once by Serve before serving
  std::string addr_;        // set by Serve before serving

  std::mutex mu_;           // the application lock; guards the fields below
  std::string autoMsg_;     // the message about the own database's automatic update at connect
  std::shared_ptr<Client> client_;
  base::SteadyTime lastPing_;  // on the steady clock: a change of the system time never ends the program
  bool pinged_ = false;
  std::map<std::string, Job> jobs_;
  std::optional<Session> sess_;
  bool itOpen_ = false;
  std::optional<updateInfo> lastCheck_;
  std::string installJob_;  // the install job while it runs
  std::map<std::string, base::SteadyTime> openCodes_;  // one-time page codes and when they were made

  std::mutex serverMu_;     // guards server_ (Close may come from any thread)
  std::shared_ptr<HttpServer> server_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> trimDue_{false};  // largeWorkDone since the idle watcher's last round
  base::Ctx life_ = base::Ctx::Background().WithCancel();  // cancelled by Close: ends background checks
};

}  // namespace lumeo::server

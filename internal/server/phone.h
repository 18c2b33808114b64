// The phone server (the --phone mode): one mobile page and a small read-only JSON API for signed-in
// phones, served on the loopback address where the company's tunnel picks it up. Phones sign in
// with a Klipboard user name, password and two-step code and get a bearer token that lives only in
// this process. IT's switch Phone.Enabled is read at most every 30 seconds; while it is off every
// call is refused and every phone is signed out.
//
// The gate's lock mu_ guards the session table, the sign-in limits and the switch cache. It is
// held while the switch is read (at most that read's 20-second deadline), never while a handler
// runs. Sign-ins of one typed name also take that name's own lock, from the limit check to the end
// of the code check, so that attempts sent side by side are counted and checked one at a time.
//
// The server faces the internet through the tunnel: it serves a bounded number of connections (in
// all and per peer address), gives every request a whole-request deadline, and limits the sign-in
// attempts that get past the name's own limit, per source address and in all. Attempts refused by a
// limit are written to the sign-in log as one summary row a minute, never a row each.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/time.h"
#include "base/result.h"
#include "server/http.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace lumeo::arap {
struct Ledger;
struct SalesInv;
}  // namespace lumeo::arap
namespace lumeo::banktx {
struct CashBalance;
struct CashBalances;
}  // namespace lumeo::banktx

namespace lumeo::server {

class App;

inline constexpr int kPhonePort = 8790;
inline constexpr std::string_view kPhoneTask = "VORA Lumeo phone access";
// The account the task runs the phone server as (Task Scheduler's name for the network service).
inline constexpr std::string_view kPhoneAccount = "NT AUTHORITY\\NETWORKSERVICE";

// One signed-in phone. User, Allowed and DBs never change after the sign-in.
struct phoneSess {
  std::string User;
  std::set<std::string> Allowed;  // company databases in upper case
  std::vector<std::string> DBs;   // the same, as the sign-in returned them
  base::SysTime Exp;              // moved to now + 12 hours by every use
};

// A handler result sent as an inline PDF instead of JSON.
struct phonePDF {
  std::string Name;
  std::string Data;
};

using phoneValue = std::variant<Json, phonePDF>;
// A handler of the phone API; the session is null for the sign-in.
using phoneHandler = std::function<Result<phoneValue>(Request&, const phoneSess*)>;

// One company of a signed-in user.
struct phoneCo {
  std::string DB, Name;
};
inline void to_json(Json& j, const phoneCo& c) { j = Json{{"db", c.DB}, {"name", c.Name}}; }

class phoneGate {
 public:
  // The application object holds the connection that every call uses.
  explicit phoneGate(std::shared_ptr<App> app);

  // The reader of the switch; empty means the setting Phone.Enabled of the current connection.
  // Set before serving.
  std::function<Result<std::string>(const base::Ctx&)> onRead;

  // Answers one request: the page, the icon or an API route.
  void Serve(const httplib::Request& req, httplib::Response& res, const base::Ctx& ctx);

  // on: the switch reads exactly "1"; reachable: the read did not fail. Reads at most every 30 s.
  struct switchState {
    bool on = false, reachable = false;
  };
  switchState switchedOn(const base::Ctx& ctx);
  // The session of the request's bearer token (extended by 12 hours), or none.
  std::optional<phoneSess> session(const Request& r);
  // Whether the typed name has 5 or more refused attempts in the last 15 minutes, counting the
  // one that add records now.
  bool tooMany(std::string_view user, bool add);
  // Whether the source address (20) or the server as a whole (100) has had as many sign-in
  // attempts in the last 15 minutes; when not, this one is counted. Attempts count from the first
  // read of the store on, whatever their outcome.
  bool tooManyFrom(const std::string& source);

  // The handlers behind the wrapper.
  Result<phoneValue> signIn(Request& r);
  Result<phoneValue> signOut(Request& r);
  Result<std::vector<phoneCo>> companies(Request& r, const phoneSess& s);
  Result<phoneValue> today(Request& r, const phoneSess& s);
  Result<phoneValue> cash(Request& r, const phoneSess& s);
  Result<phoneValue> debtors(Request& r, const phoneSess& s);
  Result<phoneValue> report(Request& r, const phoneSess& s);

  // Stores a signed-in phone under a new token (24 random bytes as hexadecimal) and returns it.
  std::string addSession(phoneSess s);
  // Number of stored sessions (expired ones included until a lookup meets them).
  size_t sessionCount();

 private:
  struct route {
    bool needSession = false;
    phoneHandler handler;
  };
  void api(const std::string& name, const route& rt, const httplib::Request& req, httplib::Response& res,
           const base::Ctx& ctx);
  Result<banktx::CashBalances> cashBalances(const Request& r, std::string_view db);

  // The turn of one typed name at the sign-in checks.
  struct nameLock {
    std::timed_mutex mu;
    size_t users = 0;
  };
  class nameTurn;
  Result<nameTurn> enterName(const std::string& key, const base::Ctx& ctx);
  void leaveName(const std::string& key, const std::shared_ptr<nameLock>& l);
  // A refusal recorded for the name before its check (returned: its time), and taken back when the
  // attempt ends without a refusal.
  base::SteadyTime countRefusal(const std::string& key);
  void uncountRefusal(const std::string& key, base::SteadyTime at);
  // Keeps a name's refusals of the last 15 minutes; under mu_.
  std::vector<base::SteadyTime>* keptFails(const std::string& key, base::SteadyTime now);
  // One row of the sign-in log for a phone attempt, with a summary row first when refusals by a
  // limit wait to be written.
  void logAttempt(const base::Ctx& ctx, std::string_view user, std::string result, std::string_view companies = {});
  // Counts an attempt refused by a limit and writes the summary row.
  void refusedByLimit(const base::Ctx& ctx);
  // The summary row of the attempts refused by a limit, unless there are none or the last summary
  // is less than a minute old (the count then waits for the next attempt).
  void writeSummary(const base::Ctx& ctx);

  std::shared_ptr<App> a_;
  std::map<std::string, route, std::less<>> routes_;

  std::mutex mu_;
  std::map<std::string, phoneSess> sess_;
  std::map<std::string, std::vector<base::SteadyTime>> fails_;
  std::map<std::string, std::shared_ptr<nameLock>> names_;
  // Attempts that reached the password check in the last 15 minutes, per source and in all.
  std::map<std::string, std::deque<base::SteadyTime>> fromSource_;
  std::deque<base::SteadyTime> fromAll_;
  // Attempts refused by a limit and not yet in the sign-in log, and when the last summary was
  // written.
  int64_t refused_ = 0;
  std::optional<base::SteadyTime> summaryAt_;
  std::string onVal_;
  std::optional<base::Error> onErr_;
  std::optional<base::SteadyTime> onAt_;
};

// The bearer token of a request: what follows "Bearer " in the Authorization header, trimmed;
// empty otherwise.
std::string bearer(const Request& r);
// The port the phone server listens on for the port flag (0 or less: 8790).
int phonePort(int flag);
// Where a sign-in comes from: the address that the tunnel names in CF-Connecting-IP when the peer
// is this computer (the tunnel's end runs here, and Cloudflare sets that header itself), else the
// peer's address.
std::string phoneSource(const Request& r);
// The Content-Disposition of an inline PDF: a plain file name of printable ASCII for every reader
// and the whole name in UTF-8 as filename* (RFC 6266), so that no name can break the header.
std::string phoneDisposition(std::string_view name);
// The connection limits of the phone server for the process's open-file limit (0: none known).
struct phoneLimits {
  size_t connections, perAddress;
};
phoneLimits phoneConnLimits(int openFiles);
// The phone rule on Klipboard passwords: the check must not be "username only" and the password
// must not be empty.
Status phonePasswordRule(std::string_view mode, std::string_view password);
// Whether a normalised public address may be saved: 4 to 200 bytes of a-z, 0-9, "." and "-" with
// at least one ".".
bool phoneAddrOK(std::string_view address);
// Trimmed, lower case, without a leading scheme and without trailing "/".
std::string phoneAddrNormal(std::string_view address);

// The figures of the phone views, worked out apart from their reading.
// A currency -> amount map as a list of {"cur","amount"} rounded to cents: the home currency
// first, then the others in byte order.
Json curList(const std::map<std::string, double>& sums, std::string_view home);
// An account's (currency, closing balance, change): its own currency when it has one other than
// the home currency.
std::tuple<std::string, double, double> ownBal(const banktx::CashBalance& b, std::string_view home);
// A sales document's (currency, amount); a credit note with a positive total counts negative.
std::pair<std::string, double> phoneSale(const arap::SalesInv& s, std::string_view home);
// The sales of today, this week (from Monday) and this month, each as a currency list.
Json salesSums(const std::vector<arap::SalesInv>& invoices, std::string_view home, const base::Civil& today);
// The first day of today's week (Monday) and of its month.
base::Civil weekStart(const base::Civil& today);
// {"total","over30","over90"} of a ledger, each as a currency list in the items' own currencies.
Json owedSums(const arap::Ledger& l);
// The debtors rows of a ledger: customers with open items, most days overdue first.
Json debtorRows(const arap::Ledger& l);

}  // namespace lumeo::server

// The phone server (the --phone mode): one mobile page and a small read-only JSON API for signed-in
// phones, served on the loopback address where the company's tunnel picks it up. Phones sign in
// with a Klipboard user name, password and two-step code and get a bearer token that lives only in
// this process. IT's switch Phone.Enabled is read at most every 30 seconds; while it is off every
// call is refused and every phone is signed out.
//
// The gate's lock mu_ guards the session table, the refused-attempt table and the switch cache. It
// is held while the switch is read (at most that read's 20-second deadline), never while a handler
// runs.
#pragma once

#include <chrono>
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

  std::shared_ptr<App> a_;
  std::map<std::string, route, std::less<>> routes_;

  std::mutex mu_;
  std::map<std::string, phoneSess> sess_;
  std::map<std::string, std::vector<base::SteadyTime>> fails_;
  std::string onVal_;
  std::optional<base::Error> onErr_;
  std::optional<base::SteadyTime> onAt_;
};

// The bearer token of a request: what follows "Bearer " in the Authorization header, trimmed;
// empty otherwise.
std::string bearer(const Request& r);
// The port the phone server listens on for the port flag (0 or less: 8790).
int phonePort(int flag);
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

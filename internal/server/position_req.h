// What every route of the Treasury Position screen shares: the one request body that all of them
// decode, the checks each makes first (App::posClient), the daily report with its optional
// liquidity statement (App::posReportLiq, also run by the scheduled reports), the period report
// (App::posMulti), the account-class names and the saved comment and threshold.
//
// The screen's routes come from three families, each in its own file: the reports, comments and
// new accounts (position.cpp), the mapping screens (mapping.cpp: App::mappingRoutes, and
// App::mappingExport for "position/export" with the format "mapping"), and the liquidity
// statement (liquidity.cpp: App::liquidityRoutes). positionRoutes collects them and registers the
// thirteen names in the screen's fixed order; a name no family gives answers "not built".
//
//   reg("position/categories", [this](Request& r) -> Result<Json> {
//     posReq q;
//     posCall call = TRY(posClient(r, q));  // q.Database is now the one checked company
//     kdb::Lease lease = TRY(call.client->Engine(call.ctx));
//     auto names = posCatNames(call.ctx, position::EngineRunner(*lease), q.Database);
//     ...
//   });
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/json.h"
#include "base/result.h"
#include "base/time.h"
#include "kdb/client.h"
#include "position/position.h"
#include "server/http.h"
#include "server/report.h"

namespace lumeo::server {

// One account-to-line change of the mapping screen.
struct posPair {
  std::string Account, Line;
};
LUMEO_JSON(posPair, LUMEO_FIELD("account", Account), LUMEO_FIELD("line", Line))

// The body of every /api/position/ request. Keys match without regard to letter case, unknown
// keys are ignored and an absent key leaves the field empty.
struct posReq {
  std::string Database;     // the company database (after posClient: the one checked company)
  std::string Date;         // yyyy-mm-dd: position date; the day of adjustments or group notes
  std::string CompareDate;  // yyyy-mm-dd
  std::string Format;       // "pdf", "xlsx" or "mapping"
  std::string File;         // base64 of an uploaded workbook
  std::string Account;      // account codes separated by commas
  std::string Line;         // a report line name
  std::string Section;      // a section code
  std::string Logo;         // a picture as a data URL
  std::string Title;        // the report title
  std::optional<position::Report> Report;      // the daily report shown on screen
  std::optional<position::MultiReport> Multi;  // the period report shown on screen
  std::string From, To;     // yyyy-mm-dd: the first and last day of a period
  bool Sundays = false;     // a period counts Sundays too
  std::string Period;       // a date, or two joined by "_"
  std::string Text;         // a comment; the recipients of the new-account mail
  double Threshold = 0;     // the movement threshold of the commentary
  std::string Mode;         // "categories" or "custom"
  std::optional<std::map<std::string, std::string>> CatSections;  // category id to section code
  std::map<std::string, std::string> Remarks;  // remarks by line, or group notes by section
  std::vector<std::string> LoanLines;          // the report lines that hold shareholder loans
  std::optional<std::vector<std::string>> ShownLoanLines;  // the loan lines the page showed before LoanLines were chosen
  std::vector<position::Adjustment> Adjust;    // adjustments of a day
  std::string Save;                            // what to save
  std::optional<Json> Liq;                     // the liquidity statement shown on screen, as sent
  std::optional<emailReq> Email;               // e-mail the document instead of saving it
  bool noNewAcc = false;                       // never read from a body: the scheduled run's own switch
  std::vector<posPair> Pairs;                  // account-to-line changes
};
// Reads a body into q (never noNewAcc); a member of the wrong type is an error.
void from_json(const Json& j, posReq& q);

// What posClient hands a route: the connection, the request's deadline (10 minutes, ending early
// when the page gives the request up) and the signed-in user's name. The deadline is cancelled
// when the last copy of the posCall goes away.
struct posCall {
  std::shared_ptr<kdb::Client> client;
  base::Ctx ctx = base::Ctx::Background();
  std::string user;
  std::shared_ptr<void> release;  // cancels ctx when dropped
};

// The daily position as posReportLiq gives it: the report, the company's logo (a data URL or
// empty) and, when asked for, the liquidity statement.
struct posDaily {
  position::Report report;
  std::string logo;
  std::optional<position::Liquidity> liquidity;
};

// The position over a period and the company's logo.
struct posPeriod {
  position::MultiReport report;
  std::string logo;
};

// A "yyyy-mm-dd" text as that day; blank gives dflt; anything else "date %q: use yyyy-mm-dd".
Result<base::Civil> posDate(std::string_view text, const base::Civil& dflt);

// One day's balances, read again while the ledger answers nothing but zeros: up to three reads,
// waiting 2, 4 and 6 seconds after them; then "the ledger returned no balances for <day> - " and
// hint. A read's error is returned at once.
Result<std::vector<position::Balance>> posReadDay(const base::Ctx& ctx, const position::Runner& run,
                                                  std::string_view db, const base::Civil& day, std::string_view hint);

// Today as the Treasury Position counts it: the current UTC calendar date.
base::Civil posToday();

// Account-class id to its name (the custom label, else the default one); empty when the classes
// cannot be read.
std::map<int, std::string> posCatNames(const base::Ctx& ctx, const position::Runner& run, std::string_view db);

// The saved comment of a period ("yyyy-mm-dd" or two joined by "_"; none for an empty key) and the
// company's movement threshold (50000 when none that is above 0 is saved).
struct posNotes {
  std::string comment;
  double threshold = 50000;
};
posNotes posCommentary(const base::Ctx& ctx, store::Store* st, std::string_view db, std::string_view period);

// The settings store seen as the position engine's Settings.
class posSettings final : public position::Settings {
 public:
  explicit posSettings(store::Store& st) : st_(st) {}
  Result<std::map<std::string, std::string>> GetSettings(const base::Ctx& ctx, std::string_view prefix) override {
    return st_.Settings(ctx, prefix);
  }
  Status SetSettings(const base::Ctx& ctx, const std::map<std::string, std::string>& values) override {
    return st_.SetSettings(ctx, values);
  }
  Result<bool> ClaimSetting(const base::Ctx& ctx, std::string_view name, std::string_view expected,
                            std::string_view value) override {
    return st_.ClaimSetting(ctx, name, expected, value);
  }

 private:
  store::Store& st_;
};

// The name a change of a saved layout is stamped with: the signed-in user, else "administrator".
std::string posEditor(std::string_view user);

}  // namespace lumeo::server

// What the report screens of package server share: the e-mail options of a report request and
// their delivery helpers, and the small readers of company facts, settings and dates.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/money.h"
#include "base/time.h"
#include "arap/open_order.h"
#include "arap/arap.h"
#include "arap/remind.h"
#include "banktx/banktx.h"
#include "export/table.h"
#include "kdb/client.h"
#include "mailer/mailer.h"
#include "plan/plan.h"
#include "server/http.h"
#include "stmt/stmt.h"

namespace lumeo::server {

// The "email" member of report requests: when present, the report is e-mailed instead of saved.
struct emailReq {
  std::string To, CC, Subject, Message;
  bool PDF = false, Excel = false;
  std::string SenderName, SenderEmail;
  std::string Mode;  // "gmail", "outlook", anything else SMTP

  // The sender's bare address; empty when none was given or it does not parse.
  std::string sender() const;
  // The message signed by the sender: a copy to the sender, a line naming them and replies to
  // them. Without a valid sender the message comes back unchanged.
  mailer::Message signedMsg(mailer::Message m) const;
};
LUMEO_JSON(emailReq, LUMEO_FIELD("to", To), LUMEO_FIELD("cc", CC), LUMEO_FIELD("subject", Subject),
           LUMEO_FIELD("message", Message), LUMEO_FIELD("pdf", PDF), LUMEO_FIELD("excel", Excel),
           LUMEO_FIELD("senderName", SenderName), LUMEO_FIELD("senderEmail", SenderEmail),
           LUMEO_FIELD("mode", Mode))

// Reads the text member key of an object into out; absent or null leaves out as it is, and any
// other type is refused: "the value of "key" has the wrong type".
Status textMember(const Json& j, const char* key, std::string& out);

// Reads the optional "email" member of a request body into out; absent or null leaves it unset.
// Its texts are checked as checkEmailReq checks them.
Status emailMember(const Json& j, std::optional<emailReq>& out);
// What no e-mail of a report can hold (recipients, subject, message and sender of absurd size).
Status checkEmailReq(const emailReq& e);

// A request body read into b, with its optional "email" member.
template <class T>
Status decodeWithEmail(const Request& r, T& b, std::optional<emailReq>& email) {
  return decodeJson(r.body, [&](const Json& j) -> Status {
    TRY(base::FromJson(j, b));
    return emailMember(j, email);
  });
}

// The message of a report e-mail named name: the request's recipients, its subject (else
// defaultSubject), its message with the footer line, and name.pdf and/or name.xlsx as its flags
// ask (the PDF when neither is set), rendered in that order by render; the first render error.
using Render = std::function<base::Result<std::string>(std::string_view format)>;
base::Result<mailer::Message> reportMessage(const emailReq& req, std::string_view name, std::string_view defaultSubject,
                                            const Render& render);

// The standard income statement of a period that the planning reports take their actuals from:
// IS_KLIP by currency at account level, read without the opening-lines cache.
base::Result<stmt::Statement> fetchIS(const base::Ctx& ctx, const stmt::Runner& r, std::string_view company,
                                      const base::Time& from, const base::Time& to);

// The table of journal lines behind a figure that the drill-down exports; by account, the lines
// sorted by account code (stable) with a subtotal row after each account.
export_::Table drillTable(const stmt::DrillParams& p, std::vector<stmt::Txn> lines, bool byAccount);

// The file, links followed, when it lies inside the export folder; else "that file is not in the
// export folder".
base::Result<std::filesystem::path> insideExports(const std::string& exportDir, std::string_view file);

// The bare address of one address in the mail-header form (a display name and angle brackets
// allowed); nullopt when it does not parse.
std::optional<std::string> parseAddress(std::string_view text);

// Text escaped for an HTML body: &, < and > as entities, a line feed as <br>.
std::string htmlEsc(std::string_view text);
// The web-mail compose address with the fields filled in.
std::string gmailURL(std::string_view to, std::string_view cc, std::string_view subject, std::string_view body);

// The bank screens' tables: the cash balances of a period, and the transfers with their summary by
// user first.
export_::Table cashBalancesTable(const banktx::CashBalances& cb);
std::vector<export_::Table> transfersTables(const banktx::Report& r);

// The ageing report of a ledger: one row per customer or supplier, or with detail one row per
// open document.
export_::Table ledgerTable(const arap::Ledger& l, bool detail);

// A saved contact list checked and cleaned: trimmed, job and chase in lower case, rows with
// neither a name nor an e-mail dropped; the first bad person is the error.
base::Result<std::vector<store::Person>> cleanPeople(const std::vector<store::Person>& people);

class App;
// The author of a follow-up note: the signed-in user's name, else the Windows user.
std::string noteBy(App& app);

// The account rows of an income statement, by account code, with their amounts in the total column.
std::map<std::string, plan::Account> isAccounts(const stmt::Statement& s);

// Reads the setting of exactly that key as JSON into target: false when it is missing, empty,
// unreadable or not JSON of the target's shape (target is left as it was when it is not JSON).
bool loadJSONText(const base::Ctx& ctx, kdb::Client& c, std::string_view key, std::string& text);
template <class T>
bool loadJSON(const base::Ctx& ctx, kdb::Client& c, std::string_view key, T& target) {
  std::string text;
  if (!loadJSONText(ctx, c, key, text)) return false;
  auto j = base::ParseJson(text);
  if (!j) return false;
  T read = target;
  if (!base::FromJson(*j, read)) return false;
  target = std::move(read);
  return true;
}
// Stores the value as compact JSON under the key.
base::Status saveJSON(const base::Ctx& ctx, kdb::Client& c, std::string_view key, const base::Json& value);

// ---- stored records read in order to be changed ----
//
// What a user saved must survive a read that fails once and a second session saving at the same
// time. A record is therefore read strictly (a store error is the error, and only a key that is
// truly absent starts empty) and written back by compare-and-set against the text read, so that a
// change made by someone else in between is read again and kept.

// The text stored under exactly this key; none when the key is absent or holds the empty text (how
// a setting is cleared). A failed read is the store's error.
base::Result<std::optional<std::string>> readSetting(const base::Ctx& ctx, kdb::Client& c, std::string_view key);

// A stored record's text as T; what names the record in the error when it is not T's JSON, so that
// a damaged record is reported and never overwritten.
template <class T>
base::Result<T> decodeRecord(std::string_view text, std::string_view what) {
  T out;
  if (auto st = base::DecodeJson(text, out); !st)
    return base::Fail("the stored {} cannot be read ({}) - nothing was changed", what, st.error().text());
  return out;
}

// The record stored under key read strictly: whether one is stored, and target filled from it.
template <class T>
base::Result<bool> readJSON(const base::Ctx& ctx, kdb::Client& c, std::string_view key, std::string_view what,
                            T& target) {
  std::optional<std::string> text = TRY(readSetting(ctx, c, key));
  if (!text) return false;
  target = TRY(decodeRecord<T>(*text, what));
  return true;
}

// The writes of one try of updateSettings, in the order they are made: key and the text it is to
// hold.
using settingWrites = std::vector<std::pair<std::string, std::string>>;

// Changes stored settings by compare-and-set: change gets every setting under prefix as it is
// stored now and answers the writes to make; each write is made only while its key still holds the
// text read (a missing key counts as the empty text). When another writer came between, everything
// is read again and change is asked again, up to ten times, so change applies the request to what it
// is given and never to a copy of its own. Writes of a try that a later write of it lost stay
// made: change must answer nothing more for values that already hold its result.
base::Status updateSettings(
    const base::Ctx& ctx, kdb::Client& c, std::string_view prefix, std::string_view what,
    const std::function<base::Result<settingWrites>(const std::map<std::string, std::string>&)>& change);

// The record of type T under key, changed by change (found tells whether one was stored) and
// stored back by updateSettings when its JSON changed; the record as stored in the end.
template <class T>
base::Result<T> updateJSON(const base::Ctx& ctx, kdb::Client& c, const std::string& key, std::string_view what,
                           const std::function<base::Status(T&, bool found)>& change) {
  T result;
  TRY(updateSettings(ctx, c, key, what, [&](const std::map<std::string, std::string>& stored) -> base::Result<settingWrites> {
    auto it = stored.find(key);
    bool found = it != stored.end() && !it->second.empty();
    T rec = found ? TRY(decodeRecord<T>(it->second, what)) : T{};
    TRY(change(rec, found));
    std::string text = base::DumpJson(base::Json(rec));
    result = std::move(rec);
    if (found && text == it->second) return settingWrites{};
    return settingWrites{{key, std::move(text)}};
  }));
  return result;
}

// Calendar dates at 00:00 UTC.
base::Time monthEnd(const base::Time& t);
base::Time monthStart(const base::Time& t);
base::Time todayUTC();
// A "yyyy-mm-dd" text as that day at 00:00 UTC; any other text gives today at local midnight.
base::Time asAtParam(std::string_view text);

// The options of the reminder preview that the stored "AR." settings give: the minimum (1 when it
// is blank or not a number), test mode, the test addresses, invoice folder and statement note, and
// the current time as the statement date.
arap::RemindOptions arOptions(const std::map<std::string, std::string>& settings);

// The open sales orders of a company by upper-case customer account, as customer statements print
// them: orders of the last year not yet invoiced. None when they cannot be read.
std::optional<std::map<std::string, std::vector<arap::OpenOrder>>> openOrders(const base::Ctx& ctx, kdb::Client& c,
                                                                              std::string_view db);

// What a route that e-mails (or saves) one document per customer or supplier has done, answered
// also when it stops part-way: {"lines", "path"} and, when e-mailing, the accounts that were sent
// ("sent") and that failed ("failed"), with "error" saying why it stopped. The page leaves the
// accounts sent out of a retry, so that nobody gets the document twice.
struct partyRun {
  bool email = false;
  std::vector<std::string> lines, sent, failed;
  std::string path;
  Json answer(const base::Error* stopped = nullptr) const;
  // The error alone when nothing was done yet; else the answer with it.
  Result<Json> stop(const base::Error& e) const;
};

}  // namespace lumeo::server

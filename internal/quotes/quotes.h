// Quotations and sales orders: where a company keeps them (their own table, Klipboard's shared
// order-document table told apart by a type column, or the invoice table), the documents read from
// there with the customer's contact details completed, and the follow-up of each quotation: where
// it stands, which of the two e-mails is due, and sending one under the reminder log's discipline.
//
//   quotes::Mapping m;
//   auto docs = TRY(quotes::Load(ctx, client->M, store.get(), "paldbDEMO1", "QUOTE", since, m));
//   for (quotes::Doc& d : docs) quotes::Resolve(d, contacts[base::ToUpper(d.Customer)]);
//   auto plans = quotes::FollowUps(docs, sent, decisions, today);
//
// No table or column name is assumed: each field has an ordered list of candidate columns, the
// shared table has built-in choices, and IT's overrides (areas "QT_HEAD" and "SO_HEAD") win.
// Company databases are only read, with plain SELECTs and three-part names; every name written
// into SQL comes from the table's own column list or from an override that is a plain name, and is
// bracket-quoted. The candidate lists and patterns are built once and only read, so any number of
// calls may run at once.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arap/arap.h"
#include "arap/open_order.h"
#include "base/ctx.h"
#include "base/json.h"
#include "base/result.h"
#include "base/time.h"
#include "kdb/db.h"
#include "mailer/mailer.h"
#include "store/store.h"

namespace lumeo::quotes {

using Querier = kdb::Querier;

// "QUOTE" or "ORDER"; any text but exactly "ORDER" counts as a quotation.
inline constexpr std::string_view kQuote = "QUOTE";
inline constexpr std::string_view kOrder = "ORDER";
// The settings area of the kind's overrides: "SO_HEAD" or "QT_HEAD".
std::string_view Area(std::string_view kind);
// "sales order" or "quotation".
std::string_view Word(std::string_view kind);

// What discovery found for one company and kind.
struct Mapping {
  std::string DB;
  std::string Kind;
  std::string Table;                        // empty when none
  bool Shared = false;                      // rows are picked by their type value
  std::vector<std::string> TypeValues;
  std::map<std::string, std::string> Cols;  // field -> column, found fields only
  std::map<std::string, std::vector<std::string>> Columns;  // the chosen table's columns in order
  std::vector<std::string> Missing;
  std::vector<std::string> Notes;
  bool OK = false;
};
// Lists never filled are null; cols and columns are always objects.
void to_json(base::Json& j, const Mapping& m);

// One quotation or sales order.
struct Doc {
  std::string Kind, DB;
  std::string Number;    // the document number ("doc")
  base::Time Date;       // zero when missing
  base::Time Expiry;     // zero when missing
  std::string Customer;
  std::string Name, Email, Phone, Contact;
  std::vector<std::string> Delivery;  // non-empty delivery texts, Del1 to Del4
  double Total = 0;
  std::string Currency;  // upper case
  std::string Rep;
  bool Closed = false;
  std::string Status;
  std::string EmailFrom;  // "quotation", "customer", "delivery" or ""
};
void to_json(base::Json& j, const Doc& d);

// Finds the table and columns of a kind. The error is that of a column listing; a table that is
// not there is no error. Without a store there are no overrides.
base::Result<Mapping> Detect(const base::Ctx& ctx, const Querier& q, store::Store* st, std::string_view db,
                             std::string_view kind);

// The documents dated on or after since (at most 5000, newest first). A discovery error gives the
// error and no mapping; a mapping that is not OK gives no documents and no error. The mapping is
// written to mapping whenever discovery succeeded.
base::Result<std::vector<Doc>> Load(const base::Ctx& ctx, const Querier& q, store::Store* st, std::string_view db,
                                    std::string_view kind, const base::Time& since, Mapping& mapping);

// Completes a document's name, e-mail, phone and contact from the customer record (all empty when
// the account has none) or, for a cash sale, from the delivery details typed on it. Callers look
// the record up under the upper-case customer and call this for every document before any use.
void Resolve(Doc& d, const arap::ContactInfo& record);

// Exactly "-" or a plain name of ASCII letters, digits and underscores.
bool ValidName(std::string_view text);
// The first line that holds more than white space, trimmed; lines end at CR or LF.
std::string FirstLine(std::string_view text);
// The first e-mail address in the first text that has one, full stops trimmed from its ends.
std::string FindEmail(const std::vector<std::string>& texts);
// The first phone number in the first text that has one, trimmed.
std::string FindPhone(const std::vector<std::string>& texts);
// Whether the text names a cash or walk-in account.
bool LooksCash(std::string_view text);

// The open orders by upper-case customer account, in the documents' order; closed orders and
// orders without a customer are left out.
std::map<std::string, std::vector<arap::OpenOrder>> OpenOrders(const std::vector<Doc>& orders);

// ---- follow-up -------------------------------------------------------------------------------

// A customer's answer on a quotation.
struct Decision {
  std::string Value;  // "accepted", "declined", "revised", "deciding" or "stop" ("decision")
  std::string Note;
  base::Time At;
  std::string By;
};
LUMEO_JSON(Decision, LUMEO_FIELD("decision", Value), LUMEO_FIELD("note", Note), LUMEO_FIELD("at", At),
           LUMEO_FIELD("by", By))

// A company's decisions as stored (one JSON object from the upper-case quotation number to its
// decision), each entry read on its own: one that cannot be read is kept as it stands and holds its
// quotation back, since it may say "stop".
struct Decisions {
  std::map<std::string, Decision> Read;
  std::set<std::string> Unreadable;
};
// The stored text read: blank is no decisions; a text that is not a JSON object is the error "the
// saved quotation decisions are damaged (%v)".
base::Result<Decisions> ReadDecisions(std::string_view stored);
// The stored text with the decision of one quotation set, or removed when there is none; every
// other entry stays exactly as stored. Errors: those of ReadDecisions.
base::Result<std::string> MergeDecision(std::string_view stored, std::string_view number,
                                        const std::optional<Decision>& d);
// Why a due follow-up waits for a decision that cannot be read.
inline constexpr std::string_view kUnreadableDecision =
    "the decision recorded for this quotation cannot be read - record it again";

// A quotation with its follow-up state.
struct Plan : Doc {
  int64_t Days = 0;    // whole days from the quotation date to planning
  int Stage = 0;       // the step due now, 1 or 2; 0 for none
  int64_t Sent = 0;    // the highest step logged
  std::string State;   // "open", "due", "waiting", "no-answer", "decided", "closed"
  std::optional<Decision> Decided;
  std::string Skip;    // why a due step cannot go
  bool NeedsApproval = false;
};
void to_json(base::Json& j, const Plan& p);

// The wording of one follow-up; both texts carry placeholders.
struct Template {
  std::string Subject;  // plain text
  std::string Body;     // HTML
  bool operator==(const Template&) const = default;
};
LUMEO_JSON(Template, LUMEO_FIELD("subject", Subject), LUMEO_FIELD("body", Body))
// The built-in pair: step 1, then step 2.
const std::vector<Template>& BuiltinTemplates();

// The follow-up schedule.
inline constexpr int kStep1Days = 7;
inline constexpr int kStep2Days = 14;
inline constexpr int kNoAnswerAfter = 20;

// "Q:" + the customer cut to at most 40 bytes (before a character that the cut would split).
std::string LogAccount(std::string_view customer);

// The plans of the quotations, newest first (equal dates keep their order). sent is the company's
// follow-up log (SentSteps: "Q:<customer>|<doc>" -> the steps logged with their times), decisions
// are keyed by the upper-case quotation number, and moment is when the plan is made. Step 2 is due
// from day 14 of the quotation, and no sooner than its own interval (7 days) after step 1 went.
std::vector<Plan> FollowUps(const std::vector<Doc>& docs, const std::map<std::string, std::vector<store::SentStep>>& sent,
                            const Decisions& decisions, const base::Time& moment);

// The follow-up e-mail of a plan's due step: the given templates when they reach that step, else
// the built-in pair.
mailer::Message Message(const std::vector<Template>& templates, const Plan& p, const arap::CompanyInfo& company);

using SendFunc = std::function<base::Status(const mailer::Message&)>;

// Sends one follow-up: a SENDING row in the reminder log, the e-mail, then the row closed with its
// outcome. testTo, when not empty, receives the e-mail in place of the customer. Errors: "nothing
// to send for %s", "no email address", an ErrLog (nothing sent, or the closing write failed after
// the e-mail went), or the send function's error.
base::Status Send(const base::Ctx& ctx, store::Store& st, const std::vector<Template>& templates,
                  std::string_view testTo, const arap::CompanyInfo& company, const Plan& p, const SendFunc& send);

// Inside the module, exposed for tests.
base::Time dateOnly(const base::Time& t);
std::string fill(std::string_view text, std::string_view company, bool html, const Plan& p);
std::vector<std::string> splitList(std::string_view text);

}  // namespace lumeo::quotes

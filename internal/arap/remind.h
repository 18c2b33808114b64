// Reminder letters: who of a company's customers gets which step now and why the others get
// nothing (Plan), the filled letter, and sending one letter under the reminder log's discipline
// (Execute): SENDING rows before the message goes, closed with the outcome afterwards.
//
//   auto plan = TRY(arap::Plan(ctx, *store, ledger, TRY(store->Rules(ctx)), opts));
//   for (const arap::Planned& p : plan)
//     if (p.Skip.empty())
//       if (auto st = arap::Execute(ctx, *store, ledger, send, letterhead, p, opts); !st && arap::IsErrLog(st.error()))
//         return st;  // a step could otherwise go twice
//
// Steps are remembered per invoice: every overdue invoice climbs the active steps on its own, and
// a letter goes when at least one invoice has reached a step not yet logged for it. Planning reads
// only (rules, log and notes); the same data and options always give the same plan.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arap/arap.h"
#include "arap/open_order.h"
#include "arap/remind_send.h"
#include "base/ctx.h"
#include "base/json.h"
#include "base/money.h"
#include "base/result.h"
#include "base/time.h"
#include "mailer/mailer.h"
#include "store/store.h"

namespace lumeo::arap {

// The options of one planning or sending pass.
struct RemindOptions {
  base::Decimal MinOverdue;  // a customer whose overdue total (home currency) is below gets no letter
  bool TestMode = false;     // letters go to TestTo, and TEST rows count as sent
  std::string TestTo;
  std::string InvoiceFolder;  // Klipboard's own invoice PDFs, for the attached copies
  std::string StatementNote;  // printed on attached statements
  // Open sales orders by upper-case account, shown on attached statements; may be absent.
  std::optional<std::map<std::string, std::vector<OpenOrder>>> Orders;
  base::Time AsAt;  // the statement date of the letters and attached statements
  // Follow-up states by upper-case, trimmed account; when absent Plan reads the notes itself.
  std::optional<std::map<std::string, State>> NoteStates;
  base::Time Now;  // its local calendar day decides holds and promises; zero = the current time
};

// One letter of the plan, or one customer held back with the reason.
struct Planned {
  std::string DB, Company, Account, Name;
  std::string To, CC;  // joined with "; "
  int64_t Stage = 0;
  int64_t Days = 0;  // the most days overdue among the invoices this letter steps
  std::string Subject;
  std::vector<std::string> NewDocs;  // in the order of the customer's items
  double Overdue = 0;
  std::string Skip;  // empty when the letter is to go
  // Inside the program only.
  store::Rule rule;
  Party party;
  std::map<std::string, int64_t> newStages;  // document -> stage to log for it
  std::map<std::string, store::Rule> newSteps;  // document -> the step to log for it
};
// newDocs is null without documents; skip is left out when empty.
void to_json(base::Json& j, const Planned& p);

// The plan of one company's receivables ledger. rules are all rules as the store gives them; only
// the active ones count. A step logged for a document is never planned for it again, nor is a step
// that comes before one logged for it, however the steps were added, removed or moved since: the
// log remembers steps by their IDs. Errors: the reminder log or the notes cannot be read.
base::Result<std::vector<Planned>> Plan(const base::Ctx& ctx, store::Store& st, const Ledger& l,
                                        const std::vector<store::Rule>& rules, const RemindOptions& o);

// A template with its placeholders filled in one pass: plain values for subjects, HTML-escaped
// values and the invoice table for bodies.
std::string fill(std::string_view text, const Ledger& l, const Party& p, bool plain, const RemindOptions& o);

// The HTML table of every overdue invoice of the customer.
std::string invoiceTable(const Party& p);

// Hands a message to the mail server; the error is the server's.
using SendFunc = std::function<base::Status(const mailer::Message&)>;

// Sends one planned letter with the attachments its rule asks for and writes its log rows and, when
// it went, the reminder note. A skipped entry does nothing. Errors: the send function's (rows
// FAILED), or an ErrLog (a SENDING row could not be written and nothing went, or a row could not be
// closed after the letter went).
base::Status Execute(const base::Ctx& ctx, store::Store& st, const Ledger& l, const SendFunc& send,
                     const CompanyInfo& letterhead, const Planned& p, const RemindOptions& o);

// The documents a letter attaches, replaceable for tests: each gives the file's bytes (and, for an
// invoice, the file name); a failure leaves the attachment out.
struct LetterDocs {
  std::function<base::Result<std::string>(const CompanyInfo&, const Party&, const base::Time& date,
                                          std::string_view note, const std::vector<OpenOrder>& orders)>
      statement;
  std::function<base::Result<std::pair<std::string, std::string>>(const CompanyInfo&, const Party&, const Item&,
                                                                  std::string_view folder)>
      invoice;
};
// The customer statements and invoice copies of the receivables documents.
const LetterDocs& letterDocs();
base::Status execute(const base::Ctx& ctx, store::Store& st, const Ledger& l, const SendFunc& send,
                     const CompanyInfo& letterhead, const Planned& p, const RemindOptions& o, const LetterDocs& docs);

// The file name of an attached statement: "Statement <account> <yyyy-mm-dd>.pdf", the characters
// that file names cannot hold replaced by "-".
std::string statementFileName(std::string_view account, const base::Time& asAt);

}  // namespace lumeo::arap

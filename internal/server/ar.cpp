// The receivables and payables screens: the ageing of one side with the balance-sheet control
// figure, its exports, the column mapping check, a customer's saved contacts, and the follow-up
// notes with the daily collection lists.
//
// Company tables are read on the master handle; a report engine is borrowed only for the control
// figure and given back before anything is answered.
#include <optional>
#include <set>

#include "arap/arap.h"
#include "arap/documents.h"
#include "base/strings.h"
#include "export/table.h"
#include "mailer/mailer.h"
#include "platform/platform.h"
#include "server/app.h"
#include "server/report.h"
#include "stmt/stmt.h"

namespace lumeo::server {
using namespace std::chrono_literals;

namespace {

std::string ymd(const base::Time& t) {
  base::Civil c = t.ToCivil();
  return base::IsoDate(base::Civil{c.year, c.month, c.day});
}

// The start of today in the computer's zone: the day that promises and next actions are judged by.
base::Time startOfToday() {
  base::Civil c = base::LocalCivil(base::Now());
  return base::Time::Local(base::FromLocalCivil(base::Civil{c.year, c.month, c.day}));
}

// The body of ledger/export. Format gives a PDF only for exactly "pdf" and a workbook for any
// other text; Detail picks one row per open item instead of one per party.
struct exportBody {
  std::string Side, DB, AsAt, Format;
  bool Detail = false;
};
LUMEO_JSON(exportBody, LUMEO_FIELD("Side", Side), LUMEO_FIELD("DB", DB), LUMEO_FIELD("AsAt", AsAt),
           LUMEO_FIELD("Format", Format), LUMEO_FIELD("Detail", Detail))

struct contactBody {
  // Email and CC are trimmed only when the contact is saved, and DB is replaced by the name that
  // knownCompany returns.
  std::string DB, Account, Email, CC;
  bool Exclude = false;
  std::vector<store::Person> People;
};
LUMEO_JSON(contactBody, LUMEO_FIELD("DB", DB), LUMEO_FIELD("Account", Account), LUMEO_FIELD("Email", Email),
           LUMEO_FIELD("CC", CC), LUMEO_FIELD("Exclude", Exclude), LUMEO_FIELD("People", People))

struct statementBody {
  // Action "email" sends the statements; any other text that passes the name check saves them as
  // files.
  std::string DB, AsAt, Action;
  std::vector<std::string> Accounts;
  // Read only on the e-mail path: saved statements never bring invoice copies with them.
  bool Invoices = false;
};
LUMEO_JSON(statementBody, LUMEO_FIELD("DB", DB), LUMEO_FIELD("AsAt", AsAt), LUMEO_FIELD("Action", Action),
           LUMEO_FIELD("Accounts", Accounts), LUMEO_FIELD("Invoices", Invoices))

struct invoiceBody {
  std::string DB, AsAt, Account, Doc;
};
LUMEO_JSON(invoiceBody, LUMEO_FIELD("DB", DB), LUMEO_FIELD("AsAt", AsAt), LUMEO_FIELD("Account", Account),
           LUMEO_FIELD("Doc", Doc))

std::string who(const store::Person& p, bool forAddress) {
  // Picks what an error message calls a person. Without a name the e-mail address stands in,
  // except when the message is about that address: then "a contact" is used, so a bad address is
  // not described by itself.
  if (!p.Name.empty()) return p.Name;
  return forAddress ? "a contact" : p.Email;
}

}  // namespace

// Builds one of two layouts from the same ledger. The summary has a row per party with its buckets
// and takes its totals from the ledger; the detail has a row per open item and adds up its own
// total. In both, cells are placed by position, so headers, widths, rows and the total row must
// change together.
export_::Table ledgerTable(const arap::Ledger& l, bool detail) {
  bool ap = l.Side == arap::kAP;
  std::string party = ap ? "Supplier" : "Customer";
  export_::Table t;
  t.Title = std::string(ap ? "Accounts Payable ageing" : "Accounts Receivable ageing") + " - " + l.Company;
  t.Subtitle = {"Open items as at " + export_::dayText(asAtParam(l.AsAt)) +
                ", ageing by days past due date. Amounts in " + l.HomeCur + "."};
  t.Landscape = true;
  if (!detail) {
    t.Headers = {party, "Account", "Email"};
    t.Widths = {4, 1.6, 3};
    // One column per label, while the rows below add one cell per bucket of the party. Labels and
    // buckets must keep the same count and order, or the amounts slide under the wrong heading.
    for (std::string_view b : arap::kBucketLabels) {
      t.Headers.emplace_back(b);
      t.Widths.push_back(1.7);
    }
    t.Headers.push_back("Total");
    t.Widths.push_back(1.9);
    for (const arap::Party& p : l.Parties) {
      export_::CellRow row{p.Name, p.Account, p.Email};
      for (double b : p.Buckets) row.emplace_back(b);
      row.emplace_back(p.Total);
      t.Rows.push_back(std::move(row));
    }
    // The two empty cells stand under Account and Email, so that the first bucket total lands
    // under the first bucket column.
    export_::CellRow total{"Total", {}, {}};
    for (double b : l.Totals) total.emplace_back(b);
    total.emplace_back(l.Total);
    t.Totals = std::move(total);
    return t;
  }
  t.Headers = {party,          "Account",  "Document", "Reference",       "Date", "Due", "Days overdue",
               "Currency",     "Amount",   "Open (original)", "Open (" + l.HomeCur + ")"};
  t.Widths = {4, 1.6, 1.8, 2.2, 1.8, 1.8, 1.3, 1.1, 2, 2, 2};
  // Summed as a decimal because doubles drift: 0.1 added three times as doubles gives slightly
  // more than 0.3, and over a long ledger such remainders could reach the printed total.
  base::Decimal sum;
  for (const arap::Party& p : l.Parties)
    for (const arap::Item& it : p.Items) {
      t.Rows.push_back({p.Name, p.Account, it.Doc, it.Ref, it.Date, it.Due, static_cast<long long>(it.DaysOver),
                        it.Currency, it.Amount, it.Open, it.OpenBase});
      sum += base::Decimal::FromDouble(it.OpenBase);
    }
  export_::CellRow total{"Total"};
  // "Total" and nine blanks fill the first ten of the eleven columns, so the sum falls under the
  // last one, the open amount in home currency. The open amounts in original currency get no
  // total, since they may mix currencies.
  for (int i = 0; i < 9; i++) total.emplace_back();
  total.emplace_back(sum.ToDouble());
  t.Totals = std::move(total);
  return t;
}

// Works on a copy of each person, so the caller's list stays as it was. The first person who fails
// a check ends the whole run with an error; a partly cleaned list is never returned.
Result<std::vector<store::Person>> cleanPeople(const std::vector<store::Person>& people) {
  std::vector<store::Person> out;
  for (store::Person p : people) {
    p.Name = base::Trim(p.Name);
    p.Email = base::Trim(p.Email);
    p.Phone = base::Trim(p.Phone);
    p.Role = base::Trim(p.Role);
    // Job and Chase are lowered before they are checked, so "Copy" or " TO " is accepted and kept
    // as "copy" or "to".
    p.Job = base::ToLower(base::Trim(p.Job));
    p.Chase = base::ToLower(base::Trim(p.Chase));
    // An entry with neither name nor address is dropped before the checks, so a blank line on the
    // screen cannot raise an error, even if it still holds a phone number or a job.
    if (p.Name.empty() && p.Email.empty()) continue;
    if (!arap::KnownJob(p.Job)) return base::Err("unknown job for " + who(p, false));
    // An empty Chase is allowed and kept empty.
    if (!p.Chase.empty() && p.Chase != "to" && p.Chase != "copy" && p.Chase != "never")
      return base::Err("choose To, Copy or Never for " + who(p, false));
    if (!p.Email.empty() && mailer::SplitAddrs(p.Email).empty())
      return base::Err("the email address of " + who(p, true) + " is not valid");
    out.push_back(std::move(p));
  }
  // Counted after the blank entries are gone: 25 entries of which 6 are blank leave 19 and pass,
  // while 21 real ones are refused.
  if (out.size() > 20) return base::Err("at most 20 contacts per customer");
  return out;
}

// The signed-in user when there is one with a name that is not just spaces, else what currentUser
// gives. Both the stored note and the name shown on the notes screen come from here, so they
// agree.
std::string noteBy(App& app) {
  if (auto s = app.session(); s && !base::TrimView(s->User).empty()) return s->User;
  return currentUser();
}

// The common way in for the ledger, export, statement, invoice and follow-up routes. The cheap
// checks of the texts come before any connection is asked for, and the company must be known
// before its tables are read. The client is returned so that the caller goes on with the same
// connection; out is to be used only on success.
Result<std::shared_ptr<Client>> App::loadLedger(const Request& r, std::string_view side, std::string_view db,
                                                std::string_view asAt, arap::Ledger& out) {
  TRY(checkCompanyName("company", db));
  TRY(checkDateRange("as-at date", asAt));
  auto c = TRY(need());
  {
    // The lookup has a context of its own in this block, so its time does not come out of the 300
    // seconds given to the load.
    base::Ctx lookup = ctx(r, 60s);
    TRY(knownCompany(lookup, *c, db));
  }
  std::shared_ptr<store::Store> st = TRY(c->Store());
  base::Ctx cx = ctx(r, 300s);
  std::string name = companyName(r, *c, db);
  base::Time at = asAtParam(asAt);
  // The result is kept rather than unwrapped with TRY, so that the context is cancelled on failure
  // as well as on success.
  auto loaded = arap::Load(cx, c->M, st.get(), db, name, side, at, out);
  cx.Cancel();
  if (!loaded) return std::unexpected(loaded.error());
  return c;
}

// The handlers keep this pointer and run later, so the App must outlive the routes registered
// here.
void App::arRoutes(const Reg& reg) {
  reg("ledger", [this](Request& r) -> Result<Json> {
    // Worked out once: the same value loads the ledger and later picks the balance-sheet line, so
    // the two cannot be of different sides.
    std::string side = arap::SideOf(r.Query("side"));
    arap::Ledger l;
    auto c = TRY(loadLedger(r, side, r.Query("db"), r.Query("asAt"), l));
    Json answer{{"ledger", l}};
    // The balance-sheet line is a check beside the ledger: when it cannot be read the ledger is
    // answered without it.
    base::Ctx cx = ctx(r, 300s);
    // When no engine can be had, the answer carries neither glLine nor glWarning.
    if (auto lease = c->Engine(cx)) {
      stmt::Params p;
      p.Statement = "BS_IFRS";
      p.Company = l.DB;
      p.Columns = "CURRENCY";
      // Start and finish are the same day because a balance sheet is read at a date; it is the
      // date the ledger was asked for, so the two figures can be compared.
      p.StartDate = p.FinishDate = ymd(asAtParam(r.Query("asAt")));
      // A fetch that fails leaves the answer without a control figure and without a warning: why
      // stays empty, and the last branch needs a result.
      auto s = stmt::Fetch(cx, stmt::EngineRunner(**lease), p);
      lease->Release();
      // A general ledger that could not be read gives a figure of nil, which is no control figure:
      // the procedure then warns in the company's own name.
      if (std::string why = s ? s->Unread(l.DB) : ""; !why.empty()) {
        answer["glWarning"] = "The balance sheet could not be read, so the ledger is not checked against it: " + why;
      } else if (s) {
        std::string code = side == arap::kAP ? "TOP" : "TOR";
        answer["glLine"] = Json{{"code", code}, {"value", s->LineValue(code).ToDouble()}, {"warning", s->Warning}};
      }
    }
    cx.Cancel();
    return answer;
  });

  reg("ledger/export", [this](Request& r) -> Result<Json> {
    exportBody b;
    std::optional<emailReq> email;
    TRY(decodeWithEmail(r, b, email));
    arap::Ledger l;
    TRY(loadLedger(r, arap::SideOf(b.Side), b.DB, b.AsAt, l));
    export_::Table t = ledgerTable(l, b.Detail);
    std::string name = t.Title + " " + l.AsAt;
    // An e-mail is sent from here and ends the request, so Format has been neither read nor
    // checked at this point.
    if (email) return emailTables({t}, name, *email);
    bool pdf = b.Format == "pdf";
    std::string bytes = TRY(pdf ? export_::TablesPDF({t}) : export_::TableXLSX(t));
    return Json{{"path", TRY(saveExport(name + (pdf ? ".pdf" : ".xlsx"), bytes, true))}};
  });

  reg("ar/statement", [this](Request& r) -> Result<Json> {
    statementBody b;
    TRY(decode(r, b));
    TRY(checkName("action", b.Action, 20));
    // Counts and names are checked before the ledger is loaded, so a bad request does not cost a
    // long read.
    TRY(checkCount("customers", b.Accounts.size(), 20000));
    for (const std::string& a : b.Accounts) TRY(checkName("customer account", a, 50));
    arap::Ledger l;
    auto c = TRY(loadLedger(r, arap::kAR, b.DB, b.AsAt, l));
    base::Ctx cx = ctx(r, 1200s);
    // Every way out below goes through finish, so that the context is cancelled. A plain TRY after
    // this point would leave without it.
    auto finish = [&](Result<Json> result) {
      cx.Cancel();
      return result;
    };
    arap::CompanyInfo co = letterhead(cx, *c, b.DB);
    // Stays empty when the settings cannot be read; the note and the folder are then empty texts
    // and the statements still go out.
    std::map<std::string, std::string> settings;
    if (auto got = c->Settings(cx, "AR.")) settings = std::move(*got);
    // Orders are shown for information only: when they cannot be read the statements go without.
    auto orders = openOrders(cx, *c, b.DB).value_or(std::map<std::string, std::vector<arap::OpenOrder>>{});
    const base::Time date = asAtParam(b.AsAt);
    const std::string dateText = arap::docDate(date);
    // As a set, an account asked for twice gets one statement. The loop runs over the ledger, so
    // statements come in ledger order, and an account that is not in the ledger is passed over
    // without a line.
    const std::set<std::string> asked(b.Accounts.begin(), b.Accounts.end());
    const bool email = b.Action == "email";
    const std::string note = settings["AR.StatementNote"], folder = settings["AR.InvoiceFolder"];

    // What was done before a failure is answered with it.
    partyRun done{email, {}, {}, {}, ""};
    // References into done, not copies: what is written through them is already part of the
    // answer, whether the run ends in stop or in done.answer.
    std::vector<std::string>& lines = done.lines;
    std::string& path = done.path;
    auto stop = [&](const base::Error& e) { return finish(done.stop(e)); };
    for (const arap::Party& p : l.Parties) {
      if (!asked.contains(p.Account)) continue;
      // The orders are looked up by the account in upper case, whereas the accounts asked for are
      // compared exactly as sent. A customer without orders gets an empty list.
      auto own = orders.find(base::ToUpper(p.Account));
      auto pdf = arap::StatementPDF(co, p, date, note, own == orders.end() ? std::vector<arap::OpenOrder>{} : own->second);
      if (!pdf) return stop(pdf.error());
      std::string name = arap::statementFileName(p.Account, l.AsAt);
      if (!email) {
        // The last argument is true only when one account was asked for. With more it is false,
        // and the export folder is opened once after the loop.
        auto saved = saveExport(name, *pdf, b.Accounts.size() == 1);
        if (!saved) return stop(saved.error());
        path = *saved;
        lines.push_back(p.Name + ": saved " + path);
        continue;
      }
      mailer::Message m;
      m.To = mailer::SplitAddrs(p.Email);
      // A customer without a usable address gets a line in the answer but is counted neither as
      // sent nor as failed, and the run goes on.
      if (m.To.empty()) {
        lines.push_back(p.Name + ": no email address");
        continue;
      }
      m.CC = mailer::SplitAddrs(p.CC);
      m.Subject = "Statement " + dateText + " - " + co.Name;
      // The names are escaped because the body is HTML: an ampersand or an angle bracket in a
      // company name would otherwise be read as markup.
      m.HTML = "Dear " + htmlEsc(p.Name) + ",<br><br>Please find attached your statement as at " + dateText +
               ".<br><br>Kind regards,<br>" + htmlEsc(co.Name) + " Accounts Receivable";
      // The PDF is moved into the message here, so it must not be read again further down.
      m.Attachments.push_back({name, "application/pdf", std::move(*pdf), ""});
      if (b.Invoices)
        for (const arap::Item& it : p.Items) {
          // Only items that still add to what is owed bring a copy: an item open at 120 does, a
          // credit of -50 or one at nil does not.
          if (it.OpenBase <= 0) continue;
          // A copy that cannot be made stays out; the statement goes all the same.
          if (auto copy = arap::InvoiceCopy(co, p, it, folder))
            m.Attachments.push_back({copy->Name, "application/pdf", std::move(copy->Bytes), ""});
        }
      // A failed send does not stop the run. The account is put among the failed ones and the next
      // customer is tried; only a missing log row or a statement that cannot be made ends it
      // early.
      mailSent sent = sendLogged(cx, "STATEMENT", m);
      lines.push_back(sent.mail ? p.Name + ": sent to " + base::Join(m.To, ", ")
                                : p.Name + ": FAILED " + sent.mail.error().text());
      (sent.mail ? done.sent : done.failed).push_back(p.Account);
      // A statement without its row in the e-mail log stops here: no e-mail goes unrecorded.
      if (!sent.logged) return stop(sent.status(m).error());
    }
    if (!email && b.Accounts.size() > 1) {
      std::string dir;
      {
        // The folder is copied under the lock, and the lock is let go before the system is asked
        // to open it, so the settings are not held during that call.
        auto lock = cfg().Lock();
        dir = cfg().ExportDir;
      }
      (void)platform::OpenFile(dir);
    }
    return finish(done.answer());
  });

  // The ledger is loaded afresh for the date sent, so a document can be copied only if it is among
  // the customer's open items at that date.
  reg("ar/invoice", [this](Request& r) -> Result<Json> {
    invoiceBody b;
    TRY(decode(r, b));
    arap::Ledger l;
    auto c = TRY(loadLedger(r, arap::kAR, b.DB, b.AsAt, l));
    base::Ctx cx = ctx(r, 60s);
    auto finish = [&](Result<Json> result) {
      cx.Cancel();
      return result;
    };
    // Both point into the ledger above, so it must stay alive and unchanged until the copy is
    // made. They are set together, which is why testing item alone is enough.
    const arap::Party* party = nullptr;
    const arap::Item* item = nullptr;
    for (const arap::Party& p : l.Parties) {
      if (p.Account != b.Account) continue;
      for (const arap::Item& it : p.Items)
        if (it.Doc == b.Doc) {
          party = &p;
          item = &it;
          break;
        }
      break;
    }
    if (!item) return finish(base::Fail("invoice {} not found among open items", b.Doc));
    arap::CompanyInfo co = letterhead(cx, *c, b.DB);
    // Unlike the statement run, where a missing copy is simply left out, a copy that cannot be
    // made is the answer's error here.
    auto copy = arap::InvoiceCopy(co, *party, *item, c->Setting(cx, "AR.InvoiceFolder"));
    if (!copy) return finish(std::unexpected(copy.error()));
    auto saved = saveExport(copy->Name, copy->Bytes, true);
    if (!saved) return finish(std::unexpected(saved.error()));
    return finish(Json{{"path", *saved}, {"original", copy->Original}});
  });

  reg("ar/contact", [this](Request& r) -> Result<Json> {
    contactBody b;
    TRY(decode(r, b));
    TRY(checkName("customer account", b.Account, 50));
    TRY(checkName("email address", b.Email, 400));
    TRY(checkName("copy address", b.CC, 400));
    // A wide limit on the raw list, blank lines included; cleanPeople later applies the limit of
    // 20 to what is left.
    TRY(checkCount("people", b.People.size(), 100));
    for (const store::Person& p : b.People)
      for (const std::string* t : {&p.Name, &p.Email, &p.Phone, &p.Job, &p.Role, &p.Chase}) TRY(checkName("person", *t, 400));
    auto c = TRY(need());
    std::shared_ptr<store::Store> st = TRY(c->Store());
    base::Ctx cx = ctx(r, 60s);
    auto known = knownCompany(cx, *c, b.DB);
    if (!known) {
      cx.Cancel();
      return std::unexpected(known.error());
    }
    // The contact is saved under the name knownCompany gave back, not under the text the request
    // carried.
    b.DB = *known;
    auto people = cleanPeople(b.People);
    if (!people) {
      cx.Cancel();
      return std::unexpected(people.error());
    }
    store::Contact saved{base::Trim(b.Email), base::Trim(b.CC), b.Exclude, std::move(*people)};
    auto done = st->SaveContact(cx, b.DB, base::Trim(b.Account), saved);
    cx.Cancel();
    if (!done) return std::unexpected(done.error());
    return Json{{"ok", true}};
  });

  reg("ar/notes", [this](Request& r) -> Result<Json> {
    auto c = TRY(need());
    std::shared_ptr<store::Store> st = TRY(c->Store());
    base::Ctx cx = ctx(r, 60s);
    // The parameter is auto, which converts nothing, so each call has to spell out Result<Json>
    // for all returns of the handler to have one type.
    auto finish = [&](auto result) {
      cx.Cancel();
      return result;
    };
    // POST adds a note and returns inside this block; any other method falls through to the
    // reading part.
    if (r.method == "POST") {
      store::Note n;
      if (auto d = decode(r, n); !d) return finish(Result<Json>(std::unexpected(d.error())));
      // Inside its own lambda TRY can end the checks at the first failure without leaving the
      // handler, so the one test below can still cancel the context.
      Status fields = [&]() -> Status {
        TRY(checkName("customer account", n.Account, 50));
        TRY(checkName("what happened", n.Kind, 20));
        TRY(checkName("document", n.Doc, 60));
        TRY(checkText("note", n.Text, 8000));
        TRY(checkName("currency", n.PromiseCurrency, 10));
        TRY(checkText("next action", n.NextAction, 2000));
        TRY(checkName("promised date", n.PromiseDate, 40));
        TRY(checkName("next date", n.NextDate, 40));
        TRY(checkAmount("promised amount", n.PromiseAmount, 1e15));
        return {};
      }();
      if (!fields) return finish(Result<Json>(std::unexpected(fields.error())));
      auto known = knownCompany(cx, *c, n.DB);
      if (!known) return finish(Result<Json>(std::unexpected(known.error())));
      n.DB = *known;
      n.Account = base::Trim(n.Account);
      // Tested after trimming, so an account of spaces only is refused too.
      if (n.Account.empty()) return finish(Result<Json>(base::Err("choose a customer")));
      if (auto ok = arap::ValidateNote(n); !ok) return finish(Result<Json>(std::unexpected(ok.error())));
      // The note was decoded straight from the body, so number, time and author are set after
      // that: whatever the body held for them is replaced.
      n.Seq = 0;
      n.At = base::Time::Now();
      n.By = noteBy(*this);
      auto stored = st->AddNote(cx, n);
      if (!stored) return finish(Result<Json>(std::unexpected(stored.error())));
      return finish(Result<Json>(Json(*stored)));
    }
    std::string db = r.Query("db"), account = r.Query("account");
    if (auto ok = checkCompanyName("company", db); !ok) return finish(Result<Json>(std::unexpected(ok.error())));
    if (auto ok = checkName("customer account", account, 50); !ok) return finish(Result<Json>(std::unexpected(ok.error())));
    if (auto ok = checkDB(db); !ok) return finish(Result<Json>(std::unexpected(ok.error())));
    auto notes = st->Notes(cx, db, account);
    if (!notes) return finish(Result<Json>(std::unexpected(notes.error())));
    // States is given a copy, so the notes in the answer stay as they were read whatever it does
    // to its argument.
    std::vector<store::Note> folded = *notes;
    auto states = arap::States(folded);
    // The states are keyed by the account in upper case, so " ab12 " from the query has to become
    // "AB12" to be found. A customer without notes has no state, and the answer then holds null
    // and no active promise.
    auto it = states.find(base::ToUpper(base::Trim(account)));
    const arap::State* s = it == states.end() ? nullptr : &it->second;
    Json kinds = Json::object();
    for (const auto& [code, label] : arap::NoteKinds()) kinds[code] = label;
    // No notes are answered as null, not as an empty list.
    Json answer{{"notes", notes->empty() ? Json(nullptr) : Json(*notes)},
                {"state", s ? Json(*s) : Json(nullptr)},
                {"promiseActive", s && s->PromiseActive(startOfToday())},
                {"kinds", kinds},
                {"jobs", arap::ContactJobs()},
                {"by", noteBy(*this)}};
    return finish(Result<Json>(std::move(answer)));
  });

  reg("ar/followups", [this](Request& r) -> Result<Json> {
    arap::Ledger l;
    auto c = TRY(loadLedger(r, arap::kAR, r.Query("db"), r.Query("asAt"), l));
    std::shared_ptr<store::Store> st = TRY(c->Store());
    base::Ctx cx = ctx(r, 60s);
    auto notes = st->Notes(cx, l.DB, "");
    // The notes are the last thing read with this context, so it ends here, before the error
    // check; the lists are worked out in memory.
    cx.Cancel();
    if (!notes) return std::unexpected(notes.error());
    auto states = arap::States(*notes);
    // The ledger is aged at the date asked for, but the follow-ups are judged by today, so an
    // older as-at date does not move the promises and next actions back.
    return Json{{"follow", arap::FollowUps(l, states, startOfToday())}, {"ledger", l}};
  });

  reminderRoutes(reg);

  reg("schema", [this](Request& r) -> Result<Json> {
    std::string side = arap::SideOf(r.Query("side"));
    std::string db = r.Query("db");
    TRY(checkCompanyName("company", db));
    auto c = TRY(conn());
    {
      base::Ctx lookup = ctx(r, 60s);
      TRY(knownCompany(lookup, *c, db));
    }
    std::shared_ptr<store::Store> st = TRY(c->Store());
    base::Ctx cx = ctx(r, 120s);
    // The answer is built even when the mapping is not OK, so that the fields and overrides are
    // there to see; only the type summary waits for a good mapping.
    arap::Mapping m = arap::Detect(cx, c->M, st.get(), db, side);
    std::string master(arap::MasterArea(side)), trans(arap::TransArea(side));
    Json answer{{"mapping", m},
                {"fields", arap::FieldList(side)},
                {"areas", Json::array({master, trans})},
                {"overrides", Json{{"master", st->SchemaMap(cx, db, master)}, {"trans", st->SchemaMap(cx, db, trans)}}}};
    if (m.OK) {
      // A type summary that fails is reported under its own key and does not cost the caller the
      // mapping.
      if (auto types = arap::TypeSummary(cx, c->M, m)) answer["types"] = types->empty() ? Json(nullptr) : Json(*types);
      else answer["typesError"] = types.error().text();
    }
    cx.Cancel();
    return answer;
  });
}

}  // namespace lumeo::server

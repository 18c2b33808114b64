// The supplier payment screens: the payment plan of a company's payables beside its cash per
// currency, and what the user ticks on it turned into a payment list or remittance advices.
// The program plans and advises only: it pays nothing and writes nothing to Klipboard.
#include <map>
#include <optional>

#include "arap/arap.h"
#include "base/money.h"
#include "base/strings.h"
#include "export/table.h"
#include "mailer/mailer.h"
#include "server/app.h"
#include "server/report.h"
#include "stmt/stmt.h"
#include "store/claim.h"

namespace lumeo::server {
using namespace std::chrono_literals;

namespace {

std::string ymd(const base::Time& t) {
  base::Civil c = t.ToCivil();
  return base::IsoDate(base::Civil{c.year, c.month, c.day});
}

// The balance sheet's cash line per currency: the first CASH row that gives any currency column.
std::map<std::string, double> cashLine(const stmt::Statement& s) {
  std::map<std::string, double> out;
  for (const stmt::Row& row : s.Rows) {
    if (row.LineCode != "CASH" || (row.Type != "L" && row.Type != "S" && row.Type != "U") || !row.Values) continue;
    for (size_t i = 0; i < s.Columns.size() && i < row.Values->size(); i++)
      if (!s.Columns[i].Key.starts_with("~")) out[base::ToUpper(s.Columns[i].Key)] = (*row.Values)[i].ToDouble();
    if (!out.empty()) break;
  }
  return out;
}

}  // namespace

Result<Json> App::apPlan(Request& r) {
  arap::Ledger l;
  auto c = TRY(loadLedger(r, arap::kAP, r.Query("db"), r.Query("asAt"), l));
  base::Time at = asAtParam(r.Query("asAt"));
  Json answer{{"plan", arap::PlanPayments(l, at)}, {"homeCurrency", l.HomeCur}};

  // The cash is a guide beside the plan: without it the plan is answered all the same.
  base::Ctx cx = ctx(r, 300s);
  if (auto lease = c->Engine(cx)) {
    stmt::Params p;
    p.Statement = "BS_IFRS";
    p.Company = l.DB;
    p.Columns = "CURRENCY";
    p.StartDate = p.FinishDate = ymd(at);
    p.Detail = 0;
    auto s = stmt::Fetch(cx, stmt::EngineRunner(**lease), p);
    lease->Release();
    if (s) answer["cash"] = cashLine(*s);
  }
  cx.Cancel();
  return answer;
}

namespace {

struct remitLine {
  std::string Account, Doc;
  double Amount = 0;
};
LUMEO_JSON(remitLine, LUMEO_FIELD("Account", Account), LUMEO_FIELD("Doc", Doc), LUMEO_FIELD("Amount", Amount))

struct remitBody {
  std::string DB, AsAt, PayDate, Reference, Note, Action;
  std::vector<remitLine> Lines;
};
LUMEO_JSON(remitBody, LUMEO_FIELD("DB", DB), LUMEO_FIELD("AsAt", AsAt), LUMEO_FIELD("PayDate", PayDate),
           LUMEO_FIELD("Reference", Reference), LUMEO_FIELD("Note", Note), LUMEO_FIELD("Action", Action),
           LUMEO_FIELD("Lines", Lines))

export_::Table paymentList(const arap::Ledger& l, const base::Time& payDate) {
  export_::Table t;
  t.Title = "Payment list - " + l.Company;
  t.Subtitle = {"Payment date " + export_::dayText(payDate) +
                ". Prepared by VORA Lumeo from the Accounts Payable ledger; nothing has been paid by this list."};
  t.Headers = {"Supplier", "Account", "Invoice", "Reference", "Due", "Currency", "Outstanding", "To pay"};
  t.Widths = {4, 1.6, 2, 2.4, 1.8, 1.1, 2, 2};
  t.Landscape = true;
  return t;
}

}  // namespace

Result<Json> App::apRemit(Request& r) {
  remitBody b;
  TRY(decode(r, b));
  TRY(checkDateRange("payment date", b.PayDate));
  TRY(checkName("action", b.Action, 20));
  TRY(checkName("reference", b.Reference, 200));
  TRY(checkText("note", b.Note, 4000));
  TRY(checkCount("invoices", b.Lines.size(), 20000));
  for (const remitLine& line : b.Lines) {
    TRY(checkName("supplier account", line.Account, 50));
    TRY(checkName("invoice", line.Doc, 60));
    TRY(checkAmount("amount to pay", line.Amount, 1e15));
  }
  arap::Ledger l;
  auto c = TRY(loadLedger(r, arap::kAP, b.DB, b.AsAt, l));
  if (b.Lines.empty()) return base::Err("tick the invoices to pay first");
  base::Time payDate = asAtParam(b.PayDate);
  const std::string payDay = ymd(payDate), payText = export_::dayText(payDate);
  std::map<std::string, std::map<std::string, double>> index;  // account -> document -> amount
  for (const remitLine& line : b.Lines) index[line.Account][line.Doc] = line.Amount;

  // The letterhead and every e-mail share one deadline; building and saving files have none.
  base::Ctx cx = ctx(r, 1200s);
  struct cancelAtEnd {
    base::Ctx& cx;
    ~cancelAtEnd() { cx.Cancel(); }
  } cancel{cx};
  arap::CompanyInfo co = letterhead(cx, *c, l.DB);

  const bool list = b.Action == "list", email = b.Action == "email";
  // One sending of a company's advices at a time, from any desk: two at once would each e-mail
  // every supplier.
  std::optional<store::RunClaim> claim;
  if (email) {
    std::shared_ptr<store::Store> st = TRY(c->Store());
    claim.emplace(TRY(store::RunClaim::Take(cx, *st, store::RunClaim::Name("Remittances", l.DB),
                                            claimHolder("e-mailing remittance advices"))));
    if (!claim->Held())
      return base::Fail("the remittance advices of {} are being e-mailed by {} - try again when that has finished",
                        l.Company, claim->OtherText());
  }
  export_::Table table = paymentList(l, payDate);
  std::map<std::string, base::Decimal> toPay;  // currency -> total
  // What was done before a failure is answered with it.
  partyRun done{email, {}, {}, {}, ""};
  std::vector<std::string>& lines = done.lines;
  std::string& lastPath = done.path;
  auto stop = [&](const base::Error& e) { return done.stop(e); };
  for (const arap::Party& p : l.Parties) {
    auto docs = index.find(p.Account);
    if (docs == index.end()) continue;
    std::vector<arap::Paid> paid;
    for (const arap::Item& it : p.Items) {
      auto line = docs->second.find(it.Doc);
      if (line == docs->second.end()) continue;
      double amount = line->second == 0 ? it.Open : line->second;
      paid.push_back({it.Doc, it.Ref, it.Date, it.Currency, it.Open, amount});
      table.Rows.push_back({p.Name, p.Account, it.Doc, it.Ref, it.Due, it.Currency, it.Open, amount});
      toPay[it.Currency] += base::Decimal::FromDouble(amount);
    }
    if (paid.empty() || list) continue;

    auto made = arap::RemittancePDF(co, p.Name, p.Account, paid, payDate, b.Reference, b.Note);
    if (!made) return stop(made.error());
    std::string pdf = std::move(*made);
    std::string file = "Remittance " + p.Account + " " + payDay + ".pdf";
    if (email) {
      std::vector<std::string> to = mailer::SplitAddrs(p.Email);
      if (!to.empty()) {
        mailer::Message m;
        m.To = to;
        m.Subject = "Remittance advice " + payText + " - " + co.Name;
        m.HTML = "Dear " + htmlEsc(p.Name) + ",<br><br>Please find attached our remittance advice for the payment of " +
                 payText + ".<br><br>Kind regards,<br>" + htmlEsc(co.Name) + " Accounts Payable";
        m.Attachments.push_back({file, "application/pdf", std::move(pdf), ""});
        mailSent sent = sendLogged(cx, "REMITTANCE", m);
        lines.push_back(sent.mail ? p.Name + ": sent to " + base::Join(to, ", ")
                                  : p.Name + ": FAILED " + sent.mail.error().text());
        (sent.mail ? done.sent : done.failed).push_back(p.Account);
        // An advice without its row in the e-mail log stops here: no e-mail goes unrecorded.
        if (!sent.logged) return stop(sent.status(m).error());
        continue;
      }
      lines.push_back(p.Name + ": no email address in Klipboard - saved instead");
    }
    auto saved = saveExport(file, pdf, false);
    if (!saved) return stop(saved.error());
    lastPath = *saved;
    if (!email) lines.push_back(p.Name + ": saved");
  }

  if (list) {
    for (const auto& [cur, sum] : toPay) table.Notes.push_back("Total to pay in " + cur + ": " + base::FormatAmount(sum));
    std::string bytes = TRY(export_::TableXLSX(table));
    return Json{{"path", TRY(saveExport(table.Title + " " + payDay + ".xlsx", bytes, true))}};
  }
  return done.answer();
}

}  // namespace lumeo::server

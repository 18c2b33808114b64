// The reminder letter: its placeholders, the table of overdue invoices, and sending it with the
// reminder log's two writes.
#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/format.h>

#include "arap/remind.h"
#include "base/money.h"
#include "base/strings.h"

namespace lumeo::arap {

namespace {

// Rebuilds the civil value from year, month and day alone, so the time of day never reaches the
// ISO text.
std::string ymdOf(const base::Time& t) {
  base::Civil c = t.ToCivil();
  return base::IsoDate(base::Civil{c.year, c.month, c.day});
}

std::string dateCell(const base::Time& t) { return t.IsZero() ? std::string() : letterDate(t); }

// A contact or name of only spaces counts as missing, but the one chosen is returned untrimmed.
// With neither, the placeholder becomes empty text.
std::string contactOf(const Party& p) {
  if (!base::TrimView(p.Contact).empty()) return p.Contact;
  if (!base::TrimView(p.Name).empty()) return p.Name;
  return "";
}

}  // namespace

// Makes one pass from left to right and never rescans what it inserts, so a customer name that
// contains "{Company}" prints as it stands. With plain set, values go in unescaped and the invoice
// table becomes empty text.
std::string fill(std::string_view text, const Ledger& l, const Party& p, bool plain, const RemindOptions& o) {
  struct Slot {
    std::string_view name;
    std::function<std::string()> value;
    // False for the table, which is already HTML and escapes its own cells; escaping it again
    // would show the tags as text.
    bool escaped;
  };
  const std::array<Slot, 8> slots = {{
      {"{Company}", [&] { return l.Company; }, true},
      {"{CustomerName}", [&] { return p.Name; }, true},
      {"{CustomerID}", [&] { return p.Account; }, true},
      {"{Contact}", [&] { return contactOf(p); }, true},
      {"{StatementDate}", [&] { return letterDate(o.AsAt); }, false},
      {"{OverdueTotal}", [&] { return overdueByCur(p, false); }, true},
      {"{BalanceTotal}", [&] { return overdueByCur(p, true); }, true},
      {"{InvoiceTable}", [&] { return plain ? std::string() : invoiceTable(p); }, false},
  }};
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{') {
      const Slot* hit = nullptr;
      // Each name ends in its closing brace, so no name is a prefix of another and at most one
      // slot can match.
      for (const Slot& s : slots)
        if (text.substr(i).starts_with(s.name)) hit = &s;
      if (hit) {
        std::string v = hit->value();
        out += plain || !hit->escaped ? v : htmlEscape(v);
        i += hit->name.size();
        continue;
      }
    }
    // An unknown placeholder is no error: its brace and the text after it are copied byte by byte.
    out += text[i++];
  }
  return out;
}

std::string invoiceTable(const Party& p) {
  std::string h =
      "<table style=\"border-collapse:collapse; font-size:10pt\" cellpadding=\"5\">"
      "<tr style=\"background:#1F3A5F; color:#fff\">"
      "<th align=\"left\">Invoice</th><th align=\"left\">Date</th><th align=\"left\">Due</th>"
      "<th align=\"right\">Days overdue</th><th align=\"left\">Currency</th><th align=\"right\">Balance</th></tr>";
  for (const Item& it : p.Items) {
    // Leaves out items not yet past due, and paid items and credits, whose open amount is zero or
    // negative.
    if (it.DaysOver <= 0 || !(it.Open > 0)) continue;
    h += fmt::format(
        "<tr style=\"border-bottom:1px solid #ddd\"><td>{}</td><td>{}</td><td>{}</td><td align=\"right\">{}</td>"
        "<td>{}</td><td align=\"right\">{}</td></tr>",
        htmlEscape(it.Doc), dateCell(it.Date), dateCell(it.Due), it.DaysOver, htmlEscape(it.Currency),
        base::FormatAmount(base::Decimal::FromDouble(it.Open)));
  }
  h += "</table>";
  return h;
}

// Characters that Windows does not allow in file names become dashes: account "A/12" as at 5 March
// 2024 gives "Statement A-12 2024-03-05.pdf".
std::string statementFileName(std::string_view account, const base::Time& asAt) {
  std::string safe(account);
  for (char& c : safe)
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '-';
  return "Statement " + safe + " " + ymdOf(asAt) + ".pdf";
}

base::Status Execute(const base::Ctx& ctx, store::Store& st, const Ledger& l, const SendFunc& send,
                     const CompanyInfo& letterhead, const Planned& p, const RemindOptions& o) {
  return execute(ctx, st, l, send, letterhead, p, o, letterDocs());
}

// Builds the letter, logs its documents as SENDING, sends it, then records the outcome on each log
// row and, for a real letter, adds a note. The result is that of the send, unless a log write
// fails first.
base::Status execute(const base::Ctx& ctx, store::Store& st, const Ledger& l, const SendFunc& send,
                     const CompanyInfo& letterhead, const Planned& p, const RemindOptions& o, const LetterDocs& docs) {
  // A skipped plan counts as success: nothing is sent or logged.
  if (!p.Skip.empty()) return {};
  mailer::Message m;
  m.HTML = fill(p.rule.Body, l, p.party, false, o);
  m.Subject = p.Subject;
  if (!o.TestMode) {
    m.To = mailer::SplitAddrs(p.To);
    m.CC = mailer::SplitAddrs(p.CC);
  } else {
    // In test mode only the test address receives the letter. CC stays empty, and the subject
    // names the real recipients instead.
    m.To = mailer::SplitAddrs(o.TestTo);
    std::string would = base::TrimView(p.To).empty() ? std::string("no address") : p.To;
    std::string copy = p.CC.empty() ? std::string() : ", copy " + p.CC;
    m.Subject = "[TEST - would go to " + would + copy + "] " + m.Subject;
  }

  if (p.rule.AttachStatement && docs.statement) {
    std::vector<OpenOrder> orders;
    // The orders map is looked up by upper-case account; without a match the statement gets an
    // empty order list.
    if (o.Orders)
      if (auto it = o.Orders->find(base::ToUpper(p.party.Account)); it != o.Orders->end()) orders = it->second;
    if (auto pdf = docs.statement(letterhead, p.party, o.AsAt, o.StatementNote, orders))
      m.Attachments.push_back({statementFileName(p.party.Account, o.AsAt), "application/pdf", std::move(*pdf), ""});
  }
  if (p.rule.AttachInvoices && docs.invoice)
    for (const Item& it : p.party.Items) {
      // Copies go only with documents that reach a new stage in this letter, while the table in
      // the body lists everything overdue.
      if (!p.newStages.contains(it.Doc)) continue;
      if (auto copy = docs.invoice(letterhead, p.party, it, o.InvoiceFolder))
        m.Attachments.push_back({copy->first, "application/pdf", std::move(copy->second), ""});
    }

  // Taken from the message, not the plan, so a test run logs the test address.
  const std::string to = base::Join(m.To, "; ");
  store::LogRow row;
  row.DB = l.DB;
  row.Account = p.party.Account;
  row.To = to;
  // One write for the whole letter: a document logged SENDING for a letter that never went would
  // count as reminded and never get that step.
  std::vector<store::LogRow> sending;
  for (const auto& [doc, stage] : p.newStages) {
    row.SentAt = base::Time::Now();
    row.Doc = doc;
    row.Stage = stage;
    if (auto step = p.newSteps.find(doc); step != p.newSteps.end()) {
      row.StepID = step->second.ID;
      row.StepDays = step->second.DaysOverdue;
    }
    row.Status = std::string(store::kSending);
    sending.push_back(row);
  }
  // Must succeed before the send: if the log can't be written, no letter goes out.
  if (auto w = st.AddReminders(ctx, sending); !w) return std::unexpected(ErrLog(w.error()));

  base::Status sent = send(m);
  // A failed send is logged as failed in test mode too.
  row.Status = std::string(!sent ? store::kFailed : o.TestMode ? store::kTest : store::kSent);
  row.Message = sent ? std::string() : cutBytes(sent.error().text(), 1000);
  // The outcome is recorded even when the caller's time has run out: the letter has gone or not.
  base::Ctx closing = base::Ctx::Background().WithTimeout(std::chrono::seconds(30));
  for (const auto& [doc, stage] : p.newStages) {
    row.Doc = doc;
    row.Stage = stage;
    // A failed status write is returned only if the letter went. After a failed send the loop
    // carries on, and the send's own error is returned at the end.
    if (auto w = st.SetReminderStatus(closing, row); !w && sent) {
      closing.Cancel();
      return std::unexpected(ErrLog(w.error()));
    }
  }
  closing.Cancel();

  if (sent && !o.TestMode) {
    std::vector<std::string> docsSorted = p.NewDocs;
    std::sort(docsSorted.begin(), docsSorted.end());
    std::string text = fmt::format("Step {} to {}", p.Stage, to);
    if (!m.CC.empty()) text += ", copy " + base::Join(m.CC, "; ");
    text += " - " + base::Join(docsSorted, ", ");
    store::Note n;
    n.DB = l.DB;
    n.Account = p.party.Account;
    n.By = "VORA Lumeo";
    // States files this kind under LastMail, so a letter never counts as contact with a person.
    n.Kind = "reminder";
    n.Text = clip(text, 1900);
    // The closing context is already cancelled, so the note gets its own. Its result is dropped
    // because the letter has gone and is logged by then.
    base::Ctx noteCtx = base::Ctx::Background().WithTimeout(std::chrono::seconds(30));
    (void)st.AddNote(noteCtx, n);
    noteCtx.Cancel();
  }
  return sent;
}

}  // namespace lumeo::arap

// The default reminder ladder and the rules every backend applies to stored rules.
#include <algorithm>
#include <random>
#include <set>

#include <fmt/format.h>

#include "base/encoding.h"
#include "store/store.h"

namespace lumeo::store {
namespace {

constexpr const char* kClosing =
    "<br><br>{InvoiceTable}<br>Total overdue: <b>{OverdueTotal}</b><br><br>";

std::string body(std::string_view text, std::string_view regards) {
  return "Dear {CustomerName},<br><br>" + std::string(text) + kClosing + std::string(regards) +
         ",<br>{Company} Accounts Receivable";
}

std::string firstBody() {
  return body(
      "This is a friendly reminder that the invoices below are now past their due date. If you have already "
      "paid, thank you, and please ignore this message.",
      "Kind regards");
}

std::string secondBody() {
  return body(
      "Our records show the invoices below are still unpaid two weeks after their due date. Please arrange "
      "payment or let us know if there is a query.",
      "Kind regards");
}

std::string finalBody() {
  return body(
      "This is a final notice. Your account is 60 days overdue. The account is now being referred out of our "
      "accounts department to management for a decision. Please contact us today if there is a reason we "
      "should know about.",
      "Regards");
}

// The final notice that stores written before the wording correction hold.
std::string earlierFinalBody() {
  return body(
      "This is a final notice. Your account is 60 days overdue. Unless payment is received within 7 days, the "
      "account may be handed over for collection.",
      "Regards");
}

// An ID as a step may carry it: letters and digits, at most 20 (the own database's column).
bool wellFormedID(std::string_view id) {
  if (id.empty() || id.size() > 20) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

}  // namespace

std::string RandomHex(size_t n) {
  std::random_device rd;
  std::string bytes;
  while (bytes.size() < n) {
    uint32_t v = rd();
    bytes.append(reinterpret_cast<const char*>(&v), std::min(sizeof v, n - bytes.size()));
  }
  return base::HexEncode(bytes);
}

std::string NewStepID() { return "r" + RandomHex(6); }

std::string FormerStepID(int64_t stage) { return "s" + std::to_string(stage); }

std::string LogKey(std::string_view account, std::string_view doc) {
  return CutToColumn(account, 50) + "|" + CutToColumn(doc, 60);
}

LogRow LogKept(LogRow row) {
  row.Account = CutToColumn(row.Account, 50);
  row.Doc = CutToColumn(row.Doc, 60);
  return row;
}

Result<std::map<std::string, int64_t>> Store::SentStages(const Ctx& ctx, std::string_view db, bool includeTest) {
  auto steps = TRY(SentSteps(ctx, db, includeTest));
  std::map<std::string, int64_t> out;
  for (const auto& [key, list] : steps)
    for (const SentStep& s : list) out[key] = std::max(out[key], s.Stage);
  return out;
}

std::vector<Rule> DefaultRules() {
  return {
      {1, 7, "Friendly reminder: {Company} account {CustomerID}", firstBody(), true, false, true, FormerStepID(1)},
      {2, 14, "Second reminder: overdue invoices - {Company}", secondBody(), true, false, true, FormerStepID(2)},
      {3, 21, "Third reminder: payment required - {Company}",
       body("The invoices below are now three weeks overdue. Please settle the balance this week or contact us "
            "to agree a payment date.",
            "Kind regards"),
       true, true, true, FormerStepID(3)},
      {4, 30, "Account 30 days overdue - {Company}",
       body("Your account is now 30 days overdue. Further supplies may be placed on hold until the balance below "
            "is cleared.",
            "Regards"),
       true, true, true, FormerStepID(4)},
      {5, 60, "Final notice: account 60 days overdue - {Company}", finalBody(), true, true, true, FormerStepID(5)},
  };
}

std::vector<Rule> Renumbered(std::vector<Rule> rules) {
  std::set<std::string> taken;
  for (Rule& r : rules) {
    if (!wellFormedID(r.ID) || taken.contains(r.ID)) r.ID = NewStepID();
    taken.insert(r.ID);
  }
  std::stable_sort(rules.begin(), rules.end(),
                   [](const Rule& a, const Rule& b) { return a.DaysOverdue < b.DaysOverdue; });
  for (size_t i = 0; i < rules.size(); i++) rules[i].Stage = static_cast<int64_t>(i + 1);
  return rules;
}

Result<std::vector<Rule>> RulesToSave(const std::vector<Rule>& rules) {
  for (size_t i = 0; i < rules.size(); i++)
    if (CutToColumn(rules[i].Subject, kRuleSubjectChars).size() != rules[i].Subject.size())
      return base::Fail("the subject of step {} is longer than {} characters", i + 1, kRuleSubjectChars);
  return Renumbered(rules);
}

void CorrectReminderWording(std::vector<Rule>& rules) {
  const std::string earlier = earlierFinalBody(), current = finalBody();
  const std::string first = firstBody(), second = secondBody();
  for (auto& r : rules) {
    if (r.Body == earlier) r.Body = current;
    if (r.Body == first || r.Body == second) r.AttachInvoices = false;
  }
}

}  // namespace lumeo::store

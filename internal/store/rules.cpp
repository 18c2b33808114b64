// The default reminder ladder and the rules every backend applies to stored rules.
#include <algorithm>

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

}  // namespace

std::vector<Rule> DefaultRules() {
  return {
      {1, 7, "Friendly reminder: {Company} account {CustomerID}", firstBody(), true, false, true},
      {2, 14, "Second reminder: overdue invoices - {Company}", secondBody(), true, false, true},
      {3, 21, "Third reminder: payment required - {Company}",
       body("The invoices below are now three weeks overdue. Please settle the balance this week or contact us "
            "to agree a payment date.",
            "Kind regards"),
       true, true, true},
      {4, 30, "Account 30 days overdue - {Company}",
       body("Your account is now 30 days overdue. Further supplies may be placed on hold until the balance below "
            "is cleared.",
            "Regards"),
       true, true, true},
      {5, 60, "Final notice: account 60 days overdue - {Company}", finalBody(), true, true, true},
  };
}

std::vector<Rule> Renumbered(std::vector<Rule> rules) {
  std::stable_sort(rules.begin(), rules.end(),
                   [](const Rule& a, const Rule& b) { return a.DaysOverdue < b.DaysOverdue; });
  for (size_t i = 0; i < rules.size(); i++) rules[i].Stage = static_cast<int64_t>(i + 1);
  return rules;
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

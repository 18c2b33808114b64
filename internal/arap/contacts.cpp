// Who gets a customer's letters: the saved people by their jobs, unless a person's part was set by
// hand, with the customer's own addresses when no people are saved.
#include <algorithm>

#include "arap/arap.h"
#include "base/strings.h"
#include "mailer/mailer.h"

namespace lumeo::arap {

// Works out the To and copy addresses of one letter from a customer's saved people. Recipients
// ranks them by their place in the job table, asks chaseAt for each one's part at the step in
// hand, and collects the addresses part by part. The order of this table therefore decides whose
// address comes first and who moves up when nobody is To. dedupe then keeps a To address from
// being copied as well.
const std::vector<ContactJob>& ContactJobs() {
  static const std::vector<ContactJob> jobs = {
      {"ap", "Accounts payable"},
      {"accountant", "Accountant"},
      {"fm", "Finance manager"},
      {"buyer", "Buyer / orders"},
      {"md", "Managing director / owner"},
      {"other", "Other"},
      {"", "Job not stated"},
  };
  return jobs;
}

namespace {
// An unknown code gets the table's size, 7, one past the empty code's 6, so its holder sorts last
// and KnownJob is false.
size_t jobRank(std::string_view code) {
  const auto& jobs = ContactJobs();
  for (size_t i = 0; i < jobs.size(); i++)
    if (jobs[i].Code == code) return i;
  return jobs.size();
}
}  // namespace

bool KnownJob(std::string_view code) { return jobRank(code) < ContactJobs().size(); }

std::string chaseAt(int position, int count, const store::Person& p) {
  std::string chase = base::ToLower(base::Trim(p.Chase));
  if (chase == "to" || chase == "copy" || chase == "never") return chase;
  const std::string& job = p.Job;
  if (job == "ap" || job == "accountant") return "to";
  // With 4 steps the finance manager is copied at positions 0 and 1 and addressed at 2 and 3; with
  // 2 steps or fewer, addressed from the start.
  if (job == "fm") return position < count - 2 ? "copy" : "to";
  if (job == "buyer") return "copy";
  // The managing director is copied from the last step only: position 3 of 4.
  if (job == "md") return position >= count - 1 ? "copy" : "never";
  return "never";
}

std::vector<std::string> dedupe(const std::vector<std::string>& addrs, const std::vector<std::string>& leaveOut) {
  std::vector<std::string> seen;
  for (const std::string& a : leaveOut) seen.push_back(base::ToLower(a));
  std::vector<std::string> out;
  for (const std::string& a : addrs) {
    std::string low = base::ToLower(a);
    if (std::find(seen.begin(), seen.end(), low) != seen.end()) continue;
    seen.push_back(low);
    out.push_back(a);
  }
  return out;
}

Addressees Recipients(const Party& p, int position, int count) {
  Addressees out;
  if (p.People.empty()) {
    out.To = mailer::SplitAddrs(p.Email);
    out.CC = mailer::SplitAddrs(p.CC);
    return out;
  }
  std::vector<store::Person> people = p.People;
  // Stable, so people with the same job keep their order in People.
  std::stable_sort(people.begin(), people.end(),
                   [](const store::Person& a, const store::Person& b) { return jobRank(a.Job) < jobRank(b.Job); });
  std::vector<std::string> to;
  // These point into people, which must not grow or be reordered after the sort.
  std::vector<const store::Person*> copies;
  for (const store::Person& person : people) {
    std::vector<std::string> addrs = mailer::SplitAddrs(person.Email);
    if (addrs.empty()) continue;
    std::string part = chaseAt(position, count, person);
    if (part == "to") to.insert(to.end(), addrs.begin(), addrs.end());
    else if (part == "copy") copies.push_back(&person);
  }
  // The first copied person by job rank becomes the addressee, and leaves the copies so as not to
  // be listed twice.
  if (to.empty() && !copies.empty()) {
    to = mailer::SplitAddrs(copies.front()->Email);
    copies.erase(copies.begin());
  }
  if (!to.empty()) {
    std::vector<std::string> cc;
    for (const store::Person* c : copies) {
      auto addrs = mailer::SplitAddrs(c->Email);
      cc.insert(cc.end(), addrs.begin(), addrs.end());
    }
    out.To = dedupe(to, {});
    out.CC = dedupe(cc, out.To);
    return out;
  }
  // Nobody is To or Copy: a single contact whose part was never stated still gets the letters.
  const store::Person* only = nullptr;
  int withAddress = 0;
  for (const store::Person& person : people)
    if (!mailer::SplitAddrs(person.Email).empty()) {
      withAddress++;
      only = &person;
    }
  if (withAddress == 1 && base::TrimView(only->Job).empty() && base::TrimView(only->Chase).empty()) {
    out.To = mailer::SplitAddrs(only->Email);
    return out;
  }
  out.Reason = "nobody to address: choose who gets the letters under the customer's contacts";
  return out;
}

}  // namespace lumeo::arap

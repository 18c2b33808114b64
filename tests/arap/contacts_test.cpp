// Who gets each reminder letter of a customer: the jobs' rules by step, parts set by hand, and the
// cleaning of the address lists.
#include <gtest/gtest.h>

#include "arap/arap.h"

namespace lumeo::arap {
namespace {

using Strings = std::vector<std::string>;

// Leaves the fields the rules do not need empty. With chase empty, the job alone decides.
store::Person person(std::string name, std::string email, std::string job, std::string chase = "") {
  return store::Person{std::move(name), std::move(email), "", std::move(job), "", std::move(chase)};
}

struct Case {
  const char* what;
  std::vector<store::Person> people;
  // The position counts from 0, so the last of three steps is position 2, and with a count of 1
  // the first step is also the last.
  int position, count;
  Strings to, cc;
  bool reason = false;
};

// When nobody is left for To, a person who would be copied moves up; one who gets nothing at this
// step does not. So a finance manager alone is written to from position 0, but a director alone
// only at position 2 of 3. With a clerk present, the finance manager is copied at position 0 and
// joins To at position 1.
TEST(Recipients, ByJobAndStep) {
  store::Person acc = person("Ann", "ann@x.co", "accountant");
  store::Person buyer = person("Bob", "bob@x.co", "buyer");
  store::Person fm = person("Fay", "fay@x.co", "fm");
  store::Person clerk = person("Cal", "cal@x.co", "ap");
  store::Person md = person("Max", "max@x.co", "md");
  const Case cases[] = {
      {"accountant and buyer", {buyer, acc}, 0, 3, {"ann@x.co"}, {"bob@x.co"}},
      {"accountant and buyer, last step", {buyer, acc}, 2, 3, {"ann@x.co"}, {"bob@x.co"}},
      {"only a finance manager is promoted from copy", {fm}, 0, 3, {"fay@x.co"}, {}},
      {"only a finance manager, second step", {fm}, 1, 3, {"fay@x.co"}, {}},
      {"finance manager and clerk, first step", {fm, clerk}, 0, 3, {"cal@x.co"}, {"fay@x.co"}},
      {"finance manager and clerk, second step", {fm, clerk}, 1, 3, {"cal@x.co", "fay@x.co"}, {}},
      {"director copied on the only step", {md, clerk}, 0, 1, {"cal@x.co"}, {"max@x.co"}},
      {"only a director, first step", {md}, 0, 3, {}, {}, true},
      {"only a director, last step", {md}, 2, 3, {"max@x.co"}, {}},
      {"one contact without job or chase", {person("Una", "una@x.co", "")}, 1, 3, {"una@x.co"}, {}},
      {"two contacts without job", {person("Una", "una@x.co", ""), person("Vic", "vic@x.co", "")}, 0, 3, {}, {}, true},
      {"never wins over the job", {person("Cal", "cal@x.co", "ap", "never")}, 0, 1, {}, {}, true},
      {"to wins over the job", {person("Oz", "oz@x.co", "other", " TO ")}, 0, 3, {"oz@x.co"}, {}},
      {"one address To and Copy ends up once",
       {person("Ann", "Ann@X.co", "accountant"), person("Bob", "ann@x.co; bob@x.co", "buyer")}, 0, 3,
       {"Ann@X.co"}, {"bob@x.co"}},
      {"a person without an address is passed over", {person("Ann", "", "accountant"), buyer}, 0, 3, {"bob@x.co"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Party p;
    // Set in every case and expected in none: once a customer has people, the ledger's address is
    // not used, even when none of them can be addressed.
    p.Email = "ledger@x.co";
    p.People = c.people;
    Addressees a = Recipients(p, c.position, c.count);
    EXPECT_EQ(a.To, c.to);
    EXPECT_EQ(a.CC, c.cc);
    // The reason goes with an empty To and tells the user what to do; in all other cases it must
    // be empty.
    if (c.reason)
      EXPECT_EQ(a.Reason, "nobody to address: choose who gets the letters under the customer's contacts");
    else
      EXPECT_EQ(a.Reason, "");
  }
}

TEST(Recipients, WithoutPeopleTheCustomersOwnAddresses) {
  Party p;
  p.Email = "a@x.co, b@x.co";
  // Commas and semicolons both separate addresses, and an entry that is no address is dropped
  // without an error.
  p.CC = "c@x.co; not-an-address";
  // The first and the last step give the same result, since without people there are no jobs to
  // tell the steps apart.
  for (int step : {0, 4}) {
    Addressees a = Recipients(p, step, 5);
    EXPECT_EQ(a.To, (Strings{"a@x.co", "b@x.co"}));
    EXPECT_EQ(a.CC, (Strings{"c@x.co"}));
    EXPECT_EQ(a.Reason, "");
  }
}

TEST(Recipients, DedupeKeepsTheFirstSpelling) {
  EXPECT_EQ(dedupe({"A@x.co", "b@x.co", "a@X.CO", "C@x.co"}, {"c@x.co"}), (Strings{"A@x.co", "b@x.co"}));
}

TEST(Recipients, JobTableOrderAndUnknownCodes) {
  EXPECT_EQ(ContactJobs().size(), 7u);
  EXPECT_EQ(ContactJobs()[2].Code, "fm");
  EXPECT_TRUE(KnownJob(""));
  EXPECT_FALSE(KnownJob("cfo"));
  // An unknown job code gets no letters, while an empty one is valid and lets a customer's only
  // contact be addressed.
  EXPECT_EQ(chaseAt(0, 3, person("X", "x@x.co", "cfo")), "never");
}

}  // namespace
}  // namespace lumeo::arap

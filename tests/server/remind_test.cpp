// The reminder routes over HTTP against the stand-in SQL Server with the sample companies (hosted
// mode, the settings file as the store): the steps saved and read back, the preview against the
// ledger route's own open items, the manual run as a job, and the log.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "harness.h"
#include "support/sqlstandin.h"
#include "sample_session.h"

namespace lumeo::server {
namespace {

using Answer = ApiAnswer;
// The body goes to CallApi by pointer, and get passes nullptr in its place; that argument is the
// whole difference between the two helpers.
Answer post(const Served& s, const std::string& route, const Json& body) { return CallApi(s, route, &body, 300); }
Answer get(const Served& s, const std::string& route) { return CallApi(s, route, nullptr, 300); }

class Reminders : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside ConnectSample returns from that function alone. The macro ends SetUp
    // as well, and gtest then leaves out the test body, so no route is called on a half-connected
    // session.
    ASSERT_NO_FATAL_FAILURE(ConnectSample(s));
  }
  // Polls the job route up to 600 times with 200 ms between, so about two minutes, and gives a
  // null Json when the job is still running then. A null has no "done", so the caller's check on
  // it fails.
  Json waitJob(const std::string& id) {
    for (int i = 0; i < 600; i++) {
      Answer j = get(s, "job?id=" + id);
      // An answer other than 200 ends the wait at once, and its error body goes back to the
      // caller.
      if (j.status != 200 || j.body["done"] == true) return j.body;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return Json();
  }
  Served s;
};

TEST_F(Reminders, StepsSavedInOrderAndThePreviewFollowsThem) {
  auto step = [](int days, const std::string& subject) {
    // Stage 9 is sent with all three steps on purpose: the stages 1, 2 and 3 expected below must
    // come from the server's own numbering.
    return Json{{"stage", 9}, {"daysOverdue", days}, {"subject", subject}, {"body", "{InvoiceTable}"},
                {"attachStatement", false}, {"attachInvoices", false}, {"active", true}};
  };
  s.app->setITOpen(true);  // the steps hold for every company: IT's
  // Sent as 60, 14, 30 days and expected back as 14, 30, 60. The 60-day step is the one whose
  // subject starts with "c ", which later identifies stage 3 in the preview.
  Answer saved = post(s, "ar/rules", Json::array({step(60, "c {Company}"), step(14, "a"), step(30, "b")}));
  ASSERT_EQ(saved.status, 200) << saved.error();
  ASSERT_EQ(saved.body.size(), 3u);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(saved.body[i]["stage"], i + 1);
    EXPECT_EQ(saved.body[i]["daysOverdue"], std::vector<int>({14, 30, 60})[i]);
  }
  EXPECT_EQ(get(s, "ar/rules").body, saved.body);
  EXPECT_EQ(post(s, "ar/rules", Json::object({{"x", 1}})).status, 400);
  EXPECT_EQ(get(s, "ar/rules").body, saved.body) << "a bad request leaves the steps as they were";

  // Every customer of the ledger with an invoice 14 or more days overdue is in the preview, at
  // the step its oldest such invoice reached, and nobody else.
  Answer l = get(s, "ledger?side=AR&db=paldbDEMO1");
  ASSERT_EQ(l.status, 200) << l.error();
  std::map<std::string, int> want;
  for (const Json& p : l.body["ledger"]["parties"]) {
    int64_t most = 0;
    // Items with nothing open, or with a credit balance, don't count, however old they are.
    for (const Json& it : p["items"])
      if (it["openBase"].get<double>() > 0) most = std::max(most, it["daysOverdue"].get<int64_t>());
    // With the steps at 14, 30 and 60 days, 45 days gives stage 2 and 60 gives stage 3, while 13
    // leaves the customer out.
    if (most >= 14) want[p["account"].get<std::string>()] = most >= 60 ? 3 : most >= 30 ? 2 : 1;
  }
  // Two empty maps would compare equal, so without this check the comparison below could pass
  // having proved nothing.
  ASSERT_FALSE(want.empty()) << "the sample has overdue customers";
  Answer plan = get(s, "ar/preview?db=paldbDEMO1");
  ASSERT_EQ(plan.status, 200) << plan.error();
  std::map<std::string, int> got;
  for (const Json& e : plan.body) {
    got[e["account"].get<std::string>()] = e["stage"].get<int>();
    EXPECT_EQ(e["db"], "paldbDEMO1");
    if (e["stage"] == 3) EXPECT_TRUE(e["subject"].get<std::string>().starts_with("c ")) << e["subject"];
  }
  EXPECT_EQ(got, want);

  // No steps: nobody.
  ASSERT_EQ(post(s, "ar/rules", Json::array()).status, 200);
  // With no steps stored the route answers null, not an empty array.
  EXPECT_TRUE(get(s, "ar/rules").body.is_null());
  EXPECT_TRUE(get(s, "ar/preview?db=paldbDEMO1").body.is_null());
}

TEST_F(Reminders, ManualRunIsAJobAndOnlyAnAdministratorMayNameNoCompany) {
  auto c = s.app->conn();
  ASSERT_TRUE(c);
  // Test mode with an empty address makes the run below end in a known error.
  ASSERT_TRUE((*c)->SetSettings(base::Ctx::Background(), {{"AR.TestMode", "1"}, {"AR.TestTo", ""}}));

  s.app->setSession(Session{.User = "clerk", .Allowed = std::set<std::string>{"PALDBDEMO1"}, .DBs = {"paldbDEMO1"}});
  Answer refused = post(s, "ar/run", Json::object());
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.error(), "choose a company");
  EXPECT_TRUE(post(s, "ar/run", Json{{"db", "paldbDEMO2"}}).error().starts_with("you are not a Klipboard user"));

  Answer started = post(s, "ar/run", Json{{"db", "paldbDEMO1"}});
  ASSERT_EQ(started.status, 200) << started.error();
  EXPECT_EQ(started.body["id"].get<std::string>().size(), 12u);
  EXPECT_EQ(started.body["done"], false);
  // The run was accepted with 200, so its failure shows in the job: done, 100 percent, and an
  // error text.
  Json done = waitJob(started.body["id"].get<std::string>());
  EXPECT_EQ(done["done"], true);
  EXPECT_EQ(done["pct"], 100);
  EXPECT_EQ(done["error"], "test mode is on but no test email address is set");

  s.app->setSession(Session{.User = "sa", .Admin = true});
  // The same empty body that the clerk was refused for.
  Answer all = post(s, "ar/run", Json::object());
  ASSERT_EQ(all.status, 200) << all.error();
  EXPECT_EQ(waitJob(all.body["id"].get<std::string>())["done"], true);
}

TEST_F(Reminders, LogAnswersTheNewest300) {
  EXPECT_TRUE(get(s, "ar/log").body.is_null());
  auto c = s.app->conn();
  ASSERT_TRUE(c);
  auto st = (*c)->Store();
  ASSERT_TRUE(st) << st.error().text();
  // Accounts C0 to C304 are added in order, so an answer of 300 rows, newest first, begins at C304
  // and has no room for the five oldest.
  for (int i = 0; i < 305; i++)
    ASSERT_TRUE((*st)->AddReminder(base::Ctx::Background(),
                                   {base::Time::Now(), "paldbDEMO1", "C" + std::to_string(i), "INV", 1, "a@b.test",
                                    "SENDING", ""}));
  Answer log = get(s, "ar/log");
  ASSERT_EQ(log.status, 200) << log.error();
  ASSERT_EQ(log.body.size(), 300u);
  EXPECT_EQ(log.body[0]["account"], "C304") << "newest first";
  EXPECT_EQ(log.body[0]["status"], "SENDING");
}

}  // namespace
}  // namespace lumeo::server

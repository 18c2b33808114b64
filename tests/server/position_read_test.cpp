// The Treasury Position's reading of one day over a scripted engine (time passes on a fake clock):
// a ledger that answers only zeros is read three times with waits of 2, 4 and 6 seconds before it
// is refused; and the dates of its requests.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "kdb/engine.h"
#include "position/position.h"
#include "server/position_req.h"
#include "support/scripted_engine.h"

namespace lumeo::server {
namespace {

using namespace std::chrono_literals;
using base::Civil;
using kdb::Type;
using kdb::Value;
using testsupport::Answer;
using testsupport::Script;

// The procedure's answer with one account per amount.
Answer balances(std::vector<double> amounts) {
  Answer a;
  // The cells of each row below are matched to these columns by position, so the two orders have
  // to agree.
  a.cols = {{"DatabaseName", Type::Text}, {"CompanyName", Type::Text}, {"HomeCur", Type::Text}, {"TypeID", Type::Int},
            {"ClassID", Type::Int},       {"AccountCode", Type::Text}, {"AccountName", Type::Text}, {"Balance", Type::Float},
            {"Warning", Type::Text}};
  int n = 1000;
  for (double x : amounts)
    a.rows.push_back({Value::Text("paldbA"), Value::Text("Alpha Ltd"), Value::Text("USD"), Value::Int(1), Value::Int(2),
                      Value::Text(std::to_string(n++)), Value::Text("Bank"), Value::Float(x), Value::Null()});
  return a;
}

class ReadDay : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<base::FakeClock>(base::SysTime(std::chrono::hours(24 * 20000)));
    // The clock is installed for code outside the fixture too, so TearDown has to take it out
    // again before another test runs.
    base::SetClock(clock_);
    start_ = clock_->Steady();
  }
  void TearDown() override { base::SetClock(nullptr); }

  Result<std::vector<position::Balance>> read() {
    // The engine lives for one call, while script_ belongs to the fixture, so a test can still ask
    // it for the number of reads afterwards.
    auto engine = testsupport::ScriptedEngine(script_);
    position::EngineRunner run(*engine);
    return posReadDay(base::Ctx::Background(), run, "paldbA", Civil{2026, 3, 5}, "run it again in a minute");
  }
  base::Duration waited() { return clock_->Steady() - start_; }

  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  std::shared_ptr<base::FakeClock> clock_;
  base::SteadyTime start_;
};

TEST_F(ReadDay, ZerosAreReadThreeTimesThenRefused) {
  // Amounts below half a cent count as nothing.
  script_->Add(balances({0, 0.004, -0.004}));
  auto r = read();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "the ledger returned no balances for 05 Mar 2026 - run it again in a minute");
  // One answer is scripted and three reads are counted, so the test relies on the script giving
  // its last answer again.
  EXPECT_EQ(script_->Count(), 3u);
  // 2 + 4 + 6 = 12: a wait follows each empty read, the third one too. Waits between the reads
  // alone would come to 6.
  EXPECT_EQ(waited(), std::chrono::seconds(12));
}

TEST_F(ReadDay, TheFirstReadWithABalanceIsTheAnswer) {
  script_->Add(balances({0}));
  // 0.006 is above half a cent, so one such account makes the whole read count, and the zero
  // account beside it is returned as well.
  script_->Add(balances({0, 0.006}));
  auto r = read();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->size(), 2u);
  EXPECT_EQ(script_->Count(), 2u);
  EXPECT_EQ(waited(), std::chrono::seconds(2));
}

TEST_F(ReadDay, AFailedReadEndsAtOnce) {
  script_->Add(Answer::Error("Invalid object name 'x'"));
  auto r = read();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("Invalid object name"), std::string::npos) << r.error().text();
  EXPECT_EQ(script_->Count(), 1u);
  // An error is not taken for an empty ledger: no second read and no wait.
  EXPECT_EQ(waited(), base::Duration(0));
}

TEST(PosDate, ReadsOnlyTheFullForm) {
  const Civil dflt{2026, 3, 2};
  // Blank text gives the default day, but a space before a date is refused: the text is not
  // trimmed first. 2026-02-30 has the right form and is refused because there is no such day.
  struct Case {
    const char* text;
    const char* want;  // the day, or the error
  } cases[] = {{"", "2026-03-02"},
               {"   ", "2026-03-02"},
               {"2026-03-05", "2026-03-05"},
               {" 2026-03-05", "date \" 2026-03-05\": use yyyy-mm-dd"},
               {"2026-3-5", "date \"2026-3-5\": use yyyy-mm-dd"},
               {"2026-02-30", "date \"2026-02-30\": use yyyy-mm-dd"},
               {"05/03/2026", "date \"05/03/2026\": use yyyy-mm-dd"}};
  for (const Case& c : cases) {
    auto d = posDate(c.text, dflt);
    EXPECT_EQ(d ? base::IsoDate(*d) : d.error().text(), c.want) << c.text;
  }
}

}  // namespace
}  // namespace lumeo::server

// Opened lines and drilled figures of the sample companies, in a hosted session: categories and
// accounts add up to their line, and the journal lines of each figure add up to it (for a
// statement of financial position, to its movement over the month; in a cash flow, exchange
// differences on cash under their own line).
#include <gtest/gtest.h>

#include <set>

#include "kdb/client.h"
#include "stmt/stmt.h"
#include "support/hosted_sample.h"
#include "support/temp_env.h"

namespace lumeo::stmt {
namespace {

using base::Decimal;
using testsupport::SampleCtx;

class Sample : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::CarriesLedgerProcedures()) GTEST_SKIP() << "the carried scripts do not load ledgers yet";
    client_ = testsupport::HostedSampleClient(tmp_.path());
    ASSERT_TRUE(client_);
    clearOpenCache();
  }
  template <class F>
  auto withEngine(F f) -> decltype(f(std::declval<const Runner&>())) {
    auto lease = client_->Engine(SampleCtx());
    if (!lease) ADD_FAILURE() << lease.error().text();
    return f(EngineRunner(**lease));
  }
  lumeo::testing::TempDir tmp_;
  std::shared_ptr<kdb::Client> client_;
};

TEST_F(Sample, OpenedCategoriesAndAccountsAddUpToTheirLine) {
  for (std::string statement : {"BS_IFRS", "IS_IFRS"}) {
    SCOPED_TRACE(statement);
    Params p{.Statement = statement, .Company = "paldbDEMO1;paldbDEMO2", .StartDate = "2026-11-01",
             .FinishDate = "2026-11-30", .Expand = {"*"}};
    auto s = withEngine([&](const Runner& r) { return FetchOpen(SampleCtx(), r, "standin|test", p); });
    ASSERT_TRUE(s) << s.error().text();
    size_t n = s->Columns.size();
    ASSERT_GE(n, 2u);
    int lines = 0, cats = 0;
    const Row* line = nullptr;
    const Row* cat = nullptr;
    std::vector<Decimal> lineSum(n), catSum(n);
    auto closeCat = [&] {
      if (cat && cat->Open)
        for (size_t i = 0; i < n; i++) EXPECT_EQ(catSum[i], (*cat->Values)[i]) << cat->Key << " column " << i;
      cat = nullptr;
    };
    auto closeLine = [&] {
      closeCat();
      if (line)
        for (size_t i = 0; i < n; i++) EXPECT_EQ(lineSum[i], (*line->Values)[i]) << line->Key << " column " << i;
      line = nullptr;
    };
    for (const Row& r : s->Rows) {
      if (r.Type == "C" && line) {
        closeCat();
        cat = &r, cats++;
        catSum.assign(n, {});
        for (size_t i = 0; i < n; i++) lineSum[i] = lineSum[i] + (*r.Values)[i];
      } else if (r.Type == "A" && cat) {
        for (size_t i = 0; i < n; i++) catSum[i] = catSum[i] + (*r.Values)[i];
      } else {
        closeLine();
        if (r.Type == "L" && r.Open) line = &r, lines++, lineSum.assign(n, {});
      }
    }
    closeLine();
    EXPECT_GT(lines, 3);
    EXPECT_GT(cats, lines - 1);
  }
}

TEST_F(Sample, TheJournalLinesOfEveryFigureAddUpToIt) {
  const std::set<std::string> assets = {"PPE", "INVNC", "ONCA", "INV", "TOR", "OCA", "CASH"};
  // paldbSTRICT holds only the columns the program is documented to read: no error line there.
  for (std::string db : {"paldbDEMO1", "paldbDEMO2", "paldbSTRICT"})
    for (std::string statement : {"IS_IFRS", "BS_IFRS", "CF_DIRECT"}) {
      SCOPED_TRACE(db + " " + statement);
      Params p{.Statement = statement, .Company = db, .Columns = "SINGLE", .StartDate = "2026-11-01",
               .FinishDate = "2026-11-30"};
      auto s = withEngine([&](const Runner& r) { return Fetch(SampleCtx(), r, p); });
      ASSERT_TRUE(s) << s.error().text();
      std::optional<Statement> before;
      if (statement == "BS_IFRS") {
        Params q = p;
        q.FinishDate = "2026-10-31";
        auto b = withEngine([&](const Runner& r) { return Fetch(SampleCtx(), r, q); });
        ASSERT_TRUE(b) << b.error().text();
        before = *b;
      }
      int checked = 0;
      bool fxe = statement != "CF_DIRECT";
      for (const Row& row : s->Rows) {
        // The cash flow's opening cash is a balance, and its transfers move cash between cash
        // accounts only: neither has lines of its own to list.
        if (row.Type != "L" || !row.Values || row.LineCode == "OPEN" || row.LineCode == "TRF") continue;
        Decimal want = row.Values->back();
        if (before) want = want - before->LineValue(row.LineCode);
        DrillParams d;
        static_cast<Params&>(d) = p;
        d.LineCode = row.LineCode;
        d.ColKey = "~TOTAL";
        Drilled got = withEngine([&](const Runner& r) { return Drill(SampleCtx(), r, d); });
        ASSERT_TRUE(got.Err) << got.Err.error().text();
        double sum = 0;
        for (const Txn& t : got.Lines) {
          EXPECT_FALSE(t.Description.starts_with("Error: ")) << t.Description;
          sum += t.Debit - t.Credit;
        }
        double sign = statement != "BS_IFRS" ? -1 : assets.count(row.LineCode) ? 1 : -1;
        if (row.LineCode == "FXE") fxe = !got.Lines.empty();
        EXPECT_NEAR(sign * sum, want.ToDouble(), 0.0051) << row.LineCode;
        checked++;
      }
      EXPECT_GT(checked, 3);
      EXPECT_TRUE(fxe) << "the exchange differences on cash are listed under their own line";
    }
}

}  // namespace
}  // namespace lumeo::stmt

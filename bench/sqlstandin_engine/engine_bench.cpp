// The stand-in engine on books the size of the large sample: a million journal lines aggregated
// by account over a date range (in the home currency and, through 38-digit decimals, another),
// an indexed lookup through sp_executesql, loading rows the way the sample scripts do (1000
// rows of constants to an INSERT), and reading two dozen company databases at once.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "sqlstandin/session.h"

namespace {

using namespace sqlstandin;

// Drops the contents of every row and keeps a count and an error text, so a benchmark measures the
// engine producing its results and not a client storing them. The count runs on across all the
// result sets of a batch: two SELECTs of 200 rows each leave 400.
class CountSink : public Sink {
 public:
  void BeginResult(const std::vector<Column>&) override {}
  void Row(const std::vector<Value>&) override { rows++; }
  void EndResult(int64_t) override {}
  void StatementDone(int64_t) override {}
  void Info(const Message&) override {}
  // A later error in the same batch overwrites an earlier one, so the last is what gets reported.
  void Error(const Message& m) override { error = m.text; }
  void DatabaseChanged(const std::string&, const std::string&) override {}
  void TransactionBegan(uint64_t) override {}
  void TransactionEnded(bool) override {}
  void ReturnStatus(int32_t) override {}
  void ReturnValue(const Param&) override {}
  int64_t rows = 0;
  std::string error;
};

struct Books {
  std::string dir;
  std::unique_ptr<Engine> engine;
  std::unique_ptr<Session> session;

  Books() {
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/sqlstandin-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    std::string err;
    engine = OpenEngine(dir, &err);
    engine->CreateLogin("bench", "bench-password", true, &err);
    LoginRequest r;
    r.user = "bench";
    r.password = "bench-password";
    Message m;
    session = engine->Connect(r, &m);
    run("CREATE DATABASE paldbBENCH");
    run(R"(USE paldbBENCH;
      CREATE TABLE dbo.tblAccounts (intGLNumber int NOT NULL PRIMARY KEY, strDesc nvarchar(100) NULL);
      CREATE TABLE dbo.tblJournal (lngJourID int NOT NULL PRIMARY KEY, dteJournalDate datetime NOT NULL);
      CREATE TABLE dbo.tblJournalEnt (lngJourEntID int NOT NULL PRIMARY KEY, lngJourID int NOT NULL,
        intGLNumber int NOT NULL, strRef nvarchar(30) NULL, decDebits decimal(19,4) NOT NULL, decCredits decimal(19,4) NOT NULL);
      WITH n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)
      INSERT INTO dbo.tblAccounts SELECT i * 100, N'Account ' + CAST(i AS nvarchar(10)) FROM n OPTION (MAXRECURSION 0);
      WITH n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250000)
      INSERT INTO dbo.tblJournal SELECT i, DATEADD(day, i % 730, '20250101') FROM n OPTION (MAXRECURSION 0);
      WITH n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000)
      INSERT INTO dbo.tblJournalEnt SELECT i, (i + 3) / 4, CAST(((CAST(i AS bigint) * 7919) % 200 + 1) * 100 AS int), N'REF' + CAST(i % 5000 AS nvarchar(10)),
        CASE WHEN i % 2 = 0 THEN (i % 1000) * 1.25 ELSE 0 END, CASE WHEN i % 2 = 1 THEN (i % 1000) * 1.25 ELSE 0 END
      FROM n OPTION (MAXRECURSION 0);
      CREATE INDEX IX_Ent_Jour ON dbo.tblJournalEnt (lngJourID);
      CREATE INDEX IX_Ent_Ref ON dbo.tblJournalEnt (strRef);
      CREATE INDEX IX_Jour_Date ON dbo.tblJournal (dteJournalDate);)");
  }
  // Members would be destroyed only after this body, so the session and then the engine are closed
  // by hand before the folder holding their data is removed.
  ~Books() {
    session.reset();
    engine.reset();
    std::filesystem::remove_all(dir);
  }
  // An error goes to stderr without stopping the benchmark, and the rows counted up to then are
  // still returned. Everything runs on the one session, so a # table made in one call is there in
  // the next.
  int64_t run(const std::string& sql) {
    CountSink s;
    session->ExecBatch(sql, s);
    if (!s.error.empty()) fmt::print(stderr, "bench: {}\n", s.error);
    return s.rows;
  }
};

// Built on the first call and shared by all the benchmarks after that. They call it ahead of their
// timed loops, so the million-row load stays out of the figures.
Books& books() {
  static Books b;
  return b;
}

void BM_BalancesByAccountOfAMonth(benchmark::State& state) {
  auto& b = books();
  for (auto _ : state) {
    // January 2026 is days 365 to 395 of the date cycle, with 342 journals each: 10,602 journals
    // and 42,408 lines to join and sum.
    int64_t n = b.run(R"(SELECT a.intGLNumber, a.strDesc, SUM(e.decDebits - e.decCredits) AS bal
      FROM paldbBENCH.dbo.tblJournalEnt e JOIN paldbBENCH.dbo.tblJournal j ON j.lngJourID = e.lngJourID
      JOIN paldbBENCH.dbo.tblAccounts a ON a.intGLNumber = e.intGLNumber
      WHERE j.dteJournalDate >= '20260101' AND j.dteJournalDate < '20260201'
      GROUP BY a.intGLNumber, a.strDesc ORDER BY a.intGLNumber)");
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_BalancesByAccountOfAMonth)->Unit(benchmark::kMillisecond);

// The same month in another currency: (debit - credit) / rate is a decimal(38,14), wider than
// 64 bits, so each line goes through the engine's 128-bit division and sum.
void BM_HomeAmountsByAccountOfAMonth(benchmark::State& state) {
  auto& b = books();
  for (auto _ : state) {
    // Journal numbers start at 1, so the CASE takes its ELSE branch on each line and the division
    // is done for all of them.
    int64_t n = b.run(R"(SELECT e.intGLNumber,
        SUM(CASE WHEN e.lngJourID = 0 THEN 0 ELSE (e.decDebits - e.decCredits) / CAST(1.45104026 AS decimal(19,8)) END) AS bal
      FROM paldbBENCH.dbo.tblJournalEnt e JOIN paldbBENCH.dbo.tblJournal j ON j.lngJourID = e.lngJourID
      WHERE j.dteJournalDate >= '20260101' AND j.dteJournalDate < '20260201'
      GROUP BY e.intGLNumber ORDER BY bal DESC)");
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_HomeAmountsByAccountOfAMonth)->Unit(benchmark::kMillisecond);

void BM_TrialBalanceOfAllLines(benchmark::State& state) {
  auto& b = books();
  for (auto _ : state) {
    // No date filter or join: all 1,000,000 lines are read into 200 groups of 5,000.
    int64_t n = b.run("SELECT intGLNumber, SUM(decDebits), SUM(decCredits), COUNT(*) FROM paldbBENCH.dbo.tblJournalEnt GROUP BY intGLNumber");
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_TrialBalanceOfAllLines)->Unit(benchmark::kMillisecond);

void BM_LookupByTextThroughParameters(benchmark::State& state) {
  auto& b = books();
  std::vector<Param> ps(3);
  for (auto& p : ps) {
    p.type = {TypeId::NVarChar, -1, 0, 0};
    p.value.null = false;
  }
  // The parameters go by position: the statement, the declaration of its parameters, then the
  // value for @P1.
  ps[0].value.s = "SELECT COUNT(*), SUM(decDebits) FROM paldbBENCH.dbo.tblJournalEnt WHERE strRef = @P1";
  ps[1].value.s = "@P1 NVARCHAR(30)";
  ps[2].type = {TypeId::NVarChar, 30, 0, 0};
  // The references are stored in capitals, as REF123, so finding its 200 lines depends on a
  // comparison that ignores case.
  ps[2].value.s = "ref123";
  for (auto _ : state) {
    CountSink s;
    b.session->ExecRpc("sp_executesql", ps, s);
    benchmark::DoNotOptimize(s.rows);
  }
}
BENCHMARK(BM_LookupByTextThroughParameters)->Unit(benchmark::kMicrosecond);

void BM_InsertThousandRowsOfConstants(benchmark::State& state) {
  auto& b = books();
  // The library may call this function several times while it settles the iteration count, and
  // #load outlives each call with the session, so it is created only when absent.
  b.run("IF OBJECT_ID('tempdb..#load') IS NULL CREATE TABLE #load (id int NOT NULL PRIMARY KEY, amount decimal(19,4) NOT NULL, note nvarchar(40) NULL)");
  // Static for the same reason: ids must go on from the previous call, 0 to 999, then 1000 to
  // 1999, or the primary key would refuse them.
  static int64_t next = 0;
  for (auto _ : state) {
    // Building the text of the INSERT is kept out of the time.
    state.PauseTiming();
    std::string sql = "INSERT INTO #load (id, amount, note) VALUES ";
    for (int i = 0; i < 1000; i++) sql += fmt::format("{}({}, {}.25, N'line {}')", i ? ", " : "", next + i, i, i);
    next += 1000;
    state.ResumeTiming();
    b.run(sql);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_InsertThousandRowsOfConstants)->Unit(benchmark::kMillisecond);

// Two dozen companies on one connection: more than SQLite attaches, so the later ones are read
// through connections of their own. A report's transaction reads each into a # table, as the
// statement procedures do; one query sums them all at once.
constexpr int kCompanies = 24;

// The base member is initialised before the constructor body, so the session exists by the time
// the companies are created. Each gets 20,000 lines, 100 for each of 200 accounts, and each batch
// ends by switching the session back to paldbBENCH.
struct Companies {
  Books& base = books();
  Companies() {
    for (int c = 1; c <= kCompanies; c++)
      base.run(fmt::format(R"(CREATE DATABASE paldbMANY{0}; USE paldbMANY{0};
        CREATE TABLE dbo.tblJournalEnt (lngJourEntID int NOT NULL PRIMARY KEY, intGLNumber int NOT NULL,
          decDebits decimal(19,4) NOT NULL, decCredits decimal(19,4) NOT NULL);
        WITH n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
        INSERT INTO dbo.tblJournalEnt SELECT i, (i % 200 + 1) * 100, CASE WHEN i % 2 = 0 THEN i % 1000 ELSE 0 END,
          CASE WHEN i % 2 = 1 THEN i % 1000 ELSE 0 END FROM n OPTION (MAXRECURSION 0);
        USE paldbBENCH)", c));
  }
};

Companies& companies() {
  static Companies c;
  return c;
}

void BM_TransactionReadsEveryCompanyIntoATempTable(benchmark::State& state) {
  auto& b = companies().base;
  std::string sql = "CREATE TABLE #gl (db int, acct int, bal decimal(19,4)); BEGIN TRAN;";
  for (int c = 1; c <= kCompanies; c++)
    sql += fmt::format("INSERT INTO #gl SELECT {0}, intGLNumber, SUM(decDebits - decCredits) FROM paldbMANY{0}.dbo.tblJournalEnt "
                       "GROUP BY intGLNumber;", c);
  // #gl holds 24 x 200 = 4,800 rows when counted. It was created before BEGIN TRAN, so the
  // rollback empties it but leaves it standing; without the DROP the next iteration's CREATE would
  // fail.
  sql += "SELECT COUNT(*) FROM #gl; ROLLBACK; DROP TABLE #gl;";
  for (auto _ : state) benchmark::DoNotOptimize(b.run(sql));
  state.SetItemsProcessed(state.iterations() * kCompanies * 20000);
}
BENCHMARK(BM_TransactionReadsEveryCompanyIntoATempTable)->Unit(benchmark::kMillisecond);

void BM_OneQueryOverEveryCompany(benchmark::State& state) {
  auto& b = companies().base;
  // UNION ALL keeps equal lines from different companies, which a plain UNION would merge and so
  // falsify the sums.
  std::string sql = "SELECT acct, SUM(bal) FROM (";
  for (int c = 1; c <= kCompanies; c++)
    sql += fmt::format("{}SELECT intGLNumber AS acct, decDebits - decCredits AS bal FROM paldbMANY{}.dbo.tblJournalEnt", c > 1 ? " UNION ALL " : "", c);
  sql += ") x GROUP BY acct";
  for (auto _ : state) benchmark::DoNotOptimize(b.run(sql));
  // Counts the journal lines read, 24 x 20,000 = 480,000 an iteration, not the 200 rows returned.
  state.SetItemsProcessed(state.iterations() * kCompanies * 20000);
}
BENCHMARK(BM_OneQueryOverEveryCompany)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

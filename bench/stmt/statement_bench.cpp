// One year's statement of profit or loss, one column per company, over the large sample (about a
// million journal lines) read through the real driver from the stand-in SQL Server.
//
//   build/bench/stmt/stmt_bench [--benchmark_repetitions=3]
//
// Set STMT_BENCH_SAMPLE to a folder that already holds the large sample's scripts to skip making
// them. The server, its data and the scripts live in a temporary folder removed at the end.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <fmt/format.h>

#include "kdb/client.h"
#include "stmt/stmt.h"
#include "support/large_sample.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Books {
  lumeo::bench::LargeSample sample;
  std::shared_ptr<lumeo::kdb::Client> client;
  std::string error;
};

lumeo::base::Ctx ctx() { return lumeo::base::Ctx::Background().WithTimeout(30min); }

Books* setUp() {
  auto* b = new Books();
  b->sample = lumeo::bench::StartLargeSample(SQLSTANDIN_BIN, "STMT_BENCH_SAMPLE", "stmt-bench");
  auto fail = [&](std::string why) {
    b->error = std::move(why);
    return b;
  };
  if (!b->sample.error.empty()) return fail(b->sample.error);
  auto t0 = std::chrono::steady_clock::now();
  lumeo::config::Profile p;
  p.Name = "bench";
  p.Server = b->sample.info.host;
  p.Port = b->sample.info.port;
  p.System = "klipboard";
  p.Auth = "sql";
  p.User = b->sample.info.login;
  p.Encrypt = "disable";
  p.Mode = "database";
  p.HostedFolder = (b->sample.dir / "hosted").string();
  auto c = lumeo::kdb::Connect(ctx(), b->sample.info.password, p);
  if (!c) return fail(c.error().text());
  b->client = *c;
  std::vector<std::string> lines;
  if (auto st = b->client->Install(ctx(), lines); !st) return fail(st.error().text());
  std::fprintf(stderr, "own database installed in %.1f s\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return b;
}

Books& books() {
  static Books* b = setUp();
  return *b;
}

void tearDown() {
  Books& b = books();
  b.client.reset();
  lumeo::bench::StopLargeSample(b.sample, SQLSTANDIN_BIN);
}

void BM_IncomeStatementYearByCompany(benchmark::State& state) {
  Books& b = books();
  if (!b.error.empty()) {
    state.SkipWithError(b.error.c_str());
    return;
  }
  lumeo::stmt::Params p{.Statement = "IS_IFRS", .Company = "ALL", .Columns = "COMPANY", .StartDate = "2025-07-01",
                        .FinishDate = "2026-06-30"};
  size_t rows = 0;
  for (auto _ : state) {
    auto lease = b.client->Engine(ctx());
    if (!lease) {
      state.SkipWithError(lease.error().text().c_str());
      return;
    }
    auto s = lumeo::stmt::Fetch(ctx(), lumeo::stmt::EngineRunner(**lease), p);
    if (!s) {
      state.SkipWithError(s.error().text().c_str());
      return;
    }
    rows = s->Rows.size();
    benchmark::DoNotOptimize(s->LineValue("PFY"));
  }
  state.counters["rows"] = double(rows);
}
BENCHMARK(BM_IncomeStatementYearByCompany)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  tearDown();
  benchmark::Shutdown();
  return 0;
}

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

#include "generate.h"
#include "kdb/client.h"
#include "load.h"
#include "standin_info.h"
#include "stmt/stmt.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Books {
  fs::path dir;
  sqlstandin::StandInInfo info;
  std::shared_ptr<lumeo::kdb::Client> client;
  std::string error;
};

lumeo::base::Ctx ctx() { return lumeo::base::Ctx::Background().WithTimeout(30min); }

Books* setUp() {
  auto* b = new Books();
  b->dir = fs::temp_directory_path() / fmt::format("lumeo-stmt-bench-{}", ::getpid());
  fs::remove_all(b->dir);
  fs::create_directories(b->dir);
  auto fail = [&](std::string why) {
    b->error = std::move(why);
    return b;
  };
  auto t0 = std::chrono::steady_clock::now();
  std::string sample = (b->dir / "sample").string();
  if (const char* s = std::getenv("STMT_BENCH_SAMPLE"); s && *s) {
    sample = s;
  } else {
    lumeo::sampledata::Request req;
    req.out = sample;
    req.size = "large";
    auto made = lumeo::sampledata::GenerateScripts(req);
    if (!made) return fail(made.error().text());
  }
  std::string cmd = fmt::format("'{}' start --data '{}/data' --info '{}/info' >'{}/start.log' 2>&1", SQLSTANDIN_BIN,
                                b->dir.string(), b->dir.string(), b->dir.string());
  if (std::system(cmd.c_str()) != 0) return fail("the stand-in did not start");
  std::string why;
  if (!sqlstandin::ReadStandInInfo((b->dir / "info").string(), &b->info, &why)) return fail(why);

  lumeo::sampledata::LoadRequest req;
  req.info.host = b->info.host;
  req.info.port = b->info.port;
  req.info.user = b->info.login;
  req.info.password = b->info.password;
  req.files = {sample + "/paldbDEMO1.sql", sample + "/paldbDEMO2.sql"};
  req.quiet = true;
  std::ostringstream out, progress;
  auto loaded = lumeo::sampledata::Load(req, out, progress);
  if (!loaded) return fail(loaded.error().text());

  lumeo::config::Profile p;
  p.Name = "bench";
  p.Server = b->info.host;
  p.Port = b->info.port;
  p.System = "klipboard";
  p.Auth = "sql";
  p.User = b->info.login;
  p.Encrypt = "disable";
  p.Mode = "database";
  p.HostedFolder = (b->dir / "hosted").string();
  auto c = lumeo::kdb::Connect(ctx(), b->info.password, p);
  if (!c) return fail(c.error().text());
  b->client = *c;
  std::vector<std::string> lines;
  if (auto st = b->client->Install(ctx(), lines); !st) return fail(st.error().text());
  std::fprintf(stderr, "large sample made, loaded and installed in %.1f s\n",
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
  std::string cmd = fmt::format("'{}' stop --info '{}/info' >/dev/null 2>&1", SQLSTANDIN_BIN, b.dir.string());
  (void)std::system(cmd.c_str());
  std::error_code ec;
  fs::remove_all(b.dir, ec);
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

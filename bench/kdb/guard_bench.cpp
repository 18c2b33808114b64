// The read-only guard reads every statement sent in hosted mode; its cost must grow with the
// length of the batch and no faster (the figures per byte should stay flat as the batch grows).
#include <benchmark/benchmark.h>

#include <string>

#include "kdb/guard.h"

namespace {

std::string batch(int statements) {
  std::string s = "CREATE TABLE #w (a int, b nvarchar(40));\n";
  for (int i = 0; i < statements; i++) {
    s += "INSERT INTO #w (a, b) SELECT a, N'it''s ' + name FROM paldb1.dbo.tblAccounts WHERE a > " +
         std::to_string(i) + " /* note */;\n";
    s += "UPDATE t SET b = N'x' FROM #w AS t JOIN paldb1.dbo.tblX x ON x.id = t.a;\n";
    s += "EXEC sp_executesql N'SELECT * FROM #w WHERE a = @a', N'@a int', @a = 1;\n";
  }
  return s;
}

void BM_CheckReadOnly(benchmark::State& state) {
  std::string sql = batch(int(state.range(0)));
  for (auto _ : state) {
    auto st = lumeo::kdb::CheckReadOnly(sql);
    benchmark::DoNotOptimize(st);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sql.size()));
}
BENCHMARK(BM_CheckReadOnly)->RangeMultiplier(8)->Range(1, 4096);

}  // namespace

BENCHMARK_MAIN();

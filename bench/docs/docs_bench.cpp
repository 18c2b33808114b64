// Writing a 20,000 x 15 report table: ours (PDF and XLSX) against python3-reportlab and
// python3-openpyxl writing the same table in the same layout, with the ratios printed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "base/json.h"
#include "export/table.h"
#include "support/sample_table.h"

namespace {

using lumeo::export_::Table;

const Table& table() {
  static const Table t = lumeo::bench::SampleTable();
  return t;
}

// The list that TablesPDF takes, made once: copying 20,000 rows is not part of writing them.
const std::vector<Table>& tables() {
  static const std::vector<Table> list{table()};
  return list;
}

void BM_TablesPDF(benchmark::State& state) {
  for (auto _ : state) {
    auto r = lumeo::export_::TablesPDF(tables());
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_TablesPDF)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TableXLSX(benchmark::State& state) {
  for (auto _ : state) {
    auto r = lumeo::export_::TableXLSX(table());
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_TableXLSX)->Unit(benchmark::kMillisecond)->Iterations(3);

template <class F>
double bestOf(int n, F f) {
  double best = 1e9;
  for (int i = 0; i < n; i++) {
    auto a = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
  }
  return best;
}

lumeo::base::Json cellJson(const lumeo::export_::Cell& c) {
  using lumeo::base::Json;
  if (auto* s = c.text()) return Json{{"t", "s"}, {"v", *s}};
  if (auto* w = c.whole()) return Json{{"t", "i"}, {"v", *w}};
  if (auto* a = c.amount()) return Json{{"t", "a"}, {"v", *a}};
  if (auto* t = c.time()) {
    auto cv = t->ToCivil();
    return Json{{"t", "d"}, {"v", fmt::format("{:04d}-{:02d}-{:02d}", cv.year, cv.month, cv.day)}};
  }
  return Json{{"t", "e"}, {"v", nullptr}};
}

std::string tableJson(const Table& t) {
  using lumeo::base::Json;
  Json j{{"title", t.Title}, {"subtitle", t.Subtitle}, {"headers", t.Headers},
         {"widths", t.Widths}, {"landscape", t.Landscape}, {"footer", t.Footer},
         {"notes", t.Notes}};
  Json rows = Json::array();
  for (const auto& r : t.Rows) {
    Json row = Json::array();
    for (const auto& c : r) row.push_back(cellJson(c));
    rows.push_back(std::move(row));
  }
  j["rows"] = std::move(rows);
  Json totals = Json::array();
  if (t.Totals) {
    for (const auto& c : *t.Totals) totals.push_back(cellJson(c));
  }
  j["totals"] = std::move(totals);
  return lumeo::base::DumpJson(j);
}

// Runs one of the Python writers; its own figure (seconds spent writing) or a negative number.
double runPython(const std::string& script, const std::string& args) {
  std::string cmd = "/usr/bin/python3 " + std::string(LUMEO_BENCH_DIR) + "/" + script + " " + args;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[256] = {0};
  std::string out;
  while (fgets(buf, sizeof buf, p)) out += buf;
  int rc = pclose(p);
  if (rc != 0) return -1;
  return std::atof(out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  const Table& t = table();
  double pdf = bestOf(3, [&] { benchmark::DoNotOptimize(lumeo::export_::TablesPDF(tables())); });
  double xlsx = bestOf(3, [&] { benchmark::DoNotOptimize(lumeo::export_::TableXLSX(t)); });

  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "lumeo-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  std::string json = tmpl + "/table.json";
  std::ofstream(json) << tableJson(t);
  double rl = runPython("reportlab_table.py", json + " " + tmpl + "/rl.pdf " + LUMEO_FONT_DIR);
  double ox = runPython("openpyxl_table.py", json + " " + tmpl + "/ox.xlsx");
  fs::remove_all(tmpl);

  fmt::print("\n{} rows x {} columns, best of 3 for ours, one run of each Python writer\n",
             t.Rows.size(), t.Headers.size());
  auto line = [](const char* what, double ours, const char* other, double theirs) {
    if (theirs <= 0) {
      fmt::print("{:5}  ours {:7.3f} s   {} could not be run\n", what, ours, other);
      return;
    }
    fmt::print("{:5}  ours {:7.3f} s   {:10} {:7.3f} s   ours is {:5.1f} times faster{}\n", what,
               ours, other, theirs, theirs / ours, theirs / ours >= 10 ? "" : "  (below 10)");
  };
  line("PDF", pdf, "reportlab", rl);
  line("XLSX", xlsx, "openpyxl", ox);
  return 0;
}

// Writing a 20,000 x 15 report table: ours (PDF and XLSX) against python3-reportlab and
// python3-openpyxl writing the same table in the same layout, with the ratios printed: each side
// the median of the same number of runs (--runs, default 5), on all the processors the process
// may use and held to one.
#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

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

double seconds(const std::function<void()>& f) {
  auto a = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs f on a thread of its own held to one processor: our writers spread their work over the
// processors the thread may use, so this is the program on a one-core computer.
double onOneCore(int cpu, const std::function<double()>& f) {
  double out = -1;
  std::thread t([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) return;
    out = f();
  });
  t.join();
  return out;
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
double runPython(const std::string& pin, const std::string& script, const std::string& args) {
  std::string cmd = pin + "/usr/bin/python3 " + std::string(LUMEO_BENCH_DIR) + "/" + script + " " + args;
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
  int runs = 5;
  for (int i = 1; i + 1 < argc; i++)
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  const Table& t = table();
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "lumeo-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  std::string json = tmpl + "/table.json";
  std::ofstream(json) << tableJson(t);
  cpu_set_t all;
  CPU_ZERO(&all);
  sched_getaffinity(0, sizeof all, &all);
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &all)) first++;

  auto pdf = [&] { return seconds([&] { benchmark::DoNotOptimize(lumeo::export_::TablesPDF(tables())); }); };
  auto xlsx = [&] { return seconds([&] { benchmark::DoNotOptimize(lumeo::export_::TableXLSX(t)); }); };
  // The Python writers run in one thread whatever the computer; held to the same one processor as
  // ours for the one-core figures.
  auto python = [&](const char* script, const std::string& args, bool oneCore) {
    std::string pin = oneCore ? fmt::format("taskset -c {} ", first) : "";
    return [=] { return runPython(pin, script, args); };
  };
  std::string rl = json + " " + tmpl + "/rl.pdf " + LUMEO_FONT_DIR, ox = json + " " + tmpl + "/ox.xlsx";

  fmt::print("\n{} rows x {} columns, {} paired runs (ours, then Python's, back to back), medians\n", t.Rows.size(),
             t.Headers.size(), runs);
  // The medians of both sides and of the ratios of the pairs.
  auto line = [&](const char* what, const std::function<double()>& ours, const char* other,
                  const std::function<double()>& theirs) {
    std::vector<double> a, b, r;
    for (int i = 0; i < runs; i++) {
      double x = ours(), y = theirs();
      if (x <= 0 || y <= 0) {
        fmt::print("  {:5}  {} could not be run\n", what, x <= 0 ? "ours" : other);
        return;
      }
      a.push_back(x), b.push_back(y), r.push_back(y / x);
    }
    double ratio = median(r);
    fmt::print("  {:5}  ours {:7.3f} s   {:10} {:7.3f} s   ours is {:5.1f} times faster{}\n", what, median(a), other,
               median(b), ratio, ratio >= 10 ? "" : "  (below 10)");
  };
  for (bool oneCore : {false, true}) {
    fmt::print("{}\n", oneCore ? "one core (ours and Python's held to one processor):"
                               : fmt::format("all cores ({} the process may use):", CPU_COUNT(&all)));
    auto mine = [&](const std::function<double()>& f) {
      return [&, f] { return oneCore ? onOneCore(first, f) : f(); };
    };
    line("PDF", mine(pdf), "reportlab", python("reportlab_table.py", rl, oneCore));
    line("XLSX", mine(xlsx), "openpyxl", python("openpyxl_table.py", ox, oneCore));
  }
  fs::remove_all(tmpl);
  return 0;
}

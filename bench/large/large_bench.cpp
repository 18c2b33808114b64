// The reports users wait for, over the large sample (about a million journal lines), asked of the
// program's own HTTP API on loopback and read from the stand-in SQL Server through the real driver:
//
//   - the Treasury Position over 31 days against one day (target: within 3x);
//   - the management pack against one year's statement of profit or loss (target: within 3x);
//   - in hosted mode, a statement asked while a pack or a 31-day position runs against the same
//     statement alone (target: within 2x);
//   - the peak memory of writing a 1,000,000-row table as PDF and as XLSX against the table's own
//     size (target: within 2x), each in a process of its own.
//
//   build/bench/large/large_bench [--runs N] [--only db|hosted|memory]
//
// Every ratio is the median of the ratios of N paired runs (default 3), each pair measured back to
// back, so that the load of a shared machine falls on both sides. Set LARGE_BENCH_SAMPLE to a folder
// that already holds the large sample's scripts to skip making them; the stand-in, its data and the
// scripts live in a temporary folder that is removed at the end.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/platform.h"

#include "export/table.h"
#include "server/harness.h"
#include "support/large_sample.h"
#include "support/sample_table.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using lumeo::base::Json;
using lumeo::server::ApiAnswer;
using lumeo::server::CallApi;
using lumeo::server::Served;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "large_bench: %s\n", why.c_str());
  std::exit(1);
}

// ---- the books --------------------------------------------------------------------------------

using Books = lumeo::bench::LargeSample;

Books startBooks() {
  Books b = lumeo::bench::StartLargeSample(SQLSTANDIN_BIN, "LARGE_BENCH_SAMPLE", "large-bench");
  if (!b.error.empty()) die(b.error);
  return b;
}

void stopBooks(const Books& b) { lumeo::bench::StopLargeSample(b, SQLSTANDIN_BIN); }

// ---- the requests -----------------------------------------------------------------------------

long statusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  }
  return -1;
}

ApiAnswer call(const Served& s, const std::string& route, const Json& body) {
  ApiAnswer a = CallApi(s, route, &body, 1800);
  if (a.status != 200) die(fmt::format("{} answered {}: {}", route, a.status, a.error()));
  return a;
}

void connect(Served& s, const Books& b, const std::string& mode) {
  Json body = {{"mode", mode},           {"hostedFolder", (s.folders.tmp / "hosted").string()},
               {"system", "klipboard"},  {"name", "bench"},
               {"server", b.info.host},  {"port", b.info.port},
               {"auth", "sql"},          {"user", b.info.login},
               {"savePassword", false},  {"encrypt", "disable"},
               {"trustServerCertificate", false}, {"password", b.info.password}};
  call(s, "connect", body);
  if (mode == "database") call(s, "install", Json::object());
}

const std::string kCompany = "paldbDEMO1";

// One year's statement of profit or loss: the reference of the statement and pack targets.
double statement(const Served& s) {
  Json p = {{"statement", "IS_IFRS"}, {"company", kCompany}, {"columns", "CURRENCY"},
            {"startDate", "2025-07-01"}, {"finishDate", "2026-06-30"}};
  auto t = Clock::now();
  call(s, "statement", p);
  return seconds(t);
}

// The Treasury Position over the days from first to last, Sundays counted.
double position(const Served& s, const std::string& first, const std::string& last) {
  Json p = {{"database", kCompany}, {"from", first}, {"to", last}, {"sundays", true}};
  auto t = Clock::now();
  call(s, "position/period", p);
  return seconds(t);
}
double position1(const Served& s) { return position(s, "2026-12-18", "2026-12-18"); }
double position31(const Served& s) { return position(s, "2026-11-18", "2026-12-18"); }

// The management pack job, from its start to its end; started tells when it is running.
double pack(const Served& s, std::promise<void>* started = nullptr) {
  Json p = {{"company", kCompany}, {"startDate", "2026-07-01"}, {"finishDate", "2026-11-30"},
            {"byCompany", false},   {"withAR", false}};
  auto t = Clock::now();
  Json job = call(s, "pack", p).body;
  std::string id = job.value("id", "");
  bool told = false;
  for (;;) {
    ApiAnswer a = CallApi(s, "job?id=" + id, nullptr, 60);
    if (a.status != 200) die("job answered " + a.error());
    if (a.body.value("done", false)) {
      if (!a.body.value("error", "").empty()) die("the pack failed: " + a.body.value("error", ""));
      break;
    }
    if (started && !told && a.body.value("pct", 0) >= 5) {
      started->set_value();
      told = true;
    }
    std::this_thread::sleep_for(20ms);
  }
  if (started && !told) started->set_value();
  return seconds(t);
}

// What a second request waits while background runs: the time of ask, started once background
// is under way, and background's own time.
struct During {
  double asked = 0, background = 0;
};
During during(const std::function<double(std::promise<void>*)>& background, const std::function<double()>& ask) {
  std::promise<void> started;
  auto running = started.get_future();
  std::future<double> bg = std::async(std::launch::async, [&] { return background(&started); });
  running.wait();
  During d;
  d.asked = ask();
  d.background = bg.get();
  return d;
}

struct Figure {
  std::string name;
  std::vector<double> target, reference, ratio;
  double goal;
};

void print(const Figure& f) {
  double r = median(f.ratio);
  fmt::print("  {:44} {:8.2f} s  reference {:7.2f} s  ratio {:5.2f} (target {:.0f}x){}\n", f.name, median(f.target),
             median(f.reference), r, f.goal, r <= f.goal ? "" : "  NOT REACHED");
}

template <class T, class R>
Figure paired(std::string name, double goal, int runs, T target, R reference) {
  Figure f{std::move(name), {}, {}, {}, goal};
  for (int i = 0; i < runs; i++) {
    double ref = reference(), tgt = target();
    f.target.push_back(tgt);
    f.reference.push_back(ref);
    f.ratio.push_back(tgt / ref);
  }
  return f;
}

void databaseMode(const Books& b, int runs) {
  Served s;
  connect(s, b, "database");
  (void)statement(s), (void)position1(s);  // the first reads open the pool and warm the caches
  std::vector<Figure> out;
  out.push_back(paired("Treasury Position, 31 days vs one day", 3, runs, [&] { return position31(s); },
                       [&] { return position1(s); }));
  out.push_back(paired("Management pack vs a year's profit or loss", 3, runs, [&] { return pack(s); },
                       [&] { return statement(s); }));
  fmt::print("\nDatabase mode (own database VORAReports), {} paired runs, medians:\n", runs);
  for (const Figure& f : out) print(f);

  // What the program holds once a drill-down of 20,000 journal lines went out as PDF.
  Json drill = {{"statement", "IS_IFRS"}, {"company", kCompany}, {"columns", "CURRENCY"},
                {"startDate", "2025-07-01"}, {"finishDate", "2026-06-30"}, {"lineCode", "REV"}, {"export", "pdf"}};
  long before = statusKiB("VmRSS:"), anonBefore = statusKiB("RssAnon:");
  auto t = Clock::now();
  call(s, "drill", drill);
  double took = seconds(t);
  long after = statusKiB("VmRSS:"), anonAfter = statusKiB("RssAnon:");
  // The rest of the resident memory is pages of the program's own files (its code and the fonts
  // it carries), which the system takes back whenever it needs them.
  fmt::print("  drill of {} to PDF in {:.2f} s: the process holds {:.0f} MB after it, {:.0f} MB of it its own data "
             "({:.0f} and {:.0f} MB before, peak {:.0f} MB)\n",
             "revenue, a year (20,000 lines)", took, after / 1024.0, anonAfter / 1024.0, before / 1024.0,
             anonBefore / 1024.0, statusKiB("VmHWM:") / 1024.0);
}

void hostedMode(const Books& b, int runs) {
  Served s;
  connect(s, b, "hosted");
  (void)statement(s), (void)position1(s);
  std::vector<Figure> out;
  out.push_back(paired("Treasury Position, 31 days vs one day", 3, runs, [&] { return position31(s); },
                       [&] { return position1(s); }));
  out.push_back(paired("Management pack vs a year's profit or loss", 3, runs, [&] { return pack(s); },
                       [&] { return statement(s); }));
  out.push_back(paired("Statement during a pack vs alone", 2, runs,
                       [&] { return during([&](std::promise<void>* p) { return pack(s, p); }, [&] { return statement(s); }).asked; },
                       [&] { return statement(s); }));
  out.push_back(paired("Statement during a 31-day position vs alone", 2, runs,
                       [&] {
                         return during(
                                    [&](std::promise<void>* p) {
                                      std::thread go([p] {
                                        std::this_thread::sleep_for(100ms);
                                        p->set_value();
                                      });
                                      double t = position31(s);
                                      go.join();
                                      return t;
                                    },
                                    [&] { return statement(s); })
                             .asked;
                       },
                       [&] { return statement(s); }));
  fmt::print("\nHosted mode (one session of temporary procedures), {} paired runs, medians:\n", runs);
  for (const Figure& f : out) print(f);
}

// ---- memory ---------------------------------------------------------------------------------

// In a process of its own: the table's size, then the peak while writing it.
int memoryChild(const std::string& format) {
  long before = statusKiB("VmRSS:");
  std::vector<lumeo::export_::Table> tables;
  tables.push_back(lumeo::bench::SampleTable(1000000));
  long table = statusKiB("VmRSS:") - before;
  // The peak so far is the table's; from here on it is the writer's.
  std::ofstream("/proc/self/clear_refs") << "5";
  auto t = Clock::now();
  auto bytes = format == "pdf" ? lumeo::export_::TablesPDF(tables) : lumeo::export_::TableXLSX(tables.front());
  double took = seconds(t);
  if (!bytes) die(bytes.error().text());
  long peak = statusKiB("VmHWM:") - before;
  fmt::print("{} {} {} {} {:.1f}\n", format, table, peak, bytes->size() / 1024, took);
  return 0;
}

void memory(const char* self) {
  fmt::print("\nA 1,000,000 x 15 table written in a process of its own (peak RSS of the process over its start):\n");
  for (const char* format : {"pdf", "xlsx"}) {
    std::string cmd = fmt::format("'{}' --memory-child {}", self, format);
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) die("cannot run " + cmd);
    char buf[256] = {0};
    std::string out;
    while (fgets(buf, sizeof buf, p)) out += buf;
    if (pclose(p) != 0) die(format + std::string(" writer failed: ") + out);
    char fmtName[8];
    long table = 0, peak = 0, size = 0;
    double took = 0;
    if (std::sscanf(out.c_str(), "%7s %ld %ld %ld %lf", fmtName, &table, &peak, &size, &took) != 5)
      die("unreadable answer: " + out);
    double ratio = double(peak) / double(table);
    fmt::print("  {:5} table {:6.0f} MB  peak {:6.0f} MB  ratio {:4.2f} (target 2x){}   file {:5.0f} MB in {:.1f} s\n",
               fmtName, table / 1024.0, peak / 1024.0, ratio, ratio <= 2 ? "" : "  NOT REACHED", size / 1024.0,
               took);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::string only;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--memory-child" && i + 1 < argc) return memoryChild(argv[i + 1]);
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--only" && i + 1 < argc) only = argv[++i];
  }
  unsigned cpus = std::thread::hardware_concurrency();
  double load = 0;
  if (std::ifstream in("/proc/loadavg"); in) in >> load;
  fmt::print("large_bench: {} CPUs, load average {:.1f} at the start\n", cpus, load);
  // Saved packs are not opened in another program.
  lumeo::platform::SetStarter([](const std::string&, const std::vector<std::string>&) -> lumeo::base::Status { return {}; });
  if (only.empty() || only == "db" || only == "hosted") {
    Books b = startBooks();
    if (only.empty() || only == "db") databaseMode(b, runs);
    if (only.empty() || only == "hosted") hostedMode(b, runs);
    stopBooks(b);
  }
  if (only.empty() || only == "memory") memory(argv[0]);
  if (std::ifstream in("/proc/loadavg"); in) in >> load;
  fmt::print("load average {:.1f} at the end\n", load);
  return 0;
}

// The route table under bad input. Every route of the desktop server is asked once with a body and
// a query of plausible values, which tells what members it reads; then each of those members is
// replaced by values of the wrong type, numbers at and past the edges, texts too long, with NUL and
// control characters, quotes, brackets and SQL, impossible dates, long lists and deep nesting, and
// the whole body by text that is not JSON, nested deep or holding many keys. On both stores (the
// hosted settings file and the own database):
//   - no answer is 500 and every request is answered;
//   - a refused request stores nothing: the store's records, the machine configuration and the
//     user's files are byte for byte as they were, and no log row or log line is longer than the
//     logs keep;
//   - every job a request started ends.
// The test command runs a budget of it (two mutations per member, in turn, and 1 MB texts);
// LUMEO_FUZZ=long runs every mutation of every member with 50 MB texts (tools/routefuzz/run.sh).
#include <gtest/gtest.h>

#include <optional>

#ifndef _WIN32
#include <csignal>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "base/files.h"
#include "base/log.h"
#include "base/strings.h"
#include "kdb/odbc.h"
#include "pack/pack.h"
#include "sample_session.h"
#include "support/private_standin.h"
#include "support/sample_load.h"
#include "support/sqlstandin.h"

namespace lumeo::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::StandIn;

// ---- the budget --------------------------------------------------------------------------------

struct Budget {
  bool full = false;       // every mutation of every member
  size_t perMember = 2;    // else this many, taken in turn
  size_t bigText = 1 << 20;
};
Budget budget() {
  const char* e = std::getenv("LUMEO_FUZZ");
  if (e && std::string_view(e) == "long") return Budget{true, SIZE_MAX, 50u << 20};
  return Budget{};
}

// ---- the values --------------------------------------------------------------------------------

std::string nested(size_t depth, bool objects) {
  std::string s;
  s.reserve(depth * 6 + 2);
  for (size_t i = 0; i < depth; i++) s += objects ? "{\"a\":" : "[";
  s += "0";
  for (size_t i = 0; i < depth; i++) s += objects ? "}" : "]";
  return s;
}

// Replacements of one member, as JSON text.
std::vector<std::string> memberMutations(const Budget& b) {
  std::string longList = "[";
  for (int i = 0; i < 100000; i++) longList += i ? ",\"paldbDEMO1\"" : "\"paldbDEMO1\"";
  longList += "]";
  std::string manyNumbers = "[";
  for (int i = 0; i < 100000; i++) manyNumbers += i ? ",7" : "7";
  manyNumbers += "]";
  return {
      "2147483648",
      "-1",
      "1e308",
      "9223372036854775807",
      "4295010775",
      "-9223372036854775809",
      "1.5",
      "\"37\"",
      "true",
      "null",
      "[]",
      "{}",
      "\"" + std::string(b.bigText, 'A') + "\"",
      R"("\u0000\u0000")",
      R"("a\u0001b\u001fc\u007f")",
      R"("x'; DROP TABLE dbo.SuiteSettings; --")",
      R"("[paldbDEMO1]]; SELECT 1 --\"")",
      R"("9999-12-31")",
      R"("2026-02-30")",
      R"("0001-01-01")",
      "\"G:" + std::string(81, 'G') + "\"",
      R"("ALL")",
      R"("")",
      R"("   ")",
      R"("weird")",
      longList,
      manyNumbers,
      nested(70, true),
      nested(70, false),
  };
}

// Whole bodies in place of the request's.
std::vector<std::string> bodyMutations() {
  std::string manyKeys = "{";
  for (int i = 0; i < 200000; i++) manyKeys += fmt::format("{}\"k{}\":{}", i ? "," : "", i, i);
  manyKeys += "}";
  return {"{oops", "", "[]", "null", "\"text\"", "12", nested(100000, false), nested(100000, true), manyKeys,
          "{\"db\":\"\xff\xfe\",\"company\":\"\xc3\"}", "{\"db\":\"paldbDEMO1\"} trailing"};
}

// What a member is asked for with when the request is learnt: plausible values for the sample
// companies, so that a request gets as far into its route as one member's mutation lets it.
Json seedBody() {
  return Json{{"db", "paldbDEMO1"},         {"DB", "paldbDEMO1"},       {"database", "paldbDEMO1"},
              {"company", "paldbDEMO1"},    {"asAt", "2026-11-30"},     {"date", "2026-11-30"},
              {"from", "2026-11-27"},       {"to", "2026-11-30"},       {"startDate", "2026-11-01"},
              {"finishDate", "2026-11-30"}, {"statement", "IS_KLIP"},   {"columns", "CURRENCY"},
              {"year", 2026},               {"month", 11},              {"period", "2026-11"},
              {"side", "AR"},               {"kind", "company"}};
}

// ---- the stores --------------------------------------------------------------------------------

// What a refused request must leave as it was, and the log rows that may grow.
struct Snapshot {
  std::string records;
  std::vector<std::string> logTexts;  // every text of every log row
};

std::string fileText(const fs::path& p) {
  auto t = base::ReadFile(p);
  return t ? *t : std::string("<none>");
}

// The machine configuration and the user's own files (saved passwords, sender, colour scheme).
std::string machineFiles(const lumeo::testing::TestFolders& f) {
  std::string out;
  for (const fs::path& p : {f.dataDir() / "config.json", f.userDir() / "secrets.json", f.userDir() / "sender.json",
                            f.userDir() / "look.txt"})
    out += base::PathText(p.filename()) + "=" + fileText(p) + "\n";
  return out;
}

void collectTexts(const Json& j, std::vector<std::string>& out) {
  if (j.is_string()) out.push_back(j.get<std::string>());
  else if (j.is_structured())
    for (const Json& e : j) collectTexts(e, out);
}

class StoreView {
 public:
  virtual ~StoreView() = default;
  virtual Snapshot take() = 0;
  virtual std::string name() const = 0;
};

class HostedView : public StoreView {
 public:
  explicit HostedView(fs::path file) : file_(std::move(file)) {}
  Snapshot take() override {
    Snapshot s;
    std::string text = fileText(file_);
    auto j = base::ParseJson(text);
    if (!j || !j->is_object()) {
      s.records = text;
      return s;
    }
    for (const char* log : {"reminderLog", "emailLog", "accessLog"}) {
      if (j->contains(log)) collectTexts((*j)[log], s.logTexts);
      j->erase(log);
    }
    s.records = base::DumpJson(*j);
    return s;
  }
  std::string name() const override { return "hosted file"; }

 private:
  fs::path file_;
};

class OwnView : public StoreView {
 public:
  explicit OwnView(const StandIn& si)
      : db_(kdb::DB::Open(kdb::OdbcConnector(si.OdbcConnectionString("VORAReports"), std::chrono::seconds(20)))) {}
  ~OwnView() override { db_.Close(); }
  Snapshot take() override {
    Snapshot s;
    base::Ctx cx = base::Ctx::Background().WithTimeout(60s);
    for (const char* t : {"SuiteSettings", "SuiteCompanies", "SchemaMap", "ARReminderRules", "ARContacts", "ARNotes",
                          "CompanyGroups", "DepartmentGroups", "CashClasses", "LineMap", "StatementLines",
                          "StatementTotals"})
      s.records += std::string(t) + ":\n" + rows(cx, t, nullptr);
    for (const char* t : {"ARReminderLog", "EmailLog", "AccessLog"}) (void)rows(cx, t, &s.logTexts);
    return s;
  }
  std::string name() const override { return "own database"; }

 private:
  std::string rows(const base::Ctx& cx, const std::string& table, std::vector<std::string>* texts) {
    auto r = db_.Query(cx, "SELECT * FROM dbo." + table);
    if (!r) return "<" + r.error().text() + ">\n";
    std::vector<std::string> lines;
    for (const kdb::Row& row : *r) {
      std::string line;
      for (size_t i = 0; i < row.size(); i++) {
        std::string v = row[i].IsNull() ? "NULL" : row[i].AsText().value_or("?");
        if (texts) texts->push_back(v);
        line += v + "\t";
      }
      lines.push_back(std::move(line));
    }
    std::sort(lines.begin(), lines.end());
    return base::Join(lines, "\n") + "\n";
  }
  kdb::DB db_;
};

// ---- the run -----------------------------------------------------------------------------------

// Log rows keep at most 1000 characters of a message; log lines are cut at 1000 characters.
constexpr size_t kLongestLogText = 1000 * 4;  // bytes of 1000 characters
constexpr size_t kLongestLogLine = 1000 * 4 + 32;

std::atomic<size_t> g_longestLine{0};
// The members a route reads: the keys looked up in the first object it looks in (the body), and
// the query values it asks for; the keys of what it reads from the store are not the request's.
std::set<std::string>* g_keys = nullptr;
const base::Json* g_body = nullptr;
bool g_bodySeen = false, g_query = false;
void noteKey(const base::Json* obj, std::string_view k) {
  if (!g_keys) return;
  if (g_query) {
    if (!obj) g_keys->insert(std::string(k));
    return;
  }
  if (obj && !g_bodySeen) {
    g_body = obj;
    g_bodySeen = true;
  }
  if (obj && obj == g_body) g_keys->insert(std::string(k));
}

struct Outcome {
  int status = 0;
  std::string body;
  double seconds = 0;
};

struct Case {
  std::string route, method, what;
  std::string body;                              // POST
  std::vector<std::pair<std::string, std::string>> query;  // GET
};

class Fuzzer {
 public:
  Fuzzer(Served& s, StoreView& view, std::function<void()> reconnect)
      : s_(s), view_(view), reconnect_(std::move(reconnect)) {}

  // The members each route reads, learnt by asking it once with the seed (on this thread).
  void learn() {
    Json seed = seedBody();
    for (const std::string& route : s_.router.Names()) {
      for (const char* method : {"POST", "GET"}) {
        std::set<std::string> keys;
        g_keys = &keys;
        g_body = nullptr;
        g_bodySeen = false;
        g_query = std::string_view(method) == "GET";
        base::SetKeyObserver(noteKey);
        httplib::Request req;
        req.method = method;
        req.path = "/api/" + route;
        req.headers.emplace("X-VORA-Token", s_.app->token());
        if (std::string_view(method) == "POST") req.body = base::DumpJson(seed);
        else
          for (auto& [k, v] : seed.items()) req.params.emplace(k, v.is_string() ? v.get<std::string>() : v.dump());
        httplib::Response res;
        s_.router.Serve(req, res, base::Ctx::Background().WithTimeout(300s));
        base::SetKeyObserver(nullptr);
        g_keys = nullptr;
        keys_[route + " " + method] = std::move(keys);
        watchJob(res.body);
        EXPECT_NE(res.status, 500) << route << " " << method << " with the seed: " << res.body.substr(0, 300);
        keepUsable();
      }
    }
    before_ = view_.take();
    machine_ = machine();
  }

  // Every case of the budget against every route.
  void run(const Budget& b) {
    std::vector<std::string> values = memberMutations(b), bodies = bodyMutations();
    Json seed = seedBody();
    auto start = std::chrono::steady_clock::now();
    for (const std::string& route : s_.router.Names()) {
      std::printf("%7.1f s  %s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                  route.c_str());
      std::fflush(stdout);
      for (const std::string& body : bodies) send({route, "POST", "the body " + base::Clip(body, 40), body, {}});
      size_t turn = std::hash<std::string>()(route) % values.size();
      for (const char* method : {"POST", "GET"}) {
        for (const std::string& key : keys_[route + " " + method]) {
          for (size_t n = 0; n < std::min(b.perMember, values.size()); n++, turn++) {
            const std::string& value = values[turn % values.size()];
            Case c{route, method, key + " = " + base::Clip(value, 40), "", {}};
            if (c.method == "POST") {
              Json j = seed;
              auto v = base::ParseJson(value);
              if (!v) continue;
              j[key] = std::move(*v);
              c.body = base::DumpJson(j);
            } else {
              for (auto& [k, v] : seed.items())
                if (k != key) c.query.emplace_back(k, v.is_string() ? v.get<std::string>() : v.dump());
              auto v = base::ParseJson(value);
              c.query.emplace_back(key, v && v->is_string() ? v->get<std::string>() : value);
              // A request line past the server's 8 KB is refused (414) before any route sees it,
              // often while the client is still sending it.
              if (c.query.back().second.size() > 7000) continue;
            }
            send(c);
          }
        }
      }
    }
  }

  // One request, and what it left.
  void send(const Case& c) {
    Outcome o = call(c);
    requests_++;
    slowest_ = std::max(slowest_, o.seconds);
    std::string where = view_.name() + ": " + c.method + " " + c.route + " with " + c.what;
    EXPECT_NE(o.status, 0) << where << ": no answer in " << o.seconds << " s";
    EXPECT_NE(o.status, 500) << where << ": " << o.body.substr(0, 300);
    // A job the request started ends before the store is looked at again: what it writes as it
    // ends is its request's doing, not the next one's.
    if (auto id = watchJob(o.body)) awaitJob(*id, std::chrono::steady_clock::now() + 300s);
    Snapshot now = view_.take();
    if (o.status != 200) {
      refused_++;
      if (o.seconds > slowestRefused_) {
        slowestRefused_ = o.seconds;
        slowestRefusedWhat_ = where + " (" + base::Clip(o.body, 120) + ")";
      }
      if (now.records != before_.records) {
        ADD_FAILURE() << where << " was refused (" << o.status << ": " << o.body.substr(0, 200)
                      << ") and changed the store";
      }
      EXPECT_EQ(machine(), machine_) << where << " was refused and changed the machine's or the user's files";
    }
    for (size_t i = 0; i < now.logTexts.size(); i++)
      if (now.logTexts[i].size() > kLongestLogText) {
        ADD_FAILURE() << where << " left a log row of " << now.logTexts[i].size() << " bytes";
        break;
      }
    EXPECT_LE(g_longestLine.load(), kLongestLogLine) << where << " logged a line of " << g_longestLine << " bytes";
    g_longestLine = 0;
    if (keepUsable() || o.status == 200) now = view_.take();
    before_ = std::move(now);
    machine_ = machine();
  }

  // Whether the job has ended by the time given.
  bool awaitJob(const std::string& id, std::chrono::steady_clock::time_point end) {
    for (;;) {
      auto j = s_.app->job(id);
      if (!j || j->Done) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(50ms);
    }
  }

  // Every job that a request started ends.
  void awaitJobs(std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (const std::string& id : jobs_)
      EXPECT_TRUE(awaitJob(id, end)) << view_.name() << ": job " << id << " is still running after " << limit.count()
                                     << " s";
  }

  void report() const {
    std::printf("%s: %zu requests, %zu refused, slowest refused answer %.2f s, slowest answer %.2f s\n  slowest refused: %s\n",
                view_.name().c_str(), requests_, refused_, slowestRefused_, slowest_, slowestRefusedWhat_.c_str());
  }

 private:
  Outcome call(const Case& c) {
    httplib::Client cl = s_.client();
    cl.set_read_timeout(180, 0);
    cl.set_write_timeout(180, 0);
    auto t0 = std::chrono::steady_clock::now();
    httplib::Result r = c.method == "GET" ? cl.Get("/api/" + c.route, httplib::Params(c.query.begin(), c.query.end()),
                                                  s_.auth())
                                          : cl.Post("/api/" + c.route, s_.auth(), c.body, "application/json");
    Outcome o;
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (r) {
      o.status = r->status;
      o.body = r->body;
    }
    return o;
  }

  // The id of the job an answer says was started and is still running, kept for awaitJobs.
  std::optional<std::string> watchJob(const std::string& body) {
    auto j = base::ParseJson(body);
    if (!j || !j->is_object() || !j->contains("id") || !j->contains("done") || !(*j)["id"].is_string() ||
        (*j)["done"].get<bool>())
      return std::nullopt;
    std::string id = (*j)["id"].get<std::string>();
    jobs_.insert(id);
    return id;
  }

  // Connected and signed in as the administrator again after a route took that away (disconnect,
  // sign out, a connection to another server); true when it had to.
  bool keepUsable() {
    auto s = s_.app->session();
    if (s_.app->conn() && s && s->Admin) return false;
    reconnect_();
    return true;
  }

  std::string machine() const { return machineFiles(s_.folders); }

  Served& s_;
  StoreView& view_;
  std::function<void()> reconnect_;
  std::map<std::string, std::set<std::string>> keys_;
  std::set<std::string> jobs_;
  Snapshot before_;
  std::string machine_ = machine();
  size_t requests_ = 0, refused_ = 0;
  double slowest_ = 0, slowestRefused_ = 0;
  std::string slowestRefusedWhat_;
};

// The inputs that once ended the program, were read wrong or were stored although refused.
std::vector<Case> fixedCases(const Budget& b) {
  std::string big(b.bigText, 'X');
  std::vector<Case> out;
  for (const char* year : {"-1", "2147483648", "9223372036854775807", "1e308", "0", "99999"})
    out.push_back({"budget/template", "POST", fmt::format("year {}", year),
                   fmt::format(R"({{"db":"paldbDEMO1","year":{}}})", year), {}});
  for (const char* pct : {"1e308", "-1e308", "1e20"})
    out.push_back({"budget/template", "POST", fmt::format("pct {}", pct),
                   fmt::format(R"({{"db":"paldbDEMO1","year":2026,"pct":{}}})", pct), {}});
  out.push_back({"me/look", "POST", "a body nested 100,000 deep", nested(100000, false), {}});
  out.push_back({"me/look", "POST", "objects nested 100,000 deep", nested(100000, true), {}});
  out.push_back({"connect", "POST", "port 4295010775",
                 R"({"server":"127.0.0.1","port":4295010775,"auth":"sql","user":"x","mode":"hosted"})", {}});
  out.push_back({"drill", "POST", "classId as text",
                 R"({"statement":"IS_KLIP","company":"paldbDEMO1","startDate":"2026-11-01","finishDate":"2026-11-30","lineCode":"REV","classId":"37"})",
                 {}});
  out.push_back({"statement", "POST", "columns weird",
                 R"({"statement":"IS_KLIP","company":"paldbDEMO1","startDate":"2026-11-01","finishDate":"2026-11-30","columns":"weird"})",
                 {}});
  out.push_back({"statement", "POST", "finish date 9999-12-31",
                 R"({"statement":"IS_KLIP","company":"paldbDEMO1","startDate":"2026-11-01","finishDate":"9999-12-31"})",
                 {}});
  out.push_back({"position/liquidity", "POST", "a malformed liq",
                 R"({"database":"paldbDEMO1","format":"pdf","liq":{"database":"paldbDEMO1","rows":[{"kind":7}],"ageing":{"totals":[1,2]}}})",
                 {}});
  out.push_back({"groups", "POST", "a company group name of 81 letters",
                 fmt::format(R"({{"Kind":"company","Name":"{}","Members":["paldbDEMO1"]}})", std::string(81, 'g')), {}});
  out.push_back({"groups", "POST", "a department group name of 81 letters",
                 fmt::format(R"({{"Kind":"department","Name":"{}","Members":["1"]}})", std::string(81, 'g')), {}});
  const char* dates = R"("startDate":"2026-11-01","finishDate":"2026-11-30")";
  out.push_back({"pack", "POST", "department empty", fmt::format(R"({{"company":"paldbDEMO1","department":"",{}}})", dates), {}});
  out.push_back({"pack", "POST", "SQL-like companies",
                 fmt::format(R"({{"company":"paldbDEMO1","companyDbs":["x'; DROP TABLE t --","[a]]"],{}}})", dates), {}});
  std::string manyDbs = "[";
  for (int i = 0; i < 100000; i++) manyDbs += i ? ",\"paldbDEMO1\"" : "\"paldbDEMO1\"";
  manyDbs += "]";
  out.push_back({"pack", "POST", "100,000 companies aged",
                 fmt::format(R"({{"company":"paldbDEMO1","companyDbs":{},{}}})", manyDbs, dates), {}});
  out.push_back({"pack", "POST", "a company of " + std::to_string(big.size()) + " bytes",
                 fmt::format(R"({{"company":"{}",{}}})", big, dates), {}});
  for (const char* route : {"signin", "position/map", "position/mode", "position/comment", "position/logo",
                            "position/newaccounts", "cash13/run", "tax/run", "vat/run", "vat/recon/export",
                            "budget/import", "companies/decision", "sched/recipients", "auth/settings"}) {
    for (const char* key : {"db", "DB", "database", "company", "Company"})
      out.push_back({route, "POST", fmt::format("a company of {} bytes as {}", big.size(), key),
                     fmt::format(R"({{"{}":"{}","year":2026,"period":"2026-11"}})", key, big), {}});
  }
  for (const char* company : {"null", R"("\u0000\u0000")", R"("x'; DROP TABLE t; --")", R"("[paldbDEMO1]]")"})
    out.push_back({"vat/recon/export", "POST", std::string("company ") + company,
                   fmt::format(R"({{"company":{},"db":{},"period":"2026-11","format":"xlsx"}})", company, company), {}});
  std::string hundredThousand = "[";
  for (int i = 0; i < 100000; i++) hundredThousand += i ? ",\"1000\"" : "\"1000\"";
  hundredThousand += "]";
  out.push_back({"vat/run", "POST", "settings lists of 100,000 entries",
                 fmt::format(R"({{"db":"paldbDEMO1","settings":{{"output":{0},"input":{0},"nonStd":{0}}}}})",
                             hundredThousand),
                 {}});
  return out;
}

void logWatch(std::string_view line) {
  size_t n = line.size();
  for (size_t seen = g_longestLine; n > seen && !g_longestLine.compare_exchange_weak(seen, n);) {
  }
}

// The pack's own building is tested with the pack; here a job that is started ends at once, so that
// a pack the fuzzing starts does not hold the hosted session while the other routes are asked.
void quickPacks(Served& s) {
  s.app->PackBuild = [](const base::Ctx&, const stmt::Runner&, const kdb::Querier&, store::Store*,
                        const pack::Progress&, const pack::Request& req) -> Result<pack::Built> {
    return pack::Built{"PK", "Management pack " + base::Clip(req.Company, 40) + ".xlsx"};
  };
}

void prepare(Served& s) {
#ifndef _WIN32
  // The server may close a connection before a request of many megabytes is sent; the client's
  // write must fail, not end the test.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  OpenNothing();
  s.app->CheckAtStart = false;
  s.app->FeedPrimary = "http://127.0.0.1:9/feed";
  s.app->FeedFallback = "http://127.0.0.1:9/feed";
  base::SetLogObserver(logWatch);
}

void finish(Fuzzer& f) {
  f.awaitJobs(budget().full ? 900s : 300s);
  f.report();
  base::SetLogObserver(nullptr);
  platform::SetStarter(nullptr);
}

// The fixed cases first, a pack among them built for real (department null) and awaited; then
// the members of every route.
void runAll(Served& s, Fuzzer& f, const Budget& b) {
  f.send({"pack", "POST", "department null",
          R"({"company":"paldbDEMO1","department":null,"startDate":"2026-11-01","finishDate":"2026-11-30"})", {}});
  f.awaitJobs(900s);
  quickPacks(s);
  f.learn();
  for (const Case& c : fixedCases(b)) f.send(c);
  f.run(b);
  finish(f);
}

// Hosted mode on the shared stand-in with the sample companies, the settings file the store; the
// IT password set so that the routes for IT reach their handlers.
TEST(RouteFuzz, HostedSettingsFile) {
  Served s;
  prepare(s);
  auto connect = [&] {
    ConnectSample(s);
    s.app->setITOpen(true);
  };
  ASSERT_NO_FATAL_FAILURE(connect());
  Json password = {{"Password", "fuzz-it-password"}};
  ASSERT_EQ(CallApi(s, "it/setpassword", &password, 60).status, 200);
  HostedView view(fs::path(base::PathOf((*s.app->conn())->HostedPath())));
  Fuzzer f(s, view, [&] { ASSERT_NO_FATAL_FAILURE(connect()); });
  Budget b = budget();
  runAll(s, f, b);
}

// The own database on a stand-in of this test alone with the sample companies, connected as its
// administrator.
TEST(RouteFuzz, OwnDatabase) {
  testsupport::PrivateStandIn priv;
  const StandIn& si = priv.get();
  ASSERT_NO_FATAL_FAILURE(testsupport::LoadSample(si, testsupport::SampleScripts(SAMPLE_SCRIPTS)));
  Served s;
  prepare(s);
  Json body = {{"mode", "database"}, {"hostedFolder", ""},       {"system", "klipboard"}, {"name", "Own"},
               {"server", si.host},  {"port", si.port},          {"auth", "sql"},         {"user", si.login},
               {"savePassword", false}, {"encrypt", "disable"},  {"trustServerCertificate", false},
               {"password", si.password}};
  auto connect = [&] { ASSERT_EQ(CallApi(s, "connect", &body, 300).status, 200); };
  ASSERT_NO_FATAL_FAILURE(connect());
  Json none = Json::object();
  ASSERT_EQ(CallApi(s, "install", &none, 600).status, 200);
  OwnView view(si);
  Fuzzer f(s, view, [&] { ASSERT_NO_FATAL_FAILURE(connect()); });
  Budget b = budget();
  runAll(s, f, b);
}

}  // namespace
}  // namespace lumeo::server

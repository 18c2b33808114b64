// Phone access against the stand-in SQL Server with the sample companies (hosted mode, the
// settings file as the store): IT's set-up routes of the desktop program, the phone sign-in with
// the two-step code of a sample user, and the phone's figures and statements checked against the
// sample generator's expected figures and an independent query of the invoices.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "base/files.h"
#include "brand/brand.h"
#include "base/money.h"
#include "base/strings.h"
#include "harness.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "server/phone.h"
#include "server/twostep.h"
#include "support/private_standin.h"
#include "support/sqlstandin.h"
#include "totp/totp.h"
#include "sample_session.h"

namespace lumeo::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Answer = ApiAnswer;
Answer post(const Served& s, const std::string& route, const Json& body) { return CallApi(s, route, &body, 300); }
Answer get(const Served& s, const std::string& route) { return CallApi(s, route, nullptr, 300); }

base::Ctx bg() { return base::Ctx::Background().WithTimeout(120s); }

std::vector<std::vector<std::string>> tsv(const std::string& name) {
  std::vector<std::vector<std::string>> out;
  std::ifstream in(std::string(SAMPLE_DIR) + "/" + name);
  EXPECT_TRUE(in) << SAMPLE_DIR << "/" << name;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line))
    if (!line.starts_with("#")) out.push_back(base::Split(line, "\t"));
  return out;
}

// The text of a PDF as pdftotext reads it.
std::string pdfText(const fs::path& dir, const std::string& pdf) {
  fs::path file = dir / "doc.pdf";
  std::ofstream(file, std::ios::binary) << pdf;
  std::string out;
  FILE* p = ::popen(("pdftotext '" + file.string() + "' - 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string two(double x) { return base::Decimal::FromDouble(base::RoundHalfAway(x, 2)).ToString(2); }

// A currency list of an answer as currency -> amount with two decimals.
std::map<std::string, std::string> amounts(const Json& list) {
  std::map<std::string, std::string> out;
  for (const Json& e : list) out[e["cur"]] = two(e["amount"].get<double>());
  return out;
}

// The phone server of the desktop test's App, so that both share the connection and its store.
struct Phone {
  std::shared_ptr<phoneGate> gate;
  std::unique_ptr<HttpServer> http;
  std::thread loop;
  explicit Phone(std::shared_ptr<App> app) : gate(std::make_shared<phoneGate>(app)) {
    http = std::make_unique<HttpServer>(
        [this](const httplib::Request& q, httplib::Response& s, const base::Ctx& c) { gate->Serve(q, s, c); });
    if (!http->Listen("127.0.0.1", 0)) throw std::runtime_error("cannot listen");
    loop = std::thread([this] { (void)http->Run(); });
  }
  ~Phone() {
    http->Close();
    loop.join();
  }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", http->Port());
    c.set_read_timeout(300, 0);
    return c;
  }
  Answer signIn(const std::string& user, const std::string& pw, const std::string& code = "") const {
    auto r = client().Post("/api/phone/signin", base::DumpJson(Json{{"user", user}, {"password", pw}, {"code", code}}),
                           "application/json");
    if (!r) return {};
    return {r->status, base::ParseJson(r->body).value_or(Json())};
  }
  Answer get(const std::string& path, const std::string& token) const {
    auto r = client().Get("/api/phone/" + path, {{"Authorization", "Bearer " + token}});
    if (!r) return {};
    return {r->status, base::ParseJson(r->body).value_or(Json())};
  }
};

// The Content-Disposition of an answer as it came over the wire (the library's client undoes
// %-escapes in header values).
std::string rawDisposition(int port, const std::string& target, const std::string& token) {
  platform::Socket fd = platform::ConnectLoopback(port);
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                    "\r\nConnection: close\r\n\r\n";
  (void)platform::WriteSocket(fd, req.data(), req.size());
  std::string all;
  char buf[65536];
  while (all.find("\r\n\r\n") == std::string::npos && platform::WaitReadable(fd, 300000)) {
    long n = platform::ReadSocket(fd, buf, sizeof buf);
    if (n <= 0) break;
    all.append(buf, size_t(n));
  }
  platform::CloseSocket(fd);
  constexpr std::string_view kName = "\r\nContent-Disposition: ";
  size_t at = all.find(kName);
  if (at == std::string::npos || at > all.find("\r\n\r\n")) return "";
  at += kName.size();
  return all.substr(at, all.find("\r\n", at) - at);
}

class PhoneAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ConnectSample(s, true));
    c = s.app->conn().value();
  }
  void TearDown() override {
    platform::SetToolRunner("schtasks", nullptr);
    base::SetClock(nullptr);
    base::SetZone(nullptr);
  }
  // Moves the program's clock to noon of a day, local time two hours ahead of UTC.
  void today(const std::string& day) {
    base::SetZone(std::make_shared<base::FixedZone>(7200));
    clock = std::make_shared<base::FakeClock>(base::ParseRFC3339(day + "T12:00:00+02:00")->utc);
    base::SetClock(clock);
  }
  // Two-step sign-in set up for the user; returns the authenticator secret.
  std::string twoStepFor(const std::string& user) {
    clientSettings rw(*c);
    twoStepRec rec;
    rec.On = true;
    rec.Secret = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";
    EXPECT_TRUE(saveTwoStep(bg(), rw, user, rec));
    return rec.Secret;
  }
  std::string code(const std::string& secret) { return *totp::At(secret, totp::StepOf(base::Now())); }

  Served s;
  std::shared_ptr<Client> c;
  std::shared_ptr<base::FakeClock> clock;
};

TEST_F(PhoneAccess, SetUpTheSwitchAddressAndTask) {
  const std::string kIT = "this is for IT: enter the IT password under Setup and groups first";
  // Task Scheduler is this test's: it records the calls.
  std::vector<std::vector<std::string>> calls;
  std::set<std::string> tasks;
  bool refuse = false, refuseRun = false;
  platform::SetToolRunner("schtasks", [&](const std::string& prog, const std::vector<std::string>& args) {
    calls.push_back(args);
    platform::RunResult r;
    const std::string& verb = args.at(0);
    std::string name = args.at(std::find(args.begin(), args.end(), "/TN") - args.begin() + 1);
    bool known = tasks.contains(name);
    if (verb == "/Create" && refuse) r.status = base::Err(prog + ": exit status 1: ERROR: Access is denied.");
    else if (verb == "/Run" && refuseRun) r.status = base::Err(prog + ": exit status 1: ERROR: The service is not running.");
    else if (verb == "/Create") tasks.insert(name);
    else if (verb == "/Delete" && known) tasks.erase(name);
    else if (!known) r.status = base::Err(prog + ": exit status 1: ERROR: The system cannot find the file specified.");
    return r;
  });
  Answer a = get(s, "phone/settings");
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body, Json({{"enabled", false}, {"address", ""}, {"port", 8790}, {"task", false}, {"agentProfile", ""}}));
  EXPECT_EQ(post(s, "phone/settings", Json{{"enabled", true}, {"address", "x.com"}}).error(), kIT);
  EXPECT_EQ(post(s, "phone/task", Json{{"Enable", true}}).error(), kIT);
  EXPECT_EQ(get(s, "phone/task").status, 405);

  s.app->setITOpen(true);
  a = post(s, "phone/settings", Json{{"enabled", true}, {"address", "  HTTPS://Demo-Trading.Example.COM/ "}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["enabled"], true);
  EXPECT_EQ(a.body["address"], "demo-trading.example.com");
  EXPECT_EQ(c->Setting(bg(), "Phone.Enabled"), "1");
  for (const char* bad : {"abc", "my_co.example.com", "co.example.com:8790", "no dot.com", "nodot"}) {
    a = post(s, "phone/settings", Json{{"enabled", false}, {"address", bad}});
    EXPECT_EQ(a.error(), "the address should look like yourcompany.vora-lumeo.com") << bad;
  }
  EXPECT_EQ(c->Setting(bg(), "Phone.Address"), "demo-trading.example.com");  // nothing was saved
  EXPECT_EQ(c->Setting(bg(), "Phone.Enabled"), "1");
  a = post(s, "phone/settings", Json{{"enabled", false}, {"address", ""}});
  EXPECT_EQ(a.body["enabled"], false);
  EXPECT_EQ(a.body["address"], "");
  EXPECT_EQ(c->Setting(bg(), "Phone.Enabled"), "0");

  // The task starts the program with --phone at computer start, as the network service (the
  // server faces the internet: not as SYSTEM), with the connection's password saved for the machine.
  s.app->Exe = "C:\\Program Files\\VORA Lumeo\\voralumeo.exe";
  calls.clear();
  a = post(s, "phone/task", Json{{"Enable", true}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body, Json({{"task", true}, {"started", true}}));
  using Args = std::vector<std::string>;
  EXPECT_EQ(calls, (std::vector<Args>{
                       Args{"/Create", "/F", "/TN", "VORA Lumeo phone access", "/SC", "ONSTART", "/TR",
                            "\"C:\\Program Files\\VORA Lumeo\\voralumeo.exe\" --phone", "/RU",
                            "NT AUTHORITY\\NETWORKSERVICE"},
                       Args{"/Run", "/TN", "VORA Lumeo phone access"}}));
  a = get(s, "phone/settings");
  EXPECT_EQ(a.body["task"], true);
  EXPECT_EQ(a.body["agentProfile"], "Head office");
  EXPECT_FALSE(s.app->cfg().Get("Head office").first.PasswordEnc.empty());
  // Installing again replaces the task; a start that Task Scheduler refuses is told as it was.
  refuseRun = true;
  EXPECT_EQ(post(s, "phone/task", Json{{"Enable", true}}).body,
            Json({{"task", true},
                  {"started", false},
                  {"startError", "schtasks: exit status 1: ERROR: The service is not running."}}));
  // Without administrator rights it cannot be made; what Task Scheduler said is in the message.
  refuse = true;
  EXPECT_EQ(post(s, "phone/task", Json{{"Enable", true}}).error(),
            "the background program could not be installed: open VORA Lumeo as administrator (right-click, Run as "
            "administrator) and try again (schtasks: exit status 1: ERROR: Access is denied.)");

  calls.clear();
  EXPECT_EQ(post(s, "phone/task", Json{{"Enable", false}}).body, Json({{"task", false}}));
  EXPECT_EQ(calls, (std::vector<Args>{Args{"/End", "/TN", "VORA Lumeo phone access"},
                                      Args{"/Delete", "/F", "/TN", "VORA Lumeo phone access"}}));
  EXPECT_EQ(get(s, "phone/settings").body["task"], false);
  a = post(s, "phone/task", Json{{"Enable", false}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.error(), "schtasks: exit status 1: ERROR: The system cannot find the file specified.");
  platform::SetToolRunner("schtasks", nullptr);
}

TEST_F(PhoneAccess, SignInWithTheTwoStepCode) {
  today("2026-11-30");
  Phone p(s.app);
  // Phone access off: refused before the password is tried.
  EXPECT_EQ(p.signIn("anna", "anna.ledger").error(),
            "phone access is switched off for this company - ask IT (Setup > Phone access)");
  ASSERT_TRUE(c->SetSettings(bg(), {{"Phone.Enabled", "1"}}));

  // Without two-step sign-in set up the user is told so, with or without a code.
  EXPECT_EQ(p.signIn("anna", "anna.ledger").error(),
            "set up two-step sign-in in VORA Lumeo on the computer first, then sign in here with its code");
  EXPECT_EQ(p.signIn("anna", "anna.ledger", "123456").error(),
            "set up two-step sign-in in VORA Lumeo on the computer first, then sign in here with its code");
  std::string secret = twoStepFor("anna");

  // A wrong password waits 1.5 seconds and counts.
  base::SysTime t0 = base::Now();
  EXPECT_EQ(p.signIn("anna", "wrong").error(), "username or password not accepted");
  EXPECT_GE(base::Now() - t0, 1500ms);
  // The right password without a code asks for it and makes no session.
  Answer a = p.signIn(" anna ", "anna.ledger");
  EXPECT_EQ(a.body, Json({{"need", "code"}}));
  EXPECT_EQ(p.gate->sessionCount(), 0u);
  // A wrong code waits a second and counts.
  t0 = base::Now();
  EXPECT_EQ(p.signIn("anna", "anna.ledger", "000000").error(),
            "that code is not right - type the newest six-digit code from your authenticator app");
  EXPECT_GE(base::Now() - t0, 1000ms);

  // Username-only password checks are refused for phones, uncounted.
  ASSERT_TRUE(c->SetSettings(bg(), {{"Auth.PasswordMode", "useronly"}}));
  EXPECT_TRUE(p.signIn("anna", "anna.ledger").error().starts_with("phone access needs Klipboard passwords to be checked"));
  ASSERT_TRUE(c->SetSettings(bg(), {{"Auth.PasswordMode", ""}}));

  clock->Advance(30s);  // a fresh time step for the code
  a = p.signIn("ANNA", "anna.ledger", code(secret));
  ASSERT_EQ(a.status, 200) << a.body;
  std::string token = a.body["token"];
  EXPECT_EQ(token.size(), 48u);
  EXPECT_EQ(a.body["user"], "ANNA");
  // ANNA is a Klipboard user of the first sample company (and of the extra ones made after it), not
  // of the second; the list is sorted by company name.
  const Json& list = a.body["companies"];
  std::vector<std::string> dbs, names;
  for (const Json& co : list) {
    dbs.push_back(co["db"]);
    names.push_back(co["name"]);
  }
  EXPECT_NE(std::find(dbs.begin(), dbs.end(), "paldbDEMO1"), dbs.end());
  EXPECT_EQ(std::find(dbs.begin(), dbs.end(), "paldbDEMO2"), dbs.end());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << list;
  EXPECT_EQ(list[std::find(dbs.begin(), dbs.end(), "paldbDEMO1") - dbs.begin()]["name"], "Demo Trading (Pvt) Ltd");
  EXPECT_EQ(p.get("companies", token).body, a.body["companies"]);
  // The code cannot be used twice.
  EXPECT_EQ(p.signIn("anna", "anna.ledger", code(secret)).error(),
            "that code is not right - type the newest six-digit code from your authenticator app");

  // A code locked by the two-step record is refused as such.
  {
    clientSettings rw(*c);
    twoStepRec rec = loadTwoStep(bg(), rw, "anna").value();
    rec.Lock = base::Time::UTC(base::Now() + 10min);
    ASSERT_TRUE(saveTwoStep(bg(), rw, "anna", rec));
  }
  clock->Advance(30s);
  EXPECT_TRUE(p.signIn("anna", "anna.ledger", code(secret)).error().starts_with("too many wrong codes - wait until"));
  EXPECT_EQ(p.get("companies", token).status, 200);  // and the switch is read afresh

  // The access log has one row per attempt that reached the password check, with its outcome:
  // a wrong or locked code is a refusal, not the password's "OK".
  std::shared_ptr<store::Store> st = c->Store().value();
  auto log = st->AccessLog(bg(), 50).value();
  std::vector<std::string> results;
  for (const store::Access& r : log) {
    if (!base::EqualFold(base::Trim(r.KlipUser), "anna")) continue;
    EXPECT_EQ(r.Computer, "phone") << r.Result;
    results.push_back(r.Result);
  }
  EXPECT_EQ(results, (std::vector<std::string>{"DENIED: code locked", "DENIED: wrong code", "signed in on a phone",
                                               "DENIED: wrong code", "password accepted, code asked",
                                               "DENIED: password not accepted", "DENIED: two-step not set up",
                                               "DENIED: two-step not set up"}));
  auto row = std::find_if(log.begin(), log.end(), [](const store::Access& r) { return r.Result == "signed in on a phone"; });
  ASSERT_NE(row, log.end());
  std::vector<std::string> logged = base::Split(row->Companies, ";");
  std::sort(logged.begin(), logged.end());
  std::sort(dbs.begin(), dbs.end());
  EXPECT_EQ(logged, dbs);

  // Four refusals so far (a password, three codes); one more makes five, and the next attempt is
  // refused at once, even with the right password.
  p.signIn(" ANNA", "wrong");
  t0 = base::Now();
  EXPECT_EQ(p.signIn("Anna", "anna.ledger").error(),
            "too many attempts for this username: wait 15 minutes and try again");
  EXPECT_LT(base::Now() - t0, 1000ms);

  // Switching phone access off signs the phone out at the next read of the switch.
  ASSERT_TRUE(c->SetSettings(bg(), {{"Phone.Enabled", "0"}}));
  EXPECT_EQ(p.get("companies", token).status, 200);  // the switch is still the cached one
  clock->Advance(31s);
  a = p.get("companies", token);
  EXPECT_EQ(a.status, 401);
  EXPECT_EQ(a.error(), "Phone access has been switched off for this company. Ask IT (Setup > Phone access).");
  EXPECT_EQ(p.gate->sessionCount(), 0u);
}

// How many of a batch of answers said what.
std::map<std::string, int> tally(const std::vector<Answer>& answers) {
  std::map<std::string, int> out;
  for (const Answer& a : answers) out[a.body.contains("token") ? "token" : a.error()]++;
  return out;
}

// Sign-ins sent all at once from threads of their own.
std::vector<Answer> atOnce(const Phone& p, int n, const std::function<Answer(const Phone&, int)>& one) {
  std::vector<Answer> out(static_cast<size_t>(n));
  std::vector<std::thread> threads;
  for (int i = 0; i < n; i++) threads.emplace_back([&, i] { out[size_t(i)] = one(p, i); });
  for (auto& t : threads) t.join();
  return out;
}

constexpr const char* kWrongPassword = "username or password not accepted";
constexpr const char* kWrongCode = "that code is not right - type the newest six-digit code from your authenticator app";
constexpr const char* kTooManyForName = "too many attempts for this username: wait 15 minutes and try again";
constexpr const char* kTooManyHere = "too many sign-in attempts just now: wait 15 minutes and try again";

// Attempts of one name sent side by side are counted before they are checked and checked one at
// a time: exactly the limit's five reach the check, and one code signs in once.
TEST_F(PhoneAccess, ParallelAttemptsHoldTheLimits) {
  ASSERT_TRUE(c->SetSettings(bg(), {{"Phone.Enabled", "1"}}));
  std::string secret = twoStepFor("anna");
  {
    Phone p(s.app);
    auto got = tally(atOnce(p, 200, [](const Phone& p, int i) { return p.signIn("anna", "wrong" + std::to_string(i)); }));
    EXPECT_EQ(got, (std::map<std::string, int>{{kWrongPassword, 5}, {kTooManyForName, 195}}));
  }
  {
    Phone p(s.app);
    std::string wrong = code(secret) == "000000" ? "111111" : "000000";
    auto got = tally(atOnce(p, 40, [&](const Phone& p, int) { return p.signIn("anna", "anna.ledger", wrong); }));
    EXPECT_EQ(got, (std::map<std::string, int>{{kWrongCode, 5}, {kTooManyForName, 35}}));
  }
  {
    twoStepFor("anna");  // the wrong codes locked the record too
    Phone p(s.app);
    std::string good = code(secret);
    // One signs in; the code is spent for the others, whose refusals reach the limit.
    auto got = tally(atOnce(p, 8, [&](const Phone& p, int) { return p.signIn("anna", "anna.ledger", good); }));
    EXPECT_EQ(got, (std::map<std::string, int>{{"token", 1}, {kWrongCode, 5}, {kTooManyForName, 2}}));
    EXPECT_EQ(p.gate->sessionCount(), 1u);
  }
  // Each refused check left its own row in the sign-in log; no attempt wrote "OK".
  auto log = c->Store().value()->AccessLog(bg(), 100).value();
  std::map<std::string, int> rows;
  for (const store::Access& r : log) rows[r.Result]++;
  EXPECT_EQ(rows["DENIED: password not accepted"], 5);
  EXPECT_EQ(rows["DENIED: wrong code"], 10);
  EXPECT_EQ(rows["signed in on a phone"], 1);
  EXPECT_EQ(rows.count("OK"), 0u);
}

// Attempts refused by a limit leave one row a minute with their count, never a row each.
TEST_F(PhoneAccess, RefusalsByALimitAreSummedUpOnceAMinute) {
  today("2026-11-30");
  ASSERT_TRUE(c->SetSettings(bg(), {{"Phone.Enabled", "1"}}));
  Phone p(s.app);
  for (int i = 0; i < 5; i++) p.gate->tooMany("mallory", true);
  auto summaries = [&] {
    std::vector<std::string> out;
    std::vector<store::Access> log = c->Store().value()->AccessLog(bg(), 100).value();
    for (const store::Access& r : log)
      if (r.Computer == "phone" && r.Result.find("over the limits") != std::string::npos) out.push_back(r.Result);
    return out;
  };
  for (int i = 0; i < 10; i++) EXPECT_EQ(p.signIn("mallory", "x").error(), kTooManyForName);
  EXPECT_EQ(summaries(), std::vector<std::string>{"DENIED: 1 over the limits"});  // the first at once
  clock->Advance(59s);
  EXPECT_EQ(p.signIn("mallory", "x").error(), kTooManyForName);
  EXPECT_EQ(summaries().size(), 1u);
  clock->Advance(1s);  // a minute after the first: the other ten
  EXPECT_EQ(p.signIn("mallory", "x").error(), kTooManyForName);
  EXPECT_EQ(summaries(), (std::vector<std::string>{"DENIED: 11 over the limits", "DENIED: 1 over the limits"}));
}

// An outsider's flood of sign-ins, each with a new name, first from one address and then from many:
// only the limits' attempts are checked and logged, so the rows before it stay, in both stores.
class PhoneFlood : public ::testing::TestWithParam<std::string> {};

TEST_P(PhoneFlood, RealRowsOutliveIt) {
  Served s;
  // The own database on a server of this test (the shared one has none, and its tests rely on
  // that); the sign-ins meet no company there, which is all that a flood of new names meets.
  std::unique_ptr<testsupport::PrivateStandIn> own;
  if (GetParam() == "database") {
    own = std::make_unique<testsupport::PrivateStandIn>();
    const testsupport::StandIn& si = own->get();
    Json b = {{"mode", "database"}, {"system", "klipboard"}, {"name", "Own"},          {"server", si.host},
              {"port", si.port},    {"auth", "sql"},         {"user", si.login},       {"savePassword", false},
              {"encrypt", "disable"}, {"trustServerCertificate", false}, {"password", si.password}};
    ASSERT_EQ(post(s, "connect", b).status, 200);
    Answer a = post(s, "install", Json::object());
    ASSERT_EQ(a.status, 200) << a.error();
  } else {
    ASSERT_NO_FATAL_FAILURE(ConnectSample(s));
  }
  std::shared_ptr<Client> c = s.app->conn().value();
  auto on = c->SetSettings(bg(), {{"Phone.Enabled", "1"}});
  ASSERT_TRUE(on) << on.error().text();
  std::shared_ptr<store::Store> st = c->Store().value();
  const std::string tag = randHex(4);  // the shared own database keeps the rows of every run
  std::set<std::string> real;
  for (int i = 0; i < 5; i++) {
    store::Access a;
    a.KlipUser = "REAL-" + tag + "-" + std::to_string(i);
    a.Computer = "PC1";
    a.Result = "OK";
    st->AddAccess(bg(), a);
    real.insert(a.KlipUser);
  }

  Phone p(s.app);
  auto flood = [&](int n, bool manyAddresses, int base) {
    std::map<std::string, int> got;
    std::mutex mu;
    std::vector<std::thread> threads;
    constexpr int kThreads = 32;
    for (int t = 0; t < kThreads; t++)
      threads.emplace_back([&, t] {
        httplib::Client cl = p.client();
        std::map<std::string, int> mine;
        for (int i = base + t; i < base + n; i += kThreads) {
          httplib::Headers h;
          if (manyAddresses) h.emplace("CF-Connecting-IP", fmt::format("10.{}.{}.{}", i >> 16 & 255, i >> 8 & 255, i & 255));
          Json body = {{"user", "FLOOD-" + tag + "-" + std::to_string(i)}, {"password", "guess"}};
          auto r = cl.Post("/api/phone/signin", h, base::DumpJson(body), "application/json");
          Json j = r ? base::ParseJson(r->body).value_or(Json()) : Json();
          mine[j.is_object() && j.contains("error") ? j["error"].get<std::string>() : "?"]++;
        }
        std::lock_guard lock(mu);
        for (auto& [k, v] : mine) got[k] += v;
      });
    for (auto& t : threads) t.join();
    return got;
  };
  // 20 attempts of one address reach the password check, then 80 more of many (100 in all).
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(flood(5000, false, 0), (std::map<std::string, int>{{kWrongPassword, 20}, {kTooManyHere, 4980}}));
  EXPECT_EQ(flood(5000, true, 5000), (std::map<std::string, int>{{kWrongPassword, 80}, {kTooManyHere, 4920}}));

  auto log = st->AccessLog(bg(), 2000).value();
  int flooded = 0, summaries = 0;
  bool afterReal = false;  // newest first: the flood's rows come before the real ones
  for (const store::Access& r : log) {
    if (real.erase(r.KlipUser) > 0) afterReal = true;
    if (r.KlipUser.starts_with("FLOOD-" + tag)) {
      flooded++;
      EXPECT_EQ(r.Result, "DENIED: password not accepted");
      EXPECT_EQ(r.Computer, "phone");
    }
    if (!afterReal && r.Computer == "phone" && r.Result.ends_with(" over the limits")) summaries++;
  }
  EXPECT_TRUE(real.empty()) << "pushed out: " << base::Join(std::vector<std::string>(real.begin(), real.end()), ", ");
  EXPECT_EQ(flooded, 100);
  EXPECT_GE(summaries, 1);
  // One at the first refusal, then one a minute.
  auto minutes = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - started).count();
  EXPECT_LE(summaries, 1 + minutes);
  ASSERT_TRUE(c->SetSettings(bg(), {{"Phone.Enabled", "0"}}));
}

INSTANTIATE_TEST_SUITE_P(BothStores, PhoneFlood, ::testing::Values("hosted", "database"));

class PhoneFigures : public PhoneAccess {
 protected:
  void SetUp() override {
    PhoneAccess::SetUp();
    ASSERT_TRUE(c->SetSettings(bg(), {{"Phone.Enabled", "1"}}));
  }
  // A session of a user of both sample companies.
  std::string session(Phone& p) {
    phoneSess ss;
    ss.User = "ADMIN";
    ss.Allowed = {"PALDBDEMO1", "PALDBDEMO2"};
    ss.DBs = {"paldbDEMO1", "paldbDEMO2"};
    ss.Exp = base::Now() + 12h;
    return p.gate->addSession(ss);
  }
  // expected.tsv of a company at a finish date: key -> amount.
  std::map<std::string, std::string> expected(const std::string& db, const std::string& finish,
                                              const std::string& statement, const std::string& line) {
    std::map<std::string, std::string> out;
    for (const auto& r : tsv("expected.tsv"))
      if (r.size() == 8 && r[0] == db && r[1] == "month" && r[3] == finish && r[4] == statement && r[5] == line)
        out[r[6]] = r[7];
    return out;
  }
  // ageing.tsv's open amounts per currency of a company and side, and its number of parties.
  std::map<std::string, std::string> openByCur(const std::string& db, const std::string& side,
                                               std::string* parties = nullptr) {
    std::map<std::string, std::string> out;
    for (const auto& r : tsv("ageing.tsv")) {
      if (r.size() != 5 || r[0] != db || r[1] != side) continue;
      if (r[3].starts_with("CUR ")) out[r[3].substr(4)] = r[4];
      if (r[3] == "PARTIES" && parties) *parties = r[4];
    }
    return out;
  }
  // The sales per own currency of the invoice table journalled from the first day to before the
  // last, read by a query of this test: credit notes count negative.
  std::map<std::string, std::string> salesOf(const std::string& db, const std::string& from, const std::string& to,
                                             const std::string& home) {
    std::string own = "CASE WHEN ISNULL(LTRIM(RTRIM(strCurrency)), '') IN ('', '" + home +
                      "') THEN decTotal WHEN ISNULL(decSubTotalF, 0) = 0 AND ISNULL(decVATF, 0) = 0 AND "
                      "ISNULL(decTotalF, 0) = 0 THEN decTotal ELSE decTotalF END";
    std::string sql =
        "SELECT CASE WHEN ISNULL(LTRIM(RTRIM(strCurrency)), '') IN ('', '" + home + "') THEN '" + home +
        "' ELSE LTRIM(RTRIM(strCurrency)) END, SUM(CASE WHEN ISNULL(LTRIM(RTRIM(strCNReasonCode)), '') <> '' AND " +
        own + " > 0 THEN -(" + own + ") ELSE " + own + " END) FROM " + db +
        ".dbo.tblInvoiceDoc WHERE dteJournalDate >= '" + from + "' AND dteJournalDate < '" + to +
        "' GROUP BY CASE WHEN ISNULL(LTRIM(RTRIM(strCurrency)), '') IN ('', '" + home + "') THEN '" + home +
        "' ELSE LTRIM(RTRIM(strCurrency)) END";
    std::map<std::string, std::string> out;
    auto cur = c->M.Stream(bg(), sql);
    EXPECT_TRUE(cur) << (cur ? "" : cur.error().text());
    if (!cur) return out;
    while (cur->Next().value_or(false))
      out[cur->row().Get<std::string>(0).value_or("?")] = two(cur->row().Get<double>(1).value_or(0));
    return out;
  }
};

TEST_F(PhoneFigures, TodayCashAndReportsAgreeWithTheSample) {
  today("2026-11-30");  // a Monday and a month end of the sample's expected figures
  Phone p(s.app);
  std::string token = session(p);

  Answer a = p.get("today?db=paldbDEMO1", token);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body["db"], "paldbDEMO1");
  EXPECT_EQ(a.body["company"], "Demo Trading (Pvt) Ltd");
  EXPECT_EQ(a.body["asAt"], "2026-11-30 12:00");
  EXPECT_EQ(a.body["homeCurrency"], "USD");
  EXPECT_TRUE(a.body["notes"].is_null()) << a.body["notes"];
  auto cash = expected("paldbDEMO1", "2026-11-30", "BS_IFRS", "CASH");
  ASSERT_FALSE(cash.empty());
  std::string cashTotal = cash["~TOTAL"];
  cash.erase("~TOTAL");
  // Cash and bank: each foreign-currency account in its own amounts, which the balance sheet shows
  // as its cash in that currency. (The home currency's cash there also holds home-currency lines
  // posted to the foreign accounts, so it is not the home accounts' sum.)
  cash.erase("USD");
  std::map<std::string, std::string> today = amounts(a.body["cash"]);
  EXPECT_EQ(a.body["cash"][0]["cur"], "USD");
  today.erase("USD");
  EXPECT_EQ(today, cash);
  // Sales: on a Monday the week is today; the month against the invoice table.
  EXPECT_EQ(a.body["sales"]["week"], a.body["sales"]["today"]);
  EXPECT_EQ(amounts(a.body["sales"]["month"]), salesOf("paldbDEMO1", "20261101", "20261201", "USD"));
  EXPECT_EQ(amounts(a.body["sales"]["today"]), salesOf("paldbDEMO1", "20261130", "20261201", "USD"));
  // What is owed: the open items of the sample in their own currencies.
  EXPECT_EQ(amounts(a.body["owedToUs"]["total"]), openByCur("paldbDEMO1", "AR"));
  EXPECT_EQ(amounts(a.body["owedByUs"]["total"]), openByCur("paldbDEMO1", "AP"));

  // Cash and bank: the accounts' balances add up to the same per currency.
  std::map<std::string, std::string> todayCash = amounts(a.body["cash"]);
  a = p.get("cash?db=paldbdemo1", token);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body["company"], "Demo Trading (Pvt) Ltd");
  EXPECT_EQ(a.body["homeCurrency"], "USD");
  std::map<std::string, double> per;
  for (const Json& acc : a.body["accounts"]) per[acc["cur"]] += acc["balance"].get<double>();
  std::map<std::string, std::string> perText;
  for (auto& [k, v] : per) perText[k] = two(v);
  EXPECT_EQ(perText, todayCash);
  perText.erase("USD");
  EXPECT_EQ(perText, cash);

  // The month's income statement and the balance sheet as PDF.
  auto r = p.client().Get("/api/phone/report?db=paldbDEMO1&kind=is_klip", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body.substr(0, 300);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/pdf");
  std::string disp = rawDisposition(p.http->Port(), "/api/phone/report?db=paldbDEMO1&kind=is_klip", token);
  EXPECT_TRUE(disp.starts_with("inline; filename=\"Income Statement")) << disp;
  EXPECT_NE(disp.find(" - 2026-11-30.pdf\"; filename*=UTF-8''Income%20Statement"), std::string::npos) << disp;
  std::string pat = expected("paldbDEMO1", "2026-11-30", "IS_KLIP", "PAT")["~TOTAL"];
  ASSERT_FALSE(pat.empty());
  std::string is = r->body;
  r = p.client().Get("/api/phone/report?db=paldbDEMO1&kind=BS_IFRS", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  EXPECT_TRUE(r->body.starts_with("%PDF-"));
  // The reader of the documents, pdftotext, is a Linux program.
  if (platform::IsStandIn()) {
    fs::path dir = s.folders.tmp.path();
    std::string text = pdfText(dir, is);
    EXPECT_NE(text.find(base::FormatAmount(std::stod(pat))), std::string::npos) << pat << "\n" << text;
    EXPECT_NE(pdfText(dir, r->body).find(base::FormatAmount(std::stod(cashTotal))), std::string::npos);
  }

  // A letterhead name with a line break still names the file, encoded.
  std::shared_ptr<store::Store> st = c->Store().value();
  brand::Brand b;
  b.Name = "Demo\r\nTrading";
  ASSERT_TRUE(brand::Save(bg(), *st, "paldbDEMO1", b));
  disp = rawDisposition(p.http->Port(), "/api/phone/report?db=paldbDEMO1&kind=BS_IFRS", token);
  EXPECT_NE(disp.find(" - Demo  Trading - 2026-11-30.pdf\"; filename*=UTF-8''"), std::string::npos) << disp;
  EXPECT_NE(disp.find("%20-%20Demo%0D%0ATrading%20-%202026-11-30.pdf"), std::string::npos) << disp;

  // A company outside the session is refused.
  EXPECT_EQ(p.get("cash?db=paldbEX01", token).error(), "you are not a Klipboard user in that company");
}

TEST_F(PhoneFigures, DebtorsAgreeWithTheSampleAgeing) {
  today("2026-12-18");  // the as-at day of the sample's ageing
  Phone p(s.app);
  std::string token = session(p);
  Answer a = p.get("debtors?db=paldbDEMO2", token);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body["company"], "Demo Zimbabwe Gold (Pvt) Ltd");
  std::string parties;
  auto want = openByCur("paldbDEMO2", "AR", &parties);
  ASSERT_EQ(std::to_string(a.body["debtors"].size()), parties);
  std::map<std::string, double> sums;
  int64_t last = INT64_MAX;
  for (const Json& d : a.body["debtors"]) {
    for (const Json& o : d["owed"]) sums[o["cur"]] += o["amount"].get<double>();
    EXPECT_LE(d["maxDays"].get<int64_t>(), last) << "most days overdue first";
    last = d["maxDays"].get<int64_t>();
  }
  std::map<std::string, std::string> got;
  for (auto& [k, v] : sums) got[k] = two(v);
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace lumeo::server

// The phone server without a database: the gate over real HTTP on loopback (page, icon, bearer
// tokens, the cached switch, session lifetime, crash guard), the refused-attempt limit, the address
// and password rules, and the sums behind the phone's figures.
#include <gtest/gtest.h>

#include "platform/httplib.h"

#include <atomic>
#include <thread>

#include "arap/arap.h"
#include "banktx/banktx.h"
#include "base/clock.h"
#include "base/time.h"
#include "server/app.h"
#include "server/httpd.h"
#include "server/phone.h"
#include "support/temp_env.h"

namespace lumeo::server {
namespace {

using namespace std::chrono_literals;

base::SysTime at(const char* rfc) { return base::ParseRFC3339(rfc).value().utc; }

// A phone gate served on a free loopback port, with a switch the test sets and a fake clock.
struct PhoneServed {
  lumeo::testing::TestFolders folders;
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>(at("2026-11-30T08:00:00Z"));
  std::shared_ptr<App> app;
  std::shared_ptr<phoneGate> gate;
  std::unique_ptr<HttpServer> http;
  std::thread loop;
  std::mutex mu;
  Result<std::string> value = std::string("1");
  std::atomic<int> reads{0};

  PhoneServed() {
    base::SetClock(clock);
    app = App::New("");
    gate = std::make_shared<phoneGate>(app);
    gate->onRead = [this](const base::Ctx&) -> Result<std::string> {
      reads++;
      std::lock_guard lock(mu);
      if (value && *value == "throw") throw std::runtime_error("boom");
      return value;
    };
    http = std::make_unique<HttpServer>(
        [this](const httplib::Request& q, httplib::Response& s, const base::Ctx& c) { gate->Serve(q, s, c); });
    if (!http->Listen("127.0.0.1", 0)) throw std::runtime_error("cannot listen");
    loop = std::thread([this] { (void)http->Run(); });
  }
  ~PhoneServed() {
    http->Close();
    loop.join();
    base::SetClock(nullptr);
  }
  void setSwitch(Result<std::string> v) {
    std::lock_guard lock(mu);
    value = std::move(v);
  }
  httplib::Result get(const std::string& path, const httplib::Headers& h = {}) {
    httplib::Client c("127.0.0.1", http->Port());
    c.set_read_timeout(20, 0);
    return c.Get(path, h);
  }
  std::string session() {
    phoneSess s;
    s.User = "anna";
    s.Allowed = {"PALDBDEMO1"};
    s.DBs = {"paldbDEMO1"};
    s.Exp = base::Now() + std::chrono::hours(12);
    return gate->addSession(s);
  }
};

httplib::Headers bearerOf(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

std::string errorOf(const httplib::Result& r) {
  if (!r) return "(no answer)";
  auto j = base::ParseJson(r->body);
  return j && j->is_object() && j->contains("error") ? (*j)["error"].get<std::string>() : r->body;
}

constexpr const char* kEnded = "Your sign-in has ended. Sign in again.";
constexpr const char* kOff = "Phone access has been switched off for this company. Ask IT (Setup > Phone access).";

TEST(PhoneGate, PageIconAndUnknownPaths) {
  PhoneServed s;
  for (const char* p : {"/", "/phone", "/phone/"}) {
    auto r = s.get(p);
    ASSERT_TRUE(r) << p;
    EXPECT_EQ(r->status, 200) << p;
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(r->get_header_value("X-Frame-Options"), "DENY");
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    EXPECT_NE(r->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_NE(r->body.find("Your company's figures, from your own Klipboard, on your phone."), std::string::npos);
  }
  auto icon = s.get("/icon.svg");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->status, 200);
  EXPECT_EQ(icon->get_header_value("Content-Type"), "image/svg+xml");
  // Only the page and the icon are files here: the desktop's pages and scripts are not served.
  for (const char* p : {"/index.html", "/app.js", "/api/phone/nothing", "/api/phone/", "/phone/x", "/api/ping"}) {
    auto r = s.get(p);
    ASSERT_TRUE(r) << p;
    EXPECT_EQ(r->status, 404) << p;
    EXPECT_EQ(r->body, "404 page not found") << p;
  }
}

TEST(PhoneGate, BearerTokenIsChecked) {
  struct Case {
    const char* header;
    const char* want;
  } cases[] = {{"Bearer abc", "abc"},  {"Bearer   abc  ", "abc"}, {"bearer abc", ""},
               {"Bearer", ""},         {"Bearer ", ""},           {"Basic abc", ""}};
  for (const Case& c : cases) {
    Request r;
    r.headers = {{"Authorization", c.header}};
    EXPECT_EQ(bearer(r), c.want) << c.header;
  }
  EXPECT_EQ(bearer(Request{}), "");

  PhoneServed s;
  std::string token = s.session();
  EXPECT_EQ(token.size(), 48u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  std::vector<httplib::Headers> refused = {
      {}, {{"Authorization", "bearer " + token}}, {{"Authorization", "Bearer"}}, bearerOf(token.substr(1)),
      bearerOf(token + "0"), bearerOf(std::string(48, '0'))};
  for (const char* route : {"signout", "companies", "today", "cash", "debtors", "report"})
    for (const auto& h : refused) {
      auto r = s.get(std::string("/api/phone/") + route, h);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 401) << route;
      EXPECT_EQ(errorOf(r), kEnded) << route;
      EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    }
  // The right token passes the gate and reaches the handler (which has no connection here).
  auto r = s.get("/api/phone/companies", bearerOf(token));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(errorOf(r), "not connected - open Connection first");
  // A company the user is not a Klipboard user in is refused before anything is read.
  r = s.get("/api/phone/today?db=paldbDEMO2", bearerOf(token));
  EXPECT_EQ(errorOf(r), "you are not a Klipboard user in that company");
  r = s.get("/api/phone/report?db=paldbDEMO1&kind=PACK", bearerOf(token));
  EXPECT_EQ(errorOf(r), "choose a report");
  // Sign-in needs no session; it answers itself even while the switch is off.
  s.setSwitch(std::string("0"));
  r = s.get("/api/phone/signin");
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(errorOf(r), "sign in with POST");
}

TEST(PhoneGate, SwitchIsCachedAndOffSignsEveryoneOut) {
  PhoneServed s;
  std::string token = s.session();
  auto status = [&](const std::string& t) {
    auto r = s.get("/api/phone/signout?x=1", {{"Authorization", "Bearer " + t}});
    return r ? r->status : 0;
  };
  // Signing out answers {"ok":true}; that token is then gone.
  std::string other = s.session();
  auto r = s.get("/api/phone/signout", bearerOf(other));
  EXPECT_EQ(r->body, "{\"ok\":true}\n");
  EXPECT_EQ(status(other), 401);
  EXPECT_EQ(s.reads, 1);

  // A failed read answers 503 for 30 seconds and signs nobody out.
  s.clock->Advance(31s);
  s.setSwitch(base::Err("the settings file cannot be read"));
  r = s.get("/api/phone/companies", bearerOf(token));
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(errorOf(r),
            "VORA Lumeo cannot reach the company's server just now. Try again in a minute; if it stays like this, ask IT.");
  s.setSwitch(std::string("1"));
  s.clock->Advance(30s);  // exactly 30 seconds: still the cached failure
  EXPECT_EQ(s.get("/api/phone/companies", bearerOf(token))->status, 503);
  EXPECT_EQ(s.reads, 2);
  s.clock->Advance(1ms);
  EXPECT_EQ(s.get("/api/phone/companies", bearerOf(token))->status, 400);  // past the gate
  EXPECT_EQ(s.reads, 3);

  // Only exactly "1" is on; anything else signs every phone out at the read.
  for (const char* v : {" 1", "1 ", "true", "on", ""}) {
    token = s.session();
    s.clock->Advance(31s);
    s.setSwitch(std::string(v));
    r = s.get("/api/phone/companies", bearerOf(token));
    EXPECT_EQ(r->status, 401) << '"' << v << '"';
    EXPECT_EQ(errorOf(r), kOff);
    EXPECT_EQ(s.gate->sessionCount(), 0u);
    s.setSwitch(std::string("1"));
    EXPECT_EQ(status(token), 401) << "the session was dropped";
  }
}

TEST(PhoneGate, SessionLivesTwelveHoursFromItsLastUse) {
  PhoneServed s;
  std::string token = s.session();
  auto use = [&] { return s.get("/api/phone/companies", bearerOf(token))->status; };
  s.clock->Advance(11h + 59min);
  EXPECT_EQ(use(), 400);  // past the gate, and extended
  s.clock->Advance(11h + 59min);
  EXPECT_EQ(use(), 400);
  s.clock->Advance(12h + 1s);
  EXPECT_EQ(use(), 401);
  EXPECT_EQ(s.gate->sessionCount(), 0u);
}

TEST(PhoneGate, CrashInAHandlerAnswers500AndServingGoesOn) {
  PhoneServed s;
  std::string token = s.session();
  s.setSwitch(std::string("throw"));
  auto r = s.get("/api/phone/cash?db=paldbDEMO1", bearerOf(token));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(errorOf(r), "something went wrong");
  EXPECT_EQ(s.get("/")->status, 200);
}

TEST(PhoneGate, SignInBodyRules) {
  PhoneServed s;
  httplib::Client c("127.0.0.1", s.http->Port());
  auto post = [&](const std::string& body) { return errorOf(c.Post("/api/phone/signin", body, "application/json")); };
  EXPECT_EQ(post("not json"), "send the username, password and code");
  EXPECT_EQ(post("{\"user\":\"anna\",\"password\":\"" + std::string(4096, 'x') + "\"}"),
            "send the username, password and code");
  EXPECT_EQ(post("{\"USER\":\"anna\",\"Password\":\"x\",\"code\":\"\"}"),
            "VORA Lumeo is not connected to the company's server - ask IT");
  // The limit comes before anything else is tried.
  for (int i = 0; i < 5; i++) s.gate->tooMany(" Anna ", true);
  EXPECT_EQ(post("{\"user\":\"ANNA\",\"password\":\"x\"}"),
            "too many attempts for this username: wait 15 minutes and try again");
}

TEST(PhoneGate, RefusedAttemptLimit) {
  lumeo::testing::TestFolders folders;
  auto clock = std::make_shared<base::FakeClock>(at("2026-11-30T08:00:00Z"));
  base::SetClock(clock);
  phoneGate g(App::New(""));
  for (int i = 0; i < 4; i++) {
    EXPECT_FALSE(g.tooMany(i % 2 ? "anna" : " ANNA ", true));
    clock->Advance(1min);
  }
  EXPECT_FALSE(g.tooMany("Anna", false));
  EXPECT_TRUE(g.tooMany("anna", true));  // the fifth counts
  EXPECT_TRUE(g.tooMany("anna", false));
  EXPECT_FALSE(g.tooMany("ben", false));
  clock->Advance(11min);  // the oldest is 15 minutes old now
  EXPECT_FALSE(g.tooMany("anna", false));

  // Past 5000 names, names whose last refusal is 15 minutes old go at the next check.
  for (int i = 0; i < 5001; i++) g.tooMany("old" + std::to_string(i), true);
  clock->Advance(15min);
  for (int i = 0; i < 5; i++) g.tooMany("fresh", true);
  EXPECT_TRUE(g.tooMany("fresh", false));
  // Had the old names stayed, their four-count would still be there; it is not.
  for (int i = 0; i < 4; i++) g.tooMany("old7", true);
  EXPECT_FALSE(g.tooMany("old7", false));
  base::SetClock(nullptr);
}

// Attempts past a name's own limit: 20 per source address and 100 in all in 15 minutes.
TEST(PhoneGate, AttemptsPerSourceAndInAll) {
  lumeo::testing::TestFolders folders;
  auto clock = std::make_shared<base::FakeClock>(at("2026-11-30T08:00:00Z"));
  base::SetClock(clock);
  phoneGate g(App::New(""));
  for (int i = 0; i < 20; i++) EXPECT_FALSE(g.tooManyFrom("203.0.113.7")) << i;
  EXPECT_TRUE(g.tooManyFrom("203.0.113.7"));
  EXPECT_FALSE(g.tooManyFrom("203.0.113.8"));  // another address has its own count
  clock->Advance(14min);
  for (int i = 0; i < 79; i++) EXPECT_FALSE(g.tooManyFrom("198.51.100." + std::to_string(i))) << i;
  EXPECT_TRUE(g.tooManyFrom("192.0.2.1"));  // 100 in all
  clock->Advance(1min);                     // the first 21 are 15 minutes old
  EXPECT_FALSE(g.tooManyFrom("203.0.113.7"));
  EXPECT_FALSE(g.tooManyFrom("192.0.2.1"));
  base::SetClock(nullptr);
}

TEST(PhoneRules, SourceFileNameAndConnectionLimits) {
  struct Source {
    const char* peer;
    const char* named;
    const char* want;
  } sources[] = {
      {"127.0.0.1", "", "127.0.0.1"},
      {"127.0.0.1", " 203.0.113.9 ", "203.0.113.9"},     // the tunnel's end on this computer names the client
      {"127.0.0.1", "2001:DB8::1", "2001:db8::1"},
      {"127.0.0.1", "not an address", "127.0.0.1"},
      {"127.0.0.1", "1.2.3.4, 5.6.7.8", "127.0.0.1"},
      {"192.0.2.5", "203.0.113.9", "192.0.2.5"},        // a peer elsewhere cannot name another
  };
  for (const Source& c : sources) {
    Request r;
    r.remote = c.peer;
    if (*c.named) r.headers = {{"cf-connecting-ip", c.named}};
    EXPECT_EQ(phoneSource(r), c.want) << c.peer << " " << c.named;
  }

  // Whatever the name holds, the header stays one well-formed line.
  struct Name {
    std::string name, want;
  } names[] = {
      {"Income Statement - Demo \"Trading\" - 2026-11-30.pdf",
       "inline; filename=\"Income Statement - Demo Trading - 2026-11-30.pdf\"; "
       "filename*=UTF-8''Income%20Statement%20-%20Demo%20%22Trading%22%20-%202026-11-30.pdf"},
      {"Demo\r\nTrading.pdf", "inline; filename=\"Demo  Trading.pdf\"; filename*=UTF-8''Demo%0D%0ATrading.pdf"},
      {"Caf\xc3\xa9 \\ 50%.pdf", "inline; filename=\"Caf_ _ 50%.pdf\"; filename*=UTF-8''Caf%C3%A9%20%5C%2050%25.pdf"},
      {"\"\"", "inline; filename=\"document.pdf\"; filename*=UTF-8''%22%22"},
  };
  for (const Name& c : names) EXPECT_EQ(phoneDisposition(c.name), c.want) << c.name;

  // The connections served at once leave descriptors free for the database, the log and the file.
  struct Limit {
    int files;
    size_t all, perAddress;
  } limits[] = {{0, 256, 64}, {1024, 256, 64}, {256, 192, 48}, {100, 36, 9}, {10, 16, 4}};
  for (const Limit& c : limits) {
    phoneLimits l = phoneConnLimits(c.files);
    EXPECT_EQ(l.connections, c.all) << c.files;
    EXPECT_EQ(l.perAddress, c.perAddress) << c.files;
  }
}

TEST(PhoneRules, PasswordAndAddress) {
  EXPECT_EQ(phonePasswordRule(" UserOnly ", "x").error().text(),
            "phone access needs Klipboard passwords to be checked, and this company is set to check the username only - "
            "ask IT (Setup > Security and logins)");
  EXPECT_EQ(phonePasswordRule("auto", "").error().text(),
            "type your Klipboard password. A Klipboard user with no password cannot sign in on a phone - ask IT to set "
            "one in Klipboard");
  EXPECT_TRUE(phonePasswordRule("", "   "));  // blanks go on to Klipboard's check

  EXPECT_EQ(phoneAddrNormal("  HTTPS://Demo-Trading.Example.COM//  "), "demo-trading.example.com");
  EXPECT_EQ(phoneAddrNormal("http://a.b/"), "a.b");
  struct Case {
    std::string addr;
    bool ok;
  } cases[] = {{"a.bc", true},          {"a.b", false},         {std::string(196, 'a') + ".com", true},
               {std::string(197, 'a') + ".com", false},        {"nodot", false},
               {"my_co.example.com", false}, {"my co.example.com", false}, {"co.example.com:8790", false},
               {"Co.example.com", false},    {"co.example.com/x", false}};
  for (const Case& c : cases) EXPECT_EQ(phoneAddrOK(c.addr), c.ok) << c.addr;
  EXPECT_EQ(phonePort(0), 8790);
  EXPECT_EQ(phonePort(-4), 8790);
  EXPECT_EQ(phonePort(9001), 9001);
}

TEST(PhoneSums, CurrencyListsAndAccounts) {
  Json l = curList({{"ZAR", 1}, {"usd", 2.125}, {"", -2.125}, {"EUR", 0.004}, {"USD", 3}}, "USD");
  EXPECT_EQ(l, Json::parse(R"([{"cur":"USD","amount":3},{"cur":"usd","amount":2.13},{"cur":"","amount":-2.13},
                                {"cur":"EUR","amount":0},{"cur":"ZAR","amount":1}])"));
  EXPECT_EQ(curList({}, "USD"), Json::array());

  banktx::CashBalance home{"1000", "Bank", 100, 150, 50, "", 0, 0};
  banktx::CashBalance sameCur{"1001", "Bank", 100, 150, 50, "usd", 100, 150};
  banktx::CashBalance foreign{"1002", "ZAR bank", 10, 12, 2, "ZAR", 180, 216.5};
  EXPECT_EQ(ownBal(home, "USD"), std::make_tuple(std::string("USD"), 150.0, 50.0));
  EXPECT_EQ(ownBal(sameCur, "USD"), std::make_tuple(std::string("USD"), 150.0, 50.0));
  EXPECT_EQ(ownBal(foreign, "USD"), std::make_tuple(std::string("ZAR"), 216.5, 36.5));
}

arap::SalesInv sale(const char* date, double total, const char* cur = "", double curTotal = 0, bool credit = false) {
  arap::SalesInv s;
  s.Date = date;
  s.Total = total;
  s.Currency = cur;
  s.CurTotal = curTotal;
  s.CreditNote = credit;
  return s;
}

TEST(PhoneSums, SalesOfTodayWeekAndMonth) {
  EXPECT_EQ(base::IsoDate(weekStart({2026, 11, 30})), "2026-11-30");  // a Monday
  EXPECT_EQ(base::IsoDate(weekStart({2026, 12, 6})), "2026-11-30");   // a Sunday
  EXPECT_EQ(base::IsoDate(weekStart({2026, 12, 2})), "2026-11-30");

  // Wednesday 2 December: the week began in November, the month on the 1st.
  std::vector<arap::SalesInv> inv = {
      sale("2026-11-30", 100),                         // week only
      sale("2026-12-01", 10, "ZAR", 180),              // week and month, in rand
      sale("2026-12-02", 40, "USD", 40),               // today, home currency named
      sale("2026-12-02", 5, "", 0, true),              // a credit note with a positive total lowers the sales
      sale("2026-12-02", -3, "", 0, true),             // and one with a negative total too
  };
  Json got = salesSums(inv, "USD", {2026, 12, 2});
  EXPECT_EQ(got["today"], Json::parse(R"([{"cur":"USD","amount":32}])"));
  EXPECT_EQ(got["week"], Json::parse(R"([{"cur":"USD","amount":132},{"cur":"ZAR","amount":180}])"));
  EXPECT_EQ(got["month"], Json::parse(R"([{"cur":"USD","amount":32},{"cur":"ZAR","amount":180}])"));

  // On a Monday that is the 1st, all three agree; without a home currency the home-currency
  // documents are grouped under an empty currency, listed first.
  Json first = salesSums({sale("2027-02-01", 7), sale("2027-02-01", 2, "ZAR", 30)}, "", {2027, 2, 1});
  EXPECT_EQ(first["today"], Json::parse(R"([{"cur":"","amount":7},{"cur":"ZAR","amount":30}])"));
  EXPECT_EQ(first["week"], first["today"]);
  EXPECT_EQ(first["month"], first["today"]);
}

arap::Item item(int days, double open, const char* cur = "") {
  arap::Item it;
  it.DaysOver = days;
  it.Open = open;
  it.Currency = cur;
  return it;
}

TEST(PhoneSums, OwedAndDebtors) {
  arap::Ledger l;
  l.HomeCur = "USD";
  arap::Party a, b, c, d;
  a.Account = "A1";
  a.Name = "Alpha";
  a.MaxDays = 30;
  a.Items = {item(30, 100), item(-5, 1, " ZAR ")};
  b.Account = "B1";
  b.Name = "Beta";
  b.MaxDays = 91;
  b.Items = {item(31, 10, "USD"), item(91, 5)};
  c.Account = "C1";
  c.Name = "Gamma";
  c.MaxDays = 30;
  c.Items = {item(30, 20), item(2, -20)};  // cancels out, still listed
  d.Account = "D1";                       // nothing open: left out
  l.Parties = {a, b, c, d};

  EXPECT_EQ(owedSums(l), Json::parse(R"({"total":[{"cur":"USD","amount":115},{"cur":"ZAR","amount":1}],
                                         "over30":[{"cur":"USD","amount":15}],
                                         "over90":[{"cur":"USD","amount":5}]})"));
  Json rows = debtorRows(l);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["account"], "B1");
  EXPECT_EQ(rows[1]["account"], "A1");  // equal days keep the ledger's order
  EXPECT_EQ(rows[2]["account"], "C1");
  EXPECT_EQ(rows[2]["owed"], Json::parse(R"([{"cur":"USD","amount":0}])"));
  EXPECT_EQ(rows[1]["name"], "Alpha");
  EXPECT_EQ(rows[1]["maxDays"], 30);
  EXPECT_EQ(rows[1]["owed"], Json::parse(R"([{"cur":"USD","amount":100},{"cur":"ZAR","amount":1}])"));
}

}  // namespace
}  // namespace lumeo::server

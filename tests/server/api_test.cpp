// The API wrapper and route table over real HTTP on loopback.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/log.h"
#include "config/config.h"
#include "harness.h"
#include "platform/socket.h"

namespace lumeo::server {
namespace {
using namespace std::chrono_literals;

// The body that test/echo decodes. One text member is enough to show that decoding ran and how
// member names are matched.
struct Probe {
  std::string Name;
};
LUMEO_JSON(Probe, LUMEO_FIELD("name", Name))

void testRoutes(Router& r) {
  // Throws instead of returning an error, so the wrapper has to turn an exception into an answer.
  // StatusTable expects status 500 with "boom" and the log line "panic in test/crash: boom".
  r.Reg("test/crash", [](Request&) -> Result<Json> { throw std::runtime_error("boom"); });
  // A body that cannot be decoded leaves through TRY, and the caller gets the 400 answer starting
  // "bad request: ". The echo is built only from a body that was decoded.
  r.Reg("test/echo", [](Request& q) -> Result<Json> {
    Probe p;
    TRY(decode(q, p));
    return Json{{"name", p.Name}, {"method", q.method}, {"body", q.body}};
  });
  r.Reg("test/html", [](Request&) -> Result<Json> { return Json{{"t", "<b>&</b>"}}; });
  // The text of a returned error serves twice: as the "error" member of the answer, and after the
  // route's name in the log line "test/fail: the probe refused".
  r.Reg("test/fail", [](Request&) -> Result<Json> { return base::Err("the probe refused"); });
}

// The rows run in order against one server, and some of them change the application's session,
// client or IT state for the rows after them. The row for the SQL scripts still runs as ANN,
// signed in by the row before its neighbour, and the hosted rows still run as the administrator
// SA. Moving a row can therefore change the answer it gets.
TEST(ApiWrapper, StatusTable) {
  Served s(testRoutes);
  std::vector<std::string> logged;
  std::mutex logMu;
  // Log lines can arrive from a server thread while this thread waits for an answer, so the mutex
  // guards the vector. The observer refers to locals of this test and has to be taken off before
  // they go.
  base::SetLogObserver([&](std::string_view l) {
    std::lock_guard lock(logMu);
    logged.emplace_back(l);
  });
  const std::string tok = s.app->token();
  std::string wrongLast = tok;
  // Changes just the last character, so a comparison that stops early would let it pass. A token
  // ending in 0 gets a 1, and one with another ending gets a 0.
  wrongLast.back() = wrongLast.back() == '0' ? '1' : '0';
  const std::string sqlAdmin =
      "this is for IT: sign in as a SQL administrator (e.g. sa) to change setup, email or where updates come from";
  const std::string itPassword = "this is for IT: enter the IT password under Setup and groups first";

  // One request and its expected answer. An empty token means that no token header is sent at all,
  // and an empty expect means that the text is not compared closely.
  struct Case {
    std::string label, method, path, token, body;
    // Runs on the test's thread just before the request. What it sets stays in force for the later
    // rows.
    std::function<void()> before;
    int status;
    std::string expect;  // the whole body for text answers, the "error" member for JSON ones, or a part of it
    // Chooses the checks: plain text is compared as a whole, while JSON answers are also checked
    // for their headers, the closing newline and the shape of the error.
    bool json;
  } cases[] = {
      {"no token", "POST", "/api/ping", "", "{}", nullptr, 403, "forbidden", false},
      {"token only in the query", "GET", "/api/ping?t=" + tok, "", "", nullptr, 403, "forbidden", false},
      {"wrong last character", "POST", "/api/ping", wrongLast, "{}", nullptr, 403, "forbidden", false},
      {"PUT without token", "PUT", "/api/ping", "", "{}", nullptr, 403, "forbidden", false},
      {"PUT", "PUT", "/api/ping", tok, "{}", nullptr, 405, "method not allowed", true},
      {"DELETE", "DELETE", "/api/statement", tok, "", nullptr, 405, "method not allowed", true},
      {"POST-only route on GET", "GET", "/api/update/install", tok, "", nullptr, 405, "method not allowed", true},
      {"IT-only route, nobody signed in", "POST", "/api/email/settings", tok, "{}", nullptr, 400, sqlAdmin, true},
      {"IT-only route, signed in but not IT", "POST", "/api/sched/save", tok, "{}",
       [&] { s.app->setSession(Session{"ANN", false, {}, {}}); }, 400, sqlAdmin, true},
      {"IT-only route read with GET passes", "GET", "/api/email/settings", tok, "", nullptr, 400,
       "not connected - open Connection first", true},
      {"the SQL scripts are IT's on GET too: it writes them", "GET", "/api/script", tok, "", nullptr, 400, sqlAdmin,
       true},
      {"IT-only route, SQL administrator", "POST", "/api/email/settings", tok, "{}",
       [&] { s.app->setSession(Session{"SA", true, {}, {}}); }, 400,
       "not connected - open Connection first", true},
      {"IT-only route, hosted before the IT password", "POST", "/api/install", tok, "{}",
       [&] { s.app->setClient(kdb::ClientTestAccess::Offline(true)); }, 400, itPassword, true},
      {"IT-only route, hosted after the IT password", "POST", "/api/install", tok, "{}",
       [&] { s.app->setITOpen(true); }, 400, "this connection runs in hosted mode", true},
      {"handler error", "POST", "/api/test/fail", tok, "{}", nullptr, 400, "the probe refused", true},
      {"crash", "POST", "/api/test/crash", tok, "{}", nullptr, 500, "boom", true},
      {"after a crash the next request is served", "POST", "/api/ping", tok, "{}", nullptr, 200, "", true},
      {"body that is not JSON", "POST", "/api/test/echo", tok, "{oops", nullptr, 400, "bad request: ", true},
      {"empty body", "POST", "/api/test/echo", tok, "", nullptr, 400, "bad request: ", true},
      {"unknown job", "GET", "/api/job?id=000000000000", tok, "", nullptr, 400, "job not found", true},
      {"unknown API path", "GET", "/api/nosuch", tok, "", nullptr, 404, "404 page not found", false},
      {"trailing slash is no route", "POST", "/api/ping/", tok, "{}", nullptr, 404, "404 page not found", false},
      {"letter case is no route", "POST", "/API/ping", tok, "{}", nullptr, 404, "404 page not found", false},
      {"page without token", "GET", "/index.html", "", "", nullptr, 403, "Open VORA Lumeo from the Start menu.", false},
      {"page with a wrong token", "GET", "/?t=" + wrongLast, "", "", nullptr, 403,
       "Open VORA Lumeo from the Start menu.", false},
      {"static file without token", "GET", "/style.css", "", "", nullptr, 200, "", false},
      {"no such file", "GET", "/nosuch.js", "", "", nullptr, 404, "404 page not found", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.before) c.before();
    // A new client for each row, so a row does not depend on the connection state that an earlier
    // one, such as the crash, left behind.
    httplib::Client cl = s.client();
    httplib::Headers h;
    if (!c.token.empty()) h.emplace("X-VORA-Token", c.token);
    // A method other than GET, POST or PUT is sent as DELETE, so a row with a new method needs its
    // own branch here. Only POST and PUT carry the body.
    httplib::Result res = c.method == "GET"    ? cl.Get(c.path, h)
                          : c.method == "POST" ? cl.Post(c.path, h, c.body, "application/json")
                          : c.method == "PUT"  ? cl.Put(c.path, h, c.body, "application/json")
                                               : cl.Delete(c.path, h);
    // The result is empty when no HTTP answer arrived. The test has to stop here, because the
    // lines below look into the answer.
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    if (!c.json) {
      if (!c.expect.empty()) {
        EXPECT_EQ(res->body, c.expect);
      }
      continue;
    }
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    // Asserted rather than expected, so an answer without the closing newline ends the test before
    // it is parsed.
    ASSERT_TRUE(res->body.ends_with("\n"));
    auto j = base::ParseJson(res->body).value();
    // A success only has to be free of an "error" member. Its content is compared in the other
    // tests.
    if (c.status == 200) {
      EXPECT_FALSE(j.contains("error"));
      continue;
    }
    ASSERT_EQ(j.size(), 1u) << res->body;  // the single key "error"
    // A prefix is enough because some messages go on with details, such as the parser's own words
    // after "bad request: ".
    EXPECT_TRUE(j["error"].get<std::string>().starts_with(c.expect)) << j["error"];
  }
  base::SetLogObserver(nullptr);
  std::lock_guard lock(logMu);
  // Compares whole lines, so the route name, the separator and the message all have to match.
  auto has = [&](const std::string& line) { return std::find(logged.begin(), logged.end(), line) != logged.end(); };
  EXPECT_TRUE(has("panic in test/crash: boom"));
  EXPECT_TRUE(has("test/fail: the probe refused"));
  // Both refusal texts, sqlAdmin and itPassword, begin with this phrase, so one search covers
  // them.
  for (const auto& l : logged) EXPECT_EQ(l.find("this is for IT"), std::string::npos) << "IT refusals are not logged";
}

// Bodies past what any request holds are refused before they are built, and an error that quotes
// what the request sent stays a sentence in the log and in the answer.
TEST(ApiWrapper, BodiesPastTheLimitsAndLongErrors) {
  Served s([](Router& r) {
    testRoutes(r);
    // Reads into an int, which makes this the route for numbers that are well-formed JSON but do
    // not fit the member.
    r.Reg("test/count", [](Request& q) -> Result<Json> {
      struct Counted {
        int N = 0;
      } c;
      // An unusable value comes back from ReadMember as an error, and TRY passes it on before the
      // answer is built. The reader writes into c through the reference it captured.
      TRY(decodeJson(q.body, [&](const Json& j) { return base::ReadMember(j, "n", c.N); }));
      return Json{{"n", c.N}};
    });
    // Puts the raw body into its error text without decoding it, so the limits on JSON do not come
    // into play and only the shortening of long errors is tested.
    r.Reg("test/quote", [](Request& q) -> Result<Json> { return base::Fail("the name \"{}\" is wrong", q.body); });
  });
  std::vector<std::string> logged;
  std::mutex logMu;
  base::SetLogObserver([&](std::string_view l) {
    std::lock_guard lock(logMu);
    logged.emplace_back(l);
  });
  std::string manyKeys = "{";
  // Builds {"k0":1,"k1":1 and so on up to k199999. The comma goes in front of each key but the
  // first, so the text stays valid JSON and can be refused only for its number of members, 20
  // times the limit of 10000.
  for (int i = 0; i < 200000; i++) manyKeys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  manyKeys += "}";
  // The error is a prefix of the expected message. 4295010775 lies 43479 above 2 to the power of
  // 32, so a reader that cut it down to 32 bits would accept it as 43479 instead of refusing it.
  struct Case {
    std::string label, path, body, error;
  } cases[] = {
      {"nested 100,000 deep", "/api/test/echo", std::string(100000, '['), "bad request: the JSON is nested more than 64 deep"},
      {"200,000 keys", "/api/test/echo", manyKeys, "bad request: an object has more than 10000 members"},
      {"a number that would wrap", "/api/test/count", R"({"n":4295010775})",
       "bad request: the value of \"n\" is out of range (4295010775)"},
      {"a number past a double", "/api/test/count", R"({"n":1e400})", "bad request: number overflow"},
      {"a fraction for a whole number", "/api/test/count", R"({"n":2.5})",
       "bad request: the value of \"n\" is not a whole number (2.5)"},
      {"a number as text", "/api/test/count", R"({"n":"37"})",
       "bad request: the value of \"n\" has the wrong type (string)"},
  };
  httplib::Client cl = s.client();
  for (const Case& c : cases) {
    auto res = cl.Post(c.path, s.auth(), c.body, "application/json");
    ASSERT_TRUE(res) << c.label;
    EXPECT_EQ(res->status, 400) << c.label;
    std::string error = base::ParseJson(res->body).value()["error"];
    EXPECT_TRUE(error.starts_with(c.error)) << c.label << ": " << error;
  }
  // 5 << 20 is 5,242,880 bytes, all of which the handler quotes in its error.
  auto res = cl.Post("/api/test/quote", s.auth(), std::string(5 << 20, 'x'), "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  // The bound covers the whole answer: the shortened sentence together with the JSON around it and
  // the newline.
  EXPECT_LE(res->body.size(), 1100u);
  base::SetLogObserver(nullptr);
  std::lock_guard lock(logMu);
  ASSERT_FALSE(logged.empty());
  // Applies to the refusals of the loop above as well as to the quoted body. The failure message
  // shows only the first 80 characters, so a line that is too long does not flood the output.
  for (const std::string& l : logged) EXPECT_LE(l.size(), 400u) << l.substr(0, 80);
}

TEST(ApiWrapper, AnswersAndThePage) {
  Served s(testRoutes);
  auto c = s.client();
  auto ping = c.Post("/api/ping", s.auth(), "{}", "application/json");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->body, "{\"ok\":true}\n");
  auto html = c.Get("/api/test/html", s.auth());
  // The raw bytes are compared, because parsing the answer would turn the escapes back into <, >
  // and & and hide whether they were sent.
  EXPECT_EQ(html->body, "{\"t\":\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\"}\n");

  // Keys match without regard to case; a GET handler never sees a body; whatever follows the first
  // JSON value is ignored.
  auto echo = c.Post("/api/test/echo", s.auth(), R"({"NAME":"x"} trailing)", "application/json");
  EXPECT_EQ(base::ParseJson(echo->body).value()["name"], "x");
  auto get = c.Get("/api/test/echo", s.auth());
  EXPECT_EQ(get->status, 400);  // empty body: the end-of-input error

  // Both paths of the page take the token from the query. For the API the query is not enough:
  // StatusTable expects 403 for a token sent only there.
  for (std::string path : {std::string("/?t="), std::string("/index.html?t=")}) {
    auto page = c.Get(path + s.app->token());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // The page contains the token, as checked below, and no-store keeps browsers from holding a
    // copy of it.
    EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
    EXPECT_NE(page->body.find("window.VORA_TOKEN = \"" + s.app->token() + "\""), std::string::npos);
    EXPECT_NE(page->body.find("window.VORA_VERSION = \"1.6.0.19\""), std::string::npos);
    // A remaining pair of braces would be a placeholder that was not filled in.
    EXPECT_EQ(page->body.find("{{"), std::string::npos);
  }
  auto css = c.Get("/style.css");
  EXPECT_EQ(css->get_header_value("Content-Type"), "text/css; charset=utf-8");

  auto j = s.app->newJob();
  auto asked = c.Get("/api/job?id=" + j.ID, s.auth());
  // A job that has not reported anything yet has an empty step, zero percent and no "error"
  // member. The comparison is by text, so the order of the members counts too.
  EXPECT_EQ(asked->body, "{\"id\":\"" + j.ID + "\",\"step\":\"\",\"pct\":0,\"done\":false}\n");
}

// The token travels in the query here and no token header is sent. No token, a wrong one and the
// right one all get the same empty answer, so the caller cannot tell from it whether the token was
// accepted.
TEST(ApiWrapper, ByeNeedsTheTokenAndAlwaysAnswers204) {
  Served s;
  auto c = s.client();
  for (std::string q : {std::string(), std::string("?t=wrong"), "?t=" + s.app->token()}) {
    auto r = c.Post("/api/bye" + q, "", "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 204);
    EXPECT_TRUE(r->body.empty());
  }
}

TEST(RouteTable, EveryRouteOnceInTableOrder) {
  Served s;
  const auto& names = s.router.Names();
  // Served adds no test routes here, so this is the size of the real table. Adding or removing a
  // route means changing this number.
  EXPECT_EQ(names.size(), 111u);
  // The set drops repeated names, so equal sizes show that no route is registered twice.
  std::set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size());
  // The position counted from zero, or names.size() for a name that is not in the table.
  auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_EQ(names.front(), "ping");
  EXPECT_EQ(names.back(), "quotes/data/set");
  EXPECT_EQ(at("job"), 14);  // row 17 of the table, after ping, the connection routes and five report routes
  EXPECT_LT(at("phone/task"), at("me/sender"));
  EXPECT_LT(at("tax/export"), at("it/status"));
  for (const char* n : {"phone/task", "update/install", "auth/testpw", "sched/send", "install", "script",
                        "companies/decision", "readlogin", "email/settings", "email/test", "update/settings",
                        "schema/import", "auth/scan", "sched/recipients", "sched/save", "sched/task", "stock/data/set"})
    EXPECT_TRUE(unique.contains(n)) << n;
}

// A raw connection: requests written by hand, kept open as long as the test wants.
struct Conn {
  // Owned by this object. The value -1 stands for no socket, both after a failed connect and after
  // close.
  platform::Socket fd;
  // Throws when the connection fails, so a Conn that exists started with an open socket. The
  // destructor does not run in that case, and there is nothing to close.
  explicit Conn(int port) : fd(platform::ConnectLoopback(port)) {
    if (fd == -1) throw std::runtime_error("connect");
  }
  ~Conn() { close(); }
  // Can be called more than once: the first call sets fd to -1, so the destructor does not close
  // the same socket again after a test has hung up early.
  void close() {
    if (fd != -1) platform::CloseSocket(fd);
    fd = -1;
  }
  // The result is dropped on purpose, since the server may refuse a request and hang up before all
  // of it is written. The tests judge the answer instead.
  void send(const std::string& req) { (void)platform::WriteSocket(fd, req.data(), req.size()); }
  // One receive, waiting at most 5 seconds (well inside the server's 30-second limits): the
  // count, 0 at the end of the stream, negative on failure or when the time ran out.
  long receive(char* buf, size_t n) {
    if (!platform::WaitReadable(fd, 5000)) return -1;
    return platform::ReadSocket(fd, buf, n);
  }
  // The bytes of a single receive, at most 4096. The end of the stream, a failure and a time-out
  // all give an empty string, which then fails the caller's search.
  std::string readSome() {
    char buf[4096];
    long n = receive(buf, sizeof buf);
    return n > 0 ? std::string(buf, size_t(n)) : "";
  }
  // One whole answer: the header, then as many bytes as its Content-Length says.
  std::string readAnswer() {
    std::string out;
    char buf[4096];
    // Stays npos until the whole header has arrived. Until then the loop goes on reading, however
    // much it has.
    size_t need = std::string::npos;
    while (need == std::string::npos || out.size() < need) {
      long n = receive(buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, size_t(n));
      // Searches everything received so far, since the blank line after the header may be split
      // over two receives.
      size_t end = out.find("\r\n\r\n");
      if (need == std::string::npos && end != std::string::npos) {
        size_t at = out.find("Content-Length: ");
        // The 4 steps over the blank line and the 16 over the text "Content-Length: ". With the
        // header ending at 100 and a length of 12, need is 116. Without a length the answer ends
        // at 104. A match after the header belongs to the body and is not used.
        need = end + 4 + (at != std::string::npos && at < end ? std::stoul(out.substr(at + 16)) : 0);
      }
    }
    return out;
  }
  // Everything until the server closes the connection (or 5 seconds pass without a byte).
  std::string readAll(bool* closed) {
    std::string out;
    char buf[65536];
    for (;;) {
      // Kept apart from the count, because a read that fails and a wait that runs out both leave n
      // negative, and only the second means that the connection is still open.
      bool ready = platform::WaitReadable(fd, 5000);
      long n = ready ? platform::ReadSocket(fd, buf, sizeof buf) : -1;
      if (n <= 0) {
        // A reset by the server counts as closed too; only a time-out does not.
        *closed = ready;
        return out;
      }
      out.append(buf, size_t(n));
    }
  }
};

TEST(HttpServer, IdleKeepAliveConnectionsNeverHoldUpNewRequests) {
  Served s;
  std::string ping = "POST /api/ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) + "\r\nX-VORA-Token: " + s.app->token() +
                     "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  // Holding the connections here keeps them open until the end of the test, each having had one
  // request answered.
  std::vector<std::unique_ptr<Conn>> idle;
  for (int i = 0; i < 40; i++) {  // far more than any fixed pool
    idle.push_back(std::make_unique<Conn>(s.port()));
    idle.back()->send(ping);
    // Waiting for the answer makes sure that the server is done with the request and the
    // connection is idle before the next one is opened.
    ASSERT_NE(idle.back()->readSome().find("200 OK"), std::string::npos);
  }
  auto started = std::chrono::steady_clock::now();
  auto c = s.client();
  auto r = c.Post("/api/ping", s.auth(), "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(HttpServer, RequestsRunSideBySideAndAGoneClientCancelsItsRequest) {
  // Both promises are declared before the server, so they are destroyed after it and the handler
  // cannot outlive them. Each can be set only once, so the route may be requested only once.
  std::promise<void> entered;
  std::promise<bool> cancelled;
  Served s([&](Router& r) {
    r.Reg("test/wait", [&](Request& q) -> Result<Json> {
      entered.set_value();
      // Sleep returns false when it is cut short. Its 20 seconds are longer than the 5 seconds the
      // test waits below, so a handler that slept its full time would fail the test.
      bool ended = q.ctx.Sleep(20s) == false;
      cancelled.set_value(ended && q.ctx.Done());
      return Json{{"ok", true}};
    });
  });
  Conn slow(s.port());
  slow.send("POST /api/test/wait HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) + "\r\nX-VORA-Token: " + s.app->token() +
            "\r\nContent-Length: 2\r\n\r\n{}");
  // The handler is known to be running from here on, so the ping that follows really overlaps with
  // it.
  ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);
  auto c = s.client();
  auto r = c.Post("/api/ping", s.auth(), "{}", "application/json");  // answered while the other waits
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // Hanging up is the only sign the server gets that the client is gone.
  slow.close();
  auto f = cancelled.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(f.get());
}

// Requests as any page or program on the machine may send them, read strictly and answered at
// once: the header is limited, framing that two readers could read apart is refused and the
// connection closed, and the host and the token are checked before a byte of the body is read.
TEST(HttpServer, ReadsRequestsStrictlyAndChecksBeforeTheBody) {
  Served s(testRoutes);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(s.port()) + "\r\n";
  const std::string tok = "X-VORA-Token: " + s.app->token() + "\r\n";
  std::string manyFields;
  // 101 fields, which come on top of the Host line in the request.
  for (int i = 0; i < 101; i++) manyFields += "X-F" + std::to_string(i) + ": 1\r\n";
  struct Case {
    std::string label, request;
    const char* status;  // the start of the answer
    std::string part;    // in the answer
    // Also decides how the answer is read, since only readAll can tell whether the server hung up.
    bool closes;         // the server closes the connection after answering
  } cases[] = {
      {"POST without a length has an empty body", "POST /api/test/echo HTTP/1.1\r\n" + host + tok + "\r\n",
       "HTTP/1.1 400", "bad request: ", false},
      {"a chunked body", "POST /api/test/echo HTTP/1.1\r\n" + host + tok +
       "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"nam\r\n9\r\ne\":\"ok\"}\r\n0\r\n\r\n",
       "HTTP/1.1 200", "\"name\":\"ok\"", false},
      {"a made-up method without the token", "BREW /api/ping HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 403",
       "forbidden", false},
      {"a made-up method with the token", "BREW /api/ping HTTP/1.1\r\n" + host + tok + "\r\n", "HTTP/1.1 405",
       "{\"error\":\"method not allowed\"}", false},
      {"1 GiB announced without the token", "POST /api/ping HTTP/1.1\r\n" + host +
       "Content-Length: 1073741824\r\n\r\n{}", "HTTP/1.1 403", "forbidden", true},
      {"1 GiB announced with the token", "POST /api/ping HTTP/1.1\r\n" + host + tok +
       "Content-Length: 1073741824\r\n\r\n{}", "HTTP/1.1 413", "too large", true},
      {"a compressed body", "POST /api/ping HTTP/1.1\r\n" + host + tok +
       "Content-Encoding: gzip\r\nContent-Length: 2\r\n\r\n{}", "HTTP/1.1 415", "compressed", true},
      {"length and chunked", "POST /api/ping HTTP/1.1\r\n" + host + tok +
       "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 400", "", true},
      {"two different lengths", "POST /api/ping HTTP/1.1\r\n" + host + tok +
       "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{} ", "HTTP/1.1 400", "", true},
      {"a malformed length", "POST /api/ping HTTP/1.1\r\n" + host + tok + "Content-Length: +2\r\n\r\n{}",
       "HTTP/1.1 400", "", true},
      {"a coding other than chunked", "POST /api/ping HTTP/1.1\r\n" + host + tok +
       "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 501", "", true},
      {"too many header fields", "GET /style.css HTTP/1.1\r\n" + host + manyFields + "\r\n", "HTTP/1.1 431", "",
       true},
      {"a page of another site (DNS rebinding)", "GET /style.css HTTP/1.1\r\nHost: evil.example:" +
       std::to_string(s.port()) + "\r\n\r\n", "HTTP/1.1 421", "", false},
      {"another port", "GET /style.css HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", "HTTP/1.1 421", "", false},
      {"no host", "GET /style.css HTTP/1.0\r\n\r\n", "HTTP/1.1 421", "", true},
      {"localhost with the port", "GET /style.css HTTP/1.1\r\nHost: LocalHost:" + std::to_string(s.port()) +
       "\r\n\r\n", "HTTP/1.1 200", "", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    Conn conn(s.port());
    conn.send(c.request);
    // Reading to the end is kept for the rows that close. On a connection that stays open it would
    // wait 5 seconds for bytes that do not come.
    if (c.closes) {
      bool closed = false;
      std::string answer = conn.readAll(&closed);
      EXPECT_TRUE(answer.starts_with(c.status)) << answer;
      EXPECT_NE(answer.find(c.part), std::string::npos) << answer;
      EXPECT_TRUE(closed);
      continue;
    }
    std::string answer = conn.readAnswer();
    EXPECT_TRUE(answer.starts_with(c.status)) << answer;
    EXPECT_NE(answer.find(c.part), std::string::npos) << answer;
    // The connection still serves the next request.
    conn.send("POST /api/ping HTTP/1.1\r\n" + host + tok + "Content-Length: 2\r\n\r\n{}");
    EXPECT_TRUE(conn.readAnswer().starts_with("HTTP/1.1 200")) << "after " << c.label;
  }
}

// Connections wait in the system's queue until they are accepted; a queue of a handful turns a
// burst of page requests into retries measured in seconds.
TEST(HttpServer, ListensWithTheSystemsLargestQueue) {
  HttpServer srv([](const httplib::Request&, httplib::Response&, const base::Ctx&) {});
  // Port 0 lets the system pick a free port, which Port() then reports.
  ASSERT_TRUE(srv.Listen("127.0.0.1", 0));  // listening, but accepting nothing yet
  // Each thread writes only its own element, so the vector needs no lock. The joins below come
  // before the results are read.
  std::vector<platform::Socket> fds(64, -1);
  std::vector<std::thread> dialers;
  for (int i = 0; i < 64; i++) dialers.emplace_back([&, i] { fds[i] = platform::ConnectLoopback(srv.Port()); });
  for (auto& t : dialers) t.join();
  int connected = 0;
  for (auto fd : fds) {
    if (fd != -1) connected++;
    platform::CloseSocket(fd);
  }
  // All 64 have to connect although nothing accepts them, so they can only be waiting in the
  // queue.
  EXPECT_EQ(connected, 64);
}

}  // namespace
}  // namespace lumeo::server

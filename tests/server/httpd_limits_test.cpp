// The limits of a server that outsiders reach: the connections it serves at once, in all and from
// one peer address (a connection over them is answered 503 at once and closed), and the deadline of
// a whole request, header and body.
#include <gtest/gtest.h>

#include "platform/httplib.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/socket.h"
#include "server/httpd.h"

namespace lumeo::server {
namespace {

using namespace std::chrono_literals;

// A connection made by hand from a chosen address of the loopback network.
struct Raw {
  platform::Socket fd;
  Raw(int port, const std::string& from) : fd(platform::ConnectLoopback(port, from)) {}
  ~Raw() { close(); }
  void close() {
    if (fd != -1) platform::CloseSocket(fd);
    fd = -1;
  }
  bool send(std::string_view d) { return platform::WriteSocket(fd, d.data(), d.size()) == long(d.size()); }
  // What the server sends until it closes the connection; closed tells whether it did within 10 s.
  std::string untilClosed(bool* closed) {
    std::string out;
    char buf[4096];
    auto until = std::chrono::steady_clock::now() + 10s;
    *closed = false;
    while (std::chrono::steady_clock::now() < until) {
      if (!platform::WaitReadable(fd, 100)) continue;
      long n = platform::ReadSocket(fd, buf, sizeof buf);
      if (n <= 0) {
        *closed = true;
        break;
      }
      out.append(buf, size_t(n));
    }
    return out;
  }
};

constexpr std::string_view kGet = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

struct Limited {
  std::atomic<int> handled{0};
  HttpServer srv{[this](const httplib::Request&, httplib::Response& res, const base::Ctx&) {
    handled++;
    res.status = 200;
    res.set_content("ok", "text/plain");
  }};
  std::thread loop;
  explicit Limited(HttpServer::Limits l) {
    srv.SetLimits(std::move(l));
    if (!srv.Listen("127.0.0.1", 0)) throw std::runtime_error("cannot listen");
    loop = std::thread([this] { (void)srv.Run(); });
  }
  ~Limited() {
    srv.Close();
    loop.join();
  }
  int port() const { return srv.Port(); }
  // One request from an address; its answer, or "" when there was none.
  std::string get(const std::string& from) {
    Raw r(port(), from);
    bool closed = false;
    return r.send(kGet) ? r.untilClosed(&closed) : "";
  }
};

TEST(HttpServerLimits, ConnectionsOverALimitAreAnswered503AtOnce) {
  HttpServer::Limits l;
  l.connections = 4;
  l.perAddress = 2;
  l.busyBody = "{\"error\":\"busy\"}";
  l.busyType = "application/json";
  Limited s(l);
  // Two connections of one address that send nothing hold that address's share.
  auto a1 = std::make_unique<Raw>(s.port(), "127.0.0.1");
  Raw a2(s.port(), "127.0.0.1");
  bool closed = false;
  Raw a3(s.port(), "127.0.0.1");
  std::string busy = a3.untilClosed(&closed);
  EXPECT_TRUE(busy.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << busy;
  EXPECT_NE(busy.find("Content-Type: application/json\r\n"), std::string::npos) << busy;
  EXPECT_TRUE(busy.ends_with("\r\n\r\n{\"error\":\"busy\"}")) << busy;
  EXPECT_TRUE(closed);
  // Two more addresses fill the server.
  Raw b1(s.port(), "127.0.0.2"), c1(s.port(), "127.0.0.4");
  EXPECT_TRUE(s.get("127.0.0.3").starts_with("HTTP/1.1 503")) << "over the limit in all";
  // The held connections are served as usual, and once some go, another address is served.
  ASSERT_TRUE(b1.send(kGet));
  EXPECT_NE(b1.untilClosed(&closed).find("HTTP/1.1 200 OK"), std::string::npos);
  a1.reset();
  std::string answer;
  for (int i = 0; i < 50 && !answer.starts_with("HTTP/1.1 200"); i++) {
    answer = s.get("127.0.0.3");
    if (!answer.starts_with("HTTP/1.1 200")) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
}

TEST(HttpServerLimits, AWholeRequestHasADeadline) {
  HttpServer::Limits l;
  l.request = 1s;
  Limited s(l);
  s.srv.SetHeaderTime(30s);
  // A header and a body that keep coming, a little at a time, are cut off at the deadline
  // although neither waits long for its next byte; nothing is answered.
  struct Case {
    const char* label;
    std::string start, drip;
  } cases[] = {
      {"header", "GET / HTTP/1.1\r\nHost: x\r\n", "X-Drip: 1\r\n"},
      {"body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n", "x"},
  };
  for (const Case& c : cases) {
    Raw r(s.port(), "127.0.0.1");
    ASSERT_TRUE(r.send(c.start)) << c.label;
    std::atomic<bool> done{false};
    std::thread drip([&] {
      for (int i = 0; i < 50 && !done; i++) {
        if (!r.send(c.drip)) break;
        std::this_thread::sleep_for(100ms);
      }
    });
    bool closed = false;
    std::string got = r.untilClosed(&closed);
    done = true;
    drip.join();
    EXPECT_TRUE(closed) << c.label;
    EXPECT_EQ(got, "") << c.label;
  }
  EXPECT_EQ(s.handled, 0);
  EXPECT_NE(s.get("127.0.0.1").find("HTTP/1.1 200 OK"), std::string::npos);
}

}  // namespace
}  // namespace lumeo::server

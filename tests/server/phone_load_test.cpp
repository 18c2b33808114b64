// The phone server under attack, as an outsider would try it: the program run with --phone as the
// task runs it, with a low open-file limit, against 2,000 connections from two addresses that send
// nothing, a request line and a Host header only, or a body a byte at a time; meanwhile a phone on
// a third address signs in and fetches a statement. This is a tool of the tests, not a timed test:
// it checks what is answered, that every attacking connection is answered 503 or cut off, and that
// the process lives on with its threads within the connection limit, and prints the process's
// memory and threads for the record. And an accept that keeps failing never stops a server that
// keeps accepting.
#include <gtest/gtest.h>

#include "platform/httplib.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "agent/agent.h"
#include "base/strings.h"
#include "config/config.h"
#include "platform/socket.h"
#include "server/httpd.h"
#include "server/phone.h"
#include "server/twostep.h"
#include "support/sqlstandin.h"
#include "support/temp_env.h"
#include "totp/totp.h"

namespace lumeo::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kOpenFiles = 256;
constexpr int kAttackers = 2000;
constexpr const char* kSecret = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";

// The main program with --phone under its own open-file limit, ended with the value.
class PhoneProcess {
 public:
  PhoneProcess(int port, int openFiles) {
    std::string p = std::to_string(port);
    pid_ = ::fork();
    if (pid_ == 0) {
      rlimit l{rlim_t(openFiles), rlim_t(openFiles)};
      ::setrlimit(RLIMIT_NOFILE, &l);
      ::execl(VORALUMEO_EXE, VORALUMEO_EXE, "--phone", "--port", p.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~PhoneProcess() {
    if (pid_ <= 0 || !alive()) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100 && alive(); i++) std::this_thread::sleep_for(100ms);
    if (alive()) ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool alive() {
    if (exited_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    exited_ = true;
    return false;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

// VmRSS, VmHWM (kB) and Threads of a process.
std::map<std::string, long> procStatus(pid_t pid) {
  std::map<std::string, long> out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    for (const char* key : {"VmRSS", "VmHWM", "Threads"})
      if (line.starts_with(std::string(key) + ":")) out[key] = std::stol(line.substr(std::strlen(key) + 1));
  }
  return out;
}

struct Answer {
  int status = 0;
  std::string headers, body;
};

// One request with Connection: close from a chosen loopback address, read to its end.
Answer request(int port, const std::string& from, const std::string& method, const std::string& target,
               const std::string& body = "", const std::string& extra = "") {
  Answer a;
  platform::Socket s = platform::ConnectLoopback(port, from);
  if (s < 0) return a;
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra +
                    (body.empty() ? "" : "Content-Type: application/json\r\n") +
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  (void)platform::WriteSocket(s, req.data(), req.size());
  std::string all;
  char buf[65536];
  auto until = Clock::now() + 120s;
  while (Clock::now() < until) {
    if (!platform::WaitReadable(s, 200)) continue;
    long n = platform::ReadSocket(s, buf, sizeof buf);
    if (n <= 0) break;
    all.append(buf, size_t(n));
  }
  platform::CloseSocket(s);
  size_t end = all.find("\r\n\r\n");
  if (!all.starts_with("HTTP/1.1 ") || end == std::string::npos) return a;
  a.status = std::stoi(all.substr(9, 3));
  a.headers = all.substr(0, end);
  a.body = all.substr(end + 4);
  return a;
}

Json jsonOf(const Answer& a) { return base::ParseJson(a.body).value_or(Json()); }

// The phone's own log lines.
std::string phoneLog(const lumeo::testing::TestFolders& f) {
  std::string all;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(f.dataDir() / "logs", ec)) {
    if (!e.path().filename().string().starts_with("phone-")) continue;
    std::ifstream in(e.path());
    std::stringstream s;
    s << in.rdbuf();
    all += s.str();
  }
  return all;
}

TEST(PhoneUnderAttack, ServesAPhoneAndLivesOn) {
  lumeo::testing::TestFolders f;
  auto si = testsupport::FindStandIn();
  ASSERT_TRUE(si);
  // The background connection the task's program opens, in hosted mode in this test's folder.
  config::Profile p;
  p.Name = "Head office";
  p.Server = si->host;
  p.Port = si->port;
  p.Auth = "sql";
  p.User = si->login;
  p.Encrypt = "disable";
  p.System = "klipboard";
  p.Mode = "hosted";
  p.HostedFolder = (f.tmp / "hosted").string();
  p.PasswordEnc = config::EncryptSecret(si->password).value();
  {
    config::Config c = config::Load();
    c.Put(p);
    c.AgentProfile = p.Name;
    ASSERT_TRUE(c.Save());
    auto conn = agent::Open(base::Ctx::Background().WithTimeout(120s));
    ASSERT_TRUE(conn) << conn.error().text();
    auto cx = base::Ctx::Background().WithTimeout(60s);
    ASSERT_TRUE((*conn)->SetSettings(cx, {{"Phone.Enabled", "1"}}));
    clientSettings rw(**conn);
    twoStepRec rec;
    rec.On = true;
    rec.Secret = kSecret;
    ASSERT_TRUE(saveTwoStep(cx, rw, "anna", rec));
    (*conn)->Close();
  }

  // The attacker's side needs a descriptor per connection.
  rlimit mine{};
  ::getrlimit(RLIMIT_NOFILE, &mine);
  if (mine.rlim_cur < rlim_t(kAttackers + 200)) {
    mine.rlim_cur = std::min<rlim_t>(mine.rlim_max, kAttackers + 200);
    ::setrlimit(RLIMIT_NOFILE, &mine);
  }
  const int attackers = int(std::min<rlim_t>(kAttackers, mine.rlim_cur - 200));

  int port = platform::FreeLoopbackPort();
  PhoneProcess phone(port, kOpenFiles);
  auto started = Clock::now();
  bool up = false;
  while (!up && Clock::now() - started < 150s && phone.alive()) {
    platform::Socket s = platform::ConnectLoopback(port);
    up = s >= 0;
    platform::CloseSocket(s);
    if (!up) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(up) << "the phone server did not start:\n" << phoneLog(f);
  auto before = procStatus(phone.pid());
  phoneLimits limits = phoneConnLimits(kOpenFiles);

  // The attack: a third send nothing, a third a request line and a Host header only, a third a
  // body a byte at a time.
  struct Attacker {
    platform::Socket fd = -1;
    int kind = 0;
    bool busy = false, cut = false;
  };
  std::vector<Attacker> att(static_cast<size_t>(attackers));
  const std::string slowHead = "GET /api/phone/companies HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string slowBody =
      "POST /api/phone/signin HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
      "4000\r\n\r\n{";
  auto attackStart = Clock::now();
  for (int i = 0; i < attackers; i++) {
    Attacker& a = att[size_t(i)];
    a.kind = i % 3;
    a.fd = platform::ConnectLoopback(port, i % 2 ? "127.0.0.1" : "127.0.0.2");
    ASSERT_GE(a.fd, 0) << i;
    if (a.kind == 1) (void)platform::WriteSocket(a.fd, slowHead.data(), slowHead.size());
    if (a.kind == 2) (void)platform::WriteSocket(a.fd, slowBody.data(), slowBody.size());
  }
  // Watches the attacking connections: a 503 or the server's close ends each.
  auto watch = [&] {
    std::vector<pollfd> fds;
    std::vector<size_t> which;
    for (size_t i = 0; i < att.size(); i++)
      if (!att[i].cut) {
        fds.push_back({int(att[i].fd), POLLIN, 0});
        which.push_back(i);
      }
    if (fds.empty() || ::poll(fds.data(), fds.size(), 0) <= 0) return;
    for (size_t k = 0; k < fds.size(); k++) {
      if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Attacker& a = att[which[k]];
      char buf[4096];
      long n = platform::ReadSocket(a.fd, buf, sizeof buf);
      if (n > 0 && std::string_view(buf, size_t(n)).starts_with("HTTP/1.1 503")) a.busy = true;
      if (n <= 0) a.cut = true;
    }
  };
  long peakThreads = 0;
  auto sample = [&] {
    peakThreads = std::max(peakThreads, procStatus(phone.pid())["Threads"]);
    watch();
  };
  std::this_thread::sleep_for(1s);
  sample();

  // The phone, meanwhile: signs in with password and code and fetches this month's statement.
  const std::string phoneIp = "127.0.0.3";
  const std::string creds = R"({"user":"anna","password":"anna.ledger")";
  Answer a = request(port, phoneIp, "POST", "/api/phone/signin", creds + "}");
  EXPECT_EQ(a.status, 200) << a.headers << a.body;
  EXPECT_EQ(jsonOf(a), Json({{"need", "code"}}));
  std::string code = *totp::At(kSecret, totp::StepOf(base::Now()));
  a = request(port, phoneIp, "POST", "/api/phone/signin", creds + R"(,"code":")" + code + "\"}");
  ASSERT_EQ(a.status, 200) << a.headers << a.body;
  std::string token = jsonOf(a).value("token", "");
  ASSERT_EQ(token.size(), 48u);
  const std::string bearer = "Authorization: Bearer " + token + "\r\n";
  a = request(port, phoneIp, "GET", "/api/phone/report?db=paldbDEMO1&kind=IS_KLIP", "", bearer);
  EXPECT_EQ(a.status, 200) << a.headers;
  EXPECT_TRUE(a.body.starts_with("%PDF-"));
  auto served = Clock::now();
  sample();

  // The attack goes on, the bodies a byte every two seconds, until the server has answered or cut
  // off every connection: the slow ones at their deadlines, the idle ones after the keep-alive time.
  size_t cutOff = 0, busy = 0;
  while (Clock::now() - attackStart < 60s) {
    for (Attacker& x : att)
      if (x.kind == 2 && !x.cut && !x.busy) (void)platform::WriteSocket(x.fd, "1", 1);
    for (int i = 0; i < 4; i++) {
      std::this_thread::sleep_for(500ms);
      sample();
    }
    cutOff = busy = 0;
    for (const Attacker& x : att) {
      if (x.busy) busy++;
      else if (x.cut) cutOff++;
    }
    if (busy + cutOff == att.size()) break;
  }
  auto during = procStatus(phone.pid());
  EXPECT_EQ(busy + cutOff, att.size()) << busy << " answered 503, " << cutOff << " cut off";
  // Two addresses: at most their shares were served at once; everyone else was turned away at once.
  EXPECT_LE(cutOff, 2 * limits.perAddress);
  EXPECT_GE(busy, att.size() - 2 * limits.perAddress);
  EXPECT_LE(peakThreads, long(limits.connections) + 40) << "threads beyond the connection limit";
  for (Attacker& x : att) platform::CloseSocket(x.fd);

  // The process lives and serves on.
  ASSERT_TRUE(phone.alive()) << phoneLog(f);
  a = request(port, phoneIp, "GET", "/api/phone/companies", "", bearer);
  EXPECT_EQ(a.status, 200) << a.body;
  auto after = procStatus(phone.pid());
  std::string log = phoneLog(f);
  EXPECT_NE(log.find("phone access listening on 127.0.0.1:" + std::to_string(port)), std::string::npos) << log;
  EXPECT_EQ(log.find("stopped"), std::string::npos) << log;

  auto secs = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  std::printf(
      "phone server under attack (open-file limit %d; %zu connections at most, %zu per address):\n"
      "  %d attacking connections: %zu answered 503 at once, %zu served and cut off by the server within %.0f s\n"
      "  the phone signed in and had its statement %.1f s into the attack\n"
      "  memory (VmRSS): %ld kB before, %ld kB during, %ld kB after; peak (VmHWM) %ld kB; threads at most %ld\n",
      kOpenFiles, limits.connections, limits.perAddress, attackers, busy, cutOff, secs(Clock::now() - attackStart),
      secs(served - attackStart), before["VmRSS"], during["VmRSS"], after["VmRSS"], after["VmHWM"], peakThreads);
}

// Out of descriptors, accept fails again and again; a server that keeps accepting waits it out and
// serves the connections that waited.
TEST(HttpServerLimits, AcceptFailuresNeverStopAServerThatKeepsAccepting) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' own checks need descriptors (they read memory through a pipe), so with none
  // left they report objects they cannot read as broken.
  GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  HttpServer srv([](const httplib::Request&, httplib::Response& res, const base::Ctx&) {
    res.status = 200;
    res.set_content("ok", "text/plain");
  });
  HttpServer::Limits l;
  l.keepAccepting = true;
  srv.SetLimits(l);
  ASSERT_TRUE(srv.Listen("127.0.0.1", 0));
  std::atomic<bool> ended{false};
  std::thread loop([&] {
    (void)srv.Run();
    ended = true;
  });

  rlimit old{};
  ::getrlimit(RLIMIT_NOFILE, &old);
  size_t open = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) (void)e, open++;
  rlimit low = old;
  low.rlim_cur = rlim_t(open + 16);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // Every free descriptor taken but one, which the client's socket takes: the server has none.
  std::vector<int> taken;
  for (int fd; (fd = ::dup(0)) >= 0;) taken.push_back(fd);
  ASSERT_FALSE(taken.empty());
  ::close(taken.back());
  taken.pop_back();
  platform::Socket c = platform::ConnectLoopback(srv.Port());
  ASSERT_GE(c, 0);
  const std::string get = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(platform::WriteSocket(c, get.data(), get.size()), long(get.size()));
  std::this_thread::sleep_for(3s);  // well past a hundred failed accepts in a row at the old pace
  for (int fd : taken) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_FALSE(ended) << "the server stopped";

  std::string got;
  char buf[4096];
  for (auto until = Clock::now() + 10s; Clock::now() < until;) {
    if (!platform::WaitReadable(c, 100)) continue;
    long n = platform::ReadSocket(c, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  platform::CloseSocket(c);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK")) << got;
  srv.Close();
  loop.join();
}

}  // namespace
}  // namespace lumeo::server

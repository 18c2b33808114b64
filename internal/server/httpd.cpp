#include "server/httpd.h"

#include "platform/httplib.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "base/strings.h"
#include "platform/socket.h"

namespace lumeo::server {
namespace {

using platform::Socket;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kHeaderTime = 30s;          // reading a request's header
constexpr int kBodyIdleMs = 30'000;        // no byte of a body for this long ends the connection
constexpr int kKeepAliveMs = 30'000;       // an idle connection is closed after this
constexpr size_t kKeepAliveRequests = 1000;
constexpr int kWatchMs = 100;              // how often closing and gone clients are checked
constexpr size_t kMaxRequestLine = 8192;
constexpr size_t kMaxChunkLine = 1024;
constexpr auto kAcceptReport = std::chrono::minutes(1);  // accept failures are logged at most this often
constexpr auto kAcceptBackoff = 1000ms;                  // the longest wait after a failed accept

// A token character of HTTP (method and field names).
bool tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!tchar(c)) return false;
  return true;
}

std::string_view trimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

const char* reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return status < 400 ? "OK" : "Error";
  }
}

// The bytes of one connection, read through a buffer.
class Wire {
 public:
  Wire(Socket s, const std::atomic<bool>& closing) : s_(s), closing_(closing) {}

  enum class Got { Line, TooLong, Failed };
  // One line without its line end (CRLF, or a bare LF) of at most max bytes, read before the
  // deadline.
  Got line(std::string& out, size_t max, Steady::time_point deadline) {
    out.clear();
    for (;;) {
      size_t lf = buf_.find('\n', pos_);
      size_t end = lf == std::string::npos ? buf_.size() : lf;
      if (end - pos_ > max + 1) return Got::TooLong;
      if (lf != std::string::npos) {
        out.assign(buf_, pos_, lf - pos_);
        pos_ = lf + 1;
        if (!out.empty() && out.back() == '\r') out.pop_back();
        return Got::Line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
      if (left <= 0) return Got::Failed;
      if (!fill(int(std::min<long long>(left, kWatchMs))) && failed_) return Got::Failed;
    }
  }

  // Appends exactly n bytes to out; false when the client went quiet or away, or until passed.
  bool read(std::string& out, size_t n, Steady::time_point until) {
    while (n > 0) {
      if (pos_ == buf_.size()) {
        int waited = 0;
        while (!fill(kWatchMs)) {
          waited += kWatchMs;
          if (failed_ || closing_ || waited >= kBodyIdleMs || Steady::now() >= until) return false;
        }
      }
      size_t take = std::min(n, buf_.size() - pos_);
      out.append(buf_, pos_, take);
      pos_ += take;
      n -= take;
    }
    return true;
  }

  // Waits for the first byte of the next request, up to the keep-alive limit or the server's close.
  bool waitRequest() {
    if (pos_ < buf_.size()) return true;
    for (int waited = 0; waited < kKeepAliveMs && !closing_; waited += kWatchMs) {
      if (fill(kWatchMs)) return !closing_;
      if (failed_) return false;
    }
    return false;
  }

  bool write(std::string_view data) {
    while (!data.empty()) {
      if (!platform::WaitWritable(s_, -1)) return false;
      long n = platform::WriteSocket(s_, data.data(), data.size());
      if (n <= 0) return false;
      data.remove_prefix(size_t(n));
    }
    return true;
  }

 private:
  // Reads what has arrived; false when nothing came within timeoutMs (failed_ tells a closed or
  // broken connection from a quiet one).
  bool fill(int timeoutMs) {
    if (closing_) {
      failed_ = true;
      return false;
    }
    if (pos_ > 0 && pos_ == buf_.size()) {
      buf_.clear();
      pos_ = 0;
    }
    if (!platform::WaitReadable(s_, timeoutMs)) return false;
    char chunk[16384];
    long n = platform::ReadSocket(s_, chunk, sizeof chunk);
    if (n <= 0) {
      failed_ = true;
      return false;
    }
    buf_.append(chunk, size_t(n));
    return true;
  }

  Socket s_;
  const std::atomic<bool>& closing_;
  std::string buf_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// How a request's body is framed.
struct Framing {
  bool chunked = false;
  size_t length = 0;
};

}  // namespace

struct HttpServer::Impl {
  Handle handle;
  Admit admit;
  base::Ctx root = base::Ctx::Background();
  std::atomic<bool> closing{false};
  Socket listener = -1;
  int port = 0;
  std::chrono::steady_clock::duration headerTime = kHeaderTime;
  Limits limits;

  std::mutex mu;
  // Connections being served, in all and per peer address (counted from their accept).
  size_t active = 0;
  std::map<std::string, size_t> perAddress;
  std::set<Socket> connections;
  std::map<uint64_t, std::pair<Socket, base::Ctx>> running;
  uint64_t nextId = 1;
  std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> threads;

  Impl(Handle h, Admit a) : handle(std::move(h)), admit(std::move(a)) {}

  // Cancels the requests whose clients have gone.
  void watchGone() {
    std::vector<base::Ctx> gone;
    {
      std::lock_guard lock(mu);
      for (auto& [id, r] : running)
        if (platform::PeerClosed(r.first)) gone.push_back(r.second);
    }
    for (auto& c : gone) c.Cancel();
  }

  void reap() {
    for (auto it = threads.begin(); it != threads.end();) {
      if (*it->second) {
        it->first.join();
        it = threads.erase(it);
      } else {
        ++it;
      }
    }
  }

  void connection(Socket s) {
    {
      std::lock_guard lock(mu);
      connections.insert(s);
    }
    // Close may have come between the accept and the line above.
    if (closing) platform::ShutdownSocket(s);
    Wire w(s, closing);
    for (size_t left = kKeepAliveRequests; left > 0 && !closing; left--) {
      if (!w.waitRequest()) break;
      if (!request(s, w, left == 1)) break;
    }
    {
      std::lock_guard lock(mu);
      connections.erase(s);
    }
    // What the client still sends (the body of a refused request) is read and dropped for a
    // moment: closing with unread data would reset the connection and lose the answer.
    platform::ShutdownSend(s);
    size_t drained = 0;
    for (int waited = 0; waited < 500 && drained < (1u << 20) && !closing; waited += 50) {
      if (!platform::WaitReadable(s, 50)) continue;
      char chunk[16384];
      long n = platform::ReadSocket(s, chunk, sizeof chunk);
      if (n <= 0) break;
      drained += size_t(n);
    }
    platform::ShutdownSocket(s);
    platform::CloseSocket(s);
  }

  // Writes the answer; false when the connection is to be closed after it (or broke).
  bool respond(Wire& w, const httplib::Request& req, httplib::Response& res, bool close) {
    if (res.status < 0) res.status = 404;
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", res.status, reason(res.status));
    const bool noBody = res.status < 200 || res.status == 204 || res.status == 304;
    for (const auto& [k, v] : res.headers) {
      if (base::EqualFold(k, "Content-Length") || base::EqualFold(k, "Connection") ||
          base::EqualFold(k, "Transfer-Encoding"))
        continue;
      head += k + ": " + v + "\r\n";
    }
    if (!noBody) head += fmt::format("Content-Length: {}\r\n", res.body.size());
    head += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    // One write for the whole answer: no delay between its header and its body.
    if (!noBody && req.method != "HEAD") head += res.body;
    return w.write(head) && !close;
  }

  // A refusal of the server itself, in plain text; the connection closes when close is set.
  bool refuse(Wire& w, const httplib::Request& req, int status, std::string_view text, bool close) {
    httplib::Response res;
    res.status = status;
    res.set_content(std::string(text), "text/plain; charset=utf-8");
    return respond(w, req, res, close);
  }

  // Whether one more connection from ip may be served; counted when it may.
  bool admitConnection(const std::string& ip) {
    std::lock_guard lock(mu);
    if (limits.connections > 0 && active >= limits.connections) return false;
    auto it = perAddress.find(ip);
    if (limits.perAddress > 0 && it != perAddress.end() && it->second >= limits.perAddress) return false;
    active++;
    perAddress[ip]++;
    return true;
  }
  void connectionEnded(const std::string& ip) {
    std::lock_guard lock(mu);
    uncount(ip);
  }
  // Under mu.
  void uncount(const std::string& ip) {
    active--;
    if (auto it = perAddress.find(ip); it != perAddress.end() && --it->second == 0) perAddress.erase(it);
  }

  // The answer over a limit, written without waiting: a connection that does not take it at once
  // is closed all the same.
  void busy(Socket c) {
    std::string text = fmt::format(
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
        "Retry-After: 60\r\nConnection: close\r\n\r\n{}",
        limits.busyType, limits.busyBody.size(), limits.busyBody);
    if (platform::WaitWritable(c, 0)) (void)platform::WriteSocket(c, text.data(), text.size());
    platform::ShutdownSend(c);
    // What the client has sent already is taken, so that closing does not reset the connection
    // before the answer is read.
    char chunk[16384];
    if (platform::WaitReadable(c, 0)) (void)platform::ReadSocket(c, chunk, sizeof chunk);
    platform::CloseSocket(c);
  }

  // Reads, answers and serves one request; false when the connection is to be closed.
  bool request(Socket s, Wire& w, bool lastOnConnection) {
    const auto begun = Steady::now();
    // The whole request's end, when there is one; the header must come before it too.
    const auto end = limits.request > Steady::duration::zero() ? begun + limits.request : Steady::time_point::max();
    const auto deadline = std::min(begun + headerTime, end);
    httplib::Request req;
    std::string line;
    // A client may send empty lines between requests.
    for (int blank = 0;; blank++) {
      auto got = w.line(line, kMaxRequestLine, deadline);
      if (got == Wire::Got::TooLong) return refuse(w, req, 414, "the request line is too long", true);
      if (got == Wire::Got::Failed) return false;
      if (!line.empty()) break;
      if (blank > 8) return false;
    }
    // The request line: method, target and version, separated by one blank each.
    size_t sp1 = line.find(' '), sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos)
      return refuse(w, req, 400, "bad request", true);
    req.method = line.substr(0, sp1);
    req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    req.version = line.substr(sp2 + 1);
    if (!token(req.method) || req.target.empty() || req.target[0] != '/')
      return refuse(w, req, 400, "bad request", true);
    for (char c : req.target)
      if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return refuse(w, req, 400, "bad request", true);
    if (req.version != "HTTP/1.1" && req.version != "HTTP/1.0")
      return refuse(w, req, 505, "HTTP version not supported", true);

    // The header fields, counted and measured as they arrive.
    size_t fields = 0, bytes = 0;
    for (;;) {
      auto got = w.line(line, kMaxHeaderBytes, deadline);
      if (got == Wire::Got::Failed) return false;
      bytes += line.size() + 2;
      if (got == Wire::Got::TooLong || bytes > kMaxHeaderBytes)
        return refuse(w, req, 431, "the request header is too large", true);
      if (line.empty()) break;
      if (++fields > kMaxHeaderFields) return refuse(w, req, 431, "the request header has too many fields", true);
      size_t colon = line.find(':');
      // Folded lines and blanks before the colon are how two readers come to disagree.
      if (colon == std::string::npos || !token(std::string_view(line).substr(0, colon)))
        return refuse(w, req, 400, "bad request", true);
      std::string_view value = trimOws(std::string_view(line).substr(colon + 1));
      for (char c : value)
        if (c == '\r' || c == '\0') return refuse(w, req, 400, "bad request", true);
      req.headers.emplace(line.substr(0, colon), std::string(value));
    }

    size_t q = req.target.find('?');
    req.path = httplib::detail::decode_url(req.target.substr(0, q), false);
    if (q != std::string::npos) httplib::detail::parse_query_text(req.target.substr(q + 1), req.params);
    platform::SocketAddress(s, true, req.remote_addr, req.remote_port);
    platform::SocketAddress(s, false, req.local_addr, req.local_port);

    std::string connection = base::ToLower(req.get_header_value("Connection"));
    bool close = lastOnConnection || connection.find("close") != std::string::npos ||
                 (req.version == "HTTP/1.0" && connection.find("keep-alive") == std::string::npos);

    Framing f;
    const size_t te = req.get_header_value_count("Transfer-Encoding");
    const size_t cl = req.get_header_value_count("Content-Length");
    if (te > 0 && cl > 0) return refuse(w, req, 400, "bad request: Content-Length with Transfer-Encoding", true);
    if (te > 0) {
      std::string codings;
      for (size_t i = 0; i < te; i++) codings += (i ? "," : "") + req.get_header_value("Transfer-Encoding", i);
      if (req.version == "HTTP/1.0") return refuse(w, req, 400, "bad request: Transfer-Encoding in HTTP/1.0", true);
      if (!base::EqualFold(trimOws(codings), "chunked"))
        return refuse(w, req, 501, "transfer codings other than chunked are not accepted", true);
      f.chunked = true;
    }
    if (cl > 0) {
      std::optional<unsigned long long> length;
      for (size_t i = 0; i < cl; i++) {
        std::string all = req.get_header_value("Content-Length", i);
        for (std::string_view part : base::Split(all, ",")) {
          part = trimOws(part);
          unsigned long long v = 0;
          auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
          bool digits = !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
          if (!digits || ec != std::errc() || end != part.data() + part.size() || (length && *length != v))
            return refuse(w, req, 400, "bad request: Content-Length", true);
          length = v;
        }
      }
      if (!length || *length > SIZE_MAX / 2) return refuse(w, req, 400, "bad request: Content-Length", true);
      f.length = size_t(*length);
    }
    const bool hasBody = f.chunked || f.length > 0;
    for (size_t i = 0; i < req.get_header_value_count("Content-Encoding"); i++) {
      if (!base::EqualFold(trimOws(req.get_header_value("Content-Encoding", i)), "identity"))
        return refuse(w, req, 415, "compressed request bodies are not accepted", true);
    }

    httplib::Response res;
    std::optional<size_t> cap = admit ? admit(req, res) : std::optional<size_t>(kDefaultMaxBody);
    // A refused request's body is never read, so the connection cannot carry another request.
    if (!cap) return respond(w, req, res, close || hasBody);
    if (f.length > *cap) return refuse(w, req, 413, "the request body is too large", true);
    if (hasBody && base::EqualFold(req.get_header_value("Expect"), "100-continue") &&
        !w.write("HTTP/1.1 100 Continue\r\n\r\n"))
      return false;
    if (f.chunked) {
      if (!readChunked(w, req.body, *cap, end)) {
        if (Steady::now() >= end) return false;
        return refuse(w, req, 413, "the request body is too large or damaged", true);
      }
    } else if (f.length > 0) {
      req.body.reserve(f.length);
      if (!w.read(req.body, f.length, end)) return false;
    }

    base::Ctx ctx = root.WithCancel();
    uint64_t id;
    {
      std::lock_guard lock(mu);
      id = nextId++;
      running.emplace(id, std::make_pair(s, ctx));
    }
    try {
      handle(req, res, ctx);
    } catch (...) {
      res = httplib::Response();
      res.status = 500;
      res.set_content("internal error", "text/plain; charset=utf-8");
    }
    {
      std::lock_guard lock(mu);
      running.erase(id);
    }
    return respond(w, req, res, close);
  }

  // A chunked body of at most cap bytes, read before end; false when it is larger, malformed or cut
  // off.
  bool readChunked(Wire& w, std::string& body, size_t cap, Steady::time_point until) {
    std::string line;
    auto deadline = [until] { return std::min(until, Steady::now() + std::chrono::milliseconds(kBodyIdleMs)); };
    for (;;) {
      if (w.line(line, kMaxChunkLine, deadline()) != Wire::Got::Line) return false;
      std::string_view sizeText = trimOws(std::string_view(line).substr(0, line.find(';')));
      size_t size = 0;
      auto [end, ec] = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size, 16);
      if (sizeText.empty() || ec != std::errc() || end != sizeText.data() + sizeText.size()) return false;
      if (size == 0) break;
      if (size > cap - body.size()) return false;
      if (!w.read(body, size, until)) return false;
      if (w.line(line, 0, deadline()) != Wire::Got::Line || !line.empty()) return false;
    }
    // Trailer fields are read and dropped, within the header's limits.
    size_t bytes = 0;
    for (size_t fields = 0;; fields++) {
      if (w.line(line, kMaxHeaderBytes, deadline()) != Wire::Got::Line) return false;
      bytes += line.size();
      if (line.empty()) return true;
      if (fields >= kMaxHeaderFields || bytes > kMaxHeaderBytes) return false;
    }
  }
};

HttpServer::HttpServer(Handle handle, Admit admit)
    : impl_(std::make_unique<Impl>(std::move(handle), std::move(admit))) {}

void HttpServer::SetHeaderTime(std::chrono::steady_clock::duration d) { impl_->headerTime = d; }

void HttpServer::SetLimits(Limits l) { impl_->limits = std::move(l); }

HttpServer::~HttpServer() {
  Close();
  platform::CloseSocket(impl_->listener);
}

base::Status HttpServer::Listen(const std::string& host, int port) {
  if (impl_->listener >= 0) return base::Err("the server is already listening");
  int bound = 0;
  Socket s = platform::ListenTCP(host, port, &bound);
  if (s < 0) {
    if (port == 0) return base::Fail("could not listen on {}: {}", host, platform::SocketErrorText());
    return base::Fail("could not listen on {}:{}: {}", host, port, platform::SocketErrorText());
  }
  impl_->listener = s;
  impl_->port = bound;
  return {};
}

int HttpServer::Port() const { return impl_->port; }

base::Status HttpServer::Run() {
  Impl& m = *impl_;
  if (m.listener < 0) return base::Err("the server is not listening");
  int failures = 0;
  // Failures since the last line of the log, and when that was written.
  int unreported = 0;
  std::optional<Steady::time_point> reported;
  base::Status result;
  while (!m.closing) {
    m.watchGone();
    if (!platform::WaitReadable(m.listener, kWatchMs)) continue;
    Socket c = platform::AcceptSocket(m.listener);
    if (c < 0) {
      failures++;
      if (m.limits.keepAccepting) {
        std::string why = platform::SocketErrorText();
        unreported++;
        if (!reported || Steady::now() - *reported >= kAcceptReport) {
          base::Logf("the server could not accept a connection: {} ({} times since the last report)", why, unreported);
          reported = Steady::now();
          unreported = 0;
        }
        // Waits longer the longer it lasts, so that a queue the server cannot take keeps it busy.
        auto wait = std::min<Steady::duration>(10ms * (1 << std::min(failures, 7)), kAcceptBackoff);
        for (auto until = Steady::now() + wait; !m.closing && Steady::now() < until;)
          std::this_thread::sleep_for(std::min<Steady::duration>(until - Steady::now(), 100ms));
        continue;
      }
      // Running out of descriptors passes; a listener that keeps failing has stopped.
      if (failures > 100) {
        result = base::Err("the server stopped accepting connections");
        break;
      }
      std::this_thread::sleep_for(10ms);
      continue;
    }
    failures = 0;
    std::string ip;
    int peerPort = 0;
    platform::SocketAddress(c, true, ip, peerPort);
    if (!m.admitConnection(ip)) {
      m.busy(c);
      continue;
    }
    std::lock_guard lock(m.mu);
    m.reap();
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      m.threads.emplace_back(std::thread([&m, c, done, ip] {
                               m.connection(c);
                               m.connectionEnded(ip);
                               *done = true;
                             }),
                             done);
    } catch (const std::system_error&) {
      // No thread to be had: the connection is turned away like one over the limit.
      m.uncount(ip);
      m.busy(c);
    }
  }
  m.closing = true;
  platform::CloseSocket(m.listener);
  m.listener = -1;
  std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> all;
  {
    std::lock_guard lock(m.mu);
    for (Socket s : m.connections) platform::ShutdownSocket(s);
    all.swap(m.threads);
  }
  m.root.Cancel();
  for (auto& t : all) t.first.join();
  return result;
}

void HttpServer::Close() {
  if (!impl_) return;
  impl_->closing = true;
  {
    std::lock_guard lock(impl_->mu);
    for (Socket s : impl_->connections) platform::ShutdownSocket(s);
  }
  impl_->root.Cancel();
}

}  // namespace lumeo::server

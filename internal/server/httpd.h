// The HTTP/1.1 server on the loopback address. Each connection is served on a thread of its own, so
// requests run side by side and a connection idling in keep-alive never keeps another waiting. The
// only time limit is on reading a request's header (30 seconds); answers and handlers may take as
// long as they need. A client that goes away cancels the context of its running request.
//
// Requests are read strictly, since any page the user visits can send some: a header of more
// than 100 fields or 64 KiB is refused (431); framing that two readers could read apart
// (Content-Length with Transfer-Encoding, two different or malformed lengths, a transfer coding
// other than chunked) is refused with 400 and the connection closed; compressed bodies are refused
// (415), since nothing here needs them and inflating them is how a small request becomes a huge
// one. A request without a length has an empty body. The admission check sees each request after
// its header and before its body, and sets how large a body it takes (413 beyond that).
//
// A server that outsiders reach sets Limits: how many connections it serves at once, in all and
// from one peer address (a connection over either is answered 503 at once and closed), how long a
// whole request may take to arrive, and that failing accepts never stop it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/ctx.h"
#include "base/result.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace lumeo::server {

class HttpServer {
 public:
  using Handle = std::function<void(const httplib::Request&, httplib::Response&, const base::Ctx&)>;
  // Looks at a request whose header has been read: returns the largest body it takes, or nothing
  // after writing the refusal into the answer (the body is then never read).
  using Admit = std::function<std::optional<size_t>(const httplib::Request&, httplib::Response&)>;
  // Without an admission check every request is admitted with a body of up to kDefaultMaxBody.
  explicit HttpServer(Handle handle, Admit admit = nullptr);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  static constexpr size_t kDefaultMaxBody = 1u << 20;
  static constexpr size_t kMaxHeaderFields = 100;
  static constexpr size_t kMaxHeaderBytes = 64u << 10;

  // How long reading one request's header may take (30 seconds unless changed before Run).
  void SetHeaderTime(std::chrono::steady_clock::duration d);

  struct Limits {
    size_t connections = 0;  // served at once; 0: no limit
    size_t perAddress = 0;   // served at once for one peer address; 0: no limit
    // Header and body of one request, from its first byte; zero: only the header time and the
    // 30 seconds without a byte of the body.
    std::chrono::steady_clock::duration request{};
    // Accept failures (out of descriptors, say) are waited out and logged once a minute instead
    // of ending Run after a hundred in a row.
    bool keepAccepting = false;
    // The answer over a connection limit.
    std::string busyType = "text/plain; charset=utf-8";
    std::string busyBody = "the server is busy - try again in a minute";
  };
  // Set before Run.
  void SetLimits(Limits l);
  // Binds host:port (port 0: a free port that the system chooses).
  base::Status Listen(const std::string& host, int port);
  // The bound port.
  int Port() const;
  // Serves until Close; an error when the server stopped for another reason.
  base::Status Run();
  // Closes the listener and every connection at once and cancels the running requests.
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumeo::server

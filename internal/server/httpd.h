// The HTTP server on the loopback address. Each connection is served on a thread of its own, so
// requests run side by side and a connection idling in keep-alive never keeps another waiting. The
// only time limit is on reading a request (30 seconds without data); answers and handlers may take
// as long as they need. A client that goes away cancels the context of its running request.
#pragma once

#include <functional>
#include <memory>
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
  explicit HttpServer(Handle handle);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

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

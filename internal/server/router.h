// The request router of the desktop server: the page with the access token written into it, the
// static files of the embedded web folder, and the JSON API under /api/, where every route but
// /api/bye passes one wrapper (token, crash guard, methods, POST-only and IT-only routes, answers).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "server/http.h"

namespace httplib {
struct Request;
}

namespace lumeo::server {

class App;

class Router {
 public:
  explicit Router(App& app) : app_(app) {}

  // Registers "/api/" + name with the wrapper around the handler; a name is registered once.
  void Reg(std::string name, Handler handler);
  // The registrar that route families receive.
  server::Reg Registrar();
  // The registered names in registration order.
  const std::vector<std::string>& Names() const { return order_; }

  // Looks at a request before its body is read (see HttpServer::Admit): only requests to this
  // server's own address are served, and an API route refuses a missing token or a method it never
  // takes before a byte of the body is read. Returns the largest body the request may carry.
  std::optional<size_t> Admit(const httplib::Request& req, httplib::Response& res);
  // The largest body of an API request: the largest upload, a workbook as large as the reader
  // opens (100 MiB), in base64 inside its JSON.
  static constexpr size_t kMaxApiBody = (100u << 20) / 3 * 4 + (1u << 20);
  // Of any other request (the page, static files, the bye beacon).
  static constexpr size_t kMaxOtherBody = 64u << 10;

  // Answers one request.
  void Serve(const httplib::Request& req, httplib::Response& res, const base::Ctx& ctx);

  // The fixed name sets.
  static bool PostOnly(std::string_view name);
  static bool ITOnly(std::string_view name);

 private:
  void api(const std::string& name, const Handler& h, const httplib::Request& req, httplib::Response& res,
           const base::Ctx& ctx);
  void page(const httplib::Request& req, httplib::Response& res);
  void file(const httplib::Request& req, httplib::Response& res);

  App& app_;
  std::map<std::string, Handler, std::less<>> routes_;
  std::vector<std::string> order_;
};

// The content type of a file name's extension.
std::string contentType(std::string_view name);

}  // namespace lumeo::server

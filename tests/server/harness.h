// A desktop App with its router served over real HTTP on loopback, for the API tests.
#pragma once

#include "platform/httplib.h"

#include <string>
#include <thread>

#include "base/json.h"

#include "server/app.h"
#include "server/httpd.h"
#include "server/router.h"
#include "support/temp_env.h"

namespace lumeo::kdb {
// A client that reaches no server, for the frame's checks of a connection's state.
class ClientTestAccess {
 public:
  static std::shared_ptr<Client> Offline(bool hosted) {
    std::shared_ptr<Client> c(new Client());
    c->Hosted = hosted;
    return c;
  }
  // Puts a store of the test's own in place of the client's (after its own was made).
  static void SetStore(Client& c, std::shared_ptr<store::Store> st) {
    std::lock_guard l(c.mu_);
    c.st_ = std::move(st);
  }
};
}  // namespace lumeo::kdb

namespace lumeo::server {

struct Served {
  lumeo::testing::TestFolders folders;
  std::shared_ptr<App> app = App::New("");
  Router router{*app};
  HttpServer http{[this](const httplib::Request& q, httplib::Response& s, const base::Ctx& c) { router.Serve(q, s, c); },
                  [this](const httplib::Request& q, httplib::Response& s) { return router.Admit(q, s); }};
  std::thread loop;

  // extra registers test routes after the real ones.
  explicit Served(const std::function<void(Router&)>& extra = nullptr) {
    app->routes(router);
    if (extra) extra(router);
    if (!http.Listen("127.0.0.1", 0)) throw std::runtime_error("cannot listen");
    loop = std::thread([this] { (void)http.Run(); });
  }
  ~Served() {
    http.Close();
    loop.join();
  }
  int port() const { return http.Port(); }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port());
    c.set_read_timeout(10, 0);
    return c;
  }
  httplib::Headers auth() const { return {{"X-VORA-Token", app->token()}}; }
};

// What an API route answered: its status (0 when no answer came) and its JSON body.
struct ApiAnswer {
  int status = 0;
  Json body;
  std::string error() const { return body.is_object() && body.contains("error") ? body["error"].get<std::string>() : ""; }
};

// A route called with the session's token: a GET without a body, a POST of the body; readSeconds
// is how long a slow route may take to answer.
inline ApiAnswer CallApi(const Served& s, const std::string& route, const Json* body, int readSeconds) {
  httplib::Client c = s.client();
  c.set_read_timeout(readSeconds, 0);
  auto r = body ? c.Post("/api/" + route, s.auth(), base::DumpJson(*body), "application/json")
                : c.Get("/api/" + route, s.auth());
  if (!r) return {};
  return {r->status, base::ParseJson(r->body).value_or(Json())};
}

}  // namespace lumeo::server

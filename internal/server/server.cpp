// The route table, the API wrapper and the page.
#include "platform/httplib.h"

#include <array>
#include <chrono>

#include "base/embed.h"
#include "base/log.h"
#include "base/strings.h"
#include "config/config.h"
#include "server/app.h"
#include "server/router.h"

namespace lumeo::server {

namespace {

constexpr std::array kPostOnly = {"phone/task", "update/install", "auth/testpw", "sched/send"};
constexpr std::array kIT = {"install",          "script",          "companies/decision", "readlogin",
                            "email/settings",   "email/test",      "update/settings",    "schema/import",
                            "auth/scan",        "sched/recipients", "sched/save",        "sched/send",
                            "sched/task",       "stock/data/set",
                            // the export folder holds for every Windows user of the computer
                            "exportdir",
                            // the reminder steps hold for every company, and the reminder task
                            // runs this computer's background connection for every company
                            "ar/rules", "ar/schedule"};

// IT routes that write even on GET, so that the check holds whatever the method.
constexpr std::array kITAlways = {"script"};

template <size_t N>
bool among(const std::array<const char*, N>& set, std::string_view name) {
  for (const char* s : set)
    if (name == s) return true;
  return false;
}

constexpr size_t kLoggedError = 300;
constexpr size_t kAnsweredError = 1000;

Json errorJson(std::string_view text) { return Json{{"error", text}}; }

void plain(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, "text/plain; charset=utf-8");
}

Request toRequest(const httplib::Request& req, const base::Ctx& ctx) {
  Request r;
  r.method = req.method;
  r.path = req.path;
  if (req.method == "POST") r.body = req.body;  // a GET handler never sees a body
  r.params.insert(req.params.begin(), req.params.end());
  r.headers.assign(req.headers.begin(), req.headers.end());
  r.ctx = ctx;
  return r;
}

}  // namespace

bool Router::PostOnly(std::string_view name) { return among(kPostOnly, name); }
bool Router::ITOnly(std::string_view name) { return among(kIT, name); }

void Router::Reg(std::string name, Handler handler) {
  if (routes_.contains(name)) {
    base::Logf("route {} registered twice; the first one stays", name);
    return;
  }
  order_.push_back(name);
  routes_.emplace(std::move(name), std::move(handler));
}

server::Reg Router::Registrar() {
  return [this](std::string name, Handler h) { Reg(std::move(name), std::move(h)); };
}

namespace {
// Whether the request names this server by its own address: a page of another site that has its
// name pointed at 127.0.0.1 (DNS rebinding) sends its own name and is served nothing.
bool ownHost(const httplib::Request& req) {
  if (req.get_header_value_count("Host") != 1 || req.local_port <= 0) return false;
  std::string host = req.get_header_value("Host");
  std::string port = std::to_string(req.local_port);
  return host == "127.0.0.1:" + port || base::EqualFold(host, "localhost:" + port);
}
}  // namespace

std::optional<size_t> Router::Admit(const httplib::Request& req, httplib::Response& res) {
  if (!ownHost(req)) {
    plain(res, 421, "this server answers only on its own address");
    return std::nullopt;
  }
  const std::string& path = req.path;
  if (path.starts_with("/api/") && path != "/api/bye" && routes_.contains(std::string_view(path).substr(5))) {
    if (!app_.tokenOK(req.get_header_value("X-VORA-Token"))) {
      plain(res, 403, "forbidden");
      return std::nullopt;
    }
    if (req.method != "GET" && req.method != "POST") {
      writeJSON(res, 405, errorJson("method not allowed"));
      return std::nullopt;
    }
    return kMaxApiBody;
  }
  return kMaxOtherBody;
}

void Router::Serve(const httplib::Request& req, httplib::Response& res, const base::Ctx& ctx) {
  const std::string& path = req.path;
  if (path == "/api/bye") {
    app_.bye(req.get_param_value("t"));
    res.status = 204;
    return;
  }
  if (path.starts_with("/api/")) {
    auto it = routes_.find(std::string_view(path).substr(5));
    if (it != routes_.end()) return api(it->first, it->second, req, res, ctx);
  }
  if (path == "/" || path == "/index.html") return page(req, res);
  file(req, res);
}

void Router::api(const std::string& name, const Handler& h, const httplib::Request& req, httplib::Response& res,
                 const base::Ctx& ctx) {
  // A request that worked for long (a statement, an export) leaves memory that the allocator
  // would keep: it goes back once the request has let go of what it made.
  struct large {
    App& app;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ~large() {
      if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(200)) app.largeWorkDone();
    }
  } watch{app_};
  if (!app_.tokenOK(req.get_header_value("X-VORA-Token"))) return plain(res, 403, "forbidden");
  try {
    if (req.method != "GET" && req.method != "POST") return writeJSON(res, 405, errorJson("method not allowed"));
    if (PostOnly(name) && req.method != "POST") return writeJSON(res, 405, errorJson("method not allowed"));
    if (ITOnly(name) && (req.method != "GET" || among(kITAlways, name))) {
      if (auto st = app_.needAdmin(); !st) return writeJSON(res, 400, errorJson(st.error().text()));
    }
    Request r = toRequest(req, ctx);
    auto result = h(r);
    if (!result) {
      // An error may quote what the request sent: the log and the page get a sentence, not the
      // request.
      base::Logf("{}: {}", name, base::Clip(result.error().text(), kLoggedError));
      return writeJSON(res, 400, errorJson(base::Clip(result.error().text(), kAnsweredError)));
    }
    writeJSON(res, 200, *result);
  } catch (const std::exception& e) {
    base::Logf("panic in {}: {}", name, base::Clip(e.what(), kLoggedError));
    writeJSON(res, 500, errorJson(base::Clip(e.what(), kAnsweredError)));
  } catch (...) {
    base::Logf("panic in {}: {}", name, "unknown error");
    writeJSON(res, 500, errorJson("unknown error"));
  }
}

void Router::page(const httplib::Request& req, httplib::Response& res) {
  if (!app_.tokenOK(req.get_param_value("t")) && !app_.takeOpenCode(req.get_param_value("c")))
    return plain(res, 403, "Open VORA Lumeo from the Start menu.");
  auto html = base::Embedded("web/index.html");
  if (!html) return plain(res, 404, "404 page not found");
  std::string text(*html);
  if (auto at = text.find("{{TOKEN}}"); at != std::string::npos) text.replace(at, 9, app_.token());
  text = base::ReplaceAll(text, "{{VERSION}}", config::kVersion);
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_content(text, "text/html; charset=utf-8");
}

void Router::file(const httplib::Request& req, httplib::Response& res) {
  const std::string& path = req.path;
  // Files are looked up by their exact names; a ".." part can name nothing there.
  if (path.find("..") == std::string::npos) {
    if (auto data = base::Embedded("web" + path); data && !path.ends_with("/")) {
      res.status = 200;
      res.set_content(std::string(*data), contentType(path));
      return;
    }
  }
  plain(res, 404, "404 page not found");
}

std::string contentType(std::string_view name) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},          {".svg", "image/svg+xml"},
      {".png", "image/png"},                  {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},                {".gif", "image/gif"},
      {".ico", "image/x-icon"},               {".webp", "image/webp"},
      {".woff2", "font/woff2"},               {".woff", "font/woff"},
      {".ttf", "font/ttf"},                   {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"}, {".webmanifest", "application/manifest+json"},
  };
  std::string lower = base::ToLower(name);
  for (const auto& [ext, type] : kTypes)
    if (lower.ends_with(ext)) return type;
  return "application/octet-stream";
}

// --- the route table ---

void App::routes(Router& r) {
  Reg reg = r.Registrar();
  reg("ping", [this](Request& r) -> Result<Json> {
    ping();
    // A second start of the program asks for a one-time address to open its window on.
    bool open = false;
    if (auto j = base::ReadJson(r.body, kRequestJson); j && j->is_object()) (void)base::ReadMember(*j, "open", open);
    if (open) return Json{{"ok", true}, {"code", openCode()}};
    return Json{{"ok", true}};
  });
  connRoutes(reg);
  reportRoutes(reg);
  arRoutes(reg);
  bankRoutes(reg);
  settingsRoutes(reg);
  reg("phone/settings", [this](Request& q) { return phoneSettings(q); });
  reg("phone/task", [this](Request& q) { return phoneTask(q); });
  reg("me/sender", [this](Request& q) { return meSender(q); });
  reg("me/look", [this](Request& q) { return meLook(q); });
  reg("auth/twostep", [this](Request& q) { return authTwoStep(q); });
  updateRoutes(reg);
  reg("readlogin", [this](Request& q) { return readLogin(q); });
  authRoutes(reg);
  positionRoutes(reg);
  brandRoutes(reg);
  schemaRoutes(reg);
  schedRoutes(reg);
  stockRoutes(reg);
  reg("tax/run", [this](Request& q) { return taxRun(q); });
  reg("tax/export", [this](Request& q) { return taxExport(q); });
  itRoutes(reg);
  reg("ap/plan", [this](Request& q) { return apPlan(q); });
  reg("ap/remit", [this](Request& q) { return apRemit(q); });
  planRoutes(reg);
  cashRoutes(reg);
  quoteRoutes(reg);
}

}  // namespace lumeo::server

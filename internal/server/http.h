// What every route handler works with: the request as the wrapper hands it over, the handler and
// registrar types, and the helpers that all handlers share (reading the body, the request's
// deadline). A handler never writes the answer itself: it returns a value, which the wrapper writes
// as JSON, or an error, which the wrapper answers with status 400.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ctx.h"
#include "base/json.h"
#include "base/result.h"

namespace httplib {
struct Response;
}

namespace lumeo::server {

using base::Json;
using base::Result;
using base::Status;

struct Request {
  std::string method;  // "GET" or "POST" by the time a handler sees it
  std::string path;
  std::string body;    // always empty for GET
  std::multimap<std::string, std::string> params;  // the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string remote;  // the peer's IP address, where the server hands it over
  // Ends when the client gives the request up (the connection closes) or the server closes.
  base::Ctx ctx = base::Ctx::Background();

  // The first query value of that name; empty when absent.
  std::string Query(std::string_view name) const;
  // The first header of that name (without regard to letter case); empty when absent.
  std::string Header(std::string_view name) const;
};

using Handler = std::function<Result<Json>(Request&)>;
// Registers "/api/" + name with the wrapper around the handler.
using Reg = std::function<void(std::string name, Handler handler)>;

// The request's own context limited to d; the caller cancels it when done (or lets it expire).
base::Ctx ctx(const Request& r, std::chrono::steady_clock::duration d);

// Reads the first JSON value of the body into target; member names match without regard to
// letter case and members the target lacks are ignored. Error: "bad request: %v".
Status decodeJson(std::string_view body, const std::function<Status(const Json&)>& fill);
template <class T>
Status decode(const Request& r, T& target) {
  return decodeJson(r.body, [&](const Json& j) { return base::FromJson(j, target); });
}

// Writes a JSON answer: the content type, "Cache-Control: no-store", the status and the value as
// compact JSON with <, > and & escaped, followed by a line break.
void writeJSON(httplib::Response& res, int status, const Json& value);

// An answer that a route writes as JSON text itself, row by row without a tree (escaped as
// writeJSON escapes), for a handler to return; writeJSON sends the text as it is.
Json RawJson(std::string text);

// A handler for a screen that this version does not have yet: it answers a clear error.
Handler notBuilt(std::string screen);
// Registers each name with notBuilt(screen), in the order given.
void regNotBuilt(const Reg& reg, std::string_view screen, std::initializer_list<const char*> names);

}  // namespace lumeo::server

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

// What a request body may hold: no request nests deeper, and no object or list of one holds more,
// than this (a long list is refused by the field that takes it, at what its screen can show).
inline constexpr base::JsonLimits kRequestJson{.maxDepth = 64, .maxMembers = 10000, .maxItems = 200000,
                                               .firstValue = true};

// Reads the first JSON value of the body into target; member names match without regard to
// letter case and members the target lacks are ignored. Error: "bad request: %v".
Status decodeJson(std::string_view body, const std::function<Status(const Json&)>& fill);
template <class T>
Status decode(const Request& r, T& target) {
  return decodeJson(r.body, [&](const Json& j) { return base::FromJson(j, target); });
}

// ---- field checks ---------------------------------------------------------------------------
// What a field can never hold is refused at once, whatever its size, before anything is read or
// stored; each refusal is "bad request: " and the field's problem.

// The longest company database name (sysname), and the most entries any list of a screen shows.
inline constexpr size_t kMaxCompanyChars = 128;
inline constexpr size_t kMaxListEntries = 1000;

// One company database: blank, or at most 128 of the characters a company database name has
// (letters, digits, "_", "-", "." and spaces; no other database is ever listed).
Status checkCompanyName(std::string_view field, std::string_view value);
// A company choice ("ALL", "G:<group>", or companies separated by ";" or ","): at most 1000
// entries of at most 128 characters each, no control characters.
Status checkCompanyChoice(std::string_view field, std::string_view value);
// A name or a single-line text: at most max characters, no control characters.
Status checkName(std::string_view field, std::string_view value, size_t max);
// A text of several lines: at most max characters, no control characters but tab and line breaks.
Status checkText(std::string_view field, std::string_view value, size_t max);
// A list of at most max entries.
Status checkCount(std::string_view field, size_t n, size_t max = kMaxListEntries);
// A text that is a date ("yyyy-mm-dd") lies from 1900-01-01 to 9998-12-31: the report procedures
// move a date by days and years, which SQL Server refuses past its years 1 and 9999. Any other text
// passes (the route says what it wants in its own words).
Status checkDateRange(std::string_view field, std::string_view value);
// A number at most max in size (an amount, a percentage): the totals made of it stay finite.
Status checkAmount(std::string_view field, double value, double max);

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

// One HTTP GET through libcurl, streamed to a sink (inside the update package).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/result.h"

namespace lumeo::update::detail {

struct Answer {
  long status = 0;
  std::string statusLine;  // "404 Not Found"
};

// Takes each chunk of the body and the server's content length (-1 when it gave none).
using Sink = std::function<base::Status(std::string_view chunk, long long contentLength)>;

// GETs url with the extra header lines, the whole exchange limited to limit and by ctx; at most
// maxBytes of the body reach the sink, the rest is cut off. The body is passed on only for status
// 200. A transport failure is the error; any status is an answer.
base::Result<Answer> Get(const base::Ctx& ctx, const std::string& url, std::chrono::seconds limit,
                         const std::vector<std::string>& headers, size_t maxBytes, const Sink& sink);

}  // namespace lumeo::update::detail

/*
 * Runs one blocking GET whose state lives in a Transfer on the caller's stack, shared with three
 * libcurl callbacks. onHeader records the status line, onBody hands the body to the sink up to the
 * byte limit, and onProgress stops the transfer once the context is done. A callback can only tell
 * libcurl to stop, so it leaves the reason in the Transfer, and Get turns that and the curl code
 * into an answer or an error.
 */
#include "update/fetch.h"

#include <curl/curl.h>

#include <mutex>

#include "base/strings.h"

namespace lumeo::update::detail {
namespace {

struct Transfer {
  CURL* h = nullptr;
  const base::Ctx* ctx = nullptr;
  const Sink* sink = nullptr;
  size_t maxBytes = 0, written = 0;
  bool cut = false;
  Answer answer;
  base::Status sinkError;
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  // Each answer of a redirect chain starts with its status line; the last one counts.
  if (line.starts_with("HTTP/")) {
    size_t sp = line.find(' ');
    t->answer.statusLine = sp == std::string_view::npos ? "" : base::Trim(line.substr(sp + 1));
  }
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  long code = 0;
  curl_easy_getinfo(t->h, CURLINFO_RESPONSE_CODE, &code);
  if (code != 200) return len;  // an error page is not kept
  // Cannot go below zero, as written grows by no more than the room left. With a limit of 10 and 8
  // written, a chunk of 5 passes on 2 bytes and sets cut; a body of exactly 10 is not cut.
  size_t room = t->maxBytes - t->written;
  size_t take = len < room ? len : room;
  curl_off_t length = -1;
  curl_easy_getinfo(t->h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (take > 0) {
    if (auto st = (*t->sink)(std::string_view(data, take), length); !st) {
      t->sinkError = st;
      return 0;
    }
    t->written += take;
  }
  if (take < len) {
    t->cut = true;
    return 0;  // ends the transfer; what was taken stands
  }
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A value other than zero makes libcurl end with CURLE_ABORTED_BY_CALLBACK.
  return static_cast<Transfer*>(user)->ctx->Done() ? 1 : 0;
}

}  // namespace

base::Result<Answer> Get(const base::Ctx& ctx, const std::string& url, std::chrono::seconds limit,
                         const std::vector<std::string>& headers, size_t maxBytes, const Sink& sink) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // Comes before the handle and the header list exist, so an early return has nothing to free.
  TRY(ctx.Err());
  Transfer t;
  t.ctx = &ctx;
  t.sink = &sink;
  t.maxBytes = maxBytes;
  t.h = curl_easy_init();
  if (!t.h) return base::Err("the HTTP client could not be started");
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());

  long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
  // The extra millisecond lets the context's own deadline pass first, so the timeout below is
  // reported as the context's error. It also avoids 0, which libcurl takes as no limit.
  if (auto left = ctx.Remaining(); left && left->count() < ms) ms = long(left->count()) + 1;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(t.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(t.h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(t.h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(t.h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(t.h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(t.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(t.h, CURLOPT_TIMEOUT_MS, ms);
  curl_easy_setopt(t.h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(t.h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(t.h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(t.h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(t.h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(t.h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(t.h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(t.h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(t.h, CURLOPT_XFERINFODATA, &t);
  CURLcode rc = curl_easy_perform(t.h);
  curl_easy_getinfo(t.h, CURLINFO_RESPONSE_CODE, &t.answer.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(t.h);

  // Asked before the curl code, which would show only a general write error in place of the sink's
  // own.
  if (!t.sinkError) return std::unexpected(t.sinkError.error());
  // Reaching maxBytes is a success: the caller gets a normal answer and is not told that the body
  // was cut.
  if (rc == CURLE_WRITE_ERROR && t.cut) rc = CURLE_OK;
  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    TRY(ctx.Err());
  }
  if (rc != CURLE_OK) {
    if (rc == CURLE_OPERATION_TIMEDOUT && ctx.Done()) TRY(ctx.Err());
    std::string why = errbuf[0] ? base::Trim(errbuf) : curl_easy_strerror(rc);
    return base::Fail("Get \"{}\": {}", url, why);
  }
  // Keeps messages built from the status line from ending in nothing when the server sent no text.
  if (t.answer.statusLine.empty()) t.answer.statusLine = std::to_string(t.answer.status);
  return t.answer;
}

}  // namespace lumeo::update::detail

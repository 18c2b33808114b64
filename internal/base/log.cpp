#include "base/log.h"

#include <mutex>

#include "base/strings.h"
#include "base/time.h"

namespace lumeo::base {
namespace {
std::mutex g_mu;
std::FILE* g_file = nullptr;
std::function<void(std::string_view)> g_observer;
constexpr size_t kMaxLogLine = 1000;
}  // namespace

void LogLine(std::string_view whole) {
  // A line that echoes what a request sent stays a line: the rest of it tells nothing more.
  std::string clipped = Clip(whole, kMaxLogLine);
  std::string_view text = clipped;
  Civil c = LocalCivil(Now());
  std::string line = fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", c.year, c.month, c.day, c.hour,
                                 c.minute, c.second);
  line.append(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lock(g_mu);
  std::FILE* f = g_file ? g_file : stderr;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fflush(f);
  if (g_observer) g_observer(text);
}

void SetLogFile(std::FILE* f) {
  std::lock_guard lock(g_mu);
  g_file = f;
}

void SetLogObserver(std::function<void(std::string_view)> observer) {
  std::lock_guard lock(g_mu);
  g_observer = std::move(observer);
}

}  // namespace lumeo::base

// Background jobs, random identifiers and the export folder.
#include <openssl/rand.h>

#include <filesystem>
#include <random>

#include "base/encoding.h"
#include "base/files.h"
#include "base/time.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "server/app.h"

namespace lumeo::server {
namespace fs = std::filesystem;

std::string randHex(size_t n) {
  std::string bytes(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(n)) != 1) {
    std::random_device rd;  // the system's source as well, should OpenSSL's ever fail
    for (auto& b : bytes) b = char(rd());
  }
  return base::HexEncode(bytes);
}

Job App::newJob(std::optional<std::set<std::string>> companies) {
  Job j;
  j.ID = randHex(6);
  j.Companies = std::move(companies);
  std::lock_guard lock(mu_);
  jobs_[j.ID] = j;
  return j;
}

void App::setJob(const std::string& id, const std::function<void(Job&)>& change) {
  std::lock_guard lock(mu_);
  auto it = jobs_.find(id);
  if (it != jobs_.end()) change(it->second);
}

std::optional<Job> App::job(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  return it->second;
}

namespace {

std::string cleanName(std::string_view name) {
  std::string out(name);
  for (auto& c : out)
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '-';
  return out;
}

// name with text put between its stem and its extension (from the last ".").
std::string withSuffix(const std::string& name, const std::string& text) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name + text;
  return name.substr(0, dot) + text + name.substr(dot);
}

}  // namespace

Result<std::string> App::saveExport(std::string_view name, std::string_view data, bool open) {
  std::string dir;
  {
    auto lock = cfg_.Lock();
    dir = cfg_.ExportDir;
  }
  std::error_code ec;
  fs::create_directories(base::PathOf(dir), ec);
  if (ec) return base::Fail("could not create the export folder {}: {}", dir, base::SystemText(ec));
  std::string clean = cleanName(name);
  base::Civil now = base::LocalCivil(base::Now());
  std::string stamp = fmt::format(" {:02d}{:02d}{:02d}", now.hour, now.minute, now.second);
  // The plain name, then the name with the time; should that be taken as well (a third save within
  // a second), a number follows the time. A file that exists is never overwritten.
  for (int attempt = 0; attempt < 100; attempt++) {
    std::string candidate = attempt == 0   ? clean
                            : attempt == 1 ? withSuffix(clean, stamp)
                                           : withSuffix(clean, fmt::format("{}-{}", stamp, attempt));
    fs::path path = base::PathOf(dir) / base::PathOf(candidate);
    if (fs::exists(fs::symlink_status(path, ec))) continue;
    auto st = platform::WriteNewFile(path, data, fs::perms(0644));
    if (!st) {
      if (st.error().Is(base::kExists)) continue;
      return base::Err(st.error());
    }
    if (open) (void)platform::OpenFile(base::PathText(path));
    return base::PathText(path);
  }
  return base::Fail("could not find a free name for {} in {}", clean, dir);
}

}  // namespace lumeo::server

#include "store/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

namespace lumeo::store::files {
namespace {

base::Error osError(int err) {
  std::string t = std::strerror(err);
  if (!t.empty() && t[0] >= 'A' && t[0] <= 'Z' && !(t.size() > 1 && t[1] >= 'A' && t[1] <= 'Z'))
    t[0] = static_cast<char>(t[0] - 'A' + 'a');
  return base::Error(t);
}

bool readAll(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

base::Status MakeFolders(const std::string& dir) {
  std::filesystem::path cur;
  for (const auto& part : std::filesystem::path(dir)) {
    cur /= part;
    if (part.empty()) continue;
    if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return base::Err(osError(errno));
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return base::Err(osError(errno));
  if (!S_ISDIR(st.st_mode)) return base::Err(osError(ENOTDIR));
  return {};
}

base::Result<std::optional<std::string>> ReadWhole(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return base::Err(osError(errno));
  }
  std::string out;
  if (!readAll(fd, out)) {
    int e = errno;
    ::close(fd);
    return base::Err(osError(e));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

base::Status WriteSynced(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return base::Err(osError(errno));
  if (!writeAll(fd, data) || ::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return base::Err(osError(e));
  }
  if (::close(fd) != 0) return base::Err(osError(errno));
  return {};
}

bool CreateExclusive(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = writeAll(fd, data);
  ok = (::close(fd) == 0) && ok;
  // Nobody takes over a lock this young, so the half-made file is still ours to remove.
  if (!ok) ::unlink(path.c_str());
  return ok;
}

namespace {
base::SysTime modifiedOf(const struct stat& st) {
  auto since = std::chrono::seconds(st.st_mtim.tv_sec) +
               std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  return base::SysTime(std::chrono::duration_cast<std::chrono::microseconds>(since));
}
}  // namespace

std::optional<base::SysTime> ModifiedAt(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return modifiedOf(st);
}

std::optional<Stamped> ReadStamped(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  Stamped out{{}, modifiedOf(st)};
  if (!readAll(fd, out.content)) {
    ::close(fd);
    return std::nullopt;
  }
  ::close(fd);
  return out;
}

base::Status Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return base::Err(osError(errno));
  return {};
}

void Remove(const std::string& path) { ::unlink(path.c_str()); }

std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  return out;
}

std::string HostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

long ProcessId() { return static_cast<long>(::getpid()); }

}  // namespace lumeo::store::files

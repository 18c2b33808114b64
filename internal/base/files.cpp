/*
 * Reads and writes whole files, converts between paths and UTF-8 text, and words system errors for
 * messages. Failures come back as errors that name the path.
 */
#include "base/files.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace lumeo::base {
namespace fs = std::filesystem;

std::string SystemText(int errnum) { return std::strerror(errnum); }

std::string SystemText(const std::error_code& ec) {
  std::string m = ec.message();
  // Messages of the system come capitalised; ours are sentences that go after a colon.
  if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z' && !(m.size() > 1 && m[1] >= 'A' && m[1] <= 'Z')) m[0] = char(m[0] - 'A' + 'a');
  return m;
}

Result<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("could not read {}: {}", PathText(path), SystemText(std::error_code(errno, std::generic_category())));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Fail("could not read {}", PathText(path));
  return data;
}

Status WriteFile(const fs::path& path, std::string_view data, fs::perms perms) {
  // Cleared so that an older error is not reported as the reason; if the failed open sets none,
  // EIO stands in.
  errno = 0;
  std::ofstream out(path, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!out) {
    int e = errno;
    return Fail("could not write {}: {}", PathText(path), SystemText(std::error_code(e ? e : EIO, std::generic_category())));
  }
  // The permissions are set while the file is still empty, before the data goes in.
  std::error_code ec;
  fs::permissions(path, perms, fs::perm_options::replace, ec);
  if (ec) return Fail("could not set the permissions of {}: {}", PathText(path), SystemText(ec));
  out.write(data.data(), std::streamsize(data.size()));
  // Closing flushes what is still buffered, so the stream is checked only afterwards. A failure
  // here can leave the file cut short.
  out.close();
  if (!out) return Fail("could not write {}", PathText(path));
  return {};
}

fs::path PathOf(std::string_view utf8) {
  // The char8_t type is what tells the path that the bytes are UTF-8.
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string PathText(const fs::path& path) {
  std::u8string u = path.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

}  // namespace lumeo::base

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
  if (!in) return Fail("could not read {}: {}", path.string(), SystemText(std::error_code(errno, std::generic_category())));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Fail("could not read {}", path.string());
  return data;
}

namespace {

Status writeWith(const fs::path& path, std::string_view data, fs::perms perms, std::ios::openmode mode) {
  errno = 0;
  std::ofstream out(path, mode);
  if (!out) {
    int e = errno;
    if ((mode & std::ios::noreplace) && fs::exists(path))
      return Err(Errorf("{} exists already", path.string()).text(), kExists);
    return Fail("could not write {}: {}", path.string(), SystemText(std::error_code(e ? e : EIO, std::generic_category())));
  }
  // The permissions are set while the file is still empty, before the data goes in.
  std::error_code ec;
  fs::permissions(path, perms, fs::perm_options::replace, ec);
  if (ec) return Fail("could not set the permissions of {}: {}", path.string(), SystemText(ec));
  out.write(data.data(), std::streamsize(data.size()));
  out.close();
  if (!out) return Fail("could not write {}", path.string());
  return {};
}

}  // namespace

Status WriteFile(const fs::path& path, std::string_view data, fs::perms perms) {
  return writeWith(path, data, perms, std::ios::out | std::ios::binary | std::ios::trunc);
}

Status WriteNewFile(const fs::path& path, std::string_view data, fs::perms perms) {
  return writeWith(path, data, perms, std::ios::out | std::ios::binary | std::ios::noreplace);
}

}  // namespace lumeo::base

// The Linux body of the file-system steps.
#include "platform/files.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/files.h"

namespace lumeo::platform {
namespace fs = std::filesystem;

namespace {

// Takes the errno value as an argument, so a caller can save it before close overwrites it.
base::Error osError(int err) { return base::Error(base::SystemText(std::error_code(err, std::generic_category()))); }

// Appends until read returns 0 at the end of the file, so no size is needed beforehand. On failure
// errno still holds the cause, and out may hold the part read so far.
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

// write may take fewer bytes than offered, so the view shrinks by what was taken: if 60 of 100
// bytes are written, the next round offers the last 40.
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

// Drops anything finer than a microsecond: 2 s and 1,234,567 ns become 2,001,234 microseconds.
// ModifiedAt and ReadStamped both convert here, so their times for an unchanged file compare
// equal.
base::SysTime modifiedOf(const struct stat& st) {
  auto since = std::chrono::seconds(st.st_mtim.tv_sec) +
               std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  return base::SysTime(std::chrono::duration_cast<std::chrono::microseconds>(since));
}

// The case tables of the C.UTF-8 locale, independent of the process's own locale; null when the
// system lacks it, and then only ASCII letters change case.
locale_t unicodeLocale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

// Makes each level in turn: /a/b tries /, then /a, then /a/b, and a level that exists already is
// passed over.
base::Status MakeFolders(const fs::path& dir) {
  fs::path cur;
  for (const auto& part : dir) {
    cur /= part;
    if (part.empty()) continue;
    if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return base::Err(osError(errno));
  }
  // mkdir also reports EEXIST when a plain file has the name, so this check is what proves a
  // folder is there. stat follows links, so a link to a folder passes.
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return base::Err(osError(errno));
  if (!S_ISDIR(st.st_mode)) return base::Err(osError(ENOTDIR));
  return {};
}

// A missing file is a success holding nullopt, which keeps it apart from an empty file, a success
// holding an empty string.
base::Result<std::optional<std::string>> ReadWhole(const fs::path& path) {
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

// Only the last folder is private; missing parents come from MakeFolders with its wider mode. An
// existing folder keeps just its owner bits, so 0755 becomes 0700.
base::Status MakeOwnFolder(const fs::path& dir) {
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    std::error_code ec;
    if (!fs::is_directory(dir.parent_path(), ec)) TRY(MakeFolders(dir.parent_path()));
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return base::Err(osError(errno));
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return base::Err(osError(errno));
  if (!S_ISDIR(st.st_mode)) return base::Err(osError(ENOTDIR));
  // A folder made by an earlier version, or by another program, loses what others could do in it.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), st.st_mode & 0700) != 0) return base::Err(osError(errno));
  return {};
}

// Takes the folder's bits without the execute ones: 0755 gives 0644 and 0700 gives 0600. A folder
// that cannot be examined gives owner-only access.
fs::perms FolderFilePerms(const fs::path& folder) {
  struct stat st;
  if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0) return fs::perms(0600);
  return fs::perms(st.st_mode & 0666);
}

// The bits count only when the file is created, and the umask reduces them; an existing file is
// emptied and keeps its own. Success means fsync has passed the data to the disk.
base::Status WriteSynced(const fs::path& path, std::string_view data, fs::perms perms) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(perms) & 0777);
  if (fd < 0) return base::Err(osError(errno));
  if (!writeAll(fd, data) || ::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return base::Err(osError(e));
  }
  if (::close(fd) != 0) return base::Err(osError(errno));
  return {};
}

base::Status WriteNewFile(const fs::path& path, std::string_view data, fs::perms perms) {
  // O_EXCL makes the call fail if the name is taken, so the unlink below can only concern a file
  // made here. It starts as 0600, and fchmod then sets the exact bits regardless of the umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return base::Err(base::Errorf("{} exists already", base::PathText(path)).text(), base::kExists);
    return base::Fail("could not write {}: {}", base::PathText(path), osError(errno));
  }
  // The bits are set while the file is still empty, before the data goes in.
  bool ok = ::fchmod(fd, static_cast<mode_t>(perms) & 07777) == 0;
  // The first error is kept in e, because the close and unlink that follow may change errno.
  int e = ok ? 0 : errno;
  if (ok && !writeAll(fd, data)) ok = false, e = errno;
  if (::close(fd) != 0 && ok) ok = false, e = errno;
  if (!ok) {
    ::unlink(path.c_str());
    return base::Fail("could not write {}: {}", base::PathText(path), osError(e ? e : EIO));
  }
  return {};
}

std::optional<base::SysTime> ModifiedAt(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return modifiedOf(st);
}

// Time and content come from one descriptor, so they belong to the same file even if the path is
// replaced meanwhile. The time is taken first: a write during the read leaves an older stamp, not
// one that hides the change.
std::optional<Stamped> ReadStamped(const fs::path& path) {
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

// rename replaces the target in one step, but fails when the two paths are on different file
// systems.
base::Status RenameOver(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return base::Err(osError(errno));
  return {};
}

std::FILE* OpenCFile(const fs::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

// Nothing waits for a restart here: the path is removed at once, and a missing one is no error.
base::Status RemoveAtRestart(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return base::Err(base::SystemText(ec));
  return {};
}

void SetEnv(std::string_view name, const std::optional<std::string>& value) {
  std::string n(name);
  if (value) ::setenv(n.c_str(), value->c_str(), 1);
  else ::unsetenv(n.c_str());
}

bool HasPermissionBits() { return true; }

// Maps one character to one character. ASCII needs no locale; above it, U+00E9 becomes U+00C9 when
// the locale exists and stays as it is otherwise.
char32_t UpperRune(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 'a' + 'A' : r;
  locale_t loc = unicodeLocale();
  return loc ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(r), loc)) : r;
}

char32_t LowerRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r - 'A' + 'a' : r;
  locale_t loc = unicodeLocale();
  return loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), loc)) : r;
}

// weakly_canonical follows links in the part that exists and appends the rest, so the path need
// not exist. Errors fall back to a purely textual clean-up.
fs::path RealPath(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return path.lexically_normal();
  fs::path real = fs::weakly_canonical(abs, ec);
  return ec ? abs.lexically_normal() : real;
}

}  // namespace lumeo::platform

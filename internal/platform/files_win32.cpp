// The Windows body of the file-system steps.
#include "platform/files.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "base/files.h"
#include "platform/win32_util.h"

namespace lumeo::platform {
namespace fs = std::filesystem;

namespace {

// Must run before another system call replaces the thread's last error. In a return statement it
// is evaluated before the local Handle's destructor calls CloseHandle.
base::Error lastError() { return base::Error(detail::systemText(GetLastError())); }

// Sole owner of a system handle, closed on every way out of a scope. Both invalid values are
// recognised, since CreateFileW reports failure with INVALID_HANDLE_VALUE and not null.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }
  // For writers that must know whether closing succeeded. The member is reset first, so the
  // destructor does not close the handle a second time.
  bool close() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return CloseHandle(h) != 0;
  }

 private:
  HANDLE h_;
};

// Others may read, replace and delete a file while we hold it, as on Linux.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A successful ReadFile of 0 bytes marks the end of the file; on failure the cause is left in
// GetLastError.
bool readAll(HANDLE h, std::string& out) {
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) return false;
    if (n == 0) return true;
    out.append(buf, n);
  }
}

bool writeAll(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    // WriteFile counts in 32 bits, so a piece is at most 1 GiB: 2.5 GiB goes out as 1, 1 and 0.5.
    DWORD chunk = DWORD(std::min<size_t>(data.size(), 1u << 30)), n = 0;
    if (!WriteFile(h, data.data(), chunk, &n, nullptr)) return false;
    data.remove_prefix(n);
  }
  return true;
}

base::SysTime fromFileTime(const FILETIME& ft) {
  // 100-nanosecond steps since 1601-01-01.
  unsigned long long t = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  constexpr unsigned long long kEpochDiff = 116444736000000000ULL;
  // The unsigned difference turns negative in the cast for times before the epoch: 20 steps
  // earlier gives -20, then -2 microseconds. The division drops the finer part, so 25 steps give
  // 2.
  long long us = static_cast<long long>(t - kEpochDiff) / 10;
  return base::SysTime(std::chrono::microseconds(us));
}

// Errors that may pass once another process lets go of the file. Access denied can also be a
// lasting refusal, which RenameOver then reports only after all its tries.
bool transient(DWORD e) {
  return e == ERROR_SHARING_VIOLATION || e == ERROR_ACCESS_DENIED || e == ERROR_LOCK_VIOLATION;
}

}  // namespace

base::Status MakeFolders(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // An error is forgiven when the folder is there all the same, for instance because another
  // process made it meanwhile.
  if (ec && !fs::is_directory(dir)) return base::Err(base::SystemText(ec));
  if (!fs::is_directory(dir, ec)) return base::Err(detail::systemText(ERROR_DIRECTORY));
  return {};
}

base::Result<std::optional<std::string>> ReadWhole(const fs::path& path) {
  Handle h(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return std::optional<std::string>();
    return base::Err(detail::systemText(e));
  }
  std::string out;
  if (!readAll(h.get(), out)) return base::Err(lastError());
  return std::optional<std::string>(std::move(out));
}

// Sets no access rights of its own: the folder gets what MakeFolders gives it, and an existing one
// is left as it is.
base::Status MakeOwnFolder(const fs::path& dir) { return MakeFolders(dir); }

// Includes the owner's write bit, so WriteNewFile does not mark a file with these bits read-only.
fs::perms FolderFilePerms(const fs::path&) { return fs::perms(0644); }

// The permission bits are ignored here. FlushFileBuffers and the checked close come before success
// is reported, so a late write error still reaches the caller.
base::Status WriteSynced(const fs::path& path, std::string_view data, fs::perms) {
  Handle h(CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return base::Err(lastError());
  if (!writeAll(h.get(), data) || !FlushFileBuffers(h.get())) return base::Err(lastError());
  if (!h.close()) return base::Err(lastError());
  return {};
}

base::Status WriteNewFile(const fs::path& path, std::string_view data, fs::perms perms) {
  // CREATE_NEW is the system's own test-and-create: two writers of one name never both succeed.
  Handle h(CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS)
      return base::Err(base::Errorf("{} exists already", base::PathText(path)).text(), base::kExists);
    return base::Fail("could not write {}: {}", base::PathText(path), detail::systemText(e));
  }
  bool ok = writeAll(h.get(), data);
  // Saved before close, which may replace the last error. The handle is closed in either case, but
  // its own error counts only when the writing went well.
  DWORD e = ok ? 0 : GetLastError();
  if (!h.close() && ok) ok = false, e = GetLastError();
  if (!ok) {
    // Reached only after CREATE_NEW succeeded, so the half-written file being deleted is the one
    // made here.
    DeleteFileW(path.c_str());
    return base::Fail("could not write {}: {}", base::PathText(path), detail::systemText(e));
  }
  // Windows keeps only "read-only" of the bits.
  if ((perms & fs::perms::owner_write) == fs::perms::none) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
  return {};
}

std::optional<base::SysTime> ModifiedAt(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &a)) return std::nullopt;
  return fromFileTime(a.ftLastWriteTime);
}

// The time is read before the content and from the same handle, so a write during the read leaves
// an older stamp rather than a newer one over old content.
std::optional<Stamped> ReadStamped(const fs::path& path) {
  Handle h(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return std::nullopt;
  FILETIME written;
  if (!GetFileTime(h.get(), nullptr, nullptr, &written)) return std::nullopt;
  Stamped out{{}, fromFileTime(written)};
  if (!readAll(h.get(), out.content)) return std::nullopt;
  return out;
}

// Tries up to 40 times with 50 ms between, about two seconds, while the error is a transient one;
// any other error ends the loop at once. The last error is the one returned.
base::Status RenameOver(const fs::path& from, const fs::path& to) {
  DWORD e = 0;
  for (int attempt = 0; attempt < 40; attempt++) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    e = GetLastError();
    if (!transient(e)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return base::Err(detail::systemText(e));
}

base::Status RemoveAtRestart(const fs::path& path) {
  // A null target with this flag only registers the deletion, so the path stays in place until the
  // next restart.
  if (MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return {};
  return base::Err(detail::systemText(GetLastError()));
}

std::FILE* OpenCFile(const fs::path& path, const char* mode) {
  std::wstring m(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(path.c_str(), m.c_str());
}

void SetEnv(std::string_view name, const std::optional<std::string>& value) {
  std::wstring n = detail::widen(name);
  std::wstring v = value ? detail::widen(*value) : std::wstring();
  // Null removes the variable, while an empty text sets it to empty. For the C library's copy
  // below, an empty value means removal in both cases.
  SetEnvironmentVariableW(n.c_str(), value ? v.c_str() : nullptr);
  // The C library keeps a copy of its own that getenv reads.
  _wputenv_s(n.c_str(), v.c_str());
}

bool HasPermissionBits() { return false; }

namespace {
// Converts one character through UTF-16 and back. A failed mapping, or a result that is not a
// single character, returns r unchanged.
char32_t mapRune(char32_t r, DWORD how) {
  wchar_t in[2], out[4];
  int n = 0;
  if (r >= 0x10000) {
    // Above U+FFFF the character needs a surrogate pair: U+10428 leaves 0x428, whose upper part 1
    // gives 0xD801 and lower part 0x28 gives 0xDC28. The return below reverses this.
    in[0] = wchar_t(0xD800 + ((r - 0x10000) >> 10));
    in[1] = wchar_t(0xDC00 + ((r - 0x10000) & 0x3FF));
    n = 2;
  } else {
    in[0] = wchar_t(r);
    n = 1;
  }
  int m = LCMapStringEx(LOCALE_NAME_INVARIANT, how, in, n, out, 4, nullptr, nullptr, 0);
  if (m == 1) return char32_t(out[0]);
  if (m == 2 && out[0] >= 0xD800 && out[0] < 0xDC00)
    return 0x10000 + ((char32_t(out[0]) - 0xD800) << 10) + (char32_t(out[1]) - 0xDC00);
  return r;
}
}  // namespace

char32_t UpperRune(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 'a' + 'A' : r;
  return mapRune(r, LCMAP_UPPERCASE);
}

char32_t LowerRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r - 'A' + 'a' : r;
  return mapRune(r, LCMAP_LOWERCASE);
}

fs::path RealPath(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return path.lexically_normal();
  // Dots are resolved first, so the parts cut off in the loop are plain names.
  abs = abs.lexically_normal();
  // The longest part that exists is named by the system (links and junctions followed, the
  // letter case as on the disk); what does not exist yet is appended as given.
  fs::path head = abs;
  std::vector<fs::path> rest;
  // Shortens head until it can be opened. If only C:\a exists of C:\a\b\c, rest collects c, then
  // b, and is appended in reverse.
  while (true) {
    // Access 0 asks only for the file's metadata, and FILE_FLAG_BACKUP_SEMANTICS is needed to open
    // a folder at all.
    Handle h(CreateFileW(head.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (h.valid()) {
      std::wstring buf(MAX_PATH, L'\0');
      DWORD n = GetFinalPathNameByHandleW(h.get(), buf.data(), DWORD(buf.size()), FILE_NAME_NORMALIZED);
      // When the buffer is too small the call returns the size needed, otherwise the length
      // written; hence one retry with a larger buffer.
      if (n >= buf.size()) {
        buf.resize(n + 1);
        n = GetFinalPathNameByHandleW(h.get(), buf.data(), DWORD(buf.size()), FILE_NAME_NORMALIZED);
      }
      if (n == 0 || n >= buf.size()) return abs;
      std::wstring w(buf.data(), n);
      // The network form is tested first because the shorter prefix matches it too:
      // \\?\UNC\server\share becomes \\server\share, and \\?\C:\a becomes C:\a.
      if (w.starts_with(L"\\\\?\\UNC\\")) w = L"\\\\" + w.substr(8);
      else if (w.starts_with(L"\\\\?\\")) w = w.substr(4);
      fs::path out(w);
      for (auto it = rest.rbegin(); it != rest.rend(); ++it) out /= *it;
      return out;
    }
    // At the root nothing is left to cut off, and without this stop the loop would not end.
    if (!head.has_relative_path()) return abs;
    rest.push_back(head.filename());
    head = head.parent_path();
  }
}

}  // namespace lumeo::platform

#include "store/files.h"

#include <cstdint>

#include "base/files.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace lumeo::store::files {

base::Status MakeFolders(const std::string& dir) { return platform::MakeFolders(base::PathOf(dir)); }

base::Result<std::optional<std::string>> ReadWhole(const std::string& path) {
  return platform::ReadWhole(base::PathOf(path));
}

namespace {
// The settings file is shared by whoever may use its folder, and by nobody else.
std::filesystem::perms folderPerms(const std::filesystem::path& p) { return platform::FolderFilePerms(p.parent_path()); }
}  // namespace

base::Status WriteSynced(const std::string& path, std::string_view data) {
  std::filesystem::path p = base::PathOf(path);
  return platform::WriteSynced(p, data, folderPerms(p));
}

bool CreateExclusive(const std::string& path, std::string_view data) {
  std::filesystem::path p = base::PathOf(path);
  // A half-made file is removed by WriteNewFile: nobody takes over a lock this young.
  return platform::WriteNewFile(p, data, folderPerms(p)).has_value();
}

std::optional<base::SysTime> ModifiedAt(const std::string& path) { return platform::ModifiedAt(base::PathOf(path)); }

std::optional<Stamped> ReadStamped(const std::string& path) {
  auto s = platform::ReadStamped(base::PathOf(path));
  if (!s) return std::nullopt;
  return Stamped{std::move(s->content), s->modified};
}

base::Status Rename(const std::string& from, const std::string& to) {
  return platform::RenameOver(base::PathOf(from), base::PathOf(to));
}

void Remove(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(base::PathOf(path), ec);
}

std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(base::PathOf(dir), ec), end; !ec && it != end; it.increment(ec))
    out.push_back(base::PathText(it->path().filename()));
  return out;
}

std::string HostName() { return platform::HostName(); }

long ProcessId() { return static_cast<long>(platform::ProcessId()); }

bool ProcessRunning(long pid) { return pid > 0 && pid <= INT32_MAX && platform::ProcessRunning(int(pid)); }

}  // namespace lumeo::store::files

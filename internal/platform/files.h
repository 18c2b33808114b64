// The file-system steps whose bodies differ between systems: exclusive creation, writes flushed to
// the disk, reads stamped with their file's time, renames over a file that someone may hold open,
// and C streams. Paths are std::filesystem paths, made from UTF-8 text with base::PathOf.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace lumeo::platform {

// Creates a folder and its missing parents (bits 0755 where the system has them).
base::Status MakeFolders(const std::filesystem::path& dir);

// Creates a folder that belongs to the current user alone (the per-user folder): its missing
// parents as MakeFolders does, the folder itself with the bits 0700 where the system has them, and
// an existing one stripped of every right of the group and of others. On Windows the folder keeps
// the rights it inherits from the user's own profile folder, which only that user (and the system)
// may use.
base::Status MakeOwnFolder(const std::filesystem::path& dir);

// The permission bits for a new file in folder: what the folder gives its owner, group and others,
// without the right to run (a folder of 0750 gives 0640). Where the system has no bits the file
// takes the folder's rights by inheritance, and the value does not matter.
std::filesystem::perms FolderFilePerms(const std::filesystem::path& folder);

// The whole content of a file; nullopt when it does not exist.
base::Result<std::optional<std::string>> ReadWhole(const std::filesystem::path& path);

// Creates or empties the file (bits perms for a new file, 0644 unless given), writes data and
// flushes it to the disk before closing, so that a rename that follows publishes a whole file.
base::Status WriteSynced(const std::filesystem::path& path, std::string_view data,
                         std::filesystem::perms perms = std::filesystem::perms(0644));

// Writes data to a new file only, created with perms before anything is written: fails with kind
// base::kExists when the path exists already (never replacing it, even when another process makes
// the same name at the same instant). A file that was made but not written in full is removed.
base::Status WriteNewFile(const std::filesystem::path& path, std::string_view data,
                          std::filesystem::perms perms = std::filesystem::perms(0644));

// When the file was last modified; nullopt when it cannot be looked at.
std::optional<base::SysTime> ModifiedAt(const std::filesystem::path& path);

// The content of a file together with its time of modification, both of the same file even when
// the name is replaced meanwhile; nullopt when it cannot be read.
struct Stamped {
  std::string content;
  base::SysTime modified;
};
std::optional<Stamped> ReadStamped(const std::filesystem::path& path);

// Renames from over to, replacing to. On Windows a file that a reader or a virus scanner holds
// open for a moment refuses the rename; it is tried again for up to about two seconds.
base::Status RenameOver(const std::filesystem::path& from, const std::filesystem::path& to);

// Asks the system to delete a file when the computer next starts: for one it cannot delete now,
// because a program still runs from it (this needs administrator rights on Windows). The stand-in
// deletes it at once, as this system allows.
base::Status RemoveAtRestart(const std::filesystem::path& path);

// The copies that updates left of a file they replaced: path + ".old", and the earlier ones moved
// aside from that name while a program still ran from them (path + ".old.1", ".old.2", ...).
std::vector<std::filesystem::path> LeftoverCopies(const std::filesystem::path& path);

// The absolute path with every link, junction and "." or ".." resolved as the system follows them:
// its longest existing part as the system names it, the rest appended as given. Used to tell
// whether a file really lies inside a folder.
std::filesystem::path RealPath(const std::filesystem::path& path);

// A C stream on path (fopen's modes).
std::FILE* OpenCFile(const std::filesystem::path& path, const char* mode);

// Sets (value) or removes (nullopt) an environment variable of this process.
void SetEnv(std::string_view name, const std::optional<std::string>& value);

// Whether files carry POSIX permission bits (owner, group, others) on this system.
bool HasPermissionBits();

// Unicode simple case mapping of one character, the same on every computer whatever its locale.
char32_t UpperRune(char32_t r);
char32_t LowerRune(char32_t r);

}  // namespace lumeo::platform

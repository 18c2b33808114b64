// The few file-system steps of the hosted settings file, kept together because they are the part
// that differs between operating systems.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace lumeo::store::files {

// Creates a folder and its missing parents with the bits 0755.
base::Status MakeFolders(const std::string& dir);
// The whole content of a file; nullopt when it does not exist.
base::Result<std::optional<std::string>> ReadWhole(const std::string& path);
// Creates or empties the file, writes data and flushes it to the disk before closing, so that a
// rename that follows publishes a whole file. A new file gets the rights its folder gives, never
// more (platform::FolderFilePerms).
base::Status WriteSynced(const std::string& path, std::string_view data);
// Creates the file only when it does not exist yet (rights as WriteSynced) and writes data into it;
// false when it exists or cannot be created or written (a file that was created but not written is
// removed).
bool CreateExclusive(const std::string& path, std::string_view data);
// When the file was last modified; nullopt when it cannot be looked at.
std::optional<base::SysTime> ModifiedAt(const std::string& path);
// The content of a file together with its time of modification, both of the same file even when
// the name is replaced meanwhile; nullopt when it cannot be read.
struct Stamped {
  std::string content;
  base::SysTime modified;
};
std::optional<Stamped> ReadStamped(const std::string& path);
// Renames from over to, replacing to; the error names both.
base::Status Rename(const std::string& from, const std::string& to);
void Remove(const std::string& path);
// The names of the entries of a folder; empty when it cannot be listed.
std::vector<std::string> NamesIn(const std::string& dir);

// This computer's host name (empty when it cannot be read) and this process's id.
std::string HostName();
long ProcessId();
// Whether a process of that id runs on this computer.
bool ProcessRunning(long pid);

}  // namespace lumeo::store::files

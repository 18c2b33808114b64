// The parts of the layer that are the same on every system: the rules of Windows as plain functions
// and the storage of the replaceable parts.
#include <algorithm>
#include <map>
#include <mutex>

#include "base/files.h"
#include "base/strings.h"
#include "platform/files.h"
#include "platform/hooks.h"

namespace lumeo::platform {

// Gathers the ".old" copy first, then the numbered ones in whatever order the folder yields them.
// For app.exe it finds app.exe.old and app.exe.old.12, but not app.exe.old.bak. Nothing is deleted
// here, and errors are not reported: the caller gets what was found until then.
std::vector<std::filesystem::path> LeftoverCopies(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::vector<fs::path> out;
  fs::path old = path;
  old += ".old";
  std::error_code ec;
  if (fs::exists(old, ec)) out.push_back(old);
  // The moved-aside copies: ".old." and a number, which nothing else in the folder is named like.
  const std::string prefix = base::PathText(old.filename()) + ".";
  // A bare file name has an empty parent path, which cannot be opened as a folder, so "." takes
  // its place. An error while opening or advancing ends the scan.
  for (fs::directory_iterator it(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec), end;
       !ec && it != end; it.increment(ec)) {
    std::string name = base::PathText(it->path().filename());
    // A name equal to the prefix has no digits after it, and all_of below would accept the empty
    // rest, so it must be dropped here.
    if (name.size() <= prefix.size() || !base::StartsWithFold(name, prefix)) continue;
    std::string_view n = std::string_view(name).substr(prefix.size());
    if (std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; })) out.push_back(it->path());
  }
  return out;
}

std::string quoteArg(std::string_view arg) {
  bool quote = arg.empty() || arg.find_first_of(" \t\"") != std::string_view::npos;
  if (!quote) return std::string(arg);
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      slashes++;
    } else if (c == '"') {
      // The run itself is already in the output. After one backslash this adds two, and the quote
      // follows the three: the reader halves them to one backslash and a literal quote.
      out.append(slashes + 1, '\\');  // the run of backslashes doubled, plus one for the quote
      slashes = 0;
    } else {
      slashes = 0;
    }
    out += c;
  }
  out.append(slashes, '\\');  // backslashes before the closing quote are doubled too
  out += '"';
  return out;
}

std::string commandLine(std::string_view program, const std::vector<std::string>& args) {
  std::string line = quoteArg(program);
  for (const auto& a : args) {
    line += ' ';
    line += quoteArg(a);
  }
  return line;
}

// The reverse of commandLine, with the program as the first element. Quotes may open and close in
// the middle of a word, so a" b"c is the one argument a bc. A quote left open runs to the end of
// the line, and "" gives an empty argument.
std::vector<std::string> splitCommandLine(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0, n = line.size();
  while (true) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) i++;
    if (i >= n) break;
    std::string arg;
    bool inQuotes = false;
    while (i < n) {
      char c = line[i];
      if (!inQuotes && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        size_t run = 0;
        while (i < n && line[i] == '\\') run++, i++;
        // Backslashes are special only before a quote. Three of them and a quote give one
        // backslash and a literal quote; two and a quote give one backslash, and the quote stays
        // for the next pass, where it opens or closes a quoted part.
        if (i < n && line[i] == '"') {
          arg.append(run / 2, '\\');
          if (run % 2 == 1) {
            arg += '"';
            i++;
          }
        } else {
          arg.append(run, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (inQuotes && i + 1 < n && line[i + 1] == '"') {
          arg += '"';  // "" inside quotes is one literal quote
          i += 2;
          continue;
        }
        inQuotes = !inQuotes;
        i++;
        continue;
      }
      arg += c;
      i++;
    }
    out.push_back(std::move(arg));
  }
  return out;
}

// An empty first part adds no separator, so the result is then just the second part.
std::string joinWin(std::string_view a, std::string_view b) {
  std::string out(a);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  out += b;
  return out;
}

std::string windowsDataDir(const Env& env) {
  std::string base = env("ProgramData");
  if (base.empty()) base = "C:\\ProgramData";
  return joinWin(base, kFolderName);
}

// Without LOCALAPPDATA the folder goes under the temporary directory that the caller passes in.
std::string windowsUserDir(const Env& env, std::string_view tempDir) {
  std::string base = env("LOCALAPPDATA");
  if (base.empty()) base = std::string(tempDir);
  return joinWin(base, kFolderName);
}

// ProgramW6432 comes first because in a 32-bit process on 64-bit Windows ProgramFiles names the
// x86 folder.
std::string windowsProgramFiles(const Env& env) {
  for (const char* var : {"ProgramW6432", "ProgramFiles"})
    if (std::string v = env(var); !v.empty()) return v;
  return "C:\\Program Files";
}

std::string windowsPublicDir(const Env& env) {
  std::string v = env("PUBLIC");
  return v.empty() ? "C:\\Users\\Public" : v;
}

// Lists the places to try in order of preference, Edge before Chrome. Whether the files exist is
// not checked, and a variable that is not set adds no entry.
std::vector<std::string> browserCandidates(const Env& env) {
  std::vector<std::string> out;
  for (const char* var : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
    std::string v = env(var);
    if (!v.empty()) out.push_back(joinWin(v, "Microsoft\\Edge\\Application\\msedge.exe"));
  }
  for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) {
    std::string v = env(var);
    if (!v.empty()) out.push_back(joinWin(v, "Google\\Chrome\\Application\\chrome.exe"));
  }
  return out;
}

// A profile folder of its own keeps the browser from handing the address to an instance already
// running with the user's profile. The arguments are not quoted yet; a folder with spaces relies
// on quoteArg when they are joined into a line.
std::vector<std::string> appWindowArgs(std::string_view url, std::string_view profileDir) {
  return {"--app=" + std::string(url),
          "--user-data-dir=" + std::string(profileDir),
          "--window-size=1440,920",
          "--no-first-run",
          "--no-default-browser-check",
          "--disable-features=Translate"};
}

// The low four bits of the flags choose the button set and bits 8 to 11 the position in it. 0x104
// is set 4, position 1: kIdNo. An unknown set counts as set 0, and a position past the end falls
// back to the first button.
int defaultButton(unsigned flags) {
  static const std::vector<int> kButtons[] = {
      {kIdOk}, {kIdOk, kIdCancel}, {3, 4, 5}, {kIdYes, kIdNo, kIdCancel}, {kIdYes, kIdNo}, {4, kIdCancel}, {kIdCancel, 10, 11},
  };
  unsigned set = flags & 0xF;
  if (set >= std::size(kButtons)) set = 0;
  const auto& b = kButtons[set];
  size_t which = (flags & 0xF00) >> 8;
  return b[which < b.size() ? which : 0];
}

namespace detail {
namespace {
// Guards the four variables below. The getters return copies, so a hook is called after the lock
// is released and may itself call the setters.
std::mutex g_mu;
Starter g_starter;
// Keyed by toolName; the empty key holds the runner for programs without an entry of their own.
std::map<std::string, ToolRunner> g_tools;
MessageBoxHook g_box;
RegistryHook g_reg;
}  // namespace

// Reduces a program to its key: C:\Windows\System32\SCHTASKS.EXE becomes schtasks. Lower case
// comes first so that the suffix test also matches .EXE; other extensions stay.
std::string toolName(std::string_view program) {
  size_t slash = program.find_last_of("\\/");
  std::string name = base::ToLower(slash == std::string_view::npos ? program : program.substr(slash + 1));
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  return name;
}

Starter starter() {
  std::lock_guard lock(g_mu);
  return g_starter;
}

// The program's own runner wins over the one under the empty key; with neither the result is null.
ToolRunner toolRunner(std::string_view program) {
  std::lock_guard lock(g_mu);
  auto it = g_tools.find(toolName(program));
  if (it != g_tools.end()) return it->second;
  it = g_tools.find("");
  return it != g_tools.end() ? it->second : nullptr;
}

MessageBoxHook messageBoxHook() {
  std::lock_guard lock(g_mu);
  return g_box;
}

RegistryHook registryHook() {
  std::lock_guard lock(g_mu);
  return g_reg;
}

base::Error runError(std::string_view program, std::string_view cause, std::string_view output) {
  return base::Errorf("{}: {}: {}", program, cause, output);
}

}  // namespace detail

void SetStarter(Starter s) {
  std::lock_guard lock(detail::g_mu);
  detail::g_starter = std::move(s);
}

void SetToolRunner(std::string_view tool, ToolRunner r) {
  std::lock_guard lock(detail::g_mu);
  std::string key = tool.empty() ? std::string() : detail::toolName(tool);
  // An empty runner removes the entry instead of being stored; a stored one would be found by
  // toolRunner and hide the runner under the empty key.
  if (r) detail::g_tools[key] = std::move(r);
  else detail::g_tools.erase(key);
}

void SetMessageBoxHook(MessageBoxHook h) {
  std::lock_guard lock(detail::g_mu);
  detail::g_box = std::move(h);
}

void SetRegistryHook(RegistryHook h) {
  std::lock_guard lock(detail::g_mu);
  detail::g_reg = std::move(h);
}

}  // namespace lumeo::platform

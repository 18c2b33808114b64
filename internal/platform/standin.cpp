/*
 * Imitates some Windows tools and the registry with files in the "standin" folder of the data
 * directory. tool picks a runner by program name: schtasks keeps its tasks in tasks.json and
 * answers with messages, while the other known tools are only written to tools.log and reported as
 * successful. The reg functions keep keys and values in registry.json. Changes read the whole
 * file, alter it in memory and write it back, all under one mutex.
 */
#include "platform/standin.h"

#include <filesystem>
#include <mutex>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "platform/hooks.h"

namespace lumeo::platform::standin {
namespace fs = std::filesystem;
using base::Json;

namespace {

// Held from the read to the write, as otherwise two callers could each drop the other's change.
// readJson and writeJson do not lock themselves, and the mutex is not recursive, so code that
// holds it must not call the public reg functions.
std::mutex g_mu;  // one writer of the stand-in files at a time in this process

fs::path standinDir() { return fs::path(DataDir()) / "standin"; }

// A missing, unreadable or malformed file, or one whose top level is not an object, counts as
// empty. The next write then replaces it.
Json readJson(const fs::path& p) {
  auto text = base::ReadFile(p);
  if (!text) return Json::object();
  auto j = base::ParseJson(*text);
  return j && j->is_object() ? *j : Json::object();
}

// Writes a temporary file and renames it over the old one, so a reader finds either the old or the
// new content in full. The result of creating the folder is not looked at: without the folder the
// write itself fails.
Status writeJson(const fs::path& p, const Json& j) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  fs::path tmp = p;
  tmp += ".tmp";
  TRY(base::WriteFile(tmp, base::DumpJson(j, 2)));
  fs::rename(tmp, p, ec);
  if (ec) return base::Fail("could not write {}: {}", p.string(), base::SystemText(ec));
  return {};
}

RunResult ok(std::string out) { return RunResult{std::move(out), {}}; }

RunResult failed(const std::string& program, std::string out) {
  RunResult r{std::move(out), {}};
  // Uses r.output because out has already been moved from.
  r.status = base::Err(detail::runError(program, "exit status 1", r.output));
  return r;
}

// The value after a switch such as /TN, without regard to letter case; empty when absent.
std::string switchValue(const std::vector<std::string>& args, std::string_view name) {
  // Stops one short of the end, because a switch in last place has no value after it.
  for (size_t i = 0; i + 1 < args.size(); i++)
    if (base::EqualFold(args[i], name)) return args[i + 1];
  return {};
}

bool hasSwitch(const std::vector<std::string>& args, std::string_view name) {
  for (const auto& a : args)
    if (base::EqualFold(a, name)) return true;
  return false;
}

// Makes different spellings of a task name meet: \Nightly and nightly both become NIGHTLY. One
// leading backslash, the root folder of the scheduler, is dropped after trimming.
std::string taskKey(std::string_view name) {
  std::string n = base::Trim(name);
  if (n.starts_with('\\')) n.erase(0, 1);
  return base::ToUpper(n);
}

// Task Scheduler, as far as the program uses it: /Create (/TN, /TR, /SC, /MO, /RU, /F), /Delete,
// /Query, /Run and /End of one named task.
RunResult schtasks(const std::string& program, const std::vector<std::string>& args) {
  std::lock_guard lock(g_mu);
  fs::path file = standinDir() / "tasks.json";
  Json tasks = readJson(file);
  std::string name = switchValue(args, "/TN");
  std::string key = taskKey(name);
  bool known = !key.empty() && tasks.contains(key);
  if (hasSwitch(args, "/Create")) {
    if (key.empty() || switchValue(args, "/TR").empty()) return failed(program, "ERROR: Invalid syntax.\n");
    // An existing task is replaced only when /F is given.
    if (known && !hasSwitch(args, "/F"))
      return failed(program, "ERROR: Cannot create a file when that file already exists.\n");
    // Starts from an empty object, so replacing a task also drops settings that are not given
    // again.
    Json t = Json::object();
    t["name"] = name;
    for (const char* sw : {"/SC", "/MO", "/TR", "/RU", "/ST", "/SD", "/RL", "/DELAY"}) {
      std::string v = switchValue(args, sw);
      // The switch is stored without its slash: /TR becomes the field TR, which /Query reads back.
      if (!v.empty()) t[std::string(sw).substr(1)] = v;
    }
    tasks[key] = t;
    if (auto w = writeJson(file, tasks); !w) return failed(program, "ERROR: " + w.error().text() + "\n");
    return ok("SUCCESS: The scheduled task \"" + name + "\" has successfully been created.\n");
  }
  if (hasSwitch(args, "/Delete")) {
    if (!known) return failed(program, "ERROR: The system cannot find the file specified.\n");
    tasks.erase(key);
    if (auto w = writeJson(file, tasks); !w) return failed(program, "ERROR: " + w.error().text() + "\n");
    return ok("SUCCESS: The scheduled task \"" + name + "\" was successfully deleted.\n");
  }
  if (hasSwitch(args, "/Query")) {
    // Without /TN every task is listed, one name to a line with a leading backslash.
    if (key.empty()) {
      std::string out;
      for (auto& [k, t] : tasks.items()) out += "\\" + t.value("name", k) + "\n";
      return ok(out);
    }
    if (!known) return failed(program, "ERROR: The system cannot find the file specified.\n");
    const Json& t = tasks[key];
    return ok("TaskName: \\" + t.value("name", name) + "\nTask To Run: " + t.value("TR", "") + "\n");
  }
  // Starts nothing: a known task gives the success message and an unknown one the error. /End
  // works the same way.
  if (hasSwitch(args, "/Run")) {
    if (!known) return failed(program, "ERROR: The system cannot find the file specified.\n");
    return ok("SUCCESS: Attempted to run the scheduled task \"" + name + "\".\n");
  }
  if (hasSwitch(args, "/End")) {
    if (!known) return failed(program, "ERROR: The system cannot find the file specified.\n");
    return ok("SUCCESS: The scheduled task \"" + name + "\" has been terminated successfully.\n");
  }
  return failed(program, "ERROR: Invalid argument/option.\n");
}

// The single-quoted texts of a PowerShell script in order, each with its doubled quotes undone.
std::vector<std::string> quotedTexts(std::string_view script) {
  std::vector<std::string> out;
  for (size_t i = 0; i < script.size(); i++) {
    if (script[i] != '\'') continue;
    std::string t;
    for (i++; i < script.size(); i++) {
      // Of a doubled quote one is kept: this step skips the first and the loop's own i++ the
      // second, so 'a''b' gives a'b. A text that is never closed runs to the end of the script.
      if (script[i] == '\'' && i + 1 < script.size() && script[i + 1] == '\'') t += script[i++];
      else if (script[i] == '\'') break;
      else t += script[i];
    }
    out.push_back(std::move(t));
  }
  return out;
}

// The shortcut that the installer's script asks for, as a text file in its place: one "name: value"
// line for each of target, arguments, working folder, icon and description.
void makeShortcut(const std::vector<std::string>& args) {
  // The script is expected as the last argument; calls that create no shortcut are left alone.
  if (args.empty() || args.back().find("CreateShortcut(") == std::string::npos) return;
  std::vector<std::string> v = quotedTexts(args.back());
  // The first quoted text is the path of the shortcut and the other five are its fields, in the
  // order of names below. With another count the positions would not match, so nothing is written.
  if (v.size() != 6) return;
  std::string text;
  const char* names[] = {"target", "arguments", "folder", "icon", "description"};
  for (size_t i = 0; i < 5; i++) text += std::string(names[i]) + ": " + v[i + 1] + "\n";
  (void)base::WriteFile(base::PathOf(v[0]), text);
}

// Tools with nothing to do on this system: the call is written to a log so it can be looked at.
RunResult logged(const std::string& program, const std::vector<std::string>& args) {
  // The log is read and written back whole, so without the lock two calls could lose a line.
  std::lock_guard lock(g_mu);
  fs::path file = standinDir() / "tools.log";
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  std::string old = base::ReadFile(file).value_or("");
  (void)base::WriteFile(file, old + commandLine(program, args) + "\n");
  if (detail::toolName(program) == "powershell") makeShortcut(args);
  // Reports success with no output, even when the log or the shortcut could not be written.
  return ok("");
}

}  // namespace

ToolRunner tool(std::string_view program) {
  std::string n = detail::toolName(program);
  // The name is already without folder and .exe and in lower case, so a full path to the tool
  // matches too.
  if (n == "schtasks") return schtasks;
  for (const char* t : {"icacls", "taskkill", "powershell", "cmd", "explorer", "rundll32"})
    if (n == t) return logged;
  return nullptr;
}

// Merges into what the key already holds: values not named here stay. Keys are stored in upper
// case, so their letter case does not matter, while value names are compared exactly.
Status regSet(std::string_view key, const std::vector<RegValue>& values) {
  std::lock_guard lock(g_mu);
  fs::path file = standinDir() / "registry.json";
  Json reg = readJson(file);
  Json& k = reg[base::ToUpper(key)];
  if (!k.is_object()) k = Json::object();
  // Keeps the spelling of the latest call, since the entry itself is filed in upper case.
  k["key"] = key;
  for (const auto& v : values) {
    // Texts become JSON strings and the rest JSON numbers. regGet hands out strings only, so a
    // number reads as absent there.
    if (auto* s = std::get_if<std::string>(&v.data)) k["values"][v.name] = *s;
    else k["values"][v.name] = std::get<uint32_t>(v.data);
  }
  return writeJson(file, reg);
}

// A missing key, a missing value and a value that is not text all give an empty optional, so the
// caller cannot tell them apart.
std::optional<std::string> regGet(std::string_view key, std::string_view name) {
  std::lock_guard lock(g_mu);
  Json reg = readJson(standinDir() / "registry.json");
  auto k = reg.find(base::ToUpper(key));
  if (k == reg.end() || !k->is_object() || !k->contains("values")) return std::nullopt;
  const Json& values = (*k)["values"];
  auto v = values.find(std::string(name));
  if (v == values.end() || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Removes the entry of exactly this key; a subkey is an entry of its own and stays. Deleting an
// unknown key is no error.
Status regDelete(std::string_view key) {
  std::lock_guard lock(g_mu);
  fs::path file = standinDir() / "registry.json";
  Json reg = readJson(file);
  reg.erase(base::ToUpper(key));
  return writeJson(file, reg);
}

}  // namespace lumeo::platform::standin

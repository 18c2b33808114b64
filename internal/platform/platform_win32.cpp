// The Windows body of the Windows layer: the real Windows calls.
#include "platform/hooks.h"
#include "platform/platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include "platform/win32_util.h"
#include <wincrypt.h>

// windows.h turns these names into macros; the layer's own operations carry them.
#undef MessageBox
#undef RegDeleteKey

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "base/strings.h"

namespace lumeo::platform {
namespace fs = std::filesystem;
using base::Err;
using base::Fail;

namespace {

using detail::narrow;
using detail::systemText;
using detail::widen;

// The first call reports the size with the terminator, the second the length without it: "D:\data"
// gives 8, then 7, and the resize drops the extra character. An unset variable and an empty one
// both come back as empty text.
std::string env(std::string_view name) {
  std::wstring n = widen(name);
  DWORD len = GetEnvironmentVariableW(n.c_str(), nullptr, 0);
  if (len == 0) return {};
  std::wstring v(len, L'\0');
  len = GetEnvironmentVariableW(n.c_str(), v.data(), len);
  v.resize(len);
  return narrow(v);
}

// Functions looked up by name in their libraries on first use.
template <class F>
F lookup(const wchar_t* dll, const char* name) {
  // A library loaded here is never released, because the function pointer handed out would dangle.
  // The result is null when the library or the function cannot be found, so callers have to test
  // it.
  HMODULE m = GetModuleHandleW(dll);
  if (!m) m = LoadLibraryW(dll);
  return m ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

using NormalizeStringFn = int(WINAPI*)(int, LPCWSTR, int, LPWSTR, int);
using MessageBoxWFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
using MessageBoxIndirectWFn = int(WINAPI*)(const MSGBOXPARAMSW*);
using GetModuleHandleWFn = HMODULE(WINAPI*)(LPCWSTR);
using IsUserAnAdminFn = BOOL(WINAPI*)();

struct Api {
  MessageBoxWFn messageBox = nullptr;
  MessageBoxIndirectWFn messageBoxIndirect = nullptr;
  GetModuleHandleWFn getModuleHandle = nullptr;
  IsUserAnAdminFn isUserAnAdmin = nullptr;
};

// Filled once, on the first call; other threads that arrive meanwhile wait for it to finish. Each
// pointer may be null, and MessageBox and IsAdmin test them before use.
const Api& api() {
  static Api a = [] {
    Api x;
    x.messageBox = lookup<MessageBoxWFn>(L"user32.dll", "MessageBoxW");
    x.messageBoxIndirect = lookup<MessageBoxIndirectWFn>(L"user32.dll", "MessageBoxIndirectW");
    x.getModuleHandle = lookup<GetModuleHandleWFn>(L"kernel32.dll", "GetModuleHandleW");
    x.isUserAnAdmin = lookup<IsUserAnAdminFn>(L"shell32.dll", "IsUserAnAdmin");
    return x;
  }();
  return a;
}

// The flags decide who can open the result. The system allocates the output block, which is copied
// and then given back with LocalFree. Empty data stays empty without a call, and Unprotect treats
// it the same way.
Result<std::string> protect(std::string_view data, DWORD flags) {
  if (data.empty()) return std::string();
  DATA_BLOB in{DWORD(data.size()), reinterpret_cast<BYTE*>(const_cast<char*>(data.data()))};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, flags, &out)) return Err(systemText(GetLastError()));
  std::string r(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return r;
}

std::wstring systemFolder() {
  wchar_t buf[MAX_PATH + 1] = {};
  UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  return std::wstring(buf, n);
}

std::wstring windowsFolder() {
  wchar_t buf[MAX_PATH + 1] = {};
  // On a terminal server GetWindowsDirectoryW can name a folder private to the user; this call
  // names the shared one, where explorer.exe lies.
  UINT n = GetSystemWindowsDirectoryW(buf, MAX_PATH);
  return std::wstring(buf, n);
}

// The file to start for a program. The Windows tools the program uses are taken from the system's
// own folders; another name without a folder is looked up along PATH alone. The current folder is
// never searched, so a file planted there cannot stand in for a tool.
std::wstring programFile(const std::string& program) {
  // A name with a slash, backslash or colon already says where the file is, so the tool names and
  // PATH below apply to bare names alone.
  if (program.find_first_of("\\/:") != std::string::npos) return widen(program);
  std::string tool = detail::toolName(program);
  if (tool == "explorer") return windowsFolder() + L"\\explorer.exe";
  if (tool == "powershell") return systemFolder() + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
  for (const char* t : {"rundll32", "schtasks", "icacls", "taskkill", "cmd", "reg", "whoami", "tasklist"})
    if (tool == t) return systemFolder() + L"\\" + widen(tool) + L".exe";
  std::wstring path = widen(env("PATH"));
  std::wstring name = widen(program);
  wchar_t found[MAX_PATH + 1] = {};
  // Given a path list, SearchPathW looks in those folders and nowhere else; a null list would
  // bring in the system's own search order. The extension is added only to a name that has none.
  if (!path.empty() && SearchPathW(path.c_str(), name.c_str(), L".exe", MAX_PATH, found, nullptr) > 0) return found;
  return name;
}

// Creates a process from the program and its arguments; hidden asks for no window at all. With an
// output handle the child gets that handle and a handle on NUL as its standard streams, and
// inherits those two alone: no other inheritable handle of ours (another child's pipe, a listening
// socket) leaks into it.
// With rawArgs the command line is the quoted program and that text as it stands (args unused).
Result<PROCESS_INFORMATION> create(const std::string& program, const std::vector<std::string>& args, bool hidden,
                                   HANDLE output, const std::string* rawArgs = nullptr) {
  std::wstring file = programFile(program);
  // The child receives this line as it stands, so the program itself has to come first, where the
  // child expects argv[0].
  std::wstring line = rawArgs ? widen(quoteArg(narrow(file)) + " " + *rawArgs) : widen(commandLine(narrow(file), args));
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  HANDLE nul = INVALID_HANDLE_VALUE;
  // CREATE_NO_WINDOW concerns console programs; SW_HIDE asks a program with windows of its own to
  // start hidden.
  if (hidden) {
    si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
  }
  std::vector<char> attrBuf;
  // The attribute list keeps a pointer to this array and not a copy. The array and attrBuf are
  // therefore declared outside the block below, to live until the process has been created.
  HANDLE inherit[2] = {};
  DWORD flags = hidden ? CREATE_NO_WINDOW : 0;
  if (output) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    si.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nul;
    si.StartupInfo.hStdOutput = output;
    si.StartupInfo.hStdError = output;
    inherit[0] = output;
    inherit[1] = nul;
    SIZE_T size = 0;
    // This call is expected to fail: without a buffer it only reports how many bytes a list with
    // one attribute takes.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attrBuf.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
    // If NUL could not be opened, the count is 1 and the list holds the output handle alone,
    // leaving the invalid handle out.
    if (InitializeProcThreadAttributeList(list, 1, 0, &size) &&
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                  (nul != INVALID_HANDLE_VALUE ? 2 : 1) * sizeof(HANDLE), nullptr, nullptr)) {
      si.lpAttributeList = list;
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    } else {
      DWORD err = GetLastError();
      if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
      return Err(systemText(err));
    }
  }
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer.
  // Inheritance has to be on for the handle list to work, and is off when there is no output
  // handle.
  BOOL ok = CreateProcessW(file.c_str(), line.data(), nullptr, nullptr, output ? TRUE : FALSE, flags, nullptr, nullptr,
                           &si.StartupInfo, &pi);
  // Taken before the cleanup, whose calls may change the last error. On success both handles in pi
  // belong to the caller, who must close them.
  DWORD err = GetLastError();
  if (si.lpAttributeList) DeleteProcThreadAttributeList(si.lpAttributeList);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!ok) return Err(systemText(err));
  return pi;
}

// Starts a program and lets a background task wait for its end.
Status startDetached(const std::string& program, const std::vector<std::string>& args) {
  if (auto s = detail::starter()) return s(program, args);
  auto pi = create(program, args, false, nullptr);
  if (!pi) return Fail("could not start {}: {}", program, pi.error());
  CloseHandle(pi->hThread);
  // The thread takes over the process handle and closes it after the wait, so this function must
  // not touch it again.
  std::thread([h = pi->hProcess] {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }).detach();
  return {};
}

bool isFile(const std::string& path) {
  DWORD a = GetFileAttributesW(widen(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

Result<std::string> Protect(std::string_view data) {
  // With the machine flag any user of this computer can open the result; ProtectUser leaves it out
  // and ties the data to the user. UI_FORBIDDEN makes the call fail where it would otherwise show
  // a prompt.
  return protect(data, CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE);
}

Result<std::string> ProtectUser(std::string_view data) { return protect(data, CRYPTPROTECT_UI_FORBIDDEN); }

Result<std::string> Unprotect(std::string_view data) {
  if (data.empty()) return std::string();
  DATA_BLOB in{DWORD(data.size()), reinterpret_cast<BYTE*>(const_cast<char*>(data.data()))};
  DATA_BLOB out{};
  // One call opens both kinds, because the protected block itself records whether it was made for
  // the machine or for a user.
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return Err(systemText(GetLastError()));
  std::string r(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return r;
}

std::string DataDir() { return windowsDataDir(env); }

std::string UserDir() {
  wchar_t tmp[MAX_PATH + 2] = {};
  DWORD n = GetTempPathW(MAX_PATH + 1, tmp);
  return windowsUserDir(env, narrow(std::wstring_view(tmp, n)));
}

std::string HomeDir() {
  std::string h = env("USERPROFILE");
  // The two parts, such as "C:" and "\Users\me", make a full path only together. With nothing set
  // the result is empty.
  if (h.empty()) h = env("HOMEDRIVE") + env("HOMEPATH");
  return h;
}

std::string HostName() {
  wchar_t buf[256] = {};
  DWORD n = 255;
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) return {};
  return narrow(std::wstring_view(buf, n));
}

std::string UserName() {
  wchar_t buf[257] = {};
  DWORD n = 257;
  // On return n counts the terminator: "me" gives 3, so the name is n - 1 characters. The test for
  // 0 keeps that subtraction from wrapping.
  if (!GetUserNameW(buf, &n) || n == 0) return {};
  std::string user = narrow(std::wstring_view(buf, n - 1));
  // A local account's domain is the computer itself; Windows names it that way too.
  std::string domain = env("USERDOMAIN");
  return domain.empty() ? user : domain + "\\" + user;
}

void AttachParentConsole() {
  // A stream redirected to a file or a pipe has a known type and is left alone; only one that
  // leads nowhere is pointed at the console.
  auto connected = [](DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
  };
  bool out = connected(STD_OUTPUT_HANDLE), err = connected(STD_ERROR_HANDLE);
  if (out && err) return;
  // This fails when the parent has no console, as after a start from the desktop, and the streams
  // then stay as they are.
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  // Without buffering, text shows up at once, as it would from a console program.
  if (!out && std::freopen("CONOUT$", "w", stdout)) std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (!err && std::freopen("CONOUT$", "w", stderr)) std::setvbuf(stderr, nullptr, _IONBF, 0);
}

std::string ExePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    if (n == 0) return {};
    // A completely filled buffer means the path was cut, so its size doubles, from 260 to 520 and
    // onwards, until there is room to spare.
    if (n < buf.size()) return narrow(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

int ProcessId() { return int(GetCurrentProcessId()); }

unsigned UsableCPUs() {
  DWORD_PTR process = 0, system = 0;
  // The mask is also 0 when the process has threads in several processor groups; the library's
  // count is used then, and at least 1.
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0)
    return std::max(1u, std::thread::hardware_concurrency());
  unsigned n = 0;
  // Each round clears the lowest set bit: 1011 becomes 1010, 1000 and 0, which counts 3 CPUs.
  for (; process; process &= process - 1) n++;
  return n;
}

void ReturnFreeMemory() {
  // Two heaps are asked: the C runtime's, then the default heap of the process.
  _heapmin();
  HeapCompact(GetProcessHeap(), 0);
}

bool ProcessRunning(int pid) {
  if (pid <= 0) return false;
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
  // Access denied means the process exists but may not be queried; any other failure is taken to
  // mean there is none.
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  // A process that has ended can still be opened while somebody holds a handle to it, so opening
  // it proves nothing and the exit code has to be read.
  bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return running;
}

Status OpenAppWindow(std::string_view url) {
  std::wstring profile = widen(joinWin(UserDir(), "window"));
  std::error_code ec;
  // A failure here is ignored and the browsers are tried all the same.
  fs::create_directories(fs::path(profile), ec);
  auto args = appWindowArgs(url, narrow(profile));
  for (const auto& candidate : browserCandidates(env)) {
    if (!isFile(candidate)) continue;
    if (startDetached(candidate, args)) return {};
  }
  // Reached when no candidate exists or none would start; the address then goes to whatever
  // program is registered for it.
  return startDetached("rundll32", {"url.dll,FileProtocolHandler", std::string(url)});
}

Status OpenFile(std::string_view path) {
  return startDetached("rundll32", {"url.dll,FileProtocolHandler", std::string(path)});
}

int MessageBox(std::string_view title, std::string_view text, unsigned flags) {
  if (auto h = detail::messageBoxHook()) return h(title, text, flags);
  std::wstring t = widen(title), m = widen(text);
  const Api& a = api();
  // These bits hold the icon choice. Flags of 0x24, yes and no buttons with a question mark, give
  // 0x20, and the style below keeps the 0x04 and puts MB_USERICON in the icon's place. Warnings
  // and errors skip this branch and keep the system's icons.
  unsigned icon = flags & 0xF0;
  if ((icon == 0 || icon == MB_ICONQUESTION || icon == MB_ICONINFORMATION) && a.messageBoxIndirect) {
    MSGBOXPARAMSW p{};
    p.cbSize = sizeof p;
    p.hwndOwner = nullptr;
    p.hInstance = a.getModuleHandle ? a.getModuleHandle(nullptr) : nullptr;
    p.lpszText = m.c_str();
    p.lpszCaption = t.c_str();
    p.dwStyle = (flags & ~0xF0u) | MB_USERICON | MB_SETFOREGROUND;
    // The name of an icon resource in the module given by hInstance, the running program. If the
    // box cannot be shown with it, the result is 0 and the plain message box below takes over.
    p.lpszIcon = L"APP";
    int r = a.messageBoxIndirect(&p);
    if (r != 0) return r;
  }
  if (!a.messageBox) return 0;
  return a.messageBox(nullptr, m.c_str(), t.c_str(), flags | MB_SETFOREGROUND);
}

Status RunElevated(std::string_view program, std::string_view params) {
  if (auto s = detail::starter()) return s(std::string(program), splitCommandLine(params));
  std::wstring prog = widen(program), par = widen(params);
  // The program starts in its own folder; without one in the name, null leaves the choice to the
  // system.
  std::wstring dir = fs::path(prog).parent_path().wstring();
  HINSTANCE r = ShellExecuteW(nullptr, L"runas", prog.c_str(), par.empty() ? nullptr : par.c_str(),
                              dir.empty() ? nullptr : dir.c_str(), SW_SHOWNORMAL);
  // The returned handle is really a number, and only values above 32 mean success. A prompt the
  // user declines ends here as well.
  if (reinterpret_cast<INT_PTR>(r) <= 32) return Fail("could not start {}: {}", program, systemText(GetLastError()));
  return {};
}

RunResult Run(std::string_view program, const std::vector<std::string>& args) {
  std::string prog(program);
  if (auto r = detail::toolRunner(prog)) return r(prog, args);
  RunResult res;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
    res.status = Err(detail::runError(prog, systemText(GetLastError()), ""));
    return res;
  }
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  auto pi = create(prog, args, true, writeEnd);
  // Our copy must be closed before the loop, or the pipe would never look abandoned by its
  // writers.
  CloseHandle(writeEnd);
  if (!pi) {
    CloseHandle(readEnd);
    res.status = Err(detail::runError(prog, pi.error().text(), ""));
    return res;
  }
  // Read while the tool runs, and once it has ended take what is left in the pipe and stop: a
  // process the tool started may have inherited the pipe's other end and keep it open for as long
  // as it lives, so the end of the output cannot be waited for.
  char buf[4096];
  // ReadFile would block on an empty pipe, so the loop peeks first and waits up to 20 ms when
  // nothing is there. ended is tested only after another peek, so output written just before the
  // exit is still collected.
  for (bool ended = false;;) {
    DWORD avail = 0, n = 0;
    if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &avail, nullptr)) break;  // every writer gone
    if (avail > 0) {
      if (!ReadFile(readEnd, buf, std::min<DWORD>(avail, sizeof buf), &n, nullptr) || n == 0) break;
      res.output.append(buf, n);
      continue;
    }
    if (ended) break;
    ended = WaitForSingleObject(pi->hProcess, 20) == WAIT_OBJECT_0;
  }
  CloseHandle(readEnd);
  // The loop also ends when the tool closes its output early and runs on, so its exit has to be
  // awaited before the code means anything.
  WaitForSingleObject(pi->hProcess, INFINITE);
  // Starting from 1 makes a failed query count as a failed run.
  DWORD code = 1;
  GetExitCodeProcess(pi->hProcess, &code);
  CloseHandle(pi->hProcess);
  CloseHandle(pi->hThread);
  if (code != 0) res.status = Err(detail::runError(prog, "exit status " + std::to_string(code), res.output));
  return res;
}

Status StartLine(std::string_view program, std::string_view argsLine) {
  std::string prog(program), raw(argsLine);
  if (auto s = detail::starter()) return s(prog, splitCommandLine(raw));
  // The text reaches the program with its quoting untouched; only a starter hook gets it split.
  // Nothing waits for the program, and closing the handles does not end it.
  auto pi = create(prog, {}, false, nullptr, &raw);
  if (!pi) return Fail("could not start {}: {}", program, pi.error());
  CloseHandle(pi->hThread);
  CloseHandle(pi->hProcess);
  return {};
}

std::string ProgramFilesDir() { return windowsProgramFiles(env); }

std::string PublicDir() { return windowsPublicDir(env); }

bool IsAdmin() {
  const Api& a = api();
  return a.isUserAnAdmin && a.isUserAnAdmin() != 0;
}

Status RegSetValues(std::string_view key, const std::vector<RegValue>& values) {
  auto hook = detail::registryHook();
  if (hook.set) return hook.set(key, values);
  HKEY h = nullptr;
  // Opens the key, or creates it if it does not exist yet.
  LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, widen(key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
  if (rc != ERROR_SUCCESS) return Fail("could not open the registry key {}: {}", key, systemText(DWORD(rc)));
  for (const auto& v : values) {
    std::wstring name = widen(v.name);
    if (auto* s = std::get_if<std::string>(&v.data)) {
      std::wstring w = widen(*s);
      // The size is in bytes and includes the terminator: "abc" takes (3 + 1) * 2 = 8.
      rc = RegSetValueExW(h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                          DWORD((w.size() + 1) * sizeof(wchar_t)));
    } else {
      DWORD d = std::get<uint32_t>(v.data);
      rc = RegSetValueExW(h, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&d), sizeof d);
    }
    // The first failure ends the loop; values written before it stay in the registry.
    if (rc != ERROR_SUCCESS) {
      RegCloseKey(h);
      return Fail("could not write the registry value {}: {}", v.name, systemText(DWORD(rc)));
    }
  }
  RegCloseKey(h);
  return {};
}

Status RegDeleteKey(std::string_view key) {
  auto hook = detail::registryHook();
  if (hook.remove) return hook.remove(key);
  LONG rc = RegDeleteTreeW(HKEY_LOCAL_MACHINE, widen(key).c_str());
  // A key that is already gone counts as deleted, so the call can be repeated. Subkeys go along
  // with the key.
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
    return Fail("could not delete the registry key {}: {}", key, systemText(DWORD(rc)));
  return {};
}

std::optional<std::string> RegGetText(std::string_view key, std::string_view name) {
  auto hook = detail::registryHook();
  if (hook.get) return hook.get(key, name);
  std::wstring k = widen(key), n = widen(name);
  DWORD bytes = 0;
  // The 64-bit view: the installer and the program are both 64-bit, but the key must be the one
  // an administrator sees whatever reads it.
  constexpr DWORD kFlags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY;
  // The first call only asks for the size. The type flag refuses anything but REG_SZ, so a number
  // under this name looks the same as no value.
  if (RegGetValueW(HKEY_LOCAL_MACHINE, k.c_str(), n.c_str(), kFlags, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring buf(bytes / sizeof(wchar_t) + 1, L'\0');
  if (RegGetValueW(HKEY_LOCAL_MACHINE, k.c_str(), n.c_str(), kFlags, nullptr, buf.data(), &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  // "abc" reports 8 bytes, which gives 5 characters of room; cutting at the first terminator
  // leaves 3.
  buf.resize(wcsnlen(buf.c_str(), buf.size()));
  return narrow(buf);
}

bool IsStandIn() { return false; }

std::vector<std::string> FontFolders() {
  std::vector<std::string> out;
  wchar_t win[MAX_PATH] = {};
  UINT n = GetWindowsDirectoryW(win, MAX_PATH);
  std::vector<std::wstring> candidates;
  // A result of MAX_PATH or more is a required size, not a length, and the buffer then holds no
  // path.
  if (n > 0 && n < MAX_PATH) candidates.push_back(std::wstring(win, n) + L"\\Fonts");
  std::string local = env("LOCALAPPDATA");
  // Fonts installed for one user alone are kept here, apart from the shared folder above.
  if (!local.empty()) candidates.push_back(widen(local) + L"\\Microsoft\\Windows\\Fonts");
  for (const auto& c : candidates) {
    DWORD a = GetFileAttributesW(c.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) out.push_back(narrow(c));
  }
  return out;
}

unsigned NarrowCodePage() { return GetACP(); }

std::string ComposeText(std::string_view utf8) {
  // NormalizeString lives in normaliz.dll (and kernel32 on later systems); NormalizationC is 1.
  static const auto normalize = lookup<NormalizeStringFn>(L"normaliz.dll", "NormalizeString");
  if (!normalize || utf8.empty()) return std::string(utf8);
  std::wstring w = widen(utf8);
  // Without an output buffer the call returns an estimate of the size, which may turn out too
  // small; hence the loop, with at most four tries.
  int size = normalize(1, w.c_str(), int(w.size()), nullptr, 0);
  for (int tries = 0; size > 0 && tries < 4; tries++) {
    std::wstring out(size_t(size), L'\0');
    int got = normalize(1, w.c_str(), int(w.size()), out.data(), size);
    if (got > 0) {
      out.resize(size_t(got));
      return narrow(out);
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    size = -got;  // the estimate it gives back when the first was too small
  }
  // Text that cannot be normalized goes back unchanged, so callers see no error.
  return std::string(utf8);
}

std::vector<std::string> CommandLineArgs(int argc, char** argv) {
  int n = 0;
  // argv has been converted to the process's code page and may have lost characters; the wide
  // command line still has them. argv serves only if the split fails.
  wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!w) return {argv, argv + (argc > 0 ? argc : 0)};
  std::vector<std::string> out;
  for (int i = 0; i < n; i++) out.push_back(narrow(w[i]));
  // The array and its texts are one block, so a single call frees them, after they have been
  // copied.
  LocalFree(w);
  return out;
}

}  // namespace lumeo::platform

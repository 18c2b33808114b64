// The Linux stand-in of the Windows layer (see platform.h for what stands in for what).
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utf8proc.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/files.h"
#include "base/strings.h"
#include "platform/files.h"
#include "platform/hooks.h"
#include "platform/standin.h"

// Carries out the platform operations with POSIX calls, OpenSSL and utf8proc. Operations that
// start programs, show messages or touch the registry ask detail for a hook first, and go on to
// the standin functions or the system only without one. Real processes go through spawn: Run
// collects their output and exit status, while startDetached returns at once. Protect and
// ProtectUser share seal, which writes a scope letter into its result; Unprotect reads that letter
// to find the same key file again. The key files lie under DataDir and UserDir, so the variables
// that move those folders also decide which data can be opened.
extern char** environ;

namespace lumeo::platform {
namespace fs = std::filesystem;
using base::Err;
using base::Fail;

namespace {

// An unset variable and an empty one look the same to callers. The name is copied because getenv
// needs a terminated text, which a string_view need not be.
std::string env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? v : "";
}

std::string xdgDir(const char* var, const char* fallback) {
  std::string v = env(var);
  if (!v.empty()) return v;
  return (fs::path(HomeDir()) / fallback).string();
}

// The full path of a program found along PATH, or empty.
std::string findOnPath(std::string_view name) {
  for (const auto& dir : base::Split(env("PATH"), ":")) {
    // An empty entry, as in "/usr/bin::/bin", means the current folder to a shell; skipping it
    // keeps that folder out of the search.
    if (dir.empty()) continue;
    fs::path p = fs::path(dir) / name;
    // X_OK also succeeds for a folder that can be entered, so the second test is needed to pass
    // over folders of that name.
    if (::access(p.c_str(), X_OK) == 0 && fs::is_regular_file(p)) return p.string();
  }
  return {};
}

// posix_spawn with the child's standard streams set up by actions, and nothing else of ours
// (listening sockets, key files) left open in it.
Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args,
                    posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // File actions run in the order they were added, so this one must follow the caller's: the pipe
  // end of Run is copied onto streams 1 and 2 before it is closed here.
  posix_spawn_file_actions_addclosefrom_np(actions, 3);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), actions, nullptr, argv.data(), environ);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (rc != 0) return Err(base::SystemText(rc));
  return pid;
}

// Starts a program and lets a background task collect its exit.
Status startDetached(const std::string& program, const std::vector<std::string>& args) {
  if (auto s = detail::starter()) return s(program, args);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  auto pid = spawn(program, args, &fa);
  posix_spawn_file_actions_destroy(&fa);
  if (!pid) return Fail("could not start {}: {}", program, pid.error());
  // The pid is captured by value because the thread outlives this call. Without waitpid the ended
  // child would stay a zombie for as long as this program runs.
  std::thread([p = *pid] {
    int st = 0;
    while (::waitpid(p, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

// --- data protection ---

constexpr std::string_view kMagic = "VLP1";
// In bytes. With the four characters of the magic and the scope letter, sealed data is 4 + 1 + 12
// + 16 = 33 bytes longer than the plain data.
constexpr size_t kNonce = 12, kTag = 16, kKey = 32;

fs::path keyPath(char scope) {
  return scope == 'M' ? fs::path(DataDir()) / "keys" / "machine.key" : fs::path(UserDir()) / "user.key";
}

Result<std::string> readKey(const fs::path& p) {
  auto k = base::ReadFile(p);
  if (!k) return Err(k.error());
  // The cipher call gets a bare pointer and reads 32 bytes from it, so a shorter key must be
  // stopped here.
  if (k->size() != kKey) return Fail("the key file {} is damaged", p.string());
  return k;
}

// The key of a scope; made on first use when create is set. Two processes making it at once agree on
// one key: each writes its own file and links it into place, and the loser reads the winner's.
Result<std::string> scopeKey(char scope, bool create) {
  fs::path p = keyPath(scope);
  std::error_code ec;
  if (fs::exists(p, ec)) return readKey(p);
  // A newly made key could not open data sealed with another one, so Unprotect passes create as
  // false and gets this error.
  if (!create) return Err("the data was protected on another computer or for another user (no key here)");
  if (scope != 'M') (void)MakeOwnFolder(p.parent_path());
  fs::create_directories(p.parent_path(), ec);
  if (ec) return Fail("could not create {}: {}", p.parent_path().string(), base::SystemText(ec));
  std::string key(kKey, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), int(kKey)) != 1) return Err("no random bytes for a new key");
  fs::path tmp = p;
  tmp += "." + std::to_string(::getpid()) + ".tmp";
  // The file is complete and closed to other users before it gets its real name, so whoever sees
  // the key's path finds a whole key.
  TRY(base::WriteFile(tmp, key, fs::perms::owner_read | fs::perms::owner_write));
  // Linking fails if the name is taken, where a rename would replace the winner's key. That
  // failure is harmless while the key file exists, so ec counts only together with the test below.
  fs::create_hard_link(tmp, p, ec);
  fs::remove(tmp);
  if (ec && !fs::exists(p)) return Fail("could not store the key {}: {}", p.string(), base::SystemText(ec));
  // Read back from the file, since the loser's own random bytes never became the key.
  return readKey(p);
}

// The result is magic, scope letter, nonce, ciphertext and tag, in the order Unprotect cuts them:
// 10 bytes of data become 43. Empty data stays empty and needs no key.
Result<std::string> seal(std::string_view data, char scope) {
  if (data.empty()) return std::string();
  std::string key = TRY(scopeKey(scope, true));
  std::string out(kMagic);
  out += scope;
  std::string nonce(kNonce, '\0');
  // Each call needs a new nonce: GCM breaks down when one is used twice with the same key.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), int(kNonce)) != 1) return Err("no random bytes for protection");
  // Copied before the nonce is added, so it is just the magic and the letter, such as "VLP1M".
  // These bytes stay readable but are covered by the tag.
  std::string header = out;
  out += nonce;
  std::string ct(data.size(), '\0');
  std::string tag(kTag, '\0');
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int len = 0;
  // The order matters: cipher, nonce length, then key and nonce. The update without an output
  // buffer takes the header as authenticated data, the next one encrypts, and the tag exists only
  // after the final step. The chain stops at the first failure, a null context included.
  bool ok = c && EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, int(kNonce), nullptr) == 1 &&
            EVP_EncryptInit_ex(c, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
            EVP_EncryptUpdate(c, nullptr, &len, reinterpret_cast<const unsigned char*>(header.data()), int(header.size())) == 1 &&
            EVP_EncryptUpdate(c, reinterpret_cast<unsigned char*>(ct.data()), &len,
                              reinterpret_cast<const unsigned char*>(data.data()), int(data.size())) == 1 &&
            EVP_EncryptFinal_ex(c, reinterpret_cast<unsigned char*>(ct.data()) + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, int(kTag), tag.data()) == 1;
  EVP_CIPHER_CTX_free(c);
  if (!ok) return Err("the data could not be protected");
  return out + ct + tag;
}

}  // namespace

Result<std::string> Protect(std::string_view data) { return seal(data, 'M'); }
Result<std::string> ProtectUser(std::string_view data) { return seal(data, 'U'); }

Result<std::string> Unprotect(std::string_view data) {
  if (data.empty()) return std::string();
  constexpr size_t head = kMagic.size() + 1;
  // The length test comes first, so data[4] is read only when it exists. The least accepted length
  // is 5 + 12 + 16 = 33.
  if (data.size() < head + kNonce + kTag || !data.starts_with(kMagic) || (data[4] != 'M' && data[4] != 'U'))
    return Err("the data is not protected data of this program");
  std::string key = TRY(scopeKey(data[4], false));
  std::string_view header = data.substr(0, head), nonce = data.substr(head, kNonce);
  // For 43 bytes this is 43 - 5 - 12 - 16 = 10 bytes from offset 17; the length test above keeps
  // the subtraction from wrapping.
  std::string_view ct = data.substr(head + kNonce, data.size() - head - kNonce - kTag);
  std::string tag(data.substr(data.size() - kTag));
  std::string out(ct.size(), '\0');
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int len = 0;
  // Follows the steps of seal, except that the tag is set before the final step, which compares
  // it. Until then the bytes in out are unverified, so they are returned only when ok is true.
  bool ok = c && EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, int(kNonce), nullptr) == 1 &&
            EVP_DecryptInit_ex(c, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
            EVP_DecryptUpdate(c, nullptr, &len, reinterpret_cast<const unsigned char*>(header.data()), int(header.size())) == 1 &&
            EVP_DecryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &len,
                              reinterpret_cast<const unsigned char*>(ct.data()), int(ct.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, int(kTag), tag.data()) == 1 &&
            EVP_DecryptFinal_ex(c, reinterpret_cast<unsigned char*>(out.data()) + len, &len) == 1;
  EVP_CIPHER_CTX_free(c);
  if (!ok) return Err("the data was protected on another computer or for another user");
  return out;
}

// --- folders and names ---

std::string DataDir() {
  // The Windows variable wins here too. With it and XDG_DATA_HOME unset and HOME=/home/me, the
  // folder lies in /home/me/.local/share.
  std::string v = env("ProgramData");
  return (fs::path(v.empty() ? xdgDir("XDG_DATA_HOME", ".local/share") : v) / kFolderName).string();
}

std::string UserDir() {
  std::string v = env("LOCALAPPDATA");
  return (fs::path(v.empty() ? xdgDir("XDG_STATE_HOME", ".local/state") : v) / kFolderName).string();
}

std::string HomeDir() {
  std::string h = env("HOME");
  // An empty home would turn the paths joined to it into ones relative to the current folder.
  return h.empty() ? "/" : h;
}

std::vector<std::string> FontFolders() {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::path p : {fs::path("/usr/share/fonts"), fs::path("/usr/local/share/fonts"),
                     fs::path(HomeDir()) / ".local/share/fonts"}) {
    if (fs::is_directory(p, ec)) out.push_back(p.string());
  }
  return out;
}

unsigned NarrowCodePage() { return 65001; }

std::string ComposeText(std::string_view utf8) {
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(utf8.data()),
                                    utf8proc_ssize_t(utf8.size()), &out, utf8proc_option_t(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  // Malformed UTF-8 gives a negative result and the text goes back unchanged; otherwise out is an
  // allocated block, freed below once it is copied.
  if (n < 0) return std::string(utf8);
  std::string text(reinterpret_cast<const char*>(out), size_t(n));
  std::free(out);
  return text;
}

std::string HostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::string UserName() {
  // The effective user is the one IsAdmin tests too. USER serves only when that user has no passwd
  // entry.
  if (struct passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) return pw->pw_name;
  return env("USER");
}

void AttachParentConsole() {}

std::string ExePath() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

int ProcessId() { return int(::getpid()); }

unsigned UsableCPUs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask may allow fewer CPUs than the machine has, for instance under taskset.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

void ReturnFreeMemory() { malloc_trim(0); }

namespace {
// Blocks of 256 KiB and more (a report's rows, a page's text) are mapped from the system and go
// back to it when freed. Left to itself the allocator raises that bound after every such block
// freed, and the blocks then come from a thread's heap, where what they leave around them is
// kept: after one large export a quarter of the process was such leftovers.
[[maybe_unused]] const bool kLargeBlocksMapped = mallopt(M_MMAP_THRESHOLD, 256 * 1024) == 1;
}  // namespace

bool ProcessRunning(int pid) {
  // To kill, 0 and negative numbers mean process groups, so they must not get that far.
  if (pid <= 0) return false;
  // Signal 0 only checks; EPERM means the process exists but belongs to someone else.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// --- programs and windows ---

Status OpenAppWindow(std::string_view url) {
  fs::path profile = fs::path(UserDir()) / "window";
  std::error_code ec;
  (void)MakeOwnFolder(fs::path(UserDir()));
  fs::create_directories(profile, ec);
  auto args = appWindowArgs(url, profile.string());
  for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"}) {
    std::string path = findOnPath(name);
    if (path.empty()) continue;
    // A browser that fails to start is passed over for the next name, then for xdg-open.
    if (startDetached(path, args)) return {};
  }
  std::string opener = findOnPath("xdg-open");
  if (!opener.empty()) return startDetached(opener, {std::string(url)});
  // Printing the address counts as success, so a machine without a desktop gets no error.
  std::fprintf(stderr, "Open this address in a browser: %.*s\n", int(url.size()), url.data());
  return {};
}

Status OpenFile(std::string_view path) {
  std::string opener = findOnPath("xdg-open");
  if (opener.empty() && !detail::starter()) return Err("no program to open files with (xdg-open is not installed)");
  return startDetached(opener.empty() ? "xdg-open" : opener, {std::string(path)});
}

int MessageBox(std::string_view title, std::string_view text, unsigned flags) {
  if (auto h = detail::messageBoxHook()) return h(title, text, flags);
  std::fprintf(stderr, "%.*s: %.*s\n", int(title.size()), title.data(), int(text.size()), text.data());
  return defaultButton(flags);
}

Status RunElevated(std::string_view program, std::string_view params) {
  // There is no elevation prompt here: a program started by root simply starts. Anyone else is
  // refused, as a user who declines the prompt is, so that a program that asks for rights on every
  // start cannot go on starting itself without them.
  if (!detail::starter() && ::geteuid() != 0) return Err("the operation was cancelled by the user");
  return startDetached(std::string(program), splitCommandLine(params));
}

RunResult Run(std::string_view program, const std::vector<std::string>& args) {
  std::string prog(program);
  if (auto r = detail::toolRunner(prog)) return r(prog, args);
  if (auto s = standin::tool(prog)) return s(prog, args);
  RunResult res;
  int fds[2];
  // Close-on-exec keeps a child started by another thread from inheriting the pipe; the copies
  // made by dup2 lose that mark.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    res.status = base::Err(detail::runError(prog, base::SystemText(errno), ""));
    return res;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  auto pid = spawn(prog, args, &fa);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    res.status = base::Err(detail::runError(prog, pid.error().text(), ""));
    return res;
  }
  char buf[4096];
  // The end of the output comes only when all copies of the write end are closed, ours included.
  // Reading precedes waitpid because a child that fills the pipe would block while we waited for
  // its exit.
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) res.output.append(buf, size_t(n));
    else if (n == 0 || errno != EINTR) break;
  }
  ::close(fds[0]);
  int st = 0;
  while (::waitpid(*pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return res;
  // An exit code of 3 gives "exit status 3", a child killed by signal 9 gives "signal: 9".
  std::string cause = WIFEXITED(st) ? fmt::format("exit status {}", WEXITSTATUS(st))
                                    : fmt::format("signal: {}", WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  res.status = base::Err(detail::runError(prog, cause, res.output));
  return res;
}

bool IsAdmin() { return ::geteuid() == 0; }

std::string ProgramFilesDir() {
  for (const char* var : {"ProgramW6432", "ProgramFiles"})
    if (std::string v = env(var); !v.empty()) return v;
  return "/opt";
}

std::string PublicDir() {
  std::string v = env("PUBLIC");
  return v.empty() ? HomeDir() : v;
}

Status StartLine(std::string_view program, std::string_view argsLine) {
  std::string prog(program);
  std::vector<std::string> args = splitCommandLine(argsLine);
  if (!detail::starter())
    if (auto t = standin::tool(prog)) return t(prog, args).status;
  return startDetached(prog, args);
}

Status RegSetValues(std::string_view key, const std::vector<RegValue>& values) {
  auto h = detail::registryHook();
  // The three registry operations each test their own member of the hook, so one may be set while
  // the others still reach standin.
  if (h.set) return h.set(key, values);
  return standin::regSet(key, values);
}

Status RegDeleteKey(std::string_view key) {
  auto h = detail::registryHook();
  if (h.remove) return h.remove(key);
  return standin::regDelete(key);
}

std::optional<std::string> RegGetText(std::string_view key, std::string_view name) {
  auto h = detail::registryHook();
  if (h.get) return h.get(key, name);
  return standin::regGet(key, name);
}

bool IsStandIn() { return true; }

std::vector<std::string> CommandLineArgs(int argc, char** argv) { return {argv, argv + (argc > 0 ? argc : 0)}; }

}  // namespace lumeo::platform

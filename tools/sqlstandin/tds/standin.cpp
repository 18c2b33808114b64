/*
 * Carries out the sqlstandin start and stop commands. StandInMain parses the arguments; start then
 * ends any server left from an earlier run, prepares the data folder and calls serve, either in
 * this process or in a forked child that reports back through a pipe. serve opens the engine,
 * creates the login, listens, writes the pid and details files and then waits for a signal. The
 * details file links the processes: a background start reads it back to print it, and stop takes
 * the pid from it. The order matters: an old server must be gone before its folder is wiped, and
 * readiness is reported after the details are on disk.
 */
#include "tds/standin.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "tds/server.h"
#include "tds/standin_info.h"

namespace sqlstandin::tds {

namespace fs = std::filesystem;

namespace {

// Left in every data folder the stand-in makes, so that "start" only ever wipes its own.
constexpr const char* kMarker = ".sqlstandin-data";
// serve writes its pid here, so a later start on the same folder finds the old server even when
// its details file lies elsewhere.
constexpr const char* kPidFile = "server.pid";
constexpr const char* kLogFile = "server.log";

// An empty dataDir or info means the flag was not given; prepareFolder fills in both, and info
// ends up absolute.
struct Options {
  std::string command;
  std::string dataDir;
  int port = 0;
  std::string login = "lumeo";
  std::string info;
  bool foreground = false;
};

void usage() {
  std::cerr << "usage: sqlstandin start [--data DIR] [--port N] [--login NAME] [--info FILE] [--foreground]\n"
               "       sqlstandin stop --info FILE\n"
               "start makes a fresh data folder (DIR, or a new one under /tmp) with a login and a\n"
               "generated password, serves TDS on 127.0.0.1 (port N, or one the system picks) and\n"
               "writes the details to FILE (default DIR/standin.info).\n";
}

// Takes "--flag value" and "--flag=value" alike; a repeated flag overwrites the earlier one. False
// leaves the reason in *error.
bool parse(int argc, char** argv, Options* o, std::string* error) {
  if (argc < 2) {
    *error = "no command given";
    return false;
  }
  o->command = argv[1];
  for (int k = 2; k < argc; ++k) {
    std::string arg = argv[k];
    std::string value;
    bool inline_ = false;
    if (size_t eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inline_ = true;
    }
    // Advances the loop's own k past a separate value, so the next turn does not read that value
    // as a flag.
    auto take = [&](std::string* out) {
      if (inline_) {
        *out = value;
        return true;
      }
      if (k + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      *out = argv[++k];
      return true;
    };
    if (arg == "--foreground") {
      o->foreground = true;
    } else if (arg == "--data") {
      if (!take(&o->dataDir)) return false;
    } else if (arg == "--login") {
      if (!take(&o->login)) return false;
    } else if (arg == "--info") {
      if (!take(&o->info)) return false;
    } else if (arg == "--port") {
      std::string p;
      if (!take(&p)) return false;
      char* end = nullptr;
      long n = std::strtol(p.c_str(), &end, 10);
      // strtol stops at the first character it cannot use, so "80x" leaves *end at 'x' and is
      // refused. An empty text leaves *end at zero and needs its own test.
      if (p.empty() || *end || n < 0 || n > 65535) {
        *error = "--port needs a number from 0 to 65535";
        return false;
      }
      o->port = static_cast<int>(n);
    } else {
      *error = "unknown flag " + arg;
      return false;
    }
  }
  if (o->command != "start" && o->command != "stop") {
    *error = "unknown command " + o->command;
    return false;
  }
  if (o->command == "stop" && o->info.empty()) {
    *error = "stop needs --info FILE";
    return false;
  }
  if (o->login.empty()) {
    *error = "--login needs a name";
    return false;
  }
  return true;
}

// 20 letters and digits with at least one of each kind, as SQL Server's password policy asks.
std::string generatePassword() {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (;;) {
    unsigned char raw[20];
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked or fail when interrupted, so the loop continues
    // until all 20 are filled.
    while (got < sizeof raw) {
      ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
      if (n > 0) got += static_cast<size_t>(n);
    }
    std::string pw;
    bool upper = false, lower = false, digit = false;
    for (unsigned char b : raw) {
      char c = alphabet[b % alphabet.size()];
      upper |= std::isupper(static_cast<unsigned char>(c)) != 0;
      lower |= std::islower(static_cast<unsigned char>(c)) != 0;
      digit |= std::isdigit(static_cast<unsigned char>(c)) != 0;
      pw.push_back(c);
    }
    if (upper && lower && digit) return pw;
  }
}

// Guards terminate against a pid that the system has since given to another program: the process
// must exist, must not be a zombie and must have "sqlstandin" in the file name of its first
// argument.
bool isStandInProcess(int pid) {
  if (pid <= 0) return false;
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself contain ')', so the last one is sought.
  // In "4121 (sqlstandin) S 1" the state letter is two characters after it.
  size_t paren = content.rfind(')');
  if (content.empty() || paren == std::string::npos || paren + 2 >= content.size()) return false;
  if (content[paren + 2] == 'Z') return false;  // exited, not yet reaped
  std::ifstream cmd(fmt::format("/proc/{}/cmdline", pid));
  std::string argv0;
  std::getline(cmd, argv0, '\0');
  return fs::path(argv0).filename().string().find("sqlstandin") != std::string::npos;
}

// Ends a stand-in process and waits for it: politely, then for good.
void terminate(int pid) {
  if (!isStandInProcess(pid)) return;
  ::kill(pid, SIGTERM);
  // Polls because the process is usually no child of this one, so waitpid cannot be used. SIGTERM
  // lets serve shut down and remove its files.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (isStandInProcess(pid) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (isStandInProcess(pid)) {
    ::kill(pid, SIGKILL);
    while (isStandInProcess(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A missing or unreadable file gives 0, which isStandInProcess refuses.
int readPid(const fs::path& file) {
  std::ifstream in(file);
  int pid = 0;
  in >> pid;
  return pid;
}

// A server left running by an earlier start (an interrupted test run) is stopped before its
// folder or details file is reused.
void stopLeftOver(const Options& o) {
  // The pid file and the details file may name different servers, so both are followed. When they
  // name the same one, the second terminate finds no process and returns.
  std::error_code ec;
  if (!o.dataDir.empty() && fs::exists(fs::path(o.dataDir) / kPidFile, ec))
    terminate(readPid(fs::path(o.dataDir) / kPidFile));
  StandInInfo old;
  std::string ignored;
  if (ReadStandInInfo(o.info, &old, &ignored)) terminate(old.pid);
}

bool prepareFolder(Options* o, std::string* error) {
  std::error_code ec;
  if (o->dataDir.empty()) {
    std::string tmpl = (fs::temp_directory_path(ec) / "sqlstandin-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
      *error = fmt::format("cannot make a data folder under {}: {}", tmpl, std::strerror(errno));
      return false;
    }
    o->dataDir = tmpl;
  } else {
    o->dataDir = fs::absolute(o->dataDir, ec).lexically_normal().string();
    if (fs::exists(o->dataDir, ec)) {
      if (!fs::is_directory(o->dataDir, ec)) {
        *error = fmt::format("{} exists and is not a folder", o->dataDir);
        return false;
      }
      bool ours = fs::exists(fs::path(o->dataDir) / kMarker, ec);
      // A folder without the marker is accepted when empty; otherwise the wipe below would delete
      // someone else's files.
      if (!ours && !fs::is_empty(o->dataDir, ec)) {
        *error = fmt::format("{} holds files the stand-in did not make; give a new or empty folder",
                             o->dataDir);
        return false;
      }
      for (const auto& entry : fs::directory_iterator(o->dataDir, ec)) fs::remove_all(entry.path(), ec);
    }
    // Success clears ec, so the test below sees this call's outcome and not a leftover from the
    // wipe.
    fs::create_directories(o->dataDir, ec);
    if (ec) {
      *error = fmt::format("cannot make the data folder {}: {}", o->dataDir, ec.message());
      return false;
    }
  }
  // Written before the engine puts anything here, so that even a start that fails later leaves a
  // folder the next start may wipe.
  std::ofstream(fs::path(o->dataDir) / kMarker) << "made by sqlstandin start; wiped by the next start\n";
  if (o->info.empty()) o->info = (fs::path(o->dataDir) / "standin.info").string();
  o->info = fs::absolute(o->info, ec).lexically_normal().string();
  return true;
}

// Written beside and renamed over, readable by the owner only: it holds the password.
bool writeInfo(const std::string& path, const StandInInfo& info, std::string* error) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  // Kept in the target's own folder because rename replaces a file in one step only within a file
  // system; a reader sees the old details or the complete new ones.
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = fmt::format("cannot write {}: {}", tmp, std::strerror(errno));
    return false;
  }
  std::string text = FormatStandInInfo(info);
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close comes first in the expression so that it runs even after a failed or short write.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    *error = fmt::format("cannot write {}: {}", path, std::strerror(errno));
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

void printDetails(const StandInInfo& info, const std::string& infoPath) {
  std::cout << "address  " << info.host << ":" << info.port << "\n"
            << "login    " << info.login << "\n"
            << "password " << info.password << "\n"
            << "data     " << info.dataDir << "\n"
            << "details  " << infoPath << std::endl;
}

// Serves until SIGINT or SIGTERM. ready() is told once, with "" when serving or the reason
// it cannot.
int serve(const Options& o, const EngineOpener& open, const std::function<void(const std::string&)>& ready,
          StandInInfo* shown) {
  // Blocked before the engine and the server can start threads, because new threads inherit the
  // mask. A thread with these signals unblocked could take one and end the process before the
  // orderly shutdown below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::string error;
  std::unique_ptr<Engine> engine = open(o.dataDir, &error);
  if (!engine) {
    ready("cannot open the engine over " + o.dataDir + ": " + error);
    return 1;
  }
  StandInInfo info{"127.0.0.1", 0, o.login, generatePassword(), o.dataDir, static_cast<int>(::getpid())};
  if (!engine->CreateLogin(info.login, info.password, true, &error)) {
    ready("cannot create the login " + info.login + ": " + error);
    return 1;
  }
  // Declared after the engine, so that on an early return it is destroyed first, while the engine
  // still exists.
  Server server(*engine);
  ServerOptions so;
  so.host = info.host;
  so.port = o.port;
  so.log = [](std::string_view line) { lumeo::base::LogLine(line); };
  if (!server.Start(so, &error)) {
    ready(error);
    return 1;
  }
  info.port = server.Port();
  std::ofstream(fs::path(o.dataDir) / kPidFile) << info.pid << "\n";
  // Written once the port is known and listening, so whoever finds the file can connect.
  if (!writeInfo(o.info, info, &error)) {
    ready(error);
    return 1;
  }
  *shown = info;
  lumeo::base::Logf("serving on {}:{} over {}", info.host, info.port, info.dataDir);
  // *shown is filled before this call because the foreground callback prints from it; in the
  // background the call lets the waiting parent finish.
  ready("");

  int sig = 0;
  sigwait(&stopSignals, &sig);
  lumeo::base::Logf("stopping on signal {}", sig);
  // Stop waits for the connection threads, which use the engine, so the engine may be destroyed
  // only afterwards.
  server.Stop();
  engine.reset();
  std::error_code ec;
  fs::remove(fs::path(o.dataDir) / kPidFile, ec);
  StandInInfo now;
  // Another start may have put its own details at this path meanwhile; they are removed only while
  // they still carry this pid.
  if (ReadStandInInfo(o.info, &now, &error) && now.pid == info.pid) fs::remove(o.info, ec);
  return 0;
}

int start(Options o, const EngineOpener& open) {
  std::string error;
  // The default path is needed already here so that stopLeftOver can look there. With neither flag
  // given the folder will be new, and there is no earlier server to look for.
  if (!o.dataDir.empty() && o.info.empty()) {
    std::error_code ec;
    o.info = (fs::absolute(o.dataDir, ec) / "standin.info").string();
  }
  if (!o.info.empty()) stopLeftOver(o);
  if (!prepareFolder(&o, &error)) {
    std::cerr << "sqlstandin: " << error << "\n";
    return 1;
  }
  if (o.foreground) {
    StandInInfo info;
    return serve(o, open, [&](const std::string& why) {
      if (!why.empty()) std::cerr << "sqlstandin: " << why << "\n";
      else printDetails(info, o.info);
    }, &info);
  }

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    std::cerr << "sqlstandin: " << std::strerror(errno) << "\n";
    return 1;
  }
  std::cout.flush();
  pid_t child = ::fork();
  if (child < 0) {
    std::cerr << "sqlstandin: cannot start the server: " << std::strerror(errno) << "\n";
    return 1;
  }
  if (child == 0) {
    // The server lives on after "start" returns: it must hold none of its caller's files
    // (a test runner waits for its output pipes to close).
    ::setsid();
    // The log, the null device and the pipe's write end are moved to descriptors 0 to 3, and
    // everything from 4 up is then closed, including the originals.
    int log = ::open((fs::path(o.dataDir) / kLogFile).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::dup2(pipeFds[1], 3);
    ::syscall(SYS_close_range, 4u, ~0u, 0u);
    int report = 3;
    StandInInfo info;
    int rc = serve(o, open, [&](const std::string& why) {
      std::string msg = why.empty() ? "ok" : why;
      if (::write(report, msg.data(), msg.size()) < 0) {}
      ::close(report);
    }, &info);
    ::_exit(rc);
  }
  ::close(pipeFds[1]);
  // The parent's copy of the write end was closed just above; while it stayed open, read would not
  // report the end of the child's message.
  std::string reply;
  char buf[512];
  pollfd pfd{pipeFds[0], POLLIN, 0};
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    // Recomputed on each turn, so that several partial reads together still keep to the 120
    // seconds.
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    until - std::chrono::steady_clock::now()).count());
    if (left <= 0 || ::poll(&pfd, 1, left) <= 0) {
      reply = "the server did not get ready in time; see " + (fs::path(o.dataDir) / kLogFile).string();
      ::kill(child, SIGKILL);
      break;
    }
    ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  // Any text other than "ok" is the child's reason for failing. An empty reply means it ended
  // before it could report.
  if (reply != "ok") {
    if (reply.empty()) reply = "the server ended at once; see " + (fs::path(o.dataDir) / kLogFile).string();
    ::waitpid(child, nullptr, 0);
    std::cerr << "sqlstandin: " << reply << "\n";
    return 1;
  }
  StandInInfo info;
  if (!ReadStandInInfo(o.info, &info, &error)) {
    std::cerr << "sqlstandin: " << error << "\n";
    return 1;
  }
  printDetails(info, o.info);
  return 0;
}

// A missing or incomplete details file counts as success, so stop can be repeated. The data folder
// stays.
int stop(const Options& o) {
  StandInInfo info;
  std::string error;
  if (!ReadStandInInfo(o.info, &info, &error)) {
    std::cout << "sqlstandin: " << error << "; nothing to stop\n";
    return 0;
  }
  terminate(info.pid);
  std::error_code ec;
  // serve normally removes the file itself; this covers a server that had to be killed.
  fs::remove(o.info, ec);
  std::cout << "sqlstandin: stopped the server on " << info.host << ":" << info.port << "\n";
  return 0;
}

}  // namespace

int StandInMain(int argc, char** argv, const EngineOpener& open) {
  Options o;
  std::string error;
  if (!parse(argc, argv, &o, &error)) {
    std::cerr << "sqlstandin: " << error << "\n";
    usage();
    return 2;
  }
  return o.command == "start" ? start(o, open) : stop(o);
}

}  // namespace sqlstandin::tds

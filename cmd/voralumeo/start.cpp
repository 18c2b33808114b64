/*
 * Turns the command line into one run mode and runs it. Start parses the arguments, ends early for
 * help, flag errors and the version, and otherwise prepares the user folder and clears old program
 * copies before handing over to the chosen mode. Desktop mode first looks for a server already
 * running through the address in running.url, and starts its own only when none answers.
 */
#include "start.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>

#include "platform/httplib.h"

#include "agent/agent.h"
#include "base/files.h"
#include "base/log.h"
#include "base/strings.h"
#include "config/config.h"
#include "flags.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "server/app.h"
#include "server/modes.h"

namespace lumeo::cli {
namespace fs = std::filesystem;

namespace {

// The returned set points into o, so o must stay in place until parsing is done.
FlagSet makeFlags(Options& o) {
  FlagSet fs("voralumeo");
  fs.Switch("agent", &o.agent, "send due Accounts Receivable reminders and exit (used by Task Scheduler)");
  fs.Switch("reports", &o.reports, "email the scheduled reports that are due and exit (used by Task Scheduler)");
  fs.Switch("phone", &o.phone, "run phone access for this server (headless; used by Task Scheduler at startup)");
  fs.Int("port", &o.port, "with --phone: the local port Cloudflare's tunnel connects to (default 8790)");
  fs.Switch("version", &o.version, "print the version");
  fs.Text("open", &o.open, "page to open, e.g. help:quick or help:manual (the desktop shortcuts to the manuals)");
  return fs;
}

}  // namespace

Parsed ParseCommandLine(const std::vector<std::string>& args) {
  Parsed p;
  FlagSet flags = makeFlags(p.options);
  std::string err;
  switch (flags.Parse(args, &err)) {
    case FlagSet::Outcome::Ok:
      break;
    // Help sets an exit code of 0, which still counts as present, so Start ends there as it does
    // for an error.
    case FlagSet::Outcome::Help:
      p.exitCode = 0;
      p.message = flags.Usage();
      break;
    case FlagSet::Outcome::Error:
      p.exitCode = 2;
      p.message = err + "\n" + flags.Usage();
      break;
  }
  return p;
}

Mode ChooseMode(const Options& o) {
  if (o.version) return Mode::Version;
  if (o.agent) return Mode::Agent;
  if (o.phone) return Mode::Phone;
  if (o.reports) return Mode::Reports;
  return Mode::Desktop;
}

std::string StartHash(std::string_view open) {
  std::string_view v = base::TrimView(open);
  if (v.empty()) return {};
  for (char c : v)
    if (c != ':' && (c < 'a' || c > 'z')) return {};
  return "#" + std::string(v);
}

std::string VersionLine() {
  return fmt::format("{} {} ({})", config::kProduct, config::VersionLabel(config::kVersion), config::kVersion);
}

std::optional<RunningServer> ParseRunningURL(std::string_view text) {
  std::string_view u = base::TrimView(text);
  constexpr std::string_view kScheme = "http://";
  if (!u.starts_with(kScheme)) return std::nullopt;
  u.remove_prefix(kScheme.size());
  // With no path, query or fragment this is npos, and the substr below then takes the whole rest
  // as the host and port.
  size_t end = u.find_first_of("/?#");
  RunningServer r;
  r.hostPort = std::string(u.substr(0, end));
  if (r.hostPort.empty() || r.hostPort.find(':') == std::string::npos) return std::nullopt;
  if (end == std::string_view::npos) return r;
  std::string_view rest = u.substr(end);
  size_t q = rest.find('?');
  if (q == std::string_view::npos) return r;
  std::string_view query = rest.substr(q + 1);
  // The fragment is cut off first, so that it cannot end up in the last parameter's value.
  query = query.substr(0, query.find('#'));
  for (const auto& kv : base::Split(query, "&")) {
    if (kv.starts_with("t=")) {
      // The true also turns "+" into a space, as in form encoding; the first "t" wins.
      r.token = httplib::detail::decode_url(kv.substr(2), true);
      break;
    }
  }
  return r;
}

namespace {

// Whether a desktop server of this user answers at the address in running.url, asked once with
// a limit of 2 seconds for the whole exchange; it answers with a one-time code to open the window
// on (empty from a server that gives none), so that the token never goes on a command line.
std::optional<std::string> serverAnswers(const RunningServer& s) {
  // Shared between this thread and the task, so that stop() below can reach the client while the
  // task is still using it.
  auto client = std::make_shared<httplib::Client>("http://" + s.hostPort);
  client->set_connection_timeout(2, 0);
  client->set_read_timeout(2, 0);
  client->set_write_timeout(2, 0);
  auto answer = std::async(std::launch::async, [client, s]() -> std::optional<std::string> {
    httplib::Headers h{{"X-VORA-Token", s.token}};
    auto res = client->Post("/api/ping", h, R"({"open":true})", "application/json");
    // No connection or any other status counts as no server, which lets the caller start its own.
    if (!res || res->status != 200) return std::nullopt;
    std::string code;
    // A reply with status 200 but without readable JSON leaves the code empty, and the server
    // still counts as running.
    if (auto j = base::ParseJson(res->body); j && j->is_object()) (void)base::ReadMember(*j, "code", code);
    return code;
  });
  // The timeouts above limit single steps and could add up to more than 2 seconds; this wait
  // limits the whole exchange. Without the stop() that follows, the future's destructor would
  // block until the request ended by itself.
  if (answer.wait_for(std::chrono::seconds(2)) == std::future_status::ready) return answer.get();
  client->stop();
  return std::nullopt;  // the future's destructor waits for the stopped exchange
}

int desktop(const Options& o, const std::string& exe) {
  std::FILE* log = config::SetupLog("app");
  // The logger lets go of the file before it is closed, so no later line is written to a closed
  // handle.
  auto closeLog = [&] {
    if (!log) return;
    base::SetLogFile(nullptr);
    std::fclose(log);
  };
  std::string hash = StartHash(o.open);

  // Read sharing everything: on Windows a server renaming its new file over this one holds it
  // open for deletion for a moment, which a plain open would be refused.
  auto read = platform::ReadWhole(base::PathOf(platform::UserDir()) / "running.url");
  // A file that is missing or cannot be read gives no text, and the start goes on as if no server
  // were running.
  if (auto text = read ? *read : std::nullopt) {
    auto running = ParseRunningURL(*text);
    if (auto code = running ? serverAnswers(*running) : std::nullopt) {
      // An empty code opens no window, but the run still ends with 0 rather than starting a second
      // server beside the one that answered.
      if (code->empty()) base::LogLine("the running program gave no address to open its window on");
      else (void)platform::OpenAppWindow("http://" + running->hostPort + "/?c=" + *code + hash);
      closeLog();
      return 0;
    }
  }

  base::Logf("{} {} starting", config::kProduct, config::kVersion);
  auto app = server::App::New(exe);
  app->StartHash = hash;
  auto served = app->Serve();
  if (!served) {
    base::Logf("server: {}", served.error());
    platform::MessageBox(config::kProduct, fmt::format("{} could not start:\n\n{}", config::kProduct, served.error()),
                         platform::kMbOk | platform::kMbIconError);
    return 1;
  }
  closeLog();
  return 0;
}

}  // namespace

int Start(const std::vector<std::string>& args) {
  // The check keeps begin() + 1 within range when args is empty; the flag list is then empty too.
  std::vector<std::string> flagArgs(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
  Parsed p = ParseCommandLine(flagArgs);
  // Tests whether a code is present, not its value, so the 0 of a help request ends the run as
  // well.
  if (p.exitCode) {
    platform::AttachParentConsole();
    std::fputs(p.message.c_str(), stderr);
    return *p.exitCode;
  }
  const Options& o = p.options;
  Mode mode = ChooseMode(o);
  // Answered before the steps below, so asking for the version makes no folder and deletes no
  // file.
  if (mode == Mode::Version) {
    platform::AttachParentConsole();
    std::printf("%s\n", VersionLine().c_str());
    std::fflush(stdout);
    return 0;
  }

  config::MakeUserDir();
  std::error_code ec;
  std::string exe = platform::ExePath();
  // Errors go into ec and are ignored: a copy that cannot be deleted now is left and does not stop
  // the start.
  if (!exe.empty())
    for (const fs::path& left : platform::LeftoverCopies(base::PathOf(exe))) fs::remove(left, ec);

  switch (mode) {
    case Mode::Agent:
      return agent::Main();
    case Mode::Phone: {
      std::FILE* log = config::SetupLog("phone");
      // Passes on the program name as it was typed, or the path of the executable when the
      // argument list is empty.
      std::string started = args.empty() ? exe : args[0];
      auto st = server::RunPhone(started, o.port);
      if (!st) {
        base::LogLine(st.error().text());
        return 1;
      }
      if (log) {
        base::SetLogFile(nullptr);
        std::fclose(log);
      }
      return 0;
    }
    case Mode::Reports:
      config::SetupLog("reports");
      return server::ReportsMain();
    // Only Desktop gets here, since Version has already returned above.
    default:
      return desktop(o, exe);
  }
}

}  // namespace lumeo::cli

// The start of the main program: the command line, the per-user folder, the ".old" copy left by an
// update, the choice of run mode and the desktop mode's single-instance check.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumeo::cli {

struct Options {
  bool agent = false, reports = false, phone = false, version = false;
  int port = 0;
  std::string open;
};

// The outcome of reading the command line: the options, or the exit code and the text for
// standard error when the process ends there (2 on a flag error, 0 when help was asked for).
struct Parsed {
  Options options;
  std::optional<int> exitCode;
  std::string message;
};
Parsed ParseCommandLine(const std::vector<std::string>& args);

enum class Mode { Version, Agent, Phone, Reports, Desktop };
// --version first; then the switches in the order agent, phone, reports; none is desktop mode.
Mode ChooseMode(const Options& o);

// "#" + the --open value when, trimmed, it is made only of "a".."z" and ":"; else empty.
std::string StartHash(std::string_view open);

// The version line: "VORA Lumeo 1.6.0 (build 19) (1.6.0.19)".
std::string VersionLine();

// The address ("127.0.0.1:port") and token of a running.url text of the form "http://%s/?t=%s".
struct RunningServer {
  std::string hostPort;
  std::string token;
};
std::optional<RunningServer> ParseRunningURL(std::string_view text);

// Runs the program with its command line (args[0] is the program as started); the exit code.
int Start(const std::vector<std::string>& args);

}  // namespace lumeo::cli

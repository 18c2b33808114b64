// The stand-in's command line: "start" makes a fresh data folder and a login with a generated
// password, serves on a free loopback port (in the background unless --foreground) and writes
// the connection details to a file that tests read; "stop" ends the server such a file names.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "sqlstandin/session.h"

namespace sqlstandin::tds {

using EngineOpener = std::function<std::unique_ptr<Engine>(const std::string& dataDir, std::string* error)>;

// Runs the command line; returns the process exit code.
int StandInMain(int argc, char** argv, const EngineOpener& open);

}  // namespace sqlstandin::tds

// The desktop server of the program for the page tests: the real App, routes and pages, with the
// idle rule shortened by the command line ("webhost IDLE_MS BYE_GRACE_MS") and no app window
// opened (the test drives its own browser). It ends as the program does, by the idle watcher.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "server/app.h"

int main(int argc, char** argv) {
  using namespace std::chrono;
  lumeo::platform::SetStarter([](const std::string&, const std::vector<std::string>&) -> lumeo::base::Status { return {}; });
  auto app = lumeo::server::App::New(lumeo::platform::ExePath());
  app->CheckAtStart = false;  // only loopback traffic in tests; the page test checks by hand
  if (argc > 2) {
    app->IdleAfter = milliseconds(std::atol(argv[1]));
    app->ByeGrace = milliseconds(std::atol(argv[2]));
    app->WatchEvery = milliseconds(200);
  }
  auto st = app->Serve();
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().c_str());
    return 1;
  }
  return 0;
}

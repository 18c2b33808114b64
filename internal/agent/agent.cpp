#include "agent/agent.h"

#include <cstdio>

#include "base/log.h"
#include "config/config.h"

namespace lumeo::agent {

namespace {
// The log line of a run that ended badly, also shown to whoever started the program by hand.
void failed(const std::string& text, bool intoFile) {
  base::LogLine("agent: " + text);
  if (intoFile) std::fprintf(stderr, "agent: %s\n", text.c_str());
}
}  // namespace

int Main() {
  std::FILE* log = config::SetupLog("agent");
  auto finish = [&](int code) {
    base::SetLogFile(nullptr);
    if (log) std::fclose(log);
    return code;
  };
  base::Ctx ctx = base::Ctx::Background().WithTimeout(std::chrono::minutes(25));
  auto client = Open(ctx);
  if (!client) {
    failed(client.error().text(), log != nullptr);
    ctx.Cancel();
    return finish(2);
  }
  RunOutcome r = Run(ctx, **client, false, "");
  (*client)->Close();
  ctx.Cancel();
  if (!r.status) {
    failed(r.status.error().text(), log != nullptr);
    return finish(1);
  }
  return finish(0);
}

}  // namespace lumeo::agent

// The background reminder run, started by Task Scheduler with --agent.
#pragma once

namespace lumeo::agent {

// Opens its own monthly log "agent", runs the due reminders and returns the process exit code:
// 0 done, 1 the run failed, 2 the background connection could not be opened.
int Main();

}  // namespace lumeo::agent

/*
 * Hands out indexes through one shared atomic counter, so a thread with short pieces of work
 * simply takes more, and the calling thread works alongside the pool before joining it.
 */
#include "platform/parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace lumeo::platform {

void ParallelFor(size_t n, const std::function<void(size_t)>& work) {
  size_t threads = std::min<size_t>(n, std::min(8u, UsableCPUs()));
  if (threads <= 1) {
    for (size_t i = 0; i < n; i++) work(i);
    return;
  }
  std::atomic<size_t> next{0};
  auto run = [&] {
    for (size_t i; (i = next.fetch_add(1)) < n;) work(i);
  };
  std::vector<std::thread> pool;
  // Threads already started are kept when a further one is refused; run() below takes whatever
  // indexes remain.
  try {
    for (size_t t = 1; t < threads; t++) pool.emplace_back(run);
  } catch (const std::system_error&) {
  }
  run();
  for (auto& th : pool) th.join();
}

}  // namespace lumeo::platform

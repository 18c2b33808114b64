// Work spread over a few threads of this process.
#pragma once

#include <cstddef>
#include <functional>

namespace lumeo::platform {

// Calls work(i) for every i in [0, n), on up to eight threads (this one included), no more than
// the processors this process may run on (UsableCPUs); returns when all are done. Without threads
// to be had, the work is done on this thread all the same.
void ParallelFor(size_t n, const std::function<void(size_t)>& work);

}  // namespace lumeo::platform

// Work spread over a few threads of this process.
#pragma once

#include <cstddef>
#include <functional>

namespace lumeo::base {

// Calls work(i) for every i in [0, n), on up to eight threads (this one included); returns when
// all are done. Without threads to be had, the work is done on this thread all the same.
void ParallelFor(size_t n, const std::function<void(size_t)>& work);

}  // namespace lumeo::base

// A limit on the size of the files this process writes, for the tests of writes that fail half-way.
// Only systems with resource limits have one (RLIMIT_FSIZE); elsewhere Active() is false and the
// test that needs it is skipped.
#pragma once

#include <cstddef>

#if __has_include(<sys/resource.h>)
#include <sys/resource.h>

#include <csignal>
#endif

namespace lumeo::testsupport {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(size_t bytes) {
#if __has_include(<sys/resource.h>)
    if (::getrlimit(RLIMIT_FSIZE, &old_) != 0) return;
    oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_;
    small.rlim_cur = bytes;
    active_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
#else
    (void)bytes;
#endif
  }
  ~FileSizeLimit() { Lift(); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool Active() const { return active_; }
  void Lift() {
#if __has_include(<sys/resource.h>)
    if (!active_) return;
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldSignal_);
#endif
    active_ = false;
  }

 private:
  bool active_ = false;
#if __has_include(<sys/resource.h>)
  struct rlimit old_ {};
  void (*oldSignal_)(int) = SIG_DFL;
#endif
};

}  // namespace lumeo::testsupport

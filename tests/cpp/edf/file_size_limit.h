// A file system that fails on demand: while a FileSizeLimit lives, no file of this process can
// grow beyond `bytes` (RLIMIT_FSIZE). A write that would cross it writes up to the limit and the
// next fails with EFBIG ("File too large"), as a full disk fails with ENOSPC. Each test runs in
// a process of its own, so the limit touches nothing else.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdint>

namespace zento::edf::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes) {
    // Crossing the limit raises SIGXFSZ, which would end the process; ignored, the write fails.
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    set(bytes);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  void set(std::uint64_t bytes) {
    const rlimit limit{static_cast<rlim_t>(bytes), previous_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Writing works again: the disk was freed.
  void lift() { ::setrlimit(RLIMIT_FSIZE, &previous_); }

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = nullptr;
};

}  // namespace zento::edf::testing

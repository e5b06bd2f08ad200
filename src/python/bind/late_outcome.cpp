#include "python/bind/late_outcome.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>

namespace zento::python::bind::detail {

LateOutcome::~LateOutcome() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

// Under the lock, so that the eventfd is not closed (and its number reused) meanwhile.
void LateOutcome::signal_locked() {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);  // a full counter is signalled too
}

void LateOutcome::keep(MakeOutcome make) {
  std::lock_guard lock(mutex_);
  kept_.emplace(std::move(make));
  if (wake_fd_ >= 0) signal_locked();
}

int LateOutcome::watch() {
  std::lock_guard lock(mutex_);
  if (wake_fd_ < 0) {
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ >= 0 && kept_) signal_locked();
  }
  return wake_fd_;
}

int LateOutcome::unwatch() {
  std::lock_guard lock(mutex_);
  return std::exchange(wake_fd_, -1);
}

std::optional<MakeOutcome> LateOutcome::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(kept_, std::nullopt);
}

}  // namespace zento::python::bind::detail

/*
 * Keeps process-wide overrides of the link time limits in milliseconds, one atomic per limit. A
 * stored zero falls back to the default in LinkTimeLimits{}, and set_link_time_limits writes all
 * three at once.
 */
#include "link/link_time_limits.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace zento::link {

namespace {

// In milliseconds; zero stands for the built-in limit.
std::atomic<std::int64_t> READ_TIMEOUT_MS{0};
std::atomic<std::int64_t> WRITE_STALL_MS{0};
std::atomic<std::int64_t> BLE_OPERATION_MS{0};

// Loads are relaxed and each limit is read on its own, so a concurrent set may yield a mix of old
// and new limits.
std::chrono::milliseconds or_default(const std::atomic<std::int64_t>& ms, std::chrono::milliseconds built_in) {
  const std::int64_t value = ms.load(std::memory_order_relaxed);
  return value > 0 ? std::chrono::milliseconds(value) : built_in;
}

}  // namespace

LinkTimeLimits link_time_limits() {
  const LinkTimeLimits built_in;
  return {or_default(READ_TIMEOUT_MS, built_in.read_timeout), or_default(WRITE_STALL_MS, built_in.write_stall),
          or_default(BLE_OPERATION_MS, built_in.ble_operation)};
}

void set_link_time_limits(LinkTimeLimits limits) {
  // Negative values clamp to zero, which restores the built-in limit: a read_timeout of -5 ms
  // reads back as 5000 ms.
  READ_TIMEOUT_MS.store(std::max<std::int64_t>(limits.read_timeout.count(), 0), std::memory_order_relaxed);
  WRITE_STALL_MS.store(std::max<std::int64_t>(limits.write_stall.count(), 0), std::memory_order_relaxed);
  BLE_OPERATION_MS.store(std::max<std::int64_t>(limits.ble_operation.count(), 0), std::memory_order_relaxed);
}

}  // namespace zento::link

/*
 * Keeps the overrides of the DFU deadlines in two atomics and merges them with the built-in
 * DfuDeadlines on each read.
 */
#include "client/firmware_update/dfu_deadlines.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace zento::dfu {

namespace {

// In milliseconds; zero stands for the built-in deadline.
std::atomic<std::int64_t> REPLY_MS{0};
std::atomic<std::int64_t> REBOOT_MS{0};

std::chrono::milliseconds or_default(const std::atomic<std::int64_t>& ms, std::chrono::milliseconds built_in) {
  const std::int64_t value = ms.load(std::memory_order_relaxed);
  // Only positive values override. For example, a REPLY_MS of 2000 gives 2 s, while 0 gives
  // built_in.reply, which is 15 s.
  return value > 0 ? std::chrono::milliseconds(value) : built_in;
}

}  // namespace

DfuDeadlines dfu_deadlines() {
  const DfuDeadlines built_in;
  return {or_default(REPLY_MS, built_in.reply), or_default(REBOOT_MS, built_in.reboot)};
}

void set_dfu_deadlines(DfuDeadlines deadlines) {
  // Negative counts are clamped to 0, so they also restore the built-in deadline.
  REPLY_MS.store(std::max<std::int64_t>(deadlines.reply.count(), 0), std::memory_order_relaxed);
  REBOOT_MS.store(std::max<std::int64_t>(deadlines.reboot.count(), 0), std::memory_order_relaxed);
}

}  // namespace zento::dfu

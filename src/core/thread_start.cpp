/*
 * Holds the process-wide switch that makes start_thread refuse, and words every thread-start
 * failure the same way.
 */
#include "core/thread_start.h"

#include <fmt/format.h>

#include <atomic>

namespace zento::core {

namespace {
std::atomic<bool> g_refused{false};
}  // namespace

// Relaxed ordering is enough because the flag publishes no other data; each start only reads its
// current value.
void refuse_thread_starts(bool refuse) { g_refused.store(refuse, std::memory_order_relaxed); }
bool thread_starts_refused() { return g_refused.load(std::memory_order_relaxed); }

std::string thread_start_failure(std::string_view owner, const std::system_error& error) {
  return fmt::format("Cannot start a thread of {}: {} (the process is out of threads or of memory for their stacks)",
                     owner, error.code().message());
}

}  // namespace zento::core

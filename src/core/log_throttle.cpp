#include "core/log_throttle.h"

namespace zento::log {

Throttle::~Throttle() {
  const std::uint64_t suppressed = suppressed_.load(std::memory_order_relaxed);
  const Site* site = site_.load(std::memory_order_relaxed);
  if (suppressed > 0 && site != nullptr && enabled(site->level, site->target)) write_summary(*site, suppressed);
}

Throttle::Verdict Throttle::admit(const Site& site, Clock::time_point now) {
  const std::int64_t t = now.time_since_epoch().count();
  std::int64_t start = period_start_.load(std::memory_order_relaxed);
  if (start == kNever || t - start >= kPeriod.count()) {
    // The first record of a new period. Of several threads that see the period end, one begins
    // the next; the others are judged within it.
    if (period_start_.compare_exchange_strong(start, t, std::memory_order_relaxed)) {
      const std::uint64_t suppressed = suppressed_.exchange(0, std::memory_order_relaxed);
      // Still flooding: the summary and this record are all this period gets.
      written_.store(suppressed > 0 ? kBurst : 1, std::memory_order_relaxed);
      return {true, suppressed};
    }
  }
  if (written_.fetch_add(1, std::memory_order_relaxed) < kBurst) return {true};
  site_.store(&site, std::memory_order_relaxed);
  suppressed_.fetch_add(1, std::memory_order_relaxed);
  return {false};
}

void write_summary(const Site& site, std::uint64_t suppressed) {
  write(site.level, site.target, site.file, site.line,
        fmt::format("Suppressed {} records like: {}", suppressed, site.format));
}

}  // namespace zento::log

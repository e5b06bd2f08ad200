#include "data/eeg_sample_loss.h"

#include "core/log_targets.h"
#include "core/log_throttle.h"

#include <atomic>
#include <limits>

namespace zento::data {
namespace {

// What the written records have not told yet. Atomics, not a lock: no lock is held while a record
// is written, and a suppressed record is never formatted, so its counts stay for the next.
struct LossTally {
  std::atomic<std::uint64_t> samples{0};
  std::atomic<std::uint64_t> gaps{0};
  std::atomic<std::uint64_t> latest{0};  // the latest gap's sequence numbers: before << 32 | after
  std::atomic<log::Throttle::Clock::rep> last_try{std::numeric_limits<log::Throttle::Clock::rep>::min()};
  log::Throttle throttle;
};

LossTally& tally() {
  static LossTally& t = *new LossTally();  // never destroyed: batches may come at exit
  return t;
}

}  // namespace

std::uint64_t samples_missing(std::uint32_t last, std::uint32_t next) {
  const std::uint32_t step = next - last;  // wraps like the device's counter
  if (step == 0 || step > std::numeric_limits<std::uint32_t>::max() / 2) return 0;
  return step - 1;
}

void tell_lost_samples(const EegBatch& batch) {
  LossTally& t = tally();
  for (const EegGap& gap : batch.gaps) {
    const std::uint32_t after = batch.sequence_numbers[gap.row];
    const auto before = static_cast<std::uint32_t>(after - gap.missing - 1);
    t.samples.fetch_add(gap.missing, std::memory_order_relaxed);
    t.gaps.fetch_add(1, std::memory_order_relaxed);
    t.latest.store(std::uint64_t{before} << 32 | after, std::memory_order_relaxed);
  }
  const auto now = log::Throttle::Clock::now().time_since_epoch().count();
  if (batch.gaps.empty()) {
    // Counts a throttled record left untold go out with the first batch after the throttle's period.
    if (t.gaps.load(std::memory_order_relaxed) == 0) return;
    if (now - t.last_try.load(std::memory_order_relaxed) < log::Throttle::kPeriod.count()) return;
  }
  t.last_try.store(now, std::memory_order_relaxed);
  const std::uint64_t latest = t.latest.load(std::memory_order_relaxed);
  ZLOG_WARN_LIMITED(t.throttle, log::targets::kData,
                    "EEG samples lost: the sequence numbers skip {} samples in {} gaps since the last such record (the "
                    "latest from {} to {})",
                    t.samples.exchange(0, std::memory_order_relaxed), t.gaps.exchange(0, std::memory_order_relaxed),
                    latest >> 32, latest & 0xFFFF'FFFFU);
}

}  // namespace zento::data

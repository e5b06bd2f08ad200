#include "data/eeg_sample_loss.h"

#include "core/log_targets.h"
#include "core/log_throttle.h"

#include <limits>

namespace zento::data {

std::uint64_t samples_missing(std::uint32_t last, std::uint32_t next) {
  const std::uint32_t step = next - last;  // wraps like the device's counter
  if (step == 0 || step > std::numeric_limits<std::uint32_t>::max() / 2) return 0;
  return step - 1;
}

void tell_lost_samples(const EegBatch& batch) {
  static log::Throttle& throttle = *new log::Throttle();  // never destroyed: batches may come at exit
  for (const EegGap& gap : batch.gaps) {
    ZLOG_COUNTED_LIMITED(throttle, log::Level::Warn, log::targets::kData,
                         "EEG samples lost: the sequence numbers skip {} samples", gap.missing);
  }
}

}  // namespace zento::data

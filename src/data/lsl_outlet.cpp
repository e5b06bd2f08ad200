/*
 * Guards the single LSL outlet slot with one mutex: a state can be checked for, swapped in or out,
 * and each EEG batch is checked and pushed through the installed outlet while the lock is held.
 */
#include "data/lsl_outlet.h"

#include "core/log.h"
#include "core/log_targets.h"

#include <fmt/format.h>

namespace zento::data {

const core::Lazy<LslOutletSlot> LSL_OUTLET([] { return new LslOutletSlot(); });

bool has_lsl_outlet_state() {
  std::lock_guard lock(LSL_OUTLET->mutex);
  return LSL_OUTLET->state.has_value();
}

void replace_lsl_outlet_state(std::optional<LslOutletState> next) {
  {
    std::lock_guard lock(LSL_OUTLET->mutex);
    LSL_OUTLET->state.swap(next);
  }
  // An empty previous slot, or a state without an outlet, is dropped with no log record.
  if (next && next->outlet) {
    next->outlet.reset();
    ZLOG_INFO(log::targets::kLsl, "LSL outlet stopped");
  }
}

Result<void, LslError> push_batch_to_lsl(const EegBatch& batch) {
  std::lock_guard lock(LSL_OUTLET->mutex);
  if (!LSL_OUTLET->state) return Err{LslError{LslError::Kind::NotInitialized, "LSL outlet is not initialized"}};
  LslOutlet* outlet = LSL_OUTLET->state->outlet.get();
  // A state holding only settings accepts the batch, pushes nothing and reports success.
  if (!outlet) return {};
  const std::size_t rows = batch.row_count();
  if (rows != batch.lsl_timestamps.size()) {
    return Err{LslError{LslError::Kind::TimestampCount,
                        fmt::format("Channel samples count ({}) doesn't match timestamps count ({})", rows,
                                    batch.lsl_timestamps.size())}};
  }
  // The outlet reads exactly channel_count values per sample, so a short row (a malformed AFE
  // frame) must not reach it; the batch is refused before anything is pushed.
  const std::uint32_t channels = outlet->channel_count();
  for (std::size_t i = 0; i < rows; ++i) {
    if (batch.row(i).size() != channels) {
      return Err{LslError{LslError::Kind::RowLength,
                          fmt::format("Row {} has {} values, the outlet expects {}", i, batch.row(i).size(), channels)}};
    }
  }
  for (std::size_t i = 0; i < rows; ++i) {
    // Example: with 3 rows only the third push, i = 2, asks for push-through; a failing push ends
    // the call with the earlier rows already sent.
    const std::int32_t code = outlet->push_sample(batch.row(i), batch.lsl_timestamps[i], i + 1 == rows);
    if (code < 0) return Err{LslError{LslError::Kind::PushFailed, fmt::format("LSL push failed with code {}", code)}};
  }
  return {};
}

}  // namespace zento::data

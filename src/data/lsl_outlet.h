// The LSL outlet slot. An outlet is an interface: nothing in the module opens one, so the slot
// stays empty and the LSL worker never starts unless an embedder (or a test) installs a state.
#pragma once

#include "core/lazy.h"
#include "core/mutex.h"
#include "core/result.h"
#include "data/eeg_batch.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace zento::data {

class LslOutlet {
 public:
  virtual ~LslOutlet() = default;
  virtual std::uint32_t channel_count() const = 0;
  // Pushes one sample with an explicit timestamp; `push_through` sends at once. A negative
  // return is an LSL error code.
  virtual std::int32_t push_sample(std::span<const float> sample, double timestamp, bool push_through) = 0;
};

struct LslStreamSettings {
  std::string stream_name;
  std::string stream_type;
  std::string source_id;
  std::uint32_t channel_count = 0;
  double sample_rate = 0;
};

struct LslOutletState {
  LslStreamSettings settings;
  std::unique_ptr<LslOutlet> outlet;  // may be absent: the settings alone push nothing
};

struct LslOutletSlot {
  core::Mutex mutex{"LSL outlet"};
  std::optional<LslOutletState> state;
};

extern const core::Lazy<LslOutletSlot> LSL_OUTLET;

bool has_lsl_outlet_state();

// Puts `next` into the slot. The previous state is released after the lock, and its outlet, if it
// had one, is closed with an Info record.
void replace_lsl_outlet_state(std::optional<LslOutletState> next);

struct LslError {
  enum class Kind { NotInitialized, TimestampCount, RowLength, PushFailed };
  Kind kind;
  std::string message;
  const std::string& to_string() const { return message; }
};

// Pushes every row of `batch` as one sample, asking for push-through on the last.
Result<void, LslError> push_batch_to_lsl(const EegBatch& batch);

}  // namespace zento::data

// The EEG configuration the device last reported, and the sample rate recordings use.
#pragma once

#include "core/lazy.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <shared_mutex>

namespace zento::data {

// Protocol numbers as the device reports them (EegSr, EegGain, EegSource).
struct EegConfigValues {
  std::int32_t freq = 0;
  std::int32_t gain = 0;
  std::int32_t source = 0;
  friend bool operator==(const EegConfigValues&, const EegConfigValues&) = default;
};

class EegConfigState {
 public:
  EegConfigValues get() const;
  // The gain index used to scale AFE samples; 0 until the device has reported one.
  std::uint32_t gain_index() const;
  // Stores `next` and returns true when it differs from the stored configuration. `on_change`
  // runs under the write lock, so a reader never sees the new gain before it has run.
  template <class OnChange>
  bool replace_if_changed(const EegConfigValues& next, OnChange on_change) {
    std::unique_lock lock(mutex_);
    if (next == values_) return false;
    values_ = next;
    on_change();
    return true;
  }

 private:
  mutable std::shared_mutex mutex_;
  EegConfigValues values_;
};

extern const core::Lazy<EegConfigState> EEG_CONFIG;

// Hz; stored by the EEG-configuration commands, read when an EDF recording starts.
inline constinit std::atomic<std::size_t> EEG_SAMPLE_RATE{250};

}  // namespace zento::data

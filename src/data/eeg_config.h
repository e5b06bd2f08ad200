// The EEG configuration the device last reported, and the sample rate recordings use.
#pragma once

#include "core/hook.h"
#include "core/lazy.h"
#include "core/mutex.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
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
  // The rate (Hz) of the data the device sends, as it last reported it; none until it has
  // reported a configuration that names a rate.
  std::optional<std::size_t> rate_hz() const;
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
  mutable core::SharedMutex mutex_{"EEG configuration"};
  EegConfigValues values_;
};

extern const core::Lazy<EegConfigState> EEG_CONFIG;

// Raised on the parsing thread after the device reported a changed configuration that names a
// rate, with that rate (Hz).
extern const core::Lazy<core::Hook<void(std::size_t hz)>> EEG_RATE_REPORTED;

// Hz; follows every EEG configuration written to the device. The rate the host asked for: an EDF
// recording takes it only while the device has reported none (EegConfigState::rate_hz).
inline constinit std::atomic<std::size_t> EEG_SAMPLE_RATE{250};

// Set once this process has written an EEG configuration to a device: until then EEG_SAMPLE_RATE
// is an assumption, the device may run at another rate.
inline constinit std::atomic<bool> EEG_CONFIG_WRITTEN{false};

// The rate (Hz) an EegSr number names; none for EEG_SR_NONE and numbers outside the enum.
std::optional<std::size_t> rate_hz_of(std::int32_t freq);

// The rate (Hz) the host takes for an EegSr number it sent: EEG_SR_NONE asks for no rate, and the
// host assumes 250 Hz until the device reports its own.
std::size_t sample_rate_hz(std::uint8_t freq);

// Called once an EEG configuration with this EegSr number has been written: recordings made from
// now on use its rate.
void record_written_eeg_config(std::uint8_t freq);

}  // namespace zento::data

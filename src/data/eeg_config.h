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
  // The rate (Hz) of the data the device sends, as the headset of the current connection told
  // it: the rate its EEG data frames carry, else the rate of the configuration it reported; none
  // until it has told one. What an earlier connection's headset told never counts: another
  // headset, or the same one started without a configuration, may stream at another rate.
  std::optional<std::size_t> rate_hz() const;
  // Stores a reported configuration and returns true when it differs from the stored one.
  // `on_change` runs under the write lock, so a reader never sees the new gain before it has run.
  // The report is the newest word on the rate: the frames before it no longer tell it.
  template <class OnChange>
  bool replace_if_changed(const EegConfigValues& next, OnChange on_change) {
    std::unique_lock lock(mutex_);
    reported_on_this_connection_ = true;
    data_freq_.store(0, std::memory_order_release);
    if (next == values_) return false;
    values_ = next;
    on_change();
    return true;
  }
  // Takes the EegSr number an EEG data frame carries; returns the rate it names when that is not
  // the rate of the frames before (on this connection). Lock-free: it runs for every frame.
  std::optional<std::size_t> note_data_freq(std::int32_t freq);
  // A new connection to a headset: nothing told before describes the data to come. The gain stays,
  // to scale samples until the headset reports its own.
  void begin_connection();
  // This process wrote an EEG configuration on the current connection.
  void note_written();
  bool written_on_this_connection() const;

 private:
  mutable core::SharedMutex mutex_{"EEG configuration"};
  EegConfigValues values_;
  bool reported_on_this_connection_ = false;
  bool written_on_this_connection_ = false;
  std::atomic<std::int32_t> data_freq_{0};  // EEG_SR_NONE until a frame of this connection names a rate
};

extern const core::Lazy<EegConfigState> EEG_CONFIG;

// Raised on the parsing thread with the rate (Hz) the device told for its data: when it reported a
// configuration that names a rate, and when its EEG data frames name another rate than before.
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

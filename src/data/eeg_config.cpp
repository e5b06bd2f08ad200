/*
 * Keeps the EEG configuration the device reported and works out the rate its data come at. The
 * reported values sit under a shared mutex. The rate named by data frames is an atomic, so
 * note_data_freq can run for every frame without a lock. begin_connection clears both before a new
 * headset's data arrive. record_written_eeg_config ties the host's own writes to EEG_SAMPLE_RATE,
 * EEG_CONFIG_WRITTEN and the per-connection flag.
 */
#include "data/eeg_config.h"

#include "proto/generated/zento_proto.pb.h"

#include <mutex>

namespace zento::data {

const core::Lazy<EegConfigState> EEG_CONFIG([] { return new EegConfigState(); });
const core::Lazy<core::Hook<void(std::size_t)>> EEG_RATE_REPORTED([] { return new core::Hook<void(std::size_t)>(); });

EegConfigValues EegConfigState::get() const {
  std::shared_lock lock(mutex_);
  return values_;
}

std::uint32_t EegConfigState::gain_index() const {
  std::shared_lock lock(mutex_);
  return static_cast<std::uint32_t>(values_.gain);
}

std::optional<std::size_t> EegConfigState::rate_hz() const {
  // A rate named by this connection's data frames outranks the reported configuration; data_freq_
  // holds 0 after begin_connection or a report, and 0 names no rate.
  if (auto data_hz = rate_hz_of(data_freq_.load(std::memory_order_acquire))) return data_hz;
  std::shared_lock lock(mutex_);
  if (!reported_on_this_connection_) return std::nullopt;
  return rate_hz_of(values_.freq);
}

std::optional<std::size_t> EegConfigState::note_data_freq(std::int32_t freq) {
  if (data_freq_.load(std::memory_order_relaxed) == freq) return std::nullopt;  // as for nearly every frame
  const std::optional<std::size_t> hz = rate_hz_of(freq);
  // An unknown number is neither stored nor returned. The exchange settles a race between two
  // threads noting the same new rate: only the one that actually changed the value returns it.
  if (!hz || data_freq_.exchange(freq, std::memory_order_acq_rel) == freq) return std::nullopt;
  return hz;
}

void EegConfigState::begin_connection() {
  std::unique_lock lock(mutex_);
  reported_on_this_connection_ = false;
  written_on_this_connection_ = false;
  data_freq_.store(0, std::memory_order_release);
}

void EegConfigState::note_written() {
  std::unique_lock lock(mutex_);
  written_on_this_connection_ = true;
}

bool EegConfigState::written_on_this_connection() const {
  std::shared_lock lock(mutex_);
  return written_on_this_connection_;
}

std::optional<std::size_t> rate_hz_of(std::int32_t freq) {
  switch (freq) {
    case zento_proto::EEG_SR_250Hz:
      return 250;
    case zento_proto::EEG_SR_500Hz:
      return 500;
    case zento_proto::EEG_SR_1000Hz:
      return 1000;
    case zento_proto::EEG_SR_2000Hz:
      return 2000;
    default:
      return std::nullopt;
  }
}

// A number that names no rate, such as EEG_SR_NONE, falls back to 250 Hz.
std::size_t sample_rate_hz(std::uint8_t freq) { return rate_hz_of(freq).value_or(250); }

void record_written_eeg_config(std::uint8_t freq) {
  EEG_SAMPLE_RATE.store(sample_rate_hz(freq), std::memory_order_release);
  EEG_CONFIG_WRITTEN.store(true, std::memory_order_release);
  EEG_CONFIG->note_written();
}

}  // namespace zento::data

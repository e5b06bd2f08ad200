/*
 * Compares the rate the headset streams at with the rate the impedance filters were built for, and
 * checks the window's length in seconds. When either is off, it words a warning that names only
 * the calls that correct what differs.
 */
#include "data/impedance_rates.h"

#include "data/buffer_config.h"
#include "data/eeg_config.h"
#include "dsp/banks.h"

#include <fmt/format.h>

namespace zento::data {

namespace {

// The headset's rate: the one it reported, or before any report the one the host last wrote (or
// assumes, 250 Hz).
double headset_rate_hz() {
  // rate_hz() gives none until the current connection's headset has told a rate, so until then the
  // host's written or assumed rate stands in.
  return static_cast<double>(EEG_CONFIG->rate_hz().value_or(EEG_SAMPLE_RATE.load(std::memory_order_acquire)));
}

}  // namespace

ImpedanceRates impedance_rates_now() {
  return {headset_rate_hz(), dsp::rate_following_banks_fs(), IMP_WIN_LEN.load()};
}

std::optional<std::string> impedance_rate_warning(const ImpedanceRates& rates) {
  // For example, 250 frames at 1,000 Hz hold 0.25 s, so the window counts as short.
  const double window_seconds = static_cast<double>(rates.window_frames) / rates.data_hz;
  const bool filters_wrong = rates.filters_hz != rates.data_hz;
  const bool window_short = window_seconds < 1.0;
  if (!filters_wrong && !window_short) return std::nullopt;
  // Only the calls that fix what is wrong.
  std::string fix;
  if (filters_wrong && window_short) {
    // {0:g} reuses the single argument in both calls; for example, 500.0 prints as 500.
    fix = fmt::format("Call set_env_noise_cfg(noise_type, {0:g}) and set_cfg(eeg_buffer_len, imu_buffer_len, {0:g}) "
                      "for filters at the headset's rate and a window of one second",
                      rates.data_hz);
  } else if (filters_wrong) {
    fix = fmt::format("Call set_env_noise_cfg(noise_type, {:g}) for filters at the headset's rate", rates.data_hz);
  } else {
    fix = fmt::format("Call set_cfg(eeg_buffer_len, imu_buffer_len, {:g}) for a window of one second", rates.data_hz);
  }
  return fmt::format(
      "Impedance values will be wrong: the headset's data come at {:g} Hz, the impedance filters are built for "
      "{:g} Hz and a window of {} frames holds {:g} s of data. {}",
      rates.data_hz, rates.filters_hz, rates.window_frames, window_seconds, fix);
}

}  // namespace zento::data

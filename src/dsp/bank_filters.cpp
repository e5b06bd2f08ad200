/*
 * Runs one channel of a shared bank from banks.h for each public filter call. Stateful calls take
 * the bank's mutex exclusively and filter the caller's samples in place, carrying the channel's
 * filter state on to the next call. Zero-phase calls take the mutex shared and return a new
 * vector. The mains calls read NOISE_TYPE under its shared lock and keep that lock while locking
 * only the banks the type selects, taking locks in the banks.h order.
 */
#include "dsp/bank_filters.h"

#include "dsp/banks.h"
#include "dsp/zero_phase.h"

#include <mutex>
#include <shared_mutex>

namespace zento::dsp {
namespace {

// kFifty and kFiftyAndSixty select the 50 Hz bank, and kSixty and kFiftyAndSixty select the 60 Hz
// one, so kFiftyAndSixty runs both.
bool removes_fifty(NoiseType type) { return type != NoiseType::kSixty; }
bool removes_sixty(NoiseType type) { return type != NoiseType::kFifty; }

// The channel is checked once the locks are held, before any state changes.
template <class Filter>
Result<void, ChannelOutOfRange> run_recursive(RecursiveBank<Filter>& bank, std::span<double> samples,
                                              std::size_t channel) {
  // The lock is exclusive for the whole run because the filter's state changes, so calls on
  // different channels of one bank still wait for each other.
  std::lock_guard lock(bank.mutex);
  // There are 32 channels, indices 0 to 31; channel 32 fails and the samples are left untouched.
  if (channel >= kBankChannels) return Err{ChannelOutOfRange{channel}};
  run(bank.channels[channel], samples);
  return {};
}

ZeroPhaseResult run_zero_phase(SosBank& bank, std::span<const double> samples, std::size_t channel) {
  // The lock is shared because zero-phase runs only read the design, so runs on any channels
  // proceed together and wait only for a redesign.
  std::shared_lock lock(bank.mutex);
  if (channel >= kBankChannels) return Err{ChannelOutOfRange{channel}};
  auto filtered = zero_phase_filter(bank.channels[channel], samples);
  // A failure of zero_phase_filter, such as SignalTooShort, is passed on inside ZeroPhaseError.
  if (!filtered) return Err{filtered.error()};
  return std::move(filtered).value();
}

// The mains pair: the 50 Hz bank, the 60 Hz bank, or the 60 Hz one over the 50 Hz one's output.
ZeroPhaseResult run_mains_zero_phase(SosBank& bank_50, SosBank& bank_60, std::span<const double> samples,
                                     std::size_t channel) {
  // This lock is held until return, so set_env_noise_cfg can't change the type or redesign a bank
  // between reading the type and running the banks it selects.
  std::shared_lock noise_lock(NOISE_TYPE->mutex);
  const NoiseType type = NOISE_TYPE->value;
  // Empty locks own nothing, and only a selected bank's lock is taken; the loop below runs a bank
  // just when its lock is owned. For kSixty, lock_50 stays empty and only the 60 Hz bank runs.
  std::shared_lock<core::SharedMutex> lock_50, lock_60;
  if (removes_fifty(type)) lock_50 = std::shared_lock(bank_50.mutex);
  if (removes_sixty(type)) lock_60 = std::shared_lock(bank_60.mutex);
  if (channel >= kBankChannels) return Err{ChannelOutOfRange{channel}};

  // A working copy is needed because the input is read-only and each pass returns a new vector;
  // with both banks, the 60 Hz pass filters the 50 Hz output. A failing pass returns its error and
  // drops what was filtered.
  std::vector<double> filtered(samples.begin(), samples.end());
  for (SosBank* bank : {lock_50 ? &bank_50 : nullptr, lock_60 ? &bank_60 : nullptr}) {
    if (!bank) continue;
    auto pass = zero_phase_filter(bank->channels[channel], filtered);
    if (!pass) return Err{pass.error()};
    filtered = std::move(pass).value();
  }
  return filtered;
}

}  // namespace

Result<void, ChannelOutOfRange> remove_env_noise(std::span<double> samples, std::size_t channel) {
  std::shared_lock noise_lock(NOISE_TYPE->mutex);
  const NoiseType type = NOISE_TYPE->value;
  RecursiveBank<BandStopFilter>& bank_50 = *BANDSTOP_50_BANK;
  RecursiveBank<BandStopFilter>& bank_60 = *BANDSTOP_60_BANK;
  // The locks are exclusive because these filters change state, and they are taken in the same
  // order as set_env_noise_cfg takes them.
  std::unique_lock<core::Mutex> lock_50, lock_60;
  if (removes_fifty(type)) lock_50 = std::unique_lock(bank_50.mutex);
  if (removes_sixty(type)) lock_60 = std::unique_lock(bank_60.mutex);
  if (channel >= kBankChannels) return Err{ChannelOutOfRange{channel}};
  // With both selected, the 60 Hz filter runs in place over the 50 Hz filter's output.
  if (lock_50) run(bank_50.channels[channel], samples);
  if (lock_60) run(bank_60.channels[channel], samples);
  return {};
}

Result<void, ChannelOutOfRange> apply_eeg_filter(std::span<double> samples, std::size_t channel) {
  return run_recursive(*EEG_BANDPASS_BANK, samples, channel);
}

Result<void, ChannelOutOfRange> apply_impedance_filter(std::span<double> samples, std::size_t channel) {
  return run_recursive(*IMPEDANCE_BANDPASS_BANK, samples, channel);
}

ZeroPhaseResult remove_env_noise_notch(std::span<const double> samples, std::size_t channel) {
  return run_mains_zero_phase(*NOTCH_50_BANK, *NOTCH_60_BANK, samples, channel);
}

ZeroPhaseResult remove_env_noise_sosfiltfilt(std::span<const double> samples, std::size_t channel) {
  return run_mains_zero_phase(*BANDSTOP_50_SOS_BANK, *BANDSTOP_60_SOS_BANK, samples, channel);
}

ZeroPhaseResult apply_eeg_sosfiltfilt(std::span<const double> samples, std::size_t channel) {
  return run_zero_phase(*EEG_SOS_BANK, samples, channel);
}

ZeroPhaseResult apply_impedance_sosfiltfilt(std::span<const double> samples, std::size_t channel) {
  return run_zero_phase(*IMPEDANCE_SOS_BANK, samples, channel);
}

// The four fixed banks are a 30 Hz low-pass, a 1 Hz high-pass, an 8 to 13 Hz band-pass and the 49
// to 51 Hz band-stop, all fourth order at 250 Hz.
ZeroPhaseResult apply_lowpass_filter(std::span<const double> samples, std::size_t channel) {
  return run_zero_phase(*LOWPASS_SOS_BANK, samples, channel);
}

ZeroPhaseResult apply_highpass_filter(std::span<const double> samples, std::size_t channel) {
  return run_zero_phase(*HIGHPASS_SOS_BANK, samples, channel);
}

ZeroPhaseResult apply_bandpass_filter(std::span<const double> samples, std::size_t channel) {
  return run_zero_phase(*BANDPASS_SOS_BANK, samples, channel);
}

ZeroPhaseResult apply_bandstop_filter(std::span<const double> samples, std::size_t channel) {
  return run_zero_phase(*BANDSTOP_SOS_BANK, samples, channel);
}

}  // namespace zento::dsp

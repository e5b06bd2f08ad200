// The filters that run one channel of a shared bank: the stateful ones continue each channel's
// signal from the previous call, the zero-phase ones filter the samples as a whole and change
// nothing. The mains filters follow NOISE_TYPE: 50 Hz, 60 Hz, or 50 Hz and then 60 Hz.
#pragma once

#include "core/result.h"
#include "dsp/dsp_errors.h"

#include <cstddef>
#include <span>
#include <variant>
#include <vector>

namespace zento::dsp {

// In place; any length, the empty one included.
Result<void, ChannelOutOfRange> remove_env_noise(std::span<double> samples, std::size_t channel);
Result<void, ChannelOutOfRange> apply_eeg_filter(std::span<double> samples, std::size_t channel);
Result<void, ChannelOutOfRange> apply_impedance_filter(std::span<double> samples, std::size_t channel);

using ZeroPhaseError = std::variant<ChannelOutOfRange, SignalTooShort>;
using ZeroPhaseResult = Result<std::vector<double>, ZeroPhaseError>;

ZeroPhaseResult remove_env_noise_notch(std::span<const double> samples, std::size_t channel);
ZeroPhaseResult remove_env_noise_sosfiltfilt(std::span<const double> samples, std::size_t channel);
ZeroPhaseResult apply_eeg_sosfiltfilt(std::span<const double> samples, std::size_t channel);
ZeroPhaseResult apply_impedance_sosfiltfilt(std::span<const double> samples, std::size_t channel);
ZeroPhaseResult apply_lowpass_filter(std::span<const double> samples, std::size_t channel);
ZeroPhaseResult apply_highpass_filter(std::span<const double> samples, std::size_t channel);
ZeroPhaseResult apply_bandpass_filter(std::span<const double> samples, std::size_t channel);
ZeroPhaseResult apply_bandstop_filter(std::span<const double> samples, std::size_t channel);

}  // namespace zento::dsp

/*
 * Binds the module's signal functions: each wrapper takes the converted Python arguments, runs its
 * dsp call with the interpreter lock released, and turns the dsp result or error into the Python
 * return. Stateful filters filter the converted samples in place and hand that same vector back,
 * while zero-phase filters return what `filtered` makes of the dsp call's return. The spectrum
 * reuses one dsp::Spectrum per thread, so repeated calls on a thread keep their buffers. Each
 * Signature names a function and its parameters, and bind::def pairs it with its wrapper to make
 * the FunctionDecls the module exports.
 */
#include "python/signal/signal_functions.h"

#include "data/afe_decode.h"
#include "dsp/bank_filters.h"
#include "dsp/banks.h"
#include "dsp/spectrum.h"
#include "python/bind/entry.h"
#include "python/enums.h"
#include "python/signal/dsp_error_text.h"
#include "python/signal/samples.h"

namespace zento::python {
namespace {

// The numeric work, once the arguments are read, runs with the interpreter lock released: a long
// signal stalls no other Python thread, and the banks' locks are waited for without it, so a
// thread that holds a bank never waits for a thread that waits for the bank.
template <class Work>
auto released(Work&& work) {
  // The guard covers only work(): the return value is built before `unlocked` is destroyed, so the
  // result never needs the lock while it is made.
  bind::AllowThreads unlocked;
  return work();
}

// The enum argument arrives already checked against kNoiseTypes; only its number is passed on, and
// `designed` turns the dsp outcome into the PyResult.
bind::PyResult<void> set_env_noise_cfg(bind::EnumArg<kNoiseTypes> noise_type, double fs) {
  // Every NoiseTypes member's number is a dsp::NoiseType value.
  const auto type = static_cast<dsp::NoiseType>(noise_type.number);
  // The lambda captures `type` and `fs` by reference, which is sound because released() calls it
  // before returning.
  return designed(released([&] { return dsp::set_env_noise_cfg(type, fs); }));
}

// A stateful bank filter: the converted samples are filtered in place and become the result.
template <auto Filter>
std::vector<double> stateful(Samples data, std::uint64_t channel) {
  // The dsp filter writes into data.values; what `filtered` gives back is discarded, and the same
  // vector, now filtered, is moved out as the result.
  filtered(released([&] { return Filter(data.values, channel); }));
  return std::move(data.values);
}

// Unlike stateful, the result here is what `filtered` returns from the dsp call, not data.values.
template <auto Filter>
std::vector<double> zero_phase(Samples data, std::uint64_t channel) {
  return filtered(released([&] { return Filter(data.values, channel); }));
}

// The only wrapper that keeps the interpreter lock: the bytes and the gain's number go straight to
// the AFE frame decoder, which yields floats.
std::vector<float> parse_eeg_data(std::vector<std::uint8_t> data, bind::EnumArg<kEegSignalGain> gain) {
  return data::decode_afe_frame(data, gain.number);
}

// Each thread keeps the buffers of its last spectrum for the next, unless it was longer than this.
constexpr std::size_t kLongestKeptSpectrum = std::size_t{1} << 20;

// SampleView lets a native float64 buffer be read where it lies; its buffer is held for as long as
// `data` lives, which spans the whole call.
bind::PyResult<bind::Object> calculate_fft_data(SampleView data, double fs) {
  // Each thread has its own Spectrum, so concurrent calls never share buffers and none waits for
  // another.
  thread_local dsp::Spectrum t_spectrum;
  dsp::Spectrum& spectrum = t_spectrum;
  // data.values() is read without the lock; the exporter's buffer stays held by `data`, so the
  // memory cannot go away meanwhile.
  const auto done = released([&] { return dsp::eeg_spectrum(data.values(), fs, spectrum); });
  // On failure the kept buffers are left as they were; signal_too_long builds the Python error
  // from the dsp error.
  if (!done) return Err{signal_too_long(done.error())};
  // The lists are copied out with the lock held, before the next line may drop the buffers they
  // come from.
  auto lists = bind::tuple_of(bind::to_py(spectrum.frequencies), bind::to_py(spectrum.magnitudes));
  // For example a transform of 1,048,577 entries exceeds kLongestKeptSpectrum (2^20 = 1,048,576),
  // so the whole spectrum is reset and its memory freed; one of exactly 1,048,576 is kept for the
  // next call.
  if (spectrum.transform.size() > kLongestKeptSpectrum) spectrum = {};
  // `lists` may itself hold an error from the conversions; it is returned unchanged.
  return lists;
}

constexpr bind::Param kNoiseCfgParams[] = {{"noise_type"}, {"fs"}};
// Shared by all eleven filter functions, so they all take (data, channel).
constexpr bind::Param kFilterParams[] = {{"data"}, {"channel"}};
constexpr bind::Param kParseParams[] = {{"data"}, {"gain"}};
constexpr bind::Param kFftParams[] = {{"data"}, {"fs"}};

// An empty class name with CallKind::Function makes each of these a module-level function.
constexpr bind::Signature kSetEnvNoiseCfgSig{"", "set_env_noise_cfg", bind::CallKind::Function, kNoiseCfgParams};
constexpr bind::Signature kRemoveEnvNoiseSig{"", "remove_env_noise", bind::CallKind::Function, kFilterParams};
constexpr bind::Signature kRemoveEnvNoiseNotchSig{"", "remove_env_noise_notch", bind::CallKind::Function, kFilterParams};
constexpr bind::Signature kRemoveEnvNoiseSosfiltfiltSig{"", "remove_env_noise_sosfiltfilt", bind::CallKind::Function,
                                                        kFilterParams};
constexpr bind::Signature kParseEegDataSig{"", "parse_eeg_data", bind::CallKind::Function, kParseParams};
// The fifth field gives the stub's return type text, since the wrapper returns an untyped
// bind::Object.
constexpr bind::Signature kCalculateFftDataSig{"", "calculate_fft_data", bind::CallKind::Function, kFftParams,
                                               "builtins.tuple[builtins.list[float], builtins.list[float]]"};
// The Python name is apply_impendance_filter while the dsp function bound to it is
// apply_impedance_filter; changing this text changes the public name.
constexpr bind::Signature kApplyImpendanceFilterSig{"", "apply_impendance_filter", bind::CallKind::Function, kFilterParams};
constexpr bind::Signature kApplyImpendanceSosfiltfiltSig{"", "apply_impendance_sosfiltfilt", bind::CallKind::Function,
                                                         kFilterParams};
constexpr bind::Signature kApplyEegFilterSig{"", "apply_eeg_filter", bind::CallKind::Function, kFilterParams};
constexpr bind::Signature kApplyEegSosfiltfiltSig{"", "apply_eeg_sosfiltfilt", bind::CallKind::Function, kFilterParams};
constexpr bind::Signature kApplyLowpassFilterSig{"", "apply_lowpass_filter", bind::CallKind::Function, kFilterParams};
constexpr bind::Signature kApplyHighpassFilterSig{"", "apply_highpass_filter", bind::CallKind::Function, kFilterParams};
constexpr bind::Signature kApplyBandpassFilterSig{"", "apply_bandpass_filter", bind::CallKind::Function, kFilterParams};
constexpr bind::Signature kApplyBandstopFilterSig{"", "apply_bandstop_filter", bind::CallKind::Function, kFilterParams};

}  // namespace

constinit const bind::FunctionDecl kSetEnvNoiseCfg = bind::def<kSetEnvNoiseCfgSig, &set_env_noise_cfg>();
// Of the three noise-removal functions only this one is stateful; the notch and sosfiltfilt
// variants are zero-phase.
constinit const bind::FunctionDecl kRemoveEnvNoise = bind::def<kRemoveEnvNoiseSig, &stateful<&dsp::remove_env_noise>>();
constinit const bind::FunctionDecl kRemoveEnvNoiseNotch =
    bind::def<kRemoveEnvNoiseNotchSig, &zero_phase<&dsp::remove_env_noise_notch>>();
constinit const bind::FunctionDecl kRemoveEnvNoiseSosfiltfilt =
    bind::def<kRemoveEnvNoiseSosfiltfiltSig, &zero_phase<&dsp::remove_env_noise_sosfiltfilt>>();
// Only this declaration and the next are marked InForkedChild::Works; the others take bind::def's
// default.
constinit const bind::FunctionDecl kParseEegData = bind::def<kParseEegDataSig, &parse_eeg_data, bind::InForkedChild::Works>();
constinit const bind::FunctionDecl kCalculateFftData = bind::def<kCalculateFftDataSig, &calculate_fft_data, bind::InForkedChild::Works>();
constinit const bind::FunctionDecl kApplyImpendanceFilter =
    bind::def<kApplyImpendanceFilterSig, &stateful<&dsp::apply_impedance_filter>>();
constinit const bind::FunctionDecl kApplyImpendanceSosfiltfilt =
    bind::def<kApplyImpendanceSosfiltfiltSig, &zero_phase<&dsp::apply_impedance_sosfiltfilt>>();
// The third stateful filter, with remove_env_noise and apply_impedance_filter; every other filter
// here is zero-phase.
constinit const bind::FunctionDecl kApplyEegFilter = bind::def<kApplyEegFilterSig, &stateful<&dsp::apply_eeg_filter>>();
constinit const bind::FunctionDecl kApplyEegSosfiltfilt =
    bind::def<kApplyEegSosfiltfiltSig, &zero_phase<&dsp::apply_eeg_sosfiltfilt>>();
// All four band-shaped filters are bound zero-phase, filtering the whole signal at once.
constinit const bind::FunctionDecl kApplyLowpassFilter =
    bind::def<kApplyLowpassFilterSig, &zero_phase<&dsp::apply_lowpass_filter>>();
constinit const bind::FunctionDecl kApplyHighpassFilter =
    bind::def<kApplyHighpassFilterSig, &zero_phase<&dsp::apply_highpass_filter>>();
constinit const bind::FunctionDecl kApplyBandpassFilter =
    bind::def<kApplyBandpassFilterSig, &zero_phase<&dsp::apply_bandpass_filter>>();
constinit const bind::FunctionDecl kApplyBandstopFilter =
    bind::def<kApplyBandstopFilterSig, &zero_phase<&dsp::apply_bandstop_filter>>();

}  // namespace zento::python

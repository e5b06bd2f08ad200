/*
 * Holds the design of every shared bank at a sample rate and creates each bank on first use, with
 * all 32 channels filled with its design at kDefaultBankRate. set_env_noise_cfg is the one writer.
 * It makes every fallible design first, then holds NOISE_TYPE and all ten rate-following banks
 * exclusively, in the banks.h order, while it refills them and records the new rate. The four
 * fixed banks are never relocked or redesigned, so their users never wait on it.
 */
#include "dsp/banks.h"

#include "dsp/butterworth.h"
#include "dsp/notch.h"

#include <atomic>

namespace zento::dsp {
namespace {

// Quality factor passed to both notch designs.
constexpr double kMainsQuality = 30.0;
// Order 4 gives four sections for the band-pass and band-stop designs and two for the low-pass and
// high-pass ones.
constexpr std::uint64_t kBankOrder = 4;

// The design of each bank at a sampling rate, the one place that says what each bank is.
SosSections notch_50(double fs) { return design_notch(50.0, fs, kMainsQuality); }
SosSections notch_60(double fs) { return design_notch(60.0, fs, kMainsQuality); }
BandStopFilter band_stop_50(double fs) { return make_band_stop(fs, 49.0, 51.0); }
BandStopFilter band_stop_60(double fs) { return make_band_stop(fs, 59.0, 61.0); }
BandPassFilter eeg_band_pass(double fs) { return make_band_pass(fs, 2.0, 45.0); }
BandPassFilter impedance_band_pass(double fs) { return make_band_pass(fs, 30.0, 32.0); }
// These designs can fail because each edge must lie below Nyquist, so the 61 Hz edge needs fs
// above 122 Hz. At fs = 120, 2 × 61 / 120 ≈ 1.017 and the design is refused.
Result<SosSections, DesignError> band_stop_50_sos(double fs) { return design_band_stop(kBankOrder, fs, 49.0, 51.0); }
Result<SosSections, DesignError> band_stop_60_sos(double fs) { return design_band_stop(kBankOrder, fs, 59.0, 61.0); }
// The 45 Hz edge needs fs above 90 Hz and the 32 Hz edge needs fs above 64 Hz, so the 60 Hz
// band-stop sets the lowest accepted rate.
Result<SosSections, DesignError> eeg_sos(double fs) { return design_band_pass(kBankOrder, fs, 2.0, 45.0); }
Result<SosSections, DesignError> impedance_sos(double fs) { return design_band_pass(kBankOrder, fs, 30.0, 32.0); }
Result<SosSections, DesignError> fixed_low_pass_sos(double fs) { return design_low_pass(kBankOrder, fs, 30.0); }
Result<SosSections, DesignError> fixed_high_pass_sos(double fs) { return design_high_pass(kBankOrder, fs, 1.0); }
Result<SosSections, DesignError> fixed_band_pass_sos(double fs) { return design_band_pass(kBankOrder, fs, 8.0, 13.0); }

// `name` is the lock's, for the lock rule's reports.
template <class Filter, Filter (*design)(double)>
RecursiveBank<Filter>* make_recursive_bank(const char* name) {
  // Allocated once and handed to the Lazy; nothing here frees it. fill copies one design into
  // every channel, so all channels start from the same state.
  auto* bank = new RecursiveBank<Filter>(name);
  bank->channels.fill(design(kDefaultBankRate));
  return bank;
}

// These overloads let make_sos_bank take both the notch designs, which return sections directly,
// and the Butterworth ones, which return a Result.
SosSections at_default_rate(SosSections sections) { return sections; }
// value() relies on every design accepting kDefaultBankRate, which each one does: at 250 Hz the
// highest edge, 61 Hz, is 0.488 of Nyquist.
SosSections at_default_rate(Result<SosSections, DesignError> sections) { return std::move(sections).value(); }

template <auto design>
SosBank* make_sos_bank(const char* name) {
  auto* bank = new SosBank(name);
  bank->channels.fill(at_default_rate(design(kDefaultBankRate)));
  return bank;
}

// Read by rate_following_banks_fs without any bank lock; the access is relaxed, so it orders no
// other memory.
std::atomic<double> RATE_FOLLOWING_BANKS_FS{kDefaultBankRate};

}  // namespace

double rate_following_banks_fs() { return RATE_FOLLOWING_BANKS_FS.load(std::memory_order_relaxed); }

// Starts at kFiftyAndSixty, the NoiseTypeSetting default.
constinit const core::Lazy<NoiseTypeSetting> NOISE_TYPE{[] { return new NoiseTypeSetting; }};

constinit const core::Lazy<RecursiveBank<BandStopFilter>> BANDSTOP_50_BANK{
    [] { return make_recursive_bank<BandStopFilter, band_stop_50>("BANDSTOP_50_BANK"); }};
constinit const core::Lazy<RecursiveBank<BandStopFilter>> BANDSTOP_60_BANK{
    [] { return make_recursive_bank<BandStopFilter, band_stop_60>("BANDSTOP_60_BANK"); }};
constinit const core::Lazy<RecursiveBank<BandPassFilter>> IMPEDANCE_BANDPASS_BANK{
    [] { return make_recursive_bank<BandPassFilter, impedance_band_pass>("IMPEDANCE_BANDPASS_BANK"); }};
constinit const core::Lazy<RecursiveBank<BandPassFilter>> EEG_BANDPASS_BANK{
    [] { return make_recursive_bank<BandPassFilter, eeg_band_pass>("EEG_BANDPASS_BANK"); }};

constinit const core::Lazy<SosBank> NOTCH_50_BANK{[] { return make_sos_bank<notch_50>("NOTCH_50_BANK"); }};
constinit const core::Lazy<SosBank> NOTCH_60_BANK{[] { return make_sos_bank<notch_60>("NOTCH_60_BANK"); }};
constinit const core::Lazy<SosBank> BANDSTOP_50_SOS_BANK{[] { return make_sos_bank<band_stop_50_sos>("BANDSTOP_50_SOS_BANK"); }};
constinit const core::Lazy<SosBank> BANDSTOP_60_SOS_BANK{[] { return make_sos_bank<band_stop_60_sos>("BANDSTOP_60_SOS_BANK"); }};
constinit const core::Lazy<SosBank> EEG_SOS_BANK{[] { return make_sos_bank<eeg_sos>("EEG_SOS_BANK"); }};
constinit const core::Lazy<SosBank> IMPEDANCE_SOS_BANK{[] { return make_sos_bank<impedance_sos>("IMPEDANCE_SOS_BANK"); }};
// Uses the 49 to 51 Hz design, like BANDSTOP_50_SOS_BANK, but set_env_noise_cfg never refills it,
// so it stays at 250 Hz after the other bank moves.
constinit const core::Lazy<SosBank> BANDSTOP_SOS_BANK{[] { return make_sos_bank<band_stop_50_sos>("BANDSTOP_SOS_BANK"); }};
constinit const core::Lazy<SosBank> LOWPASS_SOS_BANK{[] { return make_sos_bank<fixed_low_pass_sos>("LOWPASS_SOS_BANK"); }};
constinit const core::Lazy<SosBank> HIGHPASS_SOS_BANK{[] { return make_sos_bank<fixed_high_pass_sos>("HIGHPASS_SOS_BANK"); }};
constinit const core::Lazy<SosBank> BANDPASS_SOS_BANK{[] { return make_sos_bank<fixed_band_pass_sos>("BANDPASS_SOS_BANK"); }};

Result<void, DesignError> set_env_noise_cfg(NoiseType noise_type, double fs) {
  // Design first: a refused rate leaves every bank and the noise type as they were.
  auto stop_50_sos = band_stop_50_sos(fs);
  auto stop_60_sos = band_stop_60_sos(fs);
  auto eeg = eeg_sos(fs);
  auto impedance = impedance_sos(fs);
  // The first refusal, in the order 50 Hz, 60 Hz, EEG, impedance, is returned. At fs = 110 only
  // the 60 Hz design refuses, and nothing has been locked or changed yet.
  for (const auto* design : {&stop_50_sos, &stop_60_sos, &eeg, &impedance}) {
    if (!*design) return Err{design->error()};
  }

  // Every lock is exclusive and taken in the banks.h order, so a filter run sees either the old
  // type and designs or all the new ones, never a mix.
  std::unique_lock noise_lock(NOISE_TYPE->mutex);
  std::unique_lock notch_50_lock(NOTCH_50_BANK->mutex);
  std::unique_lock notch_60_lock(NOTCH_60_BANK->mutex);
  std::unique_lock stop_50_lock(BANDSTOP_50_BANK->mutex);
  std::unique_lock stop_60_lock(BANDSTOP_60_BANK->mutex);
  std::unique_lock stop_50_sos_lock(BANDSTOP_50_SOS_BANK->mutex);
  std::unique_lock stop_60_sos_lock(BANDSTOP_60_SOS_BANK->mutex);
  std::unique_lock eeg_lock(EEG_BANDPASS_BANK->mutex);
  std::unique_lock impedance_lock(IMPEDANCE_BANDPASS_BANK->mutex);
  std::unique_lock eeg_sos_lock(EEG_SOS_BANK->mutex);
  std::unique_lock impedance_sos_lock(IMPEDANCE_SOS_BANK->mutex);

  NOISE_TYPE->value = noise_type;
  // The notch and recursive designs return plain values and are made under the locks. Each fill
  // replaces every channel, so each recursive filter restarts with fresh state.
  NOTCH_50_BANK->channels.fill(notch_50(fs));
  NOTCH_60_BANK->channels.fill(notch_60(fs));
  BANDSTOP_50_BANK->channels.fill(band_stop_50(fs));
  BANDSTOP_60_BANK->channels.fill(band_stop_60(fs));
  BANDSTOP_50_SOS_BANK->channels.fill(*stop_50_sos);
  BANDSTOP_60_SOS_BANK->channels.fill(*stop_60_sos);
  EEG_BANDPASS_BANK->channels.fill(eeg_band_pass(fs));
  IMPEDANCE_BANDPASS_BANK->channels.fill(impedance_band_pass(fs));
  EEG_SOS_BANK->channels.fill(*eeg);
  IMPEDANCE_SOS_BANK->channels.fill(*impedance);
  // Stored after every bank holds the new design and before the locks are released at return.
  RATE_FOLLOWING_BANKS_FS.store(fs, std::memory_order_relaxed);
  return {};
}

}  // namespace zento::dsp

// The shared 32-channel filter banks (one filter per EEG channel) and the mains-noise choice.
// Each is created on first use, designed for 250 Hz, and lives until the process ends.
//
// Lock order, for any user that holds several at once (set_env_noise_cfg holds them all):
// NOISE_TYPE, NOTCH_50_BANK, NOTCH_60_BANK, BANDSTOP_50_BANK, BANDSTOP_60_BANK,
// BANDSTOP_50_SOS_BANK, BANDSTOP_60_SOS_BANK, EEG_BANDPASS_BANK, IMPEDANCE_BANDPASS_BANK,
// EEG_SOS_BANK, IMPEDANCE_SOS_BANK. The filters here are plain arithmetic: no lock of these is
// ever held while waiting for anything else (the interpreter lock included).
#pragma once

#include "core/lazy.h"
#include "core/mutex.h"
#include "core/result.h"
#include "dsp/dsp_errors.h"
#include "dsp/recursive_filters.h"
#include "dsp/sos_section.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace zento::dsp {

inline constexpr std::size_t kBankChannels = 32;
// The rate every bank is first designed for.
inline constexpr double kDefaultBankRate = 250.0;

// Which mains frequencies the noise filters remove; the numbers are the Python enum's values.
enum class NoiseType : std::uint8_t { kFifty = 0, kSixty = 1, kFiftyAndSixty = 2 };

struct NoiseTypeSetting {
  core::SharedMutex mutex{"NOISE_TYPE"};
  NoiseType value = NoiseType::kFiftyAndSixty;
};

// Filters whose state runs on from one call to the next: one mutex for all channels, held for a
// whole run.
template <class Filter>
struct RecursiveBank {
  explicit RecursiveBank(const char* name) : mutex(name) {}
  core::Mutex mutex;
  std::array<Filter, kBankChannels> channels;
};

// Designs that zero-phase runs only read: shared for runs, exclusive while redesigned.
struct SosBank {
  explicit SosBank(const char* name) : mutex(name) {}
  core::SharedMutex mutex;
  std::array<SosSections, kBankChannels> channels;
};

extern const core::Lazy<NoiseTypeSetting> NOISE_TYPE;

extern const core::Lazy<RecursiveBank<BandStopFilter>> BANDSTOP_50_BANK;
extern const core::Lazy<RecursiveBank<BandStopFilter>> BANDSTOP_60_BANK;
extern const core::Lazy<RecursiveBank<BandPassFilter>> IMPEDANCE_BANDPASS_BANK;
extern const core::Lazy<RecursiveBank<BandPassFilter>> EEG_BANDPASS_BANK;

extern const core::Lazy<SosBank> NOTCH_50_BANK;
extern const core::Lazy<SosBank> NOTCH_60_BANK;
extern const core::Lazy<SosBank> BANDSTOP_50_SOS_BANK;
extern const core::Lazy<SosBank> BANDSTOP_60_SOS_BANK;
extern const core::Lazy<SosBank> EEG_SOS_BANK;
extern const core::Lazy<SosBank> IMPEDANCE_SOS_BANK;
// These four stay designed for 250 Hz whatever set_env_noise_cfg is given.
extern const core::Lazy<SosBank> BANDSTOP_SOS_BANK;
extern const core::Lazy<SosBank> LOWPASS_SOS_BANK;
extern const core::Lazy<SosBank> HIGHPASS_SOS_BANK;
extern const core::Lazy<SosBank> BANDPASS_SOS_BANK;

// The sample rate the ten rate-following banks are designed for: kDefaultBankRate until
// set_env_noise_cfg redesigns them.
double rate_following_banks_fs();

// Stores the noise type and redesigns the ten rate-following banks for `fs`, every channel with
// fresh state. Every design is made before any lock is taken, so a rate a design refuses (not
// above 122 Hz, or not finite) changes nothing and fails with kRefused.
Result<void, DesignError> set_env_noise_cfg(NoiseType noise_type, double fs);

}  // namespace zento::dsp

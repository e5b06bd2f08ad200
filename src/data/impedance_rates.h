// What an impedance measurement is built for, against the data it gets. The filters that isolate
// the test signal are designed for one sample rate (250 Hz until set_env_noise_cfg redesigns
// them), and the window counts frames, not seconds: nothing adapts either to the rate the headset
// streams at. At another rate, or with less than a second of data, the values come out wrong
// (negative at 1,000 Hz with the 250 Hz design), so each measurement warns once when they differ.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace zento::data {

struct ImpedanceRates {
  double data_hz;             // the headset's rate: as reported, else as the host set or assumed it
  double filters_hz;          // the rate the impedance filters are designed for
  std::size_t window_frames;  // IMP_WIN_LEN
};

ImpedanceRates impedance_rates_now();

// The warning that names the rates and the calls that make the measurement fit its data (only
// those that fix what is wrong); none when it fits.
std::optional<std::string> impedance_rate_warning(const ImpedanceRates& rates);

}  // namespace zento::data

/*
 * Turns a window of lead-off frames into impedances for one chip's eight electrodes. measure_chip
 * decodes each frame at gain index 1 and collects the chip's channels. It runs each channel
 * through the shared noise-removal and impedance filter banks, then converts the RMS of the result
 * with impedance_kohm.
 */
#include "data/impedance_measurement.h"

#include "data/afe_decode.h"
#include "dsp/bank_filters.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace zento::data {

namespace {

constexpr std::uint32_t kGainIndex1 = 1;  // lead-off frames are converted at gain 1
constexpr double kFixedKohm = 10.0;

// Test current in microamperes by LeadOffCur number (None counts as 6 nA).
constexpr std::array<double, 5> kCurrentMicroamps{0.006, 0.006, 0.024, 6.0, 24.0};

}  // namespace

bool measurable_test_signal(std::uint8_t freq) { return freq == kLeadOffAc31p2Hz; }

double impedance_kohm(double rms_microvolts, std::uint8_t current) {
  // A current number beyond the table is treated like entry 0, 6 nA.
  const double microamps = current < kCurrentMicroamps.size() ? kCurrentMicroamps[current] : kCurrentMicroamps[0];
  // Example: 100 µV RMS at 6 nA (0.006 µA) gives 141.42 / 0.006 / 1000 − 10 ≈ 13.57 kilo-ohm.
  return rms_microvolts * std::numbers::sqrt2 / microamps / 1000.0 - kFixedKohm;
}

ChipImpedances measure_chip(std::span<const ImpedanceFrame> frames, LeadOffChip chip, std::uint8_t current) {
  // Chip1 to Chip4 select channels 0–7, 8–15, 16–23 and 24–31 of the decoded row.
  const std::size_t offset = kChannelsPerChip * (static_cast<std::size_t>(chip) - 1);
  std::array<std::vector<double>, kChannelsPerChip> channels;
  std::vector<float> row;
  row.reserve(kAfeChannels);
  for (const ImpedanceFrame& frame : frames) {
    row.clear();
    if (!decode_afe_frame_into(row, frame.payload.bytes(), kGainIndex1)) continue;
    for (std::size_t i = 0; i < kChannelsPerChip; ++i) channels[i].push_back(row[offset + i]);
  }

  ChipImpedances out;
  for (std::size_t i = 0; i < kChannelsPerChip; ++i) {
    std::vector<double>& y = channels[i];
    if (y.empty()) {
      out[i] = std::numeric_limits<float>::quiet_NaN();
      continue;
    }
    // offset + i is below 32, the banks' channel count: neither run can refuse it.
    (void)dsp::remove_env_noise(y, offset + i);
    (void)dsp::apply_impedance_filter(y, offset + i);
    double sum_of_squares = 0;
    for (double v : y) sum_of_squares += v * v;
    out[i] = static_cast<float>(impedance_kohm(std::sqrt(sum_of_squares / static_cast<double>(y.size())), current));
  }
  return out;
}

}  // namespace zento::data

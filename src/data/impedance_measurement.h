// The impedance of one chip's eight electrodes from a window of lead-off frames: each channel's
// test signal passes the shared mains band-stop and 30-32 Hz band-pass banks (whose state runs on
// from the chip's previous window), and its peak amplitude over the test current, less a fixed
// 10 kilo-ohm, is the impedance.
#pragma once

#include "data/impedance_state.h"

#include <array>
#include <cstdint>
#include <span>

namespace zento::data {

using ChipImpedances = std::array<float, kChannelsPerChip>;

// The band-pass passes only the 31.2 Hz test signal: at any other frequency (DC, 7.8 Hz, a quarter
// of the sample rate, or none) the result would mean nothing.
bool measurable_test_signal(std::uint8_t freq);

// RMS × √2 / I / 1000 − 10 with the RMS in microvolts and I, the test current of protocol number
// `current`, in microamperes.
double impedance_kohm(double rms_microvolts, std::uint8_t current);

// Decodes every frame at gain index 1 and measures the chip's channels. Frames whose payload does
// not decode are left out; without any frame that decodes every value is NaN and no filter runs.
ChipImpedances measure_chip(std::span<const ImpedanceFrame> frames, LeadOffChip chip, std::uint8_t current);

}  // namespace zento::data

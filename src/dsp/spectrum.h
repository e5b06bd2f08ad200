// The amplitude spectrum of a signal within the EEG range: the bins whose frequency lies strictly
// between 0 and 80 Hz.
#pragma once

#include "core/result.h"
#include "dsp/dsp_errors.h"

#include <span>
#include <vector>

namespace zento::dsp {

struct Spectrum {
  std::vector<double> frequencies;
  std::vector<double> magnitudes;
};

// Bin k of n is labelled k * df below n / 2 and (k - n) * df from there on, with
// df = 1 / ((1 / fs) * n); its magnitude |X[k]| is divided by fs / 2 (half the sample rate, not
// half the number of samples). Bins come in increasing k. Refused only for more samples than the
// transform can take.
Result<Spectrum, SignalTooLong> eeg_spectrum(std::span<const double> samples, double fs);

}  // namespace zento::dsp

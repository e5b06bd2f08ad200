// The amplitude spectrum of a signal within the EEG range: the bins whose frequency lies strictly
// between 0 and 80 Hz.
#pragma once

#include "core/result.h"
#include "dsp/dsp_errors.h"

#include <complex>
#include <span>
#include <vector>

namespace zento::dsp {

// The bins of a spectrum and the buffer they are computed in. A caller taking spectra often keeps
// one and passes it to every call: fresh pages for a long spectrum cost as much as a good part of
// computing it.
struct Spectrum {
  std::vector<double> frequencies;
  std::vector<double> magnitudes;
  std::vector<std::complex<double>> transform;  // working space
};

// Bin k of n is labelled k * df below n / 2 and (k - n) * df from there on, with
// df = 1 / ((1 / fs) * n); its magnitude |X[k]| is divided by fs / 2 (half the sample rate, not
// half the number of samples). Bins come in increasing k. Replaces what `spectrum` held, reusing its
// buffers. Refused only for more samples than the transform can take.
Result<void, SignalTooLong> eeg_spectrum(std::span<const double> samples, double fs, Spectrum& spectrum);

}  // namespace zento::dsp

// Streaming Butterworth filters with closed-form coefficients whose state runs on from one call
// to the next: second order for low-pass and high-pass, fourth order (one section) for band-pass
// and band-stop. The 32-channel banks and the Python filter classes both run these.
#pragma once

#include <span>

namespace zento::dsp {

struct LowPassFilter {
  double a, d1, d2;
  double w0 = 0, w1 = 0, w2 = 0;
};

struct HighPassFilter {
  double a, d1, d2;
  double w0 = 0, w1 = 0, w2 = 0;
};

struct BandPassFilter {
  double a, d1, d2, d3, d4;
  double w0 = 0, w1 = 0, w2 = 0, w3 = 0, w4 = 0;
};

struct BandStopFilter {
  double a, d1, d2, d3, d4;
  double w0 = 0, w1 = 0, w2 = 0, w3 = 0, w4 = 0;
  double r, s;
};

// Half-power frequencies in Hz; nothing is checked (fs = 0 or a cut-off at or above fs/2 gives
// non-finite or unstable coefficients).
LowPassFilter make_low_pass(double fs, double cutoff);
HighPassFilter make_high_pass(double fs, double cutoff);
// The band edges must satisfy low < high; see band_edges_ordered.
BandPassFilter make_band_pass(double fs, double low, double high);
BandStopFilter make_band_stop(double fs, double low, double high);

// False when `high` is not above `low` (NaN edges pass, as nothing is compared false for them).
bool band_edges_ordered(double low, double high);

// One sample in, one out; the state advances.
double step(LowPassFilter& f, double x);
double step(HighPassFilter& f, double x);
double step(BandPassFilter& f, double x);
double step(BandStopFilter& f, double x);

// Every sample replaced by its output, in order; the state is written back once at the end.
void run(LowPassFilter& f, std::span<double> samples);
void run(HighPassFilter& f, std::span<double> samples);
void run(BandPassFilter& f, std::span<double> samples);
void run(BandStopFilter& f, std::span<double> samples);

}  // namespace zento::dsp

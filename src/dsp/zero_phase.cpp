#include "dsp/zero_phase.h"

#include <algorithm>
#include <array>

namespace zento::dsp {
namespace {

// The two delay values of one section in transposed direct form II.
using SectionState = std::array<double, 2>;

// The state each section holds after a long run of unit input: the steady state to scale by
// the first sample, so a pass starts without a transient.
std::vector<SectionState> unit_step_states(std::span<const SosSection> sections) {
  std::vector<SectionState> states;
  states.reserve(sections.size());
  double scale = 1.0;  // the DC gain of the sections before this one
  for (const SosSection& s : sections) {
    // Solve z = A z + B at a constant unit input: z0 = (B0 + B1) / (1 + a1 + a2), z1 = B1 - a2 z0,
    // with B the numerator less the feedback of the direct path.
    const double B0 = s.b1 - s.a1 * s.b0;
    const double B1 = s.b2 - s.a2 * s.b0;
    const double z0 = (B0 + B1) / (1.0 + s.a1 + s.a2);
    states.push_back({scale * z0, scale * (B1 - s.a2 * z0)});
    scale *= (s.b0 + s.b1 + s.b2) / (s.a0 + s.a1 + s.a2);
  }
  return states;
}

// One pass of up to four sections over `count` samples from `begin` (stride +1 or -1), each
// started from its steady state scaled by `first`. Samples are the outer loop and the state
// lives in registers, so the sections' recurrences overlap in the pipeline.
template <std::size_t N>
void cascade_pass(const SosSection* sections, const SectionState* steady, double first, double* begin,
                  std::ptrdiff_t count, std::ptrdiff_t stride) {
  // With y = b0 x + z0 substituted, the next state is z0' = (c1 x + z1) - a1 z0 and
  // z1' = c2 x - a2 z0 (c1 = b1 - a1 b0, c2 = b2 - a2 b0): the state's recurrence is then one
  // multiply-add long per sample instead of two, and y is off its path.
  double b0[N], c1[N], c2[N], a1[N], a2[N], z0[N], z1[N];
  for (std::size_t i = 0; i < N; ++i) {
    b0[i] = sections[i].b0, a1[i] = sections[i].a1, a2[i] = sections[i].a2;
    c1[i] = sections[i].b1 - a1[i] * b0[i], c2[i] = sections[i].b2 - a2[i] * b0[i];
    z0[i] = steady[i][0] * first, z1[i] = steady[i][1] * first;
  }
  double* p = begin;
  for (std::ptrdiff_t k = 0; k < count; ++k, p += stride) {
    double x = *p;
    for (std::size_t i = 0; i < N; ++i) {
      const double y = b0[i] * x + z0[i];
      const double next = (c1[i] * x + z1[i]) - a1[i] * z0[i];
      z1[i] = c2[i] * x - a2[i] * z0[i];
      z0[i] = next;
      x = y;
    }
    *p = x;
  }
}

// The whole cascade, four sections at a time: a cascade is its groups run one after the other.
// Every section starts from its steady state scaled by the pass's first input sample.
void cascade_pass(std::span<const SosSection> sections, const std::vector<SectionState>& steady, double* begin,
                  std::ptrdiff_t count, std::ptrdiff_t stride) {
  constexpr std::size_t kGroup = 4;
  const double first = *begin;
  for (std::size_t group = 0; group < sections.size(); group += kGroup) {
    const SosSection* s = sections.data() + group;
    const SectionState* z = steady.data() + group;
    switch (std::min(kGroup, sections.size() - group)) {
      case 1: cascade_pass<1>(s, z, first, begin, count, stride); break;
      case 2: cascade_pass<2>(s, z, first, begin, count, stride); break;
      case 3: cascade_pass<3>(s, z, first, begin, count, stride); break;
      default: cascade_pass<4>(s, z, first, begin, count, stride); break;
    }
  }
}

}  // namespace

std::size_t zero_phase_padlen(std::span<const SosSection> sections) {
  const auto zero_b2 = std::count_if(sections.begin(), sections.end(), [](const SosSection& s) { return s.b2 == 0.0; });
  const auto zero_a2 = std::count_if(sections.begin(), sections.end(), [](const SosSection& s) { return s.a2 == 0.0; });
  return 3 * (2 * sections.size() + 1 - static_cast<std::size_t>(std::min(zero_b2, zero_a2)));
}

Result<std::vector<double>, SignalTooShort> zero_phase_filter(std::span<const SosSection> sections,
                                                              std::span<const double> signal) {
  const std::size_t pad = zero_phase_padlen(sections);
  const std::size_t len = signal.size();
  if (len <= pad) return Err{SignalTooShort{len, pad}};

  // Odd extension: the signal mirrored through its end points.
  std::vector<double> ext(len + 2 * pad);
  const double first = signal.front(), last = signal.back();
  for (std::size_t i = 0; i < pad; ++i) {
    ext[i] = 2.0 * first - signal[pad - i];
    ext[pad + len + i] = 2.0 * last - signal[len - 2 - i];
  }
  std::copy(signal.begin(), signal.end(), ext.begin() + static_cast<std::ptrdiff_t>(pad));

  const std::vector<SectionState> steady = unit_step_states(sections);
  const auto count = static_cast<std::ptrdiff_t>(ext.size());
  cascade_pass(sections, steady, ext.data(), count, 1);
  cascade_pass(sections, steady, ext.data() + count - 1, count, -1);

  ext.erase(ext.end() - static_cast<std::ptrdiff_t>(pad), ext.end());
  ext.erase(ext.begin(), ext.begin() + static_cast<std::ptrdiff_t>(pad));
  return ext;
}

}  // namespace zento::dsp

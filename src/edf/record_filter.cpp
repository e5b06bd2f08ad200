#include "edf/record_filter.h"

#include "edf/digital_scale.h"

#include <cstdint>
#include <cstring>

namespace zento::edf {
namespace {

// Eight channels at a time, side by side in lanes, sample by sample: their recursions are
// independent, so the processor runs them together, where one channel alone would wait on each
// sample's predecessor. The recursion is dsp::run's for a high-pass, in its order of operations,
// and the clamp std::clamp's.
[[gnu::always_inline]] inline void filter_lanes(std::span<const RowRun> runs,
                                                std::array<dsp::HighPassFilter, kEdfChannels>& filters, double clamp,
                                                std::span<const EdfWriter::RecordSignal> signals) {
  constexpr std::size_t kGroup = 8;
  static_assert(kEdfChannels % kGroup == 0 && sizeof(DoubleLanes) == kGroup * sizeof(double));
  using FloatLanes = float __attribute__((vector_size(kGroup * sizeof(float))));
  const double a = filters[0].a, d1 = filters[0].d1, d2 = filters[0].d2;
  const DoubleLanes low = DoubleLanes{} - clamp, high = DoubleLanes{} + clamp;
  const DigitalScale scale = signals[0].scale;
  for (std::size_t c0 = 0; c0 < kEdfChannels; c0 += kGroup) {
    DoubleLanes w1, w2;
    std::array<std::uint8_t*, kGroup> out;
    for (std::size_t g = 0; g < kGroup; ++g) {
      w1[g] = filters[c0 + g].w1;
      w2[g] = filters[c0 + g].w2;
      out[g] = signals[c0 + g].words;
    }
    std::size_t k = 0;  // the record's sample
    for (const RowRun& run : runs) {
      const float* in = run.rows + c0;
      for (const std::size_t end = k + run.count; k < end; ++k, in += kEdfChannels) {
        FloatLanes x;
        std::memcpy(&x, in, sizeof x);
        const DoubleLanes w0 = __builtin_convertvector(x, DoubleLanes) + (d1 * w1 + d2 * w2);
        DoubleLanes y = a * (w2 + (w0 - 2.0 * w1));
        w2 = w1;
        w1 = w0;
        y = y < low ? low : y;  // not-a-number passes
        y = high < y ? high : y;
        Int32Lanes digital;
        scale(y, digital);
        for (std::size_t g = 0; g < kGroup; ++g) store_word(out[g], k, digital[g]);
      }
    }
    for (std::size_t g = 0; g < kGroup; ++g) {
      filters[c0 + g].w1 = w1[g];
      filters[c0 + g].w2 = w2[g];
    }
  }
}

// Built twice: for processors with AVX2 (lanes twice as wide as SSE2's) and for the rest. Neither
// target has fused multiply-add, which would round otherwise than the operations written and
// change the file.
__attribute__((target("avx2"))) void filter_lanes_avx2(std::span<const RowRun> runs,
                                                       std::array<dsp::HighPassFilter, kEdfChannels>& filters,
                                                       double clamp, std::span<const EdfWriter::RecordSignal> signals) {
  filter_lanes(runs, filters, clamp, signals);
}

}  // namespace

void filter_record_without_avx2(std::span<const RowRun> runs, std::array<dsp::HighPassFilter, kEdfChannels>& filters,
                                double clamp, std::span<const EdfWriter::RecordSignal> signals) {
  filter_lanes(runs, filters, clamp, signals);
}

void filter_record(std::span<const RowRun> runs, std::array<dsp::HighPassFilter, kEdfChannels>& filters, double clamp,
                   std::span<const EdfWriter::RecordSignal> signals) {
  // Chosen in code rather than by the loader (an ifunc), whose choice would run before the
  // sanitizers' runtime is ready.
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  (avx2 ? filter_lanes_avx2 : filter_record_without_avx2)(runs, filters, clamp, signals);
}

}  // namespace zento::edf

// How a data signal's physical values become the 16-bit words of the file, as its header states
// them: x / bit value - offset, rounded half away from zero into [digital minimum, digital
// maximum], not-a-number giving 0; each word little-endian. For one value, or for eight side by
// side with the same operations in every lane, so the same words.
#pragma once

#include "edf/edf_signal_param.h"

#include <bit>
#include <cstdint>
#include <cstring>

// Lanes pass only between inline functions: no call boundary whose ABI the warning is about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zento::edf {

// Eight doubles side by side, each lane computed as a double of its own would be; eight 32-bit
// integers; and what comparing two DoubleLanes gives, each lane -1 (true) or 0.
using DoubleLanes = double __attribute__((vector_size(8 * sizeof(double))));
using Int32Lanes = std::int32_t __attribute__((vector_size(8 * sizeof(std::int32_t))));
using MaskLanes = std::int64_t __attribute__((vector_size(8 * sizeof(std::int64_t))));

// The conversions DigitalScale makes, for a value and for lanes alike: towards zero into 32 bits
// (for a value within their range), back to a double, and a comparison's outcome as 1 or 0.
inline std::int32_t to_int32(double v) { return static_cast<std::int32_t>(v); }
inline Int32Lanes to_int32(const DoubleLanes& v) { return __builtin_convertvector(v, Int32Lanes); }
inline double to_double(std::int32_t v) { return v; }
inline DoubleLanes to_double(const Int32Lanes& v) { return __builtin_convertvector(v, DoubleLanes); }
inline std::int32_t one_if(bool b) { return b; }
inline Int32Lanes one_if(const MaskLanes& b) { return -__builtin_convertvector(b, Int32Lanes); }

struct DigitalScale {
  explicit DigitalScale(const EdfSignalParam& s)
      : bit_value((s.physical_maximum - s.physical_minimum) /
                  (static_cast<double>(s.digital_maximum) - static_cast<double>(s.digital_minimum))),
        offset(s.physical_maximum / bit_value - s.digital_maximum),
        low(s.digital_minimum),
        high(s.digital_maximum) {}

  std::int32_t operator()(double x) const;
  // The same for each lane. Lanes go in and out by reference: a caller built for other vector
  // instructions passes them the same way (in memory) as one built for this file's.
  void operator()(const DoubleLanes& x, Int32Lanes& digital) const;

  double bit_value;
  double offset;
  double low;
  double high;

 private:
  // No branch, so that loops of these vectorise.
  template <class V>
  auto digital(const V& x) const {
    const V zero{}, lowest = zero + low, highest = zero + high;
    V v = x / bit_value - offset;
    v = v == v ? v : zero;  // not-a-number
    // Clamping first keeps the conversion in range; rounding an in-range value cannot leave it.
    // Written as std::max and std::min compare, so that they become the processor's own.
    v = v < lowest ? lowest : v;
    v = highest < v ? highest : v;
    const auto d = to_int32(v);  // towards zero
    const V fraction = v - to_double(d);
    return d + one_if(fraction >= 0.5) - one_if(fraction <= -0.5);
  }
};

inline std::int32_t DigitalScale::operator()(double x) const { return digital(x); }
inline void DigitalScale::operator()(const DoubleLanes& x, Int32Lanes& digital_lanes) const { digital_lanes = digital(x); }

// Puts `digital` as the `k`th little-endian word from `words` on; written whole on a
// little-endian host, so that a loop of these vectorises.
inline void store_word(std::uint8_t* words, std::size_t k, std::int32_t digital) {
  auto d = static_cast<std::uint16_t>(digital);
  if constexpr (std::endian::native == std::endian::big) d = static_cast<std::uint16_t>(d << 8 | d >> 8);
  std::memcpy(words + 2 * k, &d, 2);
}

}  // namespace zento::edf

#pragma GCC diagnostic pop

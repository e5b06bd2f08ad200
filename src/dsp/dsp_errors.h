// The refusals of the designers and filters, carried as values up to the caller.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zento::dsp {

enum class DesignError : std::uint8_t {
  // Cut-offs not strictly between 0 and fs/2, or a band whose low edge is not below its high one.
  kRefused,
  // An order of 0 or above kMaxOrder.
  kOrderOutOfRange,
};

// A zero-phase run needs more samples than the odd extension it adds at each end.
struct SignalTooShort {
  std::size_t length;
  std::size_t padlen;
};

// A transform longer than the FFT's plans can index.
struct SignalTooLong {
  std::size_t length;
  std::size_t limit;
};

struct ChannelOutOfRange {
  std::size_t channel;
};

}  // namespace zento::dsp

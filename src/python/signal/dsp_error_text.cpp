/*
 * Builds the exception texts for signal-processing refusals. The order message takes its upper
 * bound from dsp::kMaxOrder, the length message shows the signal's length against the limit, and
 * describe() turns bank and zero-phase errors into the panic texts used by the filter classes.
 */
#include "python/signal/dsp_error_text.h"

#include "dsp/banks.h"
#include "dsp/butterworth.h"

#include <fmt/format.h>

namespace zento::python {

bind::PyError order_out_of_range() {
  return {PyExc_ValueError, fmt::format("order must be from 1 to {}", dsp::kMaxOrder)};
}

bind::PyError signal_too_long(const dsp::SignalTooLong& error) {
  return {PyExc_ValueError, fmt::format("data holds {} samples; the transform takes at most {}", error.length, error.limit)};
}

// The "len" in the text is the fixed bank width dsp::kBankChannels, not a length carried by the
// error.
std::string describe(const dsp::ChannelOutOfRange& error) {
  return fmt::format("index out of bounds: the len is {} but the index is {}", dsp::kBankChannels, error.channel);
}

// A channel error is checked first. Any other error is taken as SignalTooShort and reports its
// length against the padding.
std::string describe(const dsp::ZeroPhaseError& error) {
  if (const auto* channel = std::get_if<dsp::ChannelOutOfRange>(&error)) return describe(*channel);
  const auto& short_signal = std::get<dsp::SignalTooShort>(error);
  return fmt::format("the signal must be longer than the padding: {} samples, padding {}", short_signal.length,
                     short_signal.padlen);
}

}  // namespace zento::python

// The signal-processing refusals as the exceptions the module raises: a refused design, a
// channel outside the banks and a signal too short for zero-phase filtering are panics; an order
// outside 1 to 64 and a spectrum of more samples than the transform takes are ValueErrors.
#pragma once

#include "dsp/bank_filters.h"
#include "dsp/dsp_errors.h"
#include "python/bind/error.h"
#include "python/bind/panic.h"

#include <string>

namespace zento::python {

inline constexpr std::string_view kDesignFailed = "Failed to design filter";

bind::PyError order_out_of_range();
bind::PyError signal_too_long(const dsp::SignalTooLong& error);

std::string describe(const dsp::ChannelOutOfRange& error);
std::string describe(const dsp::ZeroPhaseError& error);

// A design's value, or the exception its refusal raises.
template <class T>
bind::PyResult<T> designed(Result<T, dsp::DesignError> design) {
  if (design) return std::move(design).value();
  if (design.error() == dsp::DesignError::kOrderOutOfRange) return Err{order_out_of_range()};
  throw bind::Panic(std::string(kDesignFailed));
}

// A bank filter's result, or the panic its refusal raises.
template <class T, class E>
typename Result<T, E>::value_type filtered(Result<T, E> result) {
  if (!result) throw bind::Panic(describe(result.error()));
  return std::move(result).value();
}

}  // namespace zento::python

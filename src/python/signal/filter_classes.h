// The filter classes: SosFilter and NotchFilter filter a whole signal with zero-phase filtering
// and keep nothing; the four streaming Butterworth filters carry their state from call to call.
// None of them touches the shared banks.
#pragma once

#include "python/bind/class.h"

namespace zento::python {

extern const bind::ClassDecl kNotchFilter;
extern const bind::ClassDecl kSosFilter;
extern const bind::ClassDecl kLowPassFilter;
extern const bind::ClassDecl kHighPassFilter;
extern const bind::ClassDecl kBandPassFilter;
extern const bind::ClassDecl kBandStopFilter;

}  // namespace zento::python

// The classes LslConfig and LslInletConfig: value holders for Python code, read and written
// through their properties.
#pragma once

#include "data/lsl_settings.h"
#include "python/bind/class.h"

namespace zento::python {

extern const bind::ClassDecl kLslConfig;
extern const bind::ClassDecl kLslInletConfig;

}  // namespace zento::python

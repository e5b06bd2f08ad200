// The module functions that start and stop an EDF+ recording, tell whether one runs and add
// annotations to it.
#pragma once

#include "python/bind/class.h"

namespace zento::python {

extern const bind::FunctionDecl kStartEdfRecording;
extern const bind::FunctionDecl kStopEdfRecording;
extern const bind::FunctionDecl kIsEdfRecording;
extern const bind::FunctionDecl kAddEdfAnnotation;

}  // namespace zento::python

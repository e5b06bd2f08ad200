// The module functions that size the pipeline's buffers and read or empty them.
#pragma once

#include "python/bind/class.h"

namespace zento::python {

extern const bind::FunctionDecl kSetCfg;
extern const bind::FunctionDecl kClearEegBuffer;
extern const bind::FunctionDecl kClearImuBuffer;
extern const bind::FunctionDecl kClearImpEegBuffers;
extern const bind::FunctionDecl kGetEegBuffer;
extern const bind::FunctionDecl kGetImuBuffer;

}  // namespace zento::python

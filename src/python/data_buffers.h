// The module functions that size the pipeline's buffers and read or empty them.
#pragma once

#include "python/bind/class.h"

namespace zento::python {

extern const bind::FunctionDecl SET_CFG;
extern const bind::FunctionDecl CLEAR_EEG_BUFFER;
extern const bind::FunctionDecl CLEAR_IMU_BUFFER;
extern const bind::FunctionDecl CLEAR_IMP_EEG_BUFFERS;
extern const bind::FunctionDecl GET_EEG_BUFFER;
extern const bind::FunctionDecl GET_IMU_BUFFER;

}  // namespace zento::python

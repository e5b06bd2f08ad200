// The signal-processing module functions: the mains-noise setting, the eleven filters that run
// one channel of a shared bank, the AFE frame decoder and the EEG-range spectrum.
#pragma once

#include "python/bind/class.h"

namespace zento::python {

extern const bind::FunctionDecl kSetEnvNoiseCfg;
extern const bind::FunctionDecl kRemoveEnvNoise;
extern const bind::FunctionDecl kRemoveEnvNoiseNotch;
extern const bind::FunctionDecl kRemoveEnvNoiseSosfiltfilt;
extern const bind::FunctionDecl kParseEegData;
extern const bind::FunctionDecl kCalculateFftData;
extern const bind::FunctionDecl kApplyImpendanceFilter;
extern const bind::FunctionDecl kApplyImpendanceSosfiltfilt;
extern const bind::FunctionDecl kApplyEegFilter;
extern const bind::FunctionDecl kApplyEegSosfiltfilt;
extern const bind::FunctionDecl kApplyLowpassFilter;
extern const bind::FunctionDecl kApplyHighpassFilter;
extern const bind::FunctionDecl kApplyBandpassFilter;
extern const bind::FunctionDecl kApplyBandstopFilter;

}  // namespace zento::python

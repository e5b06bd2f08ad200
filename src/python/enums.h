// The module's enum classes. Other files take an enum argument as bind::EnumArg<CLASS>, which
// accepts only a member of that class and yields its number.
#pragma once

#include "python/bind/enum_class.h"

namespace zento::python {

extern const bind::EnumDecl LOG_LEVEL;
extern const bind::EnumDecl MSG_TYPE;
extern const bind::EnumDecl NOISE_TYPES;
extern const bind::EnumDecl EEG_SAMPLE_RATE;
extern const bind::EnumDecl EEG_SIGNAL_GAIN;
extern const bind::EnumDecl EEG_SIGNAL_SOURCE;
extern const bind::EnumDecl IMU_SAMPLE_RATE;
extern const bind::EnumDecl WIFI_SECURITY;
extern const bind::EnumDecl LEAD_OFF_CHIP;
extern const bind::EnumDecl LEAD_OFF_FREQ;
extern const bind::EnumDecl LEAD_OFF_CURRENT;
extern const bind::EnumDecl CENTRAL_ADAPTER_STATE;
extern const bind::EnumDecl CONNECTION_STATE;

}  // namespace zento::python

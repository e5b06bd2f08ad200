// The module's enum classes. Other files take an enum argument as bind::EnumArg<CLASS>, which
// accepts only a member of that class and yields its number.
#pragma once

#include "python/bind/enum_class.h"

namespace zento::python {

extern const bind::EnumDecl kLogLevel;
extern const bind::EnumDecl kMsgType;
extern const bind::EnumDecl kNoiseTypes;
extern const bind::EnumDecl kEegSampleRate;
extern const bind::EnumDecl kEegSignalGain;
extern const bind::EnumDecl kEegSignalSource;
extern const bind::EnumDecl kImuSampleRate;
extern const bind::EnumDecl kWifiSecurity;
extern const bind::EnumDecl kLeadOffChip;
extern const bind::EnumDecl kLeadOffFreq;
extern const bind::EnumDecl kLeadOffCurrent;
extern const bind::EnumDecl kCentralAdapterState;
extern const bind::EnumDecl kConnectionState;

}  // namespace zento::python

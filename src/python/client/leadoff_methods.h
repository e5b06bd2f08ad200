// ZentoClient's impedance detection methods. The call-time steps (the lead-off state reset and the
// registration of the chip switch) run on the calling thread, before the awaitable exists.
#pragma once

#include "python/bind/convert.h"
#include "python/bind/enum_class.h"
#include "python/client/zento_client.h"
#include "python/enums.h"

namespace zento::python {

using LeadOffFreqArg = bind::EnumArg<kLeadOffFreq>;
using LeadOffCurrentArg = bind::EnumArg<kLeadOffCurrent>;

bind::PyResult<bind::Object> enable_impedance_detection_mode(bind::Shared<ZentoClient> self,
                                                             bind::Defaulted<bool> loop_check,
                                                             bind::Defaulted<LeadOffFreqArg> freq,
                                                             bind::Defaulted<LeadOffCurrentArg> current);
bind::PyResult<bind::Object> start_leadoff_check(bind::Shared<ZentoClient> self, bool loop_check,
                                                 LeadOffFreqArg freq, LeadOffCurrentArg current);
bind::PyResult<bind::Object> disable_impedance_detection_mode(bind::Shared<ZentoClient> self);

}  // namespace zento::python

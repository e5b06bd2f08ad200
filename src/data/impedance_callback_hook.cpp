/*
 * Creates the impedance data hook and the lead-off command hook lazily, each as one process-wide
 * instance.
 */
#include "data/impedance_callback_hook.h"

namespace zento::data {

constinit const core::Lazy<ImpedanceCallbackHook> IMPEDANCE_CALLBACK_HOOK{[] { return new ImpedanceCallbackHook(); }};
constinit const core::Lazy<LeadOffCommandHook> LEADOFF_COMMAND_CALLBACK{[] { return new LeadOffCommandHook(); }};

}  // namespace zento::data

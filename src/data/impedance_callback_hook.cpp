#include "data/impedance_callback_hook.h"

namespace zento::data {

constinit const core::Lazy<ImpedanceCallbackHook> IMPEDANCE_CALLBACK_HOOK{[] { return new ImpedanceCallbackHook(); }};

}  // namespace zento::data

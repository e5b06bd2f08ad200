// The module functions of mDNS discovery: mdns_start_scan (one headset's address and port),
// mdns_start_scan_multi (every resolved headset to a Python callable) and mdns_stop_scan, and
// the slot that holds that callable.
#pragma once

#include "core/lazy.h"
#include "python/bind/class.h"
#include "python/py_callback_slot.h"

namespace zento::python {

extern const core::Lazy<PyCallbackSlot> MDNS_RESULT_CALLBACK;

extern const bind::FunctionDecl kMdnsStartScan;
extern const bind::FunctionDecl kMdnsStartScanMulti;
extern const bind::FunctionDecl kMdnsStopScan;

}  // namespace zento::python

// The read-only record classes ScanResult, BLEDeviceInfo and MdnsScanResult. Python code cannot
// create them; the callbacks that deliver discovery results make one object per record.
#pragma once

#include "link/ble/discovery_records.h"
#include "link/mdns/mdns_scan_result.h"
#include "python/bind/class.h"

namespace zento::python {

extern const bind::ClassDecl kScanResult;
extern const bind::ClassDecl kBleDeviceInfo;
extern const bind::ClassDecl kMdnsScanResult;

}  // namespace zento::python

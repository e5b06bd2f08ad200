// How an advertisement becomes a ScanResult: the name a nameless device is shown under, and the
// battery level and pairing flag that the two product lines put in their manufacturer data.
#pragma once

#include "core/uuid.h"
#include "link/ble/central.h"
#include "link/ble/discovery_records.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace zento::link::ble {

// A discovered device's report: its local name, or for a device without one (or one that calls
// itself "N/A") a name made from the last five digits of its id.
ScanResult discovered_device_report(const core::Uuid& id, const PeripheralProperties& properties);

// A manufacturer-data report; logs what it read under the BLE target.
ScanResult manufacturer_data_report(const core::Uuid& id, const PeripheralProperties& properties,
                                    const std::map<std::uint16_t, Bytes>& manufacturer_data);

}  // namespace zento::link::ble

// The records in which BLE discovery reports what it found: a scan or discovery result, and the
// Device Information read after a connect. The Python layer hands them over as read-only objects.
#pragma once

#include <cstdint>
#include <string>

namespace zento::link::ble {

struct ScanResult {
  std::string id;  // peripheral UUID, 36-character lower-case hyphenated
  std::string name;
  std::int16_t rssi = 0;
  bool is_in_pairing_mode = false;
  std::uint8_t battery_level = 0;
};

struct BLEDeviceInfo {
  std::string manufacturer;
  std::string model;
  std::string serial;
  std::string hardware;
  std::string firmware;
};

}  // namespace zento::link::ble

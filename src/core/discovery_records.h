// The records in which device discovery reports what it found: a BLE scan or discovery result,
// the Device Information read over BLE, and a resolved mDNS service. The link layer fills them;
// the Python layer hands them to Python as read-only objects.
#pragma once

#include <cstdint>
#include <string>

namespace zento::core {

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

struct MdnsScanResult {
  std::string fullname;
  std::string hostname;
  std::string addr;
  std::uint16_t port = 0;
  std::string sn;     // TXT property "sn", empty when absent
  std::string model;  // TXT property "model", empty when absent
};

}  // namespace zento::core

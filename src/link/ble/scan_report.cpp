/*
 * Turns what a peripheral advertised into ScanResult records. discovered_device_report settles on
 * a display name, building one from the id text when the device gives none.
 * manufacturer_data_report reads battery level and pairing flag from the first matching company
 * entry, at byte offsets that depend on which of the two services the device advertises, and logs
 * the result.
 */
#include "link/ble/scan_report.h"

#include "core/log.h"
#include "link/ble/ble_log.h"
#include "link/ble/gatt_profile.h"

#include <fmt/format.h>

#include <algorithm>

namespace zento::link::ble {

namespace {

constexpr std::string_view kNoName = "N/A";
// The headsets put their manufacturer data under one of these company keys; the first wins.
constexpr std::uint16_t kCompanyKeys[] = {0x4C54, 0x544C};

bool advertises(const PeripheralProperties& p, const core::Uuid& service) {
  return std::find(p.services.begin(), p.services.end(), service) != p.services.end();
}

std::string name_or_na(const PeripheralProperties& p) { return p.local_name.value_or(std::string(kNoName)); }

}  // namespace

ScanResult discovered_device_report(const core::Uuid& id, const PeripheralProperties& properties) {
  std::string id_text = id.to_string();
  std::string name = name_or_na(properties);
  if (name == kNoName) {
    std::string digits;
    std::copy_if(id_text.begin(), id_text.end(), std::back_inserter(digits), [](char c) { return c != ':'; });
    // Colons are stripped before the last five characters are taken: an id text ending in
    // "DD:EE:FF" gives "Ostrel [EEG-DEEFF]". An id with fewer than five such characters keeps
    // "N/A".
    if (digits.size() >= 5) name = fmt::format("Ostrel [EEG-{}]", digits.substr(digits.size() - 5));
  }
  // A discovery carries no pairing flag or battery, so they are false and 0. A missing RSSI reads
  // as 0.
  return ScanResult{std::move(id_text), std::move(name), properties.rssi.value_or(0), false, 0};
}

ScanResult manufacturer_data_report(const core::Uuid& id, const PeripheralProperties& properties,
                                    const std::map<std::uint16_t, Bytes>& manufacturer_data) {
  std::uint8_t battery = 0;
  bool pairing = false;
  const bool is_trvl = advertises(properties, kTrvlService);
  const bool is_pelmor = advertises(properties, kPelmorService);
  // A device advertising neither service keeps battery 0 and pairing false, and its manufacturer
  // data is not looked at.
  if (is_trvl || is_pelmor) {
    ZLOG_WARN(kBleLogTarget, "is_trvl: {}, is_pelmor: {}", is_trvl, is_pelmor);
    const Bytes* data = nullptr;
    for (std::uint16_t key : kCompanyKeys) {
      if (auto it = manufacturer_data.find(key); it != manufacturer_data.end()) {
        data = &it->second;
        break;
      }
    }
    if (data == nullptr) {
      ZLOG_WARN(kBleLogTarget, "No manufacturer data found.");
    } else if (is_trvl && data->size() >= 2) {
      battery = (*data)[0];
      // Only the exact value 1 counts as pairing mode.
      pairing = (*data)[1] == 1;
    } else if (is_pelmor && data->size() >= 8) {
      battery = (*data)[6];
      pairing = (*data)[7] == 1;
    }
  }
  std::string id_text = id.to_string();
  const std::int16_t rssi = properties.rssi.value_or(0);
  ZLOG_INFO(kBleLogTarget, "Device address: {}, name: {}, RSSI: {}, is_in_pairing_mode: {}, battery_level: {}", id_text,
            debug_optional(properties.local_name), rssi, pairing, battery);
  // This report uses the advertised name or "N/A", never the id-derived name.
  return ScanResult{std::move(id_text), name_or_na(properties), rssi, pairing, battery};
}

}  // namespace zento::link::ble

// The headset's GATT profile as the link uses it: which services carry its data, which
// characteristics deliver data notifications, the standard Battery Level and Device Information
// characteristics, and the choices made among a peripheral's characteristics (the first in the
// central's order wins, so the choice does not depend on the order of discovery).
#pragma once

#include "core/uuid.h"
#include "link/ble/central.h"
#include "link/ble/uuid_text.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zento::link::ble {

// The data services; the first two mark the two product lines in advertisements.
inline constexpr std::array<core::Uuid, 4> kDeviceServices{
    uuid_literal("0d740001-d26f-4dbb-95e8-a4f5c55c57a9"),
    uuid_literal("4de50001-a20c-ae01-bf63-0242ac130002"),
    uuid_literal("4de50001-a20c-ae0c-bf63-0242ac130002"),
    uuid_literal("4de5a20c-0001-ae0b-bf63-0242ac130002"),
};
inline constexpr core::Uuid kTrvlService = kDeviceServices[0];
inline constexpr core::Uuid kPelmorService = kDeviceServices[1];
// The characteristics whose notifications carry the device's data.
inline constexpr std::array<core::Uuid, 4> kDataCharacteristics{
    uuid_literal("0d740003-d26f-4dbb-95e8-a4f5c55c57a9"),
    uuid_literal("4de50003-a20c-ae01-bf63-0242ac130002"),
    uuid_literal("4de50003-a20c-ae0c-bf63-0242ac130002"),
    uuid_literal("4de5a20c-0003-ae0b-bf63-0242ac130002"),
};

inline constexpr core::Uuid kBatteryLevel = uuid16(0x2A19);
// Device Information, in the order of BLEDeviceInfo's fields: manufacturer, model, serial,
// hardware, firmware.
inline constexpr std::array<core::Uuid, 5> kDeviceInformation{uuid16(0x2A29), uuid16(0x2A24), uuid16(0x2A25), uuid16(0x2A27), uuid16(0x2A26)};

// Every payload is written in pieces of this size: the default ATT MTU (23) less the 3-byte
// header, whatever MTU the platform negotiated.
inline constexpr std::size_t kPieceSize = 20;

bool is_device_service(const core::Uuid& service);
bool is_data_characteristic(const core::Uuid& characteristic);

// The central's order: characteristic UUID, then service UUID, compared as 16 bytes.
bool characteristic_before(const Characteristic& a, const Characteristic& b);
void sort_characteristics(std::vector<Characteristic>& characteristics);

// RX: the first device-service characteristic that notifies.
const Characteristic* find_notify(std::span<const Characteristic> characteristics);
// TX: the first device-service characteristic that can be written either way.
const Characteristic* find_writable(std::span<const Characteristic> characteristics);

// The characteristic a payload is written to and how: the first device-service characteristic
// of the kind asked for. A headset whose data service takes only writes with response gets
// those when writes without response were asked for.
struct WriteTarget {
  Characteristic characteristic;
  WriteType type;
};
std::optional<WriteTarget> choose_write_target(std::span<const Characteristic> characteristics, bool without_response);

// The first characteristic with this UUID, in any service.
const Characteristic* find_characteristic(std::span<const Characteristic> characteristics, const core::Uuid& uuid);

// The consecutive pieces of `payload`, none for an empty payload.
std::vector<std::span<const std::uint8_t>> split_pieces(std::span<const std::uint8_t> payload);

}  // namespace zento::link::ble

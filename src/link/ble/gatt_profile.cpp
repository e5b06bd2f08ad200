/*
 * Implements the profile's lookups as linear searches, so each first-match choice depends only on
 * the order the list is in; sort_characteristics gives the central's order of characteristic UUID
 * bytes, then service UUID bytes.
 */
#include "link/ble/gatt_profile.h"

#include <algorithm>

namespace zento::link::ble {

namespace {

template <std::size_t N>
bool contains(const std::array<core::Uuid, N>& set, const core::Uuid& u) {
  return std::find(set.begin(), set.end(), u) != set.end();
}

const Characteristic* first_where(std::span<const Characteristic> cs, auto pred) {
  auto it = std::find_if(cs.begin(), cs.end(), pred);
  return it == cs.end() ? nullptr : &*it;
}

}  // namespace

bool is_device_service(const core::Uuid& service) { return contains(kDeviceServices, service); }
bool is_data_characteristic(const core::Uuid& characteristic) { return contains(kDataCharacteristics, characteristic); }

bool characteristic_before(const Characteristic& a, const Characteristic& b) {
  // A characteristic UUID present in two services falls back to comparing the service bytes,
  // fixing which of the two comes first.
  if (a.uuid.bytes != b.uuid.bytes) return a.uuid.bytes < b.uuid.bytes;
  return a.service.bytes < b.service.bytes;
}

void sort_characteristics(std::vector<Characteristic>& characteristics) {
  std::sort(characteristics.begin(), characteristics.end(), characteristic_before);
}

const Characteristic* find_notify(std::span<const Characteristic> cs) {
  // Only characteristics of the four device services count; a notifying characteristic elsewhere
  // is never chosen.
  return first_where(cs, [](const Characteristic& c) { return is_device_service(c.service) && c.has(kPropNotify); });
}

const Characteristic* find_writable(std::span<const Characteristic> cs) {
  return first_where(cs, [](const Characteristic& c) {
    return is_device_service(c.service) && (c.has(kPropWrite) || c.has(kPropWriteWithoutResponse));
  });
}

std::optional<WriteTarget> choose_write_target(std::span<const Characteristic> cs, bool without_response) {
  auto with_bit = [&](std::uint8_t bit) {
    return first_where(cs, [bit](const Characteristic& c) { return is_device_service(c.service) && c.has(bit); });
  };
  if (without_response) {
    // Without-response is tried only when asked; otherwise, or when no device-service
    // characteristic supports it, the first with-response one is chosen, and neither gives
    // nullopt.
    if (const Characteristic* c = with_bit(kPropWriteWithoutResponse)) return WriteTarget{*c, WriteType::WithoutResponse};
  }
  if (const Characteristic* c = with_bit(kPropWrite)) return WriteTarget{*c, WriteType::WithResponse};
  return std::nullopt;
}

const Characteristic* find_characteristic(std::span<const Characteristic> cs, const core::Uuid& u) {
  return first_where(cs, [&u](const Characteristic& c) { return c.uuid == u; });
}

std::vector<std::span<const std::uint8_t>> split_pieces(std::span<const std::uint8_t> payload) {
  std::vector<std::span<const std::uint8_t>> pieces;
  for (std::size_t at = 0; at < payload.size(); at += kPieceSize) {
    // Example: 45 bytes give pieces at 0, 20 and 40 of sizes 20, 20 and 5; the spans view the
    // payload, which must outlive them.
    pieces.push_back(payload.subspan(at, std::min(kPieceSize, payload.size() - at)));
  }
  return pieces;
}

}  // namespace zento::link::ble

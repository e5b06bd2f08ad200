/*
 * Converts between six-byte device addresses and peripheral UUIDs, and between addresses and their
 * colon-separated hex text.
 */
#include "link/ble/bluez/device_address.h"

#include <fmt/format.h>

#include <algorithm>

namespace zento::link::ble::bluez {

namespace {
// The address starts at byte 10 of the id; the bytes before it are checked to be zero.
constexpr std::size_t kAddressAt = 10;
}

core::Uuid peripheral_id(const DeviceAddress& address) {
  core::Uuid id;
  std::copy(address.begin(), address.end(), id.bytes.begin() + kAddressAt);
  return id;
}

std::optional<DeviceAddress> device_address(const core::Uuid& id) {
  // Any nonzero byte before index 10 means the id was not made from an address.
  if (!std::all_of(id.bytes.begin(), id.bytes.begin() + kAddressAt, [](std::uint8_t b) { return b == 0; })) return std::nullopt;
  DeviceAddress address;
  std::copy(id.bytes.begin() + kAddressAt, id.bytes.end(), address.begin());
  return address;
}

std::optional<DeviceAddress> parse_address(std::string_view text) {
  // Six two-digit hex pairs joined by five colons make 17 characters; "aa:BB:0c:01:02:03" gives AA
  // BB 0C 01 02 03.
  if (text.size() != 17) return std::nullopt;
  DeviceAddress address;
  for (std::size_t i = 0; i < 6; ++i) {
    // Pair i starts at 3*i, with its colon at 3*i-1; pair 2 starts at 6, after the colon at 5.
    if (i > 0 && text[3 * i - 1] != ':') return std::nullopt;
    unsigned value = 0;
    for (char c : text.substr(3 * i, 2)) {
      int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (v < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(v);
    }
    address[i] = static_cast<std::uint8_t>(value);
  }
  return address;
}

std::string address_text(const DeviceAddress& a) {
  // Always printed in uppercase, so a lowercase text that is parsed and printed back changes case.
  return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", a[0], a[1], a[2], a[3], a[4], a[5]);
}

}  // namespace zento::link::ble::bluez

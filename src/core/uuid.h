// A 128-bit identifier (BLE peripherals and services are named by these).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zento::core {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // The 36-character lower-case hyphenated form.
  std::string to_string() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
};

}  // namespace zento::core

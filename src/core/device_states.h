// Small enums whose value names the logs print: the BLE adapter and connection states and the
// lead-off chip.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string_view>

namespace zento::core {

enum class CentralAdapterState : std::uint8_t { Unknown = 0, PoweredOn = 1, PoweredOff = 2 };
enum class ConnectionState : std::uint8_t { Connecting = 0, Connected = 1, Disconnecting = 2, Disconnected = 3 };
enum class LeadOffChip : std::uint8_t { None = 0, Chip1 = 1, Chip2 = 2, Chip3 = 3, Chip4 = 4 };

std::string_view value_name(CentralAdapterState state);
std::string_view value_name(ConnectionState state);
std::string_view value_name(LeadOffChip chip);

template <class E>
concept NamedValue = requires(E e) {
  { value_name(e) } -> std::same_as<std::string_view>;
};

}  // namespace zento::core

template <zento::core::NamedValue E>
struct fmt::formatter<E> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(E e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(value_name(e), ctx);
  }
};

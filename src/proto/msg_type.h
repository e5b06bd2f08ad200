// The device families a parser can be bound to, and the frame header each one uses. Only Zento
// frames are decoded; the other families' headers are found, measured and CRC-checked, then
// refused.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zento::proto {

enum class MsgType : std::uint8_t {
  Tarvel = 0,
  Pelmor = 1,
  Somnard = 2,
  Quiddo = 3,
  QuiddoV1_5 = 4,
  Fennic = 5,
  FennicV2 = 6,
  Sorra = 7,
  KOR = 8,
  Wendra = 9,
  Morvik = 10,
  Zento = 11,
  Aplo = 12,
  Lumio = 13,
  Cantro = 15,
  Nimbi = 16,
};

std::string_view msg_type_name(MsgType type);
// The member with this value; none for 14 and anything above 16.
std::optional<MsgType> msg_type_from_value(int value);

// Module addresses in bytes 8 and 9 of a Zento header.
enum class ZentoModuleId : std::uint8_t { MCU = 0, BLE = 1, APP = 2 };

// The header layout of one family: the prefix the parser searches for, the header length (the
// 16-bit payload length follows the prefix; source and destination sit at header_length - 3 and
// header_length - 2) and the header version.
struct HeaderVariant {
  std::uint8_t prefix_bytes[7];
  std::uint8_t prefix_length;
  std::uint8_t header_length;
  std::uint8_t version;

  std::span<const std::uint8_t> prefix() const { return {prefix_bytes, prefix_length}; }
};

HeaderVariant header_variant(MsgType type);

}  // namespace zento::proto

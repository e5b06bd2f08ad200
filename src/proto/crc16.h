// CRC-16/MODBUS: polynomial 0x8005 reflected (0xA001), initial value 0xFFFF, no final XOR.
// The frame trailer, stored low byte first.
#pragma once

#include <cstdint>
#include <span>

namespace zento::proto {

std::uint16_t crc16_modbus(std::span<const std::uint8_t> bytes);

}  // namespace zento::proto

// CRC-16/MODBUS: polynomial 0x8005 reflected (0xA001), initial value 0xFFFF, no final XOR.
// The frame trailer, stored low byte first.
#pragma once

#include <cstdint>
#include <span>

namespace zento::proto {

std::uint16_t crc16_modbus(std::span<const std::uint8_t> bytes);
// One byte into the register `crc` (no initial value applied): the step every CRC above is made of.
std::uint16_t crc16_modbus_step(std::uint16_t crc, std::uint8_t byte);

}  // namespace zento::proto

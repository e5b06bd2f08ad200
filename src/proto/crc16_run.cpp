#include "proto/crc16_run.h"

#include "proto/crc16.h"

#include <array>

namespace zento::proto {

namespace {

// A linear map of the 16-bit register, by the images of its 16 unit vectors.
struct RegisterMap {
  std::array<std::uint16_t, 16> columns{};

  std::uint16_t apply(std::uint16_t v) const {
    std::uint16_t out = 0;
    for (unsigned j = 0; v != 0; ++j, v >>= 1) {
      if (v & 1) out ^= columns[j];
    }
    return out;
  }
};

// kPowers[i] advances the register over 2^i zero bytes; frames are shorter than 2^17 bytes.
using Powers = std::array<RegisterMap, 17>;

const Powers& zero_byte_powers() {
  static const Powers powers = [] {
    Powers p;
    for (unsigned j = 0; j < 16; ++j) p[0].columns[j] = crc16_modbus_step(static_cast<std::uint16_t>(1u << j), 0);
    for (std::size_t i = 1; i < p.size(); ++i) {
      for (unsigned j = 0; j < 16; ++j) p[i].columns[j] = p[i - 1].apply(p[i - 1].columns[j]);
    }
    return p;
  }();
  return powers;
}

std::uint16_t advance_over_zeros(std::uint16_t reg, std::size_t count) {
  const Powers& powers = zero_byte_powers();
  for (std::size_t i = 0; count != 0; ++i, count >>= 1) {
    if (count & 1) reg = powers[i].apply(reg);
  }
  return reg;
}

// Registers this far behind the stretch asked for are dropped, so the kept ones stay within about
// twice the span of the candidates being checked.
constexpr std::size_t kStaleRegisters = 4096;

}  // namespace

std::uint16_t Crc16Run::crc(std::uint64_t from, std::span<const std::uint8_t> bytes) {
  if (registers_.empty() || from < first_ || from >= first_ + registers_.size()) {
    first_ = from;
    registers_.assign(1, 0);
  }
  const std::size_t begin = static_cast<std::size_t>(from - first_);
  if (begin >= kStaleRegisters && begin > registers_.size() / 2) {
    registers_.erase(registers_.begin(), registers_.begin() + static_cast<std::ptrdiff_t>(begin));
    first_ = from;
  }
  const std::size_t start = static_cast<std::size_t>(from - first_);
  // registers_ covers offsets up to first_ + size - 1; extend it to the stretch's end.
  for (std::size_t known = registers_.size() - 1 - start; known < bytes.size(); ++known) {
    registers_.push_back(crc16_modbus_step(registers_.back(), bytes[known]));
  }
  const std::uint16_t at_begin = registers_[start];
  const std::uint16_t at_end = registers_[start + bytes.size()];
  return static_cast<std::uint16_t>(at_end ^ advance_over_zeros(static_cast<std::uint16_t>(at_begin ^ 0xFFFF), bytes.size()));
}

}  // namespace zento::proto

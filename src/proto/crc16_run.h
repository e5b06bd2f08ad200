// CRC-16/MODBUS of any stretch of a byte stream from the stream's running register: with R(p) the
// register before the byte at offset p (from any start value) and Z^k the register's advance over
// k zero bytes, the CRC of the bytes [a, b) is R(b) ^ Z^(b-a)(R(a) ^ 0xFFFF). Once the registers
// are known, a stretch of any length costs a few table steps. Candidate frames that overlap by all
// but a few bytes (a run of fake headers claiming long payloads) are then checked in time linear in
// the bytes received, where computing each candidate's CRC afresh would cost its whole length.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zento::proto {

class Crc16Run {
 public:
  // The CRC of `bytes`, the stream's bytes from offset `from` on. Offsets only grow: a stretch
  // starting before the oldest register kept, or after the newest, starts the registers afresh.
  std::uint16_t crc(std::uint64_t from, std::span<const std::uint8_t> bytes);

 private:
  std::uint64_t first_ = 0;             // the offset of registers_[0]
  std::vector<std::uint16_t> registers_;  // registers_[i]: the register before offset first_ + i
};

}  // namespace zento::proto

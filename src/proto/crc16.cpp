#include "proto/crc16.h"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zento::proto {

namespace {

using Table = std::array<std::uint16_t, 256>;

// kTables[0] is the reflected one-byte table (CRC-16/ARC's); kTables[k] advances a byte's
// contribution by k more bytes, so eight bytes take eight independent lookups per step instead of
// a chain of eight dependent ones.
constexpr std::array<Table, 8> make_tables() {
  std::array<Table, 8> t{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t crc = static_cast<std::uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    t[0][i] = crc;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    for (unsigned i = 0; i < 256; ++i) t[k][i] = static_cast<std::uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
  }
  return t;
}

constexpr std::array<Table, 8> kTables = make_tables();

std::uint16_t crc_by_tables(std::uint16_t crc, const std::uint8_t* p, std::size_t n) {
  for (; n >= 8; n -= 8, p += 8) {
    crc = static_cast<std::uint16_t>(kTables[7][(p[0] ^ crc) & 0xFF] ^ kTables[6][(p[1] ^ (crc >> 8)) & 0xFF] ^
                                     kTables[5][p[2]] ^ kTables[4][p[3]] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^
                                     kTables[1][p[6]] ^ kTables[0][p[7]]);
  }
  for (; n > 0; --n, ++p) crc = static_cast<std::uint16_t>((crc >> 8) ^ kTables[0][(crc ^ *p) & 0xFF]);
  return crc;
}

#if defined(__x86_64__)

// Folding with carry-less multiplication: a 16-byte block D bytes ahead of another adds to the
// CRC what block * x^(8D) mod P does, and that product, reduced per 8-byte half, is a 16-byte
// block to XOR into the later one. Bits run reflected (the first byte's low bit is the highest
// power), so each half's constant is x^(e-1) mod P bit-reversed into 64 bits; the product of two
// reversed operands lands one bit low, which the -1 makes up for.
constexpr std::uint64_t reflected_power(unsigned e) {
  std::uint32_t r = 1;  // x^0 mod P, P = x^16 + x^15 + x^2 + 1
  for (unsigned i = 0; i < e - 1; ++i) r = (r << 1) & 0x10000 ? ((r << 1) ^ 0x18005) : r << 1;
  std::uint64_t out = 0;
  for (unsigned j = 0; j < 16; ++j) {
    if (r >> j & 1) out |= std::uint64_t{1} << (63 - j);
  }
  return out;
}

// The low half (earlier bytes, higher powers) is 64 bits further from the target than the high half.
template <unsigned kDistance>
__attribute__((target("pclmul,sse2"))) __m128i fold(__m128i block) {
  constexpr std::uint64_t kHigh = reflected_power(8 * kDistance);
  constexpr std::uint64_t kLow = reflected_power(8 * kDistance + 64);
  const __m128i k = _mm_set_epi64x(static_cast<long long>(kHigh), static_cast<long long>(kLow));
  return _mm_xor_si128(_mm_clmulepi64_si128(block, k, 0x00), _mm_clmulepi64_si128(block, k, 0x11));
}

__attribute__((target("pclmul,sse2"))) __m128i load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// At least 64 bytes: four chains of 16-byte blocks fold 64 bytes ahead, join into one, and the
// last block left goes through the tables with the bytes after it.
__attribute__((target("pclmul,sse2"))) std::uint16_t crc_by_folding(const std::uint8_t* p, std::size_t n) {
  // The initial value 0xFFFF applies to the first two bytes.
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(0xFFFF));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  for (p += 64, n -= 64; n >= 64; p += 64, n -= 64) {
    x0 = _mm_xor_si128(fold<64>(x0), load(p));
    x1 = _mm_xor_si128(fold<64>(x1), load(p + 16));
    x2 = _mm_xor_si128(fold<64>(x2), load(p + 32));
    x3 = _mm_xor_si128(fold<64>(x3), load(p + 48));
  }
  __m128i x = _mm_xor_si128(fold<16>(_mm_xor_si128(fold<16>(_mm_xor_si128(fold<16>(x0), x1)), x2)), x3);
  for (; n >= 16; p += 16, n -= 16) x = _mm_xor_si128(fold<16>(x), load(p));
  alignas(16) std::uint8_t last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), x);
  return crc_by_tables(crc_by_tables(0, last, sizeof last), p, n);
}

#endif

}  // namespace

std::uint16_t crc16_modbus_step(std::uint16_t crc, std::uint8_t byte) {
  return static_cast<std::uint16_t>((crc >> 8) ^ kTables[0][(crc ^ byte) & 0xFF]);
}

std::uint16_t crc16_modbus(std::span<const std::uint8_t> bytes) {
#if defined(__x86_64__)
  static const bool kHasClmul = __builtin_cpu_supports("pclmul");
  if (bytes.size() >= 64 && kHasClmul) return crc_by_folding(bytes.data(), bytes.size());
#endif
  return crc_by_tables(0xFFFF, bytes.data(), bytes.size());
}

}  // namespace zento::proto

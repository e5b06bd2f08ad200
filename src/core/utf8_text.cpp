#include "core/utf8_text.h"

namespace zento::core {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length a sequence with this lead byte has (Unicode table 3-7); 0 for a byte that cannot
// lead one.
std::size_t expected_length(std::uint8_t lead) {
  if (lead <= 0x7F) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `byte` may stand at position `i` (1..3) of a sequence led by `lead`.
bool continues(std::uint8_t lead, std::size_t i, std::uint8_t byte) {
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (i == 1) {
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  }
  return byte >= lo && byte <= hi;
}

}  // namespace

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::uint8_t lead = bytes[0];
    const std::size_t expected = expected_length(lead);
    // The well-formed prefix: on a fault it is the maximal subpart that one U+FFFD replaces.
    std::size_t n = 1;
    while (n < expected && n < bytes.size() && continues(lead, n, bytes[n])) ++n;
    if (expected != 0 && n == expected) {
      out.append(reinterpret_cast<const char*>(bytes.data()), n);
    } else {
      out += kReplacement;
    }
    bytes = bytes.subspan(n);
  }
  return out;
}

}  // namespace zento::core

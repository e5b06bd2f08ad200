/*
 * Parses UUID texts into core::Uuid and prints UUIDs in short form. parse_uuid picks the form by
 * length alone, checks its braces or prefix, and passes the 32 or 36 digit characters to
 * parse_digits. parse_digits fills the bytes two digits at a time. short_form prints the 16-bit
 * value of a UUID that matches the base UUID outside bytes 2 and 3.
 */
#include "link/ble/uuid_text.h"

#include <fmt/format.h>

#include <algorithm>

namespace zento::link::ble {

namespace {

// The base UUID with its 16-bit field zeroed. Only its bytes from index 4 on are compared.
constexpr core::Uuid kBaseUuid = uuid16(0);
constexpr std::string_view kUrnPrefix = "urn:uuid:";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 32 digits from `text`, skipping hyphens exactly where the hyphenated form has them.
Result<core::Uuid, std::string> parse_digits(std::string_view text, bool hyphenated, std::size_t offset) {
  core::Uuid uuid;
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // These are the hyphen positions of the 8-4-4-4-12 form within its 36 characters.
    bool hyphen_here = hyphenated && (i == 8 || i == 13 || i == 18 || i == 23);
    if (hyphen_here) {
      // Adding `offset` reports the position in the caller's whole text: one more for the brace
      // form, nine more after "urn:uuid:".
      if (text[i] != '-') return Err{fmt::format("invalid UUID: expected '-' at position {}, found {:?}", offset + i, text[i])};
      continue;
    }
    int v = hex_value(text[i]);
    if (v < 0) return Err{fmt::format("invalid UUID: expected a hexadecimal digit at position {}, found {:?}", offset + i, text[i])};
    auto& byte = uuid.bytes[digit / 2];
    // An even digit sets the high nibble and an odd one ORs in the low nibble: "a5" gives 0xa0,
    // then 0xa5.
    byte = static_cast<std::uint8_t>(digit % 2 == 0 ? v << 4 : byte | v);
    ++digit;
  }
  return uuid;
}

}  // namespace

Result<core::Uuid, std::string> parse_uuid(std::string_view text) {
  switch (text.size()) {
    case 32: return parse_digits(text, false, 0);
    case 36: return parse_digits(text, true, 0);
    case 38:
      if (text.front() != '{' || text.back() != '}') return Err{std::string("invalid UUID: a 38-character UUID must be enclosed in braces")};
      return parse_digits(text.substr(1, 36), true, 1);
    case 45: {
      std::string prefix(text.substr(0, kUrnPrefix.size()));
      // Only the prefix is lower-cased for the comparison; parse_digits accepts hex digits in
      // either case anyway.
      std::transform(prefix.begin(), prefix.end(), prefix.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (prefix != kUrnPrefix) return Err{std::string("invalid UUID: a 45-character UUID must start with \"urn:uuid:\"")};
      return parse_digits(text.substr(kUrnPrefix.size()), true, kUrnPrefix.size());
    }
    default:
      return Err{fmt::format("invalid UUID: expected 32, 36, 38 or 45 characters, found {}", text.size())};
  }
}

std::string short_form(const core::Uuid& uuid) {
  // Bytes 2 and 3 hold the short value, so uuid16(0x180f) prints as "0x180f".
  bool on_base = uuid.bytes[0] == 0 && uuid.bytes[1] == 0 && std::equal(uuid.bytes.begin() + 4, uuid.bytes.end(), kBaseUuid.bytes.begin() + 4);
  if (!on_base) return uuid.to_string();
  return fmt::format("0x{:02x}{:02x}", uuid.bytes[2], uuid.bytes[3]);
}

}  // namespace zento::link::ble

// UUID texts as users and logs write them: parsing the standard forms, and the short form of
// UUIDs that lie on the Bluetooth base UUID.
#pragma once

#include "core/result.h"
#include "core/uuid.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zento::link::ble {

// The UUID of a hyphenated lower-case text known when compiling; a malformed text does not
// compile.
consteval core::Uuid uuid_literal(const char (&text)[37]) {
  core::Uuid uuid;
  std::size_t digit = 0;
  for (std::size_t i = 0; i < 36; ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') throw "a hyphen belongs here";
      continue;
    }
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : throw "not a lower-case hexadecimal digit";
    uuid.bytes[digit / 2] = static_cast<std::uint8_t>(digit % 2 == 0 ? v << 4 : uuid.bytes[digit / 2] | v);
    ++digit;
  }
  return uuid;
}

// The UUID of a 16-bit assigned number: 0000xxxx-0000-1000-8000-00805f9b34fb.
constexpr core::Uuid uuid16(std::uint16_t short_uuid) {
  core::Uuid uuid = uuid_literal("00000000-0000-1000-8000-00805f9b34fb");
  uuid.bytes[2] = static_cast<std::uint8_t>(short_uuid >> 8);
  uuid.bytes[3] = static_cast<std::uint8_t>(short_uuid & 0xFF);
  return uuid;
}

// Accepts 32 hexadecimal digits, the hyphenated 8-4-4-4-12 form, that form between braces, or
// after "urn:uuid:"; digits in either case. The error says what is wrong with the text.
Result<core::Uuid, std::string> parse_uuid(std::string_view text);

// "0x180f" for a UUID on the base UUID, else the hyphenated form.
std::string short_form(const core::Uuid& uuid);

}  // namespace zento::link::ble

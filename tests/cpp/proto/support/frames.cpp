/*
 * Test helpers that build byte vectors. hex reads space- or bar-separated hex tokens, zento_frame
 * wraps a body in a complete Zento frame with its CRC, and join concatenates pieces. The tests
 * combine them to write frames by hand.
 */
#include "support/frames.h"

#include "proto/crc16.h"

#include <string>

namespace zento::proto::testing {

std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::string token;
  // The appended space flushes the last token. Runs of separators add nothing, so an empty string
  // gives an empty vector.
  for (char c : std::string(text) + " ") {
    if (c == ' ' || c == '|') {
      if (!token.empty()) out.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
      token.clear();
    } else {
      token += c;
    }
  }
  return out;
}

std::vector<std::uint8_t> zento_frame(std::uint8_t source, std::uint8_t destination,
                                      const std::vector<std::uint8_t>& body) {
  // An 11-byte header: the four letters, two fixed bytes, the body length low byte first, source,
  // destination and a zero byte.
  std::vector<std::uint8_t> f = {'T', 'L', 'V', 'N', 2, 11, static_cast<std::uint8_t>(body.size() & 0xFF),
                                 static_cast<std::uint8_t>(body.size() >> 8), source, destination, 0};
  f.insert(f.end(), body.begin(), body.end());
  // The CRC covers the header and body, and is appended low byte first.
  std::uint16_t crc = crc16_modbus(f);
  f.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  f.push_back(static_cast<std::uint8_t>(crc >> 8));
  return f;
}

std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace zento::proto::testing

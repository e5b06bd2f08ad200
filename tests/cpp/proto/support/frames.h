// Small builders for parser and decoder tests.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace zento::proto::testing {

// "08 01 1A" -> {0x08, 0x01, 0x1A}
std::vector<std::uint8_t> hex(std::string_view text);

// A Zento frame from `source` to `destination` around `body` (CRC checked by the golden vectors).
std::vector<std::uint8_t> zento_frame(std::uint8_t source, std::uint8_t destination,
                                      const std::vector<std::uint8_t>& body);

// Concatenation.
std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts);

}  // namespace zento::proto::testing

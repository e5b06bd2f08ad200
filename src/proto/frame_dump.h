// Byte dumps of frames and bodies for log records. The Wi-Fi pass phrase never reaches a log: the
// bytes of every WpaConfig.password value found in a body show as one "******" item.
#pragma once

#include "core/log_format.h"
#include "proto/msg_type.h"

#include <fmt/format.h>

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace zento::proto {

struct MaskedBytes {
  std::span<const std::uint8_t> bytes;
  log::ByteStyle style;
  std::vector<std::pair<std::size_t, std::size_t>> secrets;  // [begin, end) ranges, ascending
};

// A message body travelling from `source` to `destination`.
MaskedBytes masked_body(std::span<const std::uint8_t> body, std::uint8_t source, std::uint8_t destination,
                        log::ByteStyle style);
// A whole frame (header, body, CRC) of the given header variant.
MaskedBytes masked_frame(std::span<const std::uint8_t> frame, const HeaderVariant& variant, log::ByteStyle style);

}  // namespace zento::proto

template <>
struct fmt::formatter<zento::proto::MaskedBytes> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const zento::proto::MaskedBytes& m, Ctx& ctx) const {
    auto out = ctx.out();
    *out++ = '[';
    auto secret = m.secrets.begin();
    bool first = true;
    for (std::size_t i = 0; i < m.bytes.size();) {
      if (!first) out = fmt::format_to(out, ", ");
      first = false;
      if (secret != m.secrets.end() && i == secret->first) {
        out = fmt::format_to(out, "******");
        i = secret->second;
        ++secret;
        continue;
      }
      std::uint8_t b = m.bytes[i++];
      switch (m.style) {
        case zento::log::ByteStyle::UpperHex: out = fmt::format_to(out, "{:02X}", b); break;
        case zento::log::ByteStyle::LowerHex: out = fmt::format_to(out, "{:02x}", b); break;
        case zento::log::ByteStyle::Decimal: out = fmt::format_to(out, "{}", b); break;
      }
    }
    *out++ = ']';
    return out;
  }
};

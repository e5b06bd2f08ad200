// Byte dumps of frames and bodies for log records, cut as every byte dump is (core/log_format.h).
// The Wi-Fi pass phrase never reaches a log: the bytes of every WpaConfig.password value found in
// a body show as one "******" item.
#pragma once

#include "core/log_format.h"
#include "proto/msg_type.h"

#include <fmt/format.h>

#include <algorithm>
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
    const std::size_t limit = std::min(m.bytes.size(), zento::log::kDumpLimit);
    std::size_t i = 0;
    while (i < limit) {
      if (i > 0) out = fmt::format_to(out, ", ");
      if (secret != m.secrets.end() && i == secret->first) {
        out = fmt::format_to(out, "******");
        i = secret->second;
        ++secret;
        continue;
      }
      out = zento::log::detail::write_byte(out, m.bytes[i++], m.style);
    }
    return zento::log::detail::close_dump(out, i, m.bytes.size());
  }
};

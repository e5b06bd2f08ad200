// The list forms that log texts print: bytes as "[54, 4C, 56, 4E]" (upper-case hex),
// "[54, 4c, 56, 4e]" (lower-case hex) or "[84, 76, 86, 78]" (decimal), and any list of
// formattable values as "[a, b, c]".
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace zento::log {

enum class ByteStyle : std::uint8_t { UpperHex, LowerHex, Decimal };

struct ByteList {
  std::span<const std::uint8_t> bytes;
  ByteStyle style;
};

inline ByteList upper_hex(std::span<const std::uint8_t> bytes) { return {bytes, ByteStyle::UpperHex}; }
inline ByteList lower_hex(std::span<const std::uint8_t> bytes) { return {bytes, ByteStyle::LowerHex}; }
inline ByteList decimal(std::span<const std::uint8_t> bytes) { return {bytes, ByteStyle::Decimal}; }

// Any span of formattable values, each printed with "{}".
template <class T>
struct ValueList {
  std::span<const T> values;
};
template <class T>
ValueList<T> list(std::span<const T> values) { return {values}; }

}  // namespace zento::log

template <>
struct fmt::formatter<zento::log::ByteList> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const zento::log::ByteList& list, Ctx& ctx) const {
    auto out = ctx.out();
    *out++ = '[';
    bool first = true;
    for (std::uint8_t b : list.bytes) {
      if (!first) out = fmt::format_to(out, ", ");
      first = false;
      switch (list.style) {
        case zento::log::ByteStyle::UpperHex: out = fmt::format_to(out, "{:02X}", b); break;
        case zento::log::ByteStyle::LowerHex: out = fmt::format_to(out, "{:02x}", b); break;
        case zento::log::ByteStyle::Decimal: out = fmt::format_to(out, "{}", b); break;
      }
    }
    *out++ = ']';
    return out;
  }
};

template <class T>
struct fmt::formatter<zento::log::ValueList<T>> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const zento::log::ValueList<T>& list, Ctx& ctx) const {
    auto out = ctx.out();
    *out++ = '[';
    bool first = true;
    for (const T& v : list.values) {
      if (!first) out = fmt::format_to(out, ", ");
      first = false;
      out = fmt::format_to(out, "{}", v);
    }
    *out++ = ']';
    return out;
  }
};

// The list forms that log texts print: bytes as "[54, 4C, 56, 4E]" (upper-case hex),
// "[54, 4c, 56, 4e]" (lower-case hex) or "[84, 76, 86, 78]" (decimal), and any list of
// formattable values as "[a, b, c]". A byte dump shows at most its first kDumpLimit bytes, then
// "...] ({n} bytes)" with the whole length: a record about hostile input stays small, and so does
// the work of formatting it.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zento::log {

enum class ByteStyle : std::uint8_t { UpperHex, LowerHex, Decimal };

inline constexpr std::size_t kDumpLimit = 256;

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

namespace detail {

template <class Out>
Out write_byte(Out out, std::uint8_t b, ByteStyle style) {
  switch (style) {
    case ByteStyle::UpperHex: return fmt::format_to(out, "{:02X}", b);
    case ByteStyle::LowerHex: return fmt::format_to(out, "{:02x}", b);
    case ByteStyle::Decimal: return fmt::format_to(out, "{}", b);
  }
  return out;
}

// Closes a dump of `total` bytes whose items up to byte `shown` were written.
template <class Out>
Out close_dump(Out out, std::size_t shown, std::size_t total) {
  if (shown >= total) return fmt::format_to(out, "]");
  return fmt::format_to(out, ", ...] ({} bytes)", total);
}

}  // namespace detail

}  // namespace zento::log

template <>
struct fmt::formatter<zento::log::ByteList> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const zento::log::ByteList& list, Ctx& ctx) const {
    auto out = ctx.out();
    *out++ = '[';
    const std::size_t shown = std::min(list.bytes.size(), zento::log::kDumpLimit);
    for (std::size_t i = 0; i < shown; ++i) {
      if (i > 0) out = fmt::format_to(out, ", ");
      out = zento::log::detail::write_byte(out, list.bytes[i], list.style);
    }
    return zento::log::detail::close_dump(out, shown, list.bytes.size());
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

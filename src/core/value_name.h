// Small enums whose value names the logs print: an enum `E` with a `value_name(E)` overload in its
// own namespace formats with fmt as that name.
#pragma once

#include <fmt/format.h>

#include <concepts>
#include <type_traits>
#include <string_view>

namespace zento::core {

template <class E>
concept NamedValue = std::is_enum_v<E> && requires(E e) {
  { value_name(e) } -> std::same_as<std::string_view>;
};

}  // namespace zento::core

template <zento::core::NamedValue E>
struct fmt::formatter<E> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(E e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(value_name(e), ctx);
  }
};

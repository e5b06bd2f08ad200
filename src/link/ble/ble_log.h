// What the BLE link's log records share: their target and the debug forms of optional values.
#pragma once

#include "core/log_targets.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

namespace zento::link::ble {

inline constexpr std::string_view kBleLogTarget = log::targets::kBleLib;

// `Some("name")` or `None`.
inline std::string debug_optional(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({:?})", *text) : std::string("None");
}

}  // namespace zento::link::ble

/*
 * Defines a single log target name as a compile-time string view.
 */
#pragma once

#include <string_view>

namespace zento::link {

inline constexpr std::string_view kTcpTarget = "zento_sdk::utils::tcp_client";

}  // namespace zento::link

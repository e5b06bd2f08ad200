// The log target of the device data state, batching and routing.
#pragma once

namespace zento::data {

inline constexpr const char* DATA_LOG_TARGET = "zento_sdk::zento::data";

}  // namespace zento::data

// The LSL local clock: monotonic seconds, the time base of EEG batch timestamps.
#pragma once

#include <chrono>

namespace zento::data {

inline double lsl_local_clock() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace zento::data

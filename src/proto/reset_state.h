// Puts the protocol layer's process-wide state back to its start values, for tests: no router
// installed and the IMU and message hooks empty.
#pragma once

namespace zento::proto {

void reset_state();

}  // namespace zento::proto

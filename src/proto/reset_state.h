// Puts the protocol layer's process-wide state back to its start values, for tests: no router
// installed and no dispatcher handler (items still queued are then dropped by their worker).
#pragma once

namespace zento::proto {

void reset_state();

}  // namespace zento::proto

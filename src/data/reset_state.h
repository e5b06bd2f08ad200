// Puts the data pipeline's process-wide state back to its start values, for tests: hooks empty,
// batch workers stopped (waited for, so none hands on a batch afterwards), lengths, buffers,
// reported configuration, gap-fill row, buffering device, calibration and impedance windows.
// Call it from a thread that is not a runtime worker.
#pragma once

namespace zento::data {

void reset_state();

}  // namespace zento::data

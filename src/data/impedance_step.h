// The impedance step: every EEG data frame tagged with a lead-off chip comes here from routing,
// on the thread that parsed it. Frames of the chip under test fill its window; a full window
// (IMP_WIN_LEN frames) is measured into the impedance table, which goes to the impedance data
// callback; with loop checking on, the step moves to the next chip (1, 2, 3, 4, 1, ...) and asks
// the lead-off command callback to switch the device to it. Frames of any other chip are ignored.
// The first frames of a measurement (since the last reset) check that it fits the headset's rate
// (impedance_rates.h).
//
// The step computes under the impedance state's mutex, copies the table and the switch it
// requests, and calls the two callbacks only after letting the mutex go: a callback may then
// reset the state or empty the windows without deadlock.
#pragma once

#include "proto/generated/zento_proto.pb.h"

namespace zento::data {

void process_impedance_data(const zento_proto::EegData& data);

}  // namespace zento::data

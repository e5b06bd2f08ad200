// The lead-off detection start: stop EEG, then start lead-off detection, as two frames in one
// byte string, so that the device receives them back to back.
#pragma once

#include "proto/frame_builder.h"

namespace zento::client {

// Both ids are drawn and both messages logged now; the id is the lead-off message's (the second).
proto::EncodedFrame build_leadoff_commands(zento_proto::EegChip chip, zento_proto::LeadOffAcFreq freq,
                                           zento_proto::LeadOffCur current);

}  // namespace zento::client

// The lead-off detection start: stop EEG, then start lead-off detection, as two frames in one
// byte string.
#pragma once

#include "core/result.h"
#include "proto/frame_builder.h"

namespace zento::client {

// The id is the lead-off message's (the second of two fresh ids).
Result<proto::EncodedFrame, proto::BuildError> build_leadoff_commands(zento_proto::EegChip chip,
                                                                      zento_proto::LeadOffAcFreq freq,
                                                                      zento_proto::LeadOffCur current);

}  // namespace zento::client

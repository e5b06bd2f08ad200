// A command message framed for the MCU.
#pragma once

#include "proto/frame_builder.h"

namespace zento::client {

// encode_app_to_mcu, which logs the message; a command always fits a frame.
proto::EncodedFrame encode_command(zento_proto::AppMain message);

}  // namespace zento::client

// The two queued events of the parse road that reach the application: IMU rows and every device
// message as JSON. Each is a hook that the application's holder fills while it has a callable; the
// holder queues the event on its callback's bounded lane, so the parsing thread never waits.
#pragma once

#include "core/hook.h"
#include "core/lazy.h"
#include "proto/proto_message.h"

#include <string>
#include <vector>

namespace zento::proto {

// Rows of IMU values, for the IMU data callback.
using ImuRows = std::vector<std::vector<float>>;

// A device message's JSON with its device id, for the message-response callback.
struct MessageResponse {
  std::string device_id;
  std::string json;
};

extern const core::Lazy<core::Hook<void(ImuRows)>> IMU_ROWS_HOOK;
extern const core::Lazy<core::Hook<void(MessageResponse)>> MESSAGE_RESPONSE_HOOK;

// Passes (device id, JSON of the message) to MESSAGE_RESPONSE_HOOK, if filled; a message that
// cannot be rendered goes with an empty text.
void dispatch_message_response(std::string device_id, const ProtoMessage& message);

}  // namespace zento::proto

/*
 * Defines the two hooks, created on first use, and renders a message to JSON only when the
 * response hook is filled.
 */
#include "proto/event_hooks.h"

#include "proto/json_writer.h"

namespace zento::proto {

const core::Lazy<core::Hook<void(ImuRows)>> IMU_ROWS_HOOK{[] { return new core::Hook<void(ImuRows)>(); }};
const core::Lazy<core::Hook<void(MessageResponse)>> MESSAGE_RESPONSE_HOOK{
    [] { return new core::Hook<void(MessageResponse)>(); }};

void dispatch_message_response(std::string device_id, const ProtoMessage& message) {
  // Nobody listening costs no rendering.
  if (!MESSAGE_RESPONSE_HOOK->is_set()) return;
  // A message that fails to render, such as one with an unnamed enum number, still fires the hook,
  // with an empty text.
  auto json = to_json(message);
  (*MESSAGE_RESPONSE_HOOK)(MessageResponse{std::move(device_id), json.ok() ? std::move(json).value() : std::string()});
}

}  // namespace zento::proto

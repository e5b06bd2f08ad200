/*
 * Creates the two process-wide dispatchers and turns device messages into JSON for the message
 * queue.
 */
#include "proto/callback_dispatcher.h"

#include "proto/json_writer.h"

namespace zento::proto {

// Each name appears only in that dispatcher's log lines.
const core::Lazy<CallbackDispatcher<ImuRows>> IMU_DISPATCHER{[] { return new CallbackDispatcher<ImuRows>("IMU"); }};
const core::Lazy<CallbackDispatcher<MessageResponse>> MESSAGE_DISPATCHER{
    [] { return new CallbackDispatcher<MessageResponse>("message"); }};

void dispatch_message_response(std::string device_id, const ProtoMessage& message) {
  auto json = to_json(message);
  MESSAGE_DISPATCHER->send(MessageResponse{std::move(device_id), json.ok() ? std::move(json).value() : std::string()});
}

}  // namespace zento::proto

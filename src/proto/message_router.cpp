/*
 * Creates the router hook on first use; route_message calls whatever is installed in it.
 */
#include "proto/message_router.h"

namespace zento::proto {

constinit const core::Lazy<MessageRouterHook> MESSAGE_ROUTER{[] { return new MessageRouterHook(); }};

void route_message(const std::string& device_id, const ProtoMessage& message) { (*MESSAGE_ROUTER)(device_id, message); }

}  // namespace zento::proto

// The step every parser hands each decoded message to before publishing it. Routing lives in the
// data pipeline, a higher layer, which installs itself in this hook; with nothing installed,
// nothing is routed.
#pragma once

#include "core/hook.h"
#include "core/lazy.h"
#include "proto/proto_message.h"

#include <string>

namespace zento::proto {

using MessageRouterHook = core::Hook<void(const std::string& device_id, const ProtoMessage& message)>;

extern const core::Lazy<MessageRouterHook> MESSAGE_ROUTER;

// Hands the message to the installed router, if any.
void route_message(const std::string& device_id, const ProtoMessage& message);

}  // namespace zento::proto

// The step every parser hands each decoded message to before publishing it. Routing lives in the
// data pipeline, a higher layer, which installs itself here; with nothing installed, nothing is
// routed.
#pragma once

#include "proto/proto_message.h"

#include <string>

namespace zento::proto {

using MessageRouter = void (*)(const std::string& device_id, const ProtoMessage& message);

void set_message_router(MessageRouter router);
// Hands the message to the installed router, if any.
void route_message(const std::string& device_id, const ProtoMessage& message);

}  // namespace zento::proto

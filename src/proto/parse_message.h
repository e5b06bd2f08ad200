// parse_message: picks the message type from a frame's source and destination modules and
// decodes the body into a ProtoMessage.
#pragma once

#include "core/result.h"
#include "proto/proto_error.h"
#include "proto/proto_message.h"

#include <cstdint>
#include <span>

namespace zento::proto {

Result<ProtoMessage, ProtoError> parse_message(std::uint8_t source, std::uint8_t destination,
                                               std::span<const std::uint8_t> body);

}  // namespace zento::proto

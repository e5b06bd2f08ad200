// Decoding of message bodies with the wire rules the device protocol fixes: proto3 wire format,
// unknown fields skipped and dropped, last scalar wins, repeated message fields merged, unknown
// enum numbers kept, a nesting budget of 100, and a DecodeError with a fixed description and the
// failing field's path. Any failure returns no message at all.
#pragma once

#include "core/result.h"
#include "proto/decode_error.h"
#include "proto/schema.h"

#include <google/protobuf/message.h>

#include <cstdint>
#include <span>

namespace zento::proto {

// Decodes `body` into `message` (which starts empty); on failure `message` is left in an
// unspecified state and must be dropped.
Result<void, DecodeError> decode_into(google::protobuf::Message& message, const MessagePlan& plan,
                                      std::span<const std::uint8_t> body);

template <class T>
Result<T, DecodeError> decode(std::span<const std::uint8_t> body) {
  T message;
  auto r = decode_into(message, message_plan<T>(), body);
  if (!r.ok()) return Err{std::move(r).error()};
  return message;
}

}  // namespace zento::proto

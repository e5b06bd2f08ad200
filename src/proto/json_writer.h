// The JSON form of device messages: compact, keys in field-number order as lowerCamelCase field
// names, defaults left out, enums by value name, bytes in padded base64. An enum number outside
// its named values fails the whole rendering.
#pragma once

#include "core/result.h"
#include "proto/proto_message.h"

#include <google/protobuf/message.h>

#include <cstdint>
#include <string>

namespace zento::proto {

// The one rendering failure: an enum field holding a number its enum does not name.
struct JsonError {
  std::int32_t number;
  std::string to_string() const;  // "Invalid variant {}"
};

// Shown renders every value as it is (the form Python receives); Masked replaces the Wi-Fi pass
// phrase with "******" (the form written into log records).
enum class Secrets : std::uint8_t { Shown, Masked };

// {"App2Ble":{...}} and so on: the envelope's case name around the message.
Result<std::string, JsonError> to_json(const ProtoMessage& message, Secrets secrets = Secrets::Shown);
// Any single message without the envelope.
Result<std::string, JsonError> to_json(const google::protobuf::Message& message, Secrets secrets = Secrets::Shown);

// The text for a log record: secrets masked, and empty when the message cannot be rendered.
std::string log_json(const ProtoMessage& message);
std::string log_json(const google::protobuf::Message& message);

}  // namespace zento::proto

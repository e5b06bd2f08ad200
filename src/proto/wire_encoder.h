// Encoding with the device protocol's rules: fields in ascending number order, defaults left out
// (a float counts as default when it equals 0.0, so -0.0 is left out and NaN written), a present
// message written as its key and length even when empty.
#pragma once

#include <google/protobuf/message.h>

#include <cstdint>
#include <vector>

namespace zento::proto {

// Consumes the message: negative zeros in it are cleared before it is serialized.
std::vector<std::uint8_t> encode(google::protobuf::Message&& message);

}  // namespace zento::proto

// The error of the frame parser and of parse_message. Its debug text is what the parser logs:
// the case name and its payload, e.g. `InvalidModule(Zento, 1, 0)`.
#pragma once

#include "proto/decode_error.h"
#include "proto/msg_type.h"

#include <cstdint>
#include <string>
#include <variant>

namespace zento::proto {

struct ProtoError {
  // A frame of a family other than Zento.
  struct UnknownProtoType {
    MsgType msg_type;
  };
  // A header version other than 2.
  struct UnsupportedHeaderVersion {
    MsgType msg_type;
    std::uint8_t version;
  };
  // A source/destination pair that names no message.
  struct InvalidModule {
    MsgType msg_type;
    std::uint8_t source;
    std::uint8_t destination;
  };
  struct DecodingError {
    DecodeError error;
  };

  std::variant<UnknownProtoType, UnsupportedHeaderVersion, InvalidModule, DecodingError> value;

  std::string debug() const;
};

}  // namespace zento::proto

/*
 * Builds ProtoError's debug text: std::visit calls the DebugText overload for whichever case the
 * variant holds, and family names come from msg_type_name.
 */
#include "proto/proto_error.h"

#include <fmt/format.h>

namespace zento::proto {

namespace {

struct DebugText {
  std::string operator()(const ProtoError::UnknownProtoType& e) const {
    return fmt::format("UnknownProtoType({})", msg_type_name(e.msg_type));
  }
  // A version 1 family gives, for example, UnsupportedHeaderVersion(Pelmor, 1).
  std::string operator()(const ProtoError::UnsupportedHeaderVersion& e) const {
    return fmt::format("UnsupportedHeaderVersion({}, {})", msg_type_name(e.msg_type), e.version);
  }
  std::string operator()(const ProtoError::InvalidModule& e) const {
    return fmt::format("InvalidModule({}, {}, {})", msg_type_name(e.msg_type), e.source, e.destination);
  }
  // The nested decode error's own debug text goes inside the parentheses.
  std::string operator()(const ProtoError::DecodingError& e) const {
    return "DecodingError(" + e.error.debug() + ")";
  }
};

}  // namespace

std::string ProtoError::debug() const { return std::visit(DebugText{}, value); }

}  // namespace zento::proto

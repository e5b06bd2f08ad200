#include "client/command_frame.h"

#include <stdexcept>

namespace zento::client {

proto::EncodedFrame encode_command(zento_proto::AppMain message) {
  auto encoded = proto::encode_app_to_mcu(std::move(message));
  // A command is a few dozen bytes, far below what the length field holds.
  if (!encoded) throw std::logic_error("client command cannot be framed: " + encoded.error().to_string());
  return std::move(*encoded);
}

}  // namespace zento::client

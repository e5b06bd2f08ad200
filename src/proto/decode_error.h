// Why a message body could not be decoded: a fixed description and the path of the failing field
// as (message, field) pairs, innermost first.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zento::proto {

struct DecodeError {
  std::string description;
  // Names come from the message descriptors, which live until the process ends.
  std::vector<std::pair<std::string_view, std::string_view>> stack;

  // `DecodeError { description: "...", stack: [("Msg", "field"), ...] }`
  std::string debug() const;
};

}  // namespace zento::proto

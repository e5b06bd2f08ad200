#include "proto/decode_error.h"

namespace zento::proto {

namespace {

// The texts quoted here (fixed descriptions, schema names) hold no control characters, so only the
// quote and the backslash need escaping.
std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::string DecodeError::debug() const {
  std::string out = "DecodeError { description: " + quoted(description) + ", stack: [";
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (i > 0) out += ", ";
    out += "(" + quoted(stack[i].first) + ", " + quoted(stack[i].second) + ")";
  }
  out += "] }";
  return out;
}

}  // namespace zento::proto

// Standard base64 (A-Z, a-z, 0-9, "+", "/"), padded with "=": the JSON form of bytes fields.
#pragma once

#include <string>
#include <string_view>

namespace zento::proto {

void append_base64(std::string& out, std::string_view bytes);

}  // namespace zento::proto

/*
 * Formats the sixteen bytes as lower-case hex, high nibble first, with a hyphen before bytes 4, 6,
 * 8 and 10, giving 8-4-4-4-12 groups.
 */
#include "core/uuid.h"

namespace zento::core {

std::string Uuid::to_string() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace zento::core

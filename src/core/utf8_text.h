// Text that arrives from a peer (BLE names and Device Information, mDNS names and TXT values) is
// untrusted: it becomes valid UTF-8, each maximal invalid sequence replaced by one U+FFFD, the way
// Python's "replace" error handler decodes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zento::core {

std::string utf8_lossy(std::span<const std::uint8_t> bytes);
inline std::string utf8_lossy(std::string_view text) {
  return utf8_lossy(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace zento::core

#include "link/mdns/browse_event.h"

#include <algorithm>
#include <iterator>

namespace zento::link::mdns {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace

std::string_view event_name(const BrowseEvent& event) {
  // In the order of the variant's alternatives.
  constexpr std::string_view kNames[] = {"SearchStarted", "ServiceFound", "ServiceResolved", "ServiceRemoved", "SearchStopped"};
  static_assert(std::size(kNames) == std::variant_size_v<BrowseEvent>);
  return kNames[event.index()];
}

std::optional<std::string> property_text(const ServiceInfo& info, std::string_view key) {
  auto found = std::find_if(info.properties.begin(), info.properties.end(),
                            [&](const TxtEntry& entry) { return same_name(entry.key, key); });
  if (found == info.properties.end()) return std::nullopt;
  return found->value ? lossy_utf8(*found->value) : std::string();
}

// Each maximal ill-formed subsequence becomes one replacement character, the way Python's
// "replace" error handler decodes.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<std::uint8_t>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(bytes[i++]);
      continue;
    }
    // Continuation bytes to follow, and the range allowed for the first of them (which rules out
    // overlong forms, surrogates and code points above U+10FFFF).
    std::size_t need = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead == 0xE0) {
      need = 2, low = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
      need = 2;
    } else if (lead == 0xED) {
      need = 2, high = 0x9F;
    } else if (lead == 0xF0) {
      need = 3, low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      need = 3;
    } else if (lead == 0xF4) {
      need = 3, high = 0x8F;
    } else {
      out += kReplacementCharacter;
      ++i;
      continue;
    }
    std::size_t next = i + 1;
    for (std::size_t k = 0; k < need && next < bytes.size(); ++k, ++next) {
      auto byte = static_cast<std::uint8_t>(bytes[next]);
      if (byte < (k == 0 ? low : 0x80) || byte > (k == 0 ? high : 0xBF)) break;
    }
    if (next - i == need + 1) {
      out.append(bytes.substr(i, need + 1));
    } else {
      out += kReplacementCharacter;
    }
    i = next;
  }
  return out;
}

}  // namespace zento::link::mdns

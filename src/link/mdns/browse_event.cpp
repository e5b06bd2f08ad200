#include "link/mdns/browse_event.h"

#include "core/utf8_text.h"

#include <algorithm>
#include <iterator>

namespace zento::link::mdns {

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
  // A value that is not UTF-8 is no text: it reads as the empty one, as a value-less property does.
  const bool is_text = found->value && core::utf8_lossy(*found->value) == *found->value;
  return is_text ? *found->value : std::string();
}

}  // namespace zento::link::mdns

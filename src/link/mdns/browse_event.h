// What a browse of a service type reports: the events of the browser and the resolved service.
#pragma once

#include "link/mdns/dns_records.h"

#include <asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zento::link::mdns {

struct ServiceInfo {
  std::string service_type;
  std::string fullname;
  std::string hostname;
  std::uint16_t port = 0;
  // IPv4 first, then global IPv6, then link-local IPv6 (scoped to the interface it was heard on).
  std::vector<asio::ip::address> addresses;
  std::vector<TxtEntry> properties;
  bool operator==(const ServiceInfo&) const = default;
};

struct SearchStarted {
  std::string service_type;
};
struct ServiceFound {
  std::string service_type;
  std::string fullname;
};
struct ServiceResolved {
  ServiceInfo info;
};
struct ServiceRemoved {
  std::string service_type;
  std::string fullname;
};
struct SearchStopped {
  std::string service_type;
};

using BrowseEvent = std::variant<SearchStarted, ServiceFound, ServiceResolved, ServiceRemoved, SearchStopped>;

// "SearchStarted", "ServiceFound", ...
std::string_view event_name(const BrowseEvent& event);

// The text of the TXT property `key` (looked up without case): its value when that is valid UTF-8,
// else empty (as for a property without a value); nothing when the property is absent.
std::optional<std::string> property_text(const ServiceInfo& info, std::string_view key);

}  // namespace zento::link::mdns

#include "link/tcp/ip_literal.h"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <net/if.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

namespace zento::link {

namespace {

// The index of the interface a zone names: an interface name first (as the system's own parsers
// read it), else a decimal index from 1 without leading zeros that an interface has now. Nothing
// for any other text.
std::optional<unsigned> zone_index(std::string_view zone) {
  if (zone.size() >= IF_NAMESIZE) return std::nullopt;
  if (unsigned index = ::if_nametoindex(std::string(zone).c_str()); index != 0) return index;
  if (zone.front() == '0') return std::nullopt;
  std::uint32_t index = 0;
  auto [end, error] = std::from_chars(zone.data(), zone.data() + zone.size(), index);
  if (error != std::errc() || end != zone.data() + zone.size()) return std::nullopt;
  char name[IF_NAMESIZE];
  if (::if_indextoname(index, name) == nullptr) return std::nullopt;
  return index;
}

}  // namespace

Result<asio::ip::address, std::string> parse_ip_literal(std::string_view text) {
  auto invalid = [&] { return Err{fmt::format("invalid IP address syntax: {:?}", text)}; };
  // inet_pton reads up to the first NUL: "127.0.0.1\0junk" must not pass for its prefix.
  if (text.empty() || text.find('\0') != std::string_view::npos) return invalid();
  const auto percent = text.find('%');
  const std::string_view address = text.substr(0, percent);
  if (address.size() > 45) return invalid();
  // inet_pton takes neither zones nor brackets, and its IPv4 form refuses leading zeros and
  // anything but four decimal parts.
  const std::string s(address);
  std::array<unsigned char, 16> bytes{};
  if (percent == std::string_view::npos && inet_pton(AF_INET, s.c_str(), bytes.data()) == 1) {
    return asio::ip::address_v4(asio::ip::address_v4::bytes_type{bytes[0], bytes[1], bytes[2], bytes[3]});
  }
  if (inet_pton(AF_INET6, s.c_str(), bytes.data()) != 1) return invalid();
  asio::ip::address_v6 v6(bytes);
  if (percent == std::string_view::npos) return v6;
  // Only a link-local address needs its interface to be reached.
  const std::string_view zone = text.substr(percent + 1);
  if (!v6.is_link_local() || zone.empty()) return invalid();
  auto index = zone_index(zone);
  if (!index) return Err{fmt::format("unknown network interface {:?} in IP address {:?}", zone, text)};
  v6.scope_id(*index);
  return v6;
}

}  // namespace zento::link

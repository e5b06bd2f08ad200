// Strict IP literals: a device address is an IPv4 dotted quad without leading zeros or an IPv6
// address in its standard text form. Host names, ports, brackets, zone indexes and spaces are
// refused, so no name lookup ever happens.
#pragma once

#include <asio/ip/address.hpp>

#include <optional>
#include <string_view>

namespace zento::link {

std::optional<asio::ip::address> parse_ip_literal(std::string_view text);

}  // namespace zento::link

// Strict IP literals: a device address is an IPv4 dotted quad without leading zeros or an IPv6
// address in its standard text form; a link-local IPv6 address may name its interface after a
// "%", by name or by index ("fe80::1%eth0", "fe80::1%2"), as discovery reports it. Host names,
// ports, brackets and spaces are refused, so no name lookup ever happens.
#pragma once

#include "core/result.h"

#include <asio/ip/address.hpp>

#include <string>
#include <string_view>

namespace zento::link {

// The address, or the text that says what is wrong with `text`: "invalid IP address syntax: ..."
// for a text that is no address, "unknown network interface ..." for a link-local address whose
// zone names no interface of this host.
Result<asio::ip::address, std::string> parse_ip_literal(std::string_view text);

}  // namespace zento::link

#include "link/tcp/ip_literal.h"

#include <arpa/inet.h>

#include <array>
#include <string>

namespace zento::link {

std::optional<asio::ip::address> parse_ip_literal(std::string_view text) {
  // inet_pton reads up to the first NUL: "127.0.0.1\0junk" must not pass for its prefix.
  if (text.empty() || text.size() > 45 || text.find('\0') != std::string_view::npos) return std::nullopt;
  // inet_pton takes neither zone indexes nor brackets, and its IPv4 form refuses leading zeros
  // and anything but four decimal parts.
  const std::string s(text);
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET, s.c_str(), bytes.data()) == 1) {
    return asio::ip::address_v4(asio::ip::address_v4::bytes_type{bytes[0], bytes[1], bytes[2], bytes[3]});
  }
  if (inet_pton(AF_INET6, s.c_str(), bytes.data()) == 1) {
    return asio::ip::address_v6(bytes);
  }
  return std::nullopt;
}

}  // namespace zento::link

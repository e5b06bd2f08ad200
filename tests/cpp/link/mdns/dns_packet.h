// Writes DNS packets byte by byte for the parser's tests, independently of the code under test:
// names are written as given (labels, or raw bytes for malformed ones) and nothing is compressed
// unless a test writes the pointer itself.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace zento::link::mdns::testing {

class DnsPacket {
 public:
  // A response header (QR and AA set) with the given counts.
  static DnsPacket response(std::uint16_t questions, std::uint16_t answers, std::uint16_t additional = 0) {
    DnsPacket p;
    p.u16(0).u16(0x8400).u16(questions).u16(answers).u16(0).u16(additional);
    return p;
  }

  DnsPacket& u8(std::uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  DnsPacket& u16(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v)); }
  DnsPacket& u32(std::uint32_t v) { return u16(static_cast<std::uint16_t>(v >> 16)).u16(static_cast<std::uint16_t>(v)); }
  DnsPacket& raw(std::initializer_list<std::uint8_t> v) {
    bytes.insert(bytes.end(), v);
    return *this;
  }
  DnsPacket& text(std::string_view s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  // "a.b.c" as labels followed by the root label.
  DnsPacket& name(std::string_view dotted) {
    labels(dotted);
    return u8(0);
  }
  // "a.b" as labels, without the root: a pointer or more labels follow.
  DnsPacket& labels(std::string_view dotted) {
    while (!dotted.empty()) {
      auto dot = dotted.find('.');
      auto label = dotted.substr(0, dot);
      u8(static_cast<std::uint8_t>(label.size())).text(label);
      dotted = dot == std::string_view::npos ? std::string_view() : dotted.substr(dot + 1);
    }
    return *this;
  }
  DnsPacket& pointer(std::uint16_t offset) { return u16(static_cast<std::uint16_t>(0xC000 | offset)); }
  // Type, class IN (with the cache-flush bit when asked), TTL and rdlength; the rdata follows.
  DnsPacket& record_head(std::uint16_t type, std::uint32_t ttl, std::uint16_t rdlength, bool cache_flush = false) {
    return u16(type).u16(cache_flush ? 0x8001 : 0x0001).u32(ttl).u16(rdlength);
  }
  std::size_t size() const { return bytes.size(); }

  std::vector<std::uint8_t> bytes;
};

}  // namespace zento::link::mdns::testing

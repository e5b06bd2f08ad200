// The parser of received mDNS packets. Every packet is treated as hostile: each count, length
// and compression pointer is checked against the packet before it is followed, so no input can
// read outside the packet, loop, or make the parser allocate more than the packet's size allows.
#pragma once

#include "core/result.h"
#include "link/mdns/dns_records.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zento::link::mdns {

// Larger packets are dropped unread: mDNS keeps packets within 9000 bytes (jumbo frames).
inline constexpr std::size_t kMaxPacketSize = 9000;

struct Response {
  std::vector<ResourceRecord> records;  // the records of the types above, class IN, in packet order
  std::size_t skipped = 0;              // malformed records left out
};

// The records of a response (QR set, opcode 0, rcode 0). A packet that is not such a response,
// or whose header or questions are malformed, is an error (its text says why). A malformed record
// is skipped; when its extent cannot be told, the records after it are skipped too.
Result<Response, std::string> parse_response(std::span<const std::uint8_t> packet);

// The name_key() of each service name a response carries, each once (the target of a PTR record, the owner of
// an SRV or TXT record), read without building a name or a record: enough to tell a packet about
// services the browser knows from one of new names, at a fraction of the parse. A packet that is
// not a response gives none, and one whose records cannot be followed to the end what was read.
std::vector<std::size_t> service_name_keys(std::span<const std::uint8_t> packet);

}  // namespace zento::link::mdns

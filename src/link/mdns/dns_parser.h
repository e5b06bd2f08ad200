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

// What scan_names() tells of a record of a type in use without decoding its data: the keys
// (name_key) of its owner and, for a PTR record, of the name it points to.
struct RecordNames {
  std::size_t owner = 0;
  bool is_ptr = false;
  std::uint32_t ttl = 0;
  std::size_t target = 0;  // of a PTR record
};

// The records of a response (QR set, opcode 0, rcode 0). A packet that is not such a response,
// or whose header or questions are malformed, is an error (its text says why). A malformed record
// is skipped; when its extent cannot be told, the records after it are skipped too.
Result<Response, std::string> parse_response(std::span<const std::uint8_t> packet);

// The names of the records parse_response() would return, in order, found at a fraction of its
// cost: no name or data is written out, and of the data only a PTR's name is checked, so a record
// whose other data is malformed is found too. Fails as parse_response() does.
Result<std::vector<RecordNames>, std::string> scan_names(std::span<const std::uint8_t> packet);

}  // namespace zento::link::mdns

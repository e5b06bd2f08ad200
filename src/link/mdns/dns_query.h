// The mDNS queries discovery sends: one packet asking for records of the given names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zento::link::mdns {

enum class QueryType : std::uint16_t { A = 1, Ptr = 12, Aaaa = 28 };

struct Question {
  std::string name;  // dotted, as in dns_records.h
  QueryType type;
};

// A multicast query (id 0, flags 0, answers wanted by multicast) for `questions`. Names that do
// not fit a DNS name (a label over 63 bytes, a name over 255) are left out.
std::vector<std::uint8_t> build_query(const std::vector<Question>& questions);

}  // namespace zento::link::mdns

// The records of an mDNS response that discovery uses, as the parser hands them over. Names are
// the wire labels joined by dots, with a dot or backslash inside a label escaped by a backslash,
// ending with the root dot; their bytes are as received (not necessarily UTF-8).
#pragma once

#include <asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zento::link::mdns {

struct PtrRecord {
  std::string target;
};

struct SrvRecord {
  std::uint16_t port = 0;
  std::string target;
};

// One "key=value" string of a TXT record; a string without "=" is a key without a value.
struct TxtEntry {
  std::string key;
  std::optional<std::string> value;
  bool operator==(const TxtEntry&) const = default;
};

// Entries in record order, each key once (its first occurrence, keys compared without case).
struct TxtRecord {
  std::vector<TxtEntry> entries;
};

struct AddressRecord {
  asio::ip::address address;
};

struct ResourceRecord {
  std::string name;
  bool cache_flush = false;
  std::uint32_t ttl = 0;  // seconds; 0 withdraws the record
  std::variant<PtrRecord, SrvRecord, TxtRecord, AddressRecord> data;
};

// DNS names compare without regard to ASCII case.
bool same_name(std::string_view a, std::string_view b);

}  // namespace zento::link::mdns

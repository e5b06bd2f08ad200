// The records of an mDNS response that discovery uses, as the parser hands them over. Names are
// the wire labels joined by dots, with a dot or backslash inside a label escaped by a backslash,
// ending with the root dot; their bytes are as received (not necessarily UTF-8).
#pragma once

#include <asio/ip/address.hpp>

#include <cstddef>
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

// The name with ASCII letters in lower case: names that are the same have the same folded text.
std::string folded_name(std::string_view name);

// A hash of a name's text that ignores ASCII case, as names compare (FNV-1a): names that are the
// same have the same key.
class NameKeyBuilder {
 public:
  void add(char c) {
    key_ ^= static_cast<unsigned char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    key_ *= 1099511628211ull;
  }
  std::size_t value() const { return key_; }

 private:
  std::size_t key_ = 14695981039346656037ull;
};

std::size_t name_key(std::string_view name);

}  // namespace zento::link::mdns

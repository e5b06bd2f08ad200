#include "link/mdns/dns_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

namespace zento::link::mdns {

namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kMaxNameLength = 255;  // wire bytes, length octets and root included
constexpr int kMaxPointerHops = 16;
// The smallest question (root name, type, class) and record (root name, type, class, TTL,
// rdlength): counts that cannot fit in the packet are refused before anything is allocated.
constexpr std::size_t kMinQuestionSize = 5;
constexpr std::size_t kMinRecordSize = 11;
constexpr std::size_t kRecordFixedSize = 10;  // type, class, TTL, rdlength

constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypePtr = 12;
constexpr std::uint16_t kTypeTxt = 16;
constexpr std::uint16_t kTypeAaaa = 28;
constexpr std::uint16_t kTypeSrv = 33;
constexpr std::uint16_t kClassIn = 1;
constexpr std::uint16_t kCacheFlushBit = 0x8000;
constexpr std::size_t kSrvFixedSize = 6;  // priority, weight, port

using Bytes = std::span<const std::uint8_t>;

std::uint16_t read_u16(Bytes bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

std::uint32_t read_u32(Bytes bytes, std::size_t at) {
  return (std::uint32_t{read_u16(bytes, at)} << 16) | read_u16(bytes, at + 2);
}

// Writes one label of a name's text through `put`: a dot or backslash inside the label is escaped
// by a backslash, and the label ends with a dot.
template <class Put>
void write_label(Bytes label, Put&& put) {
  for (std::uint8_t byte : label) {
    if (byte == '.' || byte == '\\') put('\\');
    put(static_cast<char>(byte));
  }
  put('.');
}

// The text of a name; the root alone is written ".".
class NameText {
 public:
  void label(Bytes label) {
    write_label(label, [&](char c) { text_.push_back(c); });
  }
  std::string done() { return text_.empty() ? std::string(".") : std::move(text_); }

 private:
  std::string text_;
};

// Reads the name that starts at `at` into `sink`; `end` bounds where its uncompressed part may lie
// (a name inside rdata must end within it). On success `at` is the offset just past the name.
// A compression pointer must point before the run of labels that holds it, so every jump goes
// strictly backward and no chain of pointers can loop; the hop limit bounds the work besides.
template <class Sink>
bool read_name_into(Bytes packet, std::size_t& at, std::size_t end, Sink& sink) {
  std::size_t wire_length = 1;  // the root label
  std::size_t cursor = at;
  std::size_t run_start = at;
  std::optional<std::size_t> after;
  int hops = 0;
  Bytes window = packet.first(end);
  for (;;) {
    if (cursor >= window.size()) return false;
    std::uint8_t length = window[cursor];
    if ((length & 0xC0) == 0xC0) {
      if (cursor + 1 >= window.size()) return false;
      std::size_t target = (std::size_t{length & 0x3Fu} << 8) | window[cursor + 1];
      if (target >= run_start || ++hops > kMaxPointerHops) return false;
      if (!after) after = cursor + 2;
      // Earlier names may lie anywhere before this one, not only inside the rdata.
      window = packet;
      cursor = run_start = target;
      continue;
    }
    if ((length & 0xC0) != 0) return false;  // the extended label types are not in use
    if (length == 0) {
      if (!after) after = cursor + 1;
      break;
    }
    wire_length += std::size_t{length} + 1;
    if (wire_length > kMaxNameLength || cursor + 1 + length > window.size()) return false;
    sink.label(window.subspan(cursor + 1, length));
    cursor += 1 + std::size_t{length};
  }
  at = *after;
  return true;
}

template <class Sink>
auto read_name_as(Bytes packet, std::size_t& at, std::size_t end) -> std::optional<decltype(std::declval<Sink>().done())> {
  Sink sink;
  if (!read_name_into(packet, at, end, sink)) return std::nullopt;
  return sink.done();
}

std::optional<std::string> read_name(Bytes packet, std::size_t& at, std::size_t end) {
  return read_name_as<NameText>(packet, at, end);
}

std::optional<TxtRecord> read_txt(Bytes rdata) {
  TxtRecord txt;
  std::size_t at = 0;
  while (at < rdata.size()) {
    std::size_t length = rdata[at];
    if (at + 1 + length > rdata.size()) return std::nullopt;
    std::string_view entry(reinterpret_cast<const char*>(rdata.data() + at + 1), length);
    at += 1 + length;
    std::size_t equals = entry.find('=');
    std::string_view key = entry.substr(0, equals);
    if (key.empty()) continue;  // an empty string or one that starts with "=" carries nothing
    bool seen = std::any_of(txt.entries.begin(), txt.entries.end(), [&](const TxtEntry& e) { return same_name(e.key, key); });
    if (seen) continue;
    std::optional<std::string> value;
    if (equals != std::string_view::npos) value.emplace(entry.substr(equals + 1));
    txt.entries.push_back({std::string(key), std::move(value)});
  }
  return txt;
}

template <std::size_t N>
std::array<std::uint8_t, N> address_bytes(Bytes rdata) {
  std::array<std::uint8_t, N> bytes{};
  std::copy(rdata.begin(), rdata.end(), bytes.begin());
  return bytes;
}

using RecordData = decltype(ResourceRecord::data);

// The record's data, or nothing when it is malformed. `start` is the rdata's offset in `packet`.
std::optional<RecordData> read_data(Bytes packet, std::uint16_t type, std::size_t start, std::size_t length) {
  Bytes rdata = packet.subspan(start, length);
  std::size_t end = start + length;
  switch (type) {
    case kTypeA:
      if (length != 4) return std::nullopt;
      return AddressRecord{asio::ip::address_v4(address_bytes<4>(rdata))};
    case kTypeAaaa:
      if (length != 16) return std::nullopt;
      return AddressRecord{asio::ip::address_v6(address_bytes<16>(rdata))};
    case kTypePtr: {
      std::size_t at = start;
      auto target = read_name(packet, at, end);
      if (!target) return std::nullopt;
      return PtrRecord{std::move(*target)};
    }
    case kTypeSrv: {
      if (length < kSrvFixedSize + 1) return std::nullopt;
      std::size_t at = start + kSrvFixedSize;
      auto target = read_name(packet, at, end);
      if (!target) return std::nullopt;
      return SrvRecord{read_u16(packet, start + 4), std::move(*target)};
    }
    case kTypeTxt: {
      auto txt = read_txt(rdata);
      if (!txt) return std::nullopt;
      return std::move(*txt);
    }
    default:
      return std::nullopt;
  }
}

bool is_used_type(std::uint16_t type) {
  return type == kTypeA || type == kTypeAaaa || type == kTypePtr || type == kTypeSrv || type == kTypeTxt;
}

}  // namespace

std::size_t name_key(std::string_view name) {
  NameKeyBuilder key;
  for (char c : name) key.add(c);
  return key.value();
}

namespace {
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string folded_name(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = lower(c);
  return folded;
}

namespace {

// One record as the walker finds it: the offset of its owner name, its fixed fields and where its
// rdata lies in the packet.
struct RecordAt {
  std::size_t owner;
  std::uint16_t type;
  std::uint16_t rclass;
  std::uint32_t ttl;  // a TTL with the top bit set is read as zero
  std::size_t start;
  std::size_t length;
};

struct SkipName {
  void label(Bytes) {}
};

// The name_key() of a name's text, as NameText would write it.
class NameKey {
 public:
  void label(Bytes label) {
    write_label(label, [&](char c) { key_.add(c); });
    empty_ = false;
  }
  std::size_t done() {
    if (empty_) key_.add('.');
    return key_.value();
  }

 private:
  NameKeyBuilder key_;
  bool empty_ = true;
};

// Checks the header and questions of a response, then hands each record of a class-IN type in use
// to `visit`; returns how many records were malformed as far as it can tell (`visit` returns false
// for a record whose data is malformed).
template <class Visit>
Result<std::size_t, std::string> walk_response(Bytes packet, Visit&& visit) {
  if (packet.size() > kMaxPacketSize) return Err{fmt::format("packet of {} bytes is over the size limit", packet.size())};
  if (packet.size() < kHeaderSize) return Err{fmt::format("packet of {} bytes is shorter than a header", packet.size())};
  std::uint16_t flags = read_u16(packet, 2);
  bool is_response = (flags & 0x8000) != 0;
  unsigned opcode = (flags >> 11) & 0xF;
  unsigned rcode = flags & 0xF;
  if (!is_response || opcode != 0 || rcode != 0) return Err{fmt::format("not a response (flags {:#06x})", flags)};

  std::size_t questions = read_u16(packet, 4);
  std::size_t records = std::size_t{read_u16(packet, 6)} + read_u16(packet, 8) + read_u16(packet, 10);
  if (kHeaderSize + questions * kMinQuestionSize + records * kMinRecordSize > packet.size()) {
    return Err{fmt::format("{} questions and {} records cannot fit in {} bytes", questions, records, packet.size())};
  }

  std::size_t at = kHeaderSize;
  SkipName skip;
  for (std::size_t i = 0; i < questions; ++i) {
    if (!read_name_into(packet, at, packet.size(), skip) || at + 4 > packet.size()) return Err{std::string("malformed question")};
    at += 4;
  }

  std::size_t skipped = 0;
  for (std::size_t i = 0; i < records; ++i) {
    const std::size_t owner = at;
    if (!read_name_into(packet, at, packet.size(), skip) || at + kRecordFixedSize > packet.size()) {
      return skipped + (records - i);  // the record's extent is unknown, and so is where the next one starts
    }
    RecordAt record{owner, read_u16(packet, at), read_u16(packet, at + 2), read_u32(packet, at + 4), at + kRecordFixedSize,
                    read_u16(packet, at + 8)};
    if (record.start + record.length > packet.size()) return skipped + (records - i);
    at = record.start + record.length;
    if ((record.rclass & ~kCacheFlushBit) != kClassIn || !is_used_type(record.type)) continue;
    if (record.ttl & 0x80000000u) record.ttl = 0;
    if (!visit(record)) ++skipped;
  }
  return skipped;
}

}  // namespace

Result<Response, std::string> parse_response(Bytes packet) {
  Response response;
  auto skipped = walk_response(packet, [&](const RecordAt& at) {
    std::size_t owner = at.owner;
    auto name = read_name(packet, owner, packet.size());
    auto data = read_data(packet, at.type, at.start, at.length);
    if (!name || !data) return false;
    response.records.push_back({std::move(*name), (at.rclass & kCacheFlushBit) != 0, at.ttl, std::move(*data)});
    return true;
  });
  if (!skipped) return Err{std::move(skipped).error()};
  response.skipped = *skipped;
  return response;
}

std::vector<std::size_t> service_name_keys(Bytes packet) {
  std::vector<std::size_t> keys;
  auto walked = walk_response(packet, [&](const RecordAt& at) {
    std::size_t name = at.type == kTypePtr ? at.start : at.owner;
    if (at.type != kTypePtr && at.type != kTypeSrv && at.type != kTypeTxt) return true;
    auto key = read_name_as<NameKey>(packet, name, at.type == kTypePtr ? at.start + at.length : packet.size());
    if (key) keys.push_back(*key);
    return true;
  });
  if (!walked) return {};
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

}  // namespace zento::link::mdns

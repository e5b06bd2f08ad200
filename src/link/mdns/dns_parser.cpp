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

void append_label(std::string& text, Bytes label) {
  for (std::uint8_t byte : label) {
    if (byte == '.' || byte == '\\') text.push_back('\\');
    text.push_back(static_cast<char>(byte));
  }
  text.push_back('.');
}

// Reads the name that starts at `at`; `end` bounds where its uncompressed part may lie (a name
// inside rdata must end within it). On success `at` is the offset just past the name.
// A compression pointer must point before the run of labels that holds it, so every jump goes
// strictly backward and no chain of pointers can loop; the hop limit bounds the work besides.
std::optional<std::string> read_name(Bytes packet, std::size_t& at, std::size_t end) {
  std::string text;
  std::size_t wire_length = 1;  // the root label
  std::size_t cursor = at;
  std::size_t run_start = at;
  std::optional<std::size_t> after;
  int hops = 0;
  Bytes window = packet.first(end);
  for (;;) {
    if (cursor >= window.size()) return std::nullopt;
    std::uint8_t length = window[cursor];
    if ((length & 0xC0) == 0xC0) {
      if (cursor + 1 >= window.size()) return std::nullopt;
      std::size_t target = (std::size_t{length & 0x3Fu} << 8) | window[cursor + 1];
      if (target >= run_start || ++hops > kMaxPointerHops) return std::nullopt;
      if (!after) after = cursor + 2;
      // Earlier names may lie anywhere before this one, not only inside the rdata.
      window = packet;
      cursor = run_start = target;
      continue;
    }
    if ((length & 0xC0) != 0) return std::nullopt;  // the extended label types are not in use
    if (length == 0) {
      if (!after) after = cursor + 1;
      break;
    }
    wire_length += std::size_t{length} + 1;
    if (wire_length > kMaxNameLength || cursor + 1 + length > window.size()) return std::nullopt;
    append_label(text, window.subspan(cursor + 1, length));
    cursor += 1 + std::size_t{length};
  }
  at = *after;
  return text.empty() ? std::string(".") : text;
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

bool same_name(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

Result<Response, std::string> parse_response(Bytes packet) {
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
  for (std::size_t i = 0; i < questions; ++i) {
    if (!read_name(packet, at, packet.size()) || at + 4 > packet.size()) return Err{std::string("malformed question")};
    at += 4;
  }

  Response response;
  for (std::size_t i = 0; i < records; ++i) {
    auto name = read_name(packet, at, packet.size());
    if (!name || at + kRecordFixedSize > packet.size()) {
      response.skipped += records - i;  // the record's extent is unknown, and so is where the next one starts
      break;
    }
    std::uint16_t type = read_u16(packet, at);
    std::uint16_t rclass = read_u16(packet, at + 2);
    std::uint32_t ttl = read_u32(packet, at + 4);
    std::size_t length = read_u16(packet, at + 8);
    std::size_t start = at + kRecordFixedSize;
    if (start + length > packet.size()) {
      response.skipped += records - i;
      break;
    }
    at = start + length;
    if ((rclass & ~kCacheFlushBit) != kClassIn || !is_used_type(type)) continue;
    auto data = read_data(packet, type, start, length);
    if (!data) {
      ++response.skipped;
      continue;
    }
    // A TTL with the top bit set is read as zero.
    if (ttl & 0x80000000u) ttl = 0;
    response.records.push_back({std::move(*name), (rclass & kCacheFlushBit) != 0, ttl, std::move(*data)});
  }
  return response;
}

}  // namespace zento::link::mdns

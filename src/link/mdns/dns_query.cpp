/*
 * Builds one DNS query packet from a list of questions, each dotted name encoded into wire labels.
 * A question whose name cannot be encoded is left out, so the header's question count always
 * matches what the body holds.
 */
#include "link/mdns/dns_query.h"

#include <optional>

namespace zento::link::mdns {

namespace {

constexpr std::size_t kMaxLabelLength = 63;
constexpr std::size_t kMaxNameLength = 255;
constexpr std::uint16_t kClassIn = 1;

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// The wire form of a dotted name (backslash escapes undone), or nothing if it cannot be one.
std::optional<std::vector<std::uint8_t>> encode_name(std::string_view name) {
  std::vector<std::uint8_t> wire;
  std::string label;
  // Rejects the whole name when a label is empty, as in "a..b" or ".a", or longer than 63 bytes.
  auto close_label = [&] {
    if (label.empty() || label.size() > kMaxLabelLength) return false;
    wire.push_back(static_cast<std::uint8_t>(label.size()));
    wire.insert(wire.end(), label.begin(), label.end());
    label.clear();
    return true;
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // A trailing backslash with nothing after it falls through and is kept as a literal backslash.
    if (c == '\\' && i + 1 < name.size()) {
      label.push_back(name[++i]);
    } else if (c == '.') {
      if (!close_label()) return std::nullopt;
    } else {
      label.push_back(c);
    }
  }
  // A trailing dot has already closed the last label, so "a.b." and "a.b" encode to the same
  // bytes.
  if (!label.empty() && !close_label()) return std::nullopt;
  wire.push_back(0);
  // The length octets and the root byte count too: "a.b" gives 1,'a',1,'b',0, which is 5 bytes.
  if (wire.size() > kMaxNameLength) return std::nullopt;
  return wire;
}

}  // namespace

std::vector<std::uint8_t> build_query(const std::vector<Question>& questions) {
  std::vector<std::uint8_t> body;
  std::uint16_t count = 0;
  for (const Question& question : questions) {
    auto name = encode_name(question.name);
    if (!name) continue;
    body.insert(body.end(), name->begin(), name->end());
    put_u16(body, static_cast<std::uint16_t>(question.type));
    put_u16(body, kClassIn);
    ++count;
  }
  std::vector<std::uint8_t> packet;
  put_u16(packet, 0);  // id
  put_u16(packet, 0);  // flags: a standard query
  // This counts only the questions that were encoded, not the size of `questions`.
  put_u16(packet, count);
  put_u16(packet, 0);
  put_u16(packet, 0);
  put_u16(packet, 0);
  packet.insert(packet.end(), body.begin(), body.end());
  return packet;
}

}  // namespace zento::link::mdns

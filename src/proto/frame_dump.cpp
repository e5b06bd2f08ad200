#include "proto/frame_dump.h"

#include "proto/proto_message.h"
#include "proto/schema.h"

#include <algorithm>

namespace zento::proto {

namespace {

// A lenient walk over a body that may be malformed: it follows the schema into nested messages,
// notes the span of each secret string, and stops at the first thing it cannot read.
class SecretFinder {
 public:
  SecretFinder(std::span<const std::uint8_t> bytes, std::size_t offset,
               std::vector<std::pair<std::size_t, std::size_t>>& out)
      : bytes_(bytes), offset_(offset), out_(out) {}

  void walk(const MessagePlan& plan, std::size_t begin, std::size_t end) {
    std::size_t pos = begin;
    while (pos < end) {
      std::uint64_t key;
      if (!varint(pos, end, key)) return;
      const FieldPlan* f = key <= 0xFFFFFFFFu ? plan.field(static_cast<std::uint32_t>(key >> 3)) : nullptr;
      switch (key & 7) {
        case 0: {
          std::uint64_t ignored;
          if (!varint(pos, end, ignored)) return;
          break;
        }
        case 1: pos += 8; break;
        case 5: pos += 4; break;
        case 2: {
          std::uint64_t len;
          if (!varint(pos, end, len)) return;
          // A value cut short (a refused body) is still walked, or masked, as far as it goes.
          std::size_t value_end = pos + static_cast<std::size_t>(std::min<std::uint64_t>(len, end - pos));
          if (f != nullptr && f->kind == FieldKind::Message) walk(*f->message, pos, value_end);
          if (f != nullptr && f->secret && value_end > pos) out_.emplace_back(offset_ + pos, offset_ + value_end);
          pos = value_end;
          break;
        }
        default: return;  // groups and invalid wire types end the walk
      }
    }
  }

 private:
  bool varint(std::size_t& pos, std::size_t end, std::uint64_t& out) const {
    out = 0;
    for (int i = 0; i < 10 && pos < end; ++i) {
      std::uint8_t b = bytes_[pos++];
      out |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
      if (b < 0x80) return true;
    }
    return false;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t offset_;
  std::vector<std::pair<std::size_t, std::size_t>>& out_;
};

const MessagePlan* plan_for(std::uint8_t source, std::uint8_t destination) {
  auto direction = direction_for(source, destination);
  if (!direction) return nullptr;
  switch (*direction) {
    case Direction::App2Ble: return &message_plan<zento_proto::AppBle>();
    case Direction::Ble2App: return &message_plan<zento_proto::BleApp>();
    case Direction::App2Mcu: return &message_plan<zento_proto::AppMain>();
    case Direction::Mcu2App: return &message_plan<zento_proto::MainApp>();
  }
  return nullptr;
}

// Finds the secrets of a body that starts at `offset` within `whole`.
void find_secrets(std::span<const std::uint8_t> whole, std::size_t offset, std::size_t length, std::uint8_t source,
                  std::uint8_t destination, std::vector<std::pair<std::size_t, std::size_t>>& out) {
  const MessagePlan* plan = plan_for(source, destination);
  if (plan == nullptr) return;
  auto body = whole.subspan(offset, length);
  SecretFinder(body, offset, out).walk(*plan, 0, body.size());
}

}  // namespace

MaskedBytes masked_body(std::span<const std::uint8_t> body, std::uint8_t source, std::uint8_t destination,
                        log::ByteStyle style) {
  MaskedBytes m{body, style, {}};
  find_secrets(body, 0, body.size(), source, destination, m.secrets);
  return m;
}

MaskedBytes masked_frame(std::span<const std::uint8_t> frame, const HeaderVariant& variant, log::ByteStyle style) {
  MaskedBytes m{frame, style, {}};
  // Only version-2 headers carry module bytes; the body lies between the header and the CRC.
  const std::size_t h = variant.header_length;
  if (variant.version == 2 && frame.size() >= h + 2) {
    find_secrets(frame, h, frame.size() - h - 2, frame[h - 3], frame[h - 2], m.secrets);
  }
  return m;
}

}  // namespace zento::proto

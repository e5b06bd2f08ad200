#include "proto/wire_decoder.h"

#include <fmt/format.h>

#include <cstring>
#include <string_view>
#include <utility>

namespace zento::proto {

namespace {

using google::protobuf::Message;
using google::protobuf::Reflection;

// The top-level message's fields are read with this budget; each nested message or group level
// takes one off, and skipping a field or entering a message with none left fails.
constexpr int kRecursionLimit = 100;

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto* end = p + s.size();
  auto cont = [&](const std::uint8_t* q, std::uint8_t lo = 0x80, std::uint8_t hi = 0xBF) {
    return q < end && *q >= lo && *q <= hi;
  };
  while (p < end) {
    std::uint8_t b = *p;
    if (b < 0x80) {
      ++p;
    } else if (b >= 0xC2 && b <= 0xDF) {
      if (!cont(p + 1)) return false;
      p += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      std::uint8_t lo = b == 0xE0 ? 0xA0 : 0x80;
      std::uint8_t hi = b == 0xED ? 0x9F : 0xBF;
      if (!cont(p + 1, lo, hi) || !cont(p + 2)) return false;
      p += 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      std::uint8_t lo = b == 0xF0 ? 0x90 : 0x80;
      std::uint8_t hi = b == 0xF4 ? 0x8F : 0xBF;
      if (!cont(p + 1, lo, hi) || !cont(p + 2) || !cont(p + 3)) return false;
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

class Decoder {
 public:
  explicit Decoder(std::span<const std::uint8_t> body) : pos_(body.data()), end_(body.data() + body.size()) {}

  // Reads fields until the read position reaches `stop`, into `m` or, when it is null, only to
  // check them. A field may run past `stop` (the caller then reports the overrun); reads never
  // pass the end of the body.
  bool fields(Message* m, const MessagePlan& plan, const std::uint8_t* stop, int budget) {
    const Reflection* reflection = m != nullptr ? m->GetReflection() : nullptr;
    while (pos_ < stop) {
      std::uint32_t tag;
      WireType wire_type;
      if (!key(tag, wire_type)) return false;
      const FieldPlan* f = plan.field(tag);
      if (f == nullptr) {
        skipped_unknown_ = true;
        if (!skip(wire_type, tag, budget)) return false;
      } else if (!field(m, reflection, *f, wire_type, budget)) {
        error_.stack.emplace_back(plan.descriptor->name(), f->descriptor->name());
        return false;
      }
    }
    return true;
  }

  const std::uint8_t* end() const { return end_; }
  bool skipped_unknown() const { return skipped_unknown_; }
  DecodeError take_error() { return std::move(error_); }

 private:
  // Out of line and cold, so that the checks on the hot path stay small enough to inline.
  template <class... Args>
  [[gnu::cold, gnu::noinline]] bool fail(fmt::format_string<Args...> description, Args&&... args) {
    error_.description = fmt::format(description, std::forward<Args>(args)...);
    return false;
  }

  std::size_t remaining() const { return static_cast<std::size_t>(end_ - pos_); }

  // At most 10 bytes; the 10th may only carry the 64th bit. Most are a single byte, read inline.
  bool varint(std::uint64_t& out) {
    if (pos_ != end_ && *pos_ < 0x80) {
      out = *pos_++;
      return true;
    }
    return long_varint(out);
  }

  bool long_varint(std::uint64_t& out) {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
      if (pos_ == end_) break;
      std::uint8_t b = *pos_++;
      value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
      if (b < 0x80) {
        if (i == 9 && b > 1) break;
        out = value;
        return true;
      }
    }
    return fail("invalid varint");
  }

  bool key(std::uint32_t& tag, WireType& wire_type) {
    std::uint64_t k;
    if (!varint(k)) return false;
    if (k > 0xFFFFFFFFu) return fail("invalid key value: {}", k);
    if ((k & 7) > 5) return fail("invalid wire type value: {}", k & 7);
    wire_type = static_cast<WireType>(k & 7);
    tag = static_cast<std::uint32_t>(k) >> 3;
    if (tag == 0) return fail("invalid tag value: 0");
    return true;
  }

  // A varint length followed by that many bytes.
  bool delimited(std::string_view& out) {
    std::uint64_t len;
    if (!varint(len)) return false;
    if (len > remaining()) return fail("buffer underflow");
    out = std::string_view(reinterpret_cast<const char*>(pos_), len);
    pos_ += len;
    return true;
  }

  bool field(Message* m, const Reflection* r, const FieldPlan& f, WireType wire_type, int budget) {
    if (wire_type != f.wire_type) {
      return fail("invalid wire type: {} (expected {})", wire_type_name(wire_type), wire_type_name(f.wire_type));
    }
    const auto* fd = f.descriptor;
    std::uint64_t v;
    std::string_view bytes;
    switch (f.kind) {
      case FieldKind::UInt32:
        if (!varint(v)) return false;
        if (m) r->SetUInt32(m, fd, static_cast<std::uint32_t>(v));
        return true;
      case FieldKind::Enum:
        if (!varint(v)) return false;
        if (m) r->SetEnumValue(m, fd, static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
        return true;
      case FieldKind::Bool:
        if (!varint(v)) return false;
        if (m) r->SetBool(m, fd, v != 0);
        return true;
      case FieldKind::Float: {
        if (remaining() < 4) return fail("buffer underflow");
        std::uint32_t bits = static_cast<std::uint32_t>(pos_[0]) | static_cast<std::uint32_t>(pos_[1]) << 8 |
                             static_cast<std::uint32_t>(pos_[2]) << 16 | static_cast<std::uint32_t>(pos_[3]) << 24;
        pos_ += 4;
        float value;
        std::memcpy(&value, &bits, sizeof value);
        if (m) r->SetFloat(m, fd, value);
        return true;
      }
      case FieldKind::String:
        if (!delimited(bytes)) return false;
        if (!is_utf8(bytes)) return fail("invalid string value: data is not UTF-8 encoded");
        if (m) r->SetString(m, fd, std::string(bytes));
        return true;
      case FieldKind::Bytes:
        if (!delimited(bytes)) return false;
        if (m) r->SetString(m, fd, std::string(bytes));
        return true;
      case FieldKind::Message: {
        if (budget == 0) return fail("recursion limit reached");
        std::uint64_t len;
        if (!varint(len)) return false;
        if (len > remaining()) return fail("buffer underflow");
        const std::uint8_t* stop = pos_ + len;
        if (!fields(m ? r->MutableMessage(m, fd) : nullptr, *f.message, stop, budget - 1)) return false;
        if (pos_ != stop) return fail("delimited length exceeded");
        return true;
      }
    }
    return true;
  }

  // Skips a field the message does not define; a group is skipped up to its own end-group key.
  bool skip(WireType wire_type, std::uint32_t tag, int budget) {
    if (budget == 0) return fail("recursion limit reached");
    std::uint64_t len = 0;
    switch (wire_type) {
      case WireType::Varint:
        if (!varint(len)) return false;
        len = 0;
        break;
      case WireType::SixtyFourBit: len = 8; break;
      case WireType::ThirtyTwoBit: len = 4; break;
      case WireType::LengthDelimited:
        if (!varint(len)) return false;
        break;
      case WireType::StartGroup:
        for (;;) {
          std::uint32_t inner_tag;
          WireType inner_type;
          if (!key(inner_tag, inner_type)) return false;
          if (inner_type == WireType::EndGroup) {
            if (inner_tag != tag) return fail("unexpected end group tag");
            break;
          }
          if (!skip(inner_type, inner_tag, budget - 1)) return false;
        }
        break;
      case WireType::EndGroup: return fail("unexpected end group tag");
    }
    if (len > remaining()) return fail("buffer underflow");
    pos_ += len;
    return true;
  }

  const std::uint8_t* pos_;
  const std::uint8_t* end_;
  bool skipped_unknown_ = false;
  DecodeError error_;
};

}  // namespace

Result<void, DecodeError> decode_into(Message& message, const MessagePlan& plan, std::span<const std::uint8_t> body) {
  Decoder check(body);
  if (!check.fields(nullptr, plan, check.end(), kRecursionLimit)) return Err{check.take_error()};
  // A body that passed the check holds the message the rules describe, and the generated parser
  // builds it far faster than reflection does. It keeps unknown fields, which the rules drop, so
  // a body with any (and, defensively, one it refuses) is built by the reflective walk instead.
  if (!check.skipped_unknown() && message.ParsePartialFromArray(body.data(), static_cast<int>(body.size()))) return {};
  message.Clear();
  Decoder build(body);
  build.fields(&message, plan, build.end(), kRecursionLimit);
  return {};
}

}  // namespace zento::proto

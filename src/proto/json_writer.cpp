/*
 * Renders protobuf messages as JSON by walking a schema plan's fields with reflection. Writer
 * appends each field's key, then its value, and rewinds the output when the value is the default.
 * This omits zero, false, empty and unset fields. An enum number with no name aborts the whole
 * render and comes back as a JsonError. Secret strings are masked when asked, and log_json always
 * masks and turns a failure into an empty string.
 */
#include "proto/json_writer.h"

#include "proto/base64.h"
#include "proto/float_text.h"
#include "proto/schema.h"

#include <fmt/format.h>

#include <cmath>
#include <iterator>
#include <string_view>

namespace zento::proto {

namespace {

using google::protobuf::Message;
using google::protobuf::Reflection;

constexpr std::size_t kReserve = 128;
constexpr std::string_view kMasked = "\"******\"";

void append_escaped(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u00{:02x}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

class Writer {
 public:
  explicit Writer(Secrets secrets) : secrets_(secrets) { out_.reserve(kReserve); }

  // Appends the object of `m`; false when an enum number has no name (kept in bad_enum_).
  bool message(const Message& m, const MessagePlan& plan) {
    const Reflection& r = *m.GetReflection();
    out_ += '{';
    bool first = true;
    for (const FieldPlan& f : plan.fields) {
      // mark is taken before the comma, so resizing to it removes the comma and the key together.
      std::size_t mark = out_.size();
      if (!first) out_ += ',';
      out_ += f.json_key;
      switch (value(m, r, f)) {
        // first clears only once a value is written, so an omitted leading field leaves no stray
        // comma.
        case Outcome::Written: first = false; break;
        case Outcome::Default: out_.resize(mark); break;
        // The partial text stays in out_; both callers return an error and drop it.
        case Outcome::Failed: return false;
      }
    }
    out_ += '}';
    return true;
  }

  std::string& text() { return out_; }
  std::int32_t bad_enum() const { return bad_enum_; }

 private:
  enum class Outcome { Written, Default, Failed };

  Outcome value(const Message& m, const Reflection& r, const FieldPlan& f) {
    const auto* fd = f.descriptor;
    switch (f.kind) {
      case FieldKind::UInt32: {
        std::uint32_t v = r.GetUInt32(m, fd);
        if (v == 0) return Outcome::Default;
        fmt::format_to(std::back_inserter(out_), "{}", v);
        return Outcome::Written;
      }
      case FieldKind::Enum: {
        // GetEnumValue yields the raw number, so an unknown value the message kept reaches the
        // name lookup and fails there.
        std::int32_t v = r.GetEnumValue(m, fd);
        if (v == 0) return Outcome::Default;
        const auto* named = fd->enum_type()->FindValueByNumber(v);
        if (named == nullptr) {
          bad_enum_ = v;
          return Outcome::Failed;
        }
        out_ += '"';
        out_ += named->name();
        out_ += '"';
        return Outcome::Written;
      }
      case FieldKind::Bool:
        if (!r.GetBool(m, fd)) return Outcome::Default;
        out_ += "true";
        return Outcome::Written;
      case FieldKind::Float: {
        float v = r.GetFloat(m, fd);
        // Zero, and negative zero which compares equal, is omitted; infinities and NaN render as
        // null.
        if (v == 0.0f) return Outcome::Default;
        if (std::isfinite(v)) {
          append_float(out_, v);
        } else {
          out_ += "null";
        }
        return Outcome::Written;
      }
      case FieldKind::String: {
        std::string scratch;
        // scratch backs the reference when reflection cannot return the stored string directly.
        const std::string& v = r.GetStringReference(m, fd, &scratch);
        if (v.empty()) return Outcome::Default;
        if (f.secret && secrets_ == Secrets::Masked) {
          out_ += kMasked;
        } else {
          append_escaped(out_, v);
        }
        return Outcome::Written;
      }
      case FieldKind::Bytes: {
        std::string scratch;
        const std::string& v = r.GetStringReference(m, fd, &scratch);
        if (v.empty()) return Outcome::Default;
        out_ += '"';
        append_base64(out_, v);
        out_ += '"';
        return Outcome::Written;
      }
      case FieldKind::Message:
        // Presence decides, not content: a set but empty sub-message writes {}.
        if (!r.HasField(m, fd)) return Outcome::Default;
        return message(r.GetMessage(m, fd), *f.message) ? Outcome::Written : Outcome::Failed;
    }
    // Reached only for a kind outside the cases above; the field is then omitted.
    return Outcome::Default;
  }

  Secrets secrets_;
  std::string out_;
  std::int32_t bad_enum_ = 0;
};

}  // namespace

std::string JsonError::to_string() const { return fmt::format("Invalid variant {}", number); }

Result<std::string, JsonError> to_json(const Message& message, Secrets secrets) {
  Writer w(secrets);
  if (!w.message(message, message_plan(message.GetDescriptor()))) return Err{JsonError{w.bad_enum()}};
  return std::move(w.text());
}

Result<std::string, JsonError> to_json(const ProtoMessage& message, Secrets secrets) {
  Writer w(secrets);
  // Wraps the body in an object keyed by the message's direction name, e.g. {"<direction>":{...}}.
  w.text() += "{\"";
  w.text() += direction_name(message.direction());
  w.text() += "\":";
  const Message& m = message.message();
  if (!w.message(m, message_plan(m.GetDescriptor()))) return Err{JsonError{w.bad_enum()}};
  w.text() += '}';
  return std::move(w.text());
}

std::string log_json(const ProtoMessage& message) {
  auto r = to_json(message, Secrets::Masked);
  return r.ok() ? std::move(r).value() : std::string();
}

std::string log_json(const Message& message) {
  auto r = to_json(message, Secrets::Masked);
  return r.ok() ? std::move(r).value() : std::string();
}

}  // namespace zento::proto

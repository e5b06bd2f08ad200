// The message schema as the wire decoder, the encoder and the JSON writer walk it: each message's
// fields in field-number order with their kind, wire type and JSON key, built once from the
// generated descriptors.
#pragma once

#include <google/protobuf/descriptor.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zento::proto {

enum class WireType : std::uint8_t {
  Varint = 0,
  SixtyFourBit = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  ThirtyTwoBit = 5,
};

std::string_view wire_type_name(WireType type);

enum class FieldKind : std::uint8_t { UInt32, Enum, Bool, Float, String, Bytes, Message };

struct MessagePlan;

struct FieldPlan {
  const google::protobuf::FieldDescriptor* descriptor;
  FieldKind kind;
  WireType wire_type;
  std::string json_key;                 // "\"msgId\":", quoted and followed by the colon
  const MessagePlan* message = nullptr; // the nested message's plan, for FieldKind::Message
  bool secret = false;                  // masked in log renderings (the Wi-Fi pass phrase)
};

struct MessagePlan {
  const google::protobuf::Descriptor* descriptor;
  std::vector<FieldPlan> fields;  // ascending field number
  bool holds_float = false;       // a float field here or in a nested message

  // The field with this number, or null when the message does not define it.
  const FieldPlan* field(std::uint32_t number) const {
    return number < by_number.size() ? by_number[number] : nullptr;
  }

  std::vector<const FieldPlan*> by_number;
};

const MessagePlan& message_plan(const google::protobuf::Descriptor* descriptor);

template <class T>
const MessagePlan& message_plan() {
  static const MessagePlan& plan = message_plan(T::descriptor());
  return plan;
}

}  // namespace zento::proto

/*
 * Builds one plan for each message type declared in the file that holds MainApp, and looks those
 * plans up by descriptor. build_plans works in three passes. The first makes each message's field
 * plans and sorts them by number. The second links message fields to the nested plans and fills
 * the by_number lookup. The third marks the plans that hold a float, either directly or in a
 * nested message.
 */
#include "proto/schema.h"

#include "core/lazy.h"
#include "proto/generated/zento_proto.pb.h"

#include <algorithm>
#include <unordered_map>

namespace zento::proto {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

using Plans = std::unordered_map<const Descriptor*, MessagePlan>;

FieldKind kind_of(const FieldDescriptor& f) {
  switch (f.type()) {
    case FieldDescriptor::TYPE_UINT32: return FieldKind::UInt32;
    case FieldDescriptor::TYPE_ENUM: return FieldKind::Enum;
    case FieldDescriptor::TYPE_BOOL: return FieldKind::Bool;
    case FieldDescriptor::TYPE_FLOAT: return FieldKind::Float;
    case FieldDescriptor::TYPE_STRING: return FieldKind::String;
    case FieldDescriptor::TYPE_BYTES: return FieldKind::Bytes;
    default: return FieldKind::Message;  // the schema uses no other type
  }
}

// Enum and bool share uint32's varint encoding, while string, bytes and nested messages are all
// length-delimited, so no kind maps to SixtyFourBit.
WireType wire_type_of(FieldKind kind) {
  switch (kind) {
    case FieldKind::UInt32:
    case FieldKind::Enum:
    case FieldKind::Bool: return WireType::Varint;
    case FieldKind::Float: return WireType::ThirtyTwoBit;
    default: return WireType::LengthDelimited;
  }
}

// Nested plans are found with at(), so this may only run once every plan exists.
bool holds_float(const MessagePlan& plan, const Plans& plans) {
  for (const FieldPlan& f : plan.fields) {
    if (f.kind == FieldKind::Float) return true;
    if (f.kind == FieldKind::Message && holds_float(plans.at(f.descriptor->message_type()), plans)) return true;
  }
  return false;
}

Plans* build_plans() {
  auto* plans = new Plans();
  const google::protobuf::FileDescriptor* file = zento_proto::MainApp::descriptor()->file();
  for (int i = 0; i < file->message_type_count(); ++i) {
    const Descriptor* d = file->message_type(i);
    MessagePlan& plan = (*plans)[d];
    plan.descriptor = d;
    for (int j = 0; j < d->field_count(); ++j) {
      const FieldDescriptor* f = d->field(j);
      FieldKind kind = kind_of(*f);
      // The JSON key is built in advance with its quotes and colon, and only the WpaConfig
      // password field is marked secret.
      plan.fields.push_back(FieldPlan{f, kind, wire_type_of(kind), "\"" + f->json_name() + "\":", nullptr,
                                      f->full_name() == "zento_proto.WpaConfig.password"});
    }
    // The sort gives ascending field numbers whatever the declaration order.
    std::sort(plan.fields.begin(), plan.fields.end(),
              [](const FieldPlan& a, const FieldPlan& b) { return a.descriptor->number() < b.descriptor->number(); });
  }
  // Links and lookups once every plan exists (unordered_map nodes do not move).
  for (auto& [descriptor, plan] : *plans) {
    // The lookup is sized to the highest field number plus one. For example, fields 1, 2 and 7
    // give 8 slots, with slots 0 and 3 to 6 left null. A message with no fields gets a single null
    // slot.
    plan.by_number.assign(plan.fields.empty() ? 1 : plan.fields.back().descriptor->number() + 1, nullptr);
    for (FieldPlan& f : plan.fields) {
      if (f.kind == FieldKind::Message) f.message = &plans->at(f.descriptor->message_type());
      plan.by_number[f.descriptor->number()] = &f;
    }
  }
  // Uses only the fields lists and at(), so the order in which the map is walked does not matter.
  for (auto& [descriptor, plan] : *plans) plan.holds_float = holds_float(plan, *plans);
  return plans;
}

const core::Lazy<Plans> PLANS{build_plans};

}  // namespace

std::string_view wire_type_name(WireType type) {
  switch (type) {
    case WireType::Varint: return "Varint";
    case WireType::SixtyFourBit: return "SixtyFourBit";
    case WireType::LengthDelimited: return "LengthDelimited";
    case WireType::StartGroup: return "StartGroup";
    case WireType::EndGroup: return "EndGroup";
    case WireType::ThirtyTwoBit: return "ThirtyTwoBit";
  }
  // Reached only for a value outside the six named enumerators.
  return "?";
}

// Uses at(), so a descriptor from outside the generated file throws std::out_of_range.
const MessagePlan& message_plan(const Descriptor* descriptor) { return PLANS->at(descriptor); }

}  // namespace zento::proto

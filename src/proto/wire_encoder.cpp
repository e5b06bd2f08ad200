#include "proto/wire_encoder.h"

#include "proto/schema.h"

#include <cmath>

namespace zento::proto {

namespace {

// protobuf's serializer compares a float's bit pattern with zero and so writes -0.0; the protocol
// compares the value and does not.
void clear_negative_zeros(google::protobuf::Message& m, const MessagePlan& plan) {
  if (!plan.holds_float) return;
  const google::protobuf::Reflection& r = *m.GetReflection();
  for (const FieldPlan& f : plan.fields) {
    if (f.kind == FieldKind::Float) {
      float v = r.GetFloat(m, f.descriptor);
      if (v == 0.0f && std::signbit(v)) r.SetFloat(&m, f.descriptor, 0.0f);
    } else if (f.kind == FieldKind::Message && r.HasField(m, f.descriptor)) {
      clear_negative_zeros(*r.MutableMessage(&m, f.descriptor), *f.message);
    }
  }
}

}  // namespace

std::vector<std::uint8_t> encode(google::protobuf::Message&& message) {
  clear_negative_zeros(message, message_plan(message.GetDescriptor()));
  std::vector<std::uint8_t> out(message.ByteSizeLong());
  message.SerializeWithCachedSizesToArray(out.data());
  return out;
}

}  // namespace zento::proto

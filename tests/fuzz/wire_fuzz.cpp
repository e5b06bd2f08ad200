// The wire decoder over arbitrary bodies, for every module pair, against protobuf's own parser:
// whatever both accept must be the same message, and whatever ours accepts must re-encode to a
// body that both decode to that message again. An EEG report that the dedicated decoder accepts
// must also be what the generic decoder makes of the body.
#include "fuzz_logger.h"
#include "proto/eeg_frame_decoder.h"
#include "proto/parse_message.h"
#include "proto/wire_decoder.h"
#include "proto/wire_encoder.h"

#include <cstdlib>
#include <memory>

using namespace zento::proto;

namespace {

std::string serialized(const google::protobuf::Message& m) {
  std::string out;
  m.SerializeToString(&out);
  return out;
}

void differential(const ProtoMessage& ours, std::span<const std::uint8_t> body) {
  const google::protobuf::Message& message = ours.message();
  std::unique_ptr<google::protobuf::Message> theirs(message.New());
  if (theirs->ParseFromArray(body.data(), static_cast<int>(body.size()))) {
    theirs->DiscardUnknownFields();
    if (serialized(*theirs) != serialized(message)) std::abort();
  }
  std::unique_ptr<google::protobuf::Message> copy(message.New());
  copy->CopyFrom(message);
  auto canonical = encode(std::move(*copy));
  std::unique_ptr<google::protobuf::Message> again(message.New());
  if (!decode_into(*again, message_plan(again->GetDescriptor()), canonical).ok()) std::abort();
  std::unique_ptr<google::protobuf::Message> reparsed(message.New());
  if (!reparsed->ParseFromArray(canonical.data(), static_cast<int>(canonical.size()))) std::abort();
  if (encode(std::move(*again)) != canonical || encode(std::move(*reparsed)) != canonical) std::abort();
}

void eeg_report_differential(std::span<const std::uint8_t> body) {
  auto fast = decode_eeg_report(body);
  if (!fast) return;
  auto generic = decode<zento_proto::MainApp>(body);
  if (!generic.ok() || serialized(*generic) != serialized(*fast)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zento::fuzz::install_discarding_logger();
  std::span<const std::uint8_t> body(data, size);
  constexpr std::uint8_t kPairs[][2] = {{2, 1}, {1, 2}, {2, 0}, {0, 2}, {2, 2}, {1, 0}};
  for (const auto& pair : kPairs) {
    auto r = parse_message(pair[0], pair[1], body);
    if (r.ok()) differential(*r, body);
    else (void)r.error().debug();
  }
  eeg_report_differential(body);
  return 0;
}

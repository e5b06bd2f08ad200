// The frame parser over arbitrary byte streams. Input: one byte choosing the device family, one
// byte choosing the chunk size, then the stream. Checks: the buffer bound holds, every published
// message renders to JSON or fails with an unknown enum number, and survives a re-encoding.
#include "fuzz_logger.h"
#include "proto/json_writer.h"
#include "proto/msg_parser.h"
#include "proto/wire_decoder.h"
#include "proto/wire_encoder.h"

#include <cstdlib>
#include <memory>
#include <vector>

using namespace zento::proto;

namespace {

constexpr MsgType kTypes[] = {MsgType::Zento, MsgType::Zento, MsgType::Zento, MsgType::Zento,
                              MsgType::Tarvel, MsgType::Pelmor, MsgType::Somnard, MsgType::Morvik,
                              MsgType::Aplo, MsgType::Sorra, MsgType::Fennic, MsgType::Nimbi};

void check(const ProtoMessage& message) {
  auto json = to_json(message);
  if (!json.ok() && json.error().to_string().rfind("Invalid variant ", 0) != 0) std::abort();
  std::unique_ptr<google::protobuf::Message> copy(message.message().New());
  copy->CopyFrom(message.message());
  auto bytes = encode(std::move(*copy));
  std::unique_ptr<google::protobuf::Message> again(message.message().New());
  if (!decode_into(*again, message_plan(again->GetDescriptor()), bytes).ok()) std::abort();
  std::unique_ptr<google::protobuf::Message> canonical(message.message().New());
  canonical->CopyFrom(message.message());
  if (encode(std::move(*again)) != encode(std::move(*canonical))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zento::fuzz::install_discarding_logger();
  if (size < 2) return 0;
  // Copies of never-fed parsers start empty and skip allocating a 65,536-slot channel per input.
  static std::vector<MessageParser>* templates = [] {
    auto* v = new std::vector<MessageParser>();
    for (MsgType type : kTypes) v->emplace_back("fuzz", type);
    return v;
  }();
  MessageParser parser((*templates)[data[0] % std::size(kTypes)]);
  const std::size_t chunk = data[1] % 64 + 1;
  auto rx = parser.subscribe();
  std::span<const std::uint8_t> stream(data + 2, size - 2);
  std::unique_ptr<MessageParser> copy;
  for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
    parser.receive_data(stream.subspan(pos, std::min(chunk, stream.size() - pos)));
    if (parser.buffered().size() > MessageParser::kBufferMaxSize) std::abort();
    if (!copy && pos >= stream.size() / 2) copy = std::make_unique<MessageParser>(parser);
  }
  if (copy) copy->receive_data(stream.last(std::min<std::size_t>(stream.size(), 64)));
  for (auto item = rx.try_recv(); item.ok(); item = rx.try_recv()) check(item->message);
  return 0;
}

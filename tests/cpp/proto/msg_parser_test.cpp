// MessageParser: waiting for whole frames, resynchronisation, the buffer bound, routing and
// publishing, copies, and a property test over random streams.
#include "proto/json_writer.h"
#include "proto/message_router.h"
#include "proto/msg_parser.h"
#include "proto/wire_encoder.h"
#include "support/capture_logger.h"
#include "support/frames.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include <algorithm>
#include <random>
#include <string_view>

namespace zento::proto {
namespace {

using testing::hex;
using testing::join;
using testing::zento_frame;
using zento::testing::CaptureLogger;

constexpr std::string_view kTarget = "zento_sdk::proto::msg_parser";
using Bytes = std::vector<std::uint8_t>;

// MainApp { msg_id: id, hw_info { bat_level: 87 } } from the MCU.
Bytes hw_info_frame(std::uint8_t id) { return zento_frame(0, 2, {0x08, id, 0x3A, 0x02, 0x08, 0x57}); }

std::vector<std::string> messages(log::Level level) { return CaptureLogger::instance().messages(level, kTarget); }

std::vector<std::uint32_t> drain_ids(core::BroadcastReceiver<ParsedMessage>& rx) {
  std::vector<std::uint32_t> ids;
  for (auto item = rx.try_recv(); item.ok(); item = rx.try_recv()) ids.push_back(item->message.mcu2app()->msg_id());
  return ids;
}

class MessageParserTest : public ::testing::Test {
 protected:
  void SetUp() override { CaptureLogger::instance().clear(); }
};

TEST_F(MessageParserTest, ConstructionLogsTheHeaderVariant) {
  MessageParser zento("d", MsgType::Zento);
  MessageParser sorra("d", MsgType::Sorra);
  EXPECT_EQ(messages(log::Level::Debug),
            (std::vector<std::string>{
                "ParserType: Zento, Project ID: 0x0B, Header version: 2, header_prefix: [54, 4C, 56, 4E, 02, 0B], "
                "header_length: 11",
                "ParserType: Sorra, Project ID: 0x07, Header version: 2, header_prefix: [54, 4C, 56, 4E, 02, 07, 01], "
                "header_length: 12",
            }));
}

TEST_F(MessageParserTest, FrameFedByteByByteIsDecodedOnceAtItsLastByte) {
  MessageParser parser("d", MsgType::Zento);
  auto rx = parser.subscribe();
  Bytes frame = hw_info_frame(12);
  for (std::size_t i = 0; i < frame.size(); ++i) {
    parser.receive_data(std::span(frame).subspan(i, 1));
    EXPECT_EQ(drain_ids(rx).size(), i + 1 == frame.size() ? 1u : 0u) << i;
  }
  EXPECT_TRUE(parser.buffered().empty());
}

TEST_F(MessageParserTest, FramesInOneChunkAreDecodedInOrder) {
  MessageParser parser("d", MsgType::Zento);
  auto rx = parser.subscribe();
  parser.receive_data(join({hw_info_frame(1), hw_info_frame(2)}));
  EXPECT_EQ(drain_ids(rx), (std::vector<std::uint32_t>{1, 2}));
}

TEST_F(MessageParserTest, TenThousandFramesInOneChunk) {
  MessageParser parser("d", MsgType::Zento);
  auto rx = parser.subscribe();
  Bytes chunk;
  const Bytes minimal = zento_frame(0, 2, {});
  for (int i = 0; i < 10000; ++i) chunk.insert(chunk.end(), minimal.begin(), minimal.end());
  parser.receive_data(chunk);
  int n = 0;
  for (auto item = rx.try_recv(); item.ok(); item = rx.try_recv()) ++n;
  EXPECT_EQ(n, 10000);
  EXPECT_TRUE(parser.buffered().empty());
}

TEST_F(MessageParserTest, IncompleteHeaderWaits) {
  MessageParser parser("d", MsgType::Zento);
  auto rx = parser.subscribe();
  Bytes frame = hw_info_frame(4);
  parser.receive_data(std::span(frame).first(8));
  EXPECT_EQ(messages(log::Level::Trace), std::vector<std::string>{"Buffer length: 8"});
  parser.receive_data(std::span(frame).subspan(8));
  EXPECT_EQ(drain_ids(rx), std::vector<std::uint32_t>{4});
}

// The frame that follows dropped bytes is kept even when its header is still incomplete.
TEST_F(MessageParserTest, IncompleteHeaderAfterGarbageIsKept) {
  MessageParser parser("d", MsgType::Zento);
  auto rx = parser.subscribe();
  Bytes frame = hw_info_frame(5);
  Bytes garbage = hex("01 02 03 04 05");
  parser.receive_data(join({garbage, Bytes(frame.begin(), frame.begin() + 8)}));
  EXPECT_EQ(messages(log::Level::Warn),
            std::vector<std::string>{"Found header at index: 5, unexpected_data: [01, 02, 03, 04, 05]"});
  EXPECT_TRUE(messages(log::Level::Error).empty());
  EXPECT_EQ(parser.buffered().size(), 8u);
  parser.receive_data(std::span(frame).subspan(8));
  EXPECT_EQ(drain_ids(rx), std::vector<std::uint32_t>{5});
}

TEST_F(MessageParserTest, BufferWithoutHeaderIsDroppedButAPartialPrefixKept) {
  MessageParser parser("d", MsgType::Zento);
  auto rx = parser.subscribe();
  Bytes garbage(11, 0x33);
  parser.receive_data(garbage);  // up to the header length: waits
  EXPECT_EQ(parser.buffered().size(), 11u);
  parser.receive_data(hex("33"));
  EXPECT_EQ(messages(log::Level::Warn),
            (std::vector<std::string>{
                "Proto header is mismatch, drop the message, buffer: [33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33]",
                "header_prefix: [54, 4C, 56, 4E, 02, 0B]"}));
  EXPECT_TRUE(parser.buffered().empty());

  // A frame whose first bytes end a chunk of garbage survives.
  Bytes frame = hw_info_frame(6);
  parser.receive_data(join({Bytes(20, 0x33), Bytes(frame.begin(), frame.begin() + 5)}));
  EXPECT_EQ(parser.buffered().size(), 5u);
  parser.receive_data(std::span(frame).subspan(5));
  EXPECT_EQ(drain_ids(rx), std::vector<std::uint32_t>{6});
}

TEST_F(MessageParserTest, BadCrcIsDroppedAndTheNextFrameDecoded) {
  MessageParser parser("d", MsgType::Zento);
  auto rx = parser.subscribe();
  Bytes bad = hw_info_frame(7);
  bad[16] ^= 0x01;  // bat_level 87 -> 86
  parser.receive_data(join({bad, hw_info_frame(8)}));
  EXPECT_EQ(drain_ids(rx), std::vector<std::uint32_t>{8});
  auto errors = messages(log::Level::Error);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].rfind("CRC16 verification failed, expected: ", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find(", expected_length: 19, buffer: [54, 4c, 56, 4e, 02, 0b, 06, 00, 00, 02, 00, 08, 07, 3a, "
                           "02, 08, 56, "),
            std::string::npos)
      << errors[0];
  EXPECT_EQ(errors[1], "CRC verification failed");
}

TEST_F(MessageParserTest, RefusedFramesLogTheirErrorAndResynchronise) {
  MessageParser parser("d", MsgType::Zento);
  auto rx = parser.subscribe();
  // APP to APP names no message; the frame after it is still decoded.
  parser.receive_data(join({zento_frame(2, 2, {0x08, 0x01}), hw_info_frame(9)}));
  EXPECT_EQ(drain_ids(rx), std::vector<std::uint32_t>{9});
  EXPECT_EQ(messages(log::Level::Error),
            std::vector<std::string>{"Failed to parse message, error: InvalidModule(Zento, 0, 2)"});
}

TEST_F(MessageParserTest, TrailingGarbageAfterAFrameWaitsForTheNextChunk) {
  MessageParser parser("d", MsgType::Zento);
  parser.receive_data(join({hw_info_frame(1), hex("01 02 03")}));
  EXPECT_EQ(parser.buffered().size(), 3u);
}

// Frames are parsed in the caller's chunk; what is left over must be the parser's own copy.
TEST_F(MessageParserTest, BytesLeftOverFromAChunkOutliveIt) {
  MessageParser parser("d", MsgType::Zento);
  auto rx = parser.subscribe();
  Bytes second = hw_info_frame(2);
  Bytes chunk = join({hw_info_frame(1), Bytes(second.begin(), second.begin() + 14)});
  parser.receive_data(chunk);
  std::fill(chunk.begin(), chunk.end(), 0x54);  // the caller reuses its read buffer
  parser.receive_data(std::span(second).subspan(14));
  EXPECT_EQ(drain_ids(rx), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_TRUE(messages(log::Level::Error).empty());
}

// A run of fake headers, each claiming a payload longer than any real frame, overlaps by all but a
// few bytes: every candidate is checked and refused, and the frames hidden inside, short and long,
// are decoded.
TEST_F(MessageParserTest, OverlappingLongCandidatesAreEachCheckedOnce) {
  std::optional<MessageParser> parser(std::in_place, "d", MsgType::Zento);
  auto rx = parser->subscribe();
  const Bytes fake = hex("54 4C 56 4E 02 0B 00 30");  // a 12,288-byte payload
  Bytes run;
  for (int i = 0; i < 500; ++i) run.insert(run.end(), fake.begin(), fake.end());
  zento_proto::MainApp long_message;
  long_message.set_msg_id(3);
  long_message.mutable_eeg()->mutable_data()->mutable_sample_1()->set_data(std::string(6000, 'x'));
  Bytes stream = join({run, hw_info_frame(1), zento_frame(0, 2, encode(zento_proto::MainApp(long_message))), run,
                       hw_info_frame(2), Bytes(20'000, 0)});
  for (std::size_t pos = 0; pos < stream.size(); pos += 1460) {
    parser->receive_data(std::span(stream).subspan(pos, std::min<std::size_t>(1460, stream.size() - pos)));
  }
  EXPECT_EQ(drain_ids(rx), (std::vector<std::uint32_t>{1, 3, 2}));
  parser.reset();  // reports what its throttles held back
  // Refused by their CRC or, where it happens to match, by their contents: logged in bursts, and
  // counted to the last one.
  std::size_t refused = 0;
  for (const std::string& e : messages(log::Level::Error)) {
    std::size_t suppressed = 0;
    char like[64] = {};
    if (std::sscanf(e.c_str(), "Suppressed %zu records like: %63[^\n]", &suppressed, like) == 2) {
      const std::string_view cause(like);
      if (cause == "CRC verification failed" || cause.starts_with("Failed to parse message")) refused += suppressed;
    } else if (e == "CRC verification failed" || e.rfind("Failed to parse message", 0) == 0) {
      ++refused;
    }
  }
  EXPECT_EQ(refused, 1000u);
}

TEST_F(MessageParserTest, EmptyChunkIsAnError) {
  MessageParser parser("d", MsgType::Zento);
  parser.receive_data({});
  EXPECT_EQ(messages(log::Level::Error), std::vector<std::string>{"Data should not be empty"});
}

TEST_F(MessageParserTest, BufferBound) {
  MessageParser parser("d", MsgType::Zento);
  // A frame followed by bytes without a header: the bytes wait for the next chunk.
  parser.receive_data(join({hw_info_frame(1), Bytes(MessageParser::kBufferMaxSize - 100, 0x33)}));
  ASSERT_EQ(parser.buffered().size(), MessageParser::kBufferMaxSize - 100);
  MessageParser copy = parser;

  parser.receive_data(Bytes(100, 0x33));  // exactly full: accepted (then dropped, having no header)
  EXPECT_TRUE(messages(log::Level::Error).empty());

  copy.receive_data(Bytes(101, 0x33));
  EXPECT_EQ(messages(log::Level::Error),
            std::vector<std::string>{
                "Buffer is out of space. (BUFFER_MAX_SIZE = 163840), buffer length: 163740, data len: 101"});
  EXPECT_TRUE(copy.buffered().empty());

  // A frame cut by the overflow is lost; the next one is decoded.
  auto rx = copy.subscribe();
  copy.receive_data(hw_info_frame(2));
  EXPECT_EQ(drain_ids(rx), std::vector<std::uint32_t>{2});

  MessageParser fresh("d", MsgType::Zento);
  CaptureLogger::instance().clear();
  fresh.receive_data(Bytes(MessageParser::kBufferMaxSize + 1, 0x33));
  EXPECT_EQ(messages(log::Level::Error).size(), 1u);
}

// Other families' frames are found and CRC-checked, then refused; see the golden vectors.
TEST_F(MessageParserTest, TarvelNeverAcceptsAndNeverReadsPastTheBuffer) {
  MessageParser parser("d", MsgType::Tarvel);
  auto rx = parser.subscribe();
  parser.receive_data(hex("54 4C 56 4E 00 00"));  // ends before the length field
  parser.receive_data(hex("02"));
  EXPECT_EQ(parser.buffered().size(), 7u);
  parser.receive_data(hex("00 08 01 00 00"));
  EXPECT_TRUE(rx.try_recv().error().kind == core::BroadcastRecvError::Kind::Empty);
  EXPECT_TRUE(CaptureLogger::instance().contains(log::Level::Warn,
                                                 "CRC32 verification is not implemented for Morvik protocol"));
}

TEST_F(MessageParserTest, RoutesBeforePublishingAndWithoutSubscribers) {
  static std::vector<std::string>* routed = nullptr;
  static core::BroadcastReceiver<ParsedMessage>* watcher = nullptr;
  static bool published_before_routing = false;
  std::vector<std::string> seen;
  routed = &seen;
  MESSAGE_ROUTER->set([](const std::string& device_id, const ProtoMessage& message) {
    routed->push_back(device_id + " " + to_json(message).value());
    if (watcher != nullptr && watcher->try_recv().ok()) published_before_routing = true;
  });

  MessageParser parser("dev-7", MsgType::Zento);
  parser.receive_data(hw_info_frame(1));  // nobody subscribed yet
  auto rx = parser.subscribe();
  watcher = &rx;
  parser.receive_data(hw_info_frame(2));
  watcher = nullptr;
  MESSAGE_ROUTER->clear();

  EXPECT_EQ(seen, (std::vector<std::string>{"dev-7 {\"Mcu2App\":{\"msgId\":1,\"hwInfo\":{\"batLevel\":87}}}",
                                            "dev-7 {\"Mcu2App\":{\"msgId\":2,\"hwInfo\":{\"batLevel\":87}}}"}));
  EXPECT_FALSE(published_before_routing);
  // A subscriber sees only what was published after it subscribed.
  EXPECT_EQ(drain_ids(rx), std::vector<std::uint32_t>{2});
}

TEST_F(MessageParserTest, AnUnroutedParserOnlyPublishes) {
  static int routed = 0;
  routed = 0;
  MESSAGE_ROUTER->set([](const std::string&, const ProtoMessage&) { ++routed; });
  MessageParser parser("dev-8", MsgType::Zento, Routing::Unrouted);
  auto rx = parser.subscribe();
  parser.receive_data(hw_info_frame(4));
  MessageParser copy(parser);  // a copy keeps the choice
  copy.receive_data(hw_info_frame(5));
  MESSAGE_ROUTER->clear();
  EXPECT_EQ(routed, 0);
  EXPECT_EQ(drain_ids(rx), (std::vector<std::uint32_t>{4, 5}));
}

TEST_F(MessageParserTest, CopyKeepsBufferedBytesAndSharesTheChannel) {
  MessageParser parser("dev", MsgType::Zento);
  auto rx = parser.subscribe();
  Bytes frame = hw_info_frame(3);
  parser.receive_data(std::span(frame).first(15));  // header read, frame incomplete
  MessageParser copy = parser;
  EXPECT_EQ(copy.device_id(), "dev");
  copy.receive_data(std::span(frame).subspan(15));
  EXPECT_EQ(drain_ids(rx), std::vector<std::uint32_t>{3});
  // The original still holds its own half frame.
  EXPECT_EQ(parser.buffered().size(), 15u);
  parser.receive_data(std::span(frame).subspan(15));
  EXPECT_EQ(drain_ids(rx), std::vector<std::uint32_t>{3});
}

TEST_F(MessageParserTest, ChannelClosesWithTheLastParser) {
  auto parser = std::make_unique<MessageParser>("dev", MsgType::Zento);
  auto rx = parser->subscribe();
  auto copy = std::make_unique<MessageParser>(*parser);
  parser.reset();
  EXPECT_EQ(rx.try_recv().error().kind, core::BroadcastRecvError::Kind::Empty);
  copy.reset();
  EXPECT_EQ(rx.try_recv().error().kind, core::BroadcastRecvError::Kind::Closed);
}

TEST_F(MessageParserTest, TraceDumpsMaskThePassPhrase) {
  MessageParser parser("dev", MsgType::Zento);
  // BleApp { wifi_config { wpa_config { password "hunter2" } } }
  parser.receive_data(zento_frame(1, 2, hex("22 0B 12 09 1A 07 68 75 6E 74 65 72 32")));
  auto traces = messages(log::Level::Trace);
  ASSERT_GE(traces.size(), 2u);
  for (const auto& t : CaptureLogger::instance().records()) {
    EXPECT_EQ(t.message.find("68, 75, 6e"), std::string::npos) << t.message;
    EXPECT_EQ(t.message.find("104, 117, 110"), std::string::npos) << t.message;
  }
  EXPECT_TRUE(std::find(traces.begin(), traces.end(),
                        "Source module: 1, Destination module: 2, payload: [34, 11, 18, 9, 26, 7, ******]") !=
              traces.end());
}

// Random valid frames, cut at random boundaries, with garbage, corrupted and truncated frames
// between them: every valid frame comes out exactly once, in order.
TEST_F(MessageParserTest, PropertyRandomStreams) {
  for (unsigned seed = 1; seed <= 25; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

    Bytes stream;
    std::vector<std::string> expected;
    for (int i = 0; i < 200; ++i) {
      zento_proto::MainApp m;
      m.set_msg_id(static_cast<std::uint32_t>(rng()));
      if (uniform(0, 1)) m.mutable_hw_info()->set_bat_level(static_cast<std::uint32_t>(uniform(0, 100)));
      if (uniform(0, 1)) {
        auto* sample = m.mutable_eeg()->mutable_data()->mutable_sample_1();
        sample->set_timestamp(static_cast<std::uint32_t>(rng()));
        Bytes payload(static_cast<std::size_t>(uniform(0, 300)));
        for (auto& b : payload) b = static_cast<std::uint8_t>(uniform(0, 255));
        sample->set_data(payload.data(), payload.size());
      }
      expected.push_back(to_json(ProtoMessage(m)).value());
      Bytes frame = zento_frame(0, 2, encode(zento_proto::MainApp(m)));

      switch (uniform(0, 3)) {
        case 0: {  // garbage without any 'T', so it never forms a prefix
          Bytes garbage(static_cast<std::size_t>(uniform(1, 40)));
          for (auto& b : garbage) {
            b = static_cast<std::uint8_t>(uniform(0, 255));
            if (b == 'T') b = 0;
          }
          stream.insert(stream.end(), garbage.begin(), garbage.end());
          break;
        }
        case 1: {  // the same frame with one body or CRC byte changed
          Bytes corrupt = frame;
          corrupt[static_cast<std::size_t>(uniform(11, static_cast<int>(corrupt.size()) - 1))] ^=
              static_cast<std::uint8_t>(uniform(1, 255));
          stream.insert(stream.end(), corrupt.begin(), corrupt.end());
          break;
        }
        case 2:  // a frame cut short after its prefix
          stream.insert(stream.end(), frame.begin(), frame.begin() + uniform(6, static_cast<int>(frame.size()) - 1));
          break;
        default: break;
      }
      stream.insert(stream.end(), frame.begin(), frame.end());
    }
    // A frame cut short at the very end could hold back the frames inside its claimed length;
    // filler lets it complete and fail its CRC.
    stream.insert(stream.end(), 70000, 0);

    MessageParser parser("dev", MsgType::Zento);
    auto rx = parser.subscribe();
    for (std::size_t pos = 0; pos < stream.size();) {
      std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(uniform(1, 4096)), stream.size() - pos);
      parser.receive_data(std::span(stream).subspan(pos, n));
      pos += n;
    }
    std::vector<std::string> got;
    for (auto item = rx.try_recv(); item.ok(); item = rx.try_recv()) got.push_back(to_json(item->message).value());
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
}  // namespace zento::proto

// The hand-written frames of tests/vectors/frames.txt against the builders and the parser.
#include "proto/frame_builder.h"
#include "proto/json_writer.h"
#include "proto/msg_id.h"
#include "proto/msg_parser.h"
#include "proto/wire_encoder.h"
#include "support/capture_logger.h"
#include "support/frames.h"
#include "support/vectors.h"

#include <gtest/gtest.h>

namespace zento::proto {
namespace {

using testing::golden;
using testing::golden_vectors;
using zento::testing::CaptureLogger;

// Tries MsgType values 0 to 16 and matches on msg_type_name. An unknown name records a failure and
// returns Tarvel, so the loop keeps going.
MsgType type_named(const std::string& name) {
  for (int v = 0; v <= 16; ++v) {
    auto type = msg_type_from_value(v);
    if (type && msg_type_name(*type) == name) return *type;
  }
  ADD_FAILURE() << "unknown MsgType " << name;
  return MsgType::Tarvel;
}

// True when any captured record, of any level or target, contains the text anywhere in its
// message.
bool logged(const std::string& text) {
  for (const auto& r : CaptureLogger::instance().records()) {
    if (r.message.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(GoldenVectors, EachFrameDecodesToItsJsonOrIsRefusedWithItsError) {
  // A floor on the count, so an empty or truncated vector file cannot pass without checking
  // anything.
  ASSERT_GE(golden_vectors().size(), 19u);
  for (const auto& v : golden_vectors()) {
    SCOPED_TRACE(v.name);
    CaptureLogger::instance().clear();
    // Each vector is read by a parser of the header variant its type names. The logger is cleared
    // just before, so logged sees only this vector's records.
    MessageParser parser("dev-1", type_named(v.type));
    auto rx = parser.subscribe();
    parser.receive_data(v.frame);
    auto got = rx.try_recv();
    if (v.type == "Zento") {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(got->device_id, "dev-1");
      EXPECT_EQ(to_json(got->message).value(), v.expect);
      // Re-encoding the decoded message gives the body back.
      std::unique_ptr<google::protobuf::Message> copy(got->message.message().New());
      copy->CopyFrom(got->message.message());
      // The body is the frame minus the 11-byte header and the 2-byte CRC. Matching it byte for
      // byte requires each vector to use the encoder's field order.
      std::vector<std::uint8_t> body(v.frame.begin() + 11, v.frame.end() - 2);
      EXPECT_EQ(encode(std::move(*copy)), body);
    } else {
      EXPECT_FALSE(got.ok());
      EXPECT_TRUE(logged(v.expect)) << v.expect;
    }
    // Whether accepted or refused, each vector must be consumed whole, leaving nothing buffered.
    EXPECT_TRUE(parser.buffered().empty());
  }
}

TEST(GoldenVectors, EncodersBuildThePlainCommands) {
  zento_proto::AppMain stop;
  stop.set_msg_id(1);
  stop.mutable_eeg()->mutable_enable()->set_value(false);
  auto stop_frame = encode_app_to_mcu(stop);
  ASSERT_TRUE(stop_frame.ok());
  EXPECT_EQ(stop_frame->msg_id, 1u);
  EXPECT_EQ(stop_frame->frame, golden("stop_eeg_id1").frame);
  // The stop-EEG frame spelled out in full.
  EXPECT_EQ(stop_frame->frame, testing::hex("54 4C 56 4E 02 0B 06 00 02 00 00 08 01 1A 02 32 00 C8 64"));

  zento_proto::AppBle info;
  info.set_msg_id(9);
  info.mutable_device_info_req()->set_value(true);
  EXPECT_EQ(encode_app_to_ble(info)->frame, golden("device_info_req_id9").frame);

  zento_proto::AppBle wifi;
  wifi.set_msg_id(7);
  wifi.mutable_wifi_config()->mutable_band_40mhz()->set_value(1);
  auto* wpa = wifi.mutable_wifi_config()->mutable_wpa_config();
  wpa->set_security(zento_proto::SECURITY_WPA2_MIXED_PSK);
  wpa->set_ssid("lab");
  wpa->set_password("p\"w");
  auto wifi_frame = encode_app_to_ble(wifi);
  EXPECT_EQ(wifi_frame->msg_id, 7u);
  EXPECT_EQ(wifi_frame->frame, golden("wifi_config_id7").frame);
}

}  // namespace
}  // namespace zento::proto

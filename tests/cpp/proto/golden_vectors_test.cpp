// The hand-written frames of tests/vectors/frames.txt against the builders and the parser.
#include "proto/command_builders.h"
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

MsgType type_named(const std::string& name) {
  for (int v = 0; v <= 16; ++v) {
    auto type = msg_type_from_value(v);
    if (type && msg_type_name(*type) == name) return *type;
  }
  ADD_FAILURE() << "unknown MsgType " << name;
  return MsgType::Tarvel;
}

bool logged(const std::string& text) {
  for (const auto& r : CaptureLogger::instance().records()) {
    if (r.message.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(GoldenVectors, EachFrameDecodesToItsJsonOrIsRefusedWithItsError) {
  ASSERT_GE(golden_vectors().size(), 19u);
  for (const auto& v : golden_vectors()) {
    SCOPED_TRACE(v.name);
    CaptureLogger::instance().clear();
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
      std::vector<std::uint8_t> body(v.frame.begin() + 11, v.frame.end() - 2);
      EXPECT_EQ(encode(std::move(*copy)), body);
    } else {
      EXPECT_FALSE(got.ok());
      EXPECT_TRUE(logged(v.expect)) << v.expect;
    }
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

TEST(GoldenVectors, LeadOffPairIsStopThenStartWithTheSecondId) {
  MSG_ID_COUNTER.store(20);
  auto pair = build_leadoff_commands(zento_proto::CHIP_1, zento_proto::AC_31P2HZ, zento_proto::CUR_6nA);
  ASSERT_TRUE(pair.ok());
  EXPECT_EQ(pair->msg_id, 21u);
  EXPECT_EQ(pair->frame, testing::join({golden("leadoff_stop_id20").frame, golden("leadoff_start_id21").frame}));
  EXPECT_EQ(MSG_ID_COUNTER.load(), 22u);
}

TEST(GoldenVectors, FirmwareUpdateStartsForBothTargets) {
  std::vector<std::uint8_t> image(2048, 0x5A);
  for (int i = 0; i < 40; ++i) image[i] = static_cast<std::uint8_t>(0xA0 + i);
  std::vector<std::vector<std::uint8_t>> written;
  FrameWriter writer = [&](std::vector<std::uint8_t> frame) { written.push_back(std::move(frame)); };

  MSG_ID_COUNTER.store(30);
  ASSERT_TRUE(build_ota_config_command(UpdateTarget::Mcu, 2048, image, "", "", writer).ok());
  ASSERT_TRUE(build_ota_config_command(UpdateTarget::Ble, 2048, image, "0123456789abcdef0123456789abcdef",
                                       "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", writer)
                  .ok());
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0], golden("ota_start_mcu_id30").frame);
  EXPECT_EQ(written[1], golden("ota_start_ble_id31").frame);
}

}  // namespace
}  // namespace zento::proto

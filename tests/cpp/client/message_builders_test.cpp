// The builders of more than a plain message against the hand-written frames of tests/vectors.
#include "client/ble_module_messages.h"
#include "client/firmware_update_messages.h"
#include "client/leadoff_messages.h"
#include "proto/msg_id.h"
#include "support/frames.h"
#include "support/vectors.h"

#include <gtest/gtest.h>

namespace zento::client {
namespace {

using proto::MSG_ID_COUNTER;
using proto::testing::golden;

TEST(LeadOffCommands, StopThenStartWithTheSecondId) {
  MSG_ID_COUNTER.store(20);
  // The pair draws two ids, 20 for the stop frame and 21 for the start frame, and reports 21.
  auto pair = build_leadoff_commands(zento_proto::CHIP_1, zento_proto::AC_31P2HZ, zento_proto::CUR_6nA);
  EXPECT_EQ(pair.msg_id, 21u);
  EXPECT_EQ(pair.frame,
            proto::testing::join({golden("leadoff_stop_id20").frame, golden("leadoff_start_id21").frame}));
  EXPECT_EQ(MSG_ID_COUNTER.load(), 22u);
}

TEST(BleModuleMessages, DrawTheNextIdAndFrameForTheBleModule) {
  MSG_ID_COUNTER.store(7);
  // The password contains a double quote, which the golden frame must match byte for byte.
  auto wifi = proto::encode_app_to_ble(wifi_config(true, zento_proto::SECURITY_WPA2_MIXED_PSK, "lab", "p\"w"));
  // Resetting the counter between builds pins each frame's id regardless of the other build.
  MSG_ID_COUNTER.store(9);
  auto info = proto::encode_app_to_ble(ble_device_info_req());
  ASSERT_TRUE(wifi.ok() && info.ok());
  EXPECT_EQ(wifi->msg_id, 7u);
  EXPECT_EQ(wifi->frame, golden("wifi_config_id7").frame);
  EXPECT_EQ(info->msg_id, 9u);
  EXPECT_EQ(info->frame, golden("device_info_req_id9").frame);
  EXPECT_EQ(MSG_ID_COUNTER.load(), 10u);
}

TEST(FirmwareUpdateStart, ForBothTargets) {
  std::vector<std::uint8_t> image(2048, 0x5A);
  // The first 40 bytes, 0xA0 through 0xC7, stand apart from the 0x5A filler; 40 is the length the
  // MCU start requires, as the next test shows.
  for (int i = 0; i < 40; ++i) image[i] = static_cast<std::uint8_t>(0xA0 + i);

  MSG_ID_COUNTER.store(30);
  auto mcu = build_ota_config_command(UpdateTarget::Mcu, 2048, image, "", "");
  auto ble = build_ota_config_command(UpdateTarget::Ble, 2048, image, "0123456789abcdef0123456789abcdef",
                                      "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
  ASSERT_TRUE(mcu.ok() && ble.ok());
  EXPECT_EQ(mcu->msg_id, 30u);
  EXPECT_EQ(mcu->frame, golden("ota_start_mcu_id30").frame);
  // Building the MCU command drew 30, so the BLE command gets 31.
  EXPECT_EQ(ble->msg_id, 31u);
  EXPECT_EQ(ble->frame, golden("ota_start_ble_id31").frame);
}

TEST(FirmwareUpdateStart, TheMcuNeedsFortyImageBytesTheBleModuleNone) {
  std::vector<std::uint8_t> image(39, 1);
  auto mcu = build_ota_config_command(UpdateTarget::Mcu, 39, image, "", "");
  ASSERT_FALSE(mcu.ok());
  EXPECT_EQ(mcu.error().to_string(), "desc length must be 40 bytes");
  // The BLE start needs no such bytes, so 39 of them pass, even with one-character strings in the
  // last two arguments.
  EXPECT_TRUE(build_ota_config_command(UpdateTarget::Ble, 39, image, "m", "s").ok());
}

}  // namespace
}  // namespace zento::client

// CRC, frame layout, the message-id counter and the encoders' logs.
#include "proto/crc16.h"
#include "proto/frame_builder.h"
#include "proto/msg_id.h"
#include "support/capture_logger.h"
#include "support/frames.h"

#include <gtest/gtest.h>

#include <string_view>

namespace zento::proto {
namespace {

using testing::hex;
using zento::testing::CaptureLogger;

// The encoders' Info records are captured under this target, and filtering on it keeps other
// components' records out of the comparisons below.
constexpr std::string_view kEncoderTarget = "zento_sdk::proto::zento::msg_builder::zento_msg_builder";

// Returns the captured Info messages for the encoder target. Each test clears the logger first and
// compares the result as an ordered list, so only that test's records count.
std::vector<std::string> info_records() {
  return CaptureLogger::instance().messages(log::Level::Info, kEncoderTarget);
}

// The definition, bit by bit: the oracle for the table-driven form.
std::uint16_t crc16_bitwise(std::span<const std::uint8_t> bytes) {
  // Reflected CRC-16 with polynomial 0xA001, start value 0xFFFF and no final XOR. Each byte is
  // XORed into the low byte, then shifted out one bit at a time.
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

TEST(Crc16Modbus, CheckValueAndEveryLength) {
  const std::string_view check = "123456789";
  // 0x4B37 is the well-known CRC-16/MODBUS check value for the nine ASCII digits.
  EXPECT_EQ(crc16_modbus({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}), 0x4B37);
  // With no bytes and no final XOR, the start value comes back unchanged.
  EXPECT_EQ(crc16_modbus({}), 0xFFFF);
  std::vector<std::uint8_t> data(300);
  std::uint32_t x = 12345;
  // A fixed linear congruential sequence that takes bits 16 to 23 of each state, so every run
  // checks the same 300 bytes.
  for (auto& b : data) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
  // Every prefix length from 0 to 300 is compared, and the streamed length names the first one
  // that disagrees.
  for (std::size_t n = 0; n <= data.size(); ++n) {
    ASSERT_EQ(crc16_modbus(std::span(data).first(n)), crc16_bitwise(std::span(data).first(n))) << n;
  }
}

TEST(BuildFrame, LayoutAndLengthLimit) {
  // An empty payload gives an 11-byte header plus a 2-byte CRC. The length field at indices 6 and
  // 7 is 00 00, and the second argument lands at index 9.
  auto empty = build_frame({}, 0);
  ASSERT_TRUE(empty.ok());
  ASSERT_EQ(empty->size(), 13u);
  EXPECT_EQ(std::vector<std::uint8_t>(empty->begin(), empty->begin() + 11),
            hex("54 4C 56 4E 02 0B 00 00 02 00 00"));
  // The CRC covers the header (and the payload, empty here) and is stored low byte first, at index
  // 11 then 12.
  EXPECT_EQ(crc16_modbus(std::span(*empty).first(11)), (*empty)[11] | (*empty)[12] << 8);

  // 65535 is the largest length the 16-bit length field can hold, so bytes 6 and 7 are both 0xFF.
  std::vector<std::uint8_t> largest(65535, 0xAB);
  auto big = build_frame(largest, 1);
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->size(), 65535u + 13);
  EXPECT_EQ((*big)[6], 0xFF);
  EXPECT_EQ((*big)[7], 0xFF);
  EXPECT_EQ((*big)[9], 1);

  // One more byte makes 65536, which would need a 17th bit, so it is refused with PayloadTooLong.
  largest.push_back(0xAB);
  auto refused = build_frame(largest, 1);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, BuildError::Kind::PayloadTooLong);
  EXPECT_EQ(refused.error().to_string(), "payload of 65536 bytes exceeds the frame limit of 65535 bytes");

  // The encoders refuse such a payload too rather than wrap the length field.
  zento_proto::AppBle huge;
  // A 70000-byte model string pushes the encoded AppBle past 65535 bytes.
  huge.mutable_device_info()->set_model(std::string(70000, 'm'));
  EXPECT_FALSE(encode_app_to_ble(huge).ok());
}

TEST(MsgIdCounter, ConsecutiveIdsAndWrap) {
  // next_msg_id returns the counter and then advances it. The counter is process-wide, and this
  // test leaves it at 2.
  std::uint32_t a = next_msg_id();
  EXPECT_EQ(next_msg_id(), a + 1);
  // Storing the maximum directly shows the wrap: 4294967295 is handed out, then 0, then 1.
  MSG_ID_COUNTER.store(4294967295u);
  EXPECT_EQ(next_msg_id(), 4294967295u);
  EXPECT_EQ(next_msg_id(), 0u);
  EXPECT_EQ(next_msg_id(), 1u);
}

TEST(Encoders, InfoRecordUnlessTheMessageCarriesImageData) {
  CaptureLogger::instance().clear();
  zento_proto::AppMain plain;
  plain.set_msg_id(5);
  plain.mutable_eeg()->mutable_enable()->set_value(false);
  auto first = encode_app_to_mcu(plain);
  auto second = encode_app_to_mcu(plain);
  // The message carries its own msg_id, so encoding it twice gives identical bytes, and each call
  // logs a record.
  EXPECT_EQ(first->frame, second->frame);

  zento_proto::AppMain reboot;
  reboot.set_msg_id(6);
  reboot.mutable_ota_cfg()->set_cmd(zento_proto::OtaConfig::OTA_REBOOT);
  ASSERT_TRUE(encode_app_to_mcu(reboot).ok());

  zento_proto::AppMain chunk;
  chunk.set_msg_id(7);
  chunk.mutable_ota_cfg()->mutable_ota_data()->set_data("image");
  ASSERT_TRUE(encode_app_to_mcu(chunk).ok());

  zento_proto::AppBle ble_chunk;
  ble_chunk.mutable_ota_cfg()->mutable_ota_data()->set_offset(180);
  ASSERT_TRUE(encode_app_to_ble(ble_chunk).ok());

  // The two OTA data messages, one per encoder, leave no Info record. A false enable value is not
  // written, so enable renders as an empty object.
  EXPECT_EQ(info_records(), (std::vector<std::string>{
                                "encode_app_to_mcu: {\"msgId\":5,\"eeg\":{\"enable\":{}}}",
                                "encode_app_to_mcu: {\"msgId\":5,\"eeg\":{\"enable\":{}}}",
                                "encode_app_to_mcu: {\"msgId\":6,\"otaCfg\":{\"cmd\":\"OTA_REBOOT\"}}",
                            }));
}

TEST(Encoders, InfoRecordMasksThePassPhraseAndShowsEmptyTextWhenUnrenderable) {
  CaptureLogger::instance().clear();
  zento_proto::AppBle wifi;
  wifi.set_msg_id(3);
  auto* wpa = wifi.mutable_wifi_config()->mutable_wpa_config();
  wpa->set_ssid("home");
  wpa->set_password("hunter2");
  auto framed = encode_app_to_ble(wifi);
  ASSERT_TRUE(framed.ok());
  // The frame carries the pass phrase as it is.
  std::string frame_text(framed->frame.begin(), framed->frame.end());
  // The frame holds raw protobuf bytes, so the pass phrase appears in it verbatim; only the log
  // rendering masks it.
  EXPECT_NE(frame_text.find("hunter2"), std::string::npos);

  zento_proto::AppMain bad;
  bad.mutable_eeg()->set_mode(static_cast<zento_proto::EegMode>(9));
  // Enum number 9 is not a named value, yet it still encodes. Only the JSON rendering fails, which
  // leaves empty text after the prefix in the record.
  EXPECT_TRUE(encode_app_to_mcu(bad).ok());

  EXPECT_EQ(info_records(), (std::vector<std::string>{
                                "encode_app_to_ble: {\"msgId\":3,\"wifiConfig\":{\"wpaConfig\":{\"ssid\":\"home\","
                                "\"password\":\"******\"}}}",
                                "encode_app_to_mcu: ",
                            }));
}

}  // namespace
}  // namespace zento::proto

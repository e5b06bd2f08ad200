// Decoding rules and the decode-failure table.
#include "proto/generated/zento_proto.pb.h"
#include "proto/wire_decoder.h"
#include "proto/wire_encoder.h"
#include "support/frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace zento::proto {
namespace {

using testing::hex;
using Stack = std::vector<std::pair<std::string_view, std::string_view>>;

// Builds the long runs of group tags. A count of zero or less gives an empty string.
std::string repeat(const std::string& unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

// One row of the failure table. The decoder is erased to a void result, so rows for different
// message types fit in one array. The stack lists the field path innermost first.
struct Failure {
  const char* name;
  std::function<Result<void, DecodeError>(std::span<const std::uint8_t>)> decode;
  std::string body;
  std::string description;
  Stack stack;
};

// Decodes as T and keeps only the error, so the message type drops out of the signature.
template <class T>
Result<void, DecodeError> as(std::span<const std::uint8_t> body) {
  auto r = decode<T>(body);
  if (!r.ok()) return Err{std::move(r).error()};
  return {};
}

// Each constant is a pointer to one instantiation of as, which the std::function in Failure
// stores.
const auto kMainApp = as<zento_proto::MainApp>;
const auto kAppMain = as<zento_proto::AppMain>;
const auto kBleApp = as<zento_proto::BleApp>;

// The stack is empty when decoding fails on a key rather than on a known field's value. This
// covers bad varint keys, wire types 6 and 7, field number 0, unknown fields that run off the end
// and stray end-group tags. The last three rows show the nesting limit. A hundred open groups fail
// once a field is read inside them. A message level such as imu uses up one level of that budget.
TEST(WireDecoder, FailuresCarryTheirDescriptionAndFieldPath) {
  const Failure cases[] = {
      {"body ends inside msg_id", kMainApp, "08 80", "invalid varint", {{"MainApp", "msg_id"}}},
      {"key runs off the end", kMainApp, "80", "invalid varint", {}},
      {"10th varint byte above 1", kMainApp, "08 FF FF FF FF FF FF FF FF FF 02", "invalid varint",
       {{"MainApp", "msg_id"}}},
      {"11-byte varint", kMainApp, "08 80 80 80 80 80 80 80 80 80 80 01", "invalid varint", {{"MainApp", "msg_id"}}},
      {"key above 32 bits", kMainApp, "80 80 80 80 10", "invalid key value: 4294967296", {}},
      {"wire type 6", kMainApp, "0E", "invalid wire type value: 6", {}},
      {"wire type 7", kMainApp, "0F 00", "invalid wire type value: 7", {}},
      {"field number 0", kMainApp, "02 00", "invalid tag value: 0", {}},
      {"msg_id as length-delimited", kMainApp, "0A 00", "invalid wire type: LengthDelimited (expected Varint)",
       {{"MainApp", "msg_id"}}},
      {"message field as varint", kMainApp, "18 01", "invalid wire type: Varint (expected LengthDelimited)",
       {{"MainApp", "eeg"}}},
      {"known field as end group", kMainApp, "0C", "invalid wire type: EndGroup (expected Varint)",
       {{"MainApp", "msg_id"}}},
      {"float as varint, four levels deep", kAppMain, "22 08 12 06 2A 04 0A 02 08 01",
       "invalid wire type: Varint (expected ThirtyTwoBit)",
       {{"Xyz", "x"}, {"ImuCalibrationConfig", "acc"}, {"ImuConfig", "correction"}, {"ImuAcqRequest", "config"},
        {"AppMain", "imu"}}},
      {"short sample data", kMainApp, "1A 06 12 04 0A 02 12 05", "buffer underflow",
       {{"EegSample", "data"}, {"EegData", "sample_1"}, {"EegAcqResponse", "data"}, {"MainApp", "eeg"}}},
      {"imu longer than the body", kMainApp, "22 05 08", "buffer underflow", {{"MainApp", "imu"}}},
      {"short float", kMainApp, "22 07 12 05 12 03 15 00 00", "buffer underflow",
       {{"ImuValue", "cord_x"}, {"ImuData", "accel"}, {"ImuAcqResponse", "data"}, {"MainApp", "imu"}}},
      {"unknown length-delimited past the end", kMainApp, "4A 05 00", "buffer underflow", {}},
      {"unknown fixed64 past the end", kMainApp, "49 00 00 00", "buffer underflow", {}},
      {"nested fields run past their length", kMainApp, "3A 01 08 57", "delimited length exceeded",
       {{"MainApp", "hw_info"}}},
      {"ssid not UTF-8", kBleApp, "22 06 12 04 12 02 FF FE", "invalid string value: data is not UTF-8 encoded",
       {{"WpaConfig", "ssid"}, {"WiFiConfig", "wpa_config"}, {"BleApp", "wifi_config"}}},
      {"surrogate in a string", kBleApp, "1A 05 0A 03 ED A0 80", "invalid string value: data is not UTF-8 encoded",
       {{"DeviceInfo", "model"}, {"BleApp", "device_info"}}},
      {"end group without start", kMainApp, "4C", "unexpected end group tag", {}},
      {"end group of another field", kMainApp, "4B 54", "unexpected end group tag", {}},
      {"101 nested groups", kMainApp, repeat("4B ", 101), "recursion limit reached", {}},
      {"a field inside 100 nested groups", kMainApp, repeat("4B ", 100) + "48 00", "recursion limit reached", {}},
      {"group budget shrinks with message depth", kMainApp, "22 64 " + repeat("4B ", 100), "recursion limit reached",
       {{"MainApp", "imu"}}},
  };
  for (const Failure& c : cases) {
    SCOPED_TRACE(c.name);
    // Each body is parsed from hex text, so a malformed token throws before decoding starts.
    auto body = hex(c.body);
    auto r = c.decode(body);
    // An unexpected success ends the test here, so the remaining rows are not checked.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().description, c.description);
    // The path must match element for element, in order, including its length.
    EXPECT_EQ(r.error().stack, c.stack);
  }
}

// debug() quotes the description and prints the stack as a list of quoted pairs, innermost first.
// An empty stack prints as [].
TEST(WireDecoder, DebugTextOfADecodeError) {
  auto r = decode<zento_proto::MainApp>(hex("1A 06 12 04 0A 02 12 05"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().debug(),
            "DecodeError { description: \"buffer underflow\", stack: [(\"EegSample\", \"data\"), (\"EegData\", "
            "\"sample_1\"), (\"EegAcqResponse\", \"data\"), (\"MainApp\", \"eeg\")] }");
  EXPECT_EQ(decode<zento_proto::MainApp>(hex("80")).error().debug(),
            "DecodeError { description: \"invalid varint\", stack: [] }");
}

TEST(WireDecoder, EmptyBodyIsTheDefaultMessage) {
  // A zero-length span is accepted. It gives a message with every field at its default and nothing
  // present.
  auto r = decode<zento_proto::MainApp>({});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->msg_id(), 0u);
  EXPECT_FALSE(r->has_eeg());
  EXPECT_EQ(r->ByteSizeLong(), 0u);
}

TEST(WireDecoder, UnknownFieldsAreSkippedAndNotKept) {
  // AppMain field 2; MainApp field 9 as varint, fixed64, delimited, group (with nesting) and fixed32.
  auto app = decode<zento_proto::AppMain>(hex("10 05 08 03"));
  ASSERT_TRUE(app.ok());
  EXPECT_EQ(app->msg_id(), 3u);
  // Re-encoding shows the unknown field 2 was dropped, leaving only msg_id.
  EXPECT_EQ(encode(std::move(*app)), hex("08 03"));

  auto main = decode<zento_proto::MainApp>(
      hex("48 96 01 49 01 02 03 04 05 06 07 08 4A 02 AA BB 4B 08 01 53 54 4C 4D 01 02 03 04 08 2A"));
  ASSERT_TRUE(main.ok());
  EXPECT_EQ(main->msg_id(), 42u);
  EXPECT_TRUE(main->GetReflection()->GetUnknownFields(*main).empty());

  // Field 1 of ImuValue is not defined either.
  auto value = decode<zento_proto::ImuValue>(hex("08 07 28 02"));
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value->type(), zento_proto::CALIBRATED_DATA);

  // 100 nested, closed groups are still within the budget.
  EXPECT_TRUE(decode<zento_proto::MainApp>(hex(repeat("4B ", 100) + repeat("4C ", 100))).ok());
}

TEST(WireDecoder, ValueRules) {
  // Unknown enum numbers are kept, also negative ones.
  auto ble = decode<zento_proto::BleApp>(hex("10 07"));
  ASSERT_TRUE(ble.ok());
  EXPECT_EQ(static_cast<int>(ble->error()), 7);
  auto ota = decode<zento_proto::MainApp>(hex("2A 0B 08 FF FF FF FF FF FF FF FF FF 01"));
  ASSERT_TRUE(ota.ok());
  // The negative enum arrives as a ten-byte varint and is kept as -1.
  EXPECT_EQ(static_cast<int>(ota->ota_resp().state()), -1);

  // A 10-byte varint ending in 01 decodes and is cut to the field's 32 bits.
  auto wide = decode<zento_proto::MainApp>(hex("08 FF FF FF FF FF FF FF FF FF 01"));
  ASSERT_TRUE(wide.ok());
  // Bits above 32 are dropped, leaving all ones.
  EXPECT_EQ(wide->msg_id(), 0xFFFFFFFFu);
  // A key may be padded, as long as it fits 32 bits.
  EXPECT_EQ(decode<zento_proto::MainApp>(hex("88 80 80 80 00 05"))->msg_id(), 5u);

  // The last scalar wins; any non-zero varint is true.
  EXPECT_EQ(decode<zento_proto::MainApp>(hex("08 01 08 02"))->msg_id(), 2u);
  // Value 2, not just 1, reads as true.
  EXPECT_TRUE(decode<zento_proto::OtaData>(hex("18 02"))->finished());

  // A repeated message field merges into the first.
  auto merged = decode<zento_proto::MainApp>(hex("1A 04 0A 02 08 01 1A 02 20 01"));
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(merged->eeg().config().freq(), zento_proto::EEG_SR_250Hz);
  EXPECT_EQ(merged->eeg().mode(), zento_proto::EEG_MODE_NORMAL);

  // A present BoolValue false stays present.
  auto stop = decode<zento_proto::AppMain>(hex("08 01 1A 02 32 00"));
  ASSERT_TRUE(stop.ok());
  // Presence is kept even though the wrapped value is the default.
  EXPECT_TRUE(stop->eeg().has_enable());
  EXPECT_FALSE(stop->eeg().enable().value());

  // Floats are little-endian; NaN survives.
  auto xyz = decode<zento_proto::Xyz>(hex("0D 00 00 C0 3F 15 00 00 C0 7F"));
  ASSERT_TRUE(xyz.ok());
  // 1.5 is exactly representable, so comparing for equality is sound.
  EXPECT_EQ(xyz->x(), 1.5f);
  EXPECT_TRUE(std::isnan(xyz->y()));
}

// Presence decides what the encoder writes. Set message fields are written even when empty or
// holding only defaults. Scalars equal to zero are left out.
TEST(WireEncoder, FollowsTheProtocolRules) {
  zento_proto::AppMain m;
  m.set_msg_id(5);
  m.mutable_eeg()->mutable_enable()->set_value(false);
  // The false BoolValue still goes out as an empty nested message, two bytes after its key.
  EXPECT_EQ(encode(zento_proto::AppMain(m)), hex("08 05 1A 02 32 00"));

  // Present empty message, negative zero left out, NaN written, negative enum in ten bytes.
  zento_proto::AppMain imu;
  auto* config = imu.mutable_imu()->mutable_config();
  config->set_acc_coefficient(-0.0f);
  config->set_gyro_coefficient(std::nanf(""));
  config->mutable_correction()->mutable_acc()->set_x(-0.0f);
  config->set_freq(static_cast<zento_proto::ImuSr>(-1));
  EXPECT_EQ(encode(std::move(imu)),
            hex("22 16 12 14 08 FF FF FF FF FF FF FF FF FF 01 2A 02 0A 00 3D 00 00 C0 7F"));

  zento_proto::AppBle wrapped;
  // A wrapper holding 0 and an empty message set through its mutable accessor are both written as
  // zero-length fields.
  wrapped.mutable_wifi_config()->mutable_band_40mhz()->set_value(0);
  wrapped.mutable_device_info_req();
  EXPECT_EQ(encode(std::move(wrapped)), hex("22 02 0A 00 32 00"));
}

}  // namespace
}  // namespace zento::proto

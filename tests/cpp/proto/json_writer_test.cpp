// The JSON form, byte for byte.
#include "proto/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zento::proto {
namespace {

// Expects success. On failure it returns empty text, so the comparison that follows reports a
// readable mismatch.
std::string json(const google::protobuf::Message& m, Secrets secrets = Secrets::Shown) {
  auto r = to_json(m, secrets);
  EXPECT_TRUE(r.ok());
  return r.ok() ? r.value() : std::string();
}

// Only cord_x is set, so the whole output is the one field.
std::string cord_x(float v) {
  zento_proto::ImuValue value;
  value.set_cord_x(v);
  return json(value);
}

TEST(JsonWriter, FloatLayout) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {250.0f, "250.0"},
      {0.1f, "0.1"},
      {-2.5f, "-2.5"},
      {1e-6f, "0.000001"},
      {1.5e-6f, "0.0000015"},
      {1e-7f, "1e-7"},
      {1.25e-7f, "1.25e-7"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {1.5e13f, "1.5e+13"},
      {123456.79f, "123456.79"},
      {16777216.0f, "16777216.0"},
      {3.4028235e38f, "3.4028235e+38"},
      {-3.4028235e38f, "-3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {1.0f / 3.0f, "0.33333334"},
  };
  // The shortest digits that read back as the same float are used, for example 0.1f gives "0.1".
  // Fixed notation with a trailing ".0" covers 1e-6 up to 1e12. Smaller or larger values use an
  // exponent such as 1e-7 or 1e+13.
  for (const auto& c : cases) {
    EXPECT_EQ(cord_x(c.value), std::string("{\"cordX\":") + c.text + "}") << c.text;
  }
  // NaN and both infinities have no JSON number form and render as null.
  EXPECT_EQ(cord_x(std::nanf("")), "{\"cordX\":null}");
  EXPECT_EQ(cord_x(std::numeric_limits<float>::infinity()), "{\"cordX\":null}");
  EXPECT_EQ(cord_x(-std::numeric_limits<float>::infinity()), "{\"cordX\":null}");
  // Negative zero is left out just like positive zero, so a zero value's sign never reaches the
  // text.
  EXPECT_EQ(cord_x(-0.0f), "{}");
  EXPECT_EQ(cord_x(0.0f), "{}");

  zento_proto::Xyz xyz;
  xyz.set_x(1.5f);
  xyz.set_z(-0.25f);
  // Unset y is left out, and only the set fields appear.
  EXPECT_EQ(json(xyz), "{\"x\":1.5,\"z\":-0.25}");
}

TEST(JsonWriter, StringEscapes) {
  zento_proto::WpaConfig wpa;
  wpa.set_ssid(std::string("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f") + "é");
  wpa.set_password("p\"\né");
  EXPECT_EQ(json(wpa), "{\"ssid\":\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa9\",\"password\":\"p\\\"\\n\xc3\xa9\"}");
  // Log renderings mask the pass phrase and nothing else.
  EXPECT_EQ(json(wpa, Secrets::Masked),
            "{\"ssid\":\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa9\",\"password\":\"******\"}");
  wpa.clear_password();
  // Masking never adds a field: an absent pass phrase stays absent.
  EXPECT_EQ(json(wpa, Secrets::Masked).find("password"), std::string::npos);
}

// Bytes use standard base64 with + and / and with padding. 6 bytes give 8 characters, 2 bytes give
// three characters plus "=", and 1 byte gives two plus "==".
TEST(JsonWriter, BytesAsPaddedBase64) {
  zento_proto::DeviceInfo info;
  EXPECT_EQ(json(info), "{}");
  info.set_mac(std::string("\x01\x02\x03\x04\x05\x06", 6));
  EXPECT_EQ(json(info), "{\"mac\":\"AQIDBAUG\"}");
  info.set_mac(std::string("\xfb\xff", 2));
  EXPECT_EQ(json(info), "{\"mac\":\"+/8=\"}");
  info.set_mac(std::string("\xff", 1));
  EXPECT_EQ(json(info), "{\"mac\":\"/w==\"}");

  zento_proto::EegSample sample;
  sample.set_data(std::string(108, '\x7f'));
  std::string text = json(sample);
  const std::string head = "{\"data\":\"";
  // 108 bytes are 36 groups of three, so 144 characters, plus the closing quote and brace. Three
  // 0x7F bytes encode as "f39/".
  ASSERT_EQ(text.size(), head.size() + 144 + 2);
  EXPECT_EQ(text.substr(head.size(), 4), "f39/");
}

// A sub-message that exists renders as {} even with no fields set. A wrapper holding 0 or false
// shows as {}, and uint32 max prints unsigned.
TEST(JsonWriter, PresenceAndWrappers) {
  zento_proto::WiFiConfig wifi;
  EXPECT_EQ(json(wifi), "{}");
  wifi.mutable_band_40mhz();
  EXPECT_EQ(json(wifi), "{\"band40mhz\":{}}");
  wifi.mutable_band_40mhz()->set_value(1);
  EXPECT_EQ(json(wifi), "{\"band40mhz\":{\"value\":1}}");

  zento_proto::OtaData data;
  EXPECT_EQ(json(data), "{}");
  data.set_finished(true);
  data.set_offset(4294967295u);
  EXPECT_EQ(json(data), "{\"offset\":4294967295,\"finished\":true}");

  zento_proto::AppMain app;
  app.set_msg_id(5);
  app.mutable_eeg()->mutable_enable()->set_value(false);
  app.mutable_imu();
  EXPECT_EQ(json(app), "{\"msgId\":5,\"eeg\":{\"enable\":{}},\"imu\":{}}");
  app.mutable_eeg()->mutable_enable()->set_value(true);
  EXPECT_EQ(json(app), "{\"msgId\":5,\"eeg\":{\"enable\":{\"value\":true}},\"imu\":{}}");

  zento_proto::ImuCalibrationConfig cal;
  cal.mutable_mag_soft_iron_a()->set_y(2.0f);
  EXPECT_EQ(json(cal), "{\"magSoftIronA\":{\"y\":2.0}}");
}

// Each envelope key depends on the message type: MainApp is Mcu2App, BleApp is Ble2App, AppBle is
// App2Ble and AppMain is App2Mcu. Enum values render by name.
TEST(JsonWriter, Envelope) {
  EXPECT_EQ(to_json(ProtoMessage(zento_proto::MainApp())).value(), "{\"Mcu2App\":{}}");
  zento_proto::BleApp ble;
  ble.set_msg_id(2);
  ble.set_wifi_status(zento_proto::BleApp::CONN_SUCCESS);
  EXPECT_EQ(to_json(ProtoMessage(ble)).value(), "{\"Ble2App\":{\"msgId\":2,\"wifiStatus\":\"CONN_SUCCESS\"}}");
  EXPECT_EQ(to_json(ProtoMessage(zento_proto::AppBle())).value(), "{\"App2Ble\":{}}");
  EXPECT_EQ(to_json(ProtoMessage(zento_proto::AppMain())).value(), "{\"App2Mcu\":{}}");
}

// One unnamed enum number anywhere fails the whole text with "Invalid variant N", negative numbers
// included. The error also carries the number, and log_json gives empty text.
TEST(JsonWriter, UnknownEnumNumbersFailTheWholeText) {
  zento_proto::MainApp gain;
  gain.set_msg_id(1);
  gain.mutable_eeg()->mutable_data()->set_gain(static_cast<zento_proto::EegGain>(8));
  auto r = to_json(ProtoMessage(gain));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "Invalid variant 8");
  EXPECT_EQ(log_json(ProtoMessage(gain)), "");

  zento_proto::MainApp err;
  err.set_err(static_cast<zento_proto::ConfigErr>(-1));
  EXPECT_EQ(to_json(err).error().to_string(), "Invalid variant -1");

  zento_proto::OtaConfigResp state;
  state.set_state(static_cast<zento_proto::OtaConfigResp::OtaState>(6));
  EXPECT_EQ(to_json(state).error().number, 6);
}

}  // namespace
}  // namespace zento::proto

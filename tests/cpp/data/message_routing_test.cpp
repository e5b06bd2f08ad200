/*
 * Tests handle_received_message, which takes one decoded device message and sends it to the EEG or
 * IMU buffer, the battery callback, the calibration sample stores, or out as JSON through the
 * message-response hook. The fixture replaces both hooks with DispatchSink's static recorders and
 * clears them in every SetUp, so each test sees only what the router handed over in that test.
 * JSON delivery is checked by polling with eventually, so queued_json first routes a sentinel
 * message, waits for its text, and returns everything recorded before it. The buffers are read
 * directly under their own mutexes. The last test feeds raw frames through a MessageParser after
 * install_data_pipeline.
 */
#include "data/message_routing.h"

#include "data_fixture.h"
#include "device_frame.h"
#include "proto/event_hooks.h"
#include "proto/msg_parser.h"
#include "proto/parse_message.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <mutex>

namespace zento::data {
namespace {

using testing::afe_frame_filled;
using testing::eeg_data_message;
using testing::kFromMcu;
using zento::testing::eventually;
using Level = log::Level;
using zento_proto::MainApp;

// What the two hooks were handed, recorded by functions installed in place of the Python forwarders.
struct DispatchSink {
  // Guards both vectors. The recorders and every test reader lock it, because the tests poll the
  // vectors while the hooks may still be appending.
  std::mutex mutex;
  std::vector<proto::MessageResponse> messages;
  std::vector<proto::ImuRows> imu;

  // A function-local static lets the captureless functions installed as hooks share one sink. It
  // outlives each test, which is why SetUp clears it.
  static DispatchSink& get() {
    static DispatchSink sink;
    return sink;
  }
  static void on_message(proto::MessageResponse item) {
    std::lock_guard lock(get().mutex);
    get().messages.push_back(std::move(item));
  }
  static void on_imu(proto::ImuRows rows) {
    std::lock_guard lock(get().mutex);
    get().imu.push_back(std::move(rows));
  }
};

// No other message routed in these tests uses this id, so its decimal text in a JSON string marks
// the sentinel.
constexpr std::uint32_t kSentinelId = 4'000'000'000u;

class RoutingTest : public testing::DataStateTest {
 protected:
  // The base setup runs first, then the hooks are installed, then the sink is emptied so that
  // records left by earlier tests are not counted.
  void SetUp() override {
    DataStateTest::SetUp();
    proto::MESSAGE_RESPONSE_HOOK->set(DispatchSink::on_message);
    proto::IMU_ROWS_HOOK->set(DispatchSink::on_imu);
    std::lock_guard lock(sink().mutex);
    sink().messages.clear();
    sink().imu.clear();
  }

  static DispatchSink& sink() { return DispatchSink::get(); }

  // Always routes under "dev-1", the device id that queued_json expects on every recorded
  // response.
  static void route(const MainApp& m) { handle_received_message("dev-1", proto::ProtoMessage(m)); }

  // The JSON texts handed over so far, ended by a sentinel routed last.
  static void wait_for_sentinel() {
    // A message that carries only the sentinel id. The tests rely on responses reaching the hook
    // in routing order, so once its id appears in the last JSON text, every earlier text has
    // arrived.
    MainApp sentinel;
    sentinel.set_msg_id(kSentinelId);
    route(sentinel);
    EXPECT_TRUE(eventually([] {
      std::lock_guard lock(sink().mutex);
      // Only the last entry is checked, so the wait ends exactly when the sentinel is the newest
      // record.
      return !sink().messages.empty() && sink().messages.back().json.find("4000000000") != std::string::npos;
    }));
  }

  static std::vector<std::string> queued_json() {
    wait_for_sentinel();
    std::lock_guard lock(sink().mutex);
    std::vector<std::string> texts;
    // The condition i + 1 < size leaves out the final entry, which is the sentinel. On an empty
    // vector it is false at once, without the unsigned wrap that size() - 1 would cause.
    for (std::size_t i = 0; i + 1 < sink().messages.size(); ++i) {
      EXPECT_EQ(sink().messages[i].device_id, "dev-1");
      texts.push_back(sink().messages[i].json);
    }
    // Clearing here stops this sentinel from appearing as a text in the next call.
    sink().messages.clear();
    return texts;
  }

  static std::size_t eeg_buffered() {
    std::lock_guard lock(EEG_BUFFER->mutex);
    return EEG_BUFFER->records.size();
  }
  static std::size_t imu_buffered() {
    std::lock_guard lock(IMU_BUFFER->mutex);
    return IMU_BUFFER->records.size();
  }
};

// The message as the parser hands it on when it arrives from the headset: an EEG data report in
// the headset's form is kept as received and routed from its body.
proto::ProtoMessage received(const MainApp& m) {
  // Serializes the message and parses those bytes with kFromMcu and 2. The result is what the
  // parser produces for bytes received from the headset, which for an EEG report keeps the report
  // body.
  const std::string body = m.SerializeAsString();
  auto decoded = proto::parse_message(kFromMcu, 2, std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  // A failed decode is recorded as a test failure rather than aborting, because this helper must
  // return a value.
  EXPECT_TRUE(decoded.ok());
  return std::move(decoded).value();
}

// Sets accel (1, 2, 3) and mag (7, 8, 9) but no gyro, which is why an IMU row built from it has
// seven values. It returns the data pointer so a caller can add a gyro reading.
zento_proto::ImuData* add_imu(MainApp& m, std::uint32_t timestamp) {
  zento_proto::ImuData* d = m.mutable_imu()->mutable_data();
  d->set_timestamp(timestamp);
  d->mutable_accel()->set_cord_x(1);
  d->mutable_accel()->set_cord_y(2);
  d->mutable_accel()->set_cord_z(3);
  d->mutable_mag()->set_cord_x(7);
  d->mutable_mag()->set_cord_y(8);
  d->mutable_mag()->set_cord_z(9);
  return d;
}

// Each case routes one message into empty buffers and checks EEG records, IMU records and JSON
// texts. For example, four EEG samples of chip 0 give 4 records and no JSON, while hardware info
// gives no records and one JSON text.
TEST_F(RoutingTest, EachKindOfMessageGoesWhereItBelongs) {
  const auto afe = afe_frame_filled(1);
  struct Case {
    const char* name;
    proto::ProtoMessage message;
    std::size_t eeg_records;
    std::size_t imu_records;
    std::vector<std::string> json;
  };
  MainApp ota_with_eeg = eeg_data_message(0, 4, afe);
  ota_with_eeg.mutable_ota_resp()->set_state(zento_proto::OtaConfigResp::DOWNLOADING);
  MainApp hw_info;
  hw_info.set_msg_id(7);
  hw_info.mutable_hw_info()->set_bat_level(80);
  MainApp eeg_and_imu = eeg_data_message(0, 4, afe);
  add_imu(eeg_and_imu, 5);
  MainApp lead_off = eeg_data_message(5, 1, {1, 2, 3}, zento_proto::CHIP_2);
  MainApp imu_config;
  imu_config.mutable_imu()->mutable_config()->set_freq(zento_proto::IMU_SR_50Hz);
  zento_proto::BleApp ble_ota;
  ble_ota.mutable_ota_resp()->set_offset(512);
  zento_proto::BleApp ble_status;
  ble_status.set_msg_id(4);
  ble_status.set_wifi_status(zento_proto::BleApp::CONN_SUCCESS);
  zento_proto::AppMain echoed;
  echoed.set_msg_id(9);
  echoed.mutable_hw_info_req()->set_value(true);

  // The lead-off data of chip 2 is never buffered but goes out as JSON, with or without going
  // through the parser. An OTA reply carrying EEG data and a BLE OTA reply produce nothing. The
  // IMU reading that comes with EEG data is not buffered.
  const Case cases[] = {
      {"firmware-update reply with EEG data", proto::ProtoMessage(ota_with_eeg), 0, 0, {}},
      {"hardware info only", proto::ProtoMessage(hw_info), 0, 0, {R"({"Mcu2App":{"msgId":7,"hwInfo":{"batLevel":80}}})"}},
      {"EEG and IMU together", proto::ProtoMessage(eeg_and_imu), 4, 0, {}},
      {"EEG data of chip 0", proto::ProtoMessage(eeg_data_message(0, 4, afe)), 4, 0, {}},
      {"EEG data of chip 0, as received", received(eeg_data_message(0, 4, afe)), 4, 0, {}},
      {"lead-off data of chip 2", proto::ProtoMessage(lead_off), 0, 0,
       {R"({"Mcu2App":{"eeg":{"data":{"sample1":{"timestamp":5,"data":"AQID"},"leadOffChip":"CHIP_2"}}}})"}},
      {"lead-off data of chip 2, as received", received(lead_off), 0, 0,
       {R"({"Mcu2App":{"eeg":{"data":{"sample1":{"timestamp":5,"data":"AQID"},"leadOffChip":"CHIP_2"}}}})"}},
      {"IMU configuration", proto::ProtoMessage(imu_config), 0, 0, {R"({"Mcu2App":{"imu":{"config":{"freq":"IMU_SR_50Hz"}}}})"}},
      {"BLE module firmware-update reply", proto::ProtoMessage(ble_ota), 0, 0, {}},
      {"BLE module Wi-Fi status", proto::ProtoMessage(ble_status), 0, 0, {R"({"Ble2App":{"msgId":4,"wifiStatus":"CONN_SUCCESS"}})"}},
      {"host command seen on the wire", proto::ProtoMessage(echoed), 0, 0, {R"({"App2Mcu":{"msgId":9,"hwInfoReq":{"value":true}}})"}},
  };
  // Both buffers are emptied before every case so the counts belong to that case alone;
  // queued_json clears the sink in the same way.
  for (const Case& c : cases) {
    empty_eeg_buffer();
    empty_imu_buffer();
    handle_received_message("dev-1", c.message);
    EXPECT_EQ(eeg_buffered(), c.eeg_records) << c.name;
    EXPECT_EQ(imu_buffered(), c.imu_records) << c.name;
    EXPECT_EQ(queued_json(), c.json) << c.name;
  }
  // Only one IMU message is routed here, far fewer than the hundred the IMU-rows test needs before
  // rows reach the IMU hook.
  std::lock_guard lock(sink().mutex);
  EXPECT_TRUE(sink().imu.empty());
}

// A report routed from its body buffers the records its decoded message does, whatever samples
// and fields it leaves out.
TEST_F(RoutingTest, AReportAsReceivedBuffersWhatItsDecodedMessageDoes) {
  const auto afe = afe_frame_filled(3);
  MainApp full = eeg_data_message(40, 4, afe);
  MainApp gap = eeg_data_message(40, 4, afe);
  gap.mutable_eeg()->mutable_data()->clear_sample_2();
  MainApp no_timestamp = eeg_data_message(0, 2, afe);
  no_timestamp.mutable_eeg()->mutable_data()->mutable_sample_2()->clear_timestamp();
  MainApp no_payload = eeg_data_message(7, 3, afe);
  no_payload.mutable_eeg()->mutable_data()->mutable_sample_3()->clear_data();
  MainApp with_fields = eeg_data_message(9, 4, afe);
  with_fields.set_msg_id(12);
  with_fields.mutable_eeg()->mutable_data()->set_freq(zento_proto::EEG_SR_500Hz);
  with_fields.mutable_eeg()->mutable_data()->set_gain(zento_proto::EEG_GAIN_6);

  // Empties the buffer, routes the message, and copies each record's sequence number and payload
  // bytes, so that two routings can be compared by value.
  auto buffered_after = [](const proto::ProtoMessage& message) {
    empty_eeg_buffer();
    handle_received_message("dev-1", message);
    std::lock_guard lock(EEG_BUFFER->mutex);
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> records;
    for (const EegRecord& r : EEG_BUFFER->records) {
      records.emplace_back(r.sequence_number, std::vector<std::uint8_t>(r.payload.bytes().begin(), r.payload.bytes().end()));
    }
    return records;
  };
  // The variants are a full report, one missing sample 2, one whose sample 2 has no timestamp, one
  // whose sample 3 has no data, and one with a message id, rate and gain set.
  for (const MainApp* m : {&full, &gap, &no_timestamp, &no_payload, &with_fields}) {
    SCOPED_TRACE(m->ShortDebugString().substr(0, 120));
    const proto::ProtoMessage as_received = received(*m);
    // This makes sure the parsed message kept its report body, so the route-from-body path is the
    // one being tested.
    ASSERT_NE(as_received.eeg_report(), nullptr);
    const auto expected = buffered_after(proto::ProtoMessage(*m));
    // Guards against passing by comparing two empty results.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(buffered_after(as_received), expected);
  }
  // None of these EEG reports produced JSON.
  EXPECT_EQ(queued_json(), std::vector<std::string>{});
}

// The callback receives 63 once. After it is cleared, the second identical message still goes out
// as JSON, which gives two texts.
TEST_F(RoutingTest, HardwareInfoReachesTheBatterySlotAndStillGoesOutAsJson) {
  std::vector<std::uint32_t> levels;
  MCU_BATTERY_CALLBACK->set([&](std::uint32_t level) { levels.push_back(level); });
  MainApp hw_info;
  hw_info.mutable_hw_info()->set_bat_level(63);
  route(hw_info);
  MCU_BATTERY_CALLBACK->clear();
  route(hw_info);
  EXPECT_EQ(levels, std::vector<std::uint32_t>{63});
  EXPECT_EQ(queued_json().size(), 2u);
}

// Each response without data is logged at debug level as its type name followed by its JSON body,
// and both still reach the hook.
TEST_F(RoutingTest, ResponsesWithoutDataAreLoggedAtDebugAndPassedOn) {
  MainApp imu_config;
  imu_config.mutable_imu()->mutable_config()->set_freq(zento_proto::IMU_SR_100Hz);
  route(imu_config);
  MainApp eeg_mode;
  eeg_mode.mutable_eeg()->set_mode(zento_proto::EEG_MODE_NORMAL);
  route(eeg_mode);
  EXPECT_EQ(queued_json().size(), 2u);
  EXPECT_EQ(logs().messages(Level::Debug, "zento_sdk::zento::data"),
            (std::vector<std::string>{R"(ImuAcqResponse, {"config":{"freq":"IMU_SR_100Hz"}})",
                                      R"(EegAcqResponse, {"mode":"EEG_MODE_NORMAL"})"}));
}

// A first configuration report empties the 4 buffered records and stores {2, 7, 1}. An identical
// report changes nothing and logs nothing. A report that differs only in source empties the buffer
// again and logs a second info line.
TEST_F(RoutingTest, OnlyAChangedEegConfigurationIsStoredAndEmptiesTheBuffer) {
  auto report = [](zento_proto::EegSource source) {
    MainApp m;
    zento_proto::EegConfig* config = m.mutable_eeg()->mutable_config();
    config->set_freq(zento_proto::EEG_SR_500Hz);
    config->set_gain(zento_proto::EEG_GAIN_24);
    config->set_source(source);
    route(m);
  };
  const auto afe = afe_frame_filled(1);
  const std::string first = R"(Updated eeg config: {"freq":"EEG_SR_500Hz","gain":"EEG_GAIN_24","source":"NORMAL"})";
  route(eeg_data_message(0, 4, afe));
  report(zento_proto::NORMAL);
  EXPECT_EQ(eeg_buffered(), 0u);
  EXPECT_EQ(EEG_CONFIG->get(), (EegConfigValues{2, 7, 1}));

  route(eeg_data_message(4, 4, afe));
  report(zento_proto::NORMAL);  // the same again: nothing happens
  // The four records routed after the first report survive, because the identical report did not
  // empty the buffer.
  EXPECT_EQ(eeg_buffered(), 4u);
  EXPECT_EQ(logs().messages(Level::Info, "zento_sdk::zento::data"), std::vector<std::string>{first});

  report(zento_proto::SHORTED);  // only the source differs
  EXPECT_EQ(eeg_buffered(), 0u);
  EXPECT_EQ(logs().messages(Level::Info, "zento_sdk::zento::data").size(), 2u);
  EXPECT_EQ(queued_json().size(), 3u);  // each report also goes out as JSON
}

// Messages 1 to 99 stay buffered. The 100th empties the buffer and hands all 100 rows to the IMU
// hook as one item. Each row is timestamp, accel xyz and mag xyz, so the last row starts with 100.
TEST_F(RoutingTest, ImuRowsGoToTheDispatcherEveryImuBufferLenMessages) {
  for (std::uint32_t t = 1; t <= 99; ++t) {
    MainApp m;
    add_imu(m, t);
    route(m);
  }
  EXPECT_EQ(imu_buffered(), 99u);
  MainApp hundredth;
  add_imu(hundredth, 100);
  route(hundredth);
  EXPECT_EQ(imu_buffered(), 0u);
  ASSERT_TRUE(eventually([] {
    std::lock_guard lock(sink().mutex);
    return sink().imu.size() == 1;
  }));
  // Rows handed to the IMU hook are not also sent as JSON.
  EXPECT_TRUE(queued_json().empty());
  std::lock_guard lock(sink().mutex);
  const proto::ImuRows& rows = sink().imu[0];
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows[0], (std::vector<float>{1, 1, 2, 3, 7, 8, 9}));  // no gyroscope: no gyro triple
  EXPECT_EQ(rows[99][0], 100.0f);
}

// With both calibration flags set, routing one IMU message records its gyro reading (z = 0.5) and
// its mag reading (y = 8). take_all drains and returns them.
TEST_F(RoutingTest, CalibrationCollectsTheReadingsOfRoutedImuData) {
  GYRO_CALIBRATION_ACTIVE.store(true);
  MAG_CALIBRATION_ACTIVE.store(true);
  MainApp m;
  add_imu(m, 1)->mutable_gyro()->set_cord_z(0.5f);
  route(m);
  EXPECT_EQ(GYRO_CALIBRATION_SAMPLES->take_all().at(0).z, 0.5f);
  EXPECT_EQ(MAG_CALIBRATION_SAMPLES->take_all().at(0).y, 8.0f);
}

// install_data_pipeline connects the parser to the router. Three frames of four EEG samples start
// at 0, 4 and 8, and the stream is split at byte 100. They arrive as 12 rows, and the first value
// of the last row is 11.
TEST_F(RoutingTest, ParsersRouteThroughTheInstalledRouter) {
  install_data_pipeline();
  proto::MessageParser parser("dev-1", proto::MsgType::Zento);
  std::vector<std::uint8_t> stream;
  for (std::uint32_t m = 0; m < 3; ++m) {
    auto frame = testing::device_frame(eeg_data_message(m * 4, 4, afe_frame_filled(2)), testing::kFromMcu);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  parser.receive_data(std::span(stream).first(100));  // frames split anywhere
  parser.receive_data(std::span(stream).subspan(100));
  const auto rows = get_eeg_buffer(0, false);
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(rows[11][0], 11.0f);
}

}  // namespace
}  // namespace zento::data

/*
 * Tests connect, disconnect, writes and notifications of the BLE link against the fake headset
 * that ble_fixture.h sets up. ConnectionTest adds recorders for the received-data and battery
 * hooks on top of the fixture's connection-state recorder, and wraps connect_ble and write_value
 * so each call runs to completion. Gates on the fake peripheral hold service discovery or writes
 * part-way through. This lets a test start a second connect or write while the first is held, then
 * release it and check the reports and the writes the fake recorded. Parameterised suites run one
 * connect failure per step, and both outcomes of a joined connect.
 */
#include "ble_fixture.h"

#include "link/ble/connection.h"
#include "link/ble/peripheral_link.h"
#include "proto/frame_builder.h"

#include <algorithm>

namespace zento::link::ble::testing {
namespace {

using fake::FakePeripheral;
using fake::Op;
using log::Level;
using zento::testing::eventually;
using zento::testing::run;

class ConnectionTest : public BleLinkTest {
 protected:
  void SetUp() override {
    BleLinkTest::SetUp();
    // The recorders are captured as shared pointers, so a notification delivered after the test
    // ends still finds a live object.
    RECEIVED_DATA_CALLBACK->set(
        [r = data_](const std::string& id, std::vector<std::uint8_t> d, CallbackReturned) { r->add({id, std::move(d)}); });
    BATTERY_LEVEL_CALLBACK->set([r = battery_](const std::string& id, std::uint8_t level) { r->add({id, level}); });
  }

  // ASSERT_TRUE in a void helper returns only from the helper, so the calling test carries on
  // after a failed connect.
  void connect(const std::string& id) { ASSERT_TRUE(run(connect_ble(id)).ok()); }
  void connect() { connect(headset_text_); }
  // A failed write still comes back as an ok outcome, with written false. Only an id that is no
  // UUID gives an error outcome, so the helper expects ok and reports the written flag.
  bool write(std::vector<std::uint8_t> data, bool without_response = true) {
    auto outcome = run(write_value(headset_text_, std::move(data), without_response));
    EXPECT_TRUE(outcome.ok());
    return outcome.ok() && outcome->written;
  }

  std::shared_ptr<Recorder<std::pair<std::string, std::vector<std::uint8_t>>>> data_ =
      std::make_shared<Recorder<std::pair<std::string, std::vector<std::uint8_t>>>>();
  std::shared_ptr<Recorder<std::pair<std::string, std::uint8_t>>> battery_ =
      std::make_shared<Recorder<std::pair<std::string, std::uint8_t>>>();
};

// Returns n consecutive byte values starting at first and wrapping past 255. For example, bytes(3,
// 100) is {100, 101, 102}, which lets tests tell each piece by its first byte.
std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t first = 0) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

TEST_F(ConnectionTest, ConnectSubscribesRxAndBatteryAndReportsConnected) {
  auto headset = add_headset();
  headset->set_value(kBatteryLevel, {77});
  init();
  std::string upper = headset_text_;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // The id is given in upper case. The reports still carry the lower-case text, since state_values
  // checks each id against headset_text_.
  connect(upper);
  EXPECT_EQ(state_values(2), (std::vector<std::uint8_t>{0, 1}));
  // RX is subscribed before battery. Both stay subscribed after connect.
  EXPECT_EQ(headset->subscriptions(), (std::vector<core::Uuid>{kRx, kBatteryLevel}));
  EXPECT_TRUE(notifications_running(headset_));
  auto& logs = testing_logs();
  EXPECT_TRUE(logs.contains(Level::Info, "Read battery level: 77"));
  EXPECT_TRUE(logs.contains(Level::Debug, "Subscribed to RX characteristic."));
  // The caller's text, as given.
  EXPECT_TRUE(logs.contains(Level::Info, "Successfully connected to peripheral: \"" + upper + "\""));
  // Device Information is read only for a device-info callback.
  EXPECT_EQ(headset->reads(), std::vector<core::Uuid>{kBatteryLevel});
}

// arrange runs after init and before the connect. link_came_up says whether the step fails after
// the fake's connect succeeded, so the fake should count exactly one connect.
struct ConnectFailure {
  const char* label;
  std::function<void(FakePeripheral&, fake::FakeAdapter&)> arrange;
  const char* error;
  bool link_came_up;
};

class ConnectFailures : public ConnectionTest, public ::testing::WithParamInterface<ConnectFailure> {};

TEST_P(ConnectFailures, ReportDisconnectedOnceAndLeaveNoLinkUp) {
  const ConnectFailure& c = GetParam();
  auto headset = add_headset();
  init();
  // Passes the peripheral and adapter so each case can break the step it targets.
  c.arrange(*headset, *adapter_);
  connect();
  EXPECT_TRUE(testing_logs().contains(Level::Error, fmt::format("Failed to connect to peripheral: {}", c.error)));
  EXPECT_FALSE(headset->is_connected());
  EXPECT_FALSE(notifications_running(headset_));
  // Failures at lookup or connect never bring the link up. Later failures bring it up once and
  // then take it down.
  EXPECT_EQ(headset->connects(), c.link_came_up ? 1 : 0);
  // The central's own announcement of the link taken down is not a second Disconnected; the
  // disconnect that follows shows that every report before it is in.
  settle_listener();
  ASSERT_TRUE(run(disconnect_ble(headset_text_)).ok());
  // The failed connect reports 0 and 3, and the explicit disconnect adds only 2.
  EXPECT_EQ(state_values(3), (std::vector<std::uint8_t>{0, 3, 2}));
}

// The cases follow the connect's steps in order: lookup, connect, service discovery, finding the
// notify characteristic, finding the write characteristic, then the RX subscription. The test name
// comes from each case's label.
INSTANTIATE_TEST_SUITE_P(
    Steps, ConnectFailures,
    ::testing::Values(
        ConnectFailure{"unknown_peripheral", [](FakePeripheral&, fake::FakeAdapter& a) { a.failures().set(Op::Lookup, "Peripheral not found"); },
                       "Peripheral not found", false},
        ConnectFailure{"connect", [](FakePeripheral& p, fake::FakeAdapter&) { p.failures().set(Op::Connect, "le-connection-abort-by-local"); },
                       "le-connection-abort-by-local", false},
        ConnectFailure{"discovery", [](FakePeripheral& p, fake::FakeAdapter&) { p.failures().set(Op::Discover, "Not connected"); },
                       "Not connected", true},
        ConnectFailure{"no_notify",
                       [](FakePeripheral& p, fake::FakeAdapter&) { p.set_characteristics({{kTx, kTrvlService, kPropWriteWithoutResponse}}); },
                       "Notify characteristic not found", true},
        ConnectFailure{"no_write", [](FakePeripheral& p, fake::FakeAdapter&) { p.set_characteristics({{kRx, kTrvlService, kPropNotify}}); },
                       "Write characteristic not found", true},
        ConnectFailure{"rx_subscription", [](FakePeripheral& p, fake::FakeAdapter&) { p.failures().set(Op::Subscribe, "Notify not permitted"); },
                       "Notify not permitted", true}),
    [](const auto& info) { return std::string(info.param.label); });

// A connect while another one to the same headset runs (its services still being resolved) waits
// for it and shares its outcome: one link, one set of reports.
class JoinedConnects : public ConnectionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(JoinedConnects, AConnectWhileOneIsInProgressWaitsForItAndSharesItsOutcome) {
  const bool connects = GetParam();
  auto headset = add_headset();
  init();
  // Closing the discovery gate holds the first connect inside service discovery. Polling
  // discoveries_waiting makes sure it is parked there before the second connect starts.
  headset->set_discovery_gate(false);
  auto first = core::spawn(connect_ble(headset_text_));
  ASSERT_TRUE(eventually([&] { return headset->discoveries_waiting() == 1; }));
  auto second = core::spawn(connect_ble(headset_text_));
  const std::string waiting = "A connect to peripheral " + headset_text_ + " is in progress: waiting for its outcome";
  ASSERT_TRUE(eventually([&] { return testing_logs().contains(Level::Debug, waiting); }));
  // The failure is set while the first connect is still held, so it hits that connect's one
  // discovery.
  if (!connects) headset->failures().set(Op::Discover, "Not connected");
  headset->set_discovery_gate(true);
  ASSERT_TRUE(first.wait().ok());
  // Both calls come back ok even when the connect fails. The failure shows only in the reports and
  // the log.
  ASSERT_TRUE(second.wait().ok());
  EXPECT_EQ(headset->connects(), 1);
  // Only two reports arrive, 0 and then 1 or 3, so the joined connect adds none of its own.
  EXPECT_EQ(state_values(2), (std::vector<std::uint8_t>{0, static_cast<std::uint8_t>(connects ? 1 : 3)}));
  // A failed attempt takes down the link it brought up.
  EXPECT_EQ(headset->is_connected(), connects);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, JoinedConnects, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "connected" : "failed"); });

// An attempt given up while the link comes up (its services not yet resolved) takes that link down
// and reports nothing after Connecting: the Disconnected is the central's, for the link it dropped.
// A connect after it works.
TEST_F(ConnectionTest, AConnectGivenUpTakesDownTheLinkItBroughtUp) {
  auto headset = add_headset();
  init();
  headset->set_discovery_gate(false);
  auto attempt = core::spawn(connect_ble(headset_text_));
  ASSERT_TRUE(eventually([&] { return headset->discoveries_waiting() == 1; }));
  // The attempt is aborted while its discovery is held. The 3 that follows comes from the central
  // announcing the dropped link.
  attempt.abort();
  EXPECT_EQ(state_values(2), (std::vector<std::uint8_t>{0, 3}));
  EXPECT_FALSE(headset->is_connected());
  EXPECT_TRUE(testing_logs().contains(Level::Debug, "The connect to peripheral " + headset_text_ + " was given up"));
  headset->set_discovery_gate(true);
  connect();
  // The new connect appends its own 0 and 1 to the two earlier reports.
  EXPECT_EQ(state_values(4), (std::vector<std::uint8_t>{0, 3, 0, 1}));
}

// A link that was up before the attempt (another program's, or one the central is still bringing
// up) is not this attempt's to take down.
TEST_F(ConnectionTest, AFailedConnectLeavesUpALinkItDidNotBringUp) {
  auto headset = add_headset();
  init();
  // The link is brought up through the fake directly, not through the link code. That makes it a
  // link the coming connect did not bring up.
  ASSERT_TRUE(run(headset->connect()).ok());
  headset->failures().set(Op::Discover, "Not connected");
  connect();
  EXPECT_TRUE(testing_logs().contains(Level::Error, "Failed to connect to peripheral: Not connected"));
  EXPECT_TRUE(headset->is_connected());
}

TEST_F(ConnectionTest, BatteryFailuresAreLoggedAndTheConnectGoesOn) {
  struct Case {
    std::function<void(FakePeripheral&)> arrange;
    Level level;
    const char* record;
  } cases[] = {
      {[](FakePeripheral& p) { p.failures().set(Op::Read, "Read not permitted"); }, Level::Error, "Failed to read battery level: Read not permitted"},
      {[](FakePeripheral& p) {
         p.failures().clear(Op::Read);
         // Clears the read failure the first case set, so the read now succeeds with an empty
         // value.
         p.set_value(kBatteryLevel, {});
       },
       Level::Warn, "Battery level value is empty."},
      {[](FakePeripheral& p) { p.set_characteristics({{kRx, kTrvlService, kPropNotify}, {kTx, kTrvlService, kPropWrite}}); },
       Level::Info, "Battery characteristic not found."},
  };
  auto headset = add_headset();
  init();
  std::size_t reports = 0;
  for (const auto& c : cases) {
    c.arrange(*headset);
    testing_logs().clear();
    connect();
    EXPECT_TRUE(testing_logs().contains(c.level, c.record)) << c.record;
    // Each connect adds two reports. The last one being 1 shows the connect finished even though
    // the battery read failed.
    reports += 2;
    EXPECT_EQ(states_->wait(reports).back().second, 1);
    // Drops the link and waits for the listener to end, which adds one report. The next case then
    // connects from scratch.
    headset->drop_link();
    ASSERT_TRUE(eventually([this] { return !notifications_running(headset_); }));
    reports += 1;
    states_->wait(reports);
  }
}

TEST_F(ConnectionTest, DeviceInformationIsReadWithACallbackAndMadeValidText) {
  auto headset = add_headset();
  headset->set_value(kDeviceInformation[0], {'Z', 'e', 'n', 't', 'o'});
  // The trailing 0xFF is not valid UTF-8. In the callback and the log it becomes the replacement
  // character, written here as its UTF-8 bytes.
  headset->set_value(kDeviceInformation[1], {'Z', '3', '2', 0xFF});
  headset->set_value(kDeviceInformation[2], {'S', 'N', '1'});
  headset->set_value(kDeviceInformation[4], {'1', '.', '4'});
  // The hardware revision is missing.
  auto cs = headset_characteristics();
  std::erase_if(cs, [](const Characteristic& c) { return c.uuid == kDeviceInformation[3]; });
  headset->set_characteristics(cs);
  auto infos = std::make_shared<Recorder<std::string>>();
  DEVICE_INFO_CALLBACK->set([infos](const std::string& id, BLEDeviceInfo i) {
    infos->add(fmt::format("{}|{}|{}|{}|{}|{}", id, i.manufacturer, i.model, i.serial, i.hardware, i.firmware));
  });
  init();
  connect();
  // The hardware field is empty because its characteristic was removed. The other fields keep
  // their text.
  EXPECT_EQ(infos->values(), std::vector<std::string>{std::string(headset_text_) + "|Zento|Z32\xEF\xBF\xBD|SN1||1.4"});
  EXPECT_TRUE(testing_logs().contains(Level::Info,
                                      "Device info: BLEDeviceInfo { manufacturer: \"Zento\", model: \"Z32\xEF\xBF\xBD\", serial: \"SN1\", "
                                      "hardware: \"\", firmware: \"1.4\" }"));
}

TEST_F(ConnectionTest, NotificationsReachTheirCallbacksByCharacteristic) {
  auto headset = add_headset();
  init();
  connect();
  // The module's own feed can only be opened once the connect has started the listener.
  auto feed = subscribe_notifications(headset_);
  ASSERT_TRUE(feed);
  headset->notify(kRx, {1, 2, 3});
  // An empty battery notification is only warned about, under the peripheral's advertised name.
  // The later {90, 1} gives level 90, its first byte.
  headset->notify(kBatteryLevel, {});  // carries no level
  headset->notify(kBatteryLevel, {90, 1});
  headset->notify(kTx, {9});  // not subscribed: never arrives
  headset->notify(kRx, {4});
  // Only RX payloads reach the data hook, each one whole and in the order notified.
  EXPECT_EQ(data_->wait(2), (std::vector<std::pair<std::string, std::vector<std::uint8_t>>>{{headset_text_, {1, 2, 3}}, {headset_text_, {4}}}));
  EXPECT_EQ(battery_->values(), (std::vector<std::pair<std::string, std::uint8_t>>{{headset_text_, 90}}));
  EXPECT_TRUE(testing_logs().contains(Level::Warn, "Zento-32, empty battery level notification"));
  // The module's own readers get the same data notifications.
  EXPECT_EQ(feed->try_recv().value(), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(feed->try_recv().value(), (std::vector<std::uint8_t>{4}));
}

TEST_F(ConnectionTest, TheWiFiPassPhraseNeverShowsInTheRecordsOfAWriteOrANotification) {
  const std::string password = "hunter2-hunter2-hunter2";
  zento_proto::AppBle message;
  message.set_msg_id(3);
  message.mutable_wifi_config()->mutable_wpa_config()->set_password(password);
  const std::string body = message.SerializeAsString();
  // The serialized message goes into a frame, which is written like any payload and then echoed
  // back as notifications.
  const auto frame = proto::build_frame(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()), 1).value();
  auto headset = add_headset();
  init();
  connect();
  auto feed = subscribe_notifications(headset_);
  ASSERT_TRUE(feed);
  ASSERT_TRUE(write(frame));
  for (std::size_t at = 0; at < frame.size(); at += 20) {
    // The frame comes back in 20-byte notifications. Receiving each one from the feed means it has
    // been handled before the records are searched.
    headset->notify(kRx, {frame.begin() + at, frame.begin() + std::min(at + 20, frame.size())});
    ASSERT_TRUE(run(feed->recv()).ok());
  }
  // The pass phrase's first bytes, as the decimal and the hex dumps would show them.
  const std::string as_decimal = fmt::format("{}, {}, {}", +password[0], +password[1], +password[2]);
  const std::string as_hex = fmt::format("{:02x}, {:02x}, {:02x}", password[0], password[1], password[2]);
  const auto written = testing_logs().messages(Level::Trace);
  // At least one Trace record holds the mask, so the checks below cannot pass only because nothing
  // was logged.
  ASSERT_TRUE(std::any_of(written.begin(), written.end(), [](const std::string& m) { return m.find("******") != std::string::npos; }));
  for (const std::string& record : written) {
    EXPECT_EQ(record.find(as_decimal), std::string::npos) << record;
    EXPECT_EQ(record.find(as_hex), std::string::npos) << record;
  }
}

TEST_F(ConnectionTest, TheModulesFeedOpensWithTheListenerAndClosesWhenTheLinkDrops) {
  auto headset = add_headset();
  init();
  // An empty handle comes back because no notification listener runs yet.
  EXPECT_FALSE(subscribe_notifications(headset_)) << "no listener runs before the connect";
  connect();
  auto feed = subscribe_notifications(headset_);
  ASSERT_TRUE(feed);
  headset->notify(kRx, {5});
  headset->drop_link();
  // What arrived before the drop is still read; then the reader learns that the link is gone.
  EXPECT_EQ(run(feed->recv()).value(), (std::vector<std::uint8_t>{5}));
  // Once the buffered payload has been read, the next receive reports the feed closed.
  auto end = run(feed->recv());
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error().kind, core::BroadcastRecvError::Kind::Closed);
}

TEST_F(ConnectionTest, ASecondConnectOfAConnectedHeadsetKeepsItsOneListener) {
  auto headset = add_headset();
  init();
  connect();
  // The second connect reports 0 and 1 again, but it adds no link, subscription or notification
  // stream.
  connect();
  EXPECT_EQ(state_values(4), (std::vector<std::uint8_t>{0, 1, 0, 1}));
  EXPECT_EQ(headset->connects(), 1);
  EXPECT_EQ(headset->subscriptions(), (std::vector<core::Uuid>{kRx, kBatteryLevel}));
  headset->notify(kRx, {7});
  headset->notify(kRx, {8});
  EXPECT_EQ(data_->wait(2).size(), 2u);
  // The fake has one open notification stream, so each notification reaches the data hook once.
  EXPECT_EQ(headset->open_notification_streams(), 1u);
}

TEST_F(ConnectionTest, DisconnectReportsDisconnectingThenTheCentralReportsDisconnected) {
  auto headset = add_headset();
  init();
  connect();
  // Connected is reported only while the link is up: the disconnect waits for it.
  state_values(2);
  ASSERT_TRUE(run(disconnect_ble(headset_text_)).ok());
  // The disconnect itself reports 2. The 3 comes from the central as the link goes down.
  EXPECT_EQ(state_values(4), (std::vector<std::uint8_t>{0, 1, 2, 3}));
  EXPECT_TRUE(testing_logs().contains(Level::Info, "Successfully disconnected from peripheral: " + headset_text_));
  EXPECT_TRUE(eventually([this] { return !notifications_running(headset_); }));
}

TEST_F(ConnectionTest, WithoutAnAdapterNothingIsAttempted) {
  auto headset = add_headset();
  // init is never called, so no adapter is stored.
  connect();
  ASSERT_TRUE(run(disconnect_ble(headset_text_)).ok());
  EXPECT_FALSE(write({1, 2}));
  // Connect, disconnect and write each log the same error once. None of them reports a state or
  // reaches the fake.
  EXPECT_EQ(testing_logs().messages(Level::Error), std::vector<std::string>(3, "No central adapter available."));
  EXPECT_TRUE(states_->values().empty());
  EXPECT_EQ(headset->connects(), 0);
}

TEST_F(ConnectionTest, AnIdThatIsNoUuidIsTheOneFailureReturned) {
  init();
  // The id has eight characters, a length the parser refuses. The failure comes back as the call's
  // error.
  auto connected = run(connect_ble("9c7a3e10"));
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error().message, "invalid UUID: expected 32, 36, 38 or 45 characters, found 8");
  EXPECT_FALSE(run(disconnect_ble("not-a-uuid")).ok());
  EXPECT_FALSE(run(write_value("not-a-uuid", {1}, true)).ok());
  EXPECT_TRUE(states_->values().empty());
}

TEST_F(ConnectionTest, PayloadsGoOutInTwentyBytePiecesOfTheKindTheHeadsetTakes) {
  auto headset = add_headset();
  init();
  connect();
  // The 45 bytes go out as pieces of 20, 20 and 5. The empty payload counts as written and adds no
  // write to the fake.
  ASSERT_TRUE(write(bytes(45)));
  ASSERT_TRUE(write({}));
  using W = FakePeripheral::Write;
  auto pieces = bytes(45);
  EXPECT_EQ(headset->writes(), (std::vector<W>{{kTx, {pieces.begin(), pieces.begin() + 20}, WriteType::WithoutResponse},
                                               {kTx, {pieces.begin() + 20, pieces.begin() + 40}, WriteType::WithoutResponse},
                                               {kTx, {pieces.begin() + 40, pieces.end()}, WriteType::WithoutResponse}}));
  EXPECT_TRUE(testing_logs().messages(Level::Error).empty());
}

TEST_F(ConnectionTest, AHeadsetThatOnlyAcknowledgesWritesGetsWritesWithResponse) {
  // The TX characteristic here takes only writes with response. The link uses that kind even
  // though the helper asks for writes without response.
  auto headset = add_headset({{kRx, kTrvlService, kPropNotify}, {kTx, kTrvlService, kPropWrite}});
  init();
  connect();
  ASSERT_TRUE(write(bytes(21)));
  auto w = headset->writes();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].type, WriteType::WithResponse);
  // Twenty-one bytes make two pieces. The second piece holds only the last byte, whose value is
  // 20.
  EXPECT_EQ(w[1].value, std::vector<std::uint8_t>{20});
}

TEST_F(ConnectionTest, WriteFailuresAreLoggedAndThePiecesWrittenStayWritten) {
  // The only writable characteristic takes writes without response. The connect succeeds, but a
  // write that asks for a response finds no characteristic.
  auto headset = add_headset({{kRx, kTrvlService, kPropNotify | kPropWriteWithoutResponse}});
  init();
  connect();
  EXPECT_FALSE(write(bytes(5), false));
  EXPECT_TRUE(testing_logs().contains(
      Level::Error, "Write value process failed: Write characteristic not found for peripheral: " + headset_text_));
  headset->failures().set(Op::Write, "Not connected");
  // The first 20-byte piece already fails, so the fake records no write at all.
  EXPECT_FALSE(write(bytes(30)));
  EXPECT_TRUE(testing_logs().contains(Level::Error, "Write value process failed: Not connected"));
  EXPECT_TRUE(headset->writes().empty());
}

TEST_F(ConnectionTest, PayloadsToOneHeadsetGoOutWholeInTheOrderTheyWereWritten) {
  auto headset = add_headset();
  init();
  connect();
  // Closing the write gate holds the first payload's pieces. Polling writes_waiting makes sure it
  // is parked before the second write starts.
  headset->set_write_gate(false);
  auto first = core::spawn(write_value(headset_text_, bytes(45, 0), true));
  ASSERT_TRUE(eventually([&] { return headset->writes_waiting() == 1; }));
  auto second = core::spawn(write_value(headset_text_, bytes(30, 100), true));
  headset->set_write_gate(true);
  ASSERT_TRUE(first.wait().ok());
  ASSERT_TRUE(second.wait().ok());
  std::vector<std::size_t> sizes;
  std::vector<std::uint8_t> firsts;
  for (const auto& w : headset->writes()) {
    sizes.push_back(w.value.size());
    firsts.push_back(w.value.front());
  }
  // The second payload's pieces come only after all of the first's. Their first bytes, 100 and
  // 120, start the second payload's two pieces.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{20, 20, 5, 20, 10}));
  EXPECT_EQ(firsts, (std::vector<std::uint8_t>{0, 20, 40, 100, 120}));
}

// As a device link, the connection is what its notification listener is: connected while the
// listener runs, its bytes the data notifications until the link drops, its frames writes.
TEST_F(ConnectionTest, AsADeviceLinkTheConnectionFollowsItsListener) {
  auto headset = add_headset();
  init();
  // The connection object is built before any connect. connected() and its data stream follow
  // whatever listener the link runs for this headset.
  BleConnection link(headset_, /*without_response=*/true);
  EXPECT_FALSE(link.connected());
  auto before = link.subscribe_data_stream();
  // A stream taken while no listener runs is already closed, so its first receive fails at once.
  EXPECT_EQ(run(before.recv()).error().kind, core::BroadcastRecvError::Kind::Closed) << "no listener runs yet";

  connect();
  EXPECT_TRUE(link.connected());
  // Taken after the connect, so this stream gets the live notifications.
  auto data = link.subscribe_data_stream();
  // A frame goes out like write_value's payloads: 25 bytes make pieces of 20 and 5.
  ASSERT_TRUE(run(link.send_frame(bytes(25))).ok());
  using W = FakePeripheral::Write;
  const auto frame = bytes(25);
  EXPECT_EQ(headset->writes(), (std::vector<W>{{kTx, {frame.begin(), frame.begin() + 20}, WriteType::WithoutResponse},
                                               {kTx, {frame.begin() + 20, frame.end()}, WriteType::WithoutResponse}}));
  headset->notify(kRx, {5});
  EXPECT_EQ(run(data.recv()).value(), (std::vector<std::uint8_t>{5}));

  headset->failures().set(Op::Write, "Not connected");
  // Any failed write comes back from send_frame as this one fixed message.
  EXPECT_EQ(run(link.send_frame(bytes(3))).error().message, "the write to the peripheral failed");
  headset->drop_link();
  // Dropping the link ends the listener, which closes the stream and makes connected() false.
  EXPECT_EQ(run(data.recv()).error().kind, core::BroadcastRecvError::Kind::Closed);
  EXPECT_FALSE(link.connected());
}

}  // namespace
}  // namespace zento::link::ble::testing

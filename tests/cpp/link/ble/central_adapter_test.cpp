/*
 * Tests how the BLE link sets up its adapter and controls scanning, against the fake central that
 * ble_fixture.h installs fresh for each test. The covered cases are which adapter init keeps and
 * what it logs, how failures at each step are logged while nothing is stored, how a second init
 * replaces the event listener, and how the scan flag is claimed, given back, and reset when the
 * adapter ends a scan. The listener reports on its own thread, so tests either wait on the
 * fixture's recorders or poll with eventually(). The last test checks that advertisement events
 * reach the scan hooks only while a scan runs.
 */
#include "ble_fixture.h"

namespace zento::link::ble::testing {
namespace {

using fake::Op;
using log::Level;
using zento::testing::eventually;
using zento::testing::run;

using CentralAdapterTest = BleLinkTest;

// A second adapter is added before init, yet the stored adapter is still the first one the central
// lists. The other adapter is only logged at Debug.
TEST_F(CentralAdapterTest, InitStoresTheFirstAdapterAndItsListenerReportsThePowerState) {
  auto second = central_->add_adapter("hci1 (fake)");
  init();
  EXPECT_EQ(get_central_adapter(), adapter_);
  // Read without waiting: init() has already waited for this first report, which is the power
  // state at listener start.
  EXPECT_EQ(adapter_states_->values(), std::vector<std::uint8_t>{1});
  auto& logs = testing_logs();
  EXPECT_TRUE(logs.contains(Level::Info, "Using adapter: hci0 (fake)"));
  EXPECT_TRUE(logs.contains(Level::Debug, "Other adapter: hci1 (fake)"));
  EXPECT_TRUE(logs.contains(Level::Info, "Central adapter initialized."));
  EXPECT_TRUE(logs.contains(Level::Info, "central.events listener started."));

  // Each power change becomes one report, in order. PoweredOff shows as 2 and PoweredOn as 1,
  // which makes three reports counting the first.
  adapter_->set_power(CentralAdapterState::PoweredOff);
  adapter_->set_power(CentralAdapterState::PoweredOn);
  EXPECT_EQ(adapter_states_->wait(3), (std::vector<std::uint8_t>{1, 2, 1}));
}

TEST_F(CentralAdapterTest, InitFailuresStoreNothingAndAreLoggedAtError) {
  struct Case {
    const char* failure;  // null: the central has no adapter
    const char* error;
  } cases[] = {{nullptr, "No Bluetooth adapters found."}, {"org.bluez.Error.NotReady", "org.bluez.Error.NotReady"}};
  for (const auto& c : cases) {
    // Each case gets a central of its own, installed over the fixture's. The configured failure,
    // or the empty adapter list in the null case, is then all that init sees.
    auto central = std::make_shared<fake::FakeCentral>();
    if (c.failure) central->failures().set(Op::Adapters, c.failure);
    install_central(central);
    testing_logs().clear();
    // Only the stored adapter and the Error records are checked here, so the call's own result is
    // dropped.
    run(init_adapter());
    EXPECT_EQ(get_central_adapter(), nullptr);
    EXPECT_EQ(testing_logs().messages(Level::Error), std::vector<std::string>{fmt::format("Failed to initialize adapter: {}", c.error)});
  }
}

TEST_F(CentralAdapterTest, AnAdapterWithoutInformationIsStillUsed) {
  // A failure to read the adapter's properties only gives a warning. Init still keeps the adapter
  // and logs no error.
  adapter_->failures().set(Op::Info, "Failed to read adapter properties");
  init();
  EXPECT_EQ(get_central_adapter(), adapter_);
  EXPECT_TRUE(testing_logs().contains(Level::Warn, "Failed to get adapter information: Failed to read adapter properties"));
  EXPECT_TRUE(testing_logs().messages(Level::Error).empty());
}

TEST_F(CentralAdapterTest, ASecondInitReplacesTheListenerSoEventsAreReportedOnce) {
  init();
  // Each init produces its own first power report, which gives the leading 1, 1 below.
  init();
  // The first listener is gone once its event stream is: the fake then has one open stream.
  ASSERT_TRUE(eventually([&] { return adapter_->open_event_streams() == 1; }));
  adapter_->set_power(CentralAdapterState::PoweredOff);
  adapter_->set_power(CentralAdapterState::PoweredOn);
  // The power changes come after the first listener is gone, so each one is reported once. That
  // makes four reports, not six.
  EXPECT_EQ(adapter_states_->wait(4), (std::vector<std::uint8_t>{1, 1, 2, 1}));
}

TEST_F(CentralAdapterTest, AListenerWithoutEventsWarnsAndEnds) {
  // Only the event stream fails, so init itself still succeeds. The warning comes later from the
  // listener's thread, which is why the check polls.
  adapter_->failures().set(Op::Events, "Operation not permitted");
  ASSERT_TRUE(run(ble_init_adapter()).ok());
  EXPECT_TRUE(eventually([] { return testing_logs().contains(Level::Warn, "Failed to initialize event listener: Operation not permitted"); }));
}

TEST_F(CentralAdapterTest, TheListenerReportsDisconnectionsAndStopsWithItsStream) {
  init();
  CentralEvent e{CentralEvent::Kind::DeviceDisconnected};
  e.peripheral = headset_;
  // A DeviceDisconnected event for the headset reaches the connection-state hook as 3.
  adapter_->emit(e);
  EXPECT_EQ(state_values(1), std::vector<std::uint8_t>{3});
  // Closing the event stream ends the listener, and the listener logs that it stopped.
  adapter_->close_events();
  EXPECT_TRUE(eventually([] { return testing_logs().contains(Level::Info, "central.events stopped."); }));
}

// ---- scanning

TEST_F(CentralAdapterTest, ScanRequestsClaimTheFlagOnceAndGiveItBackWhenTheScanCannotStart) {
  // Before init, the start is refused and the flag is left unclaimed. The same message is returned
  // as an error and logged as a warning.
  auto not_initialized = run(start_scan_with_uuids({}));
  ASSERT_FALSE(not_initialized.ok());
  EXPECT_EQ(not_initialized.error().message, "BLE adapter not initialized. Call ble_init_adapter() first.");
  EXPECT_TRUE(testing_logs().contains(Level::Warn, "Failed to start scan: BLE adapter not initialized. Call ble_init_adapter() first."));
  EXPECT_FALSE(scanning());

  init();
  // The adapter refuses the scan, so the flag is given back. Without that, the later start would
  // fail with "Scan already running."
  adapter_->failures().set(Op::StartScan, "org.bluez.Error.InProgress");
  EXPECT_FALSE(run(start_scan_with_uuids({})).ok());
  EXPECT_TRUE(testing_logs().contains(Level::Warn, "Failed to start scan: org.bluez.Error.InProgress"));
  EXPECT_FALSE(scanning());
  adapter_->failures().clear(Op::StartScan);

  ASSERT_TRUE(run(start_scan_with_uuids({kTrvlService})).ok());
  // The second start is refused before it reaches the adapter. As a result, scans_started lists
  // only the two accepted filters.
  auto again = run(start_scan_with_uuids({}));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message, "Scan already running.");
  run(stop_scan());
  ASSERT_TRUE(run(start_scan_with_uuids({kPelmorService})).ok());
  EXPECT_EQ(adapter_->scans_started(), (std::vector<std::vector<core::Uuid>>{{kTrvlService}, {kPelmorService}}));
  EXPECT_TRUE(testing_logs().contains(Level::Info, "start_scan_with_uuids: [0d740001-d26f-4dbb-95e8-a4f5c55c57a9]"));
  EXPECT_TRUE(testing_logs().contains(Level::Info, "start_scan_with_uuids: []"));
}

TEST_F(CentralAdapterTest, StopEmptiesTheScanHooksAndStopsOnlyARunningScan) {
  init();
  // Both hooks are set, so the check that follows shows stop_scan empties them even when no scan
  // runs.
  SCAN_RESULT_CALLBACK->set([](ScanResult) {});
  DEVICE_DISCOVERED_CALLBACK->set([](ScanResult) {});
  run(stop_scan());
  EXPECT_FALSE(SCAN_RESULT_CALLBACK->is_set());
  EXPECT_FALSE(DEVICE_DISCOVERED_CALLBACK->is_set());
  // No scan was running, so the adapter's stop was never called.
  EXPECT_EQ(adapter_->scans_stopped(), 0);
  ASSERT_TRUE(run(start_scan_with_uuids({})).ok());
  // The flag is still cleared even when the adapter's stop call fails.
  adapter_->failures().set(Op::StopScan, "org.bluez.Error.Failed");
  run(stop_scan());
  EXPECT_FALSE(scanning());
}

// An adapter that powers off, or goes away with its central, ends its scan: the next start asks
// for one again instead of finding the scan still running.
TEST_F(CentralAdapterTest, AScanTheAdapterEndedIsAskedForAgain) {
  init();
  ASSERT_TRUE(run(start_scan_with_uuids({})).ok());
  // Power cycling the adapter ends its scan. The next start then asks the adapter again instead of
  // being refused.
  adapter_->set_power(CentralAdapterState::PoweredOff);
  adapter_->set_power(CentralAdapterState::PoweredOn);
  EXPECT_EQ(adapter_states_->wait(3), (std::vector<std::uint8_t>{1, 2, 1}));
  ASSERT_TRUE(run(start_scan_with_uuids({})).ok());
  // An adapter whose stream closes goes away with its central, and that clears the flag as well.
  // This test makes two adapter scans in all.
  adapter_->close_events();
  ASSERT_TRUE(eventually([] { return testing_logs().contains(Level::Info, "central.events stopped."); }));
  EXPECT_FALSE(scanning());
  EXPECT_EQ(adapter_->scans_started().size(), 2u);
}

TEST_F(CentralAdapterTest, DiscoveriesAreReportedOnlyWhileAScanRuns) {
  // The headset advertises no name at RSSI -70. This is why the result hook shows N/A and the
  // discovered hook shows a built name.
  adapter_->add_peripheral(headset_, PeripheralProperties{std::nullopt, -70, {kTrvlService}});
  auto Unknown = U("00000000-0000-0000-0000-0000000000aa");
  init();
  auto discovered = std::make_shared<Recorder<std::string>>();
  auto results = std::make_shared<Recorder<std::string>>();
  auto install = [&] {
    DEVICE_DISCOVERED_CALLBACK->set([discovered](ScanResult r) { discovered->add(fmt::format("{} {} {}", r.id, r.name, r.rssi)); });
    SCAN_RESULT_CALLBACK->set([results](ScanResult r) {
      results->add(fmt::format("{} {} {} {}", r.name, r.rssi, r.battery_level, r.is_in_pairing_mode));
    });
  };
  auto raise = [&](const core::Uuid& id) {
    // Each raise emits a discovery event, then manufacturer data under key 0x4C54 (19540 in the
    // log) with bytes 0x55, 0x01. The scan result shows these bytes as battery 85 and pairing mode
    // true.
    CentralEvent d{CentralEvent::Kind::DeviceDiscovered};
    d.peripheral = id;
    adapter_->emit(d);
    CentralEvent m{CentralEvent::Kind::ManufacturerData};
    m.peripheral = id;
    m.manufacturer_data = {{0x4C54, {0x55, 0x01}}};
    adapter_->emit(m);
  };
  install();
  raise(headset_);  // no scan yet
  // This makes sure the listener has handled the pre-scan events before the scan starts. Otherwise
  // they could be handled after it and counted.
  settle_listener();
  ASSERT_TRUE(run(start_scan_with_uuids({})).ok());
  // The adapter never listed this id, so its events are dropped even while the scan runs.
  raise(Unknown);  // never seen by the adapter: dropped
  raise(headset_);
  settle_listener();
  // The built name ends with the id's last five characters. For example, the first test's id ends
  // in d0001.
  EXPECT_EQ(discovered->values(), std::vector<std::string>{fmt::format("{} Ostrel [EEG-{}] -70", headset_text_, headset_text_.substr(31))});
  EXPECT_EQ(results->values(), std::vector<std::string>{"N/A -70 85 true"});
  EXPECT_TRUE(testing_logs().contains(Level::Trace, "DeviceDiscovered: " + headset_text_));
  EXPECT_TRUE(testing_logs().contains(Level::Debug, "ManufacturerDataAdvertisement: " + headset_text_ + ", {19540: [85, 1]}"));
}

}  // namespace
}  // namespace zento::link::ble::testing

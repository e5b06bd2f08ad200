// The link against the in-process fake central: a fresh central with one adapter per test, and
// recorders for the events the link raises. Events arrive on other threads; a recorder's wait
// returns once the expected number is in (the time limit only turns a hang into a failure).
#pragma once

#include "core/uuid.h"
#include "link/ble/ble_callbacks.h"
#include "link/ble/central_adapter.h"
#include "link/ble/connection.h"
#include "link/ble/discovery_callbacks.h"
#include "link/ble/fake/fake_central.h"
#include "link/ble/gatt_profile.h"
#include "link/ble/installed_central.h"
#include "link/ble/peripheral_link.h"
#include "link/ble/scanning.h"
#include "link/ble/uuid_text.h"

#include "support/capture_logger.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace zento::link::ble::testing {

template <class T>
class Recorder {
 public:
  void add(T value) {
    {
      std::lock_guard lock(mutex_);
      values_.push_back(std::move(value));
    }
    cv_.notify_all();
  }

  // Waits until there are at least `n` values and returns them all.
  std::vector<T> wait(std::size_t n) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(20), [&] { return values_.size() >= n; }))
        << "only " << values_.size() << " of " << n << " events arrived";
    return values_;
  }

  std::vector<T> values() const {
    std::lock_guard lock(mutex_);
    return values_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<T> values_;
};

inline core::Uuid U(const char* text) { return *parse_uuid(text); }

inline constexpr core::Uuid kRx = kDataCharacteristics[0];
inline constexpr core::Uuid kTx = uuid_literal("0d740002-d26f-4dbb-95e8-a4f5c55c57a9");
inline constexpr core::Uuid kBatteryService = uuid16(0x180F);
inline constexpr core::Uuid kInfoService = uuid16(0x180A);

// The headset's GATT table: data notifications, commands without response, battery, and the
// Device Information texts.
inline std::vector<Characteristic> headset_characteristics() {
  std::vector<Characteristic> cs{{kRx, kTrvlService, kPropNotify},
                                 {kTx, kTrvlService, kPropWrite | kPropWriteWithoutResponse},
                                 {kBatteryLevel, kBatteryService, kPropRead | kPropNotify}};
  for (const auto& info : kDeviceInformation) cs.push_back({info, kInfoService, kPropRead});
  return cs;
}

class BleLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test has a headset of its own: what the link keeps per peripheral (its last report,
    // its listener) cannot carry over from an earlier test.
    static int tests = 0;
    headset_text_ = fmt::format("9c7a3e10-0b5d-4e2f-8a61-2f4b6c8d{:04x}", ++tests);
    headset_ = *parse_uuid(headset_text_);
    reset_state();
    SCAN_RESULT_CALLBACK->clear();
    DEVICE_DISCOVERED_CALLBACK->clear();
    DEVICE_INFO_CALLBACK->clear();
    reset_central_adapter();
    zento::testing::run(stop_scan());
    central_ = std::make_shared<fake::FakeCentral>();
    adapter_ = central_->add_adapter("hci0 (fake)");
    install_central(central_);
    // The hooks share the recorders: a report still on its way when the test ends finds them.
    ADAPTER_STATE_CALLBACK->set([r = adapter_states_](std::uint8_t s) { r->add(s); });
    // Reports about the headsets of earlier tests may still arrive; only this test's count.
    CONNECTION_STATE_CALLBACK->set([r = states_, mine = headset_text_](const std::string& id, std::uint8_t s) {
      if (id == mine) r->add({id, s});
    });
    testing_logs().clear();
  }

  void TearDown() override {
    // A listener left running would hold the next test's headset id.
    for (auto& p : peripherals_) p->drop_link();
    EXPECT_TRUE(zento::testing::eventually([this] { return !notifications_running(headset_); }));
    // Reports still queued would reach the hooks of the next test: a last report, queued behind
    // them, shows they are all out.
    if (get_central_adapter() && adapter_->open_event_streams() > 0) settle_listener();
    auto reported = states_->values().size();
    peripheral_link(headset_).report(ConnectionState::Connecting);
    states_->wait(reported + 1);
    zento::testing::run(stop_scan());
    reset_central_adapter();
    install_central(nullptr);
    reset_state();
  }

  static zento::testing::CaptureLogger& testing_logs() { return zento::testing::CaptureLogger::instance(); }

  // Initialises the adapter and waits for its listener's first report, the power state.
  void init() {
    auto before = adapter_states_->values().size();
    ASSERT_TRUE(zento::testing::run(ble_init_adapter()).ok());
    adapter_states_->wait(before + 1);
  }

  // Returns once the listener has handled every event raised before: it handles events in
  // order, and this power state comes last.
  void settle_listener() {
    auto before = adapter_states_->values().size();
    adapter_->set_power(CentralAdapterState::PoweredOn);
    adapter_states_->wait(before + 1);
  }

  std::shared_ptr<fake::FakePeripheral> add_headset(std::vector<Characteristic> cs = headset_characteristics()) {
    auto p = adapter_->add_peripheral(headset_, PeripheralProperties{"Zento-32", -50, {kTrvlService}});
    p->set_characteristics(std::move(cs));
    peripherals_.push_back(p);
    return p;
  }

  std::vector<std::uint8_t> state_values(std::size_t n) {
    std::vector<std::uint8_t> out;
    for (const auto& [id, s] : states_->wait(n)) {
      EXPECT_EQ(id, headset_text_);
      out.push_back(s);
    }
    return out;
  }

  core::Uuid headset_;
  std::string headset_text_;
  std::shared_ptr<fake::FakeCentral> central_;
  std::vector<std::shared_ptr<fake::FakePeripheral>> peripherals_;
  std::shared_ptr<fake::FakeAdapter> adapter_;
  std::shared_ptr<Recorder<std::uint8_t>> adapter_states_ = std::make_shared<Recorder<std::uint8_t>>();
  std::shared_ptr<Recorder<std::pair<std::string, std::uint8_t>>> states_ =
      std::make_shared<Recorder<std::pair<std::string, std::uint8_t>>>();
};

}  // namespace zento::link::ble::testing

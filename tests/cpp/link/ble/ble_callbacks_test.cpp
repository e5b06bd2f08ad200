/*
 * Tests the BLE callback dispatch: each run_* function passes an event to the callable set in its
 * global slot, handing the peripheral's UUID over as hyphenated text. Before each test the slots
 * and the captured log are emptied. Each test then checks either the log records written or the
 * values the callables saw. The tests also cover a callable that replaces or clears its own slot
 * while it runs. They also cover a received-data delivery that finishes only once the callable
 * lets go of its CallbackReturned token.
 */
#include "link/ble/ble_callbacks.h"

#include "support/capture_logger.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>


namespace zento::link::ble {
namespace {

using core::Uuid;
using log::Level;
using testing::CaptureLogger;

constexpr Uuid kPeripheral{{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
// The same 16 bytes as kPeripheral, in the grouped lowercase hex form that the callables and log
// messages receive.
constexpr const char* kPeripheralText = "12345678-9abc-def0-0123-456789abcdef";

class BleCallbacks : public ::testing::Test {
 protected:
  // The slots and the captured log are process-wide, so both are emptied first; otherwise a
  // callable or record left by an earlier test would show up here.
  void SetUp() override {
    reset_state();
    CaptureLogger::instance().clear();
  }
};

// With no adapter callable set, the Info record of the state comes first and the Error second.
TEST_F(BleCallbacks, AdapterStateWithoutCallableLogsTheStateThenTheError) {
  run_adapter_state_callback(CentralAdapterState::PoweredOn);
  auto records = CaptureLogger::instance().records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, Level::Info);
  EXPECT_EQ(records[0].message, "run_adapter_state_callback: PoweredOn");
  EXPECT_EQ(records[0].target, "tv_ble_core::callbacks");
  EXPECT_EQ(records[1].level, Level::Error);
  EXPECT_EQ(records[1].message, "Adapter state callback is not set");
}

// Unlike the adapter case, a missing connection callable adds no Error: the Debug record is the
// only one.
TEST_F(BleCallbacks, ConnectionStateWithoutCallableLogsOnlyTheDebugRecord) {
  run_connection_state_callback(kPeripheral, ConnectionState::Disconnecting);
  auto records = CaptureLogger::instance().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, Level::Debug);
  EXPECT_EQ(records[0].message, std::string("run_connection_state_callback: ") + kPeripheralText + ", Disconnecting");
}

TEST_F(BleCallbacks, CallablesReceiveTheIdTextAndTheValues) {
  std::vector<std::string> seen;
  ADAPTER_STATE_CALLBACK->set([&](std::uint8_t s) { seen.push_back(fmt::format("adapter {}", s)); });
  CONNECTION_STATE_CALLBACK->set([&](const std::string& id, std::uint8_t s) { seen.push_back(fmt::format("conn {} {}", id, s)); });
  BATTERY_LEVEL_CALLBACK->set([&](const std::string& id, std::uint8_t l) { seen.push_back(fmt::format("battery {} {}", id, l)); });
  RECEIVED_DATA_CALLBACK->set([&](const std::string& id, std::vector<std::uint8_t> d, CallbackReturned) {
    seen.push_back(fmt::format("data {} {}", id, d.size()));
  });
  // PoweredOff reaches the callable as 2 and Connected as 1, the enums' numeric values; the data
  // callable sees the payload's size, 3.
  run_adapter_state_callback(CentralAdapterState::PoweredOff);
  run_connection_state_callback(kPeripheral, ConnectionState::Connected);
  run_battery_level_callback(kPeripheral, 87);
  testing::run(run_received_data_callback(kPeripheral, {1, 2, 3}));
  std::string id = kPeripheralText;
  EXPECT_EQ(seen, (std::vector<std::string>{"adapter 2", "conn " + id + " 1", "battery " + id + " 87", "data " + id + " 3"}));
  EXPECT_TRUE(CaptureLogger::instance().messages(Level::Error).empty());
}

TEST_F(BleCallbacks, ACallableThatReplacesItsOwnSlotCompletesAndTheNextCallUsesTheNewOne) {
  int old_calls = 0, new_calls = 0;
  BATTERY_LEVEL_CALLBACK->set([&](const std::string&, std::uint8_t) {
    ++old_calls;
    // The replacement takes effect on the next call only: the first call finishes in the old
    // callable and the second reaches the new one, so each count ends at 1.
    BATTERY_LEVEL_CALLBACK->set([&](const std::string&, std::uint8_t) { ++new_calls; });
  });
  run_battery_level_callback(kPeripheral, 1);
  run_battery_level_callback(kPeripheral, 2);
  EXPECT_EQ(old_calls, 1);
  EXPECT_EQ(new_calls, 1);

  // Clearing its own slot from inside the call also completes, and the slot stays empty
  // afterwards.
  RECEIVED_DATA_CALLBACK->set([&](const std::string&, std::vector<std::uint8_t>, CallbackReturned) { RECEIVED_DATA_CALLBACK->clear(); });
  testing::run(run_received_data_callback(kPeripheral, {1}));
  EXPECT_FALSE(RECEIVED_DATA_CALLBACK->is_set());
}

// The listener takes the next notification only once the callback is done with this one: the
// delivery holds `returned` until then.
TEST_F(BleCallbacks, ReceivedDataIsDoneOnlyWhenTheCallbackReturned) {
  std::promise<void> handed_over;
  std::optional<CallbackReturned> held;
  RECEIVED_DATA_CALLBACK->set([&](const std::string&, std::vector<std::uint8_t>, CallbackReturned returned) {
    held.emplace(std::move(returned));
    handed_over.set_value();
  });
  auto delivery = core::spawn(run_received_data_callback(kPeripheral, {1}));
  // Waiting until the callable holds the token makes sure is_finished is checked while the
  // delivery is held by it.
  handed_over.get_future().wait();
  EXPECT_FALSE(delivery.is_finished());
  // Destroying the token is what lets the delivery finish.
  held.reset();  // the callback returned
  EXPECT_TRUE(delivery.wait().ok());

  RECEIVED_DATA_CALLBACK->clear();  // nobody listening: done at once
  testing::run(run_received_data_callback(kPeripheral, {2}));
}

}  // namespace
}  // namespace zento::link::ble

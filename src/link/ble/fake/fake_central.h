// An in-process BLE central for tests: adapters and peripherals whose behaviour a test sets up,
// whose calls it observes, and whose peer actions (notifications, a dropped link, power changes)
// it triggers. Writes and service discoveries can be held at a gate so that a test decides how
// concurrent operations meet.
#pragma once

#include "core/watch.h"
#include "link/ble/central.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zento::link::ble::fake {

// The operations a test can make fail; a failing operation gives BleError{text} until cleared.
enum class Op : std::uint8_t {
  Adapters, Info, Events, Lookup, StartScan, StopScan,
  Properties, Connect, Discover, Subscribe, Read, Write, Notifications, Disconnect,
};

// Where the fake's events go: every open event stream of one adapter.
class EventHub {
 public:
  // A new stream whose first event is `first`.
  EventStream open(const CentralEvent& first);
  void emit(const CentralEvent& event);
  void close_all();
  // Streams whose reader is still there.
  std::size_t open_streams();

 private:
  std::mutex mutex_;
  std::vector<core::QueueSender<CentralEvent>> streams_;
};

// The failures set on one fake object.
class Failures {
 public:
  void set(Op op, std::string text);
  void clear(Op op);
  BleResult<void> check(Op op) const;

 private:
  mutable std::mutex mutex_;
  std::map<Op, std::string> texts_;
};

class FakePeripheral : public Peripheral {
 public:
  struct Write {
    core::Uuid characteristic;
    Bytes value;
    WriteType type;
    friend bool operator==(const Write&, const Write&) = default;
  };

  FakePeripheral(const core::Uuid& id, std::shared_ptr<EventHub> events);

  // ---- set-up
  void set_properties(std::optional<PeripheralProperties> properties);
  // What discovery finds, in any order: the central lists it in its own order.
  void set_characteristics(std::vector<Characteristic> characteristics);
  void set_value(const core::Uuid& characteristic, Bytes value);
  Failures& failures() { return failures_; }
  // While closed, writes wait at the gate (in the order they came); opening lets them through.
  void set_write_gate(bool open);
  // While closed, a service discovery waits (the link is up, its services not yet resolved).
  void set_discovery_gate(bool open);

  // ---- observations
  std::vector<Write> writes() const;
  std::vector<core::Uuid> subscriptions() const;
  std::vector<core::Uuid> reads() const;
  int connects() const;
  // Notification streams whose reader is still there.
  std::size_t open_notification_streams() const;
  // Writes waiting at the closed gate.
  std::size_t writes_waiting() const;
  // Discoveries waiting at the closed gate.
  std::size_t discoveries_waiting() const;

  // ---- the peer
  // A notification of `characteristic`, delivered when it is subscribed.
  void notify(const core::Uuid& characteristic, Bytes value);
  // The link drops: streams end and the adapter announces the disconnection.
  void drop_link();

  // ---- Peripheral
  core::Uuid id() const override { return id_; }
  core::Task<BleResult<std::optional<PeripheralProperties>>> properties() override;
  bool is_connected() const override;
  core::Task<BleResult<void>> connect() override;
  core::Task<BleResult<void>> discover_services() override;
  std::vector<Characteristic> characteristics() const override;
  core::Task<BleResult<void>> subscribe(const Characteristic& c) override;
  core::Task<BleResult<Bytes>> read(const Characteristic& c) override;
  core::Task<BleResult<void>> write(const Characteristic& c, Bytes value, WriteType type) override;
  core::Task<BleResult<NotificationStream>> notifications() override;
  core::Task<BleResult<void>> disconnect() override;

 private:
  void end_link();

  const core::Uuid id_;
  const std::shared_ptr<EventHub> events_;
  Failures failures_;
  core::WatchSender<bool> write_gate_{true};
  core::WatchSender<bool> discovery_gate_{true};
  mutable std::mutex mutex_;
  std::optional<PeripheralProperties> properties_;
  std::vector<Characteristic> offered_;
  std::vector<Characteristic> discovered_;
  std::map<std::array<std::uint8_t, 16>, Bytes> values_;
  std::vector<core::Uuid> subscribed_;
  std::vector<core::Uuid> reads_;
  std::vector<Write> writes_;
  std::vector<core::QueueSender<Notification>> streams_;
  bool connected_ = false;
  int connects_ = 0;
  std::size_t writes_waiting_ = 0;
  std::size_t discoveries_waiting_ = 0;
};

class FakeAdapter : public Adapter {
 public:
  explicit FakeAdapter(std::string info);

  std::shared_ptr<FakePeripheral> add_peripheral(const core::Uuid& id, std::optional<PeripheralProperties> properties);
  Failures& failures() { return failures_; }
  // The power state a new event stream starts with; a change is announced to open streams.
  void set_power(CentralAdapterState state);
  // An event as the platform would raise it.
  void emit(const CentralEvent& event) { events_->emit(event); }
  // Ends every open event stream.
  void close_events() { events_->close_all(); }
  std::size_t open_event_streams() { return events_->open_streams(); }
  // Filters of the scans started so far, and how many scans were stopped.
  std::vector<std::vector<core::Uuid>> scans_started() const;
  int scans_stopped() const;

  core::Task<BleResult<std::string>> info() override;
  core::Task<BleResult<EventStream>> events() override;
  core::Task<BleResult<std::shared_ptr<Peripheral>>> peripheral(const core::Uuid& id) override;
  core::Task<BleResult<void>> start_scan(std::vector<core::Uuid> service_filter) override;
  core::Task<BleResult<void>> stop_scan() override;

 private:
  const std::string info_;
  const std::shared_ptr<EventHub> events_ = std::make_shared<EventHub>();
  Failures failures_;
  mutable std::mutex mutex_;
  CentralAdapterState power_ = CentralAdapterState::PoweredOn;
  std::map<std::array<std::uint8_t, 16>, std::shared_ptr<FakePeripheral>> peripherals_;
  std::vector<std::vector<core::Uuid>> scans_started_;
  int scans_stopped_ = 0;
};

class FakeCentral : public Central {
 public:
  std::shared_ptr<FakeAdapter> add_adapter(std::string info);
  Failures& failures() { return failures_; }

  core::Task<BleResult<std::vector<std::shared_ptr<Adapter>>>> adapters() override;

 private:
  Failures failures_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeAdapter>> adapters_;
};

}  // namespace zento::link::ble::fake

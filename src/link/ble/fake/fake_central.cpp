/*
 * Implements the test fake as a central holding adapters and adapters holding peripherals, with
 * each adapter's event hub shared by its peripherals. Nearly every operation first consults its
 * object's Failures, so a test can make it fail with a chosen text; unknown ids and unset values
 * are handled without them. Peripherals announce connects and disconnects through the hub, and
 * notify delivers to every notification stream opened since the link last ended. Writes and
 * service discoveries block on watch-channel gates, counting themselves as waiting while blocked.
 * Every container is guarded by its object's mutex, and the observation getters return copies.
 */
#include "link/ble/fake/fake_central.h"

#include "link/ble/gatt_profile.h"

#include <algorithm>

namespace zento::link::ble::fake {

namespace {

// Room for every event or notification a test raises before the code under test reads them.
constexpr std::size_t kStreamCapacity = 4096;

// Builds a connect or disconnect event that names the peripheral `id`.
CentralEvent peripheral_event(CentralEvent::Kind kind, const core::Uuid& id) {
  CentralEvent e{kind};
  e.peripheral = id;
  return e;
}

}  // namespace

// ---- EventHub

EventStream EventHub::open(const CentralEvent& first) {
  // The first event is queued before the sender joins the hub, so it precedes anything emitted
  // later; the fresh queue has room for it, and the result is ignored.
  auto [tx, rx] = core::bounded_queue<CentralEvent>(kStreamCapacity);
  (void)tx.try_send(first);
  std::lock_guard lock(mutex_);
  streams_.push_back(std::move(tx));
  return std::move(rx);
}

void EventHub::emit(const CentralEvent& event) {
  std::lock_guard lock(mutex_);
  // try_send does not block the emitter; an event to a full or closed stream is dropped without
  // notice.
  for (auto& s : streams_) (void)s.try_send(event);
}

void EventHub::close_all() {
  // Senders are moved out under the lock and destroyed after it is released, when `closing` leaves
  // scope; dropping them ends the streams for their readers.
  std::vector<core::QueueSender<CentralEvent>> closing;
  {
    std::lock_guard lock(mutex_);
    closing.swap(streams_);
  }
}

std::size_t EventHub::open_streams() {
  std::lock_guard lock(mutex_);
  // Counts only senders whose reader still exists; senders of dropped readers stay in the list
  // until close_all.
  return static_cast<std::size_t>(std::count_if(streams_.begin(), streams_.end(), [](const auto& s) { return !s.is_closed(); }));
}

// ---- Failures

void Failures::set(Op op, std::string text) {
  std::lock_guard lock(mutex_);
  // A later set for the same op replaces its text.
  texts_[op] = std::move(text);
}

void Failures::clear(Op op) {
  std::lock_guard lock(mutex_);
  texts_.erase(op);
}

BleResult<void> Failures::check(Op op) const {
  std::lock_guard lock(mutex_);
  // Fails with the stored text until clear(op); an op never set passes.
  if (auto it = texts_.find(op); it != texts_.end()) return Err{BleError{it->second}};
  return {};
}

// ---- FakePeripheral

FakePeripheral::FakePeripheral(const core::Uuid& id, std::shared_ptr<EventHub> events) : id_(id), events_(std::move(events)) {}

void FakePeripheral::set_properties(std::optional<PeripheralProperties> properties) {
  std::lock_guard lock(mutex_);
  properties_ = std::move(properties);
}

void FakePeripheral::set_characteristics(std::vector<Characteristic> characteristics) {
  std::lock_guard lock(mutex_);
  offered_ = std::move(characteristics);
}

void FakePeripheral::set_value(const core::Uuid& characteristic, Bytes value) {
  std::lock_guard lock(mutex_);
  // Keyed by the raw 16 UUID bytes, so a read finds the value whichever service the characteristic
  // belongs to.
  values_[characteristic.bytes] = std::move(value);
}

// Sending wakes every task waiting on the gate; each rechecks the value and passes only when it is
// true.
void FakePeripheral::set_write_gate(bool open) { write_gate_.send(open); }

void FakePeripheral::set_discovery_gate(bool open) { discovery_gate_.send(open); }

std::vector<FakePeripheral::Write> FakePeripheral::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::vector<core::Uuid> FakePeripheral::subscriptions() const {
  std::lock_guard lock(mutex_);
  return subscribed_;
}

std::vector<core::Uuid> FakePeripheral::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

int FakePeripheral::connects() const {
  std::lock_guard lock(mutex_);
  return connects_;
}

std::size_t FakePeripheral::open_notification_streams() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(streams_.begin(), streams_.end(), [](const auto& s) { return !s.is_closed(); }));
}

std::size_t FakePeripheral::writes_waiting() const {
  std::lock_guard lock(mutex_);
  return writes_waiting_;
}

std::size_t FakePeripheral::discoveries_waiting() const {
  std::lock_guard lock(mutex_);
  return discoveries_waiting_;
}

void FakePeripheral::notify(const core::Uuid& characteristic, Bytes value) {
  std::lock_guard lock(mutex_);
  // An unsubscribed characteristic produces nothing, even while streams are open.
  if (std::find(subscribed_.begin(), subscribed_.end(), characteristic) == subscribed_.end()) return;
  auto c = std::find_if(discovered_.begin(), discovered_.end(), [&](const Characteristic& d) { return d.uuid == characteristic; });
  // Carries the service of the first discovered characteristic with this UUID in sorted order, or
  // a default Uuid when discovery has not listed it.
  Notification n{characteristic, c == discovered_.end() ? core::Uuid{} : c->service, std::move(value)};
  for (auto& s : streams_) (void)s.try_send(n);
}

void FakePeripheral::drop_link() {
  // The link ends before the event is emitted, so a listener woken by DeviceDisconnected already
  // finds its streams closed and the peripheral disconnected; unlike disconnect, this emits even
  // when not connected.
  end_link();
  events_->emit(peripheral_event(CentralEvent::Kind::DeviceDisconnected, id_));
}

void FakePeripheral::end_link() {
  // Declared before the lock guard, so the senders are destroyed after the mutex is released at
  // the end of the function.
  std::vector<core::QueueSender<Notification>> closing;
  std::lock_guard lock(mutex_);
  connected_ = false;
  // Subscriptions do not survive the link: after a reconnect, notify delivers nothing until the
  // characteristic is subscribed again.
  subscribed_.clear();
  closing.swap(streams_);
}

core::Task<BleResult<std::optional<PeripheralProperties>>> FakePeripheral::properties() {
  if (auto f = failures_.check(Op::Properties); !f) co_return Err{f.error()};
  std::lock_guard lock(mutex_);
  co_return properties_;
}

bool FakePeripheral::is_connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

core::Task<BleResult<void>> FakePeripheral::connect() {
  // Each successful call counts a connect and emits DeviceConnected, even when already connected.
  if (auto f = failures_.check(Op::Connect); !f) co_return f;
  {
    std::lock_guard lock(mutex_);
    ++connects_;
    connected_ = true;
  }
  // Emitted outside the peripheral's lock.
  events_->emit(peripheral_event(CentralEvent::Kind::DeviceConnected, id_));
  co_return BleResult<void>{};
}

core::Task<BleResult<void>> FakePeripheral::discover_services() {
  {
    std::lock_guard lock(mutex_);
    // Counted before subscribing to the gate, so discoveries_waiting covers the whole wait.
    ++discoveries_waiting_;
  }
  // borrow_and_update reads the gate and marks it seen, so changed() waits for a later send; the
  // loop rechecks because the gate may close again before this task runs.
  auto gate = discovery_gate_.subscribe();
  while (!gate.borrow_and_update()) (void)co_await gate.changed();
  {
    std::lock_guard lock(mutex_);
    --discoveries_waiting_;
  }
  // The failure is checked only after the gate opens, so a held discovery fails at release time.
  if (auto f = failures_.check(Op::Discover); !f) co_return f;
  std::lock_guard lock(mutex_);
  // Copies what was offered and sorts it into the central's order, so characteristics() does not
  // depend on the order set_characteristics received.
  discovered_ = offered_;
  sort_characteristics(discovered_);
  co_return BleResult<void>{};
}

std::vector<Characteristic> FakePeripheral::characteristics() const {
  std::lock_guard lock(mutex_);
  return discovered_;
}

core::Task<BleResult<void>> FakePeripheral::subscribe(const Characteristic& c) {
  if (auto f = failures_.check(Op::Subscribe); !f) co_return f;
  std::lock_guard lock(mutex_);
  // Duplicates are kept, so subscriptions() shows every call.
  subscribed_.push_back(c.uuid);
  co_return BleResult<void>{};
}

core::Task<BleResult<Bytes>> FakePeripheral::read(const Characteristic& c) {
  if (auto f = failures_.check(Op::Read); !f) co_return Err{f.error()};
  std::lock_guard lock(mutex_);
  reads_.push_back(c.uuid);
  auto it = values_.find(c.uuid.bytes);
  // A characteristic with no set value reads as empty bytes; the read is recorded either way.
  co_return it == values_.end() ? Bytes{} : it->second;
}

core::Task<BleResult<void>> FakePeripheral::write(const Characteristic& c, Bytes value, WriteType type) {
  {
    std::lock_guard lock(mutex_);
    ++writes_waiting_;
  }
  auto gate = write_gate_.subscribe();
  while (!gate.borrow_and_update()) (void)co_await gate.changed();
  std::lock_guard lock(mutex_);
  // The count drops before the failure check, so a failed write stops counting as waiting; only
  // successful writes are recorded.
  --writes_waiting_;
  if (auto f = failures_.check(Op::Write); !f) co_return f;
  writes_.push_back(Write{c.uuid, std::move(value), type});
  co_return BleResult<void>{};
}

core::Task<BleResult<NotificationStream>> FakePeripheral::notifications() {
  if (auto f = failures_.check(Op::Notifications); !f) co_return Err{f.error()};
  // Each call opens its own stream, and notify sends to every one, so each listener gets every
  // notification.
  auto [tx, rx] = core::bounded_queue<Notification>(kStreamCapacity);
  std::lock_guard lock(mutex_);
  streams_.push_back(std::move(tx));
  co_return std::move(rx);
}

core::Task<BleResult<void>> FakePeripheral::disconnect() {
  if (auto f = failures_.check(Op::Disconnect); !f) co_return f;
  // Read before end_link clears the flag, so DeviceDisconnected is emitted only for a connected
  // peripheral and a second disconnect is silent.
  bool was_connected = is_connected();
  end_link();
  if (was_connected) events_->emit(peripheral_event(CentralEvent::Kind::DeviceDisconnected, id_));
  co_return BleResult<void>{};
}

// ---- FakeAdapter

FakeAdapter::FakeAdapter(std::string info) : info_(std::move(info)) {}

std::shared_ptr<FakePeripheral> FakeAdapter::add_peripheral(const core::Uuid& id, std::optional<PeripheralProperties> properties) {
  // The peripheral shares the adapter's hub, so its connect and disconnect events reach the
  // adapter's event streams.
  auto p = std::make_shared<FakePeripheral>(id, events_);
  p->set_properties(std::move(properties));
  std::lock_guard lock(mutex_);
  // Adding the same id again replaces the stored peripheral; shared pointers handed out earlier
  // keep the old one alive.
  peripherals_[id.bytes] = p;
  return p;
}

void FakeAdapter::set_power(CentralAdapterState state) {
  {
    std::lock_guard lock(mutex_);
    // Stored under the same lock events() holds while opening a stream, so a stream opened during
    // this call either starts with the new state or receives the update.
    power_ = state;
  }
  CentralEvent e{CentralEvent::Kind::StateUpdate};
  e.state = state;
  events_->emit(e);
}

std::vector<std::vector<core::Uuid>> FakeAdapter::scans_started() const {
  std::lock_guard lock(mutex_);
  return scans_started_;
}

int FakeAdapter::scans_stopped() const {
  std::lock_guard lock(mutex_);
  return scans_stopped_;
}

core::Task<BleResult<std::string>> FakeAdapter::info() {
  if (auto f = failures_.check(Op::Info); !f) co_return Err{f.error()};
  co_return info_;
}

core::Task<BleResult<EventStream>> FakeAdapter::events() {
  if (auto f = failures_.check(Op::Events); !f) co_return Err{f.error()};
  CentralEvent first{CentralEvent::Kind::StateUpdate};
  std::lock_guard lock(mutex_);
  // Power is read and the stream registered under one lock, so no power change falls between the
  // first event and registration.
  first.state = power_;
  co_return events_->open(first);
}

core::Task<BleResult<std::shared_ptr<Peripheral>>> FakeAdapter::peripheral(const core::Uuid& id) {
  if (auto f = failures_.check(Op::Lookup); !f) co_return Err{f.error()};
  std::lock_guard lock(mutex_);
  auto it = peripherals_.find(id.bytes);
  // An unknown id fails with this fixed text, apart from any Lookup failure a test sets.
  if (it == peripherals_.end()) co_return Err{BleError{"Peripheral not found"}};
  co_return std::shared_ptr<Peripheral>(it->second);
}

core::Task<BleResult<void>> FakeAdapter::start_scan(std::vector<core::Uuid> service_filter) {
  if (auto f = failures_.check(Op::StartScan); !f) co_return f;
  std::lock_guard lock(mutex_);
  // Every start is recorded with its filter, even without a stop in between.
  scans_started_.push_back(std::move(service_filter));
  co_return BleResult<void>{};
}

core::Task<BleResult<void>> FakeAdapter::stop_scan() {
  if (auto f = failures_.check(Op::StopScan); !f) co_return f;
  std::lock_guard lock(mutex_);
  ++scans_stopped_;
  co_return BleResult<void>{};
}

// ---- FakeCentral

std::shared_ptr<FakeAdapter> FakeCentral::add_adapter(std::string info) {
  auto a = std::make_shared<FakeAdapter>(std::move(info));
  std::lock_guard lock(mutex_);
  adapters_.push_back(a);
  return a;
}

core::Task<BleResult<std::vector<std::shared_ptr<Adapter>>>> FakeCentral::adapters() {
  if (auto f = failures_.check(Op::Adapters); !f) co_return Err{f.error()};
  std::lock_guard lock(mutex_);
  // A copy as base-class pointers; a later add_adapter leaves a vector already returned unchanged.
  co_return std::vector<std::shared_ptr<Adapter>>(adapters_.begin(), adapters_.end());
}

}  // namespace zento::link::ble::fake

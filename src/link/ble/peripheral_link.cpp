/*
 * Keeps one PeripheralLink per peripheral id in a process-wide map, created on first request and
 * never removed. A connect either starts or joins the one running through a watch channel; each
 * listener claim bumps a turn number and replaces the data broadcast, and calls carrying an older
 * turn change nothing.
 */
#include "link/ble/peripheral_link.h"

#include "core/lazy.h"
#include "core/mutex.h"
#include "link/ble/ble_callbacks.h"

#include <map>

namespace zento::link::ble {

namespace {

// Notifications kept for a reader that has fallen behind before it is told it lagged.
constexpr std::size_t kDataFeedCapacity = 1024;

struct PeripheralLinks {
  core::Mutex mutex{"BLE peripheral links"};
  std::map<std::array<std::uint8_t, 16>, std::unique_ptr<PeripheralLink>> links;
};

// Never destroyed: the listeners and connects of a peripheral refer to its link.
constinit const core::Lazy<PeripheralLinks> PERIPHERAL_LINKS{[] { return new PeripheralLinks(); }};

}  // namespace

PeripheralLink::PeripheralLink(const core::Uuid& id) : id_(id) {}

void PeripheralLink::report(ConnectionState state) {
  std::lock_guard lock(reports_mutex_);
  // Repeated Disconnected reports collapse to one; every other state, repeated Connected included,
  // reaches the callback, serialised by the reports mutex.
  if (reported_any_ && state == ConnectionState::Disconnected && last_reported_ == ConnectionState::Disconnected) return;
  reported_any_ = true;
  last_reported_ = state;
  run_connection_state_callback(id_, state);
}

void PeripheralLink::report_connected(std::shared_ptr<Peripheral> peripheral) {
  std::lock_guard lock(reports_mutex_);
  // Connected is reported only if the peripheral still says so at report time, checked under the
  // same lock as report.
  if (!peripheral->is_connected()) return;
  reported_any_ = true;
  last_reported_ = ConnectionState::Connected;
  run_connection_state_callback(id_, ConnectionState::Connected);
}

std::optional<PeripheralLink::ConnectOutcome> PeripheralLink::join_connect() {
  std::lock_guard lock(mutex_);
  // A running connect is joined through a receiver of its outcome; nullopt means the caller now
  // owns the connect and must call end_connect.
  if (connecting_) return connecting_->subscribe();
  connecting_.emplace(std::nullopt);
  return std::nullopt;
}

void PeripheralLink::end_connect(std::optional<bool> connected) {
  std::optional<core::WatchSender<std::optional<bool>>> ending;
  {
    std::lock_guard lock(mutex_);
    ending.swap(connecting_);
  }
  // An empty outcome is not sent; the sender is dropped when `ending` leaves scope.
  if (ending && connected) ending->send(connected);
}

PeripheralLink::ListenerClaim PeripheralLink::claim_listener() {
  std::optional<core::BroadcastSender<Bytes>> closing;
  std::lock_guard lock(mutex_);
  closing.swap(data_feed_);
  // The old feed closes when `closing` is destroyed after the lock, ending its subscribers; the
  // new feed's initial receiver is discarded, so it starts with none.
  data_feed_.emplace(core::broadcast_channel<Bytes>(kDataFeedCapacity).first);
  // Hands back the previous listener's task; the new task is registered by listener_started under
  // this turn.
  return ListenerClaim{++listener_turn_, std::move(listener_task_)};
}

void PeripheralLink::listener_started(ListenerTurn turn, core::JoinHandle<void> task) {
  std::lock_guard lock(mutex_);
  // A task from an outdated turn is ignored.
  if (turn == listener_turn_) listener_task_ = std::move(task);
}

void PeripheralLink::release_listener(ListenerTurn turn) {
  std::optional<core::BroadcastSender<Bytes>> closing;
  std::lock_guard lock(mutex_);
  if (turn == listener_turn_) closing.swap(data_feed_);
}

bool PeripheralLink::listening() const {
  std::lock_guard lock(mutex_);
  return data_feed_.has_value();
}

std::optional<core::BroadcastReceiver<Bytes>> PeripheralLink::subscribe_data() const {
  std::lock_guard lock(mutex_);
  if (!data_feed_) return std::nullopt;
  return data_feed_->subscribe();
}

void PeripheralLink::publish_data(ListenerTurn turn, const Bytes& value) {
  std::lock_guard lock(mutex_);
  // Nothing is sent while nobody subscribes, and values from an outdated turn are dropped.
  if (turn == listener_turn_ && data_feed_ && data_feed_->receiver_count() > 0) data_feed_->send(value);
}

PeripheralLink& peripheral_link(const core::Uuid& id) {
  std::lock_guard lock(PERIPHERAL_LINKS->mutex);
  auto& slot = PERIPHERAL_LINKS->links[id.bytes];
  // The reference stays valid because entries are never erased and each link lives behind its own
  // unique_ptr.
  if (!slot) slot = std::make_unique<PeripheralLink>(id);
  return *slot;
}

}  // namespace zento::link::ble

// What the host keeps per peripheral, for the life of the process: the order of its
// connection-state reports, the FIFO writer its payloads wait in, and its notification listener
// with the feed that hands the listener's data notifications to readers inside the module (a
// firmware update reads its replies there).
#pragma once

#include "core/async_mutex.h"
#include "core/broadcast.h"
#include "core/mutex.h"
#include "core/result.h"
#include "core/task.h"
#include "core/uuid.h"
#include "core/watch.h"
#include "link/ble/ble_states.h"
#include "link/ble/central.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace zento::link::ble {

class PeripheralLink {
 public:
  explicit PeripheralLink(const core::Uuid& id);
  PeripheralLink(const PeripheralLink&) = delete;
  PeripheralLink& operator=(const PeripheralLink&) = delete;

  const core::Uuid& id() const { return id_; }

  // Reports `state` after every report made before it. A Disconnected that follows a
  // Disconnected is not reported again: a failed connect reports it, and so does the central
  // when it announces the link it dropped.
  void report(ConnectionState state);
  // Reports Connected, unless the link is down by the time the report's turn comes.
  void report_connected(std::shared_ptr<Peripheral> peripheral);

  // The connect in progress, which every connect of this peripheral that starts meanwhile joins:
  // two attempts at once would race in the central (BlueZ refuses the second as "in progress").
  // Nothing when the caller is to make the attempt itself (and end it with end_connect), else
  // the attempt's outcome: empty while it runs, then whether it connected. The watch closes with
  // no outcome when the attempt was abandoned.
  using ConnectOutcome = core::WatchReceiver<std::optional<bool>>;
  std::optional<ConnectOutcome> join_connect();
  // Publishes the caller's attempt's outcome to those who joined it (none: it was abandoned).
  void end_connect(std::optional<bool> connected);

  // Held while one payload's pieces go out: payloads leave whole, in the order they asked.
  core::Task<core::AsyncMutex<Unit>::Guard> lock_writer() const { return writer_.lock(); }

  // Each connection's notification listener holds a turn. A listener may still be handing a
  // dropped link's notifications to a slow callback when the link comes up again: the new one then
  // takes its turn once that one has ended (`previous`), so the callback hears both links' data in
  // order. A claim opens the feed anew (closing the earlier listener's); releasing the current
  // turn closes it.
  using ListenerTurn = std::uint64_t;
  struct ListenerClaim {
    ListenerTurn turn;
    core::JoinHandle<void> previous;  // the earlier listener, if one was started
  };
  ListenerClaim claim_listener();
  // Keeps the task of the listener holding `turn`, for the next claim to wait for.
  void listener_started(ListenerTurn turn, core::JoinHandle<void> task);
  void release_listener(ListenerTurn turn);
  bool listening() const;

  // Every data notification the current listener receives from now on; the receiver is closed
  // when that listener ends (the link went down) or a new link's listener is claimed, so its
  // reader learns of the disconnection. None while no listener runs.
  std::optional<core::BroadcastReceiver<Bytes>> subscribe_data() const;
  // Feeds `value` to the readers when `turn` is the current listener's.
  void publish_data(ListenerTurn turn, const Bytes& value);

 private:
  const core::Uuid id_;
  // Held while a report is decided and handed to the hook, whose holder only queues it on the
  // callback's lane: so reports reach the callback in the order they were decided.
  core::Mutex reports_mutex_{"BLE connection-state reports"};
  ConnectionState last_reported_ = ConnectionState::Disconnected;  // guarded by reports_mutex_
  bool reported_any_ = false;                                      // likewise
  core::AsyncMutex<Unit> writer_;
  mutable core::Mutex mutex_{"BLE peripheral link"};
  std::optional<core::BroadcastSender<Bytes>> data_feed_;  // guarded by mutex_; set while the listener runs
  ListenerTurn listener_turn_ = 0;                          // guarded by mutex_: the last claimed
  core::JoinHandle<void> listener_task_;                    // guarded by mutex_: the last started
  std::optional<core::WatchSender<std::optional<bool>>> connecting_;  // guarded by mutex_; set while a connect runs
};

// The link of `id`, created on first use; it lives until the process ends.
PeripheralLink& peripheral_link(const core::Uuid& id);

}  // namespace zento::link::ble

// The system bus, owned by one thread: every sd-bus call, reply and signal is handled there, so
// the bus needs no lock. Work reaches the thread as posted jobs; a coroutine awaits a job's
// outcome through a one-shot channel, and a job may hand the channel on to an asynchronous call's
// reply handler. A connection the bus daemon closes is not used again: its thread answers what
// waits on it, releases the connection and its eventfd, and ends; the next opening joins it and
// makes a new one.
#pragma once

#include "core/mutex.h"
#include "core/oneshot.h"
#include "core/result.h"
#include "core/task.h"
#include "core/unique_function.h"
#include "link/ble/central.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zento::link::ble::bluez {

inline constexpr const char* kBluezService = "org.bluez";

// What every operation of the central answers while BlueZ is not on the bus (bluetoothd stopped or
// restarting, or the bus connection lost), and what the calls and waits in progress then settle
// with.
BleError bluez_unavailable();

class BusThread {
 public:
  // Opens the system bus (DBUS_SYSTEM_BUS_ADDRESS when set) and runs `on_start` on the new bus
  // thread before any signal is handled.
  static Result<std::shared_ptr<BusThread>, std::string> open(core::UniqueFunction<void(sd_bus*)> on_start);
  // Only once the thread is joined: its connection and eventfd went with it.
  ~BusThread() = default;

  // A job posted once the connection is lost is dropped unrun.
  void post(core::UniqueFunction<void(sd_bus*)> job);

  // Runs `job` on the bus thread and waits for the value it (or a handler it passes the sender
  // to) sends; a job dropped unsent, as on a lost connection, gives bluez_unavailable().
  template <class T>
  core::Task<BleResult<T>> run(core::UniqueFunction<void(sd_bus*, core::OneshotSender<BleResult<T>>)> job) {
    auto [tx, rx] = core::oneshot_channel<BleResult<T>>();
    post([job = std::move(job), tx = std::move(tx)](sd_bus* bus) mutable { job(bus, std::move(tx)); });
    auto outcome = co_await rx.recv();
    if (!outcome) co_return Err{bluez_unavailable()};
    co_return std::move(*outcome);
  }

  // Whether the connection is lost: the thread has ended or is ending, and waits for join().
  bool lost() const { return lost_.load(std::memory_order_acquire); }

  // Waits for the thread of a lost connection to end. Not on the bus thread.
  void join();

 private:
  BusThread(sd_bus* bus, int wake_fd);
  void loop();
  void lose();

  sd_bus* bus_;  // the thread's own; released when it ends
  int wake_fd_;  // written to by post() and closed by the thread when it ends, both under mutex_
  core::Mutex mutex_{"D-Bus thread"};
  std::deque<core::UniqueFunction<void(sd_bus*)>> jobs_;  // guarded by mutex_
  std::atomic<bool> lost_{false};                           // set under mutex_
  std::thread thread_;
};

// The text of a D-Bus error reply or of a negative sd-bus return code.
std::string error_text(const sd_bus_error* error, int code);

// Sends a method call; `reply` runs on the bus thread with the reply (an error reply included), or
// with null when no reply is to come: the call could not be sent, the connection was lost, or
// fail_pending_calls gave up on it. On the bus thread.
using ReplyHandler = core::UniqueFunction<void(sd_bus_message* reply)>;
int call_async(sd_bus* bus, sd_bus_message* call, ReplyHandler reply);

// `hook` runs once on this bus thread when the daemon closes its connection, before sd-bus answers
// the calls still pending. On the bus thread (its first job sets it).
void when_connection_lost(core::UniqueFunction<void()> hook);

// Answers every call of this bus thread still waiting for its reply with null at once; a reply
// that comes later is ignored. For a peer that left the bus without answering. On the bus thread.
void fail_pending_calls();

}  // namespace zento::link::ble::bluez

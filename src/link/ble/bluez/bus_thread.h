// The system bus, owned by one thread: every sd-bus call, reply and signal is handled there, so
// the bus needs no lock. Work reaches the thread as posted jobs; a coroutine awaits a job's
// outcome through a one-shot channel, and a job may hand the channel on to an asynchronous call's
// reply handler.
#pragma once

#include "core/mutex.h"
#include "core/oneshot.h"
#include "core/result.h"
#include "core/task.h"
#include "core/unique_function.h"
#include "link/ble/central.h"

#include <systemd/sd-bus.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zento::link::ble::bluez {

inline constexpr const char* kBluezService = "org.bluez";

class BusThread {
 public:
  // Opens the system bus (DBUS_SYSTEM_BUS_ADDRESS when set) and runs `on_start` on the new bus
  // thread before any signal is handled.
  static Result<BusThread*, std::string> open(core::UniqueFunction<void(sd_bus*)> on_start);
  ~BusThread() = delete;  // never destroyed: its thread serves the process until it exits

  void post(core::UniqueFunction<void(sd_bus*)> job);

  // Runs `job` on the bus thread and waits for the value it (or a handler it passes the sender
  // to) sends.
  template <class T>
  core::Task<BleResult<T>> run(core::UniqueFunction<void(sd_bus*, core::OneshotSender<BleResult<T>>)> job) {
    auto [tx, rx] = core::oneshot_channel<BleResult<T>>();
    post([job = std::move(job), tx = std::move(tx)](sd_bus* bus) mutable { job(bus, std::move(tx)); });
    auto outcome = co_await rx.recv();
    if (!outcome) co_return Err{BleError{"The bus connection was lost"}};
    co_return std::move(*outcome);
  }

 private:
  BusThread(sd_bus* bus, int wake_fd);
  void loop();

  sd_bus* const bus_;
  const int wake_fd_;
  core::Mutex mutex_{"D-Bus thread"};
  std::deque<core::UniqueFunction<void(sd_bus*)>> jobs_;
  std::thread thread_;
};

// The text of a D-Bus error reply or of a negative sd-bus return code.
std::string error_text(const sd_bus_error* error, int code);

// Sends a method call to BlueZ; `reply` runs on the bus thread with the reply (an error reply
// included), or at once with null when the call could not be sent.
using ReplyHandler = core::UniqueFunction<void(sd_bus_message* reply)>;
int call_async(sd_bus* bus, sd_bus_message* call, ReplyHandler reply);

}  // namespace zento::link::ble::bluez

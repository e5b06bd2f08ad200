#include "link/ble/bluez/bus_thread.h"

#include "core/thread_start.h"

#include <fmt/format.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>

namespace zento::link::ble::bluez {

namespace {

// BlueZ answers a connect within its own page timeout; ours is the caller's deadline.
constexpr std::uint64_t kCallTimeoutUsec = 60'000'000;

// The calls of this bus thread waiting for their reply, by a number of their own (the reply
// callback's userdata): one that fail_pending_calls answered is no longer here when its reply comes.
thread_local std::map<std::uintptr_t, ReplyHandler> pending_calls;
thread_local std::uintptr_t last_call = 0;
thread_local core::UniqueFunction<void()> connection_lost;

int on_reply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto pending = pending_calls.find(reinterpret_cast<std::uintptr_t>(userdata));
  if (pending == pending_calls.end()) return 0;
  ReplyHandler handler = std::move(pending->second);
  pending_calls.erase(pending);
  // The error sd-bus makes up for each pending call of a connection that closed is no reply.
  handler(sd_bus_is_open(sd_bus_message_get_bus(reply)) > 0 ? reply : nullptr);
  return 0;
}

}  // namespace

Result<std::shared_ptr<BusThread>, std::string> BusThread::open(core::UniqueFunction<void(sd_bus*)> on_start) {
  sd_bus* bus = nullptr;
  if (int r = sd_bus_open_system(&bus); r < 0) return Err{fmt::format("Failed to open the system bus: {}", std::strerror(-r))};
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    sd_bus_unref(bus);
    return Err{fmt::format("Failed to create an eventfd: {}", std::strerror(errno))};
  }
  std::shared_ptr<BusThread> thread(new BusThread(bus, wake));
  thread->post(std::move(on_start));
  // The thread has the object to itself only through `this`: its owner joins it before letting go.
  auto started = core::start_thread("the BlueZ bus", [t = thread.get()] { t->loop(); });
  if (!started) {
    sd_bus_unref(bus);
    ::close(wake);
    thread->bus_ = nullptr;
    thread->wake_fd_ = -1;
    return Err{std::move(started).error()};
  }
  thread->thread_ = std::move(*started);
  return thread;
}

BusThread::BusThread(sd_bus* bus, int wake_fd) : bus_(bus), wake_fd_(wake_fd) {}

BleError bluez_unavailable() { return BleError{"BlueZ is not available", true}; }

void BusThread::post(core::UniqueFunction<void(sd_bus*)> job) {
  {
    std::lock_guard lock(mutex_);
    if (!lost_.load(std::memory_order_relaxed)) {
      jobs_.push_back(std::move(job));
      // Under the lock: the thread closes the eventfd once lost, under it too.
      std::uint64_t one = 1;
      (void)!::write(wake_fd_, &one, sizeof one);
      return;
    }
  }
  // Dropped here, outside the lock: its waiter learns the bus is gone.
}

void BusThread::lose() {
  std::deque<core::UniqueFunction<void(sd_bus*)>> dropped;
  {
    std::lock_guard lock(mutex_);
    if (lost_.load(std::memory_order_relaxed)) return;  // only this thread marks it
    lost_.store(true, std::memory_order_release);
    dropped.swap(jobs_);
  }
  // The next opening joins this thread before it starts another: the mirror emptied here is never
  // the one a new thread loads. Those who wait on the bus learn that BlueZ is gone with it.
  if (connection_lost) connection_lost();
}

void BusThread::join() {
  if (thread_.joinable()) thread_.join();
}

void BusThread::loop() {
  for (;;) {
    std::deque<core::UniqueFunction<void(sd_bus*)>> jobs;
    {
      std::lock_guard lock(mutex_);
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) job(bus_);
    int processed = sd_bus_process(bus_, nullptr);
    // The daemon closed the connection (it ended, or dropped us): sd-bus is closing it and answers
    // the pending calls with made-up errors in the next turns.
    if (sd_bus_is_open(bus_) <= 0) lose();
    if (processed > 0) continue;
    if (processed < 0) break;
    std::uint64_t timeout_usec = UINT64_MAX;
    (void)sd_bus_get_timeout(bus_, &timeout_usec);
    int timeout_ms = -1;
    if (timeout_usec != UINT64_MAX) {
      timespec ts{};
      clock_gettime(CLOCK_MONOTONIC, &ts);
      const std::uint64_t now = static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000;
      timeout_ms = timeout_usec > now ? static_cast<int>((timeout_usec - now + 999) / 1000) : 0;
    }
    pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0}, {wake_fd_, POLLIN, 0}};
    ::poll(fds, 2, timeout_ms);
    if (fds[1].revents & POLLIN) {
      std::uint64_t count;
      (void)!::read(wake_fd_, &count, sizeof count);
    }
  }
  lose();
  fail_pending_calls();
  // Nothing of this connection outlives its thread; the handlers and hook it kept are thread-local.
  sd_bus_close_unref(bus_);
  bus_ = nullptr;
  std::lock_guard lock(mutex_);
  ::close(wake_fd_);
  wake_fd_ = -1;
}

std::string error_text(const sd_bus_error* error, int code) {
  if (error != nullptr && sd_bus_error_is_set(error)) {
    return error->message != nullptr ? fmt::format("{}: {}", error->name, error->message) : std::string(error->name);
  }
  return std::strerror(code < 0 ? -code : code);
}

int call_async(sd_bus* bus, sd_bus_message* call, ReplyHandler reply) {
  const std::uintptr_t number = ++last_call;
  int r = sd_bus_call_async(bus, nullptr, call, on_reply, reinterpret_cast<void*>(number), kCallTimeoutUsec);
  if (r < 0) {
    reply(nullptr);
    return r;
  }
  pending_calls.emplace(number, std::move(reply));
  return r;
}

void when_connection_lost(core::UniqueFunction<void()> hook) { connection_lost = std::move(hook); }

void fail_pending_calls() {
  std::map<std::uintptr_t, ReplyHandler> failing;
  failing.swap(pending_calls);
  for (auto& [number, handler] : failing) handler(nullptr);
}

}  // namespace zento::link::ble::bluez

#include "link/ble/bluez/bus_thread.h"

#include "core/thread_start.h"

#include <fmt/format.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>

namespace zento::link::ble::bluez {

namespace {

// BlueZ answers a connect within its own page timeout; ours is the caller's deadline.
constexpr std::uint64_t kCallTimeoutUsec = 60'000'000;

int on_reply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  std::unique_ptr<ReplyHandler> handler(static_cast<ReplyHandler*>(userdata));
  (*handler)(reply);
  return 0;
}

}  // namespace

Result<BusThread*, std::string> BusThread::open(core::UniqueFunction<void(sd_bus*)> on_start) {
  sd_bus* bus = nullptr;
  if (int r = sd_bus_open_system(&bus); r < 0) return Err{fmt::format("Failed to open the system bus: {}", std::strerror(-r))};
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    sd_bus_unref(bus);
    return Err{fmt::format("Failed to create an eventfd: {}", std::strerror(errno))};
  }
  auto* thread = new BusThread(bus, wake);
  thread->post(std::move(on_start));
  auto started = core::start_thread("the BlueZ bus", [thread] { thread->loop(); });
  if (!started) {
    // The object, never destroyed, stays behind with nothing open; a later call opens anew.
    sd_bus_unref(bus);
    ::close(wake);
    return Err{std::move(started).error()};
  }
  thread->thread_ = std::move(*started);
  return thread;
}

BusThread::BusThread(sd_bus* bus, int wake_fd) : bus_(bus), wake_fd_(wake_fd) {}

void BusThread::post(core::UniqueFunction<void(sd_bus*)> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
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
    if (processed > 0) continue;
    // The bus is gone. sd-bus has answered the calls still pending with errors; the thread ends,
    // and a call made later waits out its deadline, since the bus is not opened again.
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
}

std::string error_text(const sd_bus_error* error, int code) {
  if (error != nullptr && sd_bus_error_is_set(error)) {
    return error->message != nullptr ? fmt::format("{}: {}", error->name, error->message) : std::string(error->name);
  }
  return std::strerror(code < 0 ? -code : code);
}

int call_async(sd_bus* bus, sd_bus_message* call, ReplyHandler reply) {
  auto* handler = new ReplyHandler(std::move(reply));
  int r = sd_bus_call_async(bus, nullptr, call, on_reply, handler, kCallTimeoutUsec);
  if (r < 0) on_reply(nullptr, handler, nullptr);
  return r;
}

}  // namespace zento::link::ble::bluez

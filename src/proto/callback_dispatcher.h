// CallbackDispatcher: a named process-wide queue with one worker that hands each item to its
// handler on the blocking pool, one at a time, in queue order. Senders never wait: a full queue
// drops the new item with a warning, and a queue whose worker has ended is replaced by a new one.
// The handlers call Python; the Python layer installs them as plain function pointers.
#pragma once

#include "core/bounded_queue.h"
#include "core/lazy.h"
#include "core/log.h"
#include "core/log_throttle.h"
#include "core/log_targets.h"
#include "core/mutex.h"
#include "core/task.h"
#include "proto/proto_message.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zento::proto {


template <class Item>
class CallbackDispatcher {
 public:
  using Handler = void (*)(Item item);
  static constexpr std::size_t kCapacity = 1024;

  explicit CallbackDispatcher(std::string name) : shared_(std::make_shared<Shared>(std::move(name))) {}
  CallbackDispatcher(const CallbackDispatcher&) = delete;
  CallbackDispatcher& operator=(const CallbackDispatcher&) = delete;

  const std::string& name() const { return shared_->name; }

  // With no handler installed the worker drops the items it takes.
  void set_handler(Handler handler) { shared_->handler.store(handler, std::memory_order_release); }

  void send(Item item) {
    auto sent = current_sender().try_send(std::move(item));
    if (sent.ok()) return;
    if (sent.error().kind == core::TrySendError<Item>::Kind::Full) return warn_full();
    // The worker has ended: start a new queue and worker, once per send.
    {
      std::lock_guard lock(mutex_);
      sender_.reset();
    }
    ZLOG_WARN(log::targets::kCallbackDispatcher, "Restarting {} callback dispatcher after send failure", name());
    auto retried = current_sender().try_send(std::move(sent.error().value));
    if (!retried.ok() && retried.error().kind == core::TrySendError<Item>::Kind::Full) warn_full();
  }

 private:
  struct Shared {
    explicit Shared(std::string n) : name(std::move(n)) {}
    const std::string name;
    std::atomic<Handler> handler{nullptr};
  };

  // A copy of the current queue's sending side, creating the queue and its worker when none is held.
  core::QueueSender<Item> current_sender() {
    std::lock_guard lock(mutex_);
    if (!sender_) {
      auto [tx, rx] = core::bounded_queue<Item>(kCapacity);
      core::spawn(worker(shared_, std::move(rx)));
      sender_.emplace(std::move(tx));
    }
    return *sender_;
  }

  // A peer that streams faster than the callback takes items drives one drop per item.
  void warn_full() {
    ZLOG_WARN_LIMITED(full_logs_, log::targets::kCallbackDispatcher,
              "⚠️  {} callback dispatcher is full (lagging callback). Dropping sample to prevent memory overflow!",
              name());
  }

  static core::Task<void> worker(std::shared_ptr<Shared> shared, core::QueueReceiver<Item> rx) {
    for (;;) {
      std::optional<Item> item = co_await rx.recv();
      if (!item) {
        ZLOG_WARN(log::targets::kCallbackDispatcher, "{} callback dispatcher stopped", shared->name);
        co_return;
      }
      auto done = co_await core::spawn_blocking([shared, value = std::move(*item)]() mutable {
        if (Handler handler = shared->handler.load(std::memory_order_acquire)) handler(std::move(value));
      });
      if (!done.ok()) {
        // The queue goes with this worker; the next send finds it closed and starts another.
        ZLOG_ERROR(log::targets::kCallbackDispatcher, "{} callback dispatcher worker ended: {}", shared->name, done.error().message);
        co_return;
      }
    }
  }

  std::shared_ptr<Shared> shared_;
  core::Mutex mutex_{"callback dispatcher"};
  std::optional<core::QueueSender<Item>> sender_;
  log::Throttle full_logs_;
};

// Rows of IMU values, queued for the Python IMU data callback.
using ImuRows = std::vector<std::vector<float>>;

// A device message's JSON with its device id, queued for the Python message-response callback.
struct MessageResponse {
  std::string device_id;
  std::string json;
};

extern const core::Lazy<CallbackDispatcher<ImuRows>> IMU_DISPATCHER;
extern const core::Lazy<CallbackDispatcher<MessageResponse>> MESSAGE_DISPATCHER;

// Queues (device id, JSON of the message) on MESSAGE_DISPATCHER; a message that cannot be
// rendered is queued with an empty text.
void dispatch_message_response(std::string device_id, const ProtoMessage& message);

}  // namespace zento::proto

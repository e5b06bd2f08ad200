#include "data/batch_workers.h"

#include "core/log.h"
#include "core/log_targets.h"
#include "data/lsl_outlet.h"

#include <utility>

namespace zento::data {

const core::Lazy<core::Hook<void(const SharedBatch&)>> EEG_CALLBACK_HOOK([] {
  return new core::Hook<void(const SharedBatch&)>();
});

namespace {

using BatchReceiver = core::BroadcastReceiver<SharedBatch>;

// Feeds each batch to the worker's consumer until it reports failure, the worker is stopped or
// the channel closes; a lag is reported once per loss and the loop goes on.
core::Task<void> batch_loop(BatchReceiver receiver, const BatchWorker::Kind& kind,
                            std::shared_ptr<std::atomic<bool>> stopped) {
  for (;;) {
    auto batch = co_await receiver.recv();
    if (stopped->load()) co_return;
    if (batch.ok()) {
      if (!co_await kind.consume(std::move(*batch))) co_return;
    } else if (batch.error().kind == core::BroadcastRecvError::Kind::Lagged) {
      ZLOG_WARN(log::targets::kData, fmt::runtime(kind.lagged), batch.error().skipped);
    } else {
      ZLOG_WARN(log::targets::kData, "{}", kind.closed);
      co_return;
    }
  }
}

// The callback runs on the blocking pool, one batch at a time; a run that fails ends the worker.
core::Task<bool> deliver_to_callback(SharedBatch batch) {
  auto done = co_await core::spawn_blocking([batch = std::move(batch)] { (*EEG_CALLBACK_HOOK)(batch); });
  co_return done.ok();
}

core::Task<bool> push_to_lsl(SharedBatch batch) {
  (void)push_batch_to_lsl(*batch);  // an outlet failure loses this batch only
  co_return true;
}

const BatchWorker::Kind kEegCallbackWorker{[] { return EEG_CALLBACK_HOOK->is_set(); },
                                           deliver_to_callback,
                                           "AFE/EEG user callback worker started",
                                           "AFE/EEG user callback worker stopped",
                                           "AFE/EEG user callback worker lagged by {} batches",
                                           "AFE/EEG user callback broadcast channel closed"};
const BatchWorker::Kind kLslWorker{has_lsl_outlet_state,
                                   push_to_lsl,
                                   "AFE/EEG LSL worker started",
                                   "AFE/EEG LSL worker stopped",
                                   "AFE/EEG LSL worker lagged by {} batches",
                                   "AFE/EEG LSL broadcast channel closed"};

}  // namespace

const core::Lazy<BatchWorker> EEG_CALLBACK_WORKER([] { return new BatchWorker(kEegCallbackWorker); });
const core::Lazy<BatchWorker> LSL_WORKER([] { return new BatchWorker(kLslWorker); });

BatchWorker::BatchWorker(const Kind& kind)
    : kind_(kind), channel_(core::broadcast_channel<SharedBatch>(kBatchChannelCapacity).first) {}

void BatchWorker::take(const SharedBatch& batch) {
  bool started = false;
  {
    std::lock_guard lock(mutex_);
    if (!handle_.valid() || handle_.is_finished()) {
      stopped_ = std::make_shared<std::atomic<bool>>(false);
      handle_ = core::spawn(batch_loop(channel_.subscribe(), kind_, stopped_));
      started = true;
    }
  }
  if (started) ZLOG_INFO(log::targets::kData, "{}", kind_.started);
  channel_.send(batch);
}

core::JoinHandle<void> BatchWorker::stop() {
  core::JoinHandle<void> handle;
  {
    std::lock_guard lock(mutex_);
    if (!handle_.valid()) return handle;
    stopped_->store(true);
    handle = std::exchange(handle_, {});
    handle.abort();
  }
  ZLOG_INFO(log::targets::kData, "{}", kind_.stopped);
  return handle;
}

BatchWorker::State BatchWorker::state() const {
  std::lock_guard lock(mutex_);
  if (!handle_.valid()) return State::Stopped;
  return handle_.is_finished() ? State::Ended : State::Running;
}

void BatchWorker::stop_and_wait() {
  if (core::JoinHandle<void> handle = stop(); handle.valid()) (void)handle.wait();
}

}  // namespace zento::data

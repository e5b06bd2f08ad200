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

// Feeds each batch to the worker's consumer until it reports failure, the worker is stopped or
// the channel closes.
core::Task<void> batch_loop(std::shared_ptr<QueuedBatches> batches, const BatchWorker::Kind& kind) {
  while (auto batch = co_await batches->next()) {
    if (!co_await kind.consume(std::move(*batch), batches)) co_return;
  }
}

// The callback runs on the blocking pool, one batch at a time. The pool thread goes on with the
// batches queued meanwhile, so a burst (a recording fed through a parser at once) takes one
// hand-off instead of one per batch. A run that fails ends the worker.
core::Task<bool> deliver_to_callback(SharedBatch batch, const std::shared_ptr<QueuedBatches>& queued) {
  auto done = co_await core::spawn_blocking([batch = std::move(batch), queued]() mutable {
    for (std::optional<SharedBatch> next = std::move(batch); next; next = queued->take()) (*EEG_CALLBACK_HOOK)(*next);
  });
  co_return done.ok();
}

core::Task<bool> push_to_lsl(SharedBatch batch, const std::shared_ptr<QueuedBatches>&) {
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
      handle_ = core::spawn(batch_loop(std::make_shared<QueuedBatches>(channel_.subscribe(), kind_, stopped_), kind_));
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

std::optional<SharedBatch> QueuedBatches::take() {
  while (!stopped_->load()) {
    auto queued = receiver_.try_recv();
    if (queued.ok()) return std::move(*queued);
    if (queued.error().kind != core::BroadcastRecvError::Kind::Lagged) break;  // empty, or closed: next() tells
    report_loss(queued.error().skipped);
  }
  return std::nullopt;
}

core::Task<std::optional<SharedBatch>> QueuedBatches::next() {
  for (;;) {
    auto batch = co_await receiver_.recv();
    if (stopped_->load()) co_return std::nullopt;
    if (batch.ok()) co_return std::move(*batch);
    if (batch.error().kind != core::BroadcastRecvError::Kind::Lagged) {
      ZLOG_WARN(log::targets::kData, "{}", kind_.closed);
      co_return std::nullopt;
    }
    report_loss(batch.error().skipped);
  }
}

void QueuedBatches::report_loss(std::uint64_t skipped) const {
  ZLOG_WARN(log::targets::kData, fmt::runtime(kind_.lagged), skipped);
}

}  // namespace zento::data

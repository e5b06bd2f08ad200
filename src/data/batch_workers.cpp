/*
 * Defines the EEG callback hook and the two batch sinks. BatchWorker::take spawns a batch_loop
 * task on demand, reading from a fresh subscription to the worker's broadcast channel, and then
 * sends the batch. stop aborts that task and sets a per-run flag that QueuedBatches::next checks
 * after every receive. EegCallbackSink only calls the hook and logs its on/off transitions through
 * an atomic flag. The LSL kind pushes each batch to the outlet and always reports success, so only
 * stop or a closed channel ends its loop.
 */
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
  // next() yields nullopt once the worker is stopped or the channel closes, which ends the loop.
  while (auto batch = co_await batches->next()) {
    if (!co_await kind.consume(std::move(*batch))) co_return;
  }
}

core::Task<bool> push_to_lsl(SharedBatch batch) {
  (void)push_batch_to_lsl(*batch);  // an outlet failure loses this batch only
  co_return true;
}

const BatchWorker::Kind kLslWorker{has_lsl_outlet_state,
                                   push_to_lsl,
                                   "AFE/EEG LSL worker started",
                                   "AFE/EEG LSL worker stopped",
                                   "AFE/EEG LSL worker lagged by {} batches",
                                   "AFE/EEG LSL broadcast channel closed"};

}  // namespace

const core::Lazy<EegCallbackSink> EEG_CALLBACK_SINK([] { return new EegCallbackSink(); });
const core::Lazy<BatchWorker> LSL_WORKER([] { return new BatchWorker(kLslWorker); });

// Only the sender half of the channel is kept; each run of the worker subscribes its own receiver
// from it.
BatchWorker::BatchWorker(const Kind& kind)
    : kind_(kind), channel_(core::broadcast_channel<SharedBatch>(kBatchChannelCapacity).first) {}

void BatchWorker::take(const SharedBatch& batch) {
  bool started = false;
  {
    std::lock_guard lock(mutex_);
    // Each run gets a new stop flag, so a restart does not clear the flag that an aborted earlier
    // task still reads.
    if (!handle_.valid() || handle_.is_finished()) {
      stopped_ = std::make_shared<std::atomic<bool>>(false);
      handle_ = core::spawn(batch_loop(std::make_shared<QueuedBatches>(channel_.subscribe(), kind_, stopped_), kind_));
      started = true;
    }
  }
  if (started) ZLOG_INFO(log::targets::kData, "{}", kind_.started);
  channel_.send(batch);
}

void EegCallbackSink::take(const SharedBatch& batch) {
  // The exchange logs only on the false-to-true transition, so only the first of a run of batches
  // is logged.
  if (!taking_.exchange(true)) ZLOG_INFO(log::targets::kData, "AFE/EEG user callback worker started");
  (*EEG_CALLBACK_HOOK)(batch);
}

void EegCallbackSink::pass() {
  if (taking_.exchange(false)) ZLOG_INFO(log::targets::kData, "AFE/EEG user callback worker stopped");
}

core::JoinHandle<void> BatchWorker::stop() {
  core::JoinHandle<void> handle;
  {
    std::lock_guard lock(mutex_);
    if (!handle_.valid()) return handle;
    // The flag is set before the abort, so a task that has already received a batch drops it at
    // next's check instead of consuming it.
    stopped_->store(true);
    // handle_ is left invalid, so state() reports Stopped and the next take starts a new run.
    handle = std::exchange(handle_, {});
    handle.abort();
  }
  ZLOG_INFO(log::targets::kData, "{}", kind_.stopped);
  return handle;
}

BatchWorker::State BatchWorker::state() const {
  std::lock_guard lock(mutex_);
  if (!handle_.valid()) return State::Stopped;
  // Ended means the task finished by itself, because its consumer returned false or the channel
  // closed, without stop being called.
  return handle_.is_finished() ? State::Ended : State::Running;
}

void BatchWorker::stop_and_wait() {
  // stop() takes and releases the mutex; the wait happens outside the lock.
  if (core::JoinHandle<void> handle = stop(); handle.valid()) (void)handle.wait();
}

core::Task<std::optional<SharedBatch>> QueuedBatches::next() {
  for (;;) {
    auto batch = co_await receiver_.recv();
    if (stopped_->load()) co_return std::nullopt;
    if (batch.ok()) co_return std::move(*batch);
    // Lagged means this receiver fell more than the channel's capacity behind and lost the oldest
    // batches; that is logged and receiving goes on. Any other error ends the worker.
    if (batch.error().kind != core::BroadcastRecvError::Kind::Lagged) {
      ZLOG_WARN(log::targets::kData, "{}", kind_.closed);
      co_return std::nullopt;
    }
    report_loss(batch.error().skipped);
  }
}

void QueuedBatches::report_loss(std::uint64_t skipped) const {
  // fmt::runtime is needed because the format string is a runtime const char*, checked only when
  // it is formatted.
  ZLOG_WARN(log::targets::kData, fmt::runtime(kind_.lagged), skipped);
}

}  // namespace zento::data

// The two batch workers, each a sink of the batching step: the EEG-callback worker hands each
// batch to the EEG data callback on the blocking pool, the LSL worker pushes it to the LSL outlet.
// A worker runs from the first batch taken while its consumer exists to the first batch taken
// without it, on the runtime of the thread that took that batch. Each has a channel of its own on
// which a slow consumer loses the oldest batches, with a lag notice, rather than slow the parser.
#pragma once

#include "core/broadcast.h"
#include "core/hook.h"
#include "core/lazy.h"
#include "core/mutex.h"
#include "core/task.h"
#include "data/eeg_batch.h"
#include "data/eeg_batch_sinks.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

namespace zento::data {

inline constexpr std::size_t kBatchChannelCapacity = 256;

using SharedBatch = std::shared_ptr<const EegBatch>;

// The EEG data callback as the EEG-callback worker sees it: installed while the application has
// a callback, and called with each batch on a blocking-pool thread.
extern const core::Lazy<core::Hook<void(const SharedBatch& batch)>> EEG_CALLBACK_HOOK;

class QueuedBatches;

class BatchWorker final : public EegBatchSink {
 public:
  struct Kind {
    bool (*consumer_present)();
    // Consumes one batch and may go on with those queued behind it; false ends the worker. The
    // queue is shared so that work the consumer hands on may outlive an aborted worker.
    core::Task<bool> (*consume)(SharedBatch batch, const std::shared_ptr<QueuedBatches>& queued);
    // Told after each batch is sent to the worker's channel, on the sending thread; may be null.
    void (*sent)();
    const char* started;
    const char* stopped;
    const char* lagged;  // one {} placeholder: the batches lost
    const char* closed;
  };

  enum class State { Stopped, Running, Ended };

  explicit BatchWorker(const Kind& kind);

  bool wants_batches() const override { return kind_.consumer_present(); }
  // Starts the worker if none runs (one that ended on its own is replaced), then queues the batch.
  void take(const SharedBatch& batch) override;
  // Stops the worker, if one was started: it hands on no further batch.
  void pass() override { stop(); }

  State state() const;
  // Stops the worker and waits until its task has ended. Not on a runtime worker thread.
  void stop_and_wait();

 private:
  core::JoinHandle<void> stop();

  const Kind& kind_;
  core::BroadcastSender<SharedBatch> channel_;
  mutable core::Mutex mutex_{"batch workers"};
  core::JoinHandle<void> handle_;               // valid while a worker was started and not stopped
  std::shared_ptr<std::atomic<bool>> stopped_;  // the running worker's; set when it is stopped
};

// A worker's channel as its consumer sees it: the batches already sent behind the one it consumes.
class QueuedBatches {
 public:
  QueuedBatches(core::BroadcastReceiver<SharedBatch> receiver, const BatchWorker::Kind& kind,
                std::shared_ptr<std::atomic<bool>> stopped)
      : receiver_(std::move(receiver)), kind_(kind), stopped_(std::move(stopped)) {}

  // The next batch already queued, unless none is or the worker was stopped. A loss is logged.
  std::optional<SharedBatch> take();
  // Waits for the next batch; none once the worker was stopped or the channel closed (logged).
  core::Task<std::optional<SharedBatch>> next();

 private:
  void report_loss(std::uint64_t skipped) const;

  core::BroadcastReceiver<SharedBatch> receiver_;
  const BatchWorker::Kind& kind_;
  std::shared_ptr<std::atomic<bool>> stopped_;
};

extern const core::Lazy<BatchWorker> EEG_CALLBACK_WORKER;
extern const core::Lazy<BatchWorker> LSL_WORKER;

}  // namespace zento::data

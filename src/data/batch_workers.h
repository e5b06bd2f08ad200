// The two batch sinks that feed consumers outside the pipeline. The EEG-callback sink hands each
// batch to the EEG data callback's hook on the parsing thread; the hook's holder queues it on the
// callback's bounded lane, so the batch crosses threads once, to the thread that runs the callback.
// The LSL worker pushes each batch to the LSL outlet: it runs from the first batch taken while the
// outlet exists to the first batch taken without it, on the runtime of the thread that took that
// batch, with a channel of its own on which a slow outlet loses the oldest batches, with a lag
// notice, rather than slow the parser.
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

// The EEG data callback as the EEG-callback sink sees it: installed while the application has a
// callback, and called with each batch on the parsing thread; it must not wait.
extern const core::Lazy<core::Hook<void(const SharedBatch& batch)>> EEG_CALLBACK_HOOK;

class QueuedBatches;

class BatchWorker final : public EegBatchSink {
 public:
  struct Kind {
    bool (*consumer_present)();
    // Consumes one batch; false ends the worker.
    core::Task<bool> (*consume)(SharedBatch batch);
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

  // Waits for the next batch; none once the worker was stopped or the channel closed (logged).
  core::Task<std::optional<SharedBatch>> next();

 private:
  void report_loss(std::uint64_t skipped) const;

  core::BroadcastReceiver<SharedBatch> receiver_;
  const BatchWorker::Kind& kind_;
  std::shared_ptr<std::atomic<bool>> stopped_;
};

// Logs "started" at the first batch it takes while the EEG callback is set, "stopped" at the first
// batch that passes it after that.
class EegCallbackSink final : public EegBatchSink {
 public:
  bool wants_batches() const override { return EEG_CALLBACK_HOOK->is_set(); }
  void take(const SharedBatch& batch) override;
  void pass() override;

 private:
  std::atomic<bool> taking_{false};
};

extern const core::Lazy<EegCallbackSink> EEG_CALLBACK_SINK;
extern const core::Lazy<BatchWorker> LSL_WORKER;

}  // namespace zento::data

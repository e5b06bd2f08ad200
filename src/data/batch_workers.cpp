#include "data/batch_workers.h"

#include "core/log.h"
#include "core/log_targets.h"
#include "data/lsl_outlet.h"

#include <utility>

namespace zento::data {

const core::Lazy<core::BroadcastSender<EegBatch>> EEG_BATCH_CHANNEL([] {
  return new core::BroadcastSender<EegBatch>(core::broadcast_channel<EegBatch>(EEG_BATCH_CHANNEL_CAPACITY).first);
});
const core::Lazy<WorkerTask> EEG_CALLBACK_WORKER_TASK([] { return new WorkerTask(); });
const core::Lazy<WorkerTask> LSL_WORKER_TASK([] { return new WorkerTask(); });

namespace {

using BatchReceiver = core::BroadcastReceiver<EegBatch>;

struct WorkerKind {
  const core::Lazy<WorkerTask>& task;
  core::Task<void> (*run)(BatchReceiver);
  const char* started;
  const char* stopped;
  const char* lagged;  // one {} placeholder: the batches lost
  const char* closed;
};

const WorkerKind kEegCallbackWorker{EEG_CALLBACK_WORKER_TASK,
                                    eeg_callback_worker,
                                    "AFE/EEG user callback worker started",
                                    "AFE/EEG user callback worker stopped",
                                    "AFE/EEG user callback worker lagged by {} batches",
                                    "AFE/EEG user callback broadcast channel closed"};
const WorkerKind kLslWorker{LSL_WORKER_TASK,
                            lsl_worker,
                            "AFE/EEG LSL worker started",
                            "AFE/EEG LSL worker stopped",
                            "AFE/EEG LSL worker lagged by {} batches",
                            "AFE/EEG LSL broadcast channel closed"};

void set_worker_running(const WorkerKind& kind, bool running) {
  WorkerTask& task = *kind.task;
  const char* text = nullptr;
  {
    std::lock_guard lock(task.mutex);
    if (!running) {
      if (task.handle.valid()) {
        std::exchange(task.handle, {}).abort();
        text = kind.stopped;
      }
    } else if (!task.handle.valid() || task.handle.is_finished()) {
      task.handle = core::spawn(kind.run(EEG_BATCH_CHANNEL->subscribe()));
      text = kind.started;
    }
  }
  if (text) ZLOG_INFO(log::targets::kData, "{}", text);
}

// Feeds each batch to `handle` until it reports failure or the channel closes; a lag is reported
// once per loss and the loop goes on.
core::Task<void> batch_loop(BatchReceiver receiver, const WorkerKind& kind,
                            core::Task<bool> (*handle)(EegBatch)) {
  for (;;) {
    auto batch = co_await receiver.recv();
    if (batch.ok()) {
      if (!co_await handle(std::move(*batch))) co_return;
    } else if (batch.error().kind == core::BroadcastRecvError::Kind::Lagged) {
      ZLOG_WARN(log::targets::kData, fmt::runtime(kind.lagged), batch.error().skipped);
    } else {
      ZLOG_WARN(log::targets::kData, "{}", kind.closed);
      co_return;
    }
  }
}

// The callback runs on the blocking pool, one batch at a time; a run that fails ends the worker.
core::Task<bool> dispatch_to_callback(EegBatch batch) {
  auto dispatch = eeg_callback_hook().dispatch;
  if (!dispatch) co_return true;
  auto done = co_await core::spawn_blocking([dispatch, batch = std::move(batch)] { dispatch(batch); });
  co_return done.ok();
}

core::Task<bool> push_to_lsl(EegBatch batch) {
  (void)push_batch_to_lsl(batch);  // an outlet failure loses this batch only
  co_return true;
}

}  // namespace

void set_eeg_callback_worker_running(bool running) { set_worker_running(kEegCallbackWorker, running); }
void set_lsl_worker_running(bool running) { set_worker_running(kLslWorker, running); }

core::Task<void> eeg_callback_worker(BatchReceiver receiver) {
  return batch_loop(std::move(receiver), kEegCallbackWorker, dispatch_to_callback);
}

core::Task<void> lsl_worker(BatchReceiver receiver) {
  return batch_loop(std::move(receiver), kLslWorker, push_to_lsl);
}

}  // namespace zento::data

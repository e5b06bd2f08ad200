// The EEG batch channel and the two consumers that run as tasks on it: the EEG-callback worker
// hands each batch to the EEG data callback on the blocking pool, the LSL worker pushes it to the
// LSL outlet. Each lives from the first batch taken while its consumer exists to the first batch
// taken without it.
#pragma once

#include "core/broadcast.h"
#include "core/lazy.h"
#include "core/task.h"
#include "data/eeg_batch.h"

#include <cstddef>
#include <mutex>

namespace zento::data {

inline constexpr std::size_t EEG_BATCH_CHANNEL_CAPACITY = 256;

// Never closed: its sender lives for the whole process; each worker subscribes its own receiver.
extern const core::Lazy<core::BroadcastSender<EegBatch>> EEG_BATCH_CHANNEL;

struct WorkerTask {
  std::mutex mutex;
  core::JoinHandle<void> handle;  // valid while a worker was started and not yet stopped
};

extern const core::Lazy<WorkerTask> EEG_CALLBACK_WORKER_TASK;
extern const core::Lazy<WorkerTask> LSL_WORKER_TASK;

// Start (on the calling thread's runtime) or stop a worker. A worker that has ended on its own
// counts as absent, so the next start replaces it.
void set_eeg_callback_worker_running(bool running);
void set_lsl_worker_running(bool running);

core::Task<void> eeg_callback_worker(core::BroadcastReceiver<EegBatch> receiver);
core::Task<void> lsl_worker(core::BroadcastReceiver<EegBatch> receiver);

}  // namespace zento::data

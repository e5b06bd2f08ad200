// The recorder task: takes EEG batches from the recorder queue, high-passes (removing the
// electrodes' offsets, one filter state per channel for the whole recording) and clamps every
// channel, and writes each whole second as one data record through the writer in EDF_WRITER,
// telling the writer where samples are missing between its rows.
#pragma once

#include "core/bounded_queue.h"
#include "core/task.h"
#include "edf/edf_sample_batch.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zento::edf {

inline constexpr std::size_t kRecorderQueueCapacity = 2048;
inline constexpr double kClampMicrovolts = 5000.0;
// The second-order Butterworth high-pass every recording applies (and every file declares).
inline constexpr double kHighPassHz = 0.16;

using EdfQueueSender = core::QueueSender<EdfSampleBatch>;
using EdfQueueReceiver = core::QueueReceiver<EdfSampleBatch>;

// What a recorder leaves for the stop to report.
struct RecorderReport {
  std::size_t leftover_samples = 0;  // per channel, too few for a record: not written
  std::uint64_t leftover_missing = 0;  // samples missing among them
  std::vector<std::string> causes;   // why seconds were lost, each cause once, in the order met
};

// Runs until every sender of `queue` is gone and the queue is drained. A record that cannot be
// written is lost (the writer counts it) and the recorder goes on; a header that cannot be written
// ends the recording (the hand-off stops it) and every later record is lost.
core::Task<RecorderReport> record_batches(EdfQueueReceiver queue, std::size_t samples_per_record);

// Runs the recorder on the recorder's loop, a runtime with one thread of its own, so that its
// wakeups stir no other thread and a record's work stays on one core; on the global runtime when
// that loop cannot start.
core::JoinHandle<RecorderReport> spawn_recorder(core::Task<RecorderReport> recorder);

}  // namespace zento::edf

// The recorder task: takes EEG batches from the recorder queue, high-passes (removing the
// electrodes' offsets, one filter state per channel for the whole recording) and clamps every
// channel, and writes each whole second as one data record through the writer in EDF_WRITER.
#pragma once

#include "core/bounded_queue.h"
#include "core/task.h"
#include "edf/edf_sample_batch.h"

#include <cstddef>

namespace zento::edf {

inline constexpr std::size_t kRecorderQueueCapacity = 2048;
inline constexpr double kClampMicrovolts = 5000.0;
// The second-order Butterworth high-pass every recording applies (and every file declares).
inline constexpr double kHighPassHz = 0.16;

using EdfQueueSender = core::QueueSender<EdfSampleBatch>;
using EdfQueueReceiver = core::QueueReceiver<EdfSampleBatch>;

// Runs until every sender of `queue` is gone and the queue is drained; yields the samples left
// over that made no whole record, high-passed and clamped, a column per channel (the recorder
// does not write them: the stop decides whether a record added at the end carries them).
core::Task<EdfSampleBatch> record_batches(EdfQueueReceiver queue, std::size_t samples_per_record);

}  // namespace zento::edf

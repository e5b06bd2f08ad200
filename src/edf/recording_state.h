// The process-wide state of EDF+ recording shared by its start and stop, the recorder task and
// the annotations added from Python. Each item has its own lock; no code holds two at once.
#pragma once

#include "core/lazy.h"
#include "core/mutex.h"
#include "edf/edf_writer.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace zento::edf {

// Set while a recording runs (stored with release, read with acquire): batching hands batches
// over only then.
inline constinit std::atomic<bool> EDF_RECORDING{false};

// The recording's writer, present from a successful start until its stop finalises it. Held by
// the recorder for one record at a time and by an annotation add only while appending.
struct WriterSlot {
  core::Mutex mutex{"EDF recording slot"};
  std::optional<EdfWriter> writer;
};

extern const core::Lazy<WriterSlot> EDF_WRITER;

}  // namespace zento::edf

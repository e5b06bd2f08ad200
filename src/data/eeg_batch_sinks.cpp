/*
 * Keeps the process-wide sink list as an immutable vector behind a shared_ptr. Registration copies
 * the vector, appends to the copy and swaps it in under the mutex. Readers take the current
 * snapshot, so a list they iterate never changes under them.
 */
#include "data/eeg_batch_sinks.h"

#include "core/lazy.h"
#include "core/mutex.h"

#include <algorithm>
#include <mutex>

namespace zento::data {
namespace {

// Copied on registration (rare) so that each batch reads the list without holding the lock.
struct SinkList {
  core::Mutex mutex{"EEG batch sinks"};
  std::shared_ptr<const std::vector<EegBatchSink*>> sinks = std::make_shared<const std::vector<EegBatchSink*>>();
};

constinit const core::Lazy<SinkList> EEG_BATCH_SINKS{[] { return new SinkList(); }};

}  // namespace

void register_eeg_batch_sink(EegBatchSink& sink) {
  SinkList& list = *EEG_BATCH_SINKS;
  std::lock_guard lock(list.mutex);
  // Sinks are compared by address, so registering the same object again changes nothing.
  if (std::ranges::find(*list.sinks, &sink) != list.sinks->end()) return;
  auto next = std::make_shared<std::vector<EegBatchSink*>>(*list.sinks);
  next->push_back(&sink);
  list.sinks = std::move(next);
}

std::shared_ptr<const std::vector<EegBatchSink*>> eeg_batch_sinks() {
  SinkList& list = *EEG_BATCH_SINKS;
  std::lock_guard lock(list.mutex);
  // A snapshot taken before a registration lacks the new sink; the sink appears from the next
  // call.
  return list.sinks;
}

}  // namespace zento::data

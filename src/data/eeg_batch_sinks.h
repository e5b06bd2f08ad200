// The consumers of EEG batches. The batching step knows no consumer by name: each registers a
// sink, and for every batch taken the step asks each sink whether its consumer exists at that
// moment, so a consumer that appears or goes between two batches takes effect at the next one.
#pragma once

#include "data/eeg_batch.h"

#include <memory>
#include <vector>

namespace zento::data {

class EegBatchSink {
 public:
  virtual ~EegBatchSink() = default;
  // Whether the consumer exists now; asked once per batch taken.
  virtual bool wants_batches() const = 0;
  // A batch taken while the consumer exists. Runs on the parsing thread: it must not wait.
  virtual void take(const std::shared_ptr<const EegBatch>& batch) = 0;
  // A batch was taken while the consumer does not exist.
  virtual void pass() = 0;
};

// Adds `sink`, which lives for the rest of the process; a sink registered before is not added
// twice.
void register_eeg_batch_sink(EegBatchSink& sink);

// The registered sinks, in registration order.
std::shared_ptr<const std::vector<EegBatchSink*>> eeg_batch_sinks();

}  // namespace zento::data

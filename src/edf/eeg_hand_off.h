// The EDF hand-off from EEG batching: a batch sink that, while a recording runs, turns each
// batch into rows of 32 values and queues it for the recorder without waiting. A batch that cannot be
// queued (the recorder fell 2,048 batches behind, or is gone) ends the hand-off to that
// recording and asks for it to be stopped rather than grow memory or block the parser.
#pragma once

#include "core/lazy.h"
#include "core/mutex.h"
#include "data/eeg_batch_sinks.h"
#include "edf/recorder_task.h"

#include <array>
#include <functional>
#include <mutex>
#include <optional>

namespace zento::edf {

class EdfHandOff final : public data::EegBatchSink {
 public:
  // Hands batches to `sender` from now on, replacing any sender before. `stop` runs once, on the
  // parsing thread and with no lock held, when a batch cannot be queued.
  void connect(EdfQueueSender sender, std::function<void()> stop);
  // Drops the sender: the recorder sees the end of its queue after the batches already queued.
  void disconnect();
  // Ends the hand-off to this recording and asks for it to be stopped, once: the recording
  // cannot go on.
  void give_up();

  bool wants_batches() const override;
  void take(const std::shared_ptr<const data::EegBatch>& batch) override;
  void pass() override {}

 private:
  // Under mutex_: drops the sender and yields the stop to run, which it gives out once.
  std::function<void()> end_locked();

  core::Mutex mutex_{"EEG hand-off"};
  std::optional<EdfQueueSender> sender_;
  std::function<void()> stop_;
  // The last row of 32 values handed over: repeated in place of a row that has another length.
  std::array<float, kEdfChannels> last_row_{};
};

// Registered as a batch sink by the first recording.
extern const core::Lazy<EdfHandOff> EDF_HAND_OFF;

}  // namespace zento::edf

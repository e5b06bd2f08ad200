// The EDF hand-off from EEG batching: a batch sink that, while a recording runs, turns each
// batch into rows of 32 values and queues it for the recorder without waiting. A batch that cannot be
// queued (the recorder fell 2,048 batches behind, or is gone) ends the hand-off to that
// recording and asks for it to be stopped rather than grow memory or block the parser; the
// batches it could not record from then on are counted for the stop to report. A rate
// reported by the device that is not the recording's ends the hand-off too: a file holds one rate.
#pragma once

#include "core/lazy.h"
#include "core/mutex.h"
#include "data/eeg_batch_sinks.h"
#include "edf/recorder_task.h"

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace zento::edf {

// The rates of a recording whose data ended where the device reported another rate.
struct RateChange {
  std::size_t recorded_hz;
  std::size_t reported_hz;
};

// The batches of a recording that were not recorded because its queue refused one: that one and
// every later one until the hand-off ended.
struct Overflow {
  bool full;  // the queue was full (else closed: the recorder had ended)
  std::uint64_t batches;
  std::uint64_t samples;
};

// What ended the hand-off to a recording other than its stop, if anything did.
struct HandOffEnd {
  std::optional<RateChange> rate_change;
  std::optional<Overflow> overflow;
};

class EdfHandOff final : public data::EegBatchSink {
 public:
  // Hands batches of a recording at `rate_hz` to `sender` from now on, replacing any sender
  // before. `stop` runs once, on the parsing thread and with no lock held, when a batch cannot be
  // queued.
  void connect(EdfQueueSender sender, std::size_t rate_hz, std::function<void()> stop);
  // Ends the hand-off, without running `stop`, when `reported_hz` is not the recording's rate:
  // batches from now on hold data at that rate. Returns whether it ended it.
  bool end_at_rate(std::size_t reported_hz);
  // Drops the sender: the recorder sees the end of its queue after the batches already queued.
  // Returns what ended the hand-off to this recording before, if anything did.
  HandOffEnd disconnect();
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
  std::size_t rate_hz_ = 0;
  std::optional<RateChange> rate_change_;
  std::optional<Overflow> overflow_;  // set by the batch the queue refused, until the disconnect
  // The last row of 32 values handed over: repeated in place of a row that has another length.
  std::array<float, kEdfChannels> last_row_{};
};

// Registered as a batch sink by the first recording.
extern const core::Lazy<EdfHandOff> EDF_HAND_OFF;

}  // namespace zento::edf

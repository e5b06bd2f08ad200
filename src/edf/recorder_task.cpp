#include "edf/recorder_task.h"

#include "core/lazy.h"
#include "core/log.h"
#include "core/log_targets.h"
#include "core/mutex.h"
#include "core/runtime.h"
#include "dsp/recursive_filters.h"
#include "edf/edf_writer.h"
#include "edf/eeg_hand_off.h"
#include "edf/record_filter.h"
#include "edf/recording_state.h"

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

namespace zento::edf {
namespace {

// The rows queued for the records to come, and the filters' state. A record is filtered, clamped
// and converted in one pass once its rows are all here, straight into the writer's record.
class RecordBuilder {
 public:
  explicit RecordBuilder(std::size_t samples_per_record) : samples_per_record_(samples_per_record) {
    const auto fs = static_cast<double>(samples_per_record);
    filters_.fill(dsp::make_high_pass(fs, kHighPassHz));
  }

  // Takes the batch's rows, and writes each record they complete.
  void add(EdfSampleBatch batch) {
    for (const data::EegGap& gap : batch.gaps) {
      // Samples missing before the recording's first are none of the recording's.
      if (rows_taken_ + gap.row > 0) gaps_.push_back({rows_taken_ + gap.row, gap.missing});
    }
    rows_taken_ += batch.row_count();
    pending_rows_ += batch.row_count();
    pending_.push_back(std::move(batch));
    while (pending_rows_ >= samples_per_record_) write_record();
  }

  // How many batches of `rows` rows complete the next record.
  std::size_t batches_to_record(std::size_t rows) const {
    return rows == 0 ? 1 : (samples_per_record_ - pending_rows_ + rows - 1) / rows;
  }

  RecorderReport report() && {
    report_.leftover_samples = pending_rows_;
    for (const Gap& gap : gaps_) report_.leftover_missing += gap.missing;
    return std::move(report_);
  }

 private:
  // Writes the record at the front of the rows; a record that cannot be written is lost. The
  // filters run on with the record that reached the writer's hands, written or not; only a
  // recording that ends (its header not written) leaves them behind, and writes nothing more.
  void write_record() {
    bool header_failed = false;
    {
      WriterSlot& slot = *EDF_WRITER;
      std::lock_guard lock(slot.mutex);
      // The samples missing between this record's rows, written or lost with it.
      const std::uint64_t first_row = rows_taken_ - pending_rows_;
      for (; !gaps_.empty() && gaps_.front().row < first_row + samples_per_record_; gaps_.pop_front()) {
        if (slot.writer) slot.writer->miss_samples(gaps_.front().row - first_row, gaps_.front().missing);
      }
      if (slot.writer && ended_) {
        slot.writer->lose_record();
      } else if (slot.writer) {
        auto written = slot.writer->write_record_with(
            [&](std::span<const EdfWriter::RecordSignal> signals) { fill(signals); });
        if (!written) {
          slot.writer->lose_record();
          header_failed = !slot.writer->header_written();
          ended_ = header_failed;
          std::string cause = written.error().to_string();
          ZLOG_ERROR(log::targets::kEdf, "Failed to write samples to EDF: {}; 1 s of data lost", cause);
          if (header_failed) cause = "the header could not be written: " + cause;
          if (std::ranges::find(report_.causes, cause) == report_.causes.end()) report_.causes.push_back(cause);
        }
      }
    }
    drop_record_rows();
    if (header_failed) {
      ZLOG_ERROR(log::targets::kEdf, "The EDF header could not be written: the recording ends");
      EDF_HAND_OFF->give_up();
    }
  }

  // The record at the front of the rows into `signals`.
  void fill(std::span<const EdfWriter::RecordSignal> signals) {
    runs_.clear();
    std::size_t from = first_row_;
    std::size_t left = samples_per_record_;
    for (auto batch = pending_.begin(); left > 0; ++batch, from = 0) {
      const std::size_t n = std::min(batch->row_count() - from, left);
      runs_.push_back({batch->rows->data() + from * kEdfChannels, n});
      left -= n;
    }
    filter_record(runs_, filters_, kClampMicrovolts, signals);
  }

  // Drops the rows of the record at the front.
  void drop_record_rows() {
    for (std::size_t left = samples_per_record_; left > 0;) {
      const std::size_t rows = pending_.front().row_count() - first_row_;
      if (rows > left) {
        first_row_ += left;
        break;
      }
      left -= rows;
      pending_.pop_front();
      first_row_ = 0;
    }
    pending_rows_ -= samples_per_record_;
  }

  // Samples missing before a row, counted from the recording's first row.
  struct Gap {
    std::uint64_t row;
    std::uint64_t missing;
  };

  std::size_t samples_per_record_;
  std::array<dsp::HighPassFilter, kEdfChannels> filters_;
  std::uint64_t rows_taken_ = 0;  // every row of the recording so far
  std::deque<Gap> gaps_;          // those among the rows not yet in a record, in row order
  std::deque<EdfSampleBatch> pending_;  // the rows not yet in a record, from first_row_ of the first on
  std::size_t first_row_ = 0;
  std::size_t pending_rows_ = 0;
  std::vector<RowRun> runs_;  // the record's rows as fill hands them over; kept for its capacity
  bool ended_ = false;  // the header could not be written: nothing more goes to the file
  RecorderReport report_;
};

// Started with the first recording; like every runtime, never destroyed.
struct RecorderLoop {
  core::Mutex mutex{"EDF recorder loop"};
  core::Runtime* runtime = nullptr;
};

constinit const core::Lazy<RecorderLoop> RECORDER_LOOP{[] { return new RecorderLoop(); }};

}  // namespace

core::JoinHandle<RecorderReport> spawn_recorder(core::Task<RecorderReport> recorder) {
  core::Runtime* runtime = nullptr;
  {
    RecorderLoop& loop = *RECORDER_LOOP;
    std::lock_guard lock(loop.mutex);
    if (loop.runtime == nullptr) {
      if (auto started = core::Runtime::start("zento-edf", 1)) loop.runtime = *started;
    }
    runtime = loop.runtime;
  }
  if (runtime == nullptr) return core::spawn(std::move(recorder));
  return core::spawn_on(*runtime, std::move(recorder));
}

core::Task<RecorderReport> record_batches(EdfQueueReceiver queue, std::size_t samples_per_record) {
  RecordBuilder builder(samples_per_record);
  // A record takes a second and batches come up to eight a second: the recorder waits until the
  // batches that complete the next record are queued, and wakes once a record instead of once a batch.
  for (std::size_t wanted = 1; std::optional<EdfSampleBatch> batch = co_await queue.recv(wanted);) {
    const std::size_t rows = batch->row_count();
    builder.add(std::move(*batch));
    wanted = builder.batches_to_record(rows);
  }
  ZLOG_INFO(log::targets::kEdf, "EDF data channel closed, stopping recorder");
  RecorderReport report = std::move(builder).report();
  if (report.leftover_samples > 0) {
    ZLOG_DEBUG(log::targets::kEdf, "Discarding {} remaining samples (less than samples_per_record)",
               report.leftover_samples);
  }
  co_return report;
}

}  // namespace zento::edf

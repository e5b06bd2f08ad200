#include "edf/recorder_task.h"

#include "core/log.h"
#include "core/log_targets.h"
#include "dsp/recursive_filters.h"
#include "edf/eeg_hand_off.h"
#include "edf/recording_state.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

namespace zento::edf {
namespace {

// Filtered samples of every channel not yet written, and the filters' state.
class RecordBuilder {
 public:
  explicit RecordBuilder(std::size_t samples_per_record) : samples_per_record_(samples_per_record) {
    const auto fs = static_cast<double>(samples_per_record);
    filters_.fill(dsp::make_high_pass(fs, kHighPassHz));
  }

  // Whether the batch can be taken: a column per channel, all of one length.
  static bool check(const EdfSampleBatch& batch) {
    if (batch.columns.size() != kEdfChannels) {
      ZLOG_WARN(log::targets::kEdf, "Expected {} channels, got {}", kEdfChannels, batch.columns.size());
      return false;
    }
    const std::size_t rows = batch.columns[0].size();
    if (std::ranges::any_of(batch.columns, [&](const auto& column) { return column.size() != rows; })) {
      ZLOG_WARN(log::targets::kEdf, "EEG batch columns differ in length: batch dropped");
      return false;
    }
    return true;
  }

  // Filters each column on from where the previous batch left its channel, then clamps.
  void add(const EdfSampleBatch& batch) {
    for (std::size_t c = 0; c < kEdfChannels; ++c) {
      std::vector<double>& pending = pending_[c];
      const std::size_t start = pending.size();
      pending.insert(pending.end(), batch.columns[c].begin(), batch.columns[c].end());
      const std::span<double> added = std::span(pending).subspan(start);
      dsp::run(filters_[c], added);
      for (double& y : added) y = std::clamp(y, -kClampMicrovolts, kClampMicrovolts);  // NaN passes
    }
  }

  // Writes every whole record that the pending samples make.
  void write_records() {
    bool header_failed = false;
    while (pending_[0].size() >= samples_per_record_) {
      std::array<std::span<const double>, kEdfChannels> record;
      for (std::size_t c = 0; c < kEdfChannels; ++c) record[c] = std::span(pending_[c]).first(samples_per_record_);
      {
        WriterSlot& slot = *EDF_WRITER;
        std::lock_guard lock(slot.mutex);
        if (slot.writer && ended_) {
          ++report_.lost_records;
        } else if (slot.writer) {
          if (auto written = slot.writer->write_record(record); !written) {
            ++report_.lost_records;
            header_failed = !slot.writer->header_written();
            ended_ = header_failed;
            std::string cause = written.error().to_string();
            ZLOG_ERROR(log::targets::kEdf, "Failed to write samples to EDF: {}; 1 s of data lost", cause);
            if (header_failed) cause = "the header could not be written: " + cause;
            if (std::ranges::find(report_.causes, cause) == report_.causes.end()) report_.causes.push_back(cause);
          }
        }
      }
      for (std::vector<double>& pending : pending_) {
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(samples_per_record_));
      }
    }
    if (header_failed) {
      ZLOG_ERROR(log::targets::kEdf, "The EDF header could not be written: the recording ends");
      EDF_HAND_OFF->give_up();
    }
  }

  RecorderReport report() && {
    report_.leftover_samples = pending_[0].size();
    return std::move(report_);
  }

 private:
  std::size_t samples_per_record_;
  std::array<dsp::HighPassFilter, kEdfChannels> filters_;
  std::array<std::vector<double>, kEdfChannels> pending_;
  bool ended_ = false;  // the header could not be written: nothing more goes to the file
  RecorderReport report_;
};

}  // namespace

core::Task<RecorderReport> record_batches(EdfQueueReceiver queue, std::size_t samples_per_record) {
  RecordBuilder builder(samples_per_record);
  while (std::optional<EdfSampleBatch> batch = co_await queue.recv()) {
    if (!RecordBuilder::check(*batch)) continue;
    builder.add(*batch);
    builder.write_records();
  }
  ZLOG_INFO(log::targets::kEdf, "EDF data channel closed, stopping recorder");
  RecorderReport report = std::move(builder).report();
  if (report.leftover_samples > 0) {
    ZLOG_DEBUG(log::targets::kEdf, "{} remaining samples make no whole record (less than samples_per_record)",
               report.leftover_samples);
  }
  co_return report;
}

}  // namespace zento::edf

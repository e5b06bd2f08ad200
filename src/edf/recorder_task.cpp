#include "edf/recorder_task.h"

#include "core/log.h"
#include "core/log_targets.h"
#include "dsp/recursive_filters.h"
#include "edf/recording_state.h"

#include <algorithm>
#include <array>
#include <iterator>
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
    while (pending_[0].size() >= samples_per_record_) {
      std::array<std::span<const double>, kEdfChannels> record;
      for (std::size_t c = 0; c < kEdfChannels; ++c) record[c] = std::span(pending_[c]).first(samples_per_record_);
      {
        WriterSlot& slot = *EDF_WRITER;
        std::lock_guard lock(slot.mutex);
        if (slot.writer) {
          if (auto written = slot.writer->write_record(record); !written) {
            ZLOG_WARN(log::targets::kEdf, "Failed to write samples to EDF: {}", written.error().to_string());
          }
        }
      }
      for (std::vector<double>& pending : pending_) {
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(samples_per_record_));
      }
    }
  }

  EdfSampleBatch take_leftover() && {
    return {{std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end())}};
  }

 private:
  std::size_t samples_per_record_;
  std::array<dsp::HighPassFilter, kEdfChannels> filters_;
  std::array<std::vector<double>, kEdfChannels> pending_;
};

}  // namespace

core::Task<EdfSampleBatch> record_batches(EdfQueueReceiver queue, std::size_t samples_per_record) {
  RecordBuilder builder(samples_per_record);
  while (std::optional<EdfSampleBatch> batch = co_await queue.recv()) {
    if (!RecordBuilder::check(*batch)) continue;
    builder.add(*batch);
    builder.write_records();
  }
  ZLOG_INFO(log::targets::kEdf, "EDF data channel closed, stopping recorder");
  EdfSampleBatch leftover = std::move(builder).take_leftover();
  if (const std::size_t samples = leftover.columns[0].size(); samples > 0) {
    ZLOG_DEBUG(log::targets::kEdf, "{} remaining samples make no whole record (less than samples_per_record)", samples);
  }
  co_return leftover;
}

}  // namespace zento::edf

#include "edf/recorder_task.h"

#include "core/lazy.h"
#include "core/log.h"
#include "core/log_targets.h"
#include "core/mutex.h"
#include "core/runtime.h"
#include "dsp/recursive_filters.h"
#include "edf/eeg_hand_off.h"
#include "edf/recording_state.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <span>
#include <vector>

namespace zento::edf {
namespace {

// The record being filled (filtered and clamped samples, channel after channel), and the
// filters' state.
class RecordBuilder {
 public:
  explicit RecordBuilder(std::size_t samples_per_record)
      : samples_per_record_(samples_per_record), record_(kEdfChannels * samples_per_record) {
    const auto fs = static_cast<double>(samples_per_record);
    filters_.fill(dsp::make_high_pass(fs, kHighPassHz));
  }

  // Filters the batch on from where the previous one left each channel, clamps, and writes each
  // record as it fills.
  void add(const EdfSampleBatch& batch) {
    const std::size_t rows = batch.row_count();
    for (std::size_t row = 0; row < rows;) {
      const std::size_t n = std::min(rows - row, samples_per_record_ - filled_);
      filter(batch, row, n);
      row += n;
      filled_ += n;
      if (filled_ == samples_per_record_) {
        write_record();
        filled_ = 0;
      }
    }
  }

  // How many batches of `rows` rows complete the record being filled.
  std::size_t batches_to_record(std::size_t rows) const {
    return rows == 0 ? 1 : (samples_per_record_ - filled_ + rows - 1) / rows;
  }

  // Writes the record filled; a record that cannot be written is lost.
  void write_record() {
    std::array<std::span<const double>, kEdfChannels> record;
    for (std::size_t c = 0; c < kEdfChannels; ++c) {
      record[c] = std::span(record_).subspan(c * samples_per_record_, samples_per_record_);
    }
    bool header_failed = false;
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
    if (header_failed) {
      ZLOG_ERROR(log::targets::kEdf, "The EDF header could not be written: the recording ends");
      EDF_HAND_OFF->give_up();
    }
  }

  RecorderReport report() && {
    report_.leftover_samples = filled_;
    return std::move(report_);
  }

 private:
  // Rows [from, from + n) of the batch into the record from `filled_` on. Eight channels at a
  // time, sample by sample: their recursions are independent, so the processor runs them side by
  // side, where one channel alone would wait on each sample's predecessor. The recursion is
  // dsp::run's for a high-pass, in its order of operations; every channel has the same
  // coefficients.
  void filter(const EdfSampleBatch& batch, std::size_t from, std::size_t n) {
    constexpr std::size_t kGroup = 8;
    static_assert(kEdfChannels % kGroup == 0);
    const dsp::HighPassFilter& design = filters_[0];
    const double a = design.a, d1 = design.d1, d2 = design.d2;
    for (std::size_t c0 = 0; c0 < kEdfChannels; c0 += kGroup) {
      std::array<double, kGroup> w1, w2;
      std::array<double*, kGroup> out;
      for (std::size_t g = 0; g < kGroup; ++g) {
        w1[g] = filters_[c0 + g].w1;
        w2[g] = filters_[c0 + g].w2;
        out[g] = record_.data() + (c0 + g) * samples_per_record_ + filled_;
      }
      const float* in = batch.rows.data() + from * kEdfChannels + c0;
      for (std::size_t k = 0; k < n; ++k, in += kEdfChannels) {
        // Unrolled, the group's state stays in registers.
#pragma GCC unroll 8
        for (std::size_t g = 0; g < kGroup; ++g) {
          const double w0 = static_cast<double>(in[g]) + (d1 * w1[g] + d2 * w2[g]);
          const double y = a * (w2[g] + (w0 - 2.0 * w1[g]));
          w2[g] = w1[g];
          w1[g] = w0;
          out[g][k] = std::clamp(y, -kClampMicrovolts, kClampMicrovolts);  // NaN passes
        }
      }
      for (std::size_t g = 0; g < kGroup; ++g) {
        filters_[c0 + g].w1 = w1[g];
        filters_[c0 + g].w2 = w2[g];
      }
    }
  }

  std::size_t samples_per_record_;
  std::array<dsp::HighPassFilter, kEdfChannels> filters_;
  std::vector<double> record_;  // samples_per_record_ per channel, channel after channel
  std::size_t filled_ = 0;      // samples of each channel in record_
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
    builder.add(*batch);
    wanted = builder.batches_to_record(batch->row_count());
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

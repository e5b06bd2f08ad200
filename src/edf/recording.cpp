#include "edf/recording.h"

#include "core/async_mutex.h"
#include "core/lazy.h"
#include "core/log.h"
#include "core/log_targets.h"
#include "data/buffer_config.h"
#include "data/eeg_config.h"
#include "edf/edf_text.h"
#include "edf/eeg_hand_off.h"
#include "edf/recorder_task.h"
#include "edf/recording_file.h"
#include "edf/recording_state.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace zento::edf {

const core::Lazy<WriterSlot> EDF_WRITER([] { return new WriterSlot(); });

namespace {

constexpr std::string_view kAlreadyRunning = "EDF recording is already running";
constexpr std::string_view kNotRunning = "EDF recording is not running";
constexpr std::size_t kMaxDescriptionBytes = 512;
constexpr double kUnitsPerSecond = 1e7;

// File order: signal i takes EEG channel i.
constexpr std::array<const char*, kEdfChannels> kSignalLabels = {
    "EEG P8",   "EEG P7",  "EEG T8",   "EEG T7",  "EEG F8",  "EEG F7",  "EEG O2",  "EEG O1",
    "EEG P4",   "EEG P3",  "EEG C4",   "EEG C3",  "EEG F4",  "EEG F3",  "EEG Fp2", "EEG Fp1",
    "EEG TP10", "EEG TP9", "EEG FT10", "EEG FT9", "EEG CP6", "EEG CP5", "EEG FC6", "EEG FC5",
    "EEG CP2",  "EEG CP1", "EEG FC2",  "EEG FC1", "EOG IO",  "EEG Pz",  "EEG Cz",  "EEG Fz",
};

// The recorder task of the running recording (or of one whose stop was interrupted before it
// ended), and the number of the latest recording started. Held across a whole start or stop.
struct Lifecycle {
  core::JoinHandle<EdfSampleBatch> recorder;
  std::uint64_t recording = 0;
  std::size_t samples_per_record = 0;  // of the latest recording started
};

const core::Lazy<core::AsyncMutex<Lifecycle>> EDF_LIFECYCLE([] { return new core::AsyncMutex<Lifecycle>(); });

EdfSignalParam eeg_signal(const char* label, std::size_t samples_per_record) {
  return {label,   "uV",   fmt::format("HP:{:.2f}Hz", kHighPassHz), "Active dry electrode",
          kClampMicrovolts, -kClampMicrovolts, 32767, -32768, static_cast<std::int32_t>(samples_per_record)};
}

// Stops the recording numbered `only` when given (and nothing else), else whichever runs.
core::Task<Result<void, std::string>> stop(std::optional<std::uint64_t> only) {
  auto lifecycle = co_await EDF_LIFECYCLE->lock();
  if (only && *only != lifecycle->recording) co_return Err{std::string(kNotRunning)};
  EDF_HAND_OFF->disconnect();
  ZLOG_INFO(log::targets::kEdf, "Stopping EDF recording");
  EDF_RECORDING.store(false, std::memory_order_release);

  EdfSampleBatch leftover;
  if (lifecycle->recorder.valid()) {
    // The handle stays until the recorder has ended: no later holder of the lifecycle finds the
    // recorder gone while it may still be writing.
    auto ended = co_await lifecycle->recorder.join();
    lifecycle->recorder = {};
    if (ended) leftover = std::move(*ended);
  }
  std::optional<EdfWriter> writer;
  {
    WriterSlot& slot = *EDF_WRITER;
    std::lock_guard lock(slot.mutex);
    if (slot.writer) writer.emplace(std::move(*slot.writer));
    slot.writer.reset();
  }
  if (!writer) co_return Err{std::string(kNotRunning)};

  ZLOG_INFO(log::targets::kEdf, "Finalizing EDF recording");
  const std::string path = writer->path();
  const std::uint64_t records = writer->records_written();
  const std::size_t leftover_samples = leftover.columns.empty() ? 0 : leftover.columns[0].size();
  std::string unwritten_reason = "no data record was left to carry them";
  // Annotations still pending go into records added after the last, which carry the leftover
  // samples first. A file without a record stays empty: there is no header to add them to.
  if (records > 0 && writer->pending_annotations() > 0) {
    leftover.columns.resize(kEdfChannels);  // empty when the recorder yielded nothing
    const std::vector<std::span<const double>> head(leftover.columns.begin(), leftover.columns.end());
    if (auto carried = writer->write_annotation_records(head); !carried) unwritten_reason = carried.error().to_string();
  }
  const std::uint64_t added_records = writer->records_written() - records;
  const std::size_t unwritten_annotations = writer->pending_annotations();
  auto finalized = std::move(*writer).finalize();
  if (leftover_samples > 0 && added_records == 0) {
    ZLOG_WARN(log::targets::kEdf, "EDF recording stopped with {} samples per channel that make no whole record: not written to {}",
              leftover_samples, path);
  }
  if (added_records > 0) {
    const std::int64_t padding_from = static_cast<std::int64_t>(records) * EdfWriter::kRecordDuration +
                                      static_cast<std::int64_t>(leftover_samples) * EdfWriter::kRecordDuration /
                                          static_cast<std::int64_t>(lifecycle->samples_per_record);
    ZLOG_WARN(log::targets::kEdf,
              "EDF file {} ends with {} data records added to carry annotations: from {} s on they hold 0 µV padding, "
              "not signal",
              path, added_records, seconds_text(padding_from));
  }
  if (unwritten_annotations > 0) {
    ZLOG_WARN(log::targets::kEdf, "{} EDF annotations were not written to {}: {}", unwritten_annotations, path,
              unwritten_reason);
  }
  if (records == 0) {
    ZLOG_WARN(log::targets::kEdf, "EDF file {} holds no data record: the recording stopped before one record of data",
              path);
  }
  if (!finalized) co_return Err{finalized.error().to_string()};
  co_return Result<void, std::string>();
}

// Started when batching could not queue a batch for recording `recording`.
core::Task<void> edf_stop_task(std::uint64_t recording) {
  auto stopped = co_await stop(recording);
  if (!stopped) ZLOG_ERROR(log::targets::kData, "Failed to stop EDF recording: {}", stopped.error());
}

// A recording still running when the process exits is stopped first, so that its file holds
// every whole second and says how many (the writer is never destroyed, so nothing else would).
void stop_at_exit() {
  bool open = false;
  {
    WriterSlot& slot = *EDF_WRITER;
    std::lock_guard lock(slot.mutex);
    open = slot.writer.has_value();
  }
  if (open) (void)core::block_on(stop(std::nullopt));
}

// Seconds as a whole number of 100 ns units, halves away from zero; the error names `what`.
Result<std::int64_t, std::string> to_units(std::string_view what, double seconds) {
  if (!std::isfinite(seconds)) return Err{fmt::format("Annotation {} must be finite", what)};
  if (seconds < 0) return Err{fmt::format("Annotation {} cannot be negative", what)};
  const double units = std::round(seconds * kUnitsPerSecond);
  if (units >= 0x1p63) return Err{fmt::format("Annotation {} is too large", what)};
  return static_cast<std::int64_t>(units);
}

}  // namespace

core::Task<Result<std::string, std::string>> start_recording(std::optional<std::string> output_dir, EdfPatient patient) {
  auto lifecycle = co_await EDF_LIFECYCLE->lock();
  if (EDF_RECORDING.load(std::memory_order_acquire)) co_return Err{std::string(kAlreadyRunning)};
  const std::size_t sample_rate = data::EEG_SAMPLE_RATE.load();
  const std::size_t batch_size = data::EEG_BUFFER_LEN.load();
  if (batch_size == 0 || sample_rate % batch_size != 0) {
    co_return Err{fmt::format("Sample rate ({}) must be a multiple of batch_size ({}). Either change sample rate or "
                              "call subscribe_eeg_data() with a compatible batch_size.",
                              sample_rate, batch_size)};
  }
  {
    // A stop interrupted before it finalised leaves the writer for the next stop.
    WriterSlot& slot = *EDF_WRITER;
    std::lock_guard lock(slot.mutex);
    if (slot.writer) co_return Err{std::string(kAlreadyRunning)};
  }
  auto [sender, receiver] = core::bounded_queue<EdfSampleBatch>(kRecorderQueueCapacity);
  const std::size_t samples_per_record = sample_rate;
  ZLOG_INFO(log::targets::kEdf, "samples_per_record: {}", samples_per_record);

  auto writer = create_recording_writer(output_dir, std::time(nullptr));
  if (!writer) co_return Err{std::move(writer).error()};
  std::string path = writer->path();
  ZLOG_INFO(log::targets::kEdf,
            "Starting EDF recording, code: {}, sex: {}, birthdate: {}, name: {}, file: {}, samples_per_record: {} "
            "(sample_rate)",
            patient.code, patient.sex, patient.birthdate, patient.name, path, samples_per_record);
  writer->set_patient(std::move(patient));
  for (const char* label : kSignalLabels) {
    if (auto added = writer->add_signal(eeg_signal(label, samples_per_record)); !added) {
      co_return Err{added.error().to_string()};
    }
  }

  EDF_RECORDING.store(true, std::memory_order_release);
  {
    WriterSlot& slot = *EDF_WRITER;
    std::lock_guard lock(slot.mutex);
    slot.writer.emplace(std::move(*writer));
  }
  const std::uint64_t recording = ++lifecycle->recording;
  lifecycle->samples_per_record = samples_per_record;
  lifecycle->recorder = core::spawn(record_batches(std::move(receiver), samples_per_record));
  ZLOG_INFO(log::targets::kEdf, "EDF recording started");
  static std::once_flag exit_stop;
  std::call_once(exit_stop, [] { std::atexit(stop_at_exit); });
  data::register_eeg_batch_sink(*EDF_HAND_OFF);
  EDF_HAND_OFF->connect(std::move(sender), [recording] { core::spawn(edf_stop_task(recording)); });
  co_return path;
}

namespace {

core::Task<Result<void, std::string>> outcome_of(core::JoinHandle<Result<void, std::string>> stopping) {
  auto joined = co_await stopping.join();
  if (!joined) throw std::runtime_error(joined.error().message);  // it panicked: so does the caller's wait
  co_return std::move(*joined);
}

}  // namespace

core::Task<Result<void, std::string>> stop_recording() {
  // Spawned at the call, not when first awaited: a caller that stops waiting (Ctrl-C in a
  // blocking call) leaves the stop to finish the file, and the next start waits for it.
  return outcome_of(core::spawn(stop(std::nullopt)));
}

bool is_recording() { return EDF_RECORDING.load(std::memory_order_acquire); }

Result<void, std::string> add_annotation(double onset_seconds, std::optional<double> duration_seconds,
                                         const std::string& description) {
  if (!EDF_RECORDING.load(std::memory_order_acquire)) return Err{std::string("EDF recording is not active")};
  auto onset = to_units("onset", onset_seconds);
  if (!onset) return Err{std::move(onset).error()};
  std::int64_t duration = -1;
  if (duration_seconds) {
    auto units = to_units("duration", *duration_seconds);
    if (!units) return Err{std::move(units).error()};
    duration = *units;
  }
  if (description.empty()) return Err{std::string("Annotation description cannot be empty")};
  if (description.size() > kMaxDescriptionBytes) {
    return Err{std::string("Annotation description too long (max 512 characters)")};
  }
  {
    // Held only to append: the caller holds the interpreter lock.
    WriterSlot& slot = *EDF_WRITER;
    std::lock_guard lock(slot.mutex);
    if (!slot.writer) return Err{std::string("EDF writer not available")};
    slot.writer->add_annotation({description, *onset, duration});
  }
  if (duration_seconds) {
    ZLOG_DEBUG(log::targets::kEdf, "Added EDF annotation at {}s (duration: {}s): {}", onset_seconds, *duration_seconds,
               description);
  } else {
    ZLOG_DEBUG(log::targets::kEdf, "Added EDF annotation at {}s: {}", onset_seconds, description);
  }
  return {};
}

}  // namespace zento::edf

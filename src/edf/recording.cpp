#include "edf/recording.h"

#include "core/async_mutex.h"
#include "core/lazy.h"
#include "core/log.h"
#include "core/log_targets.h"
#include "core/runtime.h"
#include "data/buffer_config.h"
#include "data/eeg_config.h"
#include "edf/edf_error.h"
#include "edf/edf_text.h"
#include "edf/eeg_hand_off.h"
#include "edf/recorder_task.h"
#include "edf/recording_file.h"
#include "edf/recording_state.h"

#include <array>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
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
// The latest an annotation may end, in seconds from the start of the recording: readers place
// nothing later. MNE counts annotations as dates from 1970 and refuses the file beyond the year
// 9999 (253,402,300,800 s); EDFlib reads up to 2^63 units of 100 ns (922,337,203,685 s).
constexpr double kLatestAnnotationSeconds = 2.5e11;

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
  core::JoinHandle<RecorderReport> recorder;
  std::uint64_t recording = 0;
  // The failure of a stop that the recording asked for itself (its queue overflowed, its header
  // could not be written, its data ended at a rate change): the next stop or start called reports
  // it, since nobody waited for that one.
  std::optional<std::string> unreported_failure;
};

const core::Lazy<core::AsyncMutex<Lifecycle>> EDF_LIFECYCLE([] { return new core::AsyncMutex<Lifecycle>(); });

EdfSignalParam eeg_signal(const char* label, std::size_t samples_per_record) {
  return {label,   "uV",   fmt::format("HP:{:.2f}Hz", kHighPassHz), "Active dry electrode",
          kClampMicrovolts, -kClampMicrovolts, 32767, -32768, static_cast<std::int32_t>(samples_per_record)};
}

bool writer_present() {
  WriterSlot& slot = *EDF_WRITER;
  std::lock_guard lock(slot.mutex);
  return slot.writer.has_value();
}

// Where the data handed over that could not be written were lost.
std::vector<std::string> lost_places(const EdfWriter& writer) {
  std::vector<std::string> where;
  for (const EdfWriter::Gap& gap : writer.gaps()) {
    if (gap.records_lost == 0) continue;  // samples the headset never sent: the file notes them
    where.push_back(fmt::format("{} s to {} s of the recording, at {} s of the file",
                                seconds_text(writer.units_of(gap.recording_sample)),
                                seconds_text(writer.units_of(gap.recording_sample + gap.samples)),
                                seconds_text(writer.units_of(gap.file_sample))));
  }
  return where;
}

// What the stop says when data or annotations handed over are not in the file: how much, where
// the seconds were lost, and why.
std::string loss_text(const std::string& path, const std::vector<std::string>& where, std::uint64_t lost_seconds,
                      std::size_t lost_annotations, const std::vector<std::string>& causes) {
  const std::string seconds =
      where.empty() ? fmt::format("{} s of data", lost_seconds)
                    : fmt::format("{} s of data ({})", lost_seconds, fmt::join(where, "; "));
  return fmt::format("EDF recording lost {} and {} annotations, which are not in {}: {}", seconds, lost_annotations,
                     path, fmt::join(causes, "; "));
}

// What the stop says of a recording that stopped itself because its queue refused a batch.
std::string overflow_text(const Overflow& overflow, const std::string& path, std::uint64_t records) {
  const std::string why =
      overflow.full ? fmt::format("its queue of {} EEG batches was full: the recorder fell behind the data (a slow or "
                                  "stalled disk, or more data at once than it writes)",
                                  kRecorderQueueCapacity)
                    : std::string("its recorder had ended");
  return fmt::format("The EDF recording stopped itself because {}. {} keeps the first {} s; {} EEG batches ({} samples) "
                     "from there on were not recorded",
                     why, path, records, overflow.batches, overflow.samples);
}

// A file without a whole second of data is no file that readers open: it goes, and with it the
// `annotations` no other text of the stop counts.
std::string remove_empty_file(const std::string& path, std::size_t annotations) {
  std::error_code error;
  std::filesystem::remove(path, error);
  const std::string with = annotations == 0 ? "" : fmt::format(", with its {} annotations", annotations);
  if (error) {
    return fmt::format("EDF recording holds no whole second of data: nothing was recorded, and {} could not be "
                       "removed: {}{}",
                       path, os_error_text(error.value()), with);
  }
  return fmt::format("EDF recording holds no whole second of data: nothing was recorded, and {} was removed{}", path,
                     with);
}

// The stop, with the lifecycle held: ends the hand-off, waits for the recorder to write what
// was queued, finalises the file. Fails when data or annotations are missing from the file, when
// the data ended at a rate change or where the queue overflowed, and when nothing was recorded
// (the file is then removed).
core::Task<Result<void, std::string>> stop_held(Lifecycle& lifecycle) {
  const HandOffEnd ended_by = EDF_HAND_OFF->disconnect();
  if (const auto& overflow = ended_by.overflow) {
    // Told now: a stalled disk may hold the recorder, and with it the stop's outcome, for long.
    ZLOG_WARN(log::targets::kData, "EDF recording dropped {} EEG batches ({} samples) from the one its queue refused on",
              overflow->batches, overflow->samples);
  }
  ZLOG_INFO(log::targets::kEdf, "Stopping EDF recording");
  EDF_RECORDING.store(false, std::memory_order_release);

  RecorderReport report;
  if (lifecycle.recorder.valid()) {
    // The handle stays until the recorder has ended: no later holder of the lifecycle finds the
    // recorder gone while it may still be writing.
    auto ended = co_await lifecycle.recorder.join();
    lifecycle.recorder = {};
    if (ended) report = std::move(*ended);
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
  // The partial second at the end is dropped (the recorder said so); annotations in it go with it.
  writer->drop_partial_record(report.leftover_samples, report.leftover_missing);
  // Annotations added after the last record go into the room its annotation signal has left.
  std::vector<std::string> causes = std::move(report.causes);
  if (auto added = writer->add_pending_to_last_record(); !added) causes.push_back(added.error().to_string());
  const std::uint64_t records = writer->records_written();
  const std::size_t in_gaps = writer->annotations_in_gaps();
  const std::size_t in_partial = writer->annotations_in_partial_record();
  const std::size_t no_room = writer->pending_annotations();
  const std::size_t lost_annotations = in_gaps + in_partial + no_room;
  if (in_gaps > 0) causes.push_back(fmt::format("{} annotations fell where data are lost", in_gaps));
  if (in_partial > 0) {
    causes.push_back(fmt::format("{} annotations fell in the last, partial second, which makes no whole record",
                                 in_partial));
  }
  if (no_room > 0) {
    causes.push_back(records == 0 ? fmt::format("no data record was written to carry the {} annotations", no_room)
                                  : fmt::format("{} annotations found no room in the annotation signal", no_room));
  }
  // Without a record there is no file to note gaps in.
  const std::size_t unnoted = records == 0 ? 0 : writer->unnoted_gaps();
  if (unnoted > 0) {
    causes.push_back(fmt::format("the notes of {} gaps in the data found no room in the annotation signal", unnoted));
  }
  const std::vector<std::string> where = lost_places(*writer);
  const std::uint64_t lost_seconds = writer->seconds_lost();
  if (auto finalized = std::move(*writer).finalize(); !finalized) co_return Err{finalized.error().to_string()};

  std::vector<std::string> failures;
  if (const auto& change = ended_by.rate_change) {
    failures.push_back(fmt::format("The headset reported {} Hz during the EDF recording at {} Hz: the recording's data "
                                   "end there, after {} s",
                                   change->reported_hz, change->recorded_hz, records));
  }
  if (const auto& overflow = ended_by.overflow) failures.push_back(overflow_text(*overflow, path, records));
  // Nothing recorded and nothing lost (a stop within the first second): the removal says it all.
  const bool nothing_recorded = records == 0 && lost_seconds == 0;
  if (!nothing_recorded && (lost_seconds > 0 || lost_annotations > 0 || unnoted > 0)) {
    failures.push_back(loss_text(path, where, lost_seconds, lost_annotations, causes));
  }
  if (records == 0) failures.push_back(remove_empty_file(path, nothing_recorded ? lost_annotations : 0));
  if (!failures.empty()) co_return Err{fmt::format("{}", fmt::join(failures, "; "))};
  co_return Result<void, std::string>();
}

// Stops the recording numbered `only` when given (and nothing else), else whichever runs.
core::Task<Result<void, std::string>> stop(std::optional<std::uint64_t> only) {
  auto lifecycle = co_await EDF_LIFECYCLE->lock();
  if (only && *only != lifecycle->recording) co_return Err{std::string(kNotRunning)};
  auto stopped = co_await stop_held(*lifecycle);
  if (only && !stopped && stopped.error() != kNotRunning) lifecycle->unreported_failure = stopped.error();
  if (!only && !stopped && stopped.error() == kNotRunning && lifecycle->unreported_failure) {
    stopped = Err{*std::exchange(lifecycle->unreported_failure, std::nullopt)};
  }
  co_return stopped;
}

// Started when the recording `recording` cannot go on: batching could not queue a batch, or the
// header could not be written.
core::Task<void> edf_stop_task(std::uint64_t recording) {
  auto stopped = co_await stop(recording);
  // Not running: a stop called meanwhile took the recording, and raised its failure.
  if (!stopped && stopped.error() != kNotRunning) {
    ZLOG_ERROR(log::targets::kData, "Failed to stop EDF recording: {}", stopped.error());
  }
}

// Started when the device reported another rate during the recording `recording`: its data end
// there, and its stop says so (the one record of it, unless a stop called meanwhile took it).
core::Task<void> end_at_rate_change(std::uint64_t recording) {
  auto stopped = co_await stop(recording);
  if (!stopped && stopped.error() != kNotRunning) ZLOG_ERROR(log::targets::kEdf, "{}", stopped.error());
}

// The device reported `hz` while the recording `recording` may run.
void rate_reported(std::uint64_t recording, std::size_t hz) {
  if (EDF_HAND_OFF->end_at_rate(hz)) core::spawn(end_at_rate_change(recording));
}

// At exit: waits for a stop in progress (one whose caller stopped waiting, after Ctrl-C), then
// stops a recording still running, so that its file holds every whole second.
core::Task<void> finish_at_exit() {
  std::optional<core::AsyncMutex<Lifecycle>::Guard> lifecycle = EDF_LIFECYCLE->try_lock();
  if (!lifecycle) {
    ZLOG_INFO(log::targets::kEdf, "Waiting for the EDF recording's stop to finish before exit");
    lifecycle.emplace(co_await EDF_LIFECYCLE->lock());
  }
  if (!writer_present()) co_return;
  auto stopped = co_await stop_held(**lifecycle);
  if (!stopped) ZLOG_ERROR(log::targets::kEdf, "Failed to stop EDF recording: {}", stopped.error());
}

// Seconds as a whole number of 100 ns units, halves away from zero; the error names `what`. Beyond
// `latest` seconds is as unplaceable as not finite.
Result<std::int64_t, std::string> to_units(std::string_view what, double seconds, double latest) {
  if (!std::isfinite(seconds) || seconds > latest) return Err{fmt::format("Annotation {} must be finite", what)};
  if (seconds < 0) return Err{fmt::format("Annotation {} cannot be negative", what)};
  return static_cast<std::int64_t>(std::round(seconds * kUnitsPerSecond));
}

}  // namespace

core::Task<Result<std::string, std::string>> start_recording(std::optional<std::string> output_dir, EdfPatient patient) {
  auto lifecycle = co_await EDF_LIFECYCLE->lock();
  if (EDF_RECORDING.load(std::memory_order_acquire)) co_return Err{std::string(kAlreadyRunning)};
  if (lifecycle->unreported_failure) {
    // The caller learns of it here, and can start again.
    co_return Err{fmt::format("The previous EDF recording failed, and no stop_edf_recording reported it: {}. Nothing "
                              "was started: call start_edf_recording again to record",
                              *std::exchange(lifecycle->unreported_failure, std::nullopt))};
  }
  // The rate of the data: as the headset of this connection told it, or, until it has, as the host
  // asked for it.
  const std::size_t asked_rate = data::EEG_SAMPLE_RATE.load();
  const std::optional<std::size_t> reported_rate = data::EEG_CONFIG->rate_hz();
  const std::size_t sample_rate = reported_rate.value_or(asked_rate);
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
  if (reported_rate && *reported_rate != asked_rate) {
    ZLOG_WARN(log::targets::kEdf,
              "The headset reports {} Hz while the host last asked for {} Hz: the EDF recording takes {} Hz, the rate "
              "of the data",
              *reported_rate, asked_rate, *reported_rate);
  } else if (!reported_rate && !data::EEG_CONFIG_WRITTEN.load(std::memory_order_acquire)) {
    ZLOG_WARN(log::targets::kEdf,
              "EDF recording assumes the headset samples at {} Hz: this process has not written an EEG configuration, "
              "and the headset may run at another rate. Set the rate with start_stream(fs=...) or update_eeg_config "
              "before recording.",
              sample_rate);
  } else if (!reported_rate && !data::EEG_CONFIG->written_on_this_connection()) {
    ZLOG_WARN(log::targets::kEdf,
              "EDF recording assumes the headset samples at {} Hz, the rate this process asked for on an earlier "
              "connection: the headset of this connection has told no rate yet, and may run at another rate. Set the "
              "rate with start_stream(fs=...) or update_eeg_config before recording.",
              sample_rate);
  }

  auto writer = create_recording_writer(output_dir, std::time(nullptr));
  if (!writer) co_return Err{std::move(writer).error()};
  std::string path = writer->path();
  ZLOG_INFO(log::targets::kEdf,
            "Starting EDF recording, code: {}, sex: {}, birthdate: {}, name: {}, file: {}, samples_per_record: {} "
            "(sample_rate)",
            patient.code, patient.sex, patient.birthdate, patient.name, path, samples_per_record);
  writer->set_patient(patient);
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
  lifecycle->recorder = spawn_recorder(record_batches(std::move(receiver), samples_per_record));
  ZLOG_INFO(log::targets::kEdf, "EDF recording started");
  data::register_eeg_batch_sink(*EDF_HAND_OFF);
  data::EEG_RATE_REPORTED->set([recording](std::size_t hz) { rate_reported(recording, hz); });
  EDF_HAND_OFF->connect(std::move(sender), sample_rate, [recording] { core::spawn(edf_stop_task(recording)); });
  // A report that came after the rate was read, before the hand-off was there to end.
  if (const std::optional<std::size_t> hz = data::EEG_CONFIG->rate_hz()) rate_reported(recording, *hz);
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

void finish_recording_at_exit(std::chrono::steady_clock::duration limit) {
  // A forked child holds a copy of its parent's recording, which is not its own to stop.
  if (core::runtimes_lost_to_fork()) return;
  // The writer is never destroyed, so nothing else would finish the file; the wait is bounded so
  // that a stalled disk cannot hold up the exit for ever.
  if (!core::spawn(finish_at_exit()).wait_for(limit)) {
    ZLOG_ERROR(log::targets::kEdf, "The EDF recording was not finalised within {} s of exit: its file may lack its end",
               std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  }
}

// A child forked while its parent records holds a copy of the recording's state, but the
// recording is its parent's: its recorder and file stay there.
bool is_recording() { return !core::runtimes_lost_to_fork() && EDF_RECORDING.load(std::memory_order_acquire); }

Result<void, std::string> add_annotation(double onset_seconds, std::optional<double> duration_seconds,
                                         const std::string& description) {
  if (!EDF_RECORDING.load(std::memory_order_acquire)) return Err{std::string("EDF recording is not active")};
  auto onset = to_units("onset", onset_seconds, kLatestAnnotationSeconds);
  if (!onset) return Err{std::move(onset).error()};
  std::int64_t duration = -1;
  if (duration_seconds) {
    auto units = to_units("duration", *duration_seconds, kLatestAnnotationSeconds - onset_seconds);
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

// Whole recordings: EEG samples enter through batching, the recorder writes them, and EDFlib
// reads the file back. Start, stop and the hand-off's failure paths.
#include "edf/recording.h"

#include "data/data_fixture.h"
#include "edf/edf_output.h"
#include "edf/recorder_task.h"
#include "edf/recording_file.h"
#include "edf/recording_state.h"
#include "edflib_file.h"
#include "recording_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace zento::edf {
namespace {

using testing::kHeaderBytes;
using testing::kPatient;
using testing::kRecordBytes;
using testing::read_with_edflib;
using testing::RecordingTest;
using testing::TempDir;
using zento::testing::eventually;
using zento::testing::run;

TEST_F(RecordingTest, WholeSecondsBecomeRecordsAndTheRestIsDiscarded) {
  TempDir dir;
  ASSERT_TRUE(data::set_cfg(125, 100, 250));
  const std::string path = start(dir.path().string());
  EXPECT_EQ(std::filesystem::path(path).parent_path(), dir.path());
  EXPECT_TRUE(is_recording());
  feed(5 * 125);  // 2.5 s at 250 samples/s
  ASSERT_TRUE(run(stop_recording()));
  EXPECT_FALSE(is_recording());

  const auto file = read_with_edflib(path);
  ASSERT_EQ(file.error, 0);
  EXPECT_EQ(file.header->datarecords_in_file, 2);
  ASSERT_EQ(file.header->edfsignals, 32);
  EXPECT_STREQ(file.header->signalparam[0].label, "EEG P8          ");
  EXPECT_STREQ(file.header->signalparam[15].label, "EEG Fp1         ");
  EXPECT_STREQ(file.header->signalparam[28].label, "EOG IO          ");
  EXPECT_STREQ(file.header->signalparam[31].label, "EEG Fz          ");
  EXPECT_EQ(file.header->signalparam[31].smp_in_datarecord, 250);
  EXPECT_STREQ(file.header->patient_name, "TestPatient");
  for (const auto& samples : file.samples) EXPECT_EQ(samples.size(), 500u);
  // Dropped by design: only Debug says so.
  EXPECT_TRUE(logs().contains(log::Level::Debug, "Discarding 125 remaining samples (less than samples_per_record)"));
  EXPECT_TRUE(logs().messages(log::Level::Warn, "zento_sdk::edf").empty());
}

// Ctrl-C ends a blocking stop's wait by dropping its task: the stop itself goes on, finalises
// the file, and the next start waits for it instead of finding the old recording in place.
TEST_F(RecordingTest, AStopWhoseCallerStopsWaitingStillFinalisesTheFile) {
  TempDir dir;
  ASSERT_TRUE(data::set_cfg(125, 100, 250));
  const std::string first = start((dir.path() / "first").string());
  feed(4 * 125);  // 2 s at 250 samples/s
  { auto abandoned = stop_recording(); }
  // The stop ends the recording first and finalises the file after the recorder's last batch;
  // a start waits for it to finish.
  ASSERT_TRUE(zento::testing::eventually([] { return !is_recording(); }));
  EXPECT_FALSE(start((dir.path() / "second").string()).empty());
  feed(2 * 125);
  ASSERT_TRUE(run(stop_recording()));
  const auto file = read_with_edflib(first);
  ASSERT_EQ(file.error, 0);
  EXPECT_EQ(file.header->datarecords_in_file, 2);
}

// No reader opens a file without a data record: the stop removes it and says only that nothing was
// recorded, and how many annotations went with the file.
TEST_F(RecordingTest, StopBeforeOneSecondRemovesTheFileAndReportsTheAnnotation) {
  TempDir dir;
  ASSERT_TRUE(data::set_cfg(125, 100, 250));
  const std::string path = start(dir.path().string());
  feed(125);
  ASSERT_TRUE(add_annotation(0.1, std::nullopt, "early"));
  auto stopped = run(stop_recording());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "EDF recording holds no whole second of data: nothing was recorded, and " + path +
                                 " was removed, with its 1 annotations");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(logs().messages(log::Level::Warn, "zento_sdk::edf").empty());
  start(dir.path().string());
  EXPECT_EQ(run(stop_recording()).error().find("EDF recording holds no whole second of data: nothing was recorded"), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Samples per record are the rate of the data, as the headset reported it; the rate the host asked
// for counts only until the headset has reported one.
TEST_F(RecordingTest, RecordsTakeTheRateTheHeadsetReported) {
  TempDir dir;
  report(zento_proto::EEG_SR_1000Hz);  // the host asked for 250 Hz (SetUp)
  const std::string path = start(dir.path().string());
  EXPECT_EQ(logs().messages(log::Level::Warn, "zento_sdk::edf"),
            std::vector<std::string>{"The headset reports 1000 Hz while the host last asked for 250 Hz: the EDF "
                                     "recording takes 1000 Hz, the rate of the data"});
  feed(2 * 1000);
  ASSERT_TRUE(run(stop_recording()));
  const auto file = read_with_edflib(path);
  ASSERT_EQ(file.error, 0);
  EXPECT_EQ(file.header->datarecords_in_file, 2);
  EXPECT_EQ(file.header->signalparam[0].smp_in_datarecord, 1000);
}

// When the headset reports another rate, the recording's data end there: whole records of the old
// rate stay, one Error record says so, and the stop raises it. A report that keeps the rate (here
// a new gain) changes nothing.
TEST_F(RecordingTest, ARateReportedDuringTheRecordingEndsItsData) {
  TempDir dir;
  report(zento_proto::EEG_SR_250Hz);
  const std::string path = start(dir.path().string());
  feed(250);
  report(zento_proto::EEG_SR_250Hz, zento_proto::EEG_GAIN_24);
  feed(250 + 100);
  EXPECT_TRUE(is_recording());
  report(zento_proto::EEG_SR_1000Hz);
  feed(1000);  // at the new rate: not recorded
  ASSERT_TRUE(eventually([] { return !is_recording(); }));
  const std::string ended = "The headset reported 1000 Hz during the EDF recording at 250 Hz: the recording's data "
                            "end there, after 2 s";
  ASSERT_TRUE(eventually([&] { return !logs().messages(log::Level::Error, "zento_sdk::edf").empty(); }));
  EXPECT_EQ(logs().messages(log::Level::Error, "zento_sdk::edf"), std::vector<std::string>{ended});
  auto stopped = run(stop_recording());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), ended);
  const auto file = read_with_edflib(path);
  ASSERT_EQ(file.error, 0);
  EXPECT_EQ(file.header->datarecords_in_file, 2);
  EXPECT_EQ(file.header->signalparam[0].smp_in_datarecord, 250);
}

// Annotations added after the last record go into its annotation signal's room; those that find
// none are reported by the stop. The signal data ends where the recording's data ended.
TEST_F(RecordingTest, AnnotationsAtTheEndGoIntoTheLastRecordOrAreReportedLost) {
  TempDir dir;
  ASSERT_TRUE(data::set_cfg(125, 100, 250));
  const std::string path = start(dir.path().string());
  feed(5 * 125);  // 2.5 s: two records
  // Annotations added from here on come after the last record.
  ASSERT_TRUE(eventually([&] { return std::filesystem::file_size(path) == kHeaderBytes + 2 * kRecordBytes; }));
  // 47 bytes each as a TAL: kFit fit beside the record's 5-byte time-keeping TAL.
  constexpr std::size_t kFit = (EdfWriter::kTalBytes - 5) / 47;
  std::vector<testing::EdflibAnnotation> expected;
  for (std::size_t i = 0; i < kFit + 4; ++i) {
    const std::string text = fmt::format("marker {:02} ", i) + std::string(30, 'm');
    ASSERT_TRUE(add_annotation(1.9, std::nullopt, text));
    if (i < kFit) expected.push_back({19'000'000, -10'000'000, text});
  }
  auto stopped = run(stop_recording());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "EDF recording lost 0 s of data and 4 annotations, which are not in " + path +
                                 ": 4 annotations found no room in the annotation signal");
  const auto file = read_with_edflib(path);
  ASSERT_EQ(file.error, 0);
  EXPECT_EQ(file.header->datarecords_in_file, 2);
  EXPECT_EQ(file.annotations, expected);
}

TEST_F(RecordingTest, RefusedStartsLeaveTheStateAsItWas) {
  TempDir dir;
  auto idle_stop = run(stop_recording());
  ASSERT_FALSE(idle_stop);
  EXPECT_EQ(idle_stop.error(), "EDF recording is not running");
  EXPECT_TRUE(logs().contains(log::Level::Info, "Stopping EDF recording"));

  ASSERT_TRUE(data::set_cfg(100, 100, 250));
  auto misfit = run(start_recording(dir.path().string(), kPatient));
  ASSERT_FALSE(misfit);
  EXPECT_EQ(misfit.error(), "Sample rate (250) must be a multiple of batch_size (100). Either change sample rate or "
                            "call subscribe_eeg_data() with a compatible batch_size.");
  ASSERT_TRUE(data::set_cfg(250, 100, 250));

  const std::string blocker = dir / "a_file";
  ASSERT_TRUE(EdfOutput::create(blocker, EdfOutput::Create::Exclusive));
  auto no_dir = run(start_recording(blocker + "/sub", kPatient));
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error(), "Not a directory (os error 20)");
  EXPECT_FALSE(is_recording());

  const std::string path = start(dir.path().string());
  auto second = run(start_recording(dir.path().string(), kPatient));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "EDF recording is already running");
  feed(250);
  ASSERT_TRUE(run(stop_recording()));
  EXPECT_EQ(read_with_edflib(path).header->datarecords_in_file, 1);
}

TEST_F(RecordingTest, ConcurrentStopsFinaliseOneCompleteFile) {
  TempDir dir;
  const std::string path = start(dir.path().string());
  feed(3 * 250);
  constexpr int kStoppers = 8;
  std::vector<Result<void, std::string>> outcomes(kStoppers, Err{std::string("not run")});
  {
    std::vector<std::jthread> stoppers;
    for (int i = 0; i < kStoppers; ++i) stoppers.emplace_back([&, i] { outcomes[i] = run(stop_recording()); });
  }
  int succeeded = 0;
  for (const auto& outcome : outcomes) {
    if (outcome) {
      ++succeeded;
    } else {
      EXPECT_EQ(outcome.error(), "EDF recording is not running");
    }
  }
  EXPECT_EQ(succeeded, 1);
  const auto file = read_with_edflib(path);
  ASSERT_EQ(file.error, 0);
  EXPECT_EQ(file.header->datarecords_in_file, 3);
}

TEST_F(RecordingTest, AnUndecodableRowRepeatsTheRowBeforeIt) {
  TempDir dir;
  const auto record = [&](std::size_t bad_sample) {
    const std::string path = start((dir.path() / std::to_string(bad_sample)).string());
    feed(250, 1000, bad_sample);
    feed(250, -4000);
    EXPECT_TRUE(run(stop_recording()));
    return read_with_edflib(path).samples;
  };
  const auto clean = record(SIZE_MAX);
  EXPECT_FALSE(logs().contains(log::Level::Warn,
                               "1 EEG rows of a batch do not hold 32 values: the EDF recording repeats the row before each"));
  EXPECT_EQ(record(100), clean);
  EXPECT_TRUE(logs().contains(log::Level::Warn,
                              "1 EEG rows of a batch do not hold 32 values: the EDF recording repeats the row before each"));
}

// The recorder is held inside its first record (the test holds the writer's lock, as a stalled
// disk would), so the queue fills; the batch that finds it full stops the recording, and every
// batch queued before still reaches the file. The recording failed: the next stop raises it, once.
TEST_F(RecordingTest, AFullQueueStopsTheRecordingAndKeepsWhatWasQueued) {
  TempDir dir;
  ASSERT_TRUE(data::set_cfg(1, 100, 250));  // a batch per sample
  const std::string path = start(dir.path().string());
  const std::string kOverflow =
      "⚠️ EDF recording channel is full or closed: no available capacity. Stopping EDF recording to prevent OOM!";
  std::size_t queued = 0;
  {
    std::unique_lock hold(EDF_WRITER->mutex);
    while (!logs().contains(log::Level::Error, kOverflow)) {
      ASSERT_LT(queued, 250 + kRecorderQueueCapacity + 1);
      feed(1);
      ++queued;
    }
    --queued;  // the batch that found the queue full
    // Only the stop started by the overflow clears the flag; it then waits for the recorder.
    ASSERT_TRUE(eventually([] { return !is_recording(); }, std::chrono::seconds(60)));
  }
  auto later = run(stop_recording());  // waits for the overflow's stop to finish
  ASSERT_FALSE(later);
  const std::string failure = fmt::format(
      "The EDF recording stopped itself because its queue of 2048 EEG batches was full: the recorder fell behind the "
      "data (a slow or stalled disk, or more data at once than it writes). {} keeps the first {} s; 1 EEG batches (1 "
      "samples) from there on were not recorded",
      path, queued / 250);
  EXPECT_EQ(later.error(), failure);
  EXPECT_EQ(run(stop_recording()).error(), "EDF recording is not running");
  const auto file = read_with_edflib(path);
  ASSERT_EQ(file.error, 0);
  EXPECT_GE(queued, kRecorderQueueCapacity);
  EXPECT_EQ(file.header->datarecords_in_file, static_cast<long long>(queued / 250));
  ASSERT_TRUE(eventually([&] { return logs().contains(log::Level::Error, "Failed to stop EDF recording: " + failure); }));
  EXPECT_EQ(logs().messages(log::Level::Warn, "zento_sdk::zento::data"),
            std::vector<std::string>{"EDF recording dropped 1 EEG batches (1 samples) from the one its queue refused on"});
  EXPECT_FALSE(logs().contains(log::Level::Error, "Failed to stop EDF recording: EDF recording is not running"));
}

class RecordingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    saved_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override {
    std::filesystem::current_path(saved_cwd_);
    if (saved_tz_) ::setenv("TZ", saved_tz_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

  static std::string created(const std::optional<std::string>& dir) {
    std::tm at{};
    at.tm_year = 2026 - 1900;
    at.tm_mon = 2;
    at.tm_mday = 2;
    at.tm_hour = 14;
    at.tm_min = 3;
    at.tm_sec = 7;
    auto writer = create_recording_writer(dir, ::timegm(&at));
    EXPECT_TRUE(writer) << writer.error();
    return writer ? writer->path() : std::string();
  }

  TempDir dir_;
  std::filesystem::path saved_cwd_;
  std::optional<std::string> saved_tz_;
};

TEST_F(RecordingFileTest, NamesTakeTheStartTimeAndNeverOverwrite) {
  EXPECT_EQ(created(std::nullopt), "edf_recording/streaming_EEG_20260302_140307.edf");
  EXPECT_EQ(created(std::nullopt), "edf_recording/streaming_EEG_20260302_140307_1.edf");
  EXPECT_EQ(created(std::nullopt), "edf_recording/streaming_EEG_20260302_140307_2.edf");
  EXPECT_EQ(created(""), "streaming_EEG_20260302_140307.edf");
  EXPECT_EQ(created("a/b"), "a/b/streaming_EEG_20260302_140307.edf");
  for (const char* name : {"edf_recording/streaming_EEG_20260302_140307.edf", "streaming_EEG_20260302_140307.edf",
                           "a/b/streaming_EEG_20260302_140307.edf"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(dir_.path() / name)) << name;
  }
}

}  // namespace
}  // namespace zento::edf

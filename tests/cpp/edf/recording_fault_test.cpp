// Recordings under faults: a disk that fills and is freed (a file-size limit), a header that
// cannot be written, a file taken away while recording, an exit while a stop is still running,
// and a sample rate that no EEG configuration of this process has set.
#include "data/eeg_config.h"
#include "edf/recording.h"
#include "edf/recording_state.h"
#include "file_size_limit.h"
#include "recording_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

namespace zento::edf {
namespace {

using testing::FileSizeLimit;
using testing::kHeaderBytes;
using testing::kRecordBytes;
using testing::read_with_edflib;
using testing::RecordingTest;
using testing::TempDir;
using zento::testing::eventually;
using zento::testing::run;

constexpr const char* kFileTooLarge = "IO error: File too large (os error 27)";

std::size_t write_failures() {
  std::size_t n = 0;
  for (const std::string& m : zento::testing::CaptureLogger::instance().messages(log::Level::Error, "zento_sdk::edf")) {
    n += m == std::string("Failed to write samples to EDF: ") + kFileTooLarge + "; 1 s of data lost";
  }
  return n;
}

// The disk fills in the middle of the third second and is freed after the fifth: those three
// seconds are lost and counted, the rest of the recording goes on, the file holds whole records
// only (its header counting them), and the stop finalises it and then reports the loss and where.
// Annotations are placed in the file's time: one in a lost second is lost, later ones move three
// seconds earlier (also one written before the loss was known), and a note marks the gap.
TEST_F(RecordingTest, SecondsThatCannotBeWrittenAreLostCountedAndReported) {
  TempDir dir;
  const std::string path = start(dir.path().string());
  for (const auto& [onset, text] : {std::pair{1.5, "before"}, {3.5, "lost"}, {6.2, "ahead"}}) {
    ASSERT_TRUE(add_annotation(onset, std::nullopt, text));
  }
  FileSizeLimit limit(kHeaderBytes + 2 * kRecordBytes + kRecordBytes / 3);
  feed(2 * 250, 1000);
  feed(3 * 250, 2000);
  ASSERT_TRUE(eventually([] { return write_failures() == 3; }));
  EXPECT_EQ(std::filesystem::file_size(path), kHeaderBytes + 2 * kRecordBytes);
  limit.lift();
  ASSERT_TRUE(add_annotation(5.5, 0.25, "after"));
  feed(2 * 250, 3000);
  auto stopped = run(stop_recording());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "EDF recording lost 3 s of data (2 s to 5 s of the recording, at 2 s of the file) and 1 "
                             "annotations, which are not in " + path + ": " + kFileTooLarge +
                                 "; 1 annotations fell where data are lost");
  const auto file = read_with_edflib(path);
  ASSERT_EQ(file.error, 0);
  EXPECT_EQ(file.header->datarecords_in_file, 4);
  EXPECT_EQ(std::filesystem::file_size(path), kHeaderBytes + 4 * kRecordBytes);
  auto annotations = file.annotations;
  std::ranges::sort(annotations, {}, &testing::EdflibAnnotation::onset);
  EXPECT_EQ(annotations, (std::vector<testing::EdflibAnnotation>{{15'000'000, -10'000'000, "before"},
                                                                 {20'000'000, -10'000'000, "3 s of data lost (750 samples)"},
                                                                 {25'000'000, 2'500'000, "after"},
                                                                 {32'000'000, -10'000'000, "ahead"}}));
  EXPECT_FALSE(is_recording());
}

// A disk full from the start: the header cannot be written, the recording ends at once, its empty
// file goes, and the next stop reports why; a new recording can start straight away.
TEST_F(RecordingTest, AHeaderThatCannotBeWrittenEndsTheRecording) {
  TempDir dir;
  const std::string path = start(dir.path().string());
  ASSERT_TRUE(add_annotation(0.5, std::nullopt, "cue"));
  {
    FileSizeLimit limit(4096);
    feed(250);
    ASSERT_TRUE(eventually([] { return !is_recording(); }));
  }
  EXPECT_TRUE(logs().contains(log::Level::Error, "The EDF header could not be written: the recording ends"));
  auto stopped = run(stop_recording());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "EDF recording lost 1 s of data (0 s to 1 s of the recording, at 0 s of the file) and 1 "
                             "annotations, which are not in " + path + ": the header could not be written: " +
                                 kFileTooLarge + "; no data record was written to carry the 1 annotations; EDF "
                                 "recording holds no whole second of data: nothing was recorded, and " + path +
                                 " was removed");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(run(stop_recording()).error(), "EDF recording is not running");
  const std::string next = start((dir.path() / "next").string());
  feed(250);
  ASSERT_TRUE(run(stop_recording()));
  EXPECT_EQ(read_with_edflib(next).header->datarecords_in_file, 1);
}

TEST_F(RecordingTest, AStopWhoseFileWasRemovedFails) {
  TempDir dir;
  const std::string path = start((dir.path() / "out").string());
  feed(250);
  std::filesystem::remove_all(dir.path() / "out");
  auto stopped = run(stop_recording());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "File not found: " + path + ": No such file or directory (os error 2)");
}

// Ctrl-C ended the caller's wait for a stop that is still waiting for the recorder (held here
// inside a record by the writer's lock); the exit waits for that stop, which finalises the file.
TEST_F(RecordingTest, AnExitWaitsForAStopInProgress) {
  TempDir dir;
  const std::string path = start(dir.path().string());
  feed(250);
  std::unique_lock hold(EDF_WRITER->mutex);
  feed(2 * 250);
  { auto abandoned = stop_recording(); }
  ASSERT_TRUE(eventually([] { return !is_recording(); }));
  std::jthread exiting([] { finish_recording_at_exit(std::chrono::minutes(5)); });
  ASSERT_TRUE(eventually(
      [&] { return logs().contains(log::Level::Info, "Waiting for the EDF recording's stop to finish before exit"); }));
  hold.unlock();
  exiting.join();
  const auto file = read_with_edflib(path);
  ASSERT_EQ(file.error, 0);
  EXPECT_EQ(file.header->datarecords_in_file, 3);
}

TEST_F(RecordingTest, AnExitStopsARecordingStillRunning) {
  TempDir dir;
  const std::string path = start(dir.path().string());
  feed(2 * 250);
  finish_recording_at_exit(std::chrono::minutes(5));
  EXPECT_FALSE(is_recording());
  EXPECT_EQ(read_with_edflib(path).header->datarecords_in_file, 2);
}

TEST_F(RecordingTest, ARateThatNoConfigurationSetIsReportedAsAssumed) {
  TempDir dir;
  const std::string kAssumed =
      "EDF recording assumes the headset samples at 250 Hz: this process has not written an EEG configuration, and "
      "the headset may run at another rate. Set the rate with start_stream(fs=...) or update_eeg_config before "
      "recording.";
  auto warned = [&] { return std::ranges::count(logs().messages(log::Level::Warn, "zento_sdk::edf"), kAssumed); };
  data::EEG_CONFIG_WRITTEN.store(false);  // as in a process that has written none
  start((dir.path() / "assumed").string());
  EXPECT_EQ(warned(), 1);
  feed(250);
  ASSERT_TRUE(run(stop_recording()));
  EXPECT_EQ(warned(), 1);
  logs().clear();
  data::record_written_eeg_config(1);  // 250 Hz, written to the device
  start((dir.path() / "configured").string());
  feed(250);
  ASSERT_TRUE(run(stop_recording()));
  EXPECT_EQ(warned(), 0);
}

}  // namespace
}  // namespace zento::edf

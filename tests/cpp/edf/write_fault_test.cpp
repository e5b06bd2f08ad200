// The EDF+ writer when writes fail part-way (a file-size limit plays a disk that fills up and is
// freed again), when the process dies with the file open, and when the file is taken away.
#include "edf/edf_writer.h"

#include "edflib_file.h"
#include "file_size_limit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <vector>

namespace zento::edf {
namespace {

using testing::file_bytes;
using testing::FileSizeLimit;
using testing::read_with_edflib;
using testing::TempDir;

constexpr std::size_t kSignals = 2;
constexpr std::size_t kSamples = 250;
constexpr std::uint64_t kHeaderBytes = 256 * (kSignals + 2);
constexpr std::uint64_t kRecordBytes = kSignals * kSamples * 2 + EdfWriter::kTalBytes;

EdfWriter make_writer(const std::string& path) {
  auto writer = EdfWriter::create(path, EdfOutput::Create::Truncate);
  EXPECT_TRUE(writer);
  writer->set_patient({"P001", "M", "01-JAN-1990", "Test"});
  for (std::size_t s = 0; s < kSignals; ++s) {
    EXPECT_TRUE(writer->add_signal({"EEG " + std::to_string(s), "uV", "", "", 5000.0, -5000.0, 32767, -32768,
                                    static_cast<std::int32_t>(kSamples)}));
  }
  return std::move(*writer);
}

// The digital value of `microvolts` on the -5000..5000 µV scale (small values, no clamping).
int digital(double microvolts) {
  constexpr double kBitValue = 10000.0 / 65535.0;
  return static_cast<int>(std::round(microvolts / kBitValue - (5000.0 / kBitValue - 32767.0)));
}

// A record whose samples all hold `value` µV.
Result<void, EdfError> write_value(EdfWriter& writer, double value) {
  std::vector<std::vector<double>> columns(kSignals, std::vector<double>(kSamples, value));
  return writer.write_record(std::vector<std::span<const double>>(columns.begin(), columns.end()));
}

struct FailureCase {
  const char* name;
  std::uint64_t limit;      // the file cannot grow beyond this while the disk is "full"
  int whole_before_limit;   // records that fit whole below the limit
};

class WriteFailure : public ::testing::TestWithParam<FailureCase> {};

// Records 1..5 are written while the limit holds, then the limit goes and records 6 and 7 follow.
// Whatever failed is taken back whole: the file ends on a record boundary after every failure,
// the header is written once, and the records that came through read back in order.
TEST_P(WriteFailure, TakesBackWhatFailedAndGoesOnOnceWritingWorks) {
  const FailureCase& c = GetParam();
  TempDir dir;
  const std::string path = dir / "fault.edf";
  EdfWriter writer = make_writer(path);
  std::vector<int> expected;  // digital value of each record in the file
  {
    FileSizeLimit limit(c.limit);
    for (int r = 1; r <= 5; ++r) {
      auto written = write_value(writer, r);
      ASSERT_EQ(written.ok(), r <= c.whole_before_limit) << r;
      if (written) {
        expected.push_back(digital(r));
      } else {
        EXPECT_EQ(written.error().to_string(), "IO error: File too large (os error 27)");
        EXPECT_EQ(writer.header_written(), c.whole_before_limit >= 0);
      }
      const std::uint64_t whole = writer.header_written() ? kHeaderBytes + kRecordBytes * expected.size() : 0;
      EXPECT_EQ(std::filesystem::file_size(path), whole) << r;
      EXPECT_EQ(writer.records_written(), expected.size());
    }
    limit.lift();
    for (int r = 6; r <= 7; ++r) {
      ASSERT_TRUE(write_value(writer, r));
      expected.push_back(digital(r));
    }
  }
  ASSERT_TRUE(std::move(writer).finalize());

  const std::string bytes = file_bytes(path);
  EXPECT_EQ(bytes.size(), kHeaderBytes + kRecordBytes * expected.size());
  EXPECT_EQ(bytes.substr(0, 8), "0       ");
  const auto file = read_with_edflib(path);
  ASSERT_EQ(file.error, 0);
  EXPECT_EQ(file.header->datarecords_in_file, static_cast<long long>(expected.size()));
  for (const auto& samples : file.samples) {
    ASSERT_EQ(samples.size(), expected.size() * kSamples);
    for (std::size_t r = 0; r < expected.size(); ++r) EXPECT_EQ(samples[r * kSamples], expected[r]) << r;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, WriteFailure,
    ::testing::Values(FailureCase{"InTheHeader", 100, -1},                             // full from the start
                      FailureCase{"InTheFirstRecord", kHeaderBytes + 500, 0},          // the header alone fits
                      FailureCase{"InTheThirdRecord", kHeaderBytes + 2 * kRecordBytes + kRecordBytes / 3, 2},
                      FailureCase{"AtARecordsEnd", kHeaderBytes + 2 * kRecordBytes, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A process that dies leaves the writer as it is: the header already counts every whole record.
TEST(EdfWriterCrash, TheHeaderCountsEveryWholeRecordWithoutFinalisation) {
  TempDir dir;
  const std::string path = dir / "crash.edf";
  EdfWriter writer = make_writer(path);
  for (int r = 1; r <= 3; ++r) {
    ASSERT_TRUE(write_value(writer, r));
    EXPECT_EQ(file_bytes(path).substr(236, 8), std::to_string(r) + std::string(7, ' '));
    const auto file = read_with_edflib(path);  // the writer is still open and not finalised
    ASSERT_EQ(file.error, 0);
    EXPECT_EQ(file.header->datarecords_in_file, r);
    EXPECT_EQ(file.samples[0][static_cast<std::size_t>(r - 1) * kSamples], digital(r));
  }
  ASSERT_TRUE(std::move(writer).finalize());
}

// A recording whose last seconds are lost: the gap at the end of the file is noted in the last
// record's annotation signal, an annotation in a lost second is left out and counted, and one
// beyond the gap moves back by the seconds lost.
TEST(EdfWriterGap, AGapThatEndsTheFileIsNotedInTheLastRecord) {
  TempDir dir;
  const std::string path = dir / "gap.edf";
  EdfWriter writer = make_writer(path);
  ASSERT_TRUE(write_value(writer, 1));
  ASSERT_TRUE(write_value(writer, 2));
  writer.lose_record();
  writer.lose_record();
  writer.add_annotation({"in the gap", 35'000'000, -1});
  writer.add_annotation({"after it", 45'000'000, -1});
  ASSERT_TRUE(writer.add_pending_to_last_record());
  EXPECT_EQ(writer.seconds_lost(), 2u);
  ASSERT_EQ(writer.gaps().size(), 1u);
  EXPECT_EQ(writer.gaps()[0].recording_sample, 2 * kSamples);
  EXPECT_EQ(writer.gaps()[0].samples, 2 * kSamples);
  EXPECT_EQ(writer.gaps()[0].file_sample, 2 * kSamples);
  EXPECT_EQ(writer.gaps()[0].records_lost, 2u);
  EXPECT_EQ(writer.annotations_in_gaps(), 1u);
  EXPECT_EQ(writer.pending_annotations(), 0u);
  ASSERT_TRUE(std::move(writer).finalize());
  const auto file = read_with_edflib(path);
  ASSERT_EQ(file.error, 0);
  EXPECT_EQ(file.header->datarecords_in_file, 2);
  EXPECT_EQ(file.annotations, (std::vector<testing::EdflibAnnotation>{{20'000'000, -10'000'000, "2 s of data lost (500 samples)"},
                                                                      {25'000'000, -10'000'000, "after it"}}));
}

// Samples the source never delivered: the samples after each gap follow on in the file, a note at
// the gap's place says how much is missing, and annotations are placed in the file's time (one in
// a gap is left out and counted). A record lost with samples missing in it is one gap with them,
// and merges with a gap at its start.
TEST(EdfWriterGap, MissingSamplesAreNotedWhereTheyFallAndMoveLaterAnnotations) {
  TempDir dir;
  const std::string path = dir / "missing.edf";
  EdfWriter writer = make_writer(path);
  writer.add_annotation({"before", 5'000'000, -1});       // 0.5 s
  writer.add_annotation({"in the gap", 12'000'000, -1});  // 1.2 s
  writer.add_annotation({"after", 60'000'000, 5'000'000});  // 6 s
  ASSERT_TRUE(write_value(writer, 1));
  writer.miss_samples(25, 500);  // 1.1 s to 3.1 s of the recording
  ASSERT_TRUE(write_value(writer, 2));
  writer.miss_samples(100, 1);
  writer.lose_record();  // 4 s to 5.004 s: the record's 250 samples and the one missing among them
  writer.miss_samples(0, 5);  // then 5.004 s to 5.024 s: one gap with the lost record
  writer.miss_samples(30, 5);
  ASSERT_TRUE(write_value(writer, 3));
  EXPECT_EQ(writer.seconds_lost(), 1u);
  ASSERT_EQ(writer.gaps().size(), 3u);
  EXPECT_EQ(writer.gaps()[1].recording_sample, 1000u);
  EXPECT_EQ(writer.gaps()[1].samples, 256u);
  EXPECT_EQ(writer.gaps()[1].file_sample, 500u);
  EXPECT_EQ(writer.gaps()[1].records_lost, 1u);
  EXPECT_EQ(writer.annotations_in_gaps(), 1u);
  ASSERT_TRUE(std::move(writer).finalize());

  const auto file = read_with_edflib(path);
  ASSERT_EQ(file.error, 0);
  EXPECT_EQ(file.header->datarecords_in_file, 3);
  EXPECT_EQ(file.samples[0][499], digital(2));  // the data follow on: no sample stands for the gaps
  EXPECT_EQ(file.samples[0][500], digital(3));
  auto annotations = file.annotations;
  std::ranges::sort(annotations, {}, &testing::EdflibAnnotation::onset);
  // "after" lies 209 samples past the last gap's end (5.164 s) in the recording: 2.956 s in the file.
  EXPECT_EQ(annotations, (std::vector<testing::EdflibAnnotation>{
                             {5'000'000, -10'000'000, "before"},
                             {11'000'000, -10'000'000, "2 s of data lost (500 samples)"},
                             {20'000'000, -10'000'000, "1.024 s of data lost (256 samples)"},
                             {21'200'000, -10'000'000, "0.02 s of data lost (5 samples)"},
                             {29'560'000, 5'000'000, "after"}}));
}

// Notes that do not fit a record's annotation signal wait for the next; those the last record has
// no room for are counted.
TEST(EdfWriterGap, NotesThatFindNoRoomWaitForTheNextRecord) {
  TempDir dir;
  const std::string path = dir / "notes.edf";
  EdfWriter writer = make_writer(path);
  for (std::uint64_t k = 0; k < 40; ++k) writer.miss_samples(5 * k + 1, 1);
  ASSERT_TRUE(write_value(writer, 1));
  EXPECT_GT(writer.unnoted_gaps(), 0u);
  ASSERT_TRUE(write_value(writer, 2));
  EXPECT_EQ(writer.unnoted_gaps(), 0u);
  for (std::uint64_t k = 0; k < 40; ++k) writer.miss_samples(5 * k + 1, 1);
  ASSERT_TRUE(write_value(writer, 3));
  ASSERT_TRUE(writer.add_pending_to_last_record());
  const std::size_t unnoted = writer.unnoted_gaps();
  EXPECT_GT(unnoted, 0u);
  ASSERT_TRUE(std::move(writer).finalize());
  const auto file = read_with_edflib(path);
  ASSERT_EQ(file.error, 0);
  ASSERT_EQ(file.annotations.size(), 80 - unnoted);
  for (std::size_t k = 0; k < 40; ++k) {  // the k-th note where the file goes on: after 5k + 1 samples
    EXPECT_EQ(file.annotations[k], (testing::EdflibAnnotation{static_cast<long long>(5 * k + 1) * 40'000, -10'000'000,
                                                               "0.004 s of data lost (1 sample)"}));
  }
}

// The file is finalised where it was created, or the finalisation says it is gone.
TEST(EdfWriterPlace, FinalisationFailsWhenTheFileWasRemovedOrReplaced) {
  TempDir dir;
  const std::string removed = dir / "removed.edf";
  EdfWriter gone = make_writer(removed);
  ASSERT_TRUE(write_value(gone, 1));
  std::filesystem::remove(removed);
  auto finalized = std::move(gone).finalize();
  ASSERT_FALSE(finalized);
  EXPECT_EQ(finalized.error().to_string(),
            "File not found: " + removed + ": No such file or directory (os error 2)");

  const std::string replaced = dir / "replaced.edf";
  EdfWriter moved = make_writer(replaced);
  ASSERT_TRUE(write_value(moved, 1));
  std::filesystem::rename(replaced, dir / "elsewhere.edf");
  ASSERT_TRUE(EdfOutput::create(replaced, EdfOutput::Create::Exclusive));
  finalized = std::move(moved).finalize();
  ASSERT_FALSE(finalized);
  EXPECT_EQ(finalized.error().to_string(), "File not found: " + replaced + ": another file has taken its place");
  EXPECT_EQ(read_with_edflib(dir / "elsewhere.edf").header->datarecords_in_file, 1);
}

}  // namespace
}  // namespace zento::edf

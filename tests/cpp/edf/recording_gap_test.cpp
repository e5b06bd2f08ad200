// Recordings of a stream whose sequence numbers jump: the file notes each gap the batching does not
// fill where it falls, the samples after it follow on, and annotations are placed in the file's time.
#include "edf/recording.h"

#include "data/batch_workers.h"
#include "recording_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace zento::edf {
namespace {

using testing::EdflibAnnotation;
using testing::read_with_edflib;
using testing::RecordingTest;
using testing::TempDir;
using zento::testing::run;

// `count` samples of AFE word `word`, after `jump` sequence numbers that never arrive.
struct Segment {
  std::uint32_t jump;
  std::size_t count;
  std::int32_t word;
};

struct GapCase {
  const char* name;
  std::uint32_t first_sequence;
  std::vector<Segment> segments;  // at 250 Hz in batches of 250, leaving no sample buffered
  std::vector<Segment> rows;      // the rows the file holds, as a stream without jumps would give them
  std::vector<EdflibAnnotation> annotations;  // with "cue", added at 3.5 s of the recording
};

constexpr long long kNone = -10'000'000;  // EDFlib's duration of an annotation without one

const GapCase kCases[] = {
    {"AcrossBatches", 0, {{0, 250, 1000}, {500, 500, 3000}}, {{0, 250, 1000}, {0, 500, 3000}},
     {{10'000'000, kNone, "2 s of data lost (500 samples)"}, {15'000'000, kNone, "cue"}}},
    {"InsideABatch", 0, {{0, 100, 1000}, {30, 650, 3000}}, {{0, 100, 1000}, {0, 650, 3000}},
     {{4'000'000, kNone, "0.12 s of data lost (30 samples)"}, {33'800'000, kNone, "cue"}}},
    {"FiveInsideABatch", 0, {{0, 100, 1000}, {5, 650, 3000}}, {{0, 100, 1000}, {0, 650, 3000}},
     {{4'000'000, kNone, "0.02 s of data lost (5 samples)"}, {34'800'000, kNone, "cue"}}},
    {"FourAcrossBatches", 0, {{0, 250, 1000}, {4, 500, 3000}}, {{0, 250, 1000}, {0, 500, 3000}},
     {{10'000'000, kNone, "0.016 s of data lost (4 samples)"}, {34'840'000, kNone, "cue"}}},
    // Three missing before a batch are filled with its predecessor's last row: no gap.
    {"ThreeAcrossBatchesAreFilled", 0, {{0, 250, 1000}, {3, 500, 3000}}, {{0, 253, 1000}, {0, 500, 3000}},
     {{35'000'000, kNone, "cue"}}},
    {"WrapAround", 4294967295u - 300, {{0, 750, 1000}}, {{0, 750, 1000}}, {{35'000'000, kNone, "cue"}}},
};

class RecordingGapTest : public RecordingTest, public ::testing::WithParamInterface<GapCase> {
 protected:
  std::string record(const std::filesystem::path& dir, const std::vector<Segment>& segments, bool cue) {
    const std::string path = start(dir.string());
    if (cue) EXPECT_TRUE(add_annotation(3.5, std::nullopt, "cue"));
    for (const Segment& s : segments) {
      sequence_ += s.jump;
      feed(s.count, s.word);
    }
    EXPECT_TRUE(run(stop_recording()));
    return path;
  }
};

TEST_P(RecordingGapTest, TheFileNotesTheGapAndTheDataFollowOn) {
  const GapCase& c = GetParam();
  TempDir dir;
  sequence_ = c.first_sequence;
  const auto file = read_with_edflib(record(dir.path() / "gaps", c.segments, true));
  const auto whole = read_with_edflib(record(dir.path() / "whole", c.rows, false));
  ASSERT_EQ(file.error, 0);
  EXPECT_EQ(file.header->filetype, EDFLIB_FILETYPE_EDFPLUS);  // continuous
  EXPECT_EQ(file.header->datarecords_in_file, 3);
  EXPECT_EQ(file.samples, whole.samples);
  auto annotations = file.annotations;
  std::ranges::sort(annotations, {}, &EdflibAnnotation::onset);
  EXPECT_EQ(annotations, c.annotations);
}

INSTANTIATE_TEST_SUITE_P(Jumps, RecordingGapTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Samples missing before the recording's first one are none of its own.
TEST_F(RecordingTest, AGapBeforeTheFirstSampleIsNoneOfTheRecordings) {
  TempDir dir;
  data::EEG_CALLBACK_HOOK->set([](const data::SharedBatch&) {});  // batches are taken before the start
  feed(250);
  sequence_ += 1000;
  const std::string path = start(dir.path().string());
  feed(250);
  data::EEG_CALLBACK_HOOK->clear();
  ASSERT_TRUE(run(stop_recording()));
  const auto file = read_with_edflib(path);
  ASSERT_EQ(file.error, 0);
  EXPECT_EQ(file.annotations, std::vector<EdflibAnnotation>{});
}

}  // namespace
}  // namespace zento::edf

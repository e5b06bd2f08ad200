#include "data_fixture.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <stdexcept>

namespace zento::data {
namespace {

using testing::afe_frame_filled;
using testing::DataStateTest;
using zento::testing::eventually;
using Level = log::Level;

constexpr std::string_view kDevice = "dev-1";

TEST(GapFill, FillsOneToThreeMissingFramesAcrossTheWrap) {
  struct Case {
    std::uint32_t last, first;
    std::vector<std::uint32_t> filled;
  };
  const Case cases[] = {
      {10, 11, {}},
      {10, 12, {11}},
      {10, 13, {11, 12}},
      {10, 14, {11, 12, 13}},
      {10, 15, {}},
      {10, 10, {}},
      {10, 9, {}},
      {4294967295u, 1, {0}},
      {4294967294u, 1, {4294967295u, 0}},
      {4294967295u, 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gap_fill_sequence_numbers(c.last, c.first), c.filled) << c.last << " -> " << c.first;
  }
}

// The EEG callback's hook as a test sees it: the batches handed to it, on the parsing thread.
struct CallbackProbe {
  std::mutex mutex;
  std::vector<EegBatch> batches;

  static CallbackProbe& get() {
    static CallbackProbe probe;
    return probe;
  }
  static void dispatch(const SharedBatch& batch) {
    CallbackProbe& p = get();
    std::lock_guard lock(p.mutex);
    p.batches.push_back(*batch);
  }
  std::vector<EegBatch> received() {
    std::lock_guard lock(mutex);
    return batches;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return batches.size();
  }
  void reset() {
    std::lock_guard lock(mutex);
    batches.clear();
  }
};

class EegBatchingTest : public DataStateTest {
 protected:
  void SetUp() override {
    DataStateTest::SetUp();
    probe().reset();
  }
  static CallbackProbe& probe() { return CallbackProbe::get(); }

  static void install_callback() { EEG_CALLBACK_HOOK->set(CallbackProbe::dispatch); }
  static void remove_callback() { EEG_CALLBACK_HOOK->clear(); }

  // One message of samples with consecutive sequence numbers from `first`; each payload holds
  // its own sequence number in every channel, so rows tell which frame they came from.
  static void feed(std::uint32_t first, std::size_t count, std::string_view device = kDevice) {
    std::vector<std::vector<std::uint8_t>> payloads;
    std::vector<EegSampleView> samples;
    for (std::size_t i = 0; i < count; ++i) payloads.push_back(afe_frame_filled(static_cast<std::int32_t>(first + i)));
    for (std::size_t i = 0; i < count; ++i) samples.push_back({first + static_cast<std::uint32_t>(i), payloads[i]});
    process_eeg_samples(device, samples);
  }

  static std::size_t buffered() {
    std::lock_guard lock(EEG_BUFFER->mutex);
    return EEG_BUFFER->records.size();
  }

  std::size_t info_count(const std::string& text) {
    std::size_t n = 0;
    for (const auto& m : logs().messages(Level::Info, "zento_sdk::zento::data")) n += (m == text);
    return n;
  }
};

TEST_F(EegBatchingTest, BatchesFormOnceTheLengthIsReachedAndTheRestStays) {
  for (std::uint32_t m = 0; m < 62; ++m) feed(m * 4, 4);
  EXPECT_EQ(buffered(), 248u);
  feed(248, 4);  // the 63rd message: 252 buffered, 250 taken
  EXPECT_EQ(buffered(), 2u);
}

TEST_F(EegBatchingTest, ShortLengthsTakeSeveralBatchesPerMessageSoTheBufferStaysBounded) {
  ASSERT_TRUE(set_cfg(1, 100, 250).ok());
  install_callback();
  feed(0, 4);
  ASSERT_TRUE(eventually([] { return probe().count() == 4; }));
  EXPECT_EQ(buffered(), 0u);

  ASSERT_TRUE(set_cfg(3, 100, 250).ok());
  for (std::uint32_t m = 0; m < 10; ++m) {
    feed(100 + m * 4, 4);
    EXPECT_LT(buffered(), 3u);
  }
  // 40 samples: 13 batches of 3, in order, each row once; the 40th stays buffered.
  ASSERT_TRUE(eventually([] { return probe().count() == 4 + 13; }));
  std::vector<std::uint32_t> rows;
  const auto received = probe().received();
  for (std::size_t b = 4; b < received.size(); ++b) {
    rows.insert(rows.end(), received[b].sequence_numbers.begin(), received[b].sequence_numbers.end());
  }
  std::vector<std::uint32_t> expected(39);
  std::iota(expected.begin(), expected.end(), 100u);
  EXPECT_EQ(rows, expected);
}

TEST_F(EegBatchingTest, BatchCarriesDecodedRowsSequenceNumbersAndOneArrivalTimePerMessage) {
  ASSERT_TRUE(set_cfg(8, 100, 250).ok());
  EEG_CONFIG->replace_if_changed({0, 1, 0}, [] {});
  install_callback();
  feed(0, 4);
  feed(4, 4);
  ASSERT_TRUE(eventually([] { return probe().count() == 1; }));
  const EegBatch batch = probe().received()[0];
  EXPECT_EQ(batch.sequence_numbers, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  ASSERT_EQ(batch.row_count(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    ASSERT_EQ(batch.row(i).size(), 32u);
    EXPECT_EQ(batch.row(i)[31], static_cast<float>(static_cast<double>(i) * (9.0 * 0x1p-24 * 1e6)));  // gain 1
  }
  ASSERT_EQ(batch.lsl_timestamps.size(), 8u);
  EXPECT_EQ(batch.lsl_timestamps[0], batch.lsl_timestamps[3]);
  EXPECT_LE(batch.lsl_timestamps[3], batch.lsl_timestamps[4]);
  EXPECT_EQ(batch.lsl_timestamps[4], batch.lsl_timestamps[7]);
}

TEST_F(EegBatchingTest, MalformedPayloadKeepsItsPlaceAsAnEmptyRow) {
  ASSERT_TRUE(set_cfg(2, 100, 250).ok());
  install_callback();
  const auto good = afe_frame_filled(1);
  const std::vector<std::uint8_t> bad(50);
  const EegSampleView samples[] = {{1, bad}, {2, good}};
  process_eeg_samples(kDevice, samples);
  ASSERT_TRUE(eventually([] { return probe().count() == 1; }));
  const EegBatch batch = probe().received()[0];
  ASSERT_EQ(batch.row_count(), 2u);
  EXPECT_TRUE(batch.row(0).empty());
  EXPECT_EQ(batch.row(1).size(), 32u);
  EXPECT_EQ(batch.values.size(), 32u);
}

TEST_F(EegBatchingTest, ShortGapBeforeABatchIsFilledWithThePreviousLastRow) {
  ASSERT_TRUE(set_cfg(4, 100, 250).ok());
  install_callback();
  feed(0, 4);
  feed(6, 4);  // 4 and 5 are missing
  feed(20, 4);  // too far: no fill
  ASSERT_TRUE(eventually([] { return probe().count() == 3; }));
  const auto batches = probe().received();
  EXPECT_EQ(batches[0].sequence_numbers, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  const EegBatch& filled = batches[1];
  EXPECT_EQ(filled.sequence_numbers, (std::vector<std::uint32_t>{4, 5, 6, 7, 8, 9}));
  const auto previous_last = batches[0].row(3);
  for (std::size_t i : {0, 1}) {
    EXPECT_TRUE(std::ranges::equal(filled.row(i), previous_last)) << "fill row " << i;
  }
  EXPECT_FALSE(std::ranges::equal(filled.row(2), previous_last));
  EXPECT_EQ(filled.lsl_timestamps[0], filled.lsl_timestamps[2]);
  EXPECT_EQ(filled.lsl_timestamps[1], filled.lsl_timestamps[2]);
  EXPECT_EQ(batches[2].sequence_numbers, (std::vector<std::uint32_t>{20, 21, 22, 23}));
}

// A jump the fill does not cover is noted as a gap before the row that follows it: before a
// batch (four or more missing), or between two of its rows (any number missing). A repeat, a step
// back and the counter's wrap-around are none.
TEST_F(EegBatchingTest, JumpsNotFilledAreNotedAsGapsBeforeTheirRow) {
  ASSERT_TRUE(set_cfg(4, 100, 250).ok());
  install_callback();
  const auto gaps_of = [](const EegBatch& batch) {
    std::vector<std::pair<std::size_t, std::uint64_t>> out;
    for (const EegGap& gap : batch.gaps) out.emplace_back(gap.row, gap.missing);
    return out;
  };
  using Gaps = std::vector<std::pair<std::size_t, std::uint64_t>>;
  feed(0, 4);
  feed(8, 4);  // 4 missing before the batch: not filled
  feed(15, 4);  // 3 missing: filled
  std::vector<EegSampleView> inside;
  const std::vector<std::uint8_t> payload = afe_frame_filled(1);
  for (std::uint32_t seq : {100u, 102u, 102u, 101u}) inside.push_back({seq, payload});  // 1 missing, a repeat, a step back
  process_eeg_samples(kDevice, inside);
  for (std::uint32_t seq : {4294967294u, 4294967295u, 0u, 6u}) inside.push_back({seq, payload});
  process_eeg_samples(kDevice, std::span(inside).last(4));  // across the wrap: 5 missing before 6 only
  ASSERT_TRUE(eventually([] { return probe().count() == 5; }));
  const auto batches = probe().received();
  EXPECT_EQ(gaps_of(batches[0]), Gaps{});
  EXPECT_EQ(gaps_of(batches[1]), (Gaps{{0, 4}}));
  EXPECT_EQ(batches[2].sequence_numbers, (std::vector<std::uint32_t>{12, 13, 14, 15, 16, 17, 18}));
  EXPECT_EQ(gaps_of(batches[2]), Gaps{});
  EXPECT_EQ(gaps_of(batches[3]), (Gaps{{0, 81}, {1, 1}}));
  EXPECT_EQ(gaps_of(batches[4]), (Gaps{{3, 5}}));  // 101 to 4294967294 is a step back
}

TEST_F(EegBatchingTest, NoFillAfterABatchNobodyTook) {
  ASSERT_TRUE(set_cfg(4, 100, 250).ok());
  install_callback();
  feed(0, 4);
  ASSERT_TRUE(eventually([] { return probe().count() == 1; }));
  remove_callback();
  feed(4, 4);  // nobody takes this one
  install_callback();
  feed(10, 4);  // 3 after the dropped batch's last: would get 2 fill rows
  ASSERT_TRUE(eventually([] { return probe().count() == 2; }));
  EXPECT_EQ(probe().received()[1].sequence_numbers, (std::vector<std::uint32_t>{10, 11, 12, 13}));
}

TEST_F(EegBatchingTest, TheCallbackSinkStartsAndStopsAtTheBatchAfterTheCallbackChanges) {
  ASSERT_TRUE(set_cfg(4, 100, 250).ok());
  feed(0, 2);
  install_callback();
  EXPECT_EQ(info_count("AFE/EEG user callback worker started"), 0u);  // not at once
  feed(2, 2);
  feed(4, 4);
  ASSERT_TRUE(eventually([] { return probe().count() == 2; }));
  EXPECT_EQ(info_count("AFE/EEG user callback worker started"), 1u);

  remove_callback();
  EXPECT_EQ(info_count("AFE/EEG user callback worker stopped"), 0u);
  feed(8, 4);
  EXPECT_EQ(info_count("AFE/EEG user callback worker stopped"), 1u);
  feed(12, 4);
  EXPECT_EQ(info_count("AFE/EEG user callback worker stopped"), 1u);
  EXPECT_EQ(probe().count(), 2u);
}

// A consumer of batches that a test switches on and off; it keeps what it is handed.
struct RecordingSink final : EegBatchSink {
  std::atomic<bool> wanted{false};
  std::vector<std::vector<std::uint32_t>> taken;  // each batch's sequence numbers
  int passed = 0;

  bool wants_batches() const override { return wanted.load(); }
  void take(const SharedBatch& batch) override { taken.push_back(batch->sequence_numbers); }
  void pass() override { ++passed; }

  // Registered once for the whole test program, idle unless a test wants it.
  static RecordingSink& registered() {
    static RecordingSink* sink = [] {
      auto* s = new RecordingSink();
      register_eeg_batch_sink(*s);
      return s;
    }();
    return *sink;
  }
};

class EegBatchSinkTest : public EegBatchingTest {
 protected:
  void SetUp() override {
    EegBatchingTest::SetUp();
    sink().wanted = false;
    sink().taken.clear();
    sink().passed = 0;
  }
  static RecordingSink& sink() { return RecordingSink::registered(); }
};

TEST_F(EegBatchSinkTest, ARegisteredSinkTakesBatchesWhileItWantsThemAndIsToldWhenOnePassesIt) {
  ASSERT_TRUE(set_cfg(4, 100, 250).ok());
  register_eeg_batch_sink(sink());  // a second registration adds nothing
  sink().wanted = true;
  feed(0, 4);
  EXPECT_EQ(sink().taken, (std::vector<std::vector<std::uint32_t>>{{0, 1, 2, 3}}));
  EXPECT_EQ(probe().count(), 0u);  // its consumer is absent

  install_callback();
  feed(5, 4);  // one frame missing: the fill row reaches every sink
  ASSERT_TRUE(eventually([] { return probe().count() == 1; }));
  EXPECT_EQ(probe().received()[0].sequence_numbers, (std::vector<std::uint32_t>{4, 5, 6, 7, 8}));
  EXPECT_EQ(sink().taken.back(), (std::vector<std::uint32_t>{4, 5, 6, 7, 8}));

  sink().wanted = false;
  feed(9, 4);  // the callback still takes this one
  EXPECT_EQ(sink().taken.size(), 2u);
  EXPECT_EQ(sink().passed, 1);
}

TEST_F(EegBatchSinkTest, ABatchNoSinkTakesForgetsTheGapFillRow) {
  ASSERT_TRUE(set_cfg(4, 100, 250).ok());
  sink().wanted = true;
  feed(0, 4);
  sink().wanted = false;
  feed(4, 4);  // taken by nobody
  sink().wanted = true;
  feed(10, 4);  // 3 after the untaken batch's last: would get 2 fill rows
  EXPECT_EQ(sink().taken, (std::vector<std::vector<std::uint32_t>>{{0, 1, 2, 3}, {10, 11, 12, 13}}));
}

TEST_F(EegBatchingTest, SamplesOfASecondDeviceJoiningBufferedRowsAreReportedOncePerPair) {
  ASSERT_TRUE(set_cfg(8, 100, 250).ok());
  feed(0, 4, "a");
  feed(4, 2, "a");   // one device alone: nothing to report
  feed(0, 2, "b");   // joins a's rows; the batch of 8 takes everything
  feed(2, 2, "b");   // nothing buffered
  feed(6, 2, "a");   // joins b's rows: this pair was reported
  feed(0, 1, "c");   // joins a's rows
  const auto warns = logs().messages(Level::Warn, "zento_sdk::zento::data");
  const auto text = [](std::string_view joining, std::string_view buffered) {
    return fmt::format(
        "EEG samples of {} reached batching while samples of {} are buffered: EEG batching serves one streaming "
        "headset per process, so their rows mix in one batch",
        joining, buffered);
  };
  EXPECT_EQ(warns, (std::vector<std::string>{text("b", "a"), text("c", "a")}));
}

// An outlet that records what is pushed.
class FakeOutlet final : public LslOutlet {
 public:
  struct Push {
    std::vector<float> sample;
    double timestamp;
    bool push_through;
  };
  FakeOutlet(std::uint32_t channels, std::vector<Push>* pushes, std::int32_t fail_at = -1)
      : channels_(channels), pushes_(pushes), fail_at_(fail_at) {}
  std::uint32_t channel_count() const override { return channels_; }
  std::int32_t push_sample(std::span<const float> sample, double timestamp, bool push_through) override {
    if (static_cast<std::int32_t>(pushes_->size()) == fail_at_) return -5;
    pushes_->push_back({{sample.begin(), sample.end()}, timestamp, push_through});
    return 0;
  }

 private:
  std::uint32_t channels_;
  std::vector<FakeOutlet::Push>* pushes_;
  std::int32_t fail_at_;
};

LslOutletState outlet_state(std::unique_ptr<LslOutlet> outlet) {
  return LslOutletState{{"Tolvane-EEG-32Ch", "EEG", "tolvane-eeg-32ch-001", 32, 250.0}, std::move(outlet)};
}

EegBatch batch_of(const std::vector<std::vector<float>>& rows) {
  EegBatch batch;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    batch.values.insert(batch.values.end(), rows[i].begin(), rows[i].end());
    batch.end_row(static_cast<std::uint32_t>(i), 10.0 + static_cast<double>(i));
  }
  return batch;
}

using LslOutletTest = EegBatchingTest;

TEST_F(LslOutletTest, PushesEachRowWithItsTimestampAndPushThroughOnTheLast) {
  std::vector<FakeOutlet::Push> pushes;
  replace_lsl_outlet_state(outlet_state(std::make_unique<FakeOutlet>(2, &pushes)));
  ASSERT_TRUE(push_batch_to_lsl(batch_of({{1, 2}, {3, 4}, {5, 6}})).ok());
  ASSERT_EQ(pushes.size(), 3u);
  EXPECT_EQ(pushes[2].sample, (std::vector<float>{5, 6}));
  EXPECT_EQ(pushes[1].timestamp, 11.0);
  EXPECT_FALSE(pushes[0].push_through);
  EXPECT_FALSE(pushes[1].push_through);
  EXPECT_TRUE(pushes[2].push_through);
}

TEST_F(LslOutletTest, RefusalsAndFailures) {
  std::vector<FakeOutlet::Push> pushes;
  EXPECT_EQ(push_batch_to_lsl(batch_of({{1, 2}})).error().to_string(), "LSL outlet is not initialized");

  replace_lsl_outlet_state(outlet_state(nullptr));
  EXPECT_TRUE(push_batch_to_lsl(batch_of({{1, 2}})).ok());  // settings without an outlet push nothing

  replace_lsl_outlet_state(outlet_state(std::make_unique<FakeOutlet>(2, &pushes, 1)));
  EegBatch uneven = batch_of({{1, 2}, {3, 4}});
  uneven.lsl_timestamps.pop_back();
  EXPECT_EQ(push_batch_to_lsl(uneven).error().to_string(), "Channel samples count (2) doesn't match timestamps count (1)");
  EXPECT_TRUE(push_batch_to_lsl(batch_of({})).ok());

  // A short row (a malformed frame) would make the outlet read past it: the batch is refused whole.
  auto short_row = push_batch_to_lsl(batch_of({{1, 2}, {}}));
  ASSERT_FALSE(short_row.ok());
  EXPECT_EQ(short_row.error().kind, LslError::Kind::RowLength);
  EXPECT_TRUE(pushes.empty());

  auto failed = push_batch_to_lsl(batch_of({{1, 2}, {3, 4}, {5, 6}}));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, LslError::Kind::PushFailed);
  EXPECT_EQ(pushes.size(), 1u);  // the rows after the failure are not pushed
}

TEST_F(LslOutletTest, ReleasingAStateWithAnOutletLogsThatItStopped) {
  std::vector<FakeOutlet::Push> pushes;
  replace_lsl_outlet_state(outlet_state(nullptr));
  replace_lsl_outlet_state(outlet_state(std::make_unique<FakeOutlet>(32, &pushes)));
  EXPECT_TRUE(logs().messages(Level::Info, "zento_sdk::lsl").empty());
  replace_lsl_outlet_state(std::nullopt);
  EXPECT_EQ(logs().messages(Level::Info, "zento_sdk::lsl"), std::vector<std::string>{"LSL outlet stopped"});
}

TEST_F(LslOutletTest, WorkerRunsWhileAnOutletStateIsPresent) {
  ASSERT_TRUE(set_cfg(4, 100, 250).ok());
  std::vector<FakeOutlet::Push> pushes;  // written by the worker, read after it stops
  replace_lsl_outlet_state(outlet_state(std::make_unique<FakeOutlet>(32, &pushes)));
  feed(0, 4);
  EXPECT_EQ(info_count("AFE/EEG LSL worker started"), 1u);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(LSL_OUTLET->mutex);
    return pushes.size() == 4;
  }));
  EXPECT_EQ(probe().count(), 0u);
  replace_lsl_outlet_state(std::nullopt);
  feed(4, 4);
  EXPECT_EQ(info_count("AFE/EEG LSL worker stopped"), 1u);
}

}  // namespace
}  // namespace zento::data

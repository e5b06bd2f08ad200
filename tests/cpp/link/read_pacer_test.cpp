// The reader's pacing policy, at given times, over EEG samples buffered by the data layer.
#include "link/tcp/read_pacer.h"

#include "data/eeg_batching.h"
#include "data/reset_state.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace zento::link {
namespace {

using namespace std::chrono_literals;
using Clock = ReadPacer::Clock;

void buffer_samples(std::size_t count) {
  static const std::vector<std::uint8_t> kPayload(108, 0);
  std::vector<data::EegSampleView> samples(count, data::EegSampleView{0, kPayload});
  data::process_eeg_samples("pacer-test", samples);
}

class ReadPacerTest : public ::testing::Test {
 protected:
  void SetUp() override { data::reset_state(); }
  void TearDown() override { data::reset_state(); }

  asio::io_context loop;
  std::shared_ptr<ReadPacer> pacer = std::make_shared<ReadPacer>(loop.get_executor());
};

TEST_F(ReadPacerTest, NoHoldBeforeTheRateIsKnownNorAfterAReadThatBroughtNoSamples) {
  const auto t0 = Clock::now();
  buffer_samples(4);
  EXPECT_EQ(pacer->hold_for(t0, 0).longest, Clock::duration::zero()) << "the rate is not known yet";
  buffer_samples(496);  // two whole batches at about 2,000 samples a second, none left buffered
  EXPECT_EQ(pacer->hold_for(t0 + 250ms, 0).longest, 50ms) << "a whole batch to go: the longest hold";
  EXPECT_EQ(pacer->hold_for(t0 + 260ms, 0).longest, Clock::duration::zero()) << "a read that brought no samples";
}

// Batches of 250 samples from every streaming headset alike: with N headsets a batch comes N times
// as often. One reader reads right after a batch was completed; another reads later, while other
// readers may still hold frames in their sockets, so that fewer samples are buffered than have come
// since the batch began.
struct BatchCase {
  const char* name;
  std::size_t samples_per_second;  // of all headsets together
  std::size_t buffered_at_start;  // when the first reader reads, right after a batch was completed
  Clock::duration first_hold;
  Clock::duration later;  // when the second reader reads
  std::size_t buffered_later;
  Clock::duration second_hold;
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

class ReadPacerBatchTest : public ReadPacerTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(ReadPacerBatchTest, HoldsEndBeforeTheBatchIsDue) {
  const BatchCase& c = GetParam();
  const auto second = std::make_shared<ReadPacer>(loop.get_executor());
  const auto t0 = Clock::now();
  // One second of the stream, seen by both readers, that completes batches and leaves
  // `buffered_at_start` samples buffered.
  buffer_samples((c.buffered_at_start + 250 - c.samples_per_second % 250) % 250);
  pacer->hold_for(t0, 0);
  second->hold_for(t0, 0);
  buffer_samples(c.samples_per_second);
  const auto first_hold = pacer->hold_for(t0 + 1s, 0);
  second->hold_for(t0 + 1s, 0);
  buffer_samples(c.buffered_later - c.buffered_at_start);
  const auto second_hold = second->hold_for(t0 + 1s + c.later, 0);

  using Ms = std::chrono::duration<double, std::milli>;
  EXPECT_NEAR(Ms(first_hold.longest).count(), Ms(c.first_hold).count(), 0.1);
  EXPECT_NEAR(Ms(second_hold.longest).count(), Ms(c.second_hold).count(), 0.1);
}

INSTANTIATE_TEST_SUITE_P(
    HeadsetsAndRates, ReadPacerBatchTest,
    ::testing::Values(
        // One headset at 2,000 samples a second, a batch every 125 ms: the longest hold, then one
        // that ends 3 ms and a quarter of the time left before the batch is due.
        BatchCase{"OneAt2000", 2000, 0, 50ms, 90ms, 180, 23250us},
        // One at 250, a batch a second.
        BatchCase{"OneAt250", 250, 0, 50ms, 980ms, 245, 12ms},
        // Two, a batch every 62.5 ms; the second reader sees 100 of the 160 samples that came: the
        // batch is due in 22.5 ms, not in the 37.5 ms the count tells.
        BatchCase{"TwoAt2000", 4000, 0, 43875us, 40ms, 100, 13875us},
        // Four, a batch every 31.25 ms: within 6.75 ms of the due time every frame is read as it comes.
        BatchCase{"FourAt2000", 8000, 4, 20062500ns, 24ms, 196, 0ms},
        // Eight, a batch every 15.6 ms: still a hold after each batch, and none for a reader that
        // sees 40 samples buffered 5 ms before the due time.
        BatchCase{"EightAt2000", 16000, 8, 8343750ns, 10ms, 40, 0ms}),
    [](const auto& info) { return std::string(info.param.name); });

// What gathers in a hold stays far below a read large enough to be logged.
TEST_F(ReadPacerTest, AFastStreamIsHeldOnlyAsLongAsASmallReadTakesToGather) {
  const auto t0 = Clock::now();
  buffer_samples(4);
  pacer->hold_for(t0, 0);
  buffer_samples(496);
  const auto hold = pacer->hold_for(t0 + 250ms, 250'000).longest;  // a megabyte a second
  EXPECT_GT(hold, 5ms);
  EXPECT_LT(hold, 11ms);
}

TEST_F(ReadPacerTest, NoHoldWhileAReplyIsAwaited) {
  const auto t0 = Clock::now() - 500ms;  // 2,000 samples in half a second: a hold but for the command
  buffer_samples(4);
  pacer->hold_for(t0, 0);
  buffer_samples(2000);
  pacer->command_sent();
  EXPECT_EQ(pacer->hold_for(Clock::now(), 0).longest, Clock::duration::zero());
}

// Once the batch is due within the longest hold, the only streaming connection waits for the frame
// that completes it: frames of 485 bytes carry four samples, so with 10 samples to go the third
// frame to come completes the batch and the second does not. When other connections' samples join
// the batch (buffered on other threads, as by their readers), which frame completes it is not
// known: the reader holds by the clock, and not at all close to the due time.
struct NearDueCase {
  const char* name;
  bool sole;
  std::size_t to_go;
  Clock::duration longest;
  std::size_t until_bytes;
};

void PrintTo(const NearDueCase& c, std::ostream* os) { *os << c.name; }

class ReadPacerNearDueTest : public ReadPacerTest, public ::testing::WithParamInterface<NearDueCase> {};

TEST_P(ReadPacerNearDueTest, WaitsForTheCompletingFrameOnlyWhenItsConnectionIsTheOnlyOne) {
  const NearDueCase& c = GetParam();
  constexpr std::size_t kFrameBytes = 485;
  const auto t0 = Clock::now();
  buffer_samples(4);
  pacer->hold_for(t0, kFrameBytes);
  // A quarter second at 2,000 samples a second: two whole batches, none left buffered.
  if (c.sole) {
    buffer_samples(496);
  } else {
    buffer_samples(248);
    std::thread([] { buffer_samples(248); }).join();  // as another connection's reader would
  }
  pacer->hold_for(t0 + 250ms, 124 * kFrameBytes);
  buffer_samples(250 - c.to_go);
  const auto hold = pacer->hold_for(t0 + 250ms + (250 - c.to_go) * 500us, kFrameBytes);

  using Ms = std::chrono::duration<double, std::milli>;
  EXPECT_NEAR(Ms(hold.longest).count(), Ms(c.longest).count(), 0.1);
  EXPECT_EQ(hold.until_bytes, c.until_bytes);
  if (c.until_bytes != 0) {  // woken by the completing frame, not the one before
    const std::size_t frames = (c.to_go + 3) / 4;
    EXPECT_LT((frames - 1) * kFrameBytes, c.until_bytes);
    EXPECT_GE(frames * kFrameBytes, c.until_bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Connections, ReadPacerNearDueTest,
    ::testing::Values(NearDueCase{"TheOnlyOneDueIn5ms", true, 10, 50ms, 1070},
                      NearDueCase{"TheOnlyOneDueIn23ms", true, 46, 50ms, 5348},
                      NearDueCase{"TheOnlyOneDueIn62ms", true, 124, 42567us, 0},
                      NearDueCase{"OneOfTwoDueIn5ms", false, 10, 0ms, 0},
                      NearDueCase{"OneOfTwoDueIn23ms", false, 46, 14389us, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zento::link

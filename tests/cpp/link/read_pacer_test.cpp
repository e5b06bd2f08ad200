// The reader's pacing policy, at given times, over EEG samples buffered by the data layer.
#include "link/tcp/read_pacer.h"

#include "data/eeg_batching.h"
#include "data/reset_state.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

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

// Batches of 250 samples at about 2,000 samples a second: a batch every 125 ms.
TEST_F(ReadPacerTest, HoldsWhileTheBatchIsFarFromDueAndNeverWhenItIsNear) {
  const auto t0 = Clock::now();
  buffer_samples(4);
  EXPECT_EQ(pacer->hold_for(t0, 0), Clock::duration::zero()) << "the rate is not known yet";

  buffer_samples(496);  // two whole batches, none left buffered
  EXPECT_EQ(pacer->hold_for(t0 + 250ms, 0), 50ms) << "a whole batch to go: the longest hold";

  buffer_samples(100);  // 150 samples, 75 ms, to go: a hold that ends well before
  const auto hold = pacer->hold_for(t0 + 300ms, 0);
  EXPECT_GT(hold, 20ms);
  EXPECT_LT(hold, 35ms);

  buffer_samples(110);  // 40 samples, 20 ms, to go: every frame is read as it comes
  EXPECT_EQ(pacer->hold_for(t0 + 330ms, 0), Clock::duration::zero());

  EXPECT_EQ(pacer->hold_for(t0 + 390ms, 0), Clock::duration::zero()) << "a read that brought no samples";
}

// What gathers in a hold stays far below a read large enough to be logged.
TEST_F(ReadPacerTest, AFastStreamIsHeldOnlyAsLongAsASmallReadTakesToGather) {
  const auto t0 = Clock::now();
  buffer_samples(4);
  pacer->hold_for(t0, 0);
  buffer_samples(496);
  const auto hold = pacer->hold_for(t0 + 250ms, 250'000);  // a megabyte a second
  EXPECT_GT(hold, 5ms);
  EXPECT_LT(hold, 11ms);
}

TEST_F(ReadPacerTest, NoHoldWhileAReplyIsAwaited) {
  const auto t0 = Clock::now() - 500ms;  // 2,000 samples in half a second: a hold but for the command
  buffer_samples(4);
  pacer->hold_for(t0, 0);
  buffer_samples(2000);
  pacer->command_sent();
  EXPECT_EQ(pacer->hold_for(Clock::now(), 0), Clock::duration::zero());
}

}  // namespace
}  // namespace zento::link

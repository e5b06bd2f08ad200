// The recordings' sample rate follows every EEG configuration a client sends, and only one that
// was written. (The messages themselves are checked end to end against the headset simulator.)
#include "client/client_session.h"

#include "data/eeg_config.h"
#include "loopback_peer.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace zento::client {
namespace {

using testing::LoopbackPeer;
using testing::run;

std::size_t sample_rate() { return data::EEG_SAMPLE_RATE.load(std::memory_order_acquire); }

class SampleRateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(run(connect_and_listen(handle, proto::MessageParser("dev", proto::MsgType::Zento))).ok());
    peer.accept();
  }
  void TearDown() override { (void)run(disconnect(handle)); }

  LoopbackPeer peer;
  ClientHandle handle = *make_client_handle("127.0.0.1", peer.port());
};

struct RateCase {
  std::uint8_t freq;
  std::size_t hz;
};

class SampleRateTable : public SampleRateTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(SampleRateTable, SetEegConfigStoresTheRateOfItsFrequency) {
  data::EEG_SAMPLE_RATE.store(1);
  ASSERT_TRUE(run(set_eeg_config(handle, EegSettings{GetParam().freq, 4, 1})).ok());
  EXPECT_EQ(sample_rate(), GetParam().hz);
}

// SR_None stands for the device's default of 250 Hz, not for 0.
INSTANTIATE_TEST_SUITE_P(EegSr, SampleRateTable,
                         ::testing::Values(RateCase{0, 250}, RateCase{1, 250}, RateCase{2, 500}, RateCase{3, 1000},
                                           RateCase{4, 2000}));

TEST_F(SampleRateTest, MergedOptionsSetTheRateAndNoOptionsLeaveIt) {
  data::EEG_SAMPLE_RATE.store(1);
  ASSERT_TRUE(run(enable_eeg_stream_mode(handle, EegOptions{})).ok());
  EXPECT_EQ(sample_rate(), 1u);
  ASSERT_TRUE(run(enable_eeg_stream_mode(handle, EegOptions{.gain = 7})).ok());
  EXPECT_EQ(sample_rate(), 250u);  // the merged default SR_250Hz
  ASSERT_TRUE(run(start_stream(handle, proto::MessageParser("dev", proto::MsgType::Zento), EegOptions{.fs = 3})).ok());
  EXPECT_EQ(sample_rate(), 1000u);
}

TEST(SampleRate, AFailedConfigurationLeavesTheRate) {
  auto handle = *make_client_handle("127.0.0.1", 9);
  data::EEG_SAMPLE_RATE.store(1);
  auto outcome = run(set_eeg_config(handle, EegSettings{4, 4, 1}));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "Failed to send EEG configuration: No active connection");
  EXPECT_EQ(sample_rate(), 1u);
}

}  // namespace
}  // namespace zento::client

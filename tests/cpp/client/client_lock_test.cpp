// The client lock and the disconnect over a real socket: a disconnect waits for the holder of the
// lock, so a sequence completes its commands; it breaks the connection only when the holder has
// been blocked in one write for longer than the write-stall limit; and the breaker's stall
// accounting.
#include "client/client_session.h"
#include "link/link_time_limits.h"
#include "loopback_peer.h"
#include "support/capture_logger.h"
#include "support/run_task.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>

namespace zento::client {
namespace {

using link::ConnectionBreaker;
using zento::testing::CaptureLogger;
using zento::testing::eventually;
using zento::testing::LoopbackPeer;
using zento::testing::run;
using Clock = ConnectionBreaker::Clock;
using namespace std::chrono_literals;

bool broke(std::chrono::milliseconds limit) {
  return CaptureLogger::instance().contains(
      log::Level::Warn, fmt::format("A write has been blocked for more than {} ms: breaking the connection", limit.count()));
}

class ClientLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CaptureLogger::instance().clear();
    ASSERT_TRUE(run(connect_and_listen(handle, proto::MessageParser("dev", proto::MsgType::Zento))).ok());
    peer.accept();
  }
  void TearDown() override {
    (void)run(disconnect(handle));
    link::set_link_time_limits({});
  }

  LoopbackPeer peer;
  ClientHandle handle = *make_client_handle("127.0.0.1", peer.port());
};

TEST_F(ClientLockTest, ADisconnectWaitsForTheHolderWhoseCommandsStillGoOut) {
  auto held = std::make_optional(run(handle.client.lock()));
  auto disconnecting = core::spawn(disconnect(handle));
  ASSERT_TRUE(eventually([&] { return handle.client.waiting() == 1; }));  // it queued for the lock
  EXPECT_FALSE(disconnecting.is_finished());

  auto sent = run((*held)->send_frame({1, 2, 3}));
  ASSERT_TRUE(sent.ok()) << sent.error().message;
  held.reset();
  auto done = disconnecting.wait();
  ASSERT_TRUE(done.ok() && done->ok());
  EXPECT_EQ(peer.receive(), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(broke(link::link_time_limits().write_stall));
  // A disconnect the host asked for is no end of stream.
  EXPECT_FALSE(CaptureLogger::instance().contains(log::Level::Warn, "Connection closed by peer."));
}

TEST_F(ClientLockTest, ADisconnectBreaksAWriteToAPeerThatStoppedReading) {
  const auto limit = 50ms;
  link::set_link_time_limits({.write_stall = limit});
  peer.stop_reading();
  // Far more than the socket buffers on both ends hold: the write blocks.
  auto stuck = core::spawn(send_bytes(handle, std::vector<std::uint8_t>(64 << 20, 0xAB), 7));
  ASSERT_TRUE(eventually([&] { return !handle.client.try_lock(); }));  // the send holds the lock

  auto done = run(disconnect(handle));
  EXPECT_TRUE(done.ok());
  EXPECT_TRUE(broke(limit));
  auto failed = stuck.wait();
  ASSERT_TRUE(failed.ok());
  ASSERT_FALSE(failed->ok());
  EXPECT_EQ(failed->error(), "Failed to send command to TCP server: Broken pipe");
  EXPECT_FALSE(CaptureLogger::instance().contains(log::Level::Warn, "Connection closed by peer."));
}

TEST_F(ClientLockTest, TheLinkIsConnectedUntilTheDisconnect) {
  EXPECT_TRUE(run(handle.client.lock())->connected());
  ASSERT_TRUE(run(disconnect(handle)).ok());
  EXPECT_FALSE(run(handle.client.lock())->connected());
}

TEST(ConnectionBreaker, OnlyOneWriteThatLastedTheLimitBreaksTheConnection) {
  CaptureLogger::instance().clear();
  ConnectionBreaker breaker;
  const std::chrono::milliseconds limit = 2s;
  // Without a write in progress none can stall before a whole limit has passed.
  EXPECT_EQ(breaker.break_if_stalled(Clock::now() + 1h, limit), Clock::duration(limit));
  {
    auto before = Clock::now();
    auto marked = breaker.mark_write();
    auto after = Clock::now();
    auto wait = breaker.break_if_stalled(before + limit - 1ms, limit);
    ASSERT_TRUE(wait.has_value());
    EXPECT_LE(*wait, Clock::duration(1ms) + (after - before));
    EXPECT_FALSE(broke(limit));
  }
  // The write ended: a later check finds nothing to break.
  EXPECT_EQ(breaker.break_if_stalled(Clock::now() + 1h, limit), Clock::duration(limit));

  auto marked = breaker.mark_write();
  EXPECT_EQ(breaker.break_if_stalled(Clock::now() + limit, limit), std::nullopt);
  EXPECT_TRUE(broke(limit));
}

}  // namespace
}  // namespace zento::client

#include "link/tcp/tcp_client.h"
#include "link/link_time_limits.h"
#include "link/tcp/tcp_reader.h"

#include "loopback_peer.h"
#include "proto/message_router.h"
#include "support/frames.h"
#include "support/capture_logger.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <thread>

namespace zento::link {
namespace {

using core::Task;
using log::Level;
using testing::CaptureLogger;
using testing::eventually;
using testing::LoopbackPeer;
using testing::run;

Task<Result<void, IoError>> connect(SharedTcpClient client) {
  auto c = co_await client.lock();
  co_return co_await c->tcp_connect();
}

Task<Result<void, IoError>> send(SharedTcpClient client, std::vector<std::uint8_t> bytes) {
  auto c = co_await client.lock();
  co_return co_await c->tcp_send(std::move(bytes));
}

Task<Result<void, std::string>> disconnect(SharedTcpClient client) {
  auto c = co_await client.lock();
  co_return co_await c->tcp_disconnect();
}

Task<ChunkReceiver> subscribe(SharedTcpClient client) {
  auto c = co_await client.lock();
  co_return c->subscribe_data_stream();
}

// The link's records at `level`, but for "No active stream.": a reader whose client was
// disconnected before the reader first ran finds no socket and says so, at a time no test fixes,
// possibly after the next test began.
std::vector<std::string> tcp_messages(Level level) {
  auto messages = CaptureLogger::instance().messages(level, "zento_sdk::utils::tcp_client");
  std::erase(messages, "No active stream.");
  return messages;
}

class TcpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CaptureLogger::instance().clear();
    TCP_EXIT_CALLBACK->set([this](std::uint8_t r) { exit_reason = r; });
  }
  void TearDown() override { TCP_EXIT_CALLBACK->clear(); }

  std::atomic<int> exit_reason{-1};
};

TEST_F(TcpClientTest, ConnectLogsTheAddressAndASecondConnectChangesNothing) {
  LoopbackPeer peer;
  auto client = *make_tcp_client("127.0.0.1", peer.port());
  EXPECT_TRUE(run(connect(client)).ok());
  const std::string where = fmt::format("127.0.0.1:{}", peer.port());
  EXPECT_EQ(tcp_messages(Level::Info), (std::vector<std::string>{"Connecting to " + where, "Connected to " + where}));

  CaptureLogger::instance().clear();
  EXPECT_TRUE(run(connect(client)).ok());
  EXPECT_EQ(tcp_messages(Level::Warn), std::vector<std::string>{"Connection already exists."});
  EXPECT_TRUE(tcp_messages(Level::Info).empty());
  EXPECT_TRUE(run(disconnect(client)).ok());
}

TEST_F(TcpClientTest, Ipv6AddressIsShownInBracketsOnceConnected) {
  LoopbackPeer peer(/*ipv6=*/true);
  auto client = *make_tcp_client("::1", peer.port());
  ASSERT_TRUE(run(connect(client)).ok());
  EXPECT_EQ(tcp_messages(Level::Info),
            (std::vector<std::string>{fmt::format("Connecting to ::1:{}", peer.port()),
                                      fmt::format("Connected to [::1]:{}", peer.port())}));
  EXPECT_TRUE(run(disconnect(client)).ok());
}

TEST_F(TcpClientTest, FailuresOfAClientThatNeverConnected) {
  auto client = *make_tcp_client("127.0.0.1", 9);
  auto sent = run(send(client, {1, 2, 3}));
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().message, "No active connection");
  EXPECT_EQ(sent.error().code, std::errc::not_connected);

  EXPECT_TRUE(run(disconnect(client)).ok());
  EXPECT_EQ(tcp_messages(Level::Info), (std::vector<std::string>{"Disconnecting from 127.0.0.1:9",
                                                                 "Stopping TCP stream for 127.0.0.1:9",
                                                                 "TCP stream stopped for 127.0.0.1:9"}));
  EXPECT_TRUE(tcp_messages(Level::Debug).empty());

  auto closed = std::make_unique<LoopbackPeer>();
  auto refused = *make_tcp_client("127.0.0.1", closed->port());
  closed.reset();
  auto r = run(connect(refused));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code.value(), ECONNREFUSED);
}

TEST_F(TcpClientTest, ChunksReachSubscribersAndCommandsReachThePeer) {
  LoopbackPeer peer;
  auto client = *make_tcp_client("127.0.0.1", peer.port());
  auto chunks = run(subscribe(client));
  ASSERT_TRUE(run(connect(client)).ok());
  peer.accept();

  peer.send({0x54, 0x4C, 0x56, 0x4E});
  auto chunk = run(chunks.recv());
  ASSERT_TRUE(chunk.ok());
  EXPECT_EQ(*chunk, (Chunk{0x54, 0x4C, 0x56, 0x4E}));

  ASSERT_TRUE(run(send(client, {9, 8, 7})).ok());
  EXPECT_EQ(peer.receive(), (std::vector<std::uint8_t>{9, 8, 7}));
  EXPECT_TRUE(run(disconnect(client)).ok());
}

TEST_F(TcpClientTest, ChunkWithoutSubscriberIsLoggedAndReadingGoesOn) {
  LoopbackPeer peer;
  auto client = *make_tcp_client("127.0.0.1", peer.port());
  ASSERT_TRUE(run(connect(client)).ok());
  peer.accept();
  peer.send({1, 200, 3});
  ASSERT_TRUE(eventually([] { return !tcp_messages(Level::Error).empty(); }));
  EXPECT_EQ(tcp_messages(Level::Error)[0], "Failed to send message: [1, 200, 3]");

  auto chunks = run(subscribe(client));
  peer.send({4});
  EXPECT_EQ(*run(chunks.recv()), Chunk{4});
  EXPECT_TRUE(run(disconnect(client)).ok());
}

TEST_F(TcpClientTest, PeerCloseEndsTheReaderAndTheNextConnectOpensANewSocket) {
  LoopbackPeer peer;
  auto client = *make_tcp_client("127.0.0.1", peer.port());
  ASSERT_TRUE(run(connect(client)).ok());
  peer.accept();
  peer.close_connection();
  ASSERT_TRUE(eventually([this] { return exit_reason == 1; }));
  EXPECT_EQ(tcp_messages(Level::Warn), std::vector<std::string>{"Connection closed by peer."});

  CaptureLogger::instance().clear();
  ASSERT_TRUE(run(connect(client)).ok());
  EXPECT_TRUE(tcp_messages(Level::Warn).empty());  // not "Connection already exists."
  peer.accept();
  ASSERT_TRUE(run(send(client, {5})).ok());
  EXPECT_EQ(peer.receive(), std::vector<std::uint8_t>{5});
  EXPECT_TRUE(run(disconnect(client)).ok());
}

TEST_F(TcpClientTest, DisconnectThenConnectReusesTheClientAndItsChannel) {
  LoopbackPeer peer;
  auto client = *make_tcp_client("127.0.0.1", peer.port());
  auto chunks = run(subscribe(client));
  ASSERT_TRUE(run(connect(client)).ok());
  peer.accept();
  ASSERT_TRUE(run(disconnect(client)).ok());
  EXPECT_EQ(exit_reason, -1);  // an aborted reader raises no reason
  EXPECT_TRUE(CaptureLogger::instance().contains(Level::Debug, "Reading task aborted"));
  EXPECT_TRUE(CaptureLogger::instance().contains(Level::Debug, "Reader closed"));

  ASSERT_TRUE(run(connect(client)).ok());
  peer.accept();
  peer.send({42});
  EXPECT_EQ(*run(chunks.recv()), Chunk{42});
  EXPECT_TRUE(run(disconnect(client)).ok());
}

TEST_F(TcpClientTest, BreakerFailsASendStuckOnAPeerThatStoppedReading) {
  LoopbackPeer peer;
  auto client = *make_tcp_client("127.0.0.1", peer.port());
  ASSERT_TRUE(run(connect(client)).ok());
  peer.accept();
  peer.stop_reading();
  auto breaker = run([](SharedTcpClient c) -> Task<std::shared_ptr<ConnectionBreaker>> {
    auto g = co_await c.lock();
    co_return g->breaker();
  }(client));
  auto stuck = core::spawn(send(client, std::vector<std::uint8_t>(64 << 20, 0xAB)));
  // The write has begun once the breaker counts it towards a stall: of an hour's limit, less is left.
  constexpr auto kHour = std::chrono::hours(1);
  ASSERT_TRUE(eventually([&] { return breaker->break_if_stalled(ConnectionBreaker::Clock::now(), kHour) < kHour; }));
  EXPECT_FALSE(stuck.is_finished());  // far more than the socket buffers hold: it cannot have ended
  breaker->shutdown_now();
  auto r = stuck.wait();
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->ok());
  EXPECT_TRUE(run(disconnect(client)).ok());
  EXPECT_TRUE(CaptureLogger::instance().messages(Level::Error).empty());
}

// Shortens the read timeout for one test.
struct ShortReadTimeout {
  explicit ShortReadTimeout(std::chrono::milliseconds limit) { set_link_time_limits({.read_timeout = limit}); }
  ~ShortReadTimeout() { set_link_time_limits({}); }
};

Task<ReadTimeoutControl::Suspension> suspend_read_timeout(SharedTcpClient client) {
  auto c = co_await client.lock();
  co_return c->suspend_read_timeout();
}

bool reader_ended(SharedTcpClient client) {
  return run([](SharedTcpClient c) -> Task<bool> { co_return (co_await c.lock())->reader_task().is_finished(); }(client));
}

std::size_t patient_waits() {
  return std::ranges::count(CaptureLogger::instance().messages(Level::Debug, "zento_sdk::utils::tcp_client"),
                            "MCU DFU in progress, continue waiting for data");
}

TEST_F(TcpClientTest, SilenceEndsTheReaderUnlessItsTimeoutIsSuspended) {
  ShortReadTimeout short_timeout(std::chrono::milliseconds(20));
  LoopbackPeer patient_peer;
  LoopbackPeer other_peer;
  auto patient = *make_tcp_client("127.0.0.1", patient_peer.port());
  auto other = *make_tcp_client("127.0.0.1", other_peer.port());
  std::optional<ReadTimeoutControl::Suspension> suspension = run(suspend_read_timeout(patient));
  ASSERT_TRUE(run(connect(patient)).ok());
  ASSERT_TRUE(run(connect(other)).ok());
  patient_peer.accept();
  other_peer.accept();
  // The other connection keeps its timeout; the suspended one waits on through timeout after timeout.
  ASSERT_TRUE(eventually([&] { return reader_ended(other) && patient_waits() >= 3; }));
  EXPECT_FALSE(reader_ended(patient));
  EXPECT_EQ(tcp_messages(Level::Warn), std::vector<std::string>{"TCP read timeout occurred"});

  suspension.reset();
  ASSERT_TRUE(eventually([&] { return reader_ended(patient); }));
  EXPECT_EQ(tcp_messages(Level::Warn), (std::vector<std::string>{"TCP read timeout occurred", "TCP read timeout occurred"}));
  EXPECT_EQ(exit_reason, 2);
  EXPECT_TRUE(run(disconnect(patient)).ok());
  EXPECT_TRUE(run(disconnect(other)).ok());
}

}  // namespace
}  // namespace zento::link

namespace zento::link {
namespace {

// The stop-EEG command with message id 1.
const std::vector<std::uint8_t> kStopEeg{0x54, 0x4C, 0x56, 0x4E, 0x02, 0x0B, 0x06, 0x00, 0x02, 0x00,
                                         0x00, 0x08, 0x01, 0x1A, 0x02, 0x32, 0x00, 0xC8, 0x64};

TEST_F(TcpClientTest, ParseTaskCompletesAFrameItsParserCopyHeldHalfOf) {
  LoopbackPeer peer;
  auto client = *make_tcp_client("127.0.0.1", peer.port());
  proto::MessageParser original("dev-1", proto::MsgType::Zento);
  auto messages = original.subscribe();
  original.receive_data(std::span(kStopEeg).first(7));

  run([](SharedTcpClient c, proto::MessageParser p) -> Task<void> {
    auto g = co_await c.lock();
    g->start_listen(std::move(p));
    (void)co_await g->tcp_connect();
  }(client, proto::MessageParser(original)));
  peer.accept();
  // The reader takes the middle of the frame as a chunk of its own before the rest is sent.
  auto chunks = run(subscribe(client));
  const Chunk middle(kStopEeg.begin() + 7, kStopEeg.begin() + 12);
  peer.send(middle);
  EXPECT_EQ(*run(chunks.recv()), middle);
  peer.send(std::vector<std::uint8_t>(kStopEeg.begin() + 12, kStopEeg.end()));
  peer.send(kStopEeg);  // a second, whole frame in one chunk

  for (int i = 0; i < 2; ++i) {
    auto m = run(messages.recv());
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->device_id, "dev-1");
  }
  EXPECT_EQ(original.buffered().size(), 7u);  // the copy's bytes do not flow back
  EXPECT_TRUE(run(disconnect(client)).ok());
}

// Holds the parse of the first message routed for `held_device` until released; records every
// routed message as "device:id".
struct RoutingGate {
  std::mutex mutex;
  std::condition_variable changed;
  std::string held_device;
  bool holding = false;
  bool released = false;
  std::vector<std::string> routed;

  static RoutingGate* active;

  static void route(const std::string& device_id, const proto::ProtoMessage& message) {
    RoutingGate& gate = *active;
    std::unique_lock lock(gate.mutex);
    gate.routed.push_back(fmt::format("{}:{}", device_id, message.mcu2app()->msg_id()));
    if (device_id == gate.held_device && !gate.holding) {
      gate.holding = true;
      gate.changed.notify_all();
      gate.changed.wait(lock, [&] { return gate.released; });
    }
    gate.changed.notify_all();
  }
  bool wait(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, done);
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};
RoutingGate* RoutingGate::active = nullptr;

// MainApp { msg_id: id, hw_info { bat_level: 87 } } from the MCU.
std::vector<std::uint8_t> hw_info_frame(std::uint8_t id) {
  return proto::testing::zento_frame(0, 2, {0x08, id, 0x3A, 0x02, 0x08, 0x57});
}

Task<void> listen(SharedTcpClient client, std::string device_id) {
  auto g = co_await client.lock();
  g->start_listen(proto::MessageParser(std::move(device_id), proto::MsgType::Zento));
}

// The parser is replaced while the reader is inside a chunk: that chunk is parsed by the old
// parser alone, and the chunks after it, read meanwhile or later, by the new one alone.
TEST_F(TcpClientTest, AParserReplacedInsideAChunkTakesOverAtTheNextChunk) {
  RoutingGate gate;
  gate.held_device = "old";
  RoutingGate::active = &gate;
  proto::MESSAGE_ROUTER->set(&RoutingGate::route);

  LoopbackPeer peer;
  auto client = *make_tcp_client("127.0.0.1", peer.port());
  run(listen(client, "old"));
  ASSERT_TRUE(run(connect(client)).ok());
  peer.accept();
  peer.send(hw_info_frame(1));
  ASSERT_TRUE(gate.wait([&] { return gate.holding; }));

  run(listen(client, "new"));
  peer.send(hw_info_frame(2));
  gate.release();
  peer.send(hw_info_frame(3));
  EXPECT_TRUE(gate.wait([&] { return gate.routed.size() >= 3; }));
  EXPECT_TRUE(run(disconnect(client)).ok());

  proto::MESSAGE_ROUTER->clear();
  EXPECT_EQ(gate.routed, (std::vector<std::string>{"old:1", "new:2", "new:3"}));
}

// One connection stuck inside its parse holds up no other connection.
TEST_F(TcpClientTest, AConnectionStuckInItsParseDelaysNoOther) {
  RoutingGate gate;
  gate.held_device = "stuck";
  RoutingGate::active = &gate;
  proto::MESSAGE_ROUTER->set(&RoutingGate::route);

  LoopbackPeer stuck_peer, healthy_peer;
  auto stuck = *make_tcp_client("127.0.0.1", stuck_peer.port());
  auto healthy = *make_tcp_client("127.0.0.1", healthy_peer.port());
  run(listen(stuck, "stuck"));
  run(listen(healthy, "healthy"));
  ASSERT_TRUE(run(connect(stuck)).ok());
  ASSERT_TRUE(run(connect(healthy)).ok());
  stuck_peer.accept();
  healthy_peer.accept();
  stuck_peer.send(hw_info_frame(1));
  ASSERT_TRUE(gate.wait([&] { return gate.holding; }));

  for (std::uint8_t id = 1; id <= 3; ++id) healthy_peer.send(hw_info_frame(id));
  const bool served = gate.wait([&] { return gate.routed.size() == 4; });
  gate.release();
  EXPECT_TRUE(run(disconnect(stuck)).ok());
  EXPECT_TRUE(run(disconnect(healthy)).ok());
  proto::MESSAGE_ROUTER->clear();
  EXPECT_TRUE(served);
  EXPECT_EQ(gate.routed, (std::vector<std::string>{"stuck:1", "healthy:1", "healthy:2", "healthy:3"}));
}

// A peer that writes while the reader is held inside the parse of an earlier frame: once let go,
// the reader takes all of it in one read, and logs a read of 20,480 bytes or more.
struct LargeReadCase {
  std::size_t bytes;
  bool logged;
};

class LargeReadTest : public TcpClientTest, public ::testing::WithParamInterface<LargeReadCase> {};

TEST_P(LargeReadTest, OnlyReadsOfTwentyKilobytesOrMoreAreLogged) {
  RoutingGate gate;
  gate.held_device = "dev";
  RoutingGate::active = &gate;
  proto::MESSAGE_ROUTER->set(&RoutingGate::route);
  LoopbackPeer peer;
  auto client = *make_tcp_client("127.0.0.1", peer.port());
  run(listen(client, "dev"));
  ASSERT_TRUE(run(connect(client)).ok());
  peer.accept();
  peer.send(hw_info_frame(1));
  ASSERT_TRUE(gate.wait([&] { return gate.holding; }));
  // The bytes before the next frame are no frame: the parser skips them.
  std::vector<std::uint8_t> bytes(GetParam().bytes - hw_info_frame(2).size(), 0xA5);
  std::ranges::copy(hw_info_frame(2), std::back_inserter(bytes));
  peer.send(bytes);
  gate.release();
  EXPECT_TRUE(gate.wait([&] { return gate.routed.size() == 2; }));
  EXPECT_TRUE(run(disconnect(client)).ok());
  proto::MESSAGE_ROUTER->clear();

  const auto warned = tcp_messages(Level::Warn);
  const std::string line = fmt::format("tcp read {} bytes", GetParam().bytes);
  EXPECT_EQ(warned, GetParam().logged ? std::vector<std::string>{line} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeReadTest, ::testing::Values(LargeReadCase{20'480, true}, LargeReadCase{20'479, false}));

// A firmware update's suspension of the read timeout ends shortly before the reader's deadline: the
// reader owes the peer a whole timeout from the end of the suspension, under the limit in force
// then, rather than ending on the deadline it had.
TEST_F(TcpClientTest, ASuspensionThatEndsLeavesTheReaderAWholeTimeoutFromItsEnd) {
  RoutingGate gate;
  gate.held_device = "dev";
  RoutingGate::active = &gate;
  proto::MESSAGE_ROUTER->set(&RoutingGate::route);
  constexpr auto kShort = std::chrono::milliseconds(50);
  ShortReadTimeout short_timeout(kShort);
  LoopbackPeer peer;
  auto client = *make_tcp_client("127.0.0.1", peer.port());
  run(listen(client, "dev"));
  std::optional<ReadTimeoutControl::Suspension> suspension = run(suspend_read_timeout(client));
  ASSERT_TRUE(run(connect(client)).ok());
  peer.accept();
  peer.send(hw_info_frame(1));
  // The reader is inside the parse of the frame it read, so its timeout cannot restart meanwhile.
  ASSERT_TRUE(gate.wait([&] { return gate.holding; }));
  set_link_time_limits({.read_timeout = std::chrono::hours(1)});
  suspension.reset();
  gate.release();
  // The deadline the reader had passes while it waits with nothing to read.
  std::this_thread::sleep_for(10 * kShort);

  peer.send(hw_info_frame(2));
  EXPECT_TRUE(gate.wait([&] { return gate.routed.size() == 2; }));
  EXPECT_FALSE(reader_ended(client));
  EXPECT_EQ(exit_reason, -1);
  EXPECT_TRUE(tcp_messages(Level::Warn).empty());
  EXPECT_TRUE(run(disconnect(client)).ok());
  proto::MESSAGE_ROUTER->clear();
}

TEST_F(TcpClientTest, StartListenReplacesTheParseTask) {
  auto client = *make_tcp_client("127.0.0.1", 9);
  run([](SharedTcpClient c) -> Task<void> {
    auto g = co_await c.lock();
    g->start_listen(proto::MessageParser("a", proto::MsgType::Zento));
    g->start_listen(proto::MessageParser("b", proto::MsgType::Zento));
    co_return;
  }(client));
  auto debug = CaptureLogger::instance().messages(Level::Debug, "zento_sdk::utils::tcp_client");
  EXPECT_EQ(std::count(debug.begin(), debug.end(), "Aborted old parsing task in start_listen"), 1);
}

}  // namespace
}  // namespace zento::link

// The reader's pacing policy, at given times, over EEG samples buffered by the data layer.
#include "link/tcp/read_pacer.h"

#include "data/eeg_batching.h"
#include "data/reset_state.h"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <limits>
#include <optional>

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
  void SetUp() override {
    data::reset_state();
    reset_read_pacing();
  }
  void TearDown() override {
    data::reset_state();
    reset_read_pacing();
  }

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

// Once the batch is due within its longest hold (a batch at 2,000 samples a second and some), the
// only streaming connection waits for the frame that completes it: frames of 485 bytes carry four samples, so with 10 samples to go the third
// frame to come completes the batch and the second does not. When another connection's samples join
// the batch (buffered on another thread, as by its reader), the reader that paces first is the
// closer: it waits the same way, but counts on no more than half its share of a batch in whole frames
// (64 of 125 samples) from its own frames, since the other may bring the rest of the batch up to that.
struct NearDueCase {
  const char* name;
  bool sole;
  std::size_t to_go;
  Clock::duration longest;
  std::size_t until_bytes;
};

void PrintTo(const NearDueCase& c, std::ostream* os) { *os << c.name; }

class ReadPacerNearDueTest : public ReadPacerTest, public ::testing::WithParamInterface<NearDueCase> {};

TEST_P(ReadPacerNearDueTest, WaitsForTheBytesUpToTheFrameThatCompletesTheBatch) {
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
  pacer->hold_for(t0 + 250ms, (c.sole ? 124 : 62) * kFrameBytes);
  buffer_samples(250 - c.to_go);
  const auto hold = pacer->hold_for(t0 + 250ms + (250 - c.to_go) * 500us, kFrameBytes);

  using Ms = std::chrono::duration<double, std::milli>;
  EXPECT_NEAR(Ms(hold.longest).count(), Ms(c.longest).count(), 0.1);
  EXPECT_EQ(hold.until_bytes, c.until_bytes);
  if (c.until_bytes != 0 && (c.sole || c.to_go <= 64)) {  // woken by the completing frame, not the one before
    const std::size_t frames = (c.to_go + 3) / 4;
    EXPECT_LT((frames - 1) * kFrameBytes, c.until_bytes);
    EXPECT_GE(frames * kFrameBytes, c.until_bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Connections, ReadPacerNearDueTest,
    ::testing::Values(NearDueCase{"TheOnlyOneDueIn5ms", true, 10, 150ms, 1212},
                      NearDueCase{"TheOnlyOneDueIn23ms", true, 46, 150ms, 5577},
                      NearDueCase{"TheOnlyOneDueIn62ms", true, 124, 150ms, 14792},
                      NearDueCase{"TheOnlyOneDueIn122ms", true, 245, 150ms, 29827},
                      NearDueCase{"TheCloserOfTwoDueIn5ms", false, 10, 50ms, 1212},
                      NearDueCase{"TheCloserOfTwoDueIn23ms", false, 46, 50ms, 5577},
                      NearDueCase{"TheCloserOfTwoDueIn62ms", false, 124, 50ms, 7517}),
    [](const auto& info) { return std::string(info.param.name); });

// A reader's loop thread: the samples buffered on it count as its connection's.
class ReaderThread {
 public:
  ReaderThread() : work_(asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {}
  ~ReaderThread() {
    work_.reset();
    thread_.join();
  }
  template <typename F>
  auto run(F f) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    asio::post(context_, [&task] { task(); });
    return result.get();
  }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

// A TCP connection over loopback: `socket` is the reader's end, on `loop`.
struct LoopbackConnection {
  explicit LoopbackConnection(asio::io_context& loop)
      : acceptor(loop, {asio::ip::address_v4::loopback(), 0}), peer(loop), socket(loop) {
    peer.connect(acceptor.local_endpoint());
    acceptor.accept(socket);
  }
  asio::ip::tcp::acceptor acceptor;
  asio::ip::tcp::socket peer;
  asio::ip::tcp::socket socket;
};

// The bytes a connection has received but not read yet.
class Socket {
 public:
  Socket() { ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_); }
  ~Socket() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  void receive(std::size_t bytes) {
    const std::vector<std::uint8_t> data(bytes, 0);
    ASSERT_EQ(::write(fds_[1], data.data(), bytes), static_cast<ssize_t>(bytes));
  }
  int fd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
};

// Two headsets at 2,000 samples a second each, frames of 485 bytes with four samples, each read on
// a loop thread of its own; the reader `a` paces first.
class TwoStreamsTest : public ReadPacerTest {
 protected:
  static constexpr std::size_t kFrameBytes = 485;
  static constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

  void SetUp() override {
    ReadPacerTest::SetUp();
    stream(a_loop, a, 4, 0ms);
    stream(b_loop, b, 4, 0ms);
  }

  // `samples` arrive on `thread` and its reader paces `at` after the start.
  ReadPacer::Hold stream(ReaderThread& thread, const std::shared_ptr<ReadPacer>& pacer, std::size_t samples,
                         Clock::duration at) {
    return stream_at(thread, pacer, samples, t0 + at);
  }
  static ReadPacer::Hold stream_at(ReaderThread& thread, const std::shared_ptr<ReadPacer>& pacer, std::size_t samples,
                                   Clock::time_point when) {
    return thread.run([&] {
      buffer_samples(samples);
      return pacer->hold_for(when, samples / 4 * kFrameBytes);
    });
  }

  ReaderThread a_loop;
  ReaderThread b_loop;
  const std::shared_ptr<ReadPacer> a = std::make_shared<ReadPacer>(loop.get_executor());
  const std::shared_ptr<ReadPacer> b = std::make_shared<ReadPacer>(loop.get_executor());
  const Clock::time_point t0 = Clock::now();
};

// The reader that paces first becomes the closer and waits for its own frames up to half its share
// of a batch; the other holds as long as a small read takes to gather and reads only what keeps the
// batch short of complete by what the closer counts on, then waits until the batch is completed
// before it reads the rest. The readers measure the rates over reads at different times, so their
// views differ; the closer's count holds, or the closer would sleep through the frame that
// completes the batch.
TEST_F(TwoStreamsTest, OnlyTheCloserReadsNearTheDueTime) {
  // Two whole batches of both, 8 samples buffered. The closer measured them over 300 ms, half of
  // them its own: it counts on 64 of its samples for each batch.
  b_loop.run([] { buffer_samples(500); });
  const auto closer_hold = stream(a_loop, a, 500, 300ms);
  EXPECT_EQ(closer_hold.longest, 50ms);
  EXPECT_EQ(closer_hold.until_bytes, 15 * kFrameBytes + kFrameBytes / 2) << "16 frames: 64 samples";
  // The other reader measured them over 250 ms: from the closer's own rate, 1,667 samples a second,
  // and its own view of the joint rate, 4,000, it would leave the closer only 52 samples.
  const auto capped_hold = b_loop.run([&] { return b->hold_for(t0 + 250ms, 125 * kFrameBytes); });
  // As long as a small read takes to gather (7.5 KiB at 242,500 bytes a second), whatever the due time.
  using Ms = std::chrono::duration<double, std::milli>;
  EXPECT_NEAR(Ms(capped_hold.longest).count(), 31.7, 0.1);
  EXPECT_EQ(capped_hold.until_bytes, 0u);

  Socket socket;
  socket.receive(20 * kFrameBytes);
  EXPECT_EQ(a->read_allowance(socket.fd()), kAll) << "the closer reads all there is";
  a->read_done();
  // Far from complete: all 20 frames fit below 250 - 64 samples.
  EXPECT_GE(b->read_allowance(socket.fd()), 20 * kFrameBytes);
  b->read_done();
  // 150 buffered: 36 more samples fit, 8.1 frames' bytes (90 % of them, for the connection's other
  // messages); the rest waits for the batch to be completed.
  a_loop.run([] { buffer_samples(142); });
  const std::size_t allowed = b->read_allowance(socket.fd());
  b->read_done();
  EXPECT_GT(allowed, 8 * kFrameBytes);
  EXPECT_LT(allowed, 9 * kFrameBytes);
  EXPECT_EQ(b_loop.run([&] { return b->hold_for(t0 + 260ms, allowed); }).longest, 50ms)
      << "the rest is read when the closer has completed the batch, which wakes it";
  // Within the closer's margin: nothing.
  a_loop.run([] { buffer_samples(70); });
  EXPECT_EQ(b->read_allowance(socket.fd()), 0u);
  b->read_done();
  // The batch was completed before the reader paced: it reads at once.
  a_loop.run([] { buffer_samples(30); });
  EXPECT_EQ(b_loop.run([&] { return b->hold_for(t0 + 270ms, 0); }).longest, 0ms);
  // A reply awaited is read at once, whatever the batch.
  b->command_sent();
  EXPECT_EQ(b->read_allowance(socket.fd()), kAll);
  b->read_done();
}

// A capped reader waiting for the batch to be completed is woken when a reader sees it completed.
// Its wait would also end by itself, after the longest hold: an attempt in which that long passed
// before the wake was seen proves nothing either way, and is made anew with fresh readers.
TEST_F(TwoStreamsTest, TheBatchCompletedWakesTheReadersHeldBack) {
  constexpr auto kLongestHold = 50ms;
  LoopbackConnection connection(loop);
  asio::ip::tcp::socket& socket = connection.socket;
  const std::vector<std::uint8_t> frames(4 * kFrameBytes, 0);
  asio::write(connection.peer, asio::buffer(frames));
  while (socket.available() < frames.size()) std::this_thread::yield();

  for (;;) {
    data::reset_state();
    reset_read_pacing();
    const auto closer = std::make_shared<ReadPacer>(loop.get_executor());
    const auto capped = std::make_shared<ReadPacer>(loop.get_executor());
    const Clock::time_point start = Clock::now();
    stream_at(a_loop, closer, 4, start);
    stream_at(b_loop, capped, 4, start);
    stream_at(a_loop, closer, 500, start + 250ms);
    stream_at(b_loop, capped, 500, start + 250ms);
    a_loop.run([] { buffer_samples(230); });  // 238 buffered: within the closer's margin

    EXPECT_EQ(capped->read_allowance(socket.native_handle()), 0u);
    capped->read_done();
    bool held = false;
    const Clock::time_point began = Clock::now();
    capped->begin_hold(socket, 0);
    socket.async_wait(asio::ip::tcp::socket::wait_read, [&](std::error_code ec) {
      EXPECT_FALSE(capped->end_hold(ec)) << "a hold cut short counts as done";
      held = true;
    });
    loop.poll();
    const bool waited = !held;
    if (waited) {
      stream_at(a_loop, closer, 12, start + 300ms);  // the closer completes the batch and sees it
      loop.poll();
    }
    if (waited && Clock::now() - began < kLongestHold) {
      EXPECT_TRUE(held);
      return;
    }
    while (!held) loop.run_one();  // the machine stalled: the hold ends by itself; try again
  }
}

// A read that leaves the batch lacking fewer samples than the closer's hold waits for, by a frame or
// more, wakes the closer: it would otherwise sleep through the frame that completes the batch, and a
// frame well inside its later read would complete it, older by as many frames. A capped reader reads
// so when the closer's read was under way as it reckoned its allowance. The closer's hold would also
// end by itself after the longest hold: an attempt in which that long passed proves nothing either
// way, and is made anew with fresh readers.
TEST_F(TwoStreamsTest, AReadThatLeavesTheCloserLateWakesIt) {
  constexpr auto kLongestHold = 50ms;
  LoopbackConnection connection(loop);
  asio::ip::tcp::socket& socket = connection.socket;

  // Whether the closer, waiting for 64 samples of its own with 238 to go, is woken by the other
  // reader's read of `samples`; nothing when the machine stalled.
  const auto closer_woken = [&](std::size_t samples) -> std::optional<bool> {
    loop.restart();  // the last attempt ran the loop out of work
    data::reset_state();
    reset_read_pacing();
    const auto closer = std::make_shared<ReadPacer>(loop.get_executor());
    const auto other = std::make_shared<ReadPacer>(loop.get_executor());
    const Clock::time_point start = Clock::now();
    // The closer's hold begins now, which the other's read follows within the time the closer's
    // seat is kept; the other measured its rates over a window begun before.
    stream_at(a_loop, closer, 4, start);
    stream_at(b_loop, other, 4, start - 100ms);
    b_loop.run([] { buffer_samples(500); });
    stream_at(a_loop, closer, 500, start + 250ms);
    a_loop.run([] { buffer_samples(4); });  // 12 buffered

    bool ended = false;
    EXPECT_EQ(closer->begin_hold(socket, kFrameBytes).until_bytes, 15 * kFrameBytes + kFrameBytes / 2);
    socket.async_wait(asio::ip::tcp::socket::wait_read, [&](std::error_code ec) {
      EXPECT_FALSE(closer->end_hold(ec)) << "a hold cut short counts as done";
      ended = true;
    });
    loop.poll();
    stream_at(b_loop, other, samples, start + 160ms);
    loop.poll();
    const bool woken = ended;
    const bool stalled = Clock::now() - start >= kLongestHold;
    closer->wake();
    while (!ended) loop.run_one();
    loop.poll();
    if (stalled) return std::nullopt;
    return woken;
  };
  const auto first_clear_answer = [&](std::size_t samples) {
    for (;;) {
      if (const auto woken = closer_woken(samples)) return *woken;
    }
  };
  EXPECT_TRUE(first_clear_answer(200)) << "38 to go: the closer would read 26 samples too late";
  EXPECT_FALSE(first_clear_answer(170)) << "68 to go: the closer's 64 complete the batch but for a frame";
}

// A closer that reads at once, here for the reply to the stop of its stream, leaves its seat then:
// the other reader takes it at its next read and waits for its own completing frame, instead of
// being capped until the seat is deemed vacant while no one completes the batch.
TEST_F(TwoStreamsTest, ACloserAwaitingAReplyLeavesItsSeatAtOnce) {
  stream(a_loop, a, 500, 250ms);
  stream(b_loop, b, 500, 250ms);
  a->command_sent();
  EXPECT_EQ(stream(a_loop, a, 4, 260ms).longest, 0ms) << "the reply is read at once";
  EXPECT_GT(stream(b_loop, b, 4, 270ms).until_bytes, 0u);
  Socket socket;
  socket.receive(20 * kFrameBytes);
  EXPECT_EQ(b->read_allowance(socket.fd()), kAll);
  b->read_done();
}

TEST_F(TwoStreamsTest, ABacklogIsReadWholeAndTheSeatPassesOnWhenTheCloserStops) {
  stream(a_loop, a, 500, 250ms);
  stream(b_loop, b, 500, 250ms);
  Socket socket;
  socket.receive(40 * kFrameBytes);  // more than twice what a hold gathers
  EXPECT_EQ(b->read_allowance(socket.fd()), kAll);
  b->read_done();
  // The closer paced no read for 200 ms: the other takes its seat, waits for its own frames as the
  // closer does, and reads all.
  EXPECT_GT(stream(b_loop, b, 100, 460ms).until_bytes, 0u);
  EXPECT_EQ(b->read_allowance(socket.fd()), kAll);
  b->read_done();
}

}  // namespace
}  // namespace zento::link

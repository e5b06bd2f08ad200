// One sender, 1 or 4 receivers: messages per second through the kit's broadcast channel, against
// Asio's concurrent_channel (one channel per receiver, the sender writing to each) in the same run.
// Both channels hold a whole round, so neither side lags or waits for space.
#include "core/broadcast.h"
#include "core/task.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace zento::core;

// Messages per round, and also each channel's capacity.
constexpr std::size_t kMessages = 65'536;

// Sums what it receives until recv gives a result that is not ok; the sum goes to DoNotOptimize so
// the reads are kept.
Task<std::uint64_t> drain_broadcast(BroadcastReceiver<std::uint64_t> rx) {
  std::uint64_t sum = 0;
  for (;;) {
    auto v = co_await rx.recv();
    if (!v.ok()) break;
    sum += *v;
  }
  co_return sum;
}

void BM_Broadcast(benchmark::State& state) {
  const auto receivers = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto channel = broadcast_channel<std::uint64_t>(kMessages);
    auto tx = std::move(channel.first);
    std::vector<JoinHandle<std::uint64_t>> readers;
    readers.push_back(spawn(drain_broadcast(std::move(channel.second))));
    // Further receivers subscribe from tx before the sender is spawned, so each exists before the
    // first send.
    for (std::size_t i = 1; i < receivers; ++i) readers.push_back(spawn(drain_broadcast(tx.subscribe())));
    // tx is moved into the sender coroutine, so no sender remains outside it.
    auto sender = spawn([](BroadcastSender<std::uint64_t> out) -> Task<void> {
      for (std::uint64_t i = 0; i < kMessages; ++i) out.send(i);
      co_return;
    }(std::move(tx)));
    (void)sender.wait();
    for (auto& r : readers) benchmark::DoNotOptimize(r.wait());
  }
  // Counts messages sent per round, not deliveries, so four receivers report the same item count
  // as one.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMessages));
}

using AsioChannel = asio::experimental::concurrent_channel<void(std::error_code, std::uint64_t)>;

Task<std::uint64_t> drain_asio(std::shared_ptr<AsioChannel> ch) {
  std::uint64_t sum = 0;
  for (;;) {
    // as_tuple returns the error code instead of throwing, so a closed channel ends the loop
    // through ec.
    auto [ec, v] = co_await ch->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) break;
    sum += v;
  }
  co_return sum;
}

void BM_AsioConcurrentChannel(benchmark::State& state) {
  const auto receivers = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::vector<std::shared_ptr<AsioChannel>> channels;
    std::vector<JoinHandle<std::uint64_t>> readers;
    for (std::size_t i = 0; i < receivers; ++i) {
      // One channel per receiver, held by shared_ptr because both the reader and the sender keep
      // it.
      channels.push_back(std::make_shared<AsioChannel>(GLOBAL_RUNTIME->context(), kMessages));
      readers.push_back(spawn(drain_asio(channels.back())));
    }
    auto sender = spawn([](std::vector<std::shared_ptr<AsioChannel>> outs) -> Task<void> {
      for (std::uint64_t i = 0; i < kMessages; ++i) {
        // Each message is written to every channel in turn; the result of try_send is not checked.
        for (auto& ch : outs) ch->try_send(std::error_code{}, i);
      }
      // Closing after the round is what ends each reader through an error code.
      for (auto& ch : outs) ch->close();
      co_return;
    }(channels));
    (void)sender.wait();
    for (auto& r : readers) benchmark::DoNotOptimize(r.wait());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMessages));
}

// Both receiver counts, timed by wall clock.
BENCHMARK(BM_Broadcast)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsioConcurrentChannel)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

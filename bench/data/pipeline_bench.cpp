// The host path of one EEG data frame: parse (header, CRC, protobuf), route, batch, decode and
// publish to the EEG-callback worker, whose callback does nothing (no Python). compare.py writes
// the frames, runs this next to its numpy peer on the same frames and reports the ratio.
//
// usage: pipeline_bench FRAMES_FILE [benchmark flags]   (FRAMES_FILE: device frames back to back)
#include "data/batch_workers.h"
#include "data/eeg_batch.h"
#include "data/message_routing.h"
#include "proto/msg_parser.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

namespace {

using namespace zento;

std::vector<std::uint8_t> g_stream;
std::vector<std::span<const std::uint8_t>> g_frames;

// Splits the stream at the frame boundaries its headers give (11-byte header, 2-byte CRC).
void split_frames() {
  for (std::size_t at = 0; at + 11 <= g_stream.size();) {
    const std::size_t len = 13 + (g_stream[at + 6] | (g_stream[at + 7] << 8));
    g_frames.push_back(std::span(g_stream).subspan(at, len));
    at += len;
  }
}

void BM_HostPathPerFrame(benchmark::State& state) {
  data::install_data_pipeline();
  data::EEG_CALLBACK_HOOK->set([](const data::SharedBatch& batch) { benchmark::DoNotOptimize(batch.get()); });
  proto::MessageParser parser("bench", proto::MsgType::Zento);
  std::size_t i = 0;
  for (auto _ : state) {
    parser.receive_data(g_frames[i]);
    if (++i == g_frames.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
// Process CPU time includes the worker and blocking-pool threads that take the batches.
BENCHMARK(BM_HostPathPerFrame)->MeasureProcessCPUTime()->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FRAMES_FILE [benchmark flags]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  g_stream.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  split_frames();
  if (g_frames.empty()) {
    std::fprintf(stderr, "no frames in %s\n", argv[1]);
    return 2;
  }
  argv[1] = argv[0];
  int bench_argc = argc - 1;
  benchmark::Initialize(&bench_argc, argv + 1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The impedance step's cost: one window of 250 lead-off frames measured for one chip (decode,
// mains band-stops, 30-32 Hz band-pass, RMS), and the whole step per lead-off message of four
// samples, windows included, as a stream of 2,000 samples/s feeds it. impedance_compare.py runs this next
// to its numpy/scipy peer and reports the ratios.
//
// usage: impedance_bench [benchmark flags]
#include "data/buffer_config.h"
#include "data/impedance_measurement.h"
#include "data/impedance_state.h"
#include "data/impedance_step.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {

using namespace zento;

constexpr std::size_t kWindow = 250;
constexpr std::size_t kSamplesPerMessage = 4;
constexpr double kRate = 2000;
constexpr double kMicrovoltsPerCount = 9.0 * 1e6 / 16777216.0;  // gain index 1

// Sample `seq` of a 31.2 Hz test signal whose peak is 100 + 10 k microvolts on channel k.
std::string leadoff_payload(std::uint32_t seq) {
  std::string out;
  const double level = std::sin(2 * std::numbers::pi * 31.2 * seq / kRate);
  for (std::size_t chip = 0; chip < 4; ++chip) {
    out += std::string("\xC0\x00\x00", 3);
    for (std::size_t ch = 0; ch < 8; ++ch) {
      const double peak = 100.0 + 10.0 * static_cast<double>(chip * 8 + ch);
      const auto word = static_cast<std::uint32_t>(std::lround(peak * level / kMicrovoltsPerCount));
      out += static_cast<char>(word >> 16);
      out += static_cast<char>(word >> 8);
      out += static_cast<char>(word);
    }
  }
  return out;
}

void BM_MeasureOneChipWindow(benchmark::State& state) {
  std::vector<data::ImpedanceFrame> window;
  for (std::uint32_t seq = 0; seq < kWindow; ++seq) {
    const std::string payload = leadoff_payload(seq);
    window.push_back({data::AfePayload({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()}), seq});
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(data::measure_chip(window, data::LeadOffChip::Chip1, data::kLeadOffCur6nA));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MeasureOneChipWindow)->MinTime(1.0);

// 32 windows of Chip1 without loop checking, repeated: every 63rd message or so completes a window.
void BM_StepPerMessage(benchmark::State& state) {
  data::reset_leadoff_state(false, data::kLeadOffAc31p2Hz, data::kLeadOffCur6nA);
  std::vector<zento_proto::EegData> messages(32 * kWindow / kSamplesPerMessage);
  std::uint32_t seq = 0;
  for (zento_proto::EegData& m : messages) {
    for (auto* sample : {m.mutable_sample_1(), m.mutable_sample_2(), m.mutable_sample_3(), m.mutable_sample_4()}) {
      sample->set_timestamp(seq);
      sample->set_data(leadoff_payload(seq++));
    }
    m.set_lead_off_chip(zento_proto::CHIP_1);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    data::process_impedance_data(messages[i]);
    if (++i == messages.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSamplesPerMessage));
}
BENCHMARK(BM_StepPerMessage)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();

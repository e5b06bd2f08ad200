// The EDF+ writer against EDFlib's writer, both writing one-second records of 32 EEG channels at
// 2,000 samples/s (-5000..5000 uV onto 16 bits) from the same signals into files on a tmpfs
// (/dev/shm), 60 records a file; and the recorder's whole path (hand-off, queue, high-pass,
// clamp, writer) per second of data. compare.py runs this and prints the ratios.
#include "data/eeg_batch.h"
#include "data/eeg_config.h"
#include "edf/edf_writer.h"
#include "edf/eeg_hand_off.h"
#include "edf/recording.h"

#include <benchmark/benchmark.h>
#include <edflib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace zento;

constexpr int kChannels = 32;
constexpr int kRate = 2000;
constexpr int kRecordsPerFile = 60;
const std::string kDir = "/dev/shm/zento_edf_bench_" + std::to_string(::getpid());

// One second of every channel: a few tens of microvolts of noise on a slow swing, some beyond
// the range.
std::vector<std::vector<double>> one_second() {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 30.0);
  std::vector<std::vector<double>> columns(kChannels, std::vector<double>(kRate));
  for (int c = 0; c < kChannels; ++c) {
    for (int i = 0; i < kRate; ++i) columns[c][i] = 4000.0 * std::sin(0.003 * i + c) + noise(rng) + (i == 7 ? 9000 : 0);
  }
  return columns;
}

const std::vector<std::vector<double>> kSecond = one_second();

// Records per second, and MB per second of what the files hold (headers included).
void count(benchmark::State& state, std::uintmax_t bytes) {
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
}

edf::EdfWriter open_writer(const std::string& path) {
  auto writer = edf::EdfWriter::create(path, edf::EdfOutput::Create::Truncate);
  if (!writer) throw std::runtime_error(writer.error().to_string());
  writer->set_patient({"P001", "M", "01-JAN-1990", "Bench"});
  for (int c = 0; c < kChannels; ++c) {
    (void)writer->add_signal({"EEG " + std::to_string(c), "uV", "HP:0.16Hz", "Active dry electrode", 5000.0, -5000.0,
                              32767, -32768, kRate});
  }
  return std::move(*writer);
}

void BM_ZentoWriter(benchmark::State& state) {
  const std::string path = kDir + "/zento.edf";
  std::vector<std::span<const double>> record(kSecond.begin(), kSecond.end());
  std::optional<edf::EdfWriter> writer;
  int in_file = 0;
  std::uintmax_t bytes = 0;
  auto close = [&] {
    (void)std::move(*writer).finalize();
    writer.reset();
    bytes += std::filesystem::file_size(path);
    in_file = 0;
  };
  for (auto _ : state) {
    if (!writer) writer.emplace(open_writer(path));
    if (!writer->write_record(record)) state.SkipWithError("write failed");
    if (++in_file == kRecordsPerFile) close();
  }
  if (writer) close();
  count(state, bytes);
}
BENCHMARK(BM_ZentoWriter)->MinTime(2.0);

int open_edflib(const std::string& path) {
  const int handle = edfopen_file_writeonly(path.c_str(), EDFLIB_FILETYPE_EDFPLUS, kChannels);
  if (handle < 0) throw std::runtime_error("edfopen_file_writeonly failed");
  edf_set_patientname(handle, "Bench");
  edf_set_patientcode(handle, "P001");
  for (int c = 0; c < kChannels; ++c) {
    edf_set_samplefrequency(handle, c, kRate);
    edf_set_physical_maximum(handle, c, 5000.0);
    edf_set_physical_minimum(handle, c, -5000.0);
    edf_set_digital_maximum(handle, c, 32767);
    edf_set_digital_minimum(handle, c, -32768);
    edf_set_label(handle, c, ("EEG " + std::to_string(c)).c_str());
    edf_set_physical_dimension(handle, c, "uV");
    edf_set_prefilter(handle, c, "HP:0.16Hz");
    edf_set_transducer(handle, c, "Active dry electrode");
  }
  return handle;
}

// EDFlib's two ways to write physical values: a call per channel and record, or one call per
// record with the channels back to back.
void edflib_writer(benchmark::State& state, bool whole_record) {
  const std::string path = kDir + "/edflib.edf";
  // EDFlib takes non-const buffers.
  std::vector<std::vector<double>> second = kSecond;
  std::vector<double> record;
  for (const auto& column : kSecond) record.insert(record.end(), column.begin(), column.end());
  int handle = -1;
  int in_file = 0;
  std::uintmax_t bytes = 0;
  auto close = [&] {
    edfclose_file(handle);
    handle = -1;
    bytes += std::filesystem::file_size(path);
    in_file = 0;
  };
  for (auto _ : state) {
    if (handle < 0) handle = open_edflib(path);
    if (whole_record) {
      if (edf_blockwrite_physical_samples(handle, record.data()) != 0) state.SkipWithError("write failed");
    } else {
      for (int c = 0; c < kChannels; ++c) {
        if (edfwrite_physical_samples(handle, second[c].data()) != 0) state.SkipWithError("write failed");
      }
    }
    if (++in_file == kRecordsPerFile) close();
  }
  if (handle >= 0) close();
  count(state, bytes);
}
void BM_EdflibWriter(benchmark::State& state) { edflib_writer(state, false); }
void BM_EdflibBlockWriter(benchmark::State& state) { edflib_writer(state, true); }
BENCHMARK(BM_EdflibWriter)->MinTime(2.0);
BENCHMARK(BM_EdflibBlockWriter)->MinTime(2.0);

constexpr int kRecordedSeconds = 30;
constexpr int kBatchRows = 250;

// One second of the stream as the EEG batch step hands it over: batches of 250 rows of 32 float32
// microvolts.
std::vector<std::shared_ptr<const data::EegBatch>> one_second_of_batches() {
  std::vector<std::shared_ptr<const data::EegBatch>> batches;
  for (int b = 0; b < kRate / kBatchRows; ++b) {
    data::EegBatch batch;
    for (int r = 0; r < kBatchRows; ++r) {
      for (int c = 0; c < kChannels; ++c) batch.values.push_back(static_cast<float>(kSecond[c][b * kBatchRows + r]));
      batch.end_row(static_cast<std::uint32_t>(b * kBatchRows + r), 0.0);
    }
    batches.push_back(std::make_shared<const data::EegBatch>(std::move(batch)));
  }
  return batches;
}

void count_seconds(benchmark::State& state) {
  state.counters["CPU per s of data"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kRecordedSeconds), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One iteration records kRecordedSeconds of 2,000 samples/s handed over in batches of 250 rows,
// from start to a stop that has written and finalised everything; CPU of every thread.
void BM_RecorderPerSecondOfData(benchmark::State& state) {
  data::EEG_SAMPLE_RATE.store(kRate);
  data::EEG_CONFIG_WRITTEN.store(true);
  const auto batches = one_second_of_batches();
  for (auto _ : state) {
    auto path = core::block_on(edf::start_recording(kDir, {"P001", "M", "01-JAN-1990", "Bench"}));
    if (!path.ok() || !path->ok()) state.SkipWithError("start failed");
    for (int s = 0; s < kRecordedSeconds; ++s) {
      for (const auto& batch : batches) edf::EDF_HAND_OFF->take(batch);
    }
    (void)core::block_on(edf::stop_recording());
    state.PauseTiming();
    std::filesystem::remove(**path);
    state.ResumeTiming();
  }
  count_seconds(state);
}
BENCHMARK(BM_RecorderPerSecondOfData)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The peer: the same batches through the same second-order Butterworth high-pass at 0.16 Hz and
// the same clamp, written by EDFlib a second at a time, all on the calling thread.
void BM_EdflibRecorderPerSecondOfData(benchmark::State& state) {
  const auto batches = one_second_of_batches();
  const std::string path = kDir + "/edflib_recorder.edf";
  // Coefficients as the recorder computes them: K = tan(pi x 0.16 / fs).
  const double k = std::tan(0.5026548245743669 / kRate);
  const double s2 = (k + k) * 0.7071067811865475;
  const double d = (k * k + s2) + 1;
  const double b0 = 1 / d, d1 = 2 * (1 - k * k) / d, d2 = -((k * k - s2) + 1) / d;
  std::vector<double> record(static_cast<std::size_t>(kChannels) * kRate);  // channel after channel
  for (auto _ : state) {
    const int handle = open_edflib(path);
    std::vector<std::array<double, 2>> w(kChannels, {0.0, 0.0});
    int filled = 0;
    for (int s = 0; s < kRecordedSeconds; ++s) {
      for (const auto& batch : batches) {
        for (std::size_t r = 0; r < batch->row_count(); ++r, ++filled) {
          const std::span<const float> row = batch->row(r);
          for (int c = 0; c < kChannels; ++c) {
            auto& [w1, w2] = w[static_cast<std::size_t>(c)];
            const double w0 = row[static_cast<std::size_t>(c)] + d1 * w1 + d2 * w2;
            const double y = b0 * (w0 - 2 * w1 + w2);
            w2 = w1;
            w1 = w0;
            record[static_cast<std::size_t>(c) * kRate + static_cast<std::size_t>(filled)] = std::clamp(y, -5000.0, 5000.0);
          }
        }
        if (filled == kRate) {
          if (edf_blockwrite_physical_samples(handle, record.data()) != 0) state.SkipWithError("write failed");
          filled = 0;
        }
      }
    }
    edfclose_file(handle);
    // Removed untimed, as the recorder's files are: the next open then finds no file to truncate.
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
  count_seconds(state);
}
BENCHMARK(BM_EdflibRecorderPerSecondOfData)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::create_directories(kDir);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(kDir);
  return 0;
}

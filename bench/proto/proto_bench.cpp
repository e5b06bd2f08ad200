// Throughput of the frame parser and the JSON writer. compare.py runs this next to the Python
// peer (struct + python3-protobuf) and reports the ratios.
//
// The stream: 1,000 EEG data frames from the MCU, each MainApp { msg_id: i + 1, eeg { data {
// sample_1..4 { timestamp: 4i + k, data: 108 bytes (4i + k + j) & 0xFF }, freq: EEG_SR_250Hz,
// gain: EEG_GAIN_24 } } }, fed in 4 KiB chunks.
#include "proto/crc16.h"
#include "proto/json_writer.h"
#include "proto/msg_parser.h"
#include "proto/wire_encoder.h"

#include <benchmark/benchmark.h>

#include <span>
#include <string>
#include <vector>

namespace zento::proto {
namespace {

constexpr int kFrames = 1000;
constexpr std::size_t kChunk = 4096;

zento_proto::MainApp eeg_message(int i) {
  zento_proto::MainApp m;
  m.set_msg_id(static_cast<std::uint32_t>(i + 1));
  auto* data = m.mutable_eeg()->mutable_data();
  zento_proto::EegSample* samples[] = {data->mutable_sample_1(), data->mutable_sample_2(), data->mutable_sample_3(),
                                       data->mutable_sample_4()};
  for (int k = 0; k < 4; ++k) {
    samples[k]->set_timestamp(static_cast<std::uint32_t>(4 * i + k));
    std::string payload(108, '\0');
    for (int j = 0; j < 108; ++j) payload[j] = static_cast<char>((4 * i + k + j) & 0xFF);
    samples[k]->set_data(payload);
  }
  data->set_freq(zento_proto::EEG_SR_250Hz);
  data->set_gain(zento_proto::EEG_GAIN_24);
  return m;
}

std::vector<std::uint8_t> device_frame(std::vector<std::uint8_t> body) {
  std::vector<std::uint8_t> f = {'T', 'L', 'V', 'N', 2, 11, static_cast<std::uint8_t>(body.size() & 0xFF),
                                 static_cast<std::uint8_t>(body.size() >> 8), 0, 2, 0};
  f.insert(f.end(), body.begin(), body.end());
  std::uint16_t crc = crc16_modbus(f);
  f.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  f.push_back(static_cast<std::uint8_t>(crc >> 8));
  return f;
}

const std::vector<std::uint8_t>& eeg_stream() {
  static const std::vector<std::uint8_t> stream = [] {
    std::vector<std::uint8_t> s;
    for (int i = 0; i < kFrames; ++i) {
      auto f = device_frame(encode(eeg_message(i)));
      s.insert(s.end(), f.begin(), f.end());
    }
    return s;
  }();
  return stream;
}

void feed_in_chunks(MessageParser& parser, const std::vector<std::uint8_t>& stream) {
  for (std::size_t pos = 0; pos < stream.size(); pos += kChunk) {
    parser.receive_data(std::span(stream).subspan(pos, std::min(kChunk, stream.size() - pos)));
  }
}

void BM_ParseEegStream(benchmark::State& state) {
  const auto& stream = eeg_stream();
  MessageParser parser("bench", MsgType::Zento);
  {
    // Every frame must decode, or the figure would measure rejections.
    auto rx = parser.subscribe();
    feed_in_chunks(parser, stream);
    int decoded = 0;
    for (auto item = rx.try_recv(); item.ok(); item = rx.try_recv()) ++decoded;
    if (decoded != kFrames) state.SkipWithError("the stream does not decode");
  }
  for (auto _ : state) feed_in_chunks(parser, stream);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames,
                                                      benchmark::Counter::kIsRate);
  state.counters["stream_bytes"] = static_cast<double>(stream.size());
}
BENCHMARK(BM_ParseEegStream);

void json_bench(benchmark::State& state, const ProtoMessage& message) {
  std::size_t length = 0;
  for (auto _ : state) {
    auto json = to_json(message);
    length = json->size();
    benchmark::DoNotOptimize(json);
  }
  state.counters["messages_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
  state.counters["json_bytes"] = static_cast<double>(length);
}

// The EEG data frame: four samples of base64.
void BM_JsonEegData(benchmark::State& state) { json_bench(state, ProtoMessage(eeg_message(7))); }
BENCHMARK(BM_JsonEegData);

// A typical reply that reaches the message callback: an IMU configuration report.
zento_proto::MainApp imu_config_message() {
  zento_proto::MainApp m;
  m.set_msg_id(42);
  auto* config = m.mutable_imu()->mutable_config();
  config->set_freq(zento_proto::IMU_SR_100Hz);
  config->set_acc_type(zento_proto::RAW_DATA);
  config->set_gyro_type(zento_proto::CALIBRATED_DATA);
  config->set_mag_type(zento_proto::CALIBRATED_DATA);
  auto* gyro = config->mutable_correction()->mutable_gyro();
  gyro->set_x(0.0125f);
  gyro->set_y(-0.5f);
  gyro->set_z(1.75f);
  config->set_acc_coefficient(0.000061f);
  config->set_gyro_coefficient(0.0175f);
  config->set_mag_coefficient(0.15f);
  return m;
}

void BM_JsonImuConfig(benchmark::State& state) { json_bench(state, ProtoMessage(imu_config_message())); }
BENCHMARK(BM_JsonImuConfig);

}  // namespace
}  // namespace zento::proto

BENCHMARK_MAIN();

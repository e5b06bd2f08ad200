#include "client/client_session.h"

#include "data/eeg_config.h"
#include "link/tcp/link_runtime.h"

#include <fmt/format.h>

#include <chrono>
#include <stdexcept>
#include <string_view>

namespace zento::client {

namespace {

using namespace std::chrono_literals;

// Lets the channels fall silent after a stop or a configuration change before the next command.
constexpr auto kEegSettlePause = 150ms;
// Between the IMU configuration and the IMU start.
constexpr auto kImuSettlePause = 100ms;

// Frames and writes one command on a locked client; yields its id. The message was built, and its
// id drawn, by the caller just before; on failure its frame is dropped and the id stays consumed.
core::Task<Outcome<std::uint32_t>> send_step(link::TcpClient& client, zento_proto::AppMain message,
                                             std::string_view failed_action) {
  auto encoded = encode_command(std::move(message));
  auto sent = co_await client.tcp_send(std::move(encoded.frame));
  if (!sent) co_return Err{fmt::format("{}: {}", failed_action, sent.error().message)};
  co_return encoded.msg_id;
}

// EEG_CFG; once it is written the recordings' sample rate follows it.
core::Task<Outcome<std::uint32_t>> send_eeg_config(link::TcpClient& client, EegSettings settings) {
  auto id = co_await send_step(client, eeg_cfg(settings), "Failed to send EEG configuration");
  if (id) data::EEG_SAMPLE_RATE.store(sample_rate_hz(settings.freq), std::memory_order_release);
  co_return id;
}

// The optional EEG configuration step of start_stream and enable_eeg_stream_mode.
core::Task<Outcome<void>> send_eeg_options(link::TcpClient& client, const EegOptions& options) {
  auto settings = options.merge();
  if (!settings) co_return Outcome<void>();
  auto id = co_await send_eeg_config(client, *settings);
  if (!id) co_return Err{std::move(id).error()};
  co_await core::sleep_for(kEegSettlePause);
  co_return Outcome<void>();
}

// start_listen and tcp_connect start the parse and reader tasks on the runtime that runs them.
core::Task<Outcome<void>> listen_and_connect(ClientHandle handle, proto::MessageParser parser) {
  auto client = co_await handle.client.lock();
  client->start_listen(std::move(parser));
  auto connected = co_await client->tcp_connect();
  if (!connected) co_return Err{fmt::format("Failed to connect to TCP server: {}", connected.error().message)};
  co_return Outcome<void>();
}

// Aborts the task when the exchange that waits for it is cancelled.
struct AbortOnUnwind {
  core::JoinHandle<Outcome<void>> task;
  ~AbortOnUnwind() {
    if (!task.is_finished()) task.abort();
  }
};

}  // namespace

core::Task<Outcome<void>> connect_and_listen(ClientHandle handle, proto::MessageParser parser) {
  AbortOnUnwind listening{core::spawn_on(*link::LINK_RUNTIME, listen_and_connect(std::move(handle), std::move(parser)))};
  auto joined = co_await listening.task.join();
  if (!joined) throw std::runtime_error(joined.error().message);  // it panicked: so does this exchange
  co_return std::move(*joined);
}

core::Task<Outcome<std::uint32_t>> start_stream(ClientHandle handle, proto::MessageParser parser,
                                                EegOptions options) {
  auto connected = co_await connect_and_listen(handle, std::move(parser));
  if (!connected) co_return Err{std::move(connected).error()};

  auto client = co_await handle.client.lock();
  auto configured = co_await send_eeg_options(*client, options);
  if (!configured) co_return Err{std::move(configured).error()};
  auto started = co_await send_step(*client, start_eeg(), "Failed to start EEG stream");
  if (!started) co_return started;
  auto imu_configured = co_await send_step(*client, imu_cfg(zento_proto::IMU_SR_50Hz),
                                           "Failed to send default IMU configuration");
  if (!imu_configured) co_return imu_configured;
  co_await core::sleep_for(kImuSettlePause);
  auto imu_started = co_await send_step(*client, start_imu(), "Failed to start IMU stream");
  if (!imu_started) co_return imu_started;
  co_return started;
}

core::Task<Outcome<std::uint32_t>> send_bytes(ClientHandle handle, std::vector<std::uint8_t> bytes,
                                              std::uint32_t msg_id) {
  auto client = co_await handle.client.lock();
  auto sent = co_await client->tcp_send(std::move(bytes));
  if (!sent) co_return Err{fmt::format("Failed to send command to TCP server: {}", sent.error().message)};
  co_return msg_id;
}

core::Task<Outcome<std::uint32_t>> set_eeg_config(ClientHandle handle, EegSettings settings) {
  auto client = co_await handle.client.lock();
  co_return co_await send_eeg_config(*client, settings);
}

core::Task<Outcome<std::uint32_t>> update_eeg_config(ClientHandle handle, EegSettings settings) {
  auto client = co_await handle.client.lock();
  auto stopped = co_await send_step(*client, stop_eeg(), "Failed to stop EEG stream");
  if (!stopped) co_return stopped;
  co_await core::sleep_for(kEegSettlePause);
  auto configured = co_await send_eeg_config(*client, settings);
  if (!configured) co_return configured;
  co_await core::sleep_for(kEegSettlePause);
  co_return co_await send_step(*client, start_eeg(), "Failed to resume EEG stream");
}

core::Task<Outcome<std::uint32_t>> enable_eeg_stream_mode(ClientHandle handle, EegOptions options) {
  auto client = co_await handle.client.lock();
  auto stopped = co_await send_step(*client, stop_eeg(), "Failed to stop impedance detection");
  if (!stopped) co_return stopped;
  co_await core::sleep_for(kEegSettlePause);
  auto configured = co_await send_eeg_options(*client, options);
  if (!configured) co_return Err{std::move(configured).error()};
  co_return co_await send_step(*client, start_eeg(), "Failed to start EEG stream");
}

core::Task<Outcome<void>> disconnect(ClientHandle handle) {
  auto client = handle.client.try_lock();
  if (!client) {
    handle.breaker->shutdown_now();
    client.emplace(co_await handle.client.lock());
  }
  auto done = co_await (*client)->tcp_disconnect();
  if (!done) co_return Err{fmt::format("Failed to disconnect from TCP server: {}", done.error())};
  co_return Outcome<void>();
}

}  // namespace zento::client

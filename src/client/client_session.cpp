#include "client/client_session.h"

#include "client/command_frame.h"
#include "data/eeg_config.h"
#include "data/impedance_state.h"
#include "link/link_time_limits.h"

#include <fmt/format.h>

#include <stdexcept>

namespace zento::client {

namespace {

// start_listen puts the parser in place; tcp_connect starts the reader on the connection's loop.
core::Task<Outcome<void>> listen_and_connect(ClientHandle handle, proto::MessageParser parser) {
  auto client = co_await handle.client.lock();
  // What the headset of an earlier connection told of its data's rate is not this one's.
  data::EEG_CONFIG->begin_connection();
  client->start_listen(std::move(parser));
  auto connected = co_await client->tcp_connect();
  if (!connected) co_return Err{fmt::format("Failed to connect to TCP server: {}", connected.error().message)};
  co_return Outcome<void>();
}

core::Task<Outcome<std::uint32_t>> enable_eeg_stream_mode_under_lock(ClientHandle handle, EegOptions options) {
  auto client = co_await handle.client.lock();
  co_return co_await sequences::enable_eeg_stream_mode(*client, options);
}

}  // namespace

core::Task<Outcome<void>> connect_and_listen(ClientHandle handle, proto::MessageParser parser) {
  core::AbortOnUnwind<Outcome<void>> listening{core::spawn(listen_and_connect(std::move(handle), std::move(parser)))};
  auto joined = co_await listening.task.join();
  if (!joined) throw std::runtime_error(joined.error().message);  // it panicked: so does this exchange
  co_return std::move(*joined);
}

core::Task<Outcome<std::uint32_t>> start_stream(ClientHandle handle, proto::MessageParser parser,
                                                EegOptions options) {
  auto connected = co_await connect_and_listen(handle, std::move(parser));
  if (!connected) co_return Err{std::move(connected).error()};
  auto client = co_await handle.client.lock();
  co_return co_await sequences::start_acquisition(*client, options);
}

core::Task<Outcome<std::uint32_t>> send_bytes(ClientHandle handle, std::vector<std::uint8_t> bytes,
                                              std::uint32_t msg_id) {
  auto client = co_await handle.client.lock();
  auto sent = co_await client->send_frame(std::move(bytes));
  if (!sent) co_return Err{fmt::format("Failed to send command to TCP server: {}", sent.error().message)};
  co_return msg_id;
}

core::Task<Outcome<std::uint32_t>> send_command(ClientHandle handle, zento_proto::AppMain message) {
  auto encoded = encode_command(std::move(message));
  return send_bytes(std::move(handle), std::move(encoded.frame), encoded.msg_id);
}

core::Task<Outcome<std::uint32_t>> stop_eeg_stream(ClientHandle handle) {
  // Stopping ends lead-off cycling too: a window completed by frames still in flight must not
  // request a chip switch, whose LEADOFF would start the headset again.
  data::stop_leadoff_cycling();
  return send_command(std::move(handle), stop_eeg());
}

core::Task<Outcome<std::uint32_t>> set_eeg_config(ClientHandle handle, EegSettings settings) {
  auto client = co_await handle.client.lock();
  co_return co_await sequences::set_eeg_config(*client, settings);
}

core::Task<Outcome<std::uint32_t>> update_eeg_config(ClientHandle handle, EegSettings settings) {
  auto client = co_await handle.client.lock();
  co_return co_await sequences::update_eeg_config(*client, settings);
}

core::Task<Outcome<std::uint32_t>> enable_eeg_stream_mode(ClientHandle handle, EegOptions options) {
  // No lead-off chip switch may follow the return to normal EEG.
  data::stop_leadoff_cycling();
  return enable_eeg_stream_mode_under_lock(std::move(handle), options);
}

core::Task<Outcome<void>> disconnect(ClientHandle handle) {
  auto client = handle.client.try_lock();
  if (!client) {
    core::AbortOnUnwind<void> breaking{core::spawn(link::break_when_stalled(handle.breaker, link::link_time_limits().write_stall))};
    client.emplace(co_await handle.client.lock());
  }
  auto done = co_await (*client)->tcp_disconnect();
  if (!done) co_return Err{fmt::format("Failed to disconnect from TCP server: {}", done.error())};
  co_return Outcome<void>();
}

}  // namespace zento::client

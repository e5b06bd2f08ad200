/*
 * Wraps ZentoClient's acquisition commands as asyncio awaitables. Commands of a single message
 * build it here and pass it to send_message_async. The multi-step exchanges (start_stream and the
 * EEG mode, stop and config calls) are handed to awaitable with every argument already converted.
 * Enum arguments arrive as EnumArg wrappers, and only their numbers are forwarded.
 */
#include "python/client/acquisition_methods.h"

#include "python/client/client_awaitable.h"

namespace zento::python {

namespace {

// A field whose argument is None keeps what a default EegOptions holds. For example,
// options_of(fs, none, none) sets only fs.
client::EegOptions options_of(std::optional<SampleRateArg> fs, std::optional<GainArg> gain,
                              std::optional<SignalArg> signal) {
  client::EegOptions options;
  if (fs) options.fs = fs->number;
  if (gain) options.gain = gain->number;
  if (signal) options.signal = signal->number;
  return options;
}

// All three settings are required here, unlike options_of. Brace order must follow EegSettings'
// field declaration order: fs, gain, signal.
client::EegSettings settings_of(SampleRateArg fs, GainArg gain, SignalArg signal) {
  return client::EegSettings{fs.number, gain.number, signal.number};
}

}  // namespace

bind::PyResult<bind::Object> start_stream(bind::Shared<ZentoClient> self, bind::Mut<proto::MessageParser> py_parser,
                                          std::optional<SampleRateArg> fs, std::optional<GainArg> gain,
                                          std::optional<SignalArg> signal) {
  // The parser is copied now, so later changes to the Python parser object do not reach this
  // stream.
  return awaitable(
      client::start_stream(self->handle, proto::MessageParser(*py_parser), options_of(fs, gain, signal)));
}

bind::PyResult<bind::Object> get_battery_level(bind::Shared<ZentoClient> self) {
  // Battery level has no message of its own here: the call sends the get_hw_info message.
  return send_message_async(self->handle, client::get_hw_info());
}

bind::PyResult<bind::Object> get_device_info(bind::Shared<ZentoClient> self) {
  return send_message_async(self->handle, client::get_dev_info());
}

bind::PyResult<bind::Object> enable_eeg_stream_mode(bind::Shared<ZentoClient> self, std::optional<SampleRateArg> fs,
                                                    std::optional<GainArg> gain, std::optional<SignalArg> signal) {
  // Arguments left out leave their options unset; see options_of.
  return awaitable(client::enable_eeg_stream_mode(self->handle, options_of(fs, gain, signal)));
}

bind::PyResult<bind::Object> stop_eeg_stream(bind::Shared<ZentoClient> self) {
  // This is a multi-step client exchange, so it goes through awaitable rather than
  // send_message_async.
  return awaitable(client::stop_eeg_stream(self->handle));
}

bind::PyResult<bind::Object> start_eeg_stream(bind::Shared<ZentoClient> self) {
  // Starting and stopping a single stream is one message each, framed at the call.
  return send_message_async(self->handle, client::start_eeg());
}

bind::PyResult<bind::Object> start_imu_stream(bind::Shared<ZentoClient> self) {
  return send_message_async(self->handle, client::start_imu());
}

bind::PyResult<bind::Object> stop_imu_stream(bind::Shared<ZentoClient> self) {
  return send_message_async(self->handle, client::stop_imu());
}

bind::PyResult<bind::Object> get_eeg_config(bind::Shared<ZentoClient> self) {
  return send_message_async(self->handle, client::get_eeg_cfg());
}

bind::PyResult<bind::Object> get_imu_config(bind::Shared<ZentoClient> self) {
  return send_message_async(self->handle, client::get_imu_cfg());
}

bind::PyResult<bind::Object> set_eeg_config(bind::Shared<ZentoClient> self, SampleRateArg fs, GainArg gain,
                                            SignalArg signal) {
  // set_eeg_config and update_eeg_config take the same settings but run different client
  // exchanges.
  return awaitable(client::set_eeg_config(self->handle, settings_of(fs, gain, signal)));
}

bind::PyResult<bind::Object> update_eeg_config(bind::Shared<ZentoClient> self, SampleRateArg fs, GainArg gain,
                                               SignalArg signal) {
  return awaitable(client::update_eeg_config(self->handle, settings_of(fs, gain, signal)));
}

bind::PyResult<bind::Object> set_imu_config(bind::Shared<ZentoClient> self, ImuRateArg fs) {
  // The IMU rate's number goes straight into the imu_cfg message.
  return send_message_async(self->handle, client::imu_cfg(fs.number));
}

}  // namespace zento::python

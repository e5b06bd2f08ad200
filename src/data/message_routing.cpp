/*
 * Sorts every decoded message by direction, then by content: device-to-app EEG reports with no
 * lead-off chip are batched straight from the parsed view, other device-to-app messages go through
 * route_main_app, and the other directions are logged and dispatched as JSON. route_main_app
 * stores a changed EEG configuration, batches untagged EEG data, passes tagged data to the
 * impedance step before dispatching it, and feeds IMU data to calibration and the IMU buffer.
 * install_data_pipeline must run first so the router calls handle_received_message and batching
 * has its two sinks.
 */
#include "data/message_routing.h"

#include "core/log.h"
#include "core/log_targets.h"
#include "data/batch_workers.h"
#include "data/eeg_batching.h"
#include "data/eeg_buffer.h"
#include "data/eeg_config.h"
#include "data/impedance_step.h"
#include "data/imu_buffer.h"
#include "data/imu_calibration_samples.h"
#include "proto/event_hooks.h"
#include "proto/json_writer.h"
#include "proto/message_router.h"

#include <array>

namespace zento::data {
namespace {

using zento_proto::MainApp;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  // The span points into the protobuf string's storage, so it stays valid only while the message
  // lives.
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void store_eeg_config(const zento_proto::EegConfig& config) {
  const EegConfigValues next{config.freq(), config.gain(), config.source()};
  // Samples buffered under the old gain would be scaled wrongly: they go with the old config.
  if (!EEG_CONFIG->replace_if_changed(next, empty_eeg_buffer)) return;
  ZLOG_INFO(log::targets::kData, "Updated eeg config: {}", proto::log_json(config));
  // A freq that rate_hz_of cannot map gives no rate report, though the Info record is still
  // written.
  if (const std::optional<std::size_t> hz = rate_hz_of(next.freq)) (*EEG_RATE_REPORTED)(*hz);
}

std::optional<Xyz> xyz_of(bool present, const zento_proto::ImuValue& v) {
  if (!present) return std::nullopt;
  return Xyz{v.cord_x(), v.cord_y(), v.cord_z()};
}

void route_imu_data(const zento_proto::ImuData& d) {
  const ImuRecord record{d.timestamp(), xyz_of(d.has_accel(), d.accel()), xyz_of(d.has_gyro(), d.gyro()),
                         xyz_of(d.has_mag(), d.mag())};
  collect_calibration_samples(record);
  // Calibration sees every record, but the IMU rows hook is called only when buffer_imu_record
  // releases a full batch of rows.
  if (auto rows = buffer_imu_record(record)) (*proto::IMU_ROWS_HOOK)(std::move(*rows));
}

void dispatch_json(const std::string& device_id, const proto::ProtoMessage& message) {
  proto::dispatch_message_response(device_id, message);
}

void route_main_app(const std::string& device_id, const proto::ProtoMessage& message, const MainApp& m) {
  // Firmware-update replies return before anything else, so a message carrying one is neither
  // routed nor dispatched as JSON.
  if (m.has_ota_resp()) return;
  if (m.has_hw_info()) {
    (*MCU_BATTERY_CALLBACK)(m.hw_info().bat_level());
  }
  if (m.has_eeg()) {
    const zento_proto::EegAcqResponse& eeg = m.eeg();
    if (eeg.has_config()) store_eeg_config(eeg.config());
    if (!eeg.has_data()) {
      ZLOG_DEBUG(log::targets::kData, "EegAcqResponse, {}", proto::log_json(eeg));
      return dispatch_json(device_id, message);
    }
    // Untagged EEG data is only batched and never dispatched as JSON; tagged data goes to the
    // impedance step and is then dispatched as well.
    if (eeg.data().lead_off_chip() == zento_proto::CHIP_NONE) return process_eeg_data(device_id, eeg.data());
    process_impedance_data(eeg.data());
    return dispatch_json(device_id, message);
  }
  if (!m.has_imu()) return dispatch_json(device_id, message);
  if (!m.imu().has_data()) {
    ZLOG_DEBUG(log::targets::kData, "ImuAcqResponse, {}", proto::log_json(m.imu()));
    return dispatch_json(device_id, message);
  }
  // IMU data messages are not dispatched as JSON.
  route_imu_data(m.imu().data());
}

}  // namespace

constinit const core::Lazy<core::Hook<void(std::uint32_t)>> MCU_BATTERY_CALLBACK{
    [] { return new core::Hook<void(std::uint32_t)>(); }};

namespace {

// An EEG data report read in place: the same batching as process_eeg_data, without the message.
void process_eeg_report(const std::string& device_id, const proto::EegReportView& report) {
  std::array<EegSampleView, 4> samples;
  std::size_t count = 0;
  for (const auto& sample : report.samples) {
    // Empty report slots are skipped so the batched samples are packed without gaps; a missing
    // timestamp becomes 0 and missing data an empty span.
    if (sample) samples[count++] = EegSampleView{sample->timestamp.value_or(0), sample->data.value_or(std::span<const std::uint8_t>())};
  }
  process_eeg_samples(device_id, std::span(samples.data(), count));
}

}  // namespace

void process_eeg_data(const std::string& device_id, const zento_proto::EegData& data) {
  std::array<EegSampleView, 4> samples;
  std::size_t count = 0;
  for (auto [present, sample] : {std::pair{data.has_sample_1(), &data.sample_1()},
                                 std::pair{data.has_sample_2(), &data.sample_2()},
                                 std::pair{data.has_sample_3(), &data.sample_3()},
                                 std::pair{data.has_sample_4(), &data.sample_4()}}) {
    // At most four samples per frame, matching the four-slot array; absent ones are skipped, so
    // count is the number present.
    if (present) samples[count++] = EegSampleView{sample->timestamp(), bytes_of(sample->data())};
  }
  process_eeg_samples(device_id, std::span(samples.data(), count));
}

void handle_received_message(const std::string& device_id, const proto::ProtoMessage& message) {
  switch (message.direction()) {
    case proto::Direction::Mcu2App:
      if (const proto::EegReportView* report = message.eeg_report();
          report != nullptr && report->lead_off_chip.value_or(zento_proto::CHIP_NONE) == zento_proto::CHIP_NONE) {
        return process_eeg_report(device_id, *report);
      }
      return route_main_app(device_id, message, *message.mcu2app());
    case proto::Direction::Ble2App:
      if (message.ble2app()->has_ota_resp()) return;
      ZLOG_DEBUG(log::targets::kData, "Ble2App message: {}", proto::log_json(*message.ble2app()));
      return dispatch_json(device_id, message);
    case proto::Direction::App2Ble:
    case proto::Direction::App2Mcu:
      ZLOG_DEBUG(log::targets::kData, "Received message: {}", proto::log_json(message));
      return dispatch_json(device_id, message);
  }
}

void install_data_pipeline() {
  proto::MESSAGE_ROUTER->set(handle_received_message);
  register_eeg_batch_sink(*EEG_CALLBACK_SINK);
  register_eeg_batch_sink(*LSL_WORKER);
}

}  // namespace zento::data

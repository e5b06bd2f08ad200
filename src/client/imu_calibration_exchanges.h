// The IMU calibration exchanges. A start asks for raw output. An end sends a correction, pauses
// 500 ms, then asks for calibrated output; unlike the command sequences it holds the client lock
// only around each write, so other exchanges of the client (lead-off chip switches among them) may
// go out during the pause. The second message is not sent when the first failed; nothing sent is
// undone.
#pragma once

#include "client/client_handle.h"
#include "client/command_sequences.h"
#include "client/imu_calibration_messages.h"
#include "core/async_mutex.h"

#include <chrono>
#include <optional>
#include <string_view>

namespace zento::client {

namespace imu_calibration_detail {

using namespace std::chrono_literals;

// Lets the device apply a correction before it is asked for calibrated output.
inline constexpr auto kCorrectionSettlePause = 500ms;

struct FailureTexts {
  std::string_view correction;
  std::string_view calibrated_output;
};

inline FailureTexts failure_texts(ImuSensor sensor) {
  if (sensor == ImuSensor::Gyro)
    return {"Failed to send gyro calibration correction", "Failed to switch gyro to calibrated output"};
  return {"Failed to send mag calibration correction", "Failed to switch mag to calibrated output"};
}

// The message was built (its id drawn) before the lock is taken.
template <class Link>
core::Task<Outcome<std::uint32_t>> send_locked(core::AsyncMutex<Link> shared, zento_proto::AppMain message,
                                               std::string_view failed_action) {
  auto link = co_await shared.lock();
  co_return co_await sequences::send_message(*link, std::move(message), failed_action);
}

template <class Link>
core::Task<Outcome<void>> correct_then_calibrate(core::AsyncMutex<Link> shared, zento_proto::AppMain correction,
                                                 ImuSensor sensor, std::string_view correction_failed,
                                                 sequences::Pause pause) {
  auto sent = co_await send_locked(shared, std::move(correction), correction_failed);
  if (!sent) co_return Err{std::move(sent).error()};
  co_await pause(kCorrectionSettlePause);
  auto switched =
      co_await send_locked(shared, imu_calibrated_output(sensor), failure_texts(sensor).calibrated_output);
  if (!switched) co_return Err{std::move(switched).error()};
  co_return Outcome<void>();
}

}  // namespace imu_calibration_detail

// The start of a gyroscope or magnetometer calibration. At the call the request for raw output is
// framed (its id drawn and the message logged), the sensor's samples are emptied and collection
// starts; the task then writes the request under the client lock, and a failed write leaves
// collection running. Yields the request's id.
core::Task<Outcome<std::uint32_t>> start_imu_calibration(const ClientHandle& handle, ImuSensor sensor);

// The end of a gyroscope or magnetometer calibration: sends `offset` as the sensor's correction,
// then asks for calibrated output; yields the offset. Without an offset (too few samples) it sends
// nothing and yields nothing.
template <class Link>
core::Task<Outcome<std::optional<data::Xyz>>> apply_imu_offset(core::AsyncMutex<Link> shared, ImuSensor sensor,
                                                                 std::optional<data::Xyz> offset,
                                                                 sequences::Pause pause = sequences::sleep_pause) {
  using namespace imu_calibration_detail;
  if (!offset) co_return std::optional<data::Xyz>();
  auto done = co_await correct_then_calibrate(std::move(shared), imu_correction(sensor, *offset), sensor,
                                              failure_texts(sensor).correction, std::move(pause));
  if (!done) co_return Err{std::move(done).error()};
  co_return offset;
}

// Sends hard-iron and soft-iron values computed elsewhere, then asks for calibrated magnetometer
// output.
template <class Link>
core::Task<Outcome<void>> apply_mag_iron_correction(core::AsyncMutex<Link> shared, MagIronCorrection correction,
                                                    sequences::Pause pause = sequences::sleep_pause) {
  using namespace imu_calibration_detail;
  co_return co_await correct_then_calibrate(std::move(shared), mag_iron_correction(correction), ImuSensor::Mag,
                                            "Failed to send advanced mag calibration matrix", std::move(pause));
}

}  // namespace zento::client

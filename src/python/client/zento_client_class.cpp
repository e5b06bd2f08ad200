/*
 * Assembles the Python class ZentoClient. Each method gets a Signature giving its class, Python
 * name, call kind, parameters, return type text and, for some, a docstring, and kMethods pairs
 * every Signature with the C++ function that serves it. The connection methods are client_methods
 * templates instantiated for ZentoClient, with the same parameter lists as PyTcpClient; the rest
 * come from the acquisition, lead-off and IMU calibration headers. Methods whose return type text
 * names a future hand back an awaitable, and those with none return their value directly.
 * kZentoClient ties the table to the constructor and the instance layout.
 */
#include "python/client/zento_client.h"

#include "python/bind/entry.h"
#include "python/client/acquisition_methods.h"
#include "python/client/client_methods.h"
#include "python/client/imu_calibration_methods.h"
#include "python/client/leadoff_methods.h"
#include "python/message_parser.h"
#include "python/type_texts.h"

namespace zento::python {

namespace {

using bind::CallKind;
using bind::Param;
using bind::Signature;

constexpr char kClass[] = "ZentoClient";

using client_methods::kConstructorParams;
using client_methods::kSendCommandParams;
using client_methods::kStartDataStreamParams;

// A Param is (name, type text, default text); the type text is left empty throughout this file,
// and the third field is the default as Python sees it. Only py_parser is required here; fs, gain
// and signal default to None.
constexpr Param kStreamParams[] = {{"py_parser"}, {"fs", {}, "None"}, {"gain", {}, "None"}, {"signal", {}, "None"}};
// The same three options without py_parser, each optional.
constexpr Param kEegOptions[] = {{"fs", {}, "None"}, {"gain", {}, "None"}, {"signal", {}, "None"}};
// All three are required, with no default text, so set_eeg_config and update_eeg_config must be
// given fs, gain and signal.
constexpr Param kEegSettings[] = {{"fs"}, {"gain"}, {"signal"}};
// The IMU sample rate, required.
constexpr Param kImuRate[] = {{"fs"}};

// The constructor shares kConstructorParams with PyTcpClient, so both classes are created from the
// same arguments.
constexpr Signature kConstructor{kClass, "__new__", CallKind::Constructor, kConstructorParams};

// --- connection and streaming ---

constexpr Signature kStartDataStream{kClass, "start_data_stream", CallKind::Method, kStartDataStreamParams, type_texts::kFutureOfUnit};
// Returns a future of a message id, like the single commands, even though it spans several steps.
constexpr Signature kStartStream{
    kClass, "start_stream", CallKind::Method, kStreamParams, type_texts::kFutureOfMessageId,
    "One-key high-cohesion API to start EEG and IMU data streaming.\n\n"
    "Automatically starts the background TCP reader, configures the device, and starts streaming.\n"
    "Supports partial parameters: if any option is provided, missing parameters will automatically be\n"
    "merged and filled with default values (SR_250Hz, GAIN_6, NORMAL)."};
// Returns a future (kFutureOfUnit) and so needs a running event loop, whereas the blocking variant
// below returns nothing.
constexpr Signature kDisconnectTcp{
    kClass, "disconnect_tcp", CallKind::Method, {}, type_texts::kFutureOfUnit,
    "Disconnect TCP connection and abort background tasks.\n\n"
    "Use this during shutdown to ensure there are no background threads still\n"
    "calling into Python while the interpreter is tearing down."};
constexpr Signature kDisconnectTcpBlocking{
    kClass, "disconnect_tcp_blocking", CallKind::Method, {}, {},
    "Blocking disconnect. Does NOT require a running Python asyncio event loop."};
// Its parameters are shared with PyTcpClient's send_command.
constexpr Signature kSendCommand{kClass, "send_command", CallKind::Method, kSendCommandParams, type_texts::kFutureOfMessageId};

// --- acquisition ---

constexpr Signature kGetBatteryLevel{kClass, "get_battery_level", CallKind::Method, {}, type_texts::kFutureOfMessageId};
// The parameterless device commands below differ only in name and bound function; each returns a
// future of a message id.
constexpr Signature kGetDeviceInfo{kClass, "get_device_info", CallKind::Method, {}, type_texts::kFutureOfMessageId};
// Takes kEegOptions, so it can be called with no arguments at all.
constexpr Signature kEnableEegStreamMode{
    kClass, "enable_eeg_stream_mode", CallKind::Method, kEegOptions, type_texts::kFutureOfMessageId,
    "Enable normal EEG data stream mode in a high-cohesion, one-key manner.\n\n"
    "Automatically stops the high-precision impedance detection (sending stop_leadoff_check),\n"
    "sleeps for 150ms for channel silence, optionally applies the new EEG configuration options\n"
    "and sleeps for another 150ms, and finally issues the start_eeg_stream command to resume."};
constexpr Signature kStopLeadoffCheck{kClass, "stop_leadoff_check", CallKind::Method, {}, type_texts::kFutureOfMessageId};
constexpr Signature kStartEegStream{kClass, "start_eeg_stream", CallKind::Method, {}, type_texts::kFutureOfMessageId};
constexpr Signature kStopEegStream{kClass, "stop_eeg_stream", CallKind::Method, {}, type_texts::kFutureOfMessageId};
constexpr Signature kStartImuStream{kClass, "start_imu_stream", CallKind::Method, {}, type_texts::kFutureOfMessageId};
constexpr Signature kStopImuStream{kClass, "stop_imu_stream", CallKind::Method, {}, type_texts::kFutureOfMessageId};
constexpr Signature kGetEegConfig{kClass, "get_eeg_config", CallKind::Method, {}, type_texts::kFutureOfMessageId};
constexpr Signature kGetImuConfig{kClass, "get_imu_config", CallKind::Method, {}, type_texts::kFutureOfMessageId};
constexpr Signature kSetEegConfig{kClass, "set_eeg_config", CallKind::Method, kEegSettings, type_texts::kFutureOfMessageId};
constexpr Signature kUpdateEegConfig{
    kClass, "update_eeg_config", CallKind::Method, kEegSettings, type_texts::kFutureOfMessageId,
    "One-key transactional Pause-Apply-Resume API to hot-reload EEG configuration.\n\n"
    "Expects all three parameters to be fully provided, unlike start_stream which allows partial config merges."};
constexpr Signature kSetImuConfig{kClass, "set_imu_config", CallKind::Method, kImuRate, type_texts::kFutureOfMessageId};

// --- impedance detection ---

constexpr Param kEnableImpedanceParams[] = {
    {"loop_check", {}, "False"}, {"freq", {}, "LeadOffFreq.Ac31p2hz"}, {"current", {}, "LeadOffCurrent.Cur6nA"}};
// start_leadoff_check has no defaults. The defaults of enable_impedance_detection_mode above are
// only texts shown to Python, while leadoff_methods.cpp applies its own constants through
// or_default, so the two must be kept equal by hand.
constexpr Param kStartLeadoffCheckParams[] = {{"loop_check"}, {"freq"}, {"current"}};

// Its call-time step, beginning the lead-off measurement, runs before the future is returned, so
// it has happened even if the future is never awaited.
constexpr Signature kEnableImpedanceDetectionMode{
    kClass, "enable_impedance_detection_mode", CallKind::Method, kEnableImpedanceParams, type_texts::kFutureOfMessageId,
    "Enable high-precision impedance detection mode in a high-cohesion, one-key manner.\n\n"
    "Automatically stops the normal EEG data stream (sending stop_eeg_stream),\n"
    "sleeps for 150ms for channel silence, then saves the impedance configuration,\n"
    "registers multi-chip polling callbacks, and finally issues the switch_and_start_leadoff_check command."};
// Requires all three arguments and, unlike enable_impedance_detection_mode, does no call-time step
// before its exchange.
constexpr Signature kStartLeadoffCheck{kClass, "start_leadoff_check", CallKind::Method, kStartLeadoffCheckParams, type_texts::kFutureOfMessageId};
// Takes no arguments; the C++ function only passes the handle on.
constexpr Signature kDisableImpedanceDetectionMode{
    kClass, "disable_impedance_detection_mode", CallKind::Method, {}, type_texts::kFutureOfMessageId,
    "Disable impedance detection and gracefully switch back to normal EEG mode.\n\n"
    "Automatically sends the stop_leadoff_check command, sleeps for 150ms for channel silence,\n"
    "and finally issues the start_eeg_stream command to resume the normal high-frequency EEG stream."};

// --- IMU calibration ---

constexpr Param kMagIronMatrix[] = {{"h_x"},   {"h_y"},   {"h_z"},   {"s_a_x"}, {"s_a_y"}, {"s_a_z"},
                                    {"s_b_x"}, {"s_b_y"}, {"s_b_z"}, {"s_c_x"}, {"s_c_y"}, {"s_c_z"}};

// The start and stop calls pair up around the sampling; the sample-count method can be polled in
// between to see how many samples the calibration state holds.
constexpr Signature kStartImuGyroCalibration{
    kClass, "start_imu_gyro_calibration", CallKind::Method, {}, type_texts::kFutureOfMessageId,
    "Start IMU gyro zero-bias calibration.\n\n"
    "The device must already be streaming IMU data.\n"
    "Keep the headset perfectly still for a few seconds, then call\n"
    "`stop_imu_gyro_calibration()` to compute and apply the offset.\n\n"
    "Returns `True` on success."};
// Its future carries the offset rather than a message id, which is why its type text differs from
// the start's.
constexpr Signature kStopImuGyroCalibration{
    kClass, "stop_imu_gyro_calibration", CallKind::Method, {}, type_texts::kFutureOfOffset,
    "Stop IMU gyro calibration, compute offset, and send it to the device.\n\n"
    "Returns `[x, y, z]` offset on success, or `None` if fewer than 10 samples\n"
    "were collected."};
// The count comes back directly as an int, not as a future, since the C++ function returns
// std::size_t.
constexpr Signature kGetImuCalibrationSampleCount{
    kClass, "get_imu_calibration_sample_count", CallKind::Method, {}, {},
    "Return the number of gyro samples collected so far during calibration."};
// The mag calibration mirrors the gyro one, with its own start, stop and count.
constexpr Signature kStartImuMagCalibration{
    kClass, "start_imu_mag_calibration", CallKind::Method, {}, type_texts::kFutureOfMessageId,
    "Start IMU mag hard-iron calibration.\n\n"
    "The device must already be streaming IMU data.\n"
    "Rotate the headset in all directions (figure-8 motion) to collect min/max readings.\n"
    "Then call `stop_imu_mag_calibration()` to compute and apply the hard-iron offset.\n\n"
    "Returns `True` on success."};
constexpr Signature kStopImuMagCalibration{
    kClass, "stop_imu_mag_calibration", CallKind::Method, {}, type_texts::kFutureOfOffset,
    "Stop IMU mag calibration, compute hard-iron offset, and send it to the device.\n\n"
    "Returns `[x, y, z]` offset on success, or `None` if fewer than 50 samples\n"
    "were collected."};
constexpr Signature kGetImuMagCalibrationSampleCount{
    kClass, "get_imu_mag_calibration_sample_count", CallKind::Method, {}, {},
    "Return the number of mag samples collected so far during calibration."};
// Returns the samples directly, each converted to an (x, y, z) tuple by the ToPy<data::Xyz>
// specialization in imu_calibration_methods.h; pair it with set_imu_mag_calibration_advanced to
// send a correction computed in Python.
constexpr Signature kPopImuMagCalibrationRawSamples{
    kClass, "pop_imu_mag_calibration_raw_samples", CallKind::Method, {}, {},
    "Stop IMU mag calibration and return all collected raw samples (x, y, z)\n"
    "without automatically calculating or sending any correction to the device.\n"
    "Python can use this to perform advanced ellipsoid fitting (soft/hard iron)."};
// kMagIronMatrix lists the twelve values in the order of the C++ function's parameters (h_x to
// h_z, then the s_a, s_b and s_c groups). The names there are what Python keywords bind to, so
// reordering one side without the other would mix the values up.
constexpr Signature kSetImuMagCalibrationAdvanced{
    kClass, "set_imu_mag_calibration_advanced", CallKind::Method, kMagIronMatrix, type_texts::kFutureOfUnit,
    "Send advanced mag soft-iron and hard-iron calibration matrices to the device."};

// The order of the class's method table.
constexpr bind::FunctionDecl kMethods[] = {
    bind::def<kStartDataStream, &client_methods::start_data_stream<ZentoClient>>(),
    bind::def<kStartStream, &start_stream>(),
    bind::def<kDisconnectTcp, &client_methods::disconnect_tcp<ZentoClient>>(),
    bind::def<kDisconnectTcpBlocking, &client_methods::disconnect_tcp_blocking<ZentoClient>>(),
    bind::def<kSendCommand, &client_methods::send_command<ZentoClient>>(),
    bind::def<kGetBatteryLevel, &get_battery_level>(),
    bind::def<kGetDeviceInfo, &get_device_info>(),
    bind::def<kEnableEegStreamMode, &enable_eeg_stream_mode>(),
    bind::def<kEnableImpedanceDetectionMode, &enable_impedance_detection_mode>(),
    bind::def<kStartLeadoffCheck, &start_leadoff_check>(),
    bind::def<kDisableImpedanceDetectionMode, &disable_impedance_detection_mode>(),
    bind::def<kStopLeadoffCheck, &stop_eeg_stream>(),
    bind::def<kStartEegStream, &start_eeg_stream>(),
    bind::def<kStopEegStream, &stop_eeg_stream>(),
    bind::def<kStartImuStream, &start_imu_stream>(),
    bind::def<kStopImuStream, &stop_imu_stream>(),
    bind::def<kGetEegConfig, &get_eeg_config>(),
    bind::def<kGetImuConfig, &get_imu_config>(),
    bind::def<kSetEegConfig, &set_eeg_config>(),
    bind::def<kUpdateEegConfig, &update_eeg_config>(),
    bind::def<kSetImuConfig, &set_imu_config>(),
    bind::def<kStartImuGyroCalibration, &start_imu_gyro_calibration>(),
    bind::def<kStopImuGyroCalibration, &stop_imu_gyro_calibration>(),
    bind::def<kGetImuCalibrationSampleCount, &get_imu_calibration_sample_count>(),
    bind::def<kStartImuMagCalibration, &start_imu_mag_calibration>(),
    bind::def<kStopImuMagCalibration, &stop_imu_mag_calibration>(),
    bind::def<kGetImuMagCalibrationSampleCount, &get_imu_mag_calibration_sample_count>(),
    bind::def<kPopImuMagCalibrationRawSamples, &pop_imu_mag_calibration_raw_samples>(),
    bind::def<kSetImuMagCalibrationAdvanced, &set_imu_mag_calibration_advanced>(),
};

}  // namespace

// constinit keeps the declaration a compile-time constant. construct wraps
// client_methods::construct<ZentoClient> and is built with InForkedChild::Works. layout_of gives
// the binding layer the instance layout, a ZentoClient holding only the client handle.
constinit const bind::ClassDecl kZentoClient{
    .name = kClass,
    .module = bind::kModuleName,
    .layout = bind::layout_of<ZentoClient>(),
    .constructor = &kConstructor,
    .construct = bind::constructor<kConstructor, &client_methods::construct<ZentoClient>, bind::InForkedChild::Works>(),
    .methods = kMethods,
};

}  // namespace zento::python

namespace zento::python::bind {
// The binding layer reaches kZentoClient from the C++ type through this specialization, declared
// in zento_client.h.
template <>
const ClassDecl& class_of<ZentoClient>() {
  return kZentoClient;
}
}  // namespace zento::python::bind

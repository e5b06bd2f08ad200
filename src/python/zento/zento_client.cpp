/*
 * Declares the Python class ZentoClient for the binding layer. Each parameter list gives a
 * method's Python arguments, and a third field of "None" makes an argument optional. Each
 * Signature joins the class name, a method name, its call kind, its parameters and an optional
 * docstring. The method table pairs every signature with the C++ function that serves it, and the
 * ClassDecl ties name, module, object layout, constructor and methods together.
 * class_of<ZentoClient> hands that declaration to the generic binding code.
 */
#include "python/zento/zento_client.h"

#include "python/bind/entry.h"
#include "python/message_parser.h"
#include "python/zento/acquisition_methods.h"
#include "python/zento/client_methods.h"

namespace zento::python {

namespace {

using bind::CallKind;
using bind::Param;
using bind::Signature;

// The class name shared by every signature and by the ClassDecl, so renaming the Python class
// changes one place.
constexpr char kClass[] = "ZentoClient";

using client_methods::CONSTRUCTOR_PARAMS;
using client_methods::SEND_COMMAND_PARAMS;
using client_methods::START_DATA_STREAM_PARAMS;

// Only py_parser must be passed. The three EEG options each default to None on their own, so a
// call may give any subset of them.
constexpr Param STREAM_PARAMS[] = {{"py_parser"}, {"fs", {}, "None"}, {"gain", {}, "None"}, {"signal", {}, "None"}};
// The same three options without the parser, all optional; enable_eeg_stream_mode applies a
// configuration only when one is given, and with none it just stops and restarts the stream.
constexpr Param EEG_OPTIONS[] = {{"fs", {}, "None"}, {"gain", {}, "None"}, {"signal", {}, "None"}};
// No defaults here: set_eeg_config and update_eeg_config take all three values, unlike the partial
// EEG_OPTIONS.
constexpr Param EEG_SETTINGS[] = {{"fs"}, {"gain"}, {"signal"}};
// set_imu_config takes the rate alone, and it is required.
constexpr Param IMU_RATE[] = {{"fs"}};

// The same CONSTRUCTOR signature is passed both as the class's constructor description and to
// bind::constructor below, so the Python signature and the argument unpacking come from one list.
constexpr Signature CONSTRUCTOR{kClass, "__new__", CallKind::Constructor, CONSTRUCTOR_PARAMS};

// --- connection and streaming ---

constexpr Signature START_DATA_STREAM{kClass, "start_data_stream", CallKind::Method, START_DATA_STREAM_PARAMS};
constexpr Signature START_STREAM{
    kClass, "start_stream", CallKind::Method, STREAM_PARAMS, {},
    "One-key high-cohesion API to start EEG and IMU data streaming.\n\n"
    "Automatically starts the background TCP reader, configures the device, and starts streaming.\n"
    "Supports partial parameters: if any option is provided, missing parameters will automatically be\n"
    "merged and filled with default values (SR_250Hz, GAIN_6, NORMAL)."};
constexpr Signature DISCONNECT_TCP{
    kClass, "disconnect_tcp", CallKind::Method, {}, {},
    "Disconnect TCP connection and abort background tasks.\n\n"
    "Use this during shutdown to ensure there are no background threads still\n"
    "calling into Python while the interpreter is tearing down."};
constexpr Signature DISCONNECT_TCP_BLOCKING{
    kClass, "disconnect_tcp_blocking", CallKind::Method, {}, {},
    "Blocking disconnect. Does NOT require a running Python asyncio event loop."};
constexpr Signature SEND_COMMAND{kClass, "send_command", CallKind::Method, SEND_COMMAND_PARAMS};

// --- acquisition ---

constexpr Signature GET_BATTERY_LEVEL{kClass, "get_battery_level", CallKind::Method, {}};
constexpr Signature GET_DEVICE_INFO{kClass, "get_device_info", CallKind::Method, {}};
constexpr Signature ENABLE_EEG_STREAM_MODE{
    kClass, "enable_eeg_stream_mode", CallKind::Method, EEG_OPTIONS, {},
    "Enable normal EEG data stream mode in a high-cohesion, one-key manner.\n\n"
    "Automatically stops the high-precision impedance detection (sending stop_leadoff_check),\n"
    "sleeps for 150ms for channel silence, optionally applies the new EEG configuration options\n"
    "and sleeps for another 150ms, and finally issues the start_eeg_stream command to resume."};
constexpr Signature STOP_LEADOFF_CHECK{kClass, "stop_leadoff_check", CallKind::Method, {}};
constexpr Signature START_EEG_STREAM{kClass, "start_eeg_stream", CallKind::Method, {}};
constexpr Signature STOP_EEG_STREAM{kClass, "stop_eeg_stream", CallKind::Method, {}};
constexpr Signature START_IMU_STREAM{kClass, "start_imu_stream", CallKind::Method, {}};
constexpr Signature STOP_IMU_STREAM{kClass, "stop_imu_stream", CallKind::Method, {}};
constexpr Signature GET_EEG_CONFIG{kClass, "get_eeg_config", CallKind::Method, {}};
constexpr Signature GET_IMU_CONFIG{kClass, "get_imu_config", CallKind::Method, {}};
constexpr Signature SET_EEG_CONFIG{kClass, "set_eeg_config", CallKind::Method, EEG_SETTINGS};
constexpr Signature UPDATE_EEG_CONFIG{
    kClass, "update_eeg_config", CallKind::Method, EEG_SETTINGS, {},
    "One-key transactional Pause-Apply-Resume API to hot-reload EEG configuration.\n\n"
    "Expects all three parameters to be fully provided, unlike start_stream which allows partial config merges."};
constexpr Signature SET_IMU_CONFIG{kClass, "set_imu_config", CallKind::Method, IMU_RATE};

// The order of the class's method table. Impedance detection joins after enable_eeg_stream_mode,
// IMU calibration at the end.
constexpr bind::FunctionDecl METHODS[] = {
    bind::def<START_DATA_STREAM, &client_methods::start_data_stream<ZentoClient>>(),
    bind::def<START_STREAM, &start_stream>(),
    bind::def<DISCONNECT_TCP, &client_methods::disconnect_tcp<ZentoClient>>(),
    bind::def<DISCONNECT_TCP_BLOCKING, &client_methods::disconnect_tcp_blocking<ZentoClient>>(),
    bind::def<SEND_COMMAND, &client_methods::send_command<ZentoClient>>(),
    bind::def<GET_BATTERY_LEVEL, &get_battery_level>(),
    bind::def<GET_DEVICE_INFO, &get_device_info>(),
    bind::def<ENABLE_EEG_STREAM_MODE, &enable_eeg_stream_mode>(),
    bind::def<STOP_LEADOFF_CHECK, &stop_eeg_stream>(),
    bind::def<START_EEG_STREAM, &start_eeg_stream>(),
    bind::def<STOP_EEG_STREAM, &stop_eeg_stream>(),
    bind::def<START_IMU_STREAM, &start_imu_stream>(),
    bind::def<STOP_IMU_STREAM, &stop_imu_stream>(),
    bind::def<GET_EEG_CONFIG, &get_eeg_config>(),
    bind::def<GET_IMU_CONFIG, &get_imu_config>(),
    bind::def<SET_EEG_CONFIG, &set_eeg_config>(),
    bind::def<UPDATE_EEG_CONFIG, &update_eeg_config>(),
    bind::def<SET_IMU_CONFIG, &set_imu_config>(),
};

}  // namespace

// constinit forces constant initialization, so this declaration is complete before any dynamic
// initializer could reach it through class_of. construct unpacks the arguments that CONSTRUCTOR
// describes and hands them to client_methods::construct for ZentoClient.
constinit const bind::ClassDecl ZENTO_CLIENT{
    .name = kClass,
    .module = bind::kModuleName,
    .layout = bind::layout_of<ZentoClient>(),
    .constructor = &CONSTRUCTOR,
    .construct = bind::constructor<CONSTRUCTOR, &client_methods::construct<ZentoClient>>(),
    .methods = METHODS,
};

}  // namespace zento::python

namespace zento::python::bind {
template <>
const ClassDecl& class_of<ZentoClient>() {
  // Returns the one static declaration, so every caller sees the same object at the same address.
  return ZENTO_CLIENT;
}
}  // namespace zento::python::bind

// The module: its definition, the execution step that runs at import, and the registration order
// of its classes and functions. A class or function joins the module by one line in kRegistration.
#include "core/log.h"
#include "core/log_targets.h"
#include "data/message_routing.h"
#include "python/bind/entry.h"
#include "python/bind/exit_hook.h"
#include "python/bind/log_bridge.h"
#include "python/bind/module.h"
#include "python/ble_functions.h"
#include "python/callback.h"
#include "python/client/py_tcp_client.h"
#include "python/client/py_tcp_stream.h"
#include "python/client/zento_client.h"
#include "python/data_buffers.h"
#include "python/dfu.h"
#include "python/edf_recording.h"
#include "python/enums.h"
#include "python/lsl_config_classes.h"
#include "python/mdns_functions.h"
#include "python/message_parser.h"
#include "python/module_items.h"
#include "python/records.h"
#include "python/signal/filter_classes.h"
#include "python/signal/signal_functions.h"

namespace zento::python {

namespace {

// bind::register_items walks this array in order through module_items(). An item's position is
// therefore the order in which an import adds it. An item left out here is never part of the
// module, even when its declaration exists.
constexpr bind::ModuleItem kRegistration[] = {
    kLogLevel,
    kMsgType,
    kNoiseTypes,
    kEegSampleRate,
    kEegSignalGain,
    kEegSignalSource,
    kImuSampleRate,
    kWifiSecurity,
    kLeadOffChip,
    kLeadOffFreq,
    kLeadOffCurrent,
    kMdnsScanResult,
    kZentoClient,
    kMessageParser,
    kNotchFilter,
    kSosFilter,
    kPyTcpClient,
    kPyTcpStream,
    kLslConfig,
    kLslInletConfig,
    kLowPassFilter,
    kHighPassFilter,
    kBandPassFilter,
    kBandStopFilter,
    kSetEnvNoiseCfg,
    kRemoveEnvNoise,
    kRemoveEnvNoiseNotch,
    kRemoveEnvNoiseSosfiltfilt,
    kSetMsgRespCallback,
    kSetEegDataCallback,
    kSetImuDataCallback,
    kSetImpDataCallback,
    kMdnsStartScan,
    kMdnsStartScanMulti,
    kMdnsStopScan,
    kSetCfg,
    kClearEegBuffer,
    kClearImuBuffer,
    kClearImpEegBuffers,
    kGetEegBuffer,
    kGetImuBuffer,
    kParseEegData,
    kCalculateFftData,
    kApplyImpendanceFilter,
    kApplyImpendanceSosfiltfilt,
    kApplyEegFilter,
    kApplyEegSosfiltfilt,
    kApplyLowpassFilter,
    kApplyHighpassFilter,
    kApplyBandpassFilter,
    kApplyBandstopFilter,
    kGetBleDeviceInfo,
    kGetWifiConfig,
    kGetWifiStatus,
    kSetBleDeviceInfo,
    kSetWifiConfig,
    kStartEdfRecording,
    kStopEdfRecording,
    kIsEdfRecording,
    kAddEdfAnnotation,
    kCentralAdapterState,
    kConnectionState,
    kBleDeviceInfo,
    kScanResult,
    kInitAdapter,
    kBleStartScan,
    kBleStopScan,
    kBleConnect,
    kBleDisconnect,
    kSetAdapterStateCallback,
    kSetDeviceDiscoveredCallback,
    kSetScanResultCallback,
    kSetConnectionStateCallback,
    kSetReceivedDataCallback,
    kSetBatteryLevelCallback,
    kSetDeviceInfoCallback,
    kSetDfuStatePyCallback,
    kSetDfuProgressPyCallback,
    kTcpStartDfu,
    kBleStartDfu,
};

}  // namespace

// The span views the static array, so it stays valid for the life of the process and can be handed
// out freely.
std::span<const bind::ModuleItem> module_items() { return kRegistration; }

namespace {

// Logs the version with the source location that this record has always carried.
void log_version() {
  // The check skips the write entirely when Info is disabled for kPyMod. The file name and number
  // passed to log::write are a fixed location, not the caller's.
  if (log::enabled(log::Level::Info, log::targets::kPyMod)) {
    log::write(log::Level::Info, log::targets::kPyMod, "src/python/py_mod", 24, "zento_sdk version: 1.0.0");
  }
}

// This is the Py_mod_exec step. It returns 0 on success, or -1 with a Python exception set, which
// is what the interpreter expects of an exec slot.
int exec_module(PyObject* module) {
  // The scope lasts for the whole step, covering every registration below.
  bind::GilScope scope;
  // A panic thrown inside, such as a failed log bridge, makes bind::guard return its fallback -1
  // rather than escape into the interpreter.
  return bind::guard<int>(-1, [&] {
    // The steps are gathered in one lambda that returns a PyResult, so every returned error takes
    // the single restore path below.
    bind::PyResult<void> result = [&]() -> bind::PyResult<void> {
      // Anything other than a module object fails here, before any state is installed.
      if (!PyModule_Check(module)) return Err{bind::not_an_instance(module, "module")};
      // A log bridge that cannot be installed is thrown as a Panic, not returned as an ordinary
      // error.
      if (auto installed = bind::install_log_bridge(); !installed) throw bind::Panic(installed.error());
      // This runs after the bridge is installed, so the version record takes the bridged path.
      log_version();
      // Every parser hands its decoded messages to the data pipeline's router.
      data::install_data_pipeline();
      // A failed registration returns at once, and the exit hook is then never registered.
      if (auto registered = bind::register_items(module, module_items()); !registered) return registered;
      return bind::register_exit_hook();
    }();
    if (result) return 0;
    // restore() hands the error back to the interpreter as the current exception, which must be
    // set when -1 is returned.
    std::move(result).error().restore();
    return -1;
  });
}

// The array ends with the {0, nullptr} entry that the interpreter reads as its end. Without that
// entry, reading would run past the array.
PyModuleDef_Slot MODULE_SLOTS[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

// The module keeps no per-module state (size 0) and no method table. Every class and function
// comes from register_items during exec_module.
PyModuleDef MODULE_DEF = {
    PyModuleDef_HEAD_INIT, "_zento_sdk", "", 0, nullptr, MODULE_SLOTS, nullptr, nullptr, nullptr,
};

}  // namespace

}  // namespace zento::python

// The interpreter finds the module's initialisation by this name, reserved identifier or not.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
PyMODINIT_FUNC PyInit__zento_sdk() { return PyModuleDef_Init(&zento::python::MODULE_DEF); }

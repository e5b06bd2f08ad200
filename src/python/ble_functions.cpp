/*
 * The BLE functions of the module, each declared as a FunctionDecl. Each callback setter stores a
 * Python callable in that event's slot and installs on the link's hook a forwarder bound to the
 * slot's generation. The forwarder hands deliver a lambda that builds the callable's argument
 * tuple, plus the log target and failure text. Connect, disconnect, adapter start-up and the
 * headset commands return futures through future_from. Scan start and stop block through block_on.
 */
#include "python/ble_functions.h"

#include "client/ble_module_commands.h"
#include "client/ble_module_messages.h"
#include "core/log_targets.h"
#include "link/ble/ble_callbacks.h"
#include "link/ble/central_adapter.h"
#include "link/ble/connection.h"
#include "link/ble/discovery_callbacks.h"
#include "link/ble/scanning.h"
#include "link/ble/uuid_text.h"
#include "python/bind/asyncio_bridge.h"
#include "python/bind/blocking.h"
#include "python/bind/enum_class.h"
#include "python/bind/gil.h"
#include "python/bind/panic.h"
#include "python/callback_delivery.h"
#include "python/callback_lanes.h"
#include "python/enums.h"
#include "python/hooked_callback.h"
#include "python/records.h"
#include "python/type_texts.h"

namespace zento::python {

namespace {

using bind::Object;
using bind::PyResult;
using link::ble::BLEDeviceInfo;
using link::ble::ScanResult;

// The failure format passed to every delivery in this file, together with the kPyBle log target.
constexpr std::string_view kCallbackFailure = "Error calling callback: {}";

// ---- callbacks: a holder of the Python callable per event, and the forwarder the link's hook
// holds while the holder is set (hooked_callback.h).

constinit const core::Lazy<PyCallbackSlot> PY_ADAPTER_STATE_CALLBACK{[] { return new PyCallbackSlot(*ADAPTER_STATE_LANE); }};
// Each slot is made by `new` on first access, over the lane of its own event.
constinit const core::Lazy<PyCallbackSlot> PY_DEVICE_DISCOVERED_CALLBACK{[] { return new PyCallbackSlot(*DISCOVERED_LANE); }};
constinit const core::Lazy<PyCallbackSlot> PY_SCAN_RESULT_CALLBACK{[] { return new PyCallbackSlot(*SCAN_RESULT_LANE); }};
constinit const core::Lazy<PyCallbackSlot> PY_CONNECTION_STATE_CALLBACK{[] { return new PyCallbackSlot(*CONNECTION_STATE_LANE); }};
constinit const core::Lazy<PyCallbackSlot> PY_RECEIVED_DATA_CALLBACK{[] { return new PyCallbackSlot(*RECEIVED_DATA_LANE); }};
constinit const core::Lazy<PyCallbackSlot> PY_BATTERY_LEVEL_CALLBACK{[] { return new PyCallbackSlot(*BATTERY_LEVEL_LANE); }};
constinit const core::Lazy<PyCallbackSlot> PY_DEVICE_INFO_CALLBACK{[] { return new PyCallbackSlot(*DEVICE_INFO_LANE); }};

using Generation = PyCallbackSlot::Generation;

// The lambda holds a copy of every argument, so the tuple is built from those copies whenever
// deliver calls it.
template <class... Args>
void forward(const PyCallbackSlot& slot, Generation generation, Args... args) {
  deliver(
      slot, generation, [args...]() { return bind::tuple_of(bind::to_py(args)...); }, log::targets::kPyBle, kCallbackFailure);
}

void forward_scan(const PyCallbackSlot& slot, Generation generation, ScanResult result) {
  deliver(
      slot, generation,
      [result = std::move(result)]() mutable {
        // The id is copied out before the call that moves `result`, because the evaluation order
        // of function arguments is unspecified.
        std::string id = result.id;
        return bind::tuple_of(bind::to_py(id), bind::new_instance(kScanResult, std::move(result)));
      },
      log::targets::kPyBle, kCallbackFailure);
}

// `returned` goes with the delivery and is released after the callback returned (or the delivery
// was dropped), which lets the listener take the next notification.
void forward_received_data(Generation generation, const std::string& id, std::vector<std::uint8_t> data,
                           link::ble::CallbackReturned returned) {
  deliver(
      *PY_RECEIVED_DATA_CALLBACK, generation,
      [id, data = std::move(data), returned = std::move(returned)] {
        // The payload becomes a bytes object of exactly data.size() bytes; an empty vector gives
        // b''.
        return bind::tuple_of(bind::to_py(id), bind::detail::checked(PyBytes_FromStringAndSize(
                                                   reinterpret_cast<const char*>(data.data()), static_cast<Py_ssize_t>(data.size()))));
      },
      log::targets::kPyBle, kCallbackFailure);
}

// The lambda is mutable so that `info` can be moved into the new BLEDeviceInfo instance.
void forward_device_info(Generation generation, const std::string& id, BLEDeviceInfo info) {
  deliver(
      *PY_DEVICE_INFO_CALLBACK, generation,
      [id, info = std::move(info)]() mutable { return bind::tuple_of(bind::to_py(id), bind::new_instance(kBleDeviceInfo, std::move(info))); },
      log::targets::kPyBle, kCallbackFailure);
}

// A missing callable (None) becomes an empty Object, which leaves the slot without a callable.
Object stored(std::optional<Object> func) { return std::move(func).value_or(Object()); }

// The adapter state, connection state, received data and battery level setters also pass a handler
// that ignores the event; the discovery, scan result and device info setters pass none.
void set_adapter_state_callback(std::optional<Object> func) {
  store_and_install(
      *PY_ADAPTER_STATE_CALLBACK, *link::ble::ADAPTER_STATE_CALLBACK, stored(std::move(func)),
      [](Generation g) { return [g](std::uint8_t s) { forward(*PY_ADAPTER_STATE_CALLBACK, g, s); }; }, [](std::uint8_t) {});
}
void set_device_discovered_callback(std::optional<Object> func) {
  // The generation is fixed when the forwarder is made; the slot is looked up anew on every event.
  store_and_install(*PY_DEVICE_DISCOVERED_CALLBACK, *link::ble::DEVICE_DISCOVERED_CALLBACK, stored(std::move(func)), [](Generation g) {
    return [g](ScanResult r) { forward_scan(*PY_DEVICE_DISCOVERED_CALLBACK, g, std::move(r)); };
  });
}
void set_scan_result_callback(std::optional<Object> func) {
  store_and_install(*PY_SCAN_RESULT_CALLBACK, *link::ble::SCAN_RESULT_CALLBACK, stored(std::move(func)), [](Generation g) {
    return [g](ScanResult r) { forward_scan(*PY_SCAN_RESULT_CALLBACK, g, std::move(r)); };
  });
}
void set_connection_state_callback(std::optional<Object> func) {
  store_and_install(
      *PY_CONNECTION_STATE_CALLBACK, *link::ble::CONNECTION_STATE_CALLBACK, stored(std::move(func)),
      [](Generation g) { return [g](const std::string& id, std::uint8_t s) { forward(*PY_CONNECTION_STATE_CALLBACK, g, id, s); }; },
      [](const std::string&, std::uint8_t) {});
}
void set_received_data_callback(std::optional<Object> func) {
  store_and_install(
      *PY_RECEIVED_DATA_CALLBACK, *link::ble::RECEIVED_DATA_CALLBACK, stored(std::move(func)),
      [](Generation g) {
        // The data and the returned token are moved into the delivery, so nothing is copied per
        // notification.
        return [g](const std::string& id, std::vector<std::uint8_t> data, link::ble::CallbackReturned returned) {
          forward_received_data(g, id, std::move(data), std::move(returned));
        };
      },
      [](const std::string&, std::vector<std::uint8_t>, link::ble::CallbackReturned) {});
}
void set_battery_level_callback(std::optional<Object> func) {
  store_and_install(
      *PY_BATTERY_LEVEL_CALLBACK, *link::ble::BATTERY_LEVEL_CALLBACK, stored(std::move(func)),
      [](Generation g) { return [g](const std::string& id, std::uint8_t level) { forward(*PY_BATTERY_LEVEL_CALLBACK, g, id, level); }; },
      [](const std::string&, std::uint8_t) {});
}
void set_device_info_callback(std::optional<Object> func) {
  store_and_install(*PY_DEVICE_INFO_CALLBACK, *link::ble::DEVICE_INFO_CALLBACK, stored(std::move(func)), [](Generation g) {
    return [g](const std::string& id, BLEDeviceInfo info) { forward_device_info(g, id, std::move(info)); };
  });
}

// ---- adapter, scanning, connection

// Each awaitable resolves to (), whatever the link's outcome; an id text that is no UUID fails
// it with the panic exception.
template <class T>
core::Task<PyResult<void>> resolving_empty(core::Task<Result<T, link::ble::InvalidPeripheralId>> work) {
  // Any success value of type T is discarded; the only failure, an invalid id, is thrown as a
  // Panic from inside the task.
  auto done = co_await std::move(work);
  if (!done) throw bind::Panic(done.error().message);
  co_return PyResult<void>();
}

core::Task<PyResult<void>> init_adapter_work() {
  // No result of the adapter start-up is inspected; the awaitable resolves to () once it
  // completes.
  co_await link::ble::init_adapter();
  co_return PyResult<void>();
}

// Returns the future at once; the work runs under the bridge.
PyResult<Object> init_adapter() { return bind::future_from(init_adapter_work()); }

// The scan's outcome reaches the program through its callbacks and the log. The waits let the
// interpreter lock go, so callbacks due meanwhile are delivered, and give way to Ctrl-C.
PyResult<void> ble_start_scan(std::optional<std::vector<std::string>> with_uuids) {
  // None, like an empty list, gives an empty filter.
  std::vector<core::Uuid> filter;
  for (const std::string& text : with_uuids.value_or(std::vector<std::string>{})) {
    auto uuid = link::ble::parse_uuid(text);
    // The first text that fails to parse throws with parse_uuid's message before any scan is
    // started.
    if (!uuid) throw bind::Panic(uuid.error());
    filter.push_back(*uuid);
  }
  auto started = bind::block_on(link::ble::start_scan_with_uuids(std::move(filter)));
  // A failed start is returned as its error; nothing is raised here.
  if (!started) return Err{std::move(started).error()};
  return {};
}

// The callables go: what the scan raised and has not yet delivered is dropped, and the program
// sets them again before the next scan.
PyResult<void> ble_stop_scan() {
  // Both callables are cleared before the stop is requested, so nothing raised during the stop is
  // delivered.
  set_scan_result_callback(std::nullopt);
  set_device_discovered_callback(std::nullopt);
  // The stop's own outcome is returned unchanged.
  return bind::block_on(link::ble::stop_scan());
}

// The id is moved into the link's task; an id that is no UUID surfaces only when the awaitable
// completes.
PyResult<Object> ble_connect(std::string id) { return bind::future_from(resolving_empty(link::ble::connect_ble(std::move(id)))); }
PyResult<Object> ble_disconnect(std::string id) {
  return bind::future_from(resolving_empty(link::ble::disconnect_ble(std::move(id))));
}

// func(state), func(id, result), func(id, state), func(id, data), func(id, level), func(id, info)
constexpr bind::Param kAdapterStateParams[] = {{"func", "typing.Optional[typing.Callable[[int], object]]"}};
constexpr bind::Param kScanParams[] = {{"func", "typing.Optional[typing.Callable[[str, ScanResult], object]]"}};
constexpr bind::Param kIdAndIntParams[] = {{"func", "typing.Optional[typing.Callable[[str, int], object]]"}};
constexpr bind::Param kReceivedDataParams[] = {{"func", "typing.Optional[typing.Callable[[str, builtins.bytes], object]]"}};
constexpr bind::Param kDeviceInfoParams[] = {{"func", "typing.Optional[typing.Callable[[str, BLEDeviceInfo], object]]"}};
constexpr bind::Param kIdParams[] = {{"id"}};
// The only optional parameter in this file: no hand-written type, shown as with_uuids=None.
constexpr bind::Param kWithUuidsParams[] = {{"with_uuids", {}, "None"}};

// An empty owner makes each of these a module function, named in messages by its bare name.
constexpr bind::Signature kInitAdapterSig{"", "init_adapter", bind::CallKind::Function, {}, type_texts::kFutureOfUnit};
constexpr bind::Signature kBleStartScanSig{"", "ble_start_scan", bind::CallKind::Function, kWithUuidsParams};
constexpr bind::Signature kBleStopScanSig{"", "ble_stop_scan", bind::CallKind::Function, {}};
constexpr bind::Signature kBleConnectSig{"", "ble_connect", bind::CallKind::Function, kIdParams, type_texts::kFutureOfUnit};
constexpr bind::Signature kBleDisconnectSig{"", "ble_disconnect", bind::CallKind::Function, kIdParams, type_texts::kFutureOfUnit};
constexpr bind::Signature kSetAdapterStateCallbackSig{"", "set_adapter_state_callback", bind::CallKind::Function, kAdapterStateParams};
constexpr bind::Signature kSetDeviceDiscoveredCallbackSig{"", "set_device_discovered_callback", bind::CallKind::Function, kScanParams};
constexpr bind::Signature kSetScanResultCallbackSig{"", "set_scan_result_callback", bind::CallKind::Function, kScanParams};
constexpr bind::Signature kSetConnectionStateCallbackSig{"", "set_connection_state_callback", bind::CallKind::Function, kIdAndIntParams};
constexpr bind::Signature kSetReceivedDataCallbackSig{"", "set_received_data_callback", bind::CallKind::Function, kReceivedDataParams};
constexpr bind::Signature kSetBatteryLevelCallbackSig{"", "set_battery_level_callback", bind::CallKind::Function, kIdAndIntParams};
constexpr bind::Signature kSetDeviceInfoCallbackSig{"", "set_device_info_callback", bind::CallKind::Function, kDeviceInfoParams};

}  // namespace

// Each def binds a signature to its function; a ModuleItem built from one of these declarations
// registers it.
constinit const bind::FunctionDecl kInitAdapter = bind::def<kInitAdapterSig, &init_adapter>();
constinit const bind::FunctionDecl kBleStartScan = bind::def<kBleStartScanSig, &ble_start_scan>();
constinit const bind::FunctionDecl kBleStopScan = bind::def<kBleStopScanSig, &ble_stop_scan>();
constinit const bind::FunctionDecl kBleConnect = bind::def<kBleConnectSig, &ble_connect>();
constinit const bind::FunctionDecl kBleDisconnect = bind::def<kBleDisconnectSig, &ble_disconnect>();
constinit const bind::FunctionDecl kSetAdapterStateCallback = bind::def<kSetAdapterStateCallbackSig, &set_adapter_state_callback>();
constinit const bind::FunctionDecl kSetDeviceDiscoveredCallback = bind::def<kSetDeviceDiscoveredCallbackSig, &set_device_discovered_callback>();
constinit const bind::FunctionDecl kSetScanResultCallback = bind::def<kSetScanResultCallbackSig, &set_scan_result_callback>();
constinit const bind::FunctionDecl kSetConnectionStateCallback = bind::def<kSetConnectionStateCallbackSig, &set_connection_state_callback>();
constinit const bind::FunctionDecl kSetReceivedDataCallback = bind::def<kSetReceivedDataCallbackSig, &set_received_data_callback>();
constinit const bind::FunctionDecl kSetBatteryLevelCallback = bind::def<kSetBatteryLevelCallbackSig, &set_battery_level_callback>();
constinit const bind::FunctionDecl kSetDeviceInfoCallback = bind::def<kSetDeviceInfoCallbackSig, &set_device_info_callback>();

}  // namespace zento::python

// ---- commands to the headset's BLE module

namespace zento::python {

namespace {

using bind::Object;
using bind::PyResult;
using WifiSecurityArg = bind::EnumArg<kWifiSecurity>;

// A message that does not fit a frame fails the awaitable with RuntimeError; an id text that is no
// UUID fails it with the panic exception.
core::Task<PyResult<std::uint32_t>> raising(core::Task<Result<std::uint32_t, client::BleCommandFailure>> command) {
  // Success yields the number the awaitable resolves to (a message id, per kFutureOfMessageId).
  auto sent = co_await std::move(command);
  if (sent) co_return *sent;
  // Only an invalid id throws; every other failure kind becomes RuntimeError with the failure's
  // text.
  if (sent.error().kind == client::BleCommandFailure::Kind::InvalidPeripheralId) throw bind::Panic(sent.error().text);
  co_return Err{bind::PyError::runtime_error(std::move(sent).error().text)};
}

// `build` makes the AppBle message; the command task takes it over together with the id.
PyResult<Object> send_app_ble(std::string id, core::UniqueFunction<zento_proto::AppBle()> build) {
  return bind::future_from(raising(client::send_ble_module_command(std::move(id), std::move(build))));
}

// The request builder is a plain function, converted to the UniqueFunction.
PyResult<Object> get_ble_device_info(std::string id) { return send_app_ble(std::move(id), &client::ble_device_info_req); }

PyResult<Object> get_wifi_config(std::string id) { return send_app_ble(std::move(id), &client::wifi_config_req); }

PyResult<Object> get_wifi_status(std::string id) { return send_app_ble(std::move(id), &client::wifi_status_req); }

PyResult<Object> set_ble_device_info(std::string id, std::string model, std::string sn) {
  // `model` and `sn` are moved into the builder, which passes them to ble_device_info when it is
  // called.
  return send_app_ble(std::move(id),
                      [model = std::move(model), sn = std::move(sn)] { return client::ble_device_info(model, sn); });
}

// `security` arrives checked against kWifiSecurity; only its number goes into the builder.
PyResult<Object> set_wifi_config(std::string id, bool enable, WifiSecurityArg security, std::string ssid, std::string password) {
  return send_app_ble(std::move(id),
                      [enable, security = security.number, ssid = std::move(ssid), password = std::move(password)] {
                        return client::wifi_config(enable, security, ssid, password);
                      });
}

// Every parameter here is required, and its type text comes from the converter.
constexpr bind::Param kCommandIdParams[] = {{"id"}};
constexpr bind::Param kSetDeviceInfoParams[] = {{"id"}, {"model"}, {"sn"}};
constexpr bind::Param kSetWifiParams[] = {{"id"}, {"enable"}, {"security"}, {"ssid"}, {"password"}};

// Every command resolves to the message id, so each declares kFutureOfMessageId as its result
// text.
constexpr bind::Signature kGetBleDeviceInfoSig{"", "get_ble_device_info", bind::CallKind::Function, kCommandIdParams, type_texts::kFutureOfMessageId};
constexpr bind::Signature kGetWifiConfigSig{"", "get_wifi_config", bind::CallKind::Function, kCommandIdParams, type_texts::kFutureOfMessageId};
constexpr bind::Signature kGetWifiStatusSig{"", "get_wifi_status", bind::CallKind::Function, kCommandIdParams, type_texts::kFutureOfMessageId};
constexpr bind::Signature kSetBleDeviceInfoSig{"", "set_ble_device_info", bind::CallKind::Function, kSetDeviceInfoParams, type_texts::kFutureOfMessageId};
constexpr bind::Signature kSetWifiConfigSig{"", "set_wifi_config", bind::CallKind::Function, kSetWifiParams, type_texts::kFutureOfMessageId};

}  // namespace

// Declarations of the command functions, for the module's registration list.
constinit const bind::FunctionDecl kGetBleDeviceInfo = bind::def<kGetBleDeviceInfoSig, &get_ble_device_info>();
constinit const bind::FunctionDecl kGetWifiConfig = bind::def<kGetWifiConfigSig, &get_wifi_config>();
constinit const bind::FunctionDecl kGetWifiStatus = bind::def<kGetWifiStatusSig, &get_wifi_status>();
constinit const bind::FunctionDecl kSetBleDeviceInfo = bind::def<kSetBleDeviceInfoSig, &set_ble_device_info>();
constinit const bind::FunctionDecl kSetWifiConfig = bind::def<kSetWifiConfigSig, &set_wifi_config>();

}  // namespace zento::python

// The test module _zento_testkit: declarations over the binding kernel for the kernel's own tests.
// It is a second copy of the kernel in the process, with its own log bridge, panic types and
// slots, so it never touches the state of zento_sdk._zento_sdk, but for the time limits that it
// sets through the module's C entry point.
#include "core/log.h"
#include "core/mutex.h"
#include "core/task.h"
#include "python/bind/asyncio_bridge.h"
#include "python/bind/blocking.h"
#include "python/bind/entry.h"
#include "python/bind/exit_hook.h"
#include "python/bind/log_bridge.h"
#include "python/bind/module.h"
#include "python/callback_delivery.h"
#include "python/eeg_batch_dict.h"
#include "python/records.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace zento::testkit {

namespace {

namespace bind = python::bind;
using bind::CallKind;
using bind::Object;
using bind::Param;
using bind::PyError;
using bind::PyResult;
using bind::Signature;

// --- converters: each returns what it converted ---

template <class T>
T echo(T value) {
  return value;
}

// Their type texts are the converters'.
constexpr Param kValue[] = {{"value"}};
constexpr Signature kTakeU8{"", "take_u8", CallKind::Function, kValue};
constexpr Signature kTakeU16{"", "take_u16", CallKind::Function, kValue};
constexpr Signature kTakeU32{"", "take_u32", CallKind::Function, kValue};
constexpr Signature kTakeU64{"", "take_u64", CallKind::Function, kValue};
constexpr Signature kTakeF64{"", "take_f64", CallKind::Function, kValue};
constexpr Signature kTakeBool{"", "take_bool", CallKind::Function, kValue};
constexpr Signature kTakeStr{"", "take_str", CallKind::Function, kValue};
constexpr Signature kTakeBytes{"", "take_bytes", CallKind::Function, kValue};
constexpr Signature kTakeFloats{"", "take_floats", CallKind::Function, kValue};
constexpr Signature kTakeStrs{"", "take_strs", CallKind::Function, kValue};

// --- the binder ---

std::vector<Object> bind_probe(Object a, Object b, std::optional<Object> c, std::optional<Object> d) {
  std::vector<Object> out;
  out.push_back(std::move(a));
  out.push_back(std::move(b));
  out.push_back(c ? std::move(*c) : Object::borrow(Py_None));
  out.push_back(d ? std::move(*d) : Object::borrow(Py_None));
  return out;
}

constexpr Param kBindProbeParams[] = {
    {"a", "typing.Any"}, {"b", "typing.Any"}, {"c", "typing.Any", "None"}, {"d", "typing.Any", "None"}};
constexpr Signature kBindProbe{"", "bind_probe", CallKind::Function, kBindProbeParams, "list"};

int no_params() { return 7; }
constexpr Signature kNoParams{"", "no_params", CallKind::Function, {}, "int"};

// --- panics ---

void panic(std::string message) { throw std::runtime_error(message); }
constexpr Param kMessage[] = {{"message", "str"}};
constexpr Signature kPanic{"", "panic", CallKind::Function, kMessage, "None"};

void panic_without_message() { throw 42; }
constexpr Signature kPanicWithoutMessage{"", "panic_without_message", CallKind::Function, {}, "None"};

// --- awaitable and blocking calls ---

std::atomic<int> g_sleeps_finished{0};

core::Task<PyResult<void>> sleep_work(std::uint32_t ms) {
  co_await core::sleep_for(std::chrono::milliseconds(ms));
  ++g_sleeps_finished;
  co_return PyResult<void>();
}

core::Task<PyResult<std::string>> echo_work(std::uint32_t ms, std::string value) {
  co_await core::sleep_for(std::chrono::milliseconds(ms));
  co_return value;
}

core::Task<PyResult<int>> fail_work(std::uint32_t ms, std::string message) {
  co_await core::sleep_for(std::chrono::milliseconds(ms));
  co_return Err{PyError::runtime_error(std::move(message))};
}

core::Task<PyResult<int>> panic_work(std::uint32_t ms, std::string message) {
  co_await core::sleep_for(std::chrono::milliseconds(ms));
  throw std::runtime_error(message);
}

PyResult<Object> sleep_ms(std::uint32_t ms) { return bind::future_from(sleep_work(ms)); }
PyResult<Object> echo_after(std::uint32_t ms, std::string value) {
  return bind::future_from(echo_work(ms, std::move(value)));
}
PyResult<Object> fail_after(std::uint32_t ms, std::string message) {
  return bind::future_from(fail_work(ms, std::move(message)));
}
PyResult<Object> panic_after(std::uint32_t ms, std::string message) {
  return bind::future_from(panic_work(ms, std::move(message)));
}
int sleeps_finished() { return g_sleeps_finished.load(); }

// An awaitable whose work ends only once release_held() was called: a test decides that its
// outcome is handed over after a given point (the exit hook).
std::atomic<bool> g_held_released{false};

core::Task<PyResult<std::string>> held_work(std::string value) {
  while (!g_held_released.load()) co_await core::sleep_for(std::chrono::milliseconds(1));
  co_return value;
}

PyResult<Object> held_until_released(std::string value) { return bind::future_from(held_work(std::move(value))); }
void release_held() { g_held_released.store(true); }

PyResult<void> block_sleep_ms(std::uint32_t ms) {
  auto slept = bind::block_on(sleep_work(ms));
  if (!slept) return Err{std::move(slept).error()};
  return std::move(*slept);
}

// A blocking call whose work never ends by itself; the counts tell a test when the work has begun
// and when its frame is gone.
std::atomic<int> g_endless_started{0};
std::atomic<int> g_endless_ended{0};

core::Task<void> endless_work(std::shared_ptr<void> frame_alive) {
  ++g_endless_started;
  co_await core::sleep_for(std::chrono::hours(24));
}

PyResult<void> block_endlessly() {
  std::shared_ptr<void> frame_alive(nullptr, [](void*) { ++g_endless_ended; });
  return bind::block_on(endless_work(std::move(frame_alive)));
}

std::vector<int> endless_counts() { return {g_endless_started.load(), g_endless_ended.load()}; }

constexpr Param MS[] = {{"ms", "int"}};
constexpr Param kMsValue[] = {{"ms", "int"}, {"value", "str"}};
constexpr Param kMsMessage[] = {{"ms", "int"}, {"message", "str"}};
constexpr Signature kSleepMs{"", "sleep_ms", CallKind::Function, MS, "typing.Any"};
constexpr Signature kEchoAfter{"", "echo_after", CallKind::Function, kMsValue, "typing.Any"};
constexpr Signature kFailAfter{"", "fail_after", CallKind::Function, kMsMessage, "typing.Any"};
constexpr Signature kPanicAfter{"", "panic_after", CallKind::Function, kMsMessage, "typing.Any"};
constexpr Signature kSleepsFinished{"", "sleeps_finished", CallKind::Function, {}, "int"};
constexpr Param kValueOnly[] = {{"value", "str"}};
constexpr Signature kHeldUntilReleased{"", "held_until_released", CallKind::Function, kValueOnly, "typing.Any"};
constexpr Signature kReleaseHeld{"", "release_held", CallKind::Function, {}, "None"};
constexpr Signature kBlockSleepMs{"", "block_sleep_ms", CallKind::Function, MS, "None"};
constexpr Signature kBlockEndlessly{"", "block_endlessly", CallKind::Function, {}, "None"};
constexpr Signature kEndlessCounts{"", "endless_counts", CallKind::Function, {}, "builtins.list[int]"};

// --- logging ---

void emit(std::uint8_t level, const std::string& target, const std::string& message) {
  auto lvl = static_cast<log::Level>(level);
  if (log::enabled(lvl, target)) log::write(lvl, target, "kit/testkit.cpp", 1, message);
}

void log_here(std::uint8_t level, std::string target, std::string message) { emit(level, target, message); }

// Logs `count` records from a native thread and waits for it, keeping the interpreter lock: the
// records must not wait for it.
void log_from_thread(std::uint8_t level, std::string target, std::string message, std::uint32_t count) {
  std::thread([&] {
    for (std::uint32_t i = 0; i < count; ++i) emit(level, target, message);
  }).join();
}

// Whether a record would be formatted, asked on this thread or on a native thread without the
// interpreter lock.
bool log_enabled(std::uint8_t level, std::string target, bool on_native_thread) {
  auto lvl = static_cast<log::Level>(level);
  if (!on_native_thread) return log::enabled(lvl, target);
  bool enabled = false;
  std::thread([&] { enabled = log::enabled(lvl, target); }).join();
  return enabled;
}

constexpr Param kLogParams[] = {{"level", "int"}, {"target", "str"}, {"message", "str"}};
constexpr Param kLogEnabledParams[] = {{"level", "int"}, {"target", "str"}, {"on_native_thread", "bool"}};
constexpr Signature kLogEnabled{"", "log_enabled", CallKind::Function, kLogEnabledParams, "bool"};
constexpr Param kLogThreadParams[] = {{"level", "int"}, {"target", "str"}, {"message", "str"}, {"count", "int"}};
constexpr Signature kLogHere{"", "log_here", CallKind::Function, kLogParams, "None"};
constexpr Signature kLogFromThread{"", "log_from_thread", CallKind::Function, kLogThreadParams, "None"};

// --- the lock rule, with a module lock of the kit's own ---

core::Mutex KIT_LOCK{"kit lock"};

// Logs while this thread, which holds the interpreter lock, holds the kit's lock.
void log_under_lock(std::uint8_t level, std::string target, std::string message) {
  std::lock_guard lock(KIT_LOCK);
  emit(level, target, message);
}

// Calls `func` through the gate of native threads while holding the kit's lock: a breach.
void call_under_lock(Object func) {
  std::lock_guard lock(KIT_LOCK);
  bind::with_python([&] { Object::steal(PyObject_CallNoArgs(func.get())); });
}

// The kit's lock, held by a native thread from hold_kit_lock() until release_kit_lock().
struct HeldKitLock {
  std::promise<void> release;
  std::thread holder;
};
std::optional<HeldKitLock> g_held_kit_lock;  // touched under the interpreter lock

void hold_kit_lock() {
  std::promise<void> held;
  HeldKitLock& h = g_held_kit_lock.emplace();
  h.holder = std::thread([&held, released = h.release.get_future()] {
    std::lock_guard lock(KIT_LOCK);
    held.set_value();
    released.wait();
  });
  held.get_future().wait();
}

void release_kit_lock() {
  g_held_kit_lock->release.set_value();
  g_held_kit_lock->holder.join();
  g_held_kit_lock.reset();
}

// Takes and lets go the kit's lock as any call from Python takes a module lock; whether another
// thread held it.
bool take_kit_lock() {
  const bool contended = !KIT_LOCK.try_lock();
  if (contended) KIT_LOCK.lock();
  KIT_LOCK.unlock();
  return contended;
}

// A native thread takes the kit's lock inside the gate, holding the interpreter lock, while
// hold_kit_lock() holds it; this thread lets the holder go only once it has the interpreter lock
// back, which the gate thread gives up only in its wait. Whether the lock was contended.
bool take_held_kit_lock_in_gate() {
  std::promise<void> entered;
  bool contended = false;
  std::thread gate([&] {
    bind::with_python([&] {
      entered.set_value();
      contended = !KIT_LOCK.try_lock();
      if (contended) KIT_LOCK.lock();
      KIT_LOCK.unlock();
    });
  });
  {
    bind::AllowThreads released;
    entered.get_future().wait();
  }
  release_kit_lock();
  bind::AllowThreads released;
  gate.join();
  return contended;
}

constexpr Signature kLogUnderLock{"", "log_under_lock", CallKind::Function, kLogParams, "None"};
constexpr Param kFuncOnly[] = {{"func", "typing.Any"}};
constexpr Signature kCallUnderLock{"", "call_under_lock", CallKind::Function, kFuncOnly, "None"};
constexpr Signature kHoldKitLock{"", "hold_kit_lock", CallKind::Function, {}, "None"};
constexpr Signature kReleaseKitLock{"", "release_kit_lock", CallKind::Function, {}, "None"};
constexpr Signature kTakeKitLock{"", "take_kit_lock", CallKind::Function, {}, "bool"};
constexpr Signature kTakeHeldKitLockInGate{"", "take_held_kit_lock_in_gate", CallKind::Function, {}, "bool"};

// --- callbacks and records, through the module's own conversions ---

constinit const core::Lazy<python::PyCallbackSlot> EEG_CALLBACK{
    [] { return new python::PyCallbackSlot(*new core::CallbackLane(256, nullptr)); }};
std::atomic<python::PyCallbackSlot::Generation> g_eeg_generation{0};

void set_eeg_callback(std::optional<Object> func) { g_eeg_generation = EEG_CALLBACK->set(std::move(func).value_or(Object())); }

constexpr Param kFunc[] = {{"func", "typing.Optional[typing.Any]"}};
constexpr Signature kSetEegCallback{"", "set_eeg_callback", CallKind::Function, kFunc, "None"};

// An EEG batch of `rows` rows of `cols` values (row r, column c holds r * 1000 + c), delivered
// from a native thread as the pipeline delivers it.
void deliver_eeg_batch(std::uint32_t rows, std::uint32_t cols) {
  data::EegBatch batch;
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < cols; ++c) batch.values.push_back(static_cast<float>(r * 1000 + c));
    batch.end_row(4'294'967'295u - r, 0.5 * r);
  }
  bind::AllowThreads released;
  std::thread([&] {
    python::deliver(
        *EEG_CALLBACK, g_eeg_generation.load(), [batch = std::move(batch)] { return bind::tuple_of(python::eeg_batch_dict(batch)); },
        "zento_testkit", "Error calling EEG data callback: {}");
  }).join();
}

constexpr Param kRowsCols[] = {{"rows", "int"}, {"cols", "int"}};
constexpr Signature kDeliverEegBatch{"", "deliver_eeg_batch", CallKind::Function, kRowsCols, "None"};

// --- where callbacks run ---

constinit const core::Lazy<python::PyCallbackSlot> EVENT_CALLBACK{
    [] { return new python::PyCallbackSlot(*new core::CallbackLane(1024, nullptr)); }};
// The generation the events raised from now on belong to, as a hook's forwarder keeps it.
std::atomic<python::PyCallbackSlot::Generation> g_event_generation{0};

void set_event_callback(std::optional<Object> func) {
  g_event_generation = EVENT_CALLBACK->set(std::move(func).value_or(Object()));
}

core::Task<void> raise_events(std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    python::deliver(*EVENT_CALLBACK, g_event_generation.load(), [i] { return bind::tuple_of(bind::to_py(i)); }, "zento_testkit",
                    "Error calling event callback: {}");
  }
  co_return;
}

// Raises `count` events numbered from 0 in a task on a runtime worker thread, as the link
// listeners do, and returns once they are raised; each reaches the event callback as its number.
void raise_events_on_worker(std::uint32_t count) {
  bind::AllowThreads released;
  (void)core::block_on(raise_events(count));
}

constexpr Signature kSetEventCallback{"", "set_event_callback", CallKind::Function, kFunc, "None"};
constexpr Param kCount[] = {{"count", "int"}};
constexpr Signature kRaiseEventsOnWorker{"", "raise_events_on_worker", CallKind::Function, kCount, "None"};

PyResult<Object> make_scan_result(std::string id, std::string name, std::int64_t rssi, bool pairing,
                                  std::uint8_t battery) {
  return bind::new_instance(python::kScanResult,
                            link::ble::ScanResult{std::move(id), std::move(name), static_cast<std::int16_t>(rssi), pairing, battery});
}

constexpr Param kScanResultParams[] = {
    {"id", "str"}, {"name", "str"}, {"rssi", "int"}, {"is_in_pairing_mode", "bool"}, {"battery_level", "int"}};
constexpr Signature kMakeScanResult{"", "make_scan_result", CallKind::Function, kScanResultParams, "ScanResult"};

PyResult<Object> make_mdns_scan_result(std::uint16_t port) {
  return bind::new_instance(python::kMdnsScanResult,
                            link::mdns::MdnsScanResult{"zento-1._tolvane-eeg._tcp.local.", "zento-1.local.", "127.0.0.1", port, "SN1", "Z32"});
}

constexpr Param kPort[] = {{"port", "int"}};
constexpr Signature kMakeMdnsScanResult{"", "make_mdns_scan_result", CallKind::Function, kPort, "MdnsScanResult"};

// --- a class for the borrow rules: methods that call back into Python while they hold a borrow ---

struct Cell {
  std::int64_t value = 0;
};

Cell new_cell() { return Cell{}; }

extern const bind::ClassDecl kCell;
PyResult<Object> make_cell(std::int64_t value) { return bind::new_instance(kCell, Cell{value}); }

std::optional<std::int64_t> value_if_positive(bind::Shared<Cell> self) {
  if (self->value > 0) return self->value;
  return std::nullopt;
}

PyResult<void> call_back(const Object& callback) {
  Object result = Object::steal(PyObject_CallNoArgs(callback.get()));
  if (!result) return Err{PyError::fetch()};
  return {};
}

PyResult<void> mutate(bind::Mut<Cell> self, Object callback) {
  self->value += 1;
  return call_back(callback);
}

PyResult<void> inspect(bind::Shared<Cell>, Object callback) { return call_back(callback); }

std::int64_t get_value(const Cell& cell) { return cell.value; }
PyResult<void> set_value(Cell& cell, std::int64_t value) {
  cell.value = value;
  return {};
}

constexpr Param kCallback[] = {{"callback", "typing.Any"}};
constexpr Signature kCellNew{"Cell", "__new__", CallKind::Constructor, {}};
constexpr Signature kCellMutate{"Cell", "mutate", CallKind::Method, kCallback, "None"};
constexpr Signature kCellInspect{"Cell", "inspect", CallKind::Method, kCallback, "None"};
constexpr Param kCellValue[] = {{"value"}};
// The converter of its result knows only "an object": the text is written here.
constexpr Signature kCellMake{"Cell", "make", CallKind::StaticMethod, kCellValue, "Cell"};
constexpr Signature kCellValueIfPositive{"Cell", "value_if_positive", CallKind::Method, {}};
constexpr bind::FunctionDecl kCellMethods[] = {
    bind::def<kCellMutate, &mutate>(),
    bind::def<kCellInspect, &inspect>(),
    bind::def<kCellMake, &make_cell>(),
    bind::def<kCellValueIfPositive, &value_if_positive>(),
};
constexpr bind::PropertyDecl kCellProperties[] = {{"value", {}, bind::get<&get_value>(), bind::set<&set_value>()}};

constinit const bind::ClassDecl kCell{
    .name = "Cell",
    .module = "_zento_testkit",
    .layout = bind::layout_of<Cell>(),
    .constructor = &kCellNew,
    .construct = bind::constructor<kCellNew, &new_cell>(),
    .methods = kCellMethods,
    .properties = kCellProperties,
};

}  // namespace
}  // namespace zento::testkit

template <>
const zento::python::bind::ClassDecl& zento::python::bind::class_of<zento::testkit::Cell>() {
  return zento::testkit::kCell;
}

namespace zento::testkit {
namespace {

// --- interface records ---

std::int64_t cell_value_or(std::optional<bind::Shared<Cell>> cell, std::int64_t otherwise) {
  return cell ? (*cell)->value : otherwise;
}

constexpr Param kCellValueOrParams[] = {{"cell", {}, "None"}, {"otherwise"}};
constexpr Signature kCellValueOr{"", "cell_value_or", CallKind::Function, kCellValueOrParams};

// "name(a: T, b: T = None) -> R" for a callee, as the type stub writes it.
std::string record_line(const Signature& sig, const bind::TypeTexts& texts) {
  std::string line = sig.display_name() + "(";
  for (std::size_t i = 0; i < sig.params.size(); ++i) {
    if (i > 0) line += ", ";
    line += fmt::format("{}: {}", sig.params[i].name, texts.params[i]);
    if (sig.params[i].optional()) line += fmt::format(" = {}", sig.params[i].default_text);
  }
  return line + ") -> " + texts.returns;
}

// The interface record of a class of this module or of a record class, one line per member.
std::vector<std::string> class_record(const bind::ClassDecl& decl) {
  std::vector<std::string> lines;
  if (decl.constructor != nullptr) lines.push_back(record_line(*decl.constructor, bind::constructor_type_texts(decl)));
  for (const auto& method : decl.methods) lines.push_back(record_line(*method.sig, method.type_texts()));
  for (const auto& property : decl.properties) {
    lines.push_back(fmt::format("{}.{}: {}", decl.name, property.name, property.type_text()));
  }
  return lines;
}

extern const bind::FunctionDecl kFunctions[];
extern const std::size_t kFunctionCount;

PyResult<std::vector<std::string>> interface_record(std::string name) {
  for (const bind::ClassDecl* decl : {&kCell, &python::kScanResult, &python::kMdnsScanResult, &python::kBleDeviceInfo}) {
    if (decl->name == name) return class_record(*decl);
  }
  for (std::size_t i = 0; i < kFunctionCount; ++i) {
    if (kFunctions[i].sig->name == name) return std::vector{record_line(*kFunctions[i].sig, kFunctions[i].type_texts())};
  }
  return Err{PyError::runtime_error("no such class or function: " + name)};
}

constexpr Param kName[] = {{"name"}};
constexpr Signature kInterfaceRecord{"", "interface_record", CallKind::Function, kName};

// --- the test entries of zento_sdk._zento_sdk ---

// The module's C entry point `name`, found in the module the interpreter loaded (extension modules
// are loaded without sharing their symbols, so it is looked up in that very file).
template <class Fn>
PyResult<Fn> module_entry(const char* name) {
  Object module = Object::steal(PyImport_ImportModule("zento_sdk._zento_sdk"));
  if (!module) return Err{PyError::fetch()};
  Object file = Object::steal(PyObject_GetAttrString(module.get(), "__file__"));
  if (!file) return Err{PyError::fetch()};
  auto path = bind::FromPy<std::string>::convert(file.get());
  if (!path) return Err{std::move(path).error()};
  void* handle = ::dlopen(path->c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return Err{PyError::runtime_error("zento_sdk._zento_sdk is not loaded")};
  auto* entry = reinterpret_cast<Fn>(::dlsym(handle, name));
  ::dlclose(handle);  // the interpreter keeps its own reference
  if (entry == nullptr) return Err{PyError::runtime_error(fmt::format("zento_sdk._zento_sdk has no {}", name))};
  return entry;
}

using SetTimeLimits = void (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);

// Each in milliseconds; a zero restores the module's built-in limit.
PyResult<void> set_time_limits(std::uint32_t read_timeout_ms, std::uint32_t write_stall_ms, std::uint32_t dfu_reply_ms,
                               std::uint32_t dfu_reboot_ms, std::uint32_t ble_operation_ms) {
  auto entry = module_entry<SetTimeLimits>("zento_sdk_set_time_limits");
  if (!entry) return Err{std::move(entry).error()};
  (*entry)(read_timeout_ms, write_stall_ms, dfu_reply_ms, dfu_reboot_ms, ble_operation_ms);
  return {};
}

constexpr Param kTimeLimits[] = {{"read_timeout_ms", "int"}, {"write_stall_ms", "int"}, {"dfu_reply_ms", "int"},
                                 {"dfu_reboot_ms", "int"},   {"ble_operation_ms", "int"}};
constexpr Signature kSetTimeLimits{"", "set_time_limits", CallKind::Function, kTimeLimits, "None"};

using ClientLockWaiting = std::int64_t (*)(PyObject*);

// How many calls of a ZentoClient or PyTcpClient wait for its client lock.
PyResult<std::int64_t> client_lock_waiting(Object client) {
  auto entry = module_entry<ClientLockWaiting>("zento_sdk_client_lock_waiting");
  if (!entry) return Err{std::move(entry).error()};
  const std::int64_t waiting = (*entry)(client.get());
  if (waiting < 0) return Err{PyError::type_error("a ZentoClient or PyTcpClient is needed")};
  return waiting;
}

constexpr Param kClient[] = {{"client"}};
constexpr Signature kClientLockWaiting{"", "client_lock_waiting", CallKind::Function, kClient, "int"};

using HoldEdfWriter = void (*)(bool);

// Holds the EDF recording's writer slot (true) until released (false), as a stalled disk would
// hold the recorder inside a record.
PyResult<void> hold_edf_writer(bool hold) {
  auto entry = module_entry<HoldEdfWriter>("zento_sdk_hold_edf_writer");
  if (!entry) return Err{std::move(entry).error()};
  bind::AllowThreads released;
  (*entry)(hold);
  return {};
}

constexpr Param kHold[] = {{"hold", "bool"}};
constexpr Signature kHoldEdfWriter{"", "hold_edf_writer", CallKind::Function, kHold, "None"};

// --- the module ---

constinit const bind::FunctionDecl kFunctions[] = {
    bind::def<kInterfaceRecord, &interface_record>(),
    bind::def<kCellValueOr, &cell_value_or>(),
    bind::def<kTakeU8, &echo<std::uint8_t>>(),
    bind::def<kTakeU16, &echo<std::uint16_t>>(),
    bind::def<kTakeU32, &echo<std::uint32_t>>(),
    bind::def<kTakeU64, &echo<std::uint64_t>>(),
    bind::def<kTakeF64, &echo<double>>(),
    bind::def<kTakeBool, &echo<bool>>(),
    bind::def<kTakeStr, &echo<std::string>>(),
    bind::def<kTakeBytes, &echo<std::vector<std::uint8_t>>>(),
    bind::def<kTakeFloats, &echo<std::vector<double>>>(),
    bind::def<kTakeStrs, &echo<std::vector<std::string>>>(),
    bind::def<kBindProbe, &bind_probe>(),
    bind::def<kNoParams, &no_params>(),
    bind::def<kPanic, &panic>(),
    bind::def<kPanicWithoutMessage, &panic_without_message>(),
    bind::def<kSleepMs, &sleep_ms>(),
    bind::def<kEchoAfter, &echo_after>(),
    bind::def<kFailAfter, &fail_after>(),
    bind::def<kPanicAfter, &panic_after>(),
    bind::def<kSleepsFinished, &sleeps_finished>(),
    bind::def<kHeldUntilReleased, &held_until_released>(),
    bind::def<kReleaseHeld, &release_held>(),
    bind::def<kBlockSleepMs, &block_sleep_ms>(),
    bind::def<kBlockEndlessly, &block_endlessly>(),
    bind::def<kEndlessCounts, &endless_counts>(),
    bind::def<kLogHere, &log_here>(),
    bind::def<kLogFromThread, &log_from_thread>(),
    bind::def<kLogEnabled, &log_enabled>(),
    bind::def<kLogUnderLock, &log_under_lock>(),
    bind::def<kCallUnderLock, &call_under_lock>(),
    bind::def<kHoldKitLock, &hold_kit_lock>(),
    bind::def<kReleaseKitLock, &release_kit_lock>(),
    bind::def<kTakeKitLock, &take_kit_lock>(),
    bind::def<kTakeHeldKitLockInGate, &take_held_kit_lock_in_gate>(),
    bind::def<kSetEegCallback, &set_eeg_callback>(),
    bind::def<kDeliverEegBatch, &deliver_eeg_batch>(),
    bind::def<kSetEventCallback, &set_event_callback>(),
    bind::def<kRaiseEventsOnWorker, &raise_events_on_worker>(),
    bind::def<kMakeScanResult, &make_scan_result>(),
    bind::def<kMakeMdnsScanResult, &make_mdns_scan_result>(),
    bind::def<kSetTimeLimits, &set_time_limits>(),
    bind::def<kClientLockWaiting, &client_lock_waiting>(),
    bind::def<kHoldEdfWriter, &hold_edf_writer>(),
};

constinit const std::size_t kFunctionCount = std::size(kFunctions);

std::vector<bind::ModuleItem> items() {
  std::vector<bind::ModuleItem> out{kCell};
  for (const auto& f : kFunctions) out.emplace_back(f);
  return out;
}

int exec_module(PyObject* module) {
  bind::GilScope scope;
  return bind::guard<int>(-1, [&] {
    if (auto installed = bind::install_log_bridge(); !installed) throw bind::Panic(installed.error());
    auto registered = bind::register_items(module, items());
    if (registered) registered = bind::register_exit_hook();
    if (registered) return 0;
    std::move(registered).error().restore();
    return -1;
  });
}

PyModuleDef_Slot SLOTS[] = {{Py_mod_exec, reinterpret_cast<void*>(&exec_module)}, {0, nullptr}};
PyModuleDef DEF = {PyModuleDef_HEAD_INIT, "_zento_testkit", "", 0, nullptr, SLOTS, nullptr, nullptr, nullptr};

}  // namespace

}  // namespace zento::testkit

PyMODINIT_FUNC PyInit__zento_testkit() { return PyModuleDef_Init(&zento::testkit::DEF); }

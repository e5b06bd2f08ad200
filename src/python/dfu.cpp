#include "python/dfu.h"

#include "client/firmware_update/ble_dfu.h"
#include "client/firmware_update/dfu_deadlines.h"
#include "client/firmware_update/dfu_events.h"
#include "client/firmware_update/tcp_dfu.h"
#include "core/log_targets.h"
#include "python/bind/asyncio_bridge.h"
#include "python/bind/entry.h"
#include "python/callback_delivery.h"
#include "python/callback_lanes.h"
#include "python/client/zento_client.h"
#include "python/hooked_callback.h"
#include "python/type_texts.h"

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <string_view>

namespace zento::python {

constinit const core::Lazy<PyCallbackSlot> PY_DFU_STATE_CALLBACK{[] { return new PyCallbackSlot(*DFU_LANE); }};
constinit const core::Lazy<PyCallbackSlot> PY_DFU_PROGRESS_CALLBACK{[] { return new PyCallbackSlot(*DFU_LANE); }};

namespace {

using bind::Object;
using bind::PyResult;
using dfu::DfuProgress;
using dfu::DfuState;

// The names Python programs know the states by.
std::string_view python_state_name(DfuState state) {
  switch (state) {
    case DfuState::Success: return "Completed";
    case DfuState::Error: return "Error";
    case DfuState::Starting: return "Starting";
    case DfuState::Transferring: return "Transferring";
    case DfuState::TransferFinished: return "TransferFinished";
    case DfuState::Rebooting: return "Rebooting";
    case DfuState::Idle: break;
  }
  return "Idle";
}

using Generation = PyCallbackSlot::Generation;

// A progress callable slower than the reports must not fill the lane that the state changes share
// with them (they would be dropped) nor make them wait behind every report. From kMergeFrom
// progress deliveries waiting on, a report merges into the latest one queued, which then delivers
// the latest values raised before the next state change: the reports in between are lost, the lane
// holds at most kMergeFrom progress deliveries plus one per state change, and no report is
// delivered after the state that followed it.
constexpr std::size_t kMergeFrom = 64;

std::atomic<std::size_t> g_progress_waiting{0};  // progress deliveries queued or running

struct QueuedProgress {
  QueuedProgress(Generation generation, DfuProgress progress) : generation(generation), latest(progress) {
    g_progress_waiting.fetch_add(1, std::memory_order_relaxed);
  }
  ~QueuedProgress() { g_progress_waiting.fetch_sub(1, std::memory_order_relaxed); }
  QueuedProgress(const QueuedProgress&) = delete;
  QueuedProgress& operator=(const QueuedProgress&) = delete;

  const Generation generation;
  DfuProgress latest;  // guarded by g_progress_mutex
};

// The latest progress delivery queued, into which later reports may merge until a state change
// closes it or its turn comes. The update raises its reports on one thread at a time. A plain
// mutex outside the lock rule: each side holds it for a few instructions and waits for nothing
// meanwhile, so the delivery may take it while it holds the interpreter lock.
std::mutex g_progress_mutex;
std::shared_ptr<QueuedProgress> g_open_progress;  // guarded by g_progress_mutex

void close_progress(const QueuedProgress* queued) {
  std::shared_ptr<QueuedProgress> closed;  // released after the lock is let go
  std::lock_guard lock(g_progress_mutex);
  if (queued == nullptr || g_open_progress.get() == queued) closed = std::move(g_open_progress);
}

void forward_dfu_state(Generation generation, DfuState state) {
  close_progress(nullptr);  // a report after this state is delivered after it
  deliver(
      *PY_DFU_STATE_CALLBACK, generation, [name = python_state_name(state)] { return bind::tuple_of(bind::to_py(std::string(name))); },
      log::targets::kPyDfu, "DFU state callback error: {}");
}

void forward_dfu_progress(Generation generation, DfuProgress progress) {
  auto queued = std::make_shared<QueuedProgress>(generation, progress);
  std::shared_ptr<QueuedProgress> replaced;  // released after the lock is let go
  {
    std::lock_guard lock(g_progress_mutex);
    // The new delivery counts itself among those waiting.
    if (g_open_progress && g_open_progress->generation == generation &&
        g_progress_waiting.load(std::memory_order_relaxed) > kMergeFrom) {
      g_open_progress->latest = progress;
      return;
    }
    replaced = std::exchange(g_open_progress, queued);
  }
  const bool posted = deliver(
      *PY_DFU_PROGRESS_CALLBACK, generation,
      [queued] {
        DfuProgress latest;
        std::shared_ptr<QueuedProgress> taken;
        {
          std::lock_guard lock(g_progress_mutex);
          latest = queued->latest;
          if (g_open_progress == queued) taken = std::move(g_open_progress);  // later reports queue anew
        }
        return bind::tuple_of(bind::to_py(static_cast<double>(latest.pct)), bind::to_py(latest.uploaded),
                              bind::to_py(latest.total));
      },
      log::targets::kPyDfu, "DFU progress callback error: {}");
  if (!posted) close_progress(queued.get());
}

void set_dfu_state_py_callback(std::optional<Object> func) {
  store_and_install(*PY_DFU_STATE_CALLBACK, *dfu::DFU_STATE_CALLBACK, std::move(func).value_or(Object()),
                    [](Generation g) { return [g](DfuState state) { forward_dfu_state(g, state); }; });
}

void set_dfu_progress_py_callback(std::optional<Object> func) {
  store_and_install(*PY_DFU_PROGRESS_CALLBACK, *dfu::DFU_PROGRESS_CALLBACK, std::move(func).value_or(Object()),
                    [](Generation g) { return [g](DfuProgress progress) { forward_dfu_progress(g, progress); }; });
}

// The failure of a start, as the RuntimeError text "{prefix}: {failure}".
core::Task<PyResult<void>> raising(core::Task<Result<void, std::string>> start, std::string_view prefix) {
  auto started = co_await std::move(start);
  if (!started) co_return Err{bind::PyError::runtime_error(fmt::format("{}: {}", prefix, started.error()))};
  co_return PyResult<void>();
}

PyResult<Object> tcp_start_dfu(bind::Shared<ZentoClient> client, std::string ota_path) {
  return bind::future_from(
      raising(dfu::tcp_start_dfu(client->handle.client, std::move(ota_path), dfu::dfu_deadlines()), "DFU failed"));
}

// The two texts of a BLE update's failure: the image could not be loaded, or the update failed.
core::Task<PyResult<void>> raising_ble(core::Task<Result<void, dfu::BleDfuFailure>> update) {
  auto done = co_await std::move(update);
  if (done) co_return PyResult<void>();
  const bool loading = done.error().stage == dfu::BleDfuFailure::Stage::LoadingImage;
  co_return Err{bind::PyError::runtime_error(
      fmt::format("{}: {}", loading ? "Failed to load OTA file" : "BLE DFU failed", done.error().text))};
}

PyResult<Object> ble_start_dfu(std::string device_id, std::string ota_path) {
  return bind::future_from(
      raising_ble(dfu::ble_start_dfu(std::move(device_id), std::move(ota_path), dfu::dfu_deadlines())));
}

// func(state_name), func(percent, uploaded, total)
constexpr bind::Param kStateParams[] = {{"func", type_texts::kDfuStateCallback}};
constexpr bind::Param kProgressParams[] = {{"func", "typing.Optional[typing.Callable[[float, int, int], object]]"}};
constexpr bind::Param kTcpParams[] = {{"client"}, {"ota_path"}};
constexpr bind::Param kBleParams[] = {{"device_id"}, {"ota_path"}};

constexpr bind::Signature kSetDfuStatePyCallbackSig{
    "", "set_dfu_state_py_callback", bind::CallKind::Function, kStateParams, {},
    "Register a Python callback for DFU state changes.\n\n"
    "Callback signature: ``fn(state: str)``\n"
    "where state is one of: \"Idle\", \"Starting\", \"Transferring\",\n"
    "\"TransferFinished\", \"Rebooting\", \"Completed\", \"Error\""};
constexpr bind::Signature kSetDfuProgressPyCallbackSig{
    "", "set_dfu_progress_py_callback", bind::CallKind::Function, kProgressParams, {},
    "Register a Python callback for DFU transfer progress.\n\n"
    "Callback signature: ``fn(pct: float, uploaded: int, total: int)``"};
constexpr bind::Signature kTcpStartDfuSig{
    "", "tcp_start_dfu", bind::CallKind::Function, kTcpParams, type_texts::kFutureOfUnit,
    "Start a TCP (WiFi) DFU update using an existing ZentoClient connection.\n\n"
    "Args:\n"
    "    client: An ``ZentoClient`` already connected to the device.\n"
    "    ota_path: Path to the ``.ota`` firmware binary file.\n\n"
    "The function returns as soon as the transfer is kicked off; state/progress\n"
    "are delivered via the callbacks registered with\n"
    "``set_dfu_state_py_callback`` / ``set_dfu_progress_py_callback``."};

constexpr bind::Signature kBleStartDfuSig{
    "", "ble_start_dfu", bind::CallKind::Function, kBleParams, type_texts::kFutureOfUnit,
    "Start a BLE DFU update using an existing BLE connection.\n\n"
    "Args:\n"
    "    device_id: The BLE peripheral ID string (from scan results).\n"
    "    ota_path: Path to the ``.ota`` firmware binary file.\n\n"
    "The caller must have already called ``await sdk.ble_connect(device_id)``\n"
    "(i.e., the launcher already has a connection). This function reuses that\n"
    "connection for the firmware transfer; the device reboots afterwards."};

}  // namespace

constinit const bind::FunctionDecl kSetDfuStatePyCallback =
    bind::def<kSetDfuStatePyCallbackSig, &set_dfu_state_py_callback>();
constinit const bind::FunctionDecl kSetDfuProgressPyCallback =
    bind::def<kSetDfuProgressPyCallbackSig, &set_dfu_progress_py_callback>();
constinit const bind::FunctionDecl kTcpStartDfu = bind::def<kTcpStartDfuSig, &tcp_start_dfu>();
constinit const bind::FunctionDecl kBleStartDfu = bind::def<kBleStartDfuSig, &ble_start_dfu>();

}  // namespace zento::python

#include "link/ble/central_adapter.h"

#include "core/lazy.h"
#include "core/log.h"
#include "core/mutex.h"
#include "link/ble/ble_deadline.h"
#include "link/ble/ble_log.h"
#include "link/ble/installed_central.h"

#include <mutex>

namespace zento::link::ble {

namespace {

struct CentralAdapter {
  core::Mutex mutex{"BLE central adapter"};
  std::shared_ptr<Adapter> adapter;
  core::JoinHandle<void> listener;
};

// Never destroyed: the adapter's backend threads may run while the process exits.
constinit const core::Lazy<CentralAdapter> CENTRAL_ADAPTER{[] { return new CentralAdapter(); }};

// Adapter descriptions only feed the log: a failure to get one costs a warning, not the adapter.
core::Task<void> log_adapter_info(Adapter& adapter, log::Level level, std::string_view text) {
  if (!log::enabled(level, kBleLogTarget)) co_return;
  auto info = co_await within(operation_deadline(), adapter.info());
  if (!info) {
    ZLOG_WARN(kBleLogTarget, "Failed to get adapter information: {}", info.error().message);
    co_return;
  }
  ZLOG(level, kBleLogTarget, fmt::runtime(text), *info);
}

}  // namespace

core::Task<BleResult<void>> ble_init_adapter() {
  std::shared_ptr<Central> central = open_central();
  auto adapters = co_await within(operation_deadline(), central->adapters());
  if (!adapters) co_return Err{adapters.error()};
  if (adapters->empty()) co_return Err{BleError{"No Bluetooth adapters found."}};
  std::shared_ptr<Adapter> first = adapters->front();
  co_await log_adapter_info(*first, log::Level::Info, "Using adapter: {}");
  for (std::size_t i = 1; i < adapters->size(); ++i) co_await log_adapter_info(*(*adapters)[i], log::Level::Debug, "Other adapter: {}");

  std::lock_guard lock(CENTRAL_ADAPTER->mutex);
  CENTRAL_ADAPTER->adapter = first;
  ZLOG_INFO(kBleLogTarget, "Central adapter initialized.");
  // One listener: the one of an adapter stored before would report every event a second time.
  CENTRAL_ADAPTER->listener.abort();
  CENTRAL_ADAPTER->listener = core::spawn(central_event_listener(first));
  co_return BleResult<void>{};
}

core::Task<void> init_adapter() {
  auto initialized = co_await ble_init_adapter();
  if (!initialized) ZLOG_ERROR(kBleLogTarget, "Failed to initialize adapter: {}", initialized.error().message);
}

std::shared_ptr<Adapter> get_central_adapter() {
  std::lock_guard lock(CENTRAL_ADAPTER->mutex);
  return CENTRAL_ADAPTER->adapter;
}

}  // namespace zento::link::ble

namespace zento::link::ble {

void reset_central_adapter() {
  std::lock_guard lock(CENTRAL_ADAPTER->mutex);
  CENTRAL_ADAPTER->listener.abort();
  CENTRAL_ADAPTER->listener = {};
  CENTRAL_ADAPTER->adapter.reset();
}

}  // namespace zento::link::ble

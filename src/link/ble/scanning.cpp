#include "link/ble/scanning.h"

#include "core/log.h"
#include "core/log_format.h"
#include "core/task.h"
#include "link/ble/ble_deadline.h"
#include "link/ble/ble_log.h"
#include "link/ble/central_adapter.h"
#include "link/ble/discovery_callbacks.h"

#include <atomic>

namespace zento::link::ble {

namespace {

std::atomic<bool> BLE_SCANNING{false};

std::vector<std::string> uuid_texts(const std::vector<core::Uuid>& uuids) {
  std::vector<std::string> texts;
  for (const auto& u : uuids) texts.push_back(u.to_string());
  return texts;
}

}  // namespace

core::Task<BleResult<void>> start_scan_with_uuids(std::vector<core::Uuid> service_filter) {
  ZLOG_INFO(kBleLogTarget, "start_scan_with_uuids: {}", log::list(std::span<const std::string>(uuid_texts(service_filter))));
  // Claimed in one step: two callers cannot both start a scan.
  bool idle = false;
  if (!BLE_SCANNING.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) co_return Err{BleError{"Scan already running."}};
  std::shared_ptr<Adapter> adapter = get_central_adapter();
  BleResult<void> started = adapter ? co_await within(operation_deadline(), adapter->start_scan(std::move(service_filter)))
                                    : BleResult<void>(Err{BleError{"BLE adapter not initialized. Call ble_init_adapter() first."}});
  if (!started) {
    // The program learns of a scan that did not start from this record only.
    ZLOG_WARN(kBleLogTarget, "Failed to start scan: {}", started.error().message);
    BLE_SCANNING.store(false, std::memory_order_release);
  }
  co_return started;
}

core::Task<void> stop_scan() {
  ZLOG_INFO(kBleLogTarget, "stop_scan");
  SCAN_RESULT_CALLBACK->clear();
  DEVICE_DISCOVERED_CALLBACK->clear();
  if (!BLE_SCANNING.load(std::memory_order_acquire)) co_return;
  if (std::shared_ptr<Adapter> adapter = get_central_adapter()) {
    // A scan the central failed to stop is over for the host all the same.
    (void)co_await within(operation_deadline(), adapter->stop_scan());
  }
  BLE_SCANNING.store(false, std::memory_order_release);
}

bool scanning() { return BLE_SCANNING.load(std::memory_order_acquire); }

void scan_ended_by_adapter() { BLE_SCANNING.store(false, std::memory_order_release); }

}  // namespace zento::link::ble

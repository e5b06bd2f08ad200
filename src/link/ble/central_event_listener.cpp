// The central event listener: one event at a time, in arrival order, each handled to the end
// (lookups and callbacks included) before the next is taken.
#include "core/log.h"
#include "core/log_format.h"
#include "link/ble/ble_callbacks.h"
#include "link/ble/ble_deadline.h"
#include "link/ble/ble_log.h"
#include "link/ble/central_adapter.h"
#include "link/ble/discovery_callbacks.h"
#include "link/ble/peripheral_link.h"
#include "link/ble/scan_report.h"
#include "link/ble/scanning.h"
#include "link/ble/uuid_text.h"

namespace zento::link::ble {

namespace {

using Kind = CentralEvent::Kind;

std::string manufacturer_data_text(const std::map<std::uint16_t, Bytes>& data) {
  std::string out = "{";
  for (const auto& [key, bytes] : data) {
    if (out.size() > 1) out += ", ";
    out += fmt::format("{}: {}", key, log::decimal(bytes));
  }
  return out + "}";
}

std::string service_data_text(const std::map<std::string, Bytes>& data) {
  std::string out = "{";
  for (const auto& [uuid, bytes] : data) {
    if (out.size() > 1) out += ", ";
    out += fmt::format("{}: {}", uuid, log::decimal(bytes));
  }
  return out + "}";
}

// The properties of a peripheral the adapter knows, or nothing when the lookup or the read fails
// or the central has no record (the event is then dropped).
core::Task<std::optional<PeripheralProperties>> known_properties(Adapter& adapter, const core::Uuid& id) {
  auto peripheral = co_await within(operation_deadline(), adapter.peripheral(id));
  if (!peripheral) co_return std::nullopt;
  auto properties = co_await within(operation_deadline(), (*peripheral)->properties());
  if (!properties) co_return std::nullopt;
  co_return std::move(*properties);
}

core::Task<void> handle_event(Adapter& adapter, const CentralEvent& event) {
  const std::string id = event.peripheral.to_string();
  switch (event.kind) {
    case Kind::DeviceDiscovered: {
      ZLOG_TRACE(kBleLogTarget, "DeviceDiscovered: {}", id);
      if (!scanning()) break;
      // A device without a record of its advertisement cannot be described: it is not reported.
      auto properties = co_await known_properties(adapter, event.peripheral);
      if (!properties) break;
      (*DEVICE_DISCOVERED_CALLBACK)(discovered_device_report(event.peripheral, *properties));
      break;
    }
    case Kind::DeviceUpdated: ZLOG_TRACE(kBleLogTarget, "DeviceUpdated: {}", id); break;
    case Kind::DeviceConnected: ZLOG_INFO(kBleLogTarget, "DeviceConnected: {}", id); break;
    case Kind::DeviceDisconnected:
      ZLOG_INFO(kBleLogTarget, "DeviceDisconnected: {}", id);
      peripheral_link(event.peripheral).report(ConnectionState::Disconnected);
      break;
    case Kind::ServicesModified: break;
    case Kind::ManufacturerData: {
      ZLOG_DEBUG(kBleLogTarget, "ManufacturerDataAdvertisement: {}, {}", id, manufacturer_data_text(event.manufacturer_data));
      if (!scanning()) break;
      ZLOG_TRACE(kBleLogTarget, "ManufacturerDataAdvertisement: {}, {}", id, manufacturer_data_text(event.manufacturer_data));
      auto properties = co_await known_properties(adapter, event.peripheral);
      if (!properties) break;
      (*SCAN_RESULT_CALLBACK)(manufacturer_data_report(event.peripheral, *properties, event.manufacturer_data));
      break;
    }
    case Kind::ServiceData:
      ZLOG_TRACE(kBleLogTarget, "ServiceDataAdvertisement: {}, {}", id, service_data_text(event.service_data));
      break;
    case Kind::Services: {
      std::vector<std::string> texts;
      for (const auto& u : event.services) texts.push_back(short_form(u));
      ZLOG_TRACE(kBleLogTarget, "ServicesAdvertisement: {}, {}", id, log::list(std::span<const std::string>(texts)));
      break;
    }
    case Kind::RssiUpdate: break;
    case Kind::StateUpdate:
      ZLOG_INFO(kBleLogTarget, "Central StateUpdate: {}", value_name(event.state));
      // An adapter that powers off ends its discovery (BlueZ does), so a scan started after it
      // is back must ask for one again.
      if (event.state == CentralAdapterState::PoweredOff) scan_ended_by_adapter();
      run_adapter_state_callback(event.state);
      break;
  }
}

}  // namespace

core::Task<void> central_event_listener(std::shared_ptr<Adapter> adapter) {
  ZLOG_INFO(kBleLogTarget, "Starting central event listener...");
  ZLOG_INFO(kBleLogTarget, "Initializing central event listener...");
  auto events = co_await within(operation_deadline(), adapter->events());
  if (!events) {
    ZLOG_WARN(kBleLogTarget, "Failed to initialize event listener: {}", events.error().message);
    co_return;
  }
  ZLOG_INFO(kBleLogTarget, "central.events listener started.");
  while (std::optional<CentralEvent> event = co_await events->recv()) co_await handle_event(*adapter, *event);
  // The central went away, and the adapter's discovery with it.
  scan_ended_by_adapter();
  ZLOG_INFO(kBleLogTarget, "central.events stopped.");
}

}  // namespace zento::link::ble

#include "python/callback_lanes.h"

#include "core/log_targets.h"
#include "core/log_throttle.h"

#include <string_view>

namespace zento::python {

namespace {

// The IMU and message callbacks keep the words of the dispatchers whose queues they replace.
template <const std::string_view& kName>
void warn_dispatcher_full() {
  static log::Throttle& throttle = *new log::Throttle();  // never destroyed: drops may come at exit
  ZLOG_WARN_LIMITED(throttle, log::targets::kCallbackDispatcher,
                    "⚠️  {} callback dispatcher is full (lagging callback). Dropping sample to prevent memory overflow!", kName);
}

template <const std::string_view& kName>
void warn_lane_full() {
  static log::Throttle& throttle = *new log::Throttle();  // never destroyed: drops may come at exit
  ZLOG_WARN_LIMITED(throttle, log::targets::kPyCallback,
                    "⚠️  {} callback is lagging: dropping an event to prevent memory overflow!", kName);
}

// Its number is the batches lost since the last notice written: a notice held back adds its batch
// to the next one, or to the one written once its period is over.
void warn_eeg_lag() {
  static log::Throttle& throttle = *new log::Throttle();  // never destroyed: drops may come at exit
  ZLOG_COUNTED_LIMITED(throttle, log::Level::Warn, log::targets::kData,
                       "AFE/EEG user callback worker lagged by {} batches", 1);
}

constexpr std::string_view kImu = "IMU";
constexpr std::string_view kMessage = "message";
constexpr std::string_view kImpedance = "Impedance";
constexpr std::string_view kAdapterState = "Adapter state";
constexpr std::string_view kDiscovered = "Device discovered";
constexpr std::string_view kScanResult = "Scan result";
constexpr std::string_view kConnectionState = "Connection state";
constexpr std::string_view kReceivedData = "Received data";
constexpr std::string_view kBatteryLevel = "Battery level";
constexpr std::string_view kDeviceInfo = "Device info";
constexpr std::string_view kMdns = "mDNS";
constexpr std::string_view kDfu = "DFU";

}  // namespace

constinit const core::Lazy<core::CallbackLane> EEG_LANE{[] { return new core::CallbackLane(256, &warn_eeg_lag); }};
constinit const core::Lazy<core::CallbackLane> IMU_LANE{
    [] { return new core::CallbackLane(1024, &warn_dispatcher_full<kImu>); }};
constinit const core::Lazy<core::CallbackLane> MESSAGE_LANE{
    [] { return new core::CallbackLane(1024, &warn_dispatcher_full<kMessage>); }};
constinit const core::Lazy<core::CallbackLane> IMPEDANCE_LANE{
    [] { return new core::CallbackLane(256, &warn_lane_full<kImpedance>); }};
constinit const core::Lazy<core::CallbackLane> ADAPTER_STATE_LANE{
    [] { return new core::CallbackLane(256, &warn_lane_full<kAdapterState>); }};
constinit const core::Lazy<core::CallbackLane> DISCOVERED_LANE{
    [] { return new core::CallbackLane(1024, &warn_lane_full<kDiscovered>); }};
constinit const core::Lazy<core::CallbackLane> SCAN_RESULT_LANE{
    [] { return new core::CallbackLane(1024, &warn_lane_full<kScanResult>); }};
constinit const core::Lazy<core::CallbackLane> CONNECTION_STATE_LANE{
    [] { return new core::CallbackLane(256, &warn_lane_full<kConnectionState>); }};
constinit const core::Lazy<core::CallbackLane> RECEIVED_DATA_LANE{
    [] { return new core::CallbackLane(256, &warn_lane_full<kReceivedData>); }};
constinit const core::Lazy<core::CallbackLane> BATTERY_LEVEL_LANE{
    [] { return new core::CallbackLane(256, &warn_lane_full<kBatteryLevel>); }};
constinit const core::Lazy<core::CallbackLane> DEVICE_INFO_LANE{
    [] { return new core::CallbackLane(256, &warn_lane_full<kDeviceInfo>); }};
constinit const core::Lazy<core::CallbackLane> MDNS_LANE{[] { return new core::CallbackLane(256, &warn_lane_full<kMdns>); }};
constinit const core::Lazy<core::CallbackLane> DFU_LANE{[] { return new core::CallbackLane(1024, &warn_lane_full<kDfu>); }};

}  // namespace zento::python

/*
 * Declares the three discovery record classes as property tables over the link layer's structs.
 * Each Python attribute reads one field through bind::get_field. None of the classes declares a
 * constructor, so objects come from bind::new_instance, as the mDNS result delivery does, rather
 * than from Python calls.
 */
#include "python/records.h"

#include "python/bind/entry.h"

namespace zento::python {

namespace {

using link::ble::BLEDeviceInfo;
using link::mdns::MdnsScanResult;
using link::ble::ScanResult;

// The names listed here are the Python attribute names. Each one maps to the ScanResult field of
// the same name.
constexpr bind::PropertyDecl kScanResultProperties[] = {
    {"id", {}, bind::get_field<&ScanResult::id>()},
    {"name", {}, bind::get_field<&ScanResult::name>()},
    {"rssi", {}, bind::get_field<&ScanResult::rssi>()},
    {"is_in_pairing_mode", {}, bind::get_field<&ScanResult::is_in_pairing_mode>()},
    {"battery_level", {}, bind::get_field<&ScanResult::battery_level>()},
};

constexpr bind::PropertyDecl kBleDeviceInfoProperties[] = {
    {"manufacturer", {}, bind::get_field<&BLEDeviceInfo::manufacturer>()},
    {"model", {}, bind::get_field<&BLEDeviceInfo::model>()},
    {"serial", {}, bind::get_field<&BLEDeviceInfo::serial>()},
    {"hardware", {}, bind::get_field<&BLEDeviceInfo::hardware>()},
    {"firmware", {}, bind::get_field<&BLEDeviceInfo::firmware>()},
};

// This is the record handed to the mdns_start_scan_multi callable, wrapped as a one-element
// argument tuple.
constexpr bind::PropertyDecl kMdnsScanResultProperties[] = {
    {"fullname", {}, bind::get_field<&MdnsScanResult::fullname>()},
    {"hostname", {}, bind::get_field<&MdnsScanResult::hostname>()},
    {"addr", {}, bind::get_field<&MdnsScanResult::addr>()},
    {"port", {}, bind::get_field<&MdnsScanResult::port>()},
    {"sn", {}, bind::get_field<&MdnsScanResult::sn>()},
    {"model", {}, bind::get_field<&MdnsScanResult::model>()},
};

}  // namespace

// Only a layout and properties are given, with no constructor or methods. The three records are
// declared under bind::kBuiltins, unlike the module's parser and zero-phase filter classes.
constinit const bind::ClassDecl kScanResult{
    .name = "ScanResult",
    .module = bind::kBuiltins,
    .layout = bind::layout_of<ScanResult, bind::InForkedChild::Works>(),
    .properties = kScanResultProperties,
};

constinit const bind::ClassDecl kBleDeviceInfo{
    .name = "BLEDeviceInfo",
    .module = bind::kBuiltins,
    .layout = bind::layout_of<BLEDeviceInfo, bind::InForkedChild::Works>(),
    .properties = kBleDeviceInfoProperties,
};

constinit const bind::ClassDecl kMdnsScanResult{
    .name = "MdnsScanResult",
    .module = bind::kBuiltins,
    .layout = bind::layout_of<MdnsScanResult, bind::InForkedChild::Works>(),
    .properties = kMdnsScanResultProperties,
};

}  // namespace zento::python

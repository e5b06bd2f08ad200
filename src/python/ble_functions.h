// The BLE module functions: the adapter, scanning, connecting and disconnecting, the seven
// callback setters, and the five commands to the headset's BLE module. Each converts its
// arguments and calls the link (the commands: the client); what happens is reported through the
// callbacks and the log.
#pragma once

#include "python/bind/entry.h"

namespace zento::python {

extern const bind::FunctionDecl kInitAdapter;
extern const bind::FunctionDecl kBleStartScan;
extern const bind::FunctionDecl kBleStopScan;
extern const bind::FunctionDecl kBleConnect;
extern const bind::FunctionDecl kBleDisconnect;

extern const bind::FunctionDecl kSetAdapterStateCallback;
extern const bind::FunctionDecl kSetDeviceDiscoveredCallback;
extern const bind::FunctionDecl kSetScanResultCallback;
extern const bind::FunctionDecl kSetConnectionStateCallback;
extern const bind::FunctionDecl kSetReceivedDataCallback;
extern const bind::FunctionDecl kSetBatteryLevelCallback;
extern const bind::FunctionDecl kSetDeviceInfoCallback;

extern const bind::FunctionDecl kGetBleDeviceInfo;
extern const bind::FunctionDecl kGetWifiConfig;
extern const bind::FunctionDecl kGetWifiStatus;
extern const bind::FunctionDecl kSetBleDeviceInfo;
extern const bind::FunctionDecl kSetWifiConfig;

}  // namespace zento::python

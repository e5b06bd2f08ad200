// The messages to the headset's BLE module: its Device Information and the Wi-Fi configuration and
// status. Each builder draws the message's id from MSG_ID_COUNTER when it is called.
#pragma once

#include "proto/generated/zento_proto.pb.h"

#include <cstdint>
#include <string>

namespace zento::client {

zento_proto::AppBle ble_device_info_req();
zento_proto::AppBle wifi_config_req();
zento_proto::AppBle wifi_status_req();
zento_proto::AppBle ble_device_info(const std::string& model, const std::string& sn);
// `enable` sets the 40 MHz band; `security` is a protocol number (WpaSecurity), copied unchanged.
zento_proto::AppBle wifi_config(bool enable, std::uint8_t security, const std::string& ssid,
                                const std::string& password);

}  // namespace zento::client

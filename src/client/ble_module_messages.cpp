/*
 * Builds the AppBle messages for the BLE module. Each builder starts from app_ble_with_next_id and
 * sets either one request flag or one payload. The three request builders differ only in which
 * BoolValue they set true.
 */
#include "client/ble_module_messages.h"

#include "proto/stamped_messages.h"

namespace zento::client {

using proto::app_ble_with_next_id;

zento_proto::AppBle ble_device_info_req() {
  auto message = app_ble_with_next_id();
  message.mutable_device_info_req()->set_value(true);
  return message;
}

zento_proto::AppBle wifi_config_req() {
  auto message = app_ble_with_next_id();
  message.mutable_wifi_config_req()->set_value(true);
  return message;
}

zento_proto::AppBle wifi_status_req() {
  auto message = app_ble_with_next_id();
  message.mutable_wifi_status_req()->set_value(true);
  return message;
}

zento_proto::AppBle ble_device_info(const std::string& model, const std::string& sn) {
  auto message = app_ble_with_next_id();
  // Model and serial number are copied into the device_info payload as given.
  message.mutable_device_info()->set_model(model);
  message.mutable_device_info()->set_sn(sn);
  return message;
}

zento_proto::AppBle wifi_config(bool enable, std::uint8_t security, const std::string& ssid,
                                const std::string& password) {
  auto message = app_ble_with_next_id();
  zento_proto::WiFiConfig* wifi = message.mutable_wifi_config();
  // band_40mhz holds a number rather than a bool, so enable becomes 1 or 0.
  wifi->mutable_band_40mhz()->set_value(enable ? 1 : 0);
  // security is cast unchanged to WpaSecurity; ssid and password go into the same wpa_config.
  wifi->mutable_wpa_config()->set_security(static_cast<zento_proto::WpaSecurity>(security));
  wifi->mutable_wpa_config()->set_ssid(ssid);
  wifi->mutable_wpa_config()->set_password(password);
  return message;
}

}  // namespace zento::client

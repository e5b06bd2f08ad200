// Every log target of the module in one table. A target names the source module of a record;
// with "::" replaced by "." it is the name of the Python logger that receives it, so these texts
// are part of the module's interface and change only deliberately.
#pragma once

#include <string_view>

namespace zento::log::targets {

// core
inline constexpr std::string_view kRuntime = "tv_ble_core::runtime";
// proto
inline constexpr std::string_view kMsgParser = "zento_sdk::proto::msg_parser";
inline constexpr std::string_view kMsgBuilder = "zento_sdk::proto::msg_builder";
inline constexpr std::string_view kZentoMsgBuilder = "zento_sdk::proto::zento::msg_builder";
inline constexpr std::string_view kZentoMsgEncoder = "zento_sdk::proto::zento::msg_builder::zento_msg_builder";
inline constexpr std::string_view kProtoEnums = "zento_sdk::proto::enums";
inline constexpr std::string_view kCallbackDispatcher = "zento_sdk::utils::callback_dispatcher";
// data
inline constexpr std::string_view kData = "zento_sdk::zento::data";
inline constexpr std::string_view kAfeHandler = "zento_sdk::data_handler::afe_handler";
inline constexpr std::string_view kLsl = "zento_sdk::lsl";
// edf
inline constexpr std::string_view kEdf = "zento_sdk::edf";
inline constexpr std::string_view kEdfWriter = "zento_sdk::edf::writer";
// link
inline constexpr std::string_view kTcpClient = "zento_sdk::utils::tcp_client";
inline constexpr std::string_view kBleCallbacks = "tv_ble_core::callbacks";
inline constexpr std::string_view kMdns = "zento_sdk::utils::mdns";
inline constexpr std::string_view kDfuManager = "zento_sdk::dfu::dfu_manager";
inline constexpr std::string_view kDfuModel = "zento_sdk::dfu::model";
inline constexpr std::string_view kBleLib = "zento_sdk::ble::lib";
// python
inline constexpr std::string_view kPyMod = "zento_sdk::python::py_mod";
inline constexpr std::string_view kPyTcpClient = "zento_sdk::python::py_tcp_client";
inline constexpr std::string_view kPyCallback = "zento_sdk::python::callback";
inline constexpr std::string_view kPyModZento = "zento_sdk::python::zento::py_mod_zento";
inline constexpr std::string_view kPyZentoTcpClient = "zento_sdk::python::zento::py_tcp_client";
inline constexpr std::string_view kPyDfu = "zento_sdk::python::dfu::py_mod_dfu";
inline constexpr std::string_view kLogBridge = "zento_sdk::python::log_bridge";
inline constexpr std::string_view kPyBle = "zento_sdk::python::ble::py_mod_ble";

}  // namespace zento::log::targets

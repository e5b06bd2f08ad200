/*
 * Each builder returns a new AppMain or AppBle stamped with a fresh msg_id from next_msg_id(),
 * using one id per call.
 */
#include "proto/stamped_messages.h"

#include "proto/msg_id.h"

namespace zento::proto {

zento_proto::AppMain app_main_with_next_id() {
  zento_proto::AppMain message;
  message.set_msg_id(next_msg_id());
  return message;
}

zento_proto::AppBle app_ble_with_next_id() {
  zento_proto::AppBle message;
  message.set_msg_id(next_msg_id());
  return message;
}

}  // namespace zento::proto

// Outgoing messages stamped with the next id of MSG_ID_COUNTER.
#pragma once

#include "proto/generated/zento_proto.pb.h"

namespace zento::proto {

zento_proto::AppMain app_main_with_next_id();
zento_proto::AppBle app_ble_with_next_id();

}  // namespace zento::proto

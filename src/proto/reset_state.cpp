#include "proto/reset_state.h"

#include "proto/callback_dispatcher.h"
#include "proto/message_router.h"

namespace zento::proto {

void reset_state() {
  MESSAGE_ROUTER->clear();
  MESSAGE_DISPATCHER->set_handler(nullptr);
  IMU_DISPATCHER->set_handler(nullptr);
}

}  // namespace zento::proto

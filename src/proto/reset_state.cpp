/*
 * Empties the message router, then the message-response hook, then the IMU-rows hook.
 */
#include "proto/reset_state.h"

#include "proto/event_hooks.h"
#include "proto/message_router.h"

namespace zento::proto {

void reset_state() {
  MESSAGE_ROUTER->clear();
  MESSAGE_RESPONSE_HOOK->clear();
  IMU_ROWS_HOOK->clear();
}

}  // namespace zento::proto

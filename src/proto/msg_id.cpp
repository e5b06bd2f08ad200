/*
 * Defines the counter next_msg_id advances, initialized at compile time.
 */
#include "proto/msg_id.h"

namespace zento::proto {

constinit std::atomic<std::uint32_t> MSG_ID_COUNTER{1};

}  // namespace zento::proto

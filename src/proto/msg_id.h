// MSG_ID_COUNTER: the message id every outgoing command carries. Starts at 1, one per message,
// wraps from 4,294,967,295 to 0; never reset.
#pragma once

#include <atomic>
#include <cstdint>

namespace zento::proto {

extern std::atomic<std::uint32_t> MSG_ID_COUNTER;

// Takes the next id (the counter's value before the increment).
inline std::uint32_t next_msg_id() { return MSG_ID_COUNTER.fetch_add(1, std::memory_order_seq_cst); }

}  // namespace zento::proto

#include "proto/message_router.h"

#include <atomic>

namespace zento::proto {

namespace {

constinit std::atomic<MessageRouter> MESSAGE_ROUTER{nullptr};

}  // namespace

void set_message_router(MessageRouter router) { MESSAGE_ROUTER.store(router, std::memory_order_release); }

void route_message(const std::string& device_id, const ProtoMessage& message) {
  if (MessageRouter router = MESSAGE_ROUTER.load(std::memory_order_acquire)) router(device_id, message);
}

}  // namespace zento::proto

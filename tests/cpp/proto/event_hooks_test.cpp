// The message hook's JSON: a message that renders carries its JSON, one that does not an empty text.
#include "proto/event_hooks.h"

#include <gtest/gtest.h>

namespace zento::proto {
namespace {

TEST(EventHooks, MessageResponsesCarryTheJsonOrAnEmptyText) {
  std::vector<MessageResponse> responses;
  MESSAGE_RESPONSE_HOOK->set([&](MessageResponse r) { responses.push_back(std::move(r)); });
  zento_proto::MainApp battery;
  battery.set_msg_id(12);
  battery.mutable_hw_info()->set_bat_level(87);
  dispatch_message_response("dev-1", ProtoMessage(battery));
  zento_proto::MainApp bad;
  bad.set_err(static_cast<zento_proto::ConfigErr>(9));
  dispatch_message_response("dev-2", ProtoMessage(bad));
  MESSAGE_RESPONSE_HOOK->clear();
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[0].device_id, "dev-1");
  EXPECT_EQ(responses[0].json, "{\"Mcu2App\":{\"msgId\":12,\"hwInfo\":{\"batLevel\":87}}}");
  EXPECT_EQ(responses[1].device_id, "dev-2");
  EXPECT_EQ(responses[1].json, "");
}

}  // namespace
}  // namespace zento::proto

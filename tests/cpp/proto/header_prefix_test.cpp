// HEADER_PREFIX is built once, on first use, and logged when it is.
#include "proto/frame_builder.h"
#include "support/capture_logger.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zento::proto {
namespace {

using zento::testing::CaptureLogger;

TEST(HeaderPrefix, BuiltOnceOnFirstUse) {
  // This holds only if nothing earlier in this process has built a frame, because the prefix and
  // its log record are made on first use.
  EXPECT_TRUE(CaptureLogger::instance().messages(log::Level::Debug, "zento_sdk::proto::msg_builder").empty());
  std::vector<std::thread> users;
  // Four threads race to that first use. The single Debug record expected below shows the
  // construction ran once.
  for (int i = 0; i < 4; ++i) users.emplace_back([] { ASSERT_TRUE(build_frame({}, 0).ok()); });
  for (auto& t : users) t.join();
  const HeaderPrefix& header = HEADER_PREFIX.get();
  // The prefix bytes are 'T' 'L' 'V' 'N', then header version 2, then project id 11.
  EXPECT_EQ(header.prefix_bytes, (std::vector<std::uint8_t>{'T', 'L', 'V', 'N', 2, 11}));
  EXPECT_EQ(header.project_id, 11);
  EXPECT_EQ(header.header_version, 2);
  EXPECT_EQ(header.reserved, 0);
  EXPECT_EQ(CaptureLogger::instance().messages(log::Level::Debug, "zento_sdk::proto::msg_builder"),
            std::vector<std::string>{
                "BuilderType: Zento, Project ID: 0x0B, Header version: 2, header_prefix: [54, 4C, 56, 4E, 02, 0B]"});
}

}  // namespace
}  // namespace zento::proto

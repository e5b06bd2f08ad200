// Frame and body dumps in log records: secrets masked, long dumps cut to their first bytes.
#include "core/log_format.h"
#include "proto/frame_dump.h"
#include "proto/generated/zento_proto.pb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zento::proto {
namespace {

constexpr std::uint8_t kApp = 2;
constexpr std::uint8_t kBle = 1;

// The body of a Wi-Fi configuration: the SSID, the pass phrase, then a few bytes of a request.
std::vector<std::uint8_t> wifi_body(std::size_t ssid_length, const std::string& password) {
  zento_proto::AppBle message;
  message.set_msg_id(3);
  auto* wpa = message.mutable_wifi_config()->mutable_wpa_config();
  wpa->set_ssid(std::string(ssid_length, 'a'));
  wpa->set_password(password);
  message.mutable_wifi_status_req()->set_value(true);
  std::string bytes = message.SerializeAsString();
  return {bytes.begin(), bytes.end()};
}

std::string dump(const std::vector<std::uint8_t>& body) {
  return fmt::format("{}", masked_body(body, kApp, kBle, log::ByteStyle::Decimal));
}

TEST(FrameDump, ShowsAtMostTheFirstBytesAndTheWholeLength) {
  const std::string password(100, 'h');  // the body ends with the pass phrase
  struct Case {
    std::size_t password_at;
    std::size_t items;  // items shown, "******" counting as one
  } cases[] = {
      {200, 200 + 1},          // the secret straddles the limit: shown masked, then cut
      {300, log::kDumpLimit},  // it lies beyond the limit: never reached
  };
  for (const auto& c : cases) {
    // Bytes before the SSID's text: msg_id (2), then tag and two length bytes of wifi_config,
    // wpa_config and ssid (3 each); after it the pass phrase's tag and length (2).
    std::vector<std::uint8_t> body = wifi_body(c.password_at - 2 - 3 * 3 - 2, password);
    ASSERT_EQ(std::string(body.begin(), body.end()).find(password), c.password_at);
    std::string text = dump(body);
    SCOPED_TRACE(c.password_at);
    std::string tail = fmt::format(", ...] ({} bytes)", body.size());
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text.find("104, 104"), std::string::npos);  // "hh" never shows
    std::size_t separators = 0;
    for (std::size_t i = text.find(", "); i != std::string::npos; i = text.find(", ", i + 1)) ++separators;
    EXPECT_EQ(separators, c.items);  // one between each pair of items, one before "..."
  }
}

TEST(FrameDump, AShortDumpIsWholeAndMasked) {
  std::string text = dump(wifi_body(4, "pw"));
  EXPECT_EQ(text, "[8, 3, 34, 12, 18, 10, 18, 4, 97, 97, 97, 97, 26, 2, ******, 66, 2, 8, 1]");
}

}  // namespace
}  // namespace zento::proto

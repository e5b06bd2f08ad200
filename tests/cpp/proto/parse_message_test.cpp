// parse_message: the module-pair table, the errors' debug text and the decode-failure log.
#include "proto/parse_message.h"
#include "support/capture_logger.h"
#include "support/frames.h"

#include <gtest/gtest.h>

namespace zento::proto {
namespace {

using testing::hex;
using zento::testing::CaptureLogger;

// Each row names a source and destination module and the expected result. A source of 2 with
// destination 1 selects App2Ble and with 0 or 7 selects App2Mcu. A destination of 2 with source 1
// selects Ble2App and with 0 or 5 selects Mcu2App. Every other pair fails with InvalidModule.
TEST(ParseMessage, ModulePairSelectsTheMessage) {
  const struct {
    std::uint8_t source, destination;
    const char* outcome;  // direction name or error debug text
  } cases[] = {
      {2, 1, "App2Ble"},
      {2, 0, "App2Mcu"},
      {2, 7, "App2Mcu"},
      {1, 2, "Ble2App"},
      {0, 2, "Mcu2App"},
      {5, 2, "Mcu2App"},
      {2, 2, "InvalidModule(Zento, 0, 2)"},
      {1, 0, "InvalidModule(Zento, 1, 0)"},
      {0, 1, "InvalidModule(Zento, 0, 1)"},
      {1, 1, "InvalidModule(Zento, 1, 1)"},
  };
  const auto body = hex("08 01");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    auto r = parse_message(c.source, c.destination, body);
    // Successes and failures are compared as one string, so a single table covers both outcomes.
    std::string got = r.ok() ? std::string(direction_name(r->direction())) : r.error().debug();
    EXPECT_EQ(got, c.outcome);
    if (r.ok()) {
      // Every type the pairs select must declare msg_id as field number 1.
      EXPECT_EQ(r->message().GetDescriptor()->FindFieldByName("msg_id")->number(), 1);
    }
  }
  // Only the accessor matching the chosen direction returns a message; the others return null.
  auto mcu = parse_message(0, 2, body);
  ASSERT_NE(mcu->mcu2app(), nullptr);
  EXPECT_EQ(mcu->mcu2app()->msg_id(), 1u);
  EXPECT_EQ(mcu->app2mcu(), nullptr);
}

TEST(ParseMessage, DecodeFailureIsLoggedWithTheTypePathAndBody) {
  CaptureLogger::instance().clear();
  // A MainApp body that ends inside a nested sample.
  auto r = parse_message(0, 2, hex("1A 06 12 04 0A 02 12 05"));
  ASSERT_FALSE(r.ok());
  // The parse error wraps the decoder's DecodeError text unchanged.
  EXPECT_EQ(r.error().debug(),
            "DecodingError(DecodeError { description: \"buffer underflow\", stack: [(\"EegSample\", \"data\"), "
            "(\"EegData\", \"sample_1\"), (\"EegAcqResponse\", \"data\"), (\"MainApp\", \"eeg\")] })");
  // The failure log names the full generated type and prints the body as decimal bytes.
  EXPECT_EQ(CaptureLogger::instance().messages(log::Level::Error, "zento_sdk::proto::enums"),
            std::vector<std::string>{
                "Decoding error for type zento_sdk::generated::zento_proto::MainApp: [26, 6, 18, 4, 10, 2, 18, 5]"});
  // Every call also logs a trace with source, destination and body, whether or not it fails.
  EXPECT_EQ(CaptureLogger::instance().messages(log::Level::Trace, "zento_sdk::proto::zento::msg_builder"),
            std::vector<std::string>{"parse_message: 0, 2, [26, 6, 18, 4, 10, 2, 18, 5]"});
}

TEST(ParseMessage, PassPhraseNeverReachesTheLog) {
  CaptureLogger::instance().clear();
  // BleApp { wifi_config { wpa_config { ssid "ab", password "secret" } } } and the same cut short.
  auto body = hex("22 0E 12 0C 12 02 61 62 1A 06 73 65 63 72 65 74");
  ASSERT_TRUE(parse_message(1, 2, body).ok());
  // Dropping the last byte makes the second parse fail.
  body.pop_back();
  ASSERT_FALSE(parse_message(1, 2, body).ok());
  auto records = CaptureLogger::instance().records();
  // The success logs one trace; the failure logs a trace and an error record.
  ASSERT_EQ(records.size(), 3u);
  for (const auto& r : records) {
    // No record may contain this decimal run, and each must show the body masked after the bytes
    // 26 and 6.
    EXPECT_EQ(r.message.find("115, 101, 99"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("26, 6, ******]"), std::string::npos) << r.message;
  }
}

}  // namespace
}  // namespace zento::proto

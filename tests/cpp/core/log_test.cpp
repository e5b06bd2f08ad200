/*
 * Tests for logging. ByteList formats byte and number spans, with a cap on length. The ZLOG macros
 * carry target, file and line into each record, and skip both formatting and the logger's enabled
 * query for levels above the maximum. Only one logger can ever be installed. A CaptureLogger
 * collects the records; the fixture clears it before each test and restores the Trace maximum
 * after.
 */
#include "core/log.h"
#include "core/log_format.h"

#include "support/capture_logger.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

// Counts how often it is formatted.
struct Costly {
  // The formatter below bumps this, so a test can tell whether an argument was formatted at all.
  static inline int formatted = 0;
};

}  // namespace

template <>
struct fmt::formatter<Costly> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const Costly&, Ctx& ctx) const {
    ++Costly::formatted;
    return fmt::formatter<std::string_view>::format("costly", ctx);
  }
};

namespace zento::log {
namespace {

using testing::CaptureLogger;

TEST(LogFormat, ByteListForms) {
  // The same four bytes are printed in each form below.
  const std::array<std::uint8_t, 4> magic{0x54, 0x4C, 0x56, 0x4E};
  struct Case {
    ByteList list;
    const char* expected;
  } cases[] = {
      {upper_hex(magic), "[54, 4C, 56, 4E]"},
      {lower_hex(magic), "[54, 4c, 56, 4e]"},
      {decimal(magic), "[84, 76, 86, 78]"},
      {upper_hex(std::span<const std::uint8_t>{}), "[]"},
      {upper_hex(std::span(magic).first(1)), "[54]"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt::format("{}", c.list), c.expected);

  // A long dump keeps its first kDumpLimit bytes and tells the whole length.
  const std::vector<std::uint8_t> long_dump(kDumpLimit + 1, 0xAB);
  // kDumpLimit entries, then an ellipsis and the whole length; for a limit N the text ends with
  // "(N+1 bytes)".
  std::string expected = "[AB";
  for (std::size_t i = 1; i < kDumpLimit; ++i) expected += ", AB";
  expected += fmt::format(", ...] ({} bytes)", kDumpLimit + 1);
  EXPECT_EQ(fmt::format("{}", upper_hex(long_dump)), expected);
  // Exactly kDumpLimit bytes are printed in full, with no ellipsis.
  EXPECT_EQ(fmt::format("{}", upper_hex(std::span(long_dump).first(kDumpLimit))).find("..."), std::string::npos);

  const std::array<float, 3> floats{1.5f, -2.0f, 0.25f};
  // Floats print in shortest form, so -2.0f shows as -2.
  EXPECT_EQ(fmt::format("{}", list(std::span<const float>(floats))), "[1.5, -2, 0.25]");
}

class LogLevels : public ::testing::Test {
 protected:
  void SetUp() override { CaptureLogger::instance().clear(); }
  // Restoring Trace keeps a lowered maximum from hiding records in later tests.
  void TearDown() override { set_max_level(LevelFilter::Trace); }
};

TEST_F(LogLevels, RecordCarriesTargetFileAndLine) {
  ZLOG_WARN("zento_sdk::proto::msg_parser", "value {}", 3);
  auto records = CaptureLogger::instance().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, Level::Warn);
  EXPECT_EQ(records[0].target, "zento_sdk::proto::msg_parser");
  EXPECT_EQ(records[0].message, "value 3");
  EXPECT_EQ(records[0].file, "tests/cpp/core/log_test.cpp");
  EXPECT_GT(records[0].line, 0u);
}

TEST_F(LogLevels, RecordsAboveTheMaximumAreNeitherFormattedNorAskedAbout) {
  set_max_level(LevelFilter::Info);
  Costly::formatted = 0;
  ZLOG_DEBUG("t", "{}", Costly{});
  ZLOG_TRACE("t", "{}", Costly{});
  EXPECT_EQ(Costly::formatted, 0);
  // The check against the maximum comes before the logger, so the logger is never asked about
  // these levels.
  EXPECT_EQ(CaptureLogger::instance().enabled_calls(), 0u);
  ZLOG_INFO("t", "{}", Costly{});
  ZLOG_ERROR("t", "{}", Costly{});
  EXPECT_EQ(Costly::formatted, 2);
  EXPECT_EQ(CaptureLogger::instance().messages(Level::Info), std::vector<std::string>{"costly"});

  set_max_level(LevelFilter::Off);
  // Off disables even Error.
  EXPECT_FALSE(enabled(Level::Error, "t"));
}

TEST_F(LogLevels, OnlyOneLoggerCanEverBeInstalled) {
  CaptureLogger other;
  // The capture logger is already installed, so a second set_logger fails and records keep going
  // to the first.
  EXPECT_FALSE(set_logger(&other));
  ZLOG_INFO("t", "still the first");
  EXPECT_TRUE(CaptureLogger::instance().contains(Level::Info, "still the first"));
}

}  // namespace
}  // namespace zento::log

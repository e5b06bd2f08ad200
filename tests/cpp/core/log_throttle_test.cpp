#include "core/log_throttle.h"

#include "support/capture_logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts how often it is formatted.
struct Formatted {
  static inline int count = 0;
};

}  // namespace

template <>
struct fmt::formatter<Formatted> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const Formatted&, Ctx& ctx) const {
    ++Formatted::count;
    return fmt::formatter<std::string_view>::format("payload", ctx);
  }
};

namespace zento::log {
namespace {

using testing::CaptureLogger;
using Clock = Throttle::Clock;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "zento_sdk::test::throttle";
constexpr Site kSite{Level::Error, kTarget, "site.cpp", 7, "bad frame {}"};
const Clock::time_point t0 = Clock::time_point{} + 1h;

// "w" a record written, "s" suppressed, "S<n>+w" written after the summary of n.
std::string verdict_text(Throttle::Verdict v) {
  if (!v.write) return "s";
  return v.suppressed > 0 ? fmt::format("S{}+w", v.suppressed) : "w";
}

std::vector<std::string> admit_at(Throttle& throttle, std::vector<Clock::duration> offsets) {
  std::vector<std::string> out;
  for (auto offset : offsets) out.push_back(verdict_text(throttle.admit(kSite, t0 + offset)));
  return out;
}

TEST(LogThrottle, BurstThenOneRecordWithItsSummaryPerPeriod) {
  Throttle throttle;
  // Seven records at once: the burst passes, the rest are counted.
  EXPECT_EQ(admit_at(throttle, std::vector<Clock::duration>(7, 0ms)),
            (std::vector<std::string>{"w", "w", "w", "w", "w", "s", "s"}));
  // Still flooding a period later: one record with the count of the two before it, then silence
  // until the next period, which reports the three suppressed since.
  EXPECT_EQ(admit_at(throttle, {999ms, 1000ms, 1100ms, 1500ms, 1999ms, 2000ms}),
            (std::vector<std::string>{"s", "S3+w", "s", "s", "s", "S3+w"}));
}

TEST(LogThrottle, APeriodWithoutRecordsStartsAFreshBurst) {
  Throttle throttle;
  EXPECT_EQ(admit_at(throttle, std::vector<Clock::duration>(6, 0ms)),
            (std::vector<std::string>{"w", "w", "w", "w", "w", "s"}));
  // The storm ended: the first record after it still carries the count, and the period after it
  // had nothing to suppress, so the next records are a burst again.
  EXPECT_EQ(admit_at(throttle, {5s, 6s, 6s, 6s, 6s, 6s, 6s}),
            (std::vector<std::string>{"S1+w", "w", "w", "w", "w", "w", "s"}));
}

TEST(LogThrottle, TheMacroFormatsOnlyWhatItWrites) {
  auto& logger = CaptureLogger::instance();
  logger.clear();
  Formatted::count = 0;
  {
    Throttle throttle;
    for (int i = 0; i < 1000; ++i) ZLOG_ERROR_LIMITED(throttle, kTarget, "bad frame {}", Formatted{});
    EXPECT_EQ(Formatted::count, static_cast<int>(Throttle::kBurst));
    EXPECT_EQ(logger.messages(Level::Error, kTarget), std::vector<std::string>(Throttle::kBurst, "bad frame payload"));
  }
  // The throttle's end tells what it held back, at the site's level, target and place.
  auto records = logger.records();
  ASSERT_EQ(records.size(), Throttle::kBurst + 1);
  const auto& summary = records.back();
  EXPECT_EQ(summary.message, "Suppressed 995 records like: bad frame {}");
  EXPECT_EQ(summary.level, Level::Error);
  EXPECT_EQ(summary.target, kTarget);
  EXPECT_EQ(records.front().line, summary.line);
  EXPECT_EQ(records.front().file, summary.file);
}

TEST(LogThrottle, ThreadsSharingAThrottleLoseNoCount) {
  constexpr int kThreads = 8;
  constexpr int kEach = 5000;
  std::atomic<std::uint64_t> written{0};
  std::atomic<std::uint64_t> summarised{0};
  std::optional<Throttle> throttle(std::in_place);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Every thread crosses the same period boundaries.
        auto v = throttle->admit(kSite, t0 + std::chrono::milliseconds(i / 1000 * 1000 + t % 2));
        if (v.write) ++written;
        summarised += v.suppressed;
      }
    });
  }
  for (auto& th : threads) th.join();
  auto& logger = CaptureLogger::instance();
  logger.clear();
  throttle.reset();
  std::uint64_t flushed = 0;
  for (const auto& m : logger.messages(Level::Error, kTarget)) {
    ASSERT_EQ(std::sscanf(m.c_str(), "Suppressed %lu records", &flushed), 1) << m;
  }
  EXPECT_EQ(written + summarised + flushed, std::uint64_t{kThreads * kEach});
  // Five periods: a burst in the first, then about one record per period.
  EXPECT_LE(written.load(), Throttle::kBurst + 2 * 4 * kThreads);
}

}  // namespace
}  // namespace zento::log

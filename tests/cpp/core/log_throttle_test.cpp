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
  PendingSummaries pending(false);
  Throttle throttle(pending);
  // Seven records at once: the burst passes, the rest are counted.
  EXPECT_EQ(admit_at(throttle, std::vector<Clock::duration>(7, 0ms)),
            (std::vector<std::string>{"w", "w", "w", "w", "w", "s", "s"}));
  // Still flooding a period later: one record with the count of the two before it, then silence
  // until the next period, which reports the three suppressed since.
  EXPECT_EQ(admit_at(throttle, {999ms, 1000ms, 1100ms, 1500ms, 1999ms, 2000ms}),
            (std::vector<std::string>{"s", "S3+w", "s", "s", "s", "S3+w"}));
}

TEST(LogThrottle, APeriodWithoutRecordsStartsAFreshBurst) {
  PendingSummaries pending(false);
  Throttle throttle(pending);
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
  PendingSummaries pending(false);
  {
    Throttle throttle(pending);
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

// Writers on several threads and the summaries written as periods end, all at once: every record
// is written or counted in exactly one summary.
TEST(LogThrottle, ThreadsSharingAThrottleLoseNoCount) {
  constexpr int kThreads = 8;
  constexpr int kEach = 5000;
  auto& logger = CaptureLogger::instance();
  logger.clear();
  std::atomic<std::uint64_t> written{0};
  std::atomic<std::uint64_t> summarised{0};
  PendingSummaries pending(false);
  std::optional<Throttle> throttle(std::in_place, pending);
  std::atomic<bool> writing{true};
  std::thread period_ends([&] {
    for (int i = 0; writing.load(); i = (i + 1) % 8000) pending.write_due(t0 + std::chrono::milliseconds(i));
  });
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
  writing = false;
  period_ends.join();
  throttle.reset();
  std::uint64_t flushed = 0;
  for (const auto& m : logger.messages(Level::Error, kTarget)) {
    std::uint64_t n = 0;
    if (m == "bad frame payload") continue;
    ASSERT_EQ(std::sscanf(m.c_str(), "Suppressed %lu records", &n), 1) << m;
    flushed += n;
  }
  EXPECT_EQ(written + summarised + flushed, std::uint64_t{kThreads * kEach});
}

// A burst that ends is summed up once its period is over, with no later record of its cause; a
// record in the period that summary began is written (one per period, as after a record's own
// summary), and a period without any starts a fresh burst.
TEST(LogThrottle, TheLastRecordsOfABurstAreSummedUpWhenItsPeriodEnds) {
  auto& logger = CaptureLogger::instance();
  logger.clear();
  PendingSummaries pending(false);
  Throttle throttle(pending);
  EXPECT_EQ(admit_at(throttle, std::vector<Clock::duration>(7, 0ms)),
            (std::vector<std::string>{"w", "w", "w", "w", "w", "s", "s"}));
  EXPECT_EQ(pending.write_due(t0 + 999ms), t0 + 1s);  // not over yet: nothing written
  EXPECT_TRUE(logger.messages(Level::Error, kTarget).empty());
  EXPECT_EQ(pending.write_due(t0 + 1s), std::nullopt);
  EXPECT_EQ(logger.messages(Level::Error, kTarget), (std::vector<std::string>{"Suppressed 2 records like: bad frame {}"}));

  EXPECT_EQ(admit_at(throttle, {1200ms, 1300ms, 1400ms}), (std::vector<std::string>{"w", "s", "s"}));
  // A record that ends the period first carries the count itself; nothing is left to write.
  EXPECT_EQ(admit_at(throttle, {2100ms}), (std::vector<std::string>{"S2+w"}));
  EXPECT_EQ(pending.write_due(t0 + 5s), std::nullopt);
  EXPECT_EQ(logger.messages(Level::Error, kTarget).size(), 1u);
  EXPECT_EQ(admit_at(throttle, {5s, 5s, 5s, 5s, 5s, 5s}), (std::vector<std::string>{"w", "w", "w", "w", "w", "s"}));
  // A throttle that ends while it owes a summary writes it itself and leaves the list.
  {
    Throttle ending(pending);
    admit_at(ending, std::vector<Clock::duration>(8, 0ms));
  }
  EXPECT_EQ(logger.messages(Level::Error, kTarget).back(), "Suppressed 3 records like: bad frame {}");
  logger.clear();
  EXPECT_EQ(pending.write_due(t0 + 10s), std::nullopt);
  EXPECT_EQ(logger.messages(Level::Error, kTarget), (std::vector<std::string>{"Suppressed 1 records like: bad frame {}"}));
}

// A counted record's number is the items it stands for; its summary is the record itself with the
// count held back. The numbers add up to the items, however the records fall into periods.
TEST(LogThrottle, CountedRecordsAddUpToTheItems) {
  auto& logger = CaptureLogger::instance();
  logger.clear();
  PendingSummaries pending(false);
  Throttle throttle(pending);
  std::uint64_t items = 0;
  for (std::uint64_t i = 1; i <= 40; ++i) {
    ZLOG_COUNTED_LIMITED(throttle, Level::Warn, kTarget, "lagged by {} batches", i % 3 + 1);  // 2, 3, 1, 2, ...
    items += i % 3 + 1;
  }
  pending.write_due(Clock::now() + 1h);
  std::uint64_t told = 0;
  for (const auto& m : logger.messages(Level::Warn, kTarget)) {
    std::uint64_t n = 0;
    ASSERT_EQ(std::sscanf(m.c_str(), "lagged by %lu batches", &n), 1) << m;
    told += n;
  }
  EXPECT_EQ(told, items);
  EXPECT_EQ(logger.messages(Level::Warn, kTarget).front(), "lagged by 2 batches");
}

// The process's own summaries are written by its thread, with no further record and the throttle
// still alive.
TEST(LogThrottle, TheProcessWritesOwedSummariesOnItsOwn) {
  auto& logger = CaptureLogger::instance();
  logger.clear();
  static Throttle& throttle = *new Throttle();  // the thread may still look at it after the test
  for (int i = 0; i < 9; ++i) ZLOG_ERROR_LIMITED(throttle, kTarget, "bad frame {}", i);
  auto told = [&] {
    std::uint64_t total = 0;
    for (const auto& m : logger.messages(Level::Error, kTarget)) {
      std::uint64_t n = 0;
      total += std::sscanf(m.c_str(), "Suppressed %lu records", &n) == 1 ? n : 1;
    }
    return total;
  };
  for (int waited = 0; waited < 3000 && told() < 9; ++waited) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(told(), 9u);
  EXPECT_EQ(logger.messages(Level::Error, kTarget).back(), "Suppressed 4 records like: bad frame {}");
}

}  // namespace
}  // namespace zento::log

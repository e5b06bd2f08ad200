// Bounds the records of one cause from one source. A hostile peer can make a record per frame or
// per byte it sends, and writing them all costs far more than reading the input: a throttle lets
// the first kBurst records of its cause through, then only counts them: once per kPeriod, the next
// record is written after a summary with the count suppressed. A period without any record starts
// a fresh burst.
//
// A source keeps one throttle per cause (a parser its own, so a hostile connection never hides
// another's records); ZLOG_LIMITED names the throttle at the call site. Records are judged only
// when their level is enabled, and a suppressed record is never formatted.
#pragma once

#include "core/log.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string_view>

namespace zento::log {

// A call site of a limited record: what a summary of its suppressed records says.
struct Site {
  Level level;
  std::string_view target;
  const char* file;
  std::uint32_t line;
  std::string_view format;
};

class Throttle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::uint64_t kBurst = 5;
  static constexpr Clock::duration kPeriod = std::chrono::seconds(1);

  // What becomes of one record: written or not, and written after the summary of the
  // `suppressed` records before it, if any.
  struct Verdict {
    bool write;
    std::uint64_t suppressed = 0;
  };

  Throttle() = default;
  // A copy belongs to another source: it starts afresh.
  Throttle(const Throttle&) noexcept : Throttle() {}
  Throttle& operator=(const Throttle&) noexcept { return *this; }
  // Writes the summary of what was suppressed since the last record written, so no count is lost.
  ~Throttle();

  Verdict admit(const Site& site, Clock::time_point now);
  Verdict admit(const Site& site) { return admit(site, Clock::now()); }

 private:
  static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();

  std::atomic<std::int64_t> period_start_{kNever};  // clock ticks
  std::atomic<std::uint64_t> written_{0};           // in the current period
  std::atomic<std::uint64_t> suppressed_{0};        // since the last record written
  std::atomic<const Site*> site_{nullptr};          // of the suppressed records
};

// "Suppressed {n} records like: {format}", at the site's level and target.
void write_summary(const Site& site, std::uint64_t suppressed);

}  // namespace zento::log

// As ZLOG_LIMITED, with the time the record is judged at taken from `now` (a source with a clock
// of its own).
#define ZLOG_LIMITED_AT(throttle, now, level, target, text, ...)                                            \
  do {                                                                                                        \
    static constexpr ::zento::log::Site zlog_site{level, target, __FILE__, __LINE__, text};                 \
    if (::zento::log::enabled(level, target)) {                                                               \
      const auto zlog_verdict = (throttle).admit(zlog_site, now);                                             \
      if (zlog_verdict.suppressed > 0) ::zento::log::write_summary(zlog_site, zlog_verdict.suppressed);        \
      if (zlog_verdict.write)                                                                                 \
        ::zento::log::write(level, target, __FILE__, __LINE__, ::fmt::format(text __VA_OPT__(, ) __VA_ARGS__)); \
    }                                                                                                         \
  } while (0)

#define ZLOG_LIMITED(throttle, level, target, text, ...) \
  ZLOG_LIMITED_AT(throttle, ::zento::log::Throttle::Clock::now(), level, target, text __VA_OPT__(, ) __VA_ARGS__)

#define ZLOG_ERROR_LIMITED(throttle, target, ...) ZLOG_LIMITED(throttle, ::zento::log::Level::Error, target, __VA_ARGS__)
#define ZLOG_WARN_LIMITED(throttle, target, ...) ZLOG_LIMITED(throttle, ::zento::log::Level::Warn, target, __VA_ARGS__)

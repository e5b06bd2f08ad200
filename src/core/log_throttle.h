// Bounds the records of one cause from one source. A hostile peer can make a record per frame or
// per byte it sends, and writing them all costs far more than reading the input: a throttle lets
// the first kBurst records of its cause through, then only counts them, and once per kPeriod
// writes a summary with the count it held back, followed by the next record. A period without any
// record starts a fresh burst.
//
// Every record held back is told once, also when its burst ends: a throttle that begins holding
// records back in a period owes a summary, which the process-wide PendingSummaries writes once the
// period is over if no record of the cause came to carry it first. So the last records of a storm
// are summed up about a second after it, not at the next record of their cause (which may never
// come).
//
// A source keeps one throttle per cause (a parser its own, so a hostile connection never hides
// another's records); ZLOG_LIMITED names the throttle at the call site. Records are judged only
// when their level is enabled, and a suppressed record is never formatted.
#pragma once

#include "core/log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace zento::log {

// A call site of a limited record: what a summary of its suppressed records says.
struct Site {
  Level level;
  std::string_view target;
  const char* file;
  std::uint32_t line;
  std::string_view format;
  // The text's one placeholder is the number of items a record stands for (ZLOG_COUNTED_LIMITED):
  // a written record counts itself and those held back before it, and a summary is the record
  // itself with the count held back, in place of "Suppressed {n} records like: ...".
  bool counted = false;
};

class PendingSummaries;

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

  // `pending` writes the summaries this throttle owes once their period is over; tests give one
  // of their own.
  Throttle();
  explicit Throttle(PendingSummaries& pending) : pending_(pending) {}
  // A copy belongs to another source: it starts afresh.
  Throttle(const Throttle& other) noexcept : pending_(other.pending_) {}
  Throttle& operator=(const Throttle&) noexcept { return *this; }
  // Writes the summary of what was suppressed since the last record written, so no count is lost.
  ~Throttle();

  // `items` is what the record stands for (a counted site's record may stand for many lost items);
  // a verdict's `suppressed` counts the items held back.
  Verdict admit(const Site& site, Clock::time_point now, std::uint64_t items = 1);
  Verdict admit(const Site& site) { return admit(site, Clock::now()); }

 private:
  friend class PendingSummaries;

  static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();

  // What the period's end does to a throttle that held records back.
  struct PeriodEnd {
    enum class Kind : std::uint8_t { Idle, NotYet, Ended } kind;
    Clock::time_point due{};        // NotYet: when the period ends
    const Site* site = nullptr;     // Ended: what to summarise
    std::uint64_t suppressed = 0;   // Ended: how many
  };
  // Ends the current period at `now` if it is over and records were held back in it, taking
  // their count; the next record is then written, as after a summary made by a record.
  PeriodEnd end_period(Clock::time_point now);

  PendingSummaries& pending_;
  bool registered_ = false;  // owes a summary to pending_; guarded by pending_'s lock

  std::atomic<std::int64_t> period_start_{kNever};  // clock ticks
  std::atomic<std::uint64_t> written_{0};           // in the current period
  std::atomic<std::uint64_t> suppressed_{0};        // since the last record written
  std::atomic<const Site*> site_{nullptr};          // of the suppressed records
};

// The throttles that owe a summary, and the writing of each once its period is over. The process
// has one, whose thread of its own waits for the next period to end and writes the summaries due
// then, holding no lock while it writes (and never the interpreter lock: a record it writes takes
// the logger's way for threads without it). A throttle leaves at its destruction. The thread starts
// at the first summary owed; when it cannot start, the next owed summary tries again, and meanwhile
// the next record of a cause (or the throttle's end) carries its summary as before. In a child
// forked from the process no thread starts.
class PendingSummaries {
 public:
  using Clock = Throttle::Clock;

  // With `threaded` false nothing writes the summaries but write_due() (tests).
  explicit PendingSummaries(bool threaded) : threaded_(threaded) {}
  PendingSummaries(const PendingSummaries&) = delete;
  PendingSummaries& operator=(const PendingSummaries&) = delete;

  // The one every throttle uses unless given another; never destroyed.
  static PendingSummaries& process();

  // Writes the summaries due at `now`; returns when the next owed one falls due, if any.
  std::optional<Clock::time_point> write_due(Clock::time_point now);

 private:
  friend class Throttle;
  struct Due {
    const Site* site;
    std::uint64_t suppressed;
  };

  void add(Throttle& throttle);
  void remove(Throttle& throttle);
  // With mutex_ held: ends the periods that are over and takes their summaries.
  std::vector<Due> take_due(Clock::time_point now, std::optional<Clock::time_point>& next);
  void run();
  static void write(const std::vector<Due>& due);
  static void prepare_fork();
  static void after_fork_in_parent();
  static void after_fork_in_child();

  const bool threaded_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Throttle*> owing_;
  bool thread_started_ = false;
  bool forked_ = false;  // in a child forked from the process: no thread of its own
};

// "Suppressed {n} records like: {format}", at the site's level and target; for a counted site the
// record itself with the count n.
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

// A record of items lost (dropped events, missing samples), whose text's one placeholder is a
// count: a record written says how many items it stands for (its own `items` and those held back
// since the last record), and the summary of a period is the same text with the count held back.
// So the counts of the records written add up to the items.
#define ZLOG_COUNTED_LIMITED(throttle, level, target, text, items)                                            \
  do {                                                                                                        \
    static constexpr ::zento::log::Site zlog_site{level, target, __FILE__, __LINE__, text, true};           \
    if (::zento::log::enabled(level, target)) {                                                               \
      const std::uint64_t zlog_items = (items);                                                               \
      const auto zlog_verdict = (throttle).admit(zlog_site, ::zento::log::Throttle::Clock::now(), zlog_items); \
      if (zlog_verdict.write)                                                                                 \
        ::zento::log::write(level, target, __FILE__, __LINE__, ::fmt::format(text, zlog_verdict.suppressed + zlog_items)); \
    }                                                                                                         \
  } while (0)

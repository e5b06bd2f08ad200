#include "core/log_throttle.h"

#include "core/thread_start.h"

#include <pthread.h>

#include <algorithm>

namespace zento::log {

Throttle::Throttle() : pending_(PendingSummaries::process()) {}

Throttle::~Throttle() {
  // Once out of the list, the thread of pending_ no longer touches this throttle.
  pending_.remove(*this);
  const std::uint64_t suppressed = suppressed_.exchange(0, std::memory_order_relaxed);
  const Site* site = site_.load(std::memory_order_relaxed);
  if (suppressed > 0 && site != nullptr && enabled(site->level, site->target)) write_summary(*site, suppressed);
}

Throttle::Verdict Throttle::admit(const Site& site, Clock::time_point now, std::uint64_t items) {
  const std::int64_t t = now.time_since_epoch().count();
  std::int64_t start = period_start_.load(std::memory_order_relaxed);
  if (start == kNever || t - start >= kPeriod.count()) {
    // The first record of a new period. Of several threads that see the period end, one begins
    // the next; the others are judged within it.
    if (period_start_.compare_exchange_strong(start, t, std::memory_order_relaxed)) {
      const std::uint64_t suppressed = suppressed_.exchange(0, std::memory_order_relaxed);
      // Still flooding: the summary and this record are all this period gets.
      written_.store(suppressed > 0 ? kBurst : 1, std::memory_order_relaxed);
      return {true, suppressed};
    }
  }
  if (written_.fetch_add(1, std::memory_order_relaxed) < kBurst) return {true};
  site_.store(&site, std::memory_order_relaxed);
  // The first held back since the last summary: one is owed now.
  if (suppressed_.fetch_add(items, std::memory_order_relaxed) == 0) pending_.add(*this);
  return {false};
}

Throttle::PeriodEnd Throttle::end_period(Clock::time_point now) {
  if (suppressed_.load(std::memory_order_relaxed) == 0) return {PeriodEnd::Kind::Idle};
  const std::int64_t t = now.time_since_epoch().count();
  std::int64_t start = period_start_.load(std::memory_order_relaxed);
  // A record that begins the period first takes the count itself; the period is then judged again.
  if (t - start < kPeriod.count() || !period_start_.compare_exchange_strong(start, t, std::memory_order_relaxed)) {
    return {PeriodEnd::Kind::NotYet, Clock::time_point(Clock::duration(start)) + kPeriod};
  }
  const std::uint64_t suppressed = suppressed_.exchange(0, std::memory_order_relaxed);
  // As after a record's summary: one record of the cause gets through in the period just begun.
  written_.store(suppressed > 0 ? kBurst - 1 : 0, std::memory_order_relaxed);
  return {PeriodEnd::Kind::Ended, {}, site_.load(std::memory_order_relaxed), suppressed};
}

PendingSummaries& PendingSummaries::process() {
  static PendingSummaries& pending = [] () -> PendingSummaries& {
    auto* made = new PendingSummaries(true);  // never destroyed: throttles may owe summaries at exit
    ::pthread_atfork(&prepare_fork, &after_fork_in_parent, &after_fork_in_child);
    return *made;
  }();
  return pending;
}

void PendingSummaries::add(Throttle& throttle) {
  {
    std::lock_guard lock(mutex_);
    if (throttle.registered_) return;
    throttle.registered_ = true;
    owing_.push_back(&throttle);
    if (!threaded_ || forked_) return;
    if (!thread_started_) {
      // Started under the lock, so that two first summaries start one thread; the thread waits for
      // the lock before it looks at the list.
      auto started = core::start_thread("the log throttles", [this] { run(); });
      if (!started) return;  // the next summary owed tries again
      started->detach();
      thread_started_ = true;
      return;
    }
  }
  wake_.notify_one();
}

void PendingSummaries::remove(Throttle& throttle) {
  std::lock_guard lock(mutex_);
  if (!throttle.registered_) return;
  throttle.registered_ = false;
  std::erase(owing_, &throttle);
}

std::vector<PendingSummaries::Due> PendingSummaries::take_due(Clock::time_point now,
                                                              std::optional<Clock::time_point>& next) {
  std::vector<Due> due;
  next.reset();
  std::erase_if(owing_, [&](Throttle* throttle) {
    const Throttle::PeriodEnd end = throttle->end_period(now);
    if (end.kind == Throttle::PeriodEnd::Kind::NotYet) {
      next = next ? std::min(*next, end.due) : end.due;
      return false;
    }
    if (end.kind == Throttle::PeriodEnd::Kind::Ended && end.suppressed > 0 && end.site != nullptr) {
      due.push_back({end.site, end.suppressed});
    }
    throttle->registered_ = false;  // a record held back from now on owes a new summary
    return true;
  });
  return due;
}

std::optional<PendingSummaries::Clock::time_point> PendingSummaries::write_due(Clock::time_point now) {
  std::optional<Clock::time_point> next;
  std::vector<Due> due;
  {
    std::lock_guard lock(mutex_);
    due = take_due(now, next);
  }
  write(due);
  return next;
}

void PendingSummaries::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    std::optional<Clock::time_point> next;
    std::vector<Due> due = take_due(Clock::now(), next);
    if (!due.empty()) {
      // Written without the lock: a throttle that holds records back meanwhile must not wait.
      lock.unlock();
      write(due);
      lock.lock();
      continue;
    }
    if (next) {
      wake_.wait_until(lock, *next);
    } else {
      wake_.wait(lock);
    }
  }
}

void PendingSummaries::write(const std::vector<Due>& due) {
  for (const Due& summary : due) {
    if (enabled(summary.site->level, summary.site->target)) write_summary(*summary.site, summary.suppressed);
  }
}

// The list is consistent in the child only if no thread was changing it at the fork.
void PendingSummaries::prepare_fork() { process().mutex_.lock(); }
void PendingSummaries::after_fork_in_parent() { process().mutex_.unlock(); }
void PendingSummaries::after_fork_in_child() {
  PendingSummaries& pending = process();
  pending.forked_ = true;  // the thread stayed in the parent; records and ends carry the summaries
  pending.mutex_.unlock();
}

void write_summary(const Site& site, std::uint64_t suppressed) {
  std::string text = site.counted ? fmt::format(fmt::runtime(site.format), suppressed)
                                  : fmt::format("Suppressed {} records like: {}", suppressed, site.format);
  write(site.level, site.target, site.file, site.line, text);
}

}  // namespace zento::log

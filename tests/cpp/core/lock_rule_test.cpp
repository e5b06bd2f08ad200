/*
 * Tests for the lock rule: the module's Mutex and SharedMutex count the locks each thread holds.
 * Under a ReleaseOuter WaitPolicy, a contended lock is waited for by calling the given releaser,
 * which must take the native lock itself. An uncontended lock is taken directly. Policies last for
 * their scope. With ZENTO_LOCK_CHECK, calling expect_none_held under a lock aborts with the lock's
 * name and the place.
 */
#include "core/mutex.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace zento::core {
namespace {

using lock_rule::ContendedWait;
using lock_rule::WaitPolicy;

TEST(LockRule, CountsTheModuleLocksThisThreadHolds) {
  Mutex a{"a"};
  SharedMutex b{"b"};
  EXPECT_EQ(lock_rule::held(), 0u);
  {
    std::lock_guard first(a);
    std::shared_lock second(b);
    EXPECT_EQ(lock_rule::held(), 2u);
    // The count is per thread: a fresh thread holds none.
    std::thread([] { EXPECT_EQ(lock_rule::held(), 0u); }).join();
  }
  EXPECT_EQ(lock_rule::held(), 0u);
  ASSERT_TRUE(a.try_lock());
  EXPECT_EQ(lock_rule::held(), 1u);
  // try_lock on another thread fails while this thread holds a.
  std::thread([&] { EXPECT_FALSE(a.try_lock()); }).join();
  a.unlock();
  EXPECT_EQ(lock_rule::held(), 0u);
}

// A thread holds `mutex` until the returned promise is kept.
template <class M>
std::pair<std::thread, std::promise<void>> hold_on_other_thread(M& mutex) {
  std::promise<void> release, held;
  auto held_future = held.get_future();
  std::thread holder([&mutex, &held, released = release.get_future()] {
    std::lock_guard lock(mutex);
    held.set_value();
    released.wait();
  });
  // Returns only once the holder owns the lock, so the caller's next take is contended.
  held_future.wait();
  return {std::move(holder), std::move(release)};
}

// The releaser stands in for the interpreter lock's: it records that it ran and lets the holder go.
std::promise<void>* g_release_holder = nullptr;
int g_releases = 0;
void let_outer_go(const lock_rule::NativeLock& native) {
  ++g_releases;
  // The holder is let go before this thread blocks on the native lock, so the wait can end;
  // otherwise the holder would keep the lock for ever.
  g_release_holder->set_value();
  native.lock(native.mutex);
}

// Takes `mutex` once free and once while another thread holds it exclusively.
template <class M, class Take>
void expect_waited_through_the_releaser_only_when_contended(M& mutex, Take take) {
  g_releases = 0;
  WaitPolicy policy(ContendedWait::ReleaseOuter, &let_outer_go);
  take(mutex);
  // The lock was free, so the releaser was not called.
  EXPECT_EQ(g_releases, 0);

  auto [holder, release] = hold_on_other_thread(mutex);
  g_release_holder = &release;
  take(mutex);
  // The holder exits once the releaser has kept its promise.
  holder.join();
  EXPECT_EQ(g_releases, 1);
  EXPECT_EQ(lock_rule::held(), 0u);
}

TEST(LockRule, AContendedLockIsWaitedForThroughTheReleaserOnlyWhenContended) {
  Mutex mutex{"contended"};
  SharedMutex shared{"contended shared"};
  auto exclusive = [](auto& m) { std::lock_guard lock(m); };
  expect_waited_through_the_releaser_only_when_contended(mutex, exclusive);
  expect_waited_through_the_releaser_only_when_contended(shared, exclusive);
  // A shared lock is also contended against an exclusive holder.
  expect_waited_through_the_releaser_only_when_contended(shared, [](SharedMutex& m) { std::shared_lock lock(m); });
}

TEST(LockRule, APolicyLastsForItsScope) {
  Mutex mutex{"scoped"};
  g_releases = 0;
  {
    WaitPolicy outer(ContendedWait::ReleaseOuter, &let_outer_go);
    { WaitPolicy inner(ContendedWait::Block); }
    auto [holder, release] = hold_on_other_thread(mutex);
    g_release_holder = &release;
    { std::lock_guard contended(mutex); }
    holder.join();
  }
  EXPECT_EQ(g_releases, 1);
}

#if ZENTO_LOCK_CHECK
TEST(LockRuleDeathTest, RunningForeignCodeUnderALockAbortsWithItsNameAndThePlace) {
  Mutex mutex{"impedance state"};
  EXPECT_DEATH(
      {
        std::lock_guard lock(mutex);
        lock_rule::expect_none_held();
      },
      "lock rule broken: .*lock_rule_test.cpp:[0-9]+.* holds the module lock\\(s\\) \"impedance state\"");
  // Outside the death statement nothing is held, so this returns normally.
  lock_rule::expect_none_held();  // no lock held: passes
}
#endif

}  // namespace
}  // namespace zento::core

// The blocking pools' threads as tests steer them. A test that makes the process run out of
// threads sets how long idle pool threads stay (so that an idle thread is there to take a job, or
// so that none is) and waits until a pool has the threads it needs, through
// these C entry points. They are no part of the Python interface.
#include "core/runtime.h"

#include <chrono>
#include <cstdint>

namespace {

// Both runtimes, started here if they had not been: a test calls this before it limits threads.
template <class F>
void for_each_pool(F&& apply) {
  for (const zento::core::LazyRuntime* runtime : {&zento::core::GLOBAL_RUNTIME, &zento::core::BRIDGE_RUNTIME}) {
    if (auto started = runtime->get()) apply((*started)->blocking_pool());
  }
}

}  // namespace

// How long an idle thread of either pool, and of the pool of the calling thread's runtime, stays,
// in milliseconds; the idle threads wait again with it.
extern "C" __attribute__((visibility("default"))) void zento_sdk_set_pool_keep_alive(std::uint32_t keep_alive_ms) {
  const std::chrono::milliseconds keep_alive(keep_alive_ms);
  for_each_pool([&](zento::core::BlockingPool& pool) { pool.set_keep_alive(keep_alive); });
  if (zento::core::Runtime* own = zento::core::Runtime::current()) own->blocking_pool().set_keep_alive(keep_alive);
}

// The threads of the asyncio bridge's pool, or -1 when its runtime cannot run.
extern "C" __attribute__((visibility("default"))) std::int64_t zento_sdk_bridge_pool_threads() {
  auto runtime = zento::core::BRIDGE_RUNTIME.get();
  return runtime ? static_cast<std::int64_t>((*runtime)->blocking_pool().thread_count()) : -1;
}

// The threads of the pool of the runtime that runs the calling thread (a callback's: the callbacks
// of a TCP link's events run on its link loop's pool), or -1 on a thread of no runtime.
extern "C" __attribute__((visibility("default"))) std::int64_t zento_sdk_own_pool_threads() {
  zento::core::Runtime* runtime = zento::core::Runtime::current();
  return runtime != nullptr ? static_cast<std::int64_t>(runtime->blocking_pool().thread_count()) : -1;
}

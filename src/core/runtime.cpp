/*
 * Runtime::start builds a runtime and starts one worker thread per requested count to run its
 * io_context, or tears it down and returns why. Worker and blocking-pool threads record their
 * runtime in thread-locals. LazyRuntime starts one on its first get(), under a lock, and retries
 * after a failure. Each entry first checks a flag set by a pthread_atfork child handler, so a
 * child forked after a start refuses to run.
 */
#include "core/runtime.h"

#include "core/thread_start.h"

#include <fmt/format.h>
#include <pthread.h>

#include <chrono>
#include <new>

namespace zento::core {

namespace {
thread_local Runtime* t_runtime = nullptr;
thread_local bool t_worker = false;

// Set in a child forked after a runtime had started (the handler is installed by the first start).
std::atomic<bool> g_forked_after_start{false};
std::once_flag g_fork_handler_installed;

void note_fork_in_child() { g_forked_after_start.store(true, std::memory_order_relaxed); }

// hardware_concurrency may report 0 when unknown; one worker then makes task_executor use the
// io_context directly.
unsigned default_worker_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}
}  // namespace

Runtime::Runtime(std::string name, unsigned worker_threads)
    : name_(std::move(name)),
      single_worker_(worker_threads == 1),
      context_(static_cast<int>(worker_threads)),
      work_(asio::make_work_guard(context_)),
      blocking_(fmt::format("the {} runtime's blocking pool", name_), kMaxBlockingThreads, std::chrono::seconds(10),
                [this] { enter(false); }) {}

Runtime::~Runtime() { stop_workers(); }

Result<Runtime*, std::string> Runtime::start(std::string name, unsigned worker_threads) {
  if (auto lost = runtimes_lost_to_fork()) return Err{std::move(*lost)};
  std::call_once(g_fork_handler_installed, [] { pthread_atfork(nullptr, nullptr, &note_fork_in_child); });
  try {
    // Built with new because the constructor is private. The unique_ptr destroys the runtime on
    // every failed path, and release() on success leaves it alive for good.
    auto runtime = std::unique_ptr<Runtime>(new Runtime(name, worker_threads));
    if (auto started = runtime->start_workers(worker_threads); !started) return Err{std::move(started).error()};
    return runtime.release();
  } catch (const std::bad_alloc&) {
    return Err{fmt::format("Cannot start the {} runtime: out of memory", name)};
  }
}

// Reserving first means push_back cannot reallocate and throw while a started, joinable thread
// waits to be stored, whose destruction would call std::terminate.
Result<void, std::string> Runtime::start_workers(unsigned count) {
  workers_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    auto worker = start_thread(fmt::format("the {} runtime", name_), [this] {
      enter(true);
      context_.run();
    });
    if (!worker) {
      stop_workers();  // the workers started so far end with the runtime
      return Err{std::move(worker).error()};
    }
    workers_.push_back(std::move(*worker));
  }
  return {};
}

void Runtime::stop_workers() {
  // Dropping the guard and stopping the context make run() return in each worker; every thread is
  // joined before clear(), since destroying a joinable std::thread terminates.
  work_.reset();
  context_.stop();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void Runtime::enter(bool worker) {
  t_runtime = this;
  t_worker = worker;
}

Runtime* Runtime::current() { return t_runtime; }
bool Runtime::on_worker_thread() { return t_worker; }

std::optional<std::string> runtimes_lost_to_fork() {
  if (!g_forked_after_start.load(std::memory_order_relaxed)) return std::nullopt;
  return "zento_sdk cannot run in a process forked after its runtimes had started: their threads stay in the "
         "parent. Start child processes with the 'spawn' or 'forkserver' method, or fork before using zento_sdk";
}

Result<Runtime*, std::string> LazyRuntime::get() const {
  if (auto lost = runtimes_lost_to_fork()) return Err{std::move(*lost)};
  if (Runtime* started = runtime_.load(std::memory_order_acquire)) return started;
  // The re-check under the lock keeps two racing callers from both starting a runtime; a failed
  // start stores nothing, so a later call tries again.
  std::lock_guard lock(start_mutex_);
  if (Runtime* started = runtime_.load(std::memory_order_relaxed)) return started;
  auto started = Runtime::start(name_, worker_count_());
  if (started) runtime_.store(*started, std::memory_order_release);
  return started;
}

Runtime& LazyRuntime::operator*() const {
  auto runtime = get();
  if (!runtime) throw RuntimeUnavailable(runtime.error());
  return **runtime;
}

// constinit makes both constant-initialised, so other static initialisers can use them in any
// order.
constinit const LazyRuntime GLOBAL_RUNTIME{"zento-global", &default_worker_count};
constinit const LazyRuntime BRIDGE_RUNTIME{"zento-bridge", &default_worker_count};

Runtime& current_or_global_runtime() {
  if (auto lost = runtimes_lost_to_fork()) throw RuntimeUnavailable(*lost);
  Runtime* rt = Runtime::current();
  return rt != nullptr ? *rt : *GLOBAL_RUNTIME;
}

}  // namespace zento::core

// Multi-thread asynchronous runtimes: an io_context run by one worker thread per core, plus a
// growable blocking pool. Two exist: GLOBAL_RUNTIME, the process-wide one, and the asyncio
// bridge's runtime. Both are started on first use and never destroyed.
//
// Starting one can fail, when a thread cannot be created: the start then stops what it started
// and reports it, and a later use tries again. Runtimes do not survive fork(): their threads stay
// in the parent, so once any runtime had started, a forked child can start none and every use
// fails (RuntimeUnavailable), rather than waiting for threads that do not exist.
#pragma once

#include "core/blocking_pool.h"
#include "core/lazy.h"
#include "core/mutex.h"
#include "core/result.h"
#include "core/runtime_unavailable.h"

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zento::core {

class Runtime {
 public:
  static constexpr std::size_t kMaxBlockingThreads = 512;

  // A runtime with its worker threads running, or the reason none could start.
  static Result<Runtime*, std::string> start(std::string name, unsigned worker_threads);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Destroyed only when its start failed; a started runtime lives until the process ends, since
  // threads may still run on it at exit.
  ~Runtime();

  const std::string& name() const { return name_; }
  asio::io_context& context() { return context_; }
  asio::any_io_executor executor() { return context_.get_executor(); }
  // Where a new task runs, so that it never runs on two threads at once: a strand of its own, or,
  // with one worker, the io_context itself, which then runs one handler at a time. A strand there
  // would only add a lock and a reference count to every step of a task, several per frame read.
  asio::any_io_executor task_executor() {
    if (single_worker_) return context_.get_executor();
    return asio::make_strand(context_);
  }
  BlockingPool& blocking_pool() { return blocking_; }
  unsigned worker_count() const { return static_cast<unsigned>(workers_.size()); }

  // The runtime whose worker or blocking-pool thread this is, or null on any other thread.
  static Runtime* current();
  // True on a thread that drives a runtime's io_context (a worker thread).
  static bool on_worker_thread();

 private:
  Runtime(std::string name, unsigned worker_threads);
  void enter(bool worker);
  Result<void, std::string> start_workers(unsigned count);
  void stop_workers();

  std::string name_;
  bool single_worker_;
  asio::io_context context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  BlockingPool blocking_;
  std::vector<std::thread> workers_;
};

// Empty while runtimes can run in this process; otherwise why they cannot.
std::optional<std::string> runtimes_lost_to_fork();

// A runtime started on first use. A failed start leaves it unstarted, so that a later use tries again.
class LazyRuntime {
 public:
  constexpr LazyRuntime(const char* name, unsigned (*worker_count)()) : name_(name), worker_count_(worker_count) {}
  LazyRuntime(const LazyRuntime&) = delete;
  LazyRuntime& operator=(const LazyRuntime&) = delete;

  Result<Runtime*, std::string> get() const;
  // The runtime, or RuntimeUnavailable thrown with the reason.
  Runtime& operator*() const;
  Runtime* operator->() const { return &**this; }

 private:
  const char* name_;
  unsigned (*worker_count_)();
  mutable Mutex start_mutex_{"runtime start"};
  mutable std::atomic<Runtime*> runtime_{nullptr};
};

// The process-wide runtime.
extern const LazyRuntime GLOBAL_RUNTIME;
// The asyncio bridge's runtime: same settings, runs the work of Python awaitables.
extern const LazyRuntime BRIDGE_RUNTIME;
// The runtime of the calling thread, or the process-wide one when the thread has none; throws
// RuntimeUnavailable when it cannot run.
Runtime& current_or_global_runtime();

}  // namespace zento::core

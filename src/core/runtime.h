// Multi-thread asynchronous runtimes: an io_context run by one worker thread per core, plus a
// growable blocking pool. Two exist: GLOBAL_RUNTIME, the process-wide one, and the asyncio
// bridge's runtime. Both are created on first use and never destroyed.
#pragma once

#include "core/blocking_pool.h"
#include "core/lazy.h"

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zento::core {

class Runtime {
 public:
  static constexpr std::size_t kMaxBlockingThreads = 512;

  Runtime(std::string name, unsigned worker_threads);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Never destroyed (see GLOBAL_RUNTIME): threads may still run on a runtime at exit.

  const std::string& name() const { return name_; }
  asio::io_context& context() { return context_; }
  asio::any_io_executor executor() { return context_.get_executor(); }
  // A new strand: tasks run on one so that they never run on two threads at once.
  asio::strand<asio::io_context::executor_type> make_strand() { return asio::make_strand(context_); }
  BlockingPool& blocking_pool() { return blocking_; }
  unsigned worker_count() const { return static_cast<unsigned>(workers_.size()); }

  // The runtime whose worker or blocking-pool thread this is, or null on any other thread.
  static Runtime* current();
  // True on a thread that drives a runtime's io_context (a worker thread).
  static bool on_worker_thread();

 private:
  void enter(bool worker);

  std::string name_;
  asio::io_context context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  BlockingPool blocking_;
  std::vector<std::thread> workers_;
};

// The process-wide runtime.
extern const Lazy<Runtime> GLOBAL_RUNTIME;
// The asyncio bridge's runtime: same settings, runs the work of Python awaitables.
extern const Lazy<Runtime> BRIDGE_RUNTIME;
// The runtime of the calling thread, or the process-wide one when the thread has none.
Runtime& current_or_global_runtime();

}  // namespace zento::core

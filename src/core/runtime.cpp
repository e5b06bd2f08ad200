#include "core/runtime.h"

#include <chrono>

namespace zento::core {

namespace {
thread_local Runtime* t_runtime = nullptr;
thread_local bool t_worker = false;

unsigned default_worker_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}
}  // namespace

Runtime::Runtime(std::string name, unsigned worker_threads)
    : name_(std::move(name)),
      context_(static_cast<int>(worker_threads)),
      work_(asio::make_work_guard(context_)),
      blocking_(kMaxBlockingThreads, std::chrono::seconds(10), [this] { enter(false); }) {
  workers_.reserve(worker_threads);
  for (unsigned i = 0; i < worker_threads; ++i) {
    workers_.emplace_back([this] {
      enter(true);
      context_.run();
    });
  }
}

void Runtime::enter(bool worker) {
  t_runtime = this;
  t_worker = worker;
}

Runtime* Runtime::current() { return t_runtime; }
bool Runtime::on_worker_thread() { return t_worker; }

constinit const Lazy<Runtime> GLOBAL_RUNTIME{[] { return new Runtime("zento-global", default_worker_count()); }};
constinit const Lazy<Runtime> BRIDGE_RUNTIME{[] { return new Runtime("zento-bridge", default_worker_count()); }};

Runtime& current_or_global_runtime() {
  Runtime* rt = Runtime::current();
  return rt != nullptr ? *rt : *GLOBAL_RUNTIME;
}

}  // namespace zento::core

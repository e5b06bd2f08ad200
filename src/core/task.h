// Tasks on the runtimes: spawn (on the calling thread's runtime, or GLOBAL_RUNTIME), spawn_blocking
// (a closure on the blocking pool), block_on (drive a task to completion from a synchronous
// thread), and the abortable join handle.
#pragma once

#include "core/result.h"
#include "core/runtime.h"
#include "core/wait_set.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <cxxabi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace zento::core {

template <class T>
using Task = asio::awaitable<T>;

struct JoinError {
  enum class Kind {
    Cancelled,     // the task was aborted
    Panicked,      // the task ended with an exception
    WorkerThread,  // block_on was called on a thread that drives a runtime
  };
  Kind kind;
  std::string message;

  const std::string& to_string() const { return message; }
};

namespace detail {

JoinError error_from_exception(std::exception_ptr e);

template <class T>
struct TaskState : WaitableState {
  using Value = std::conditional_t<std::is_void_v<T>, Unit, T>;

  explicit TaskState(asio::any_io_executor e) : executor(std::move(e)) {}

  void finish(Result<T, JoinError> r) {
    std::vector<std::unique_ptr<Waiter>> woken;
    {
      std::lock_guard lock(mutex);
      result.emplace(std::move(r));
      woken = waiters.take_all();
    }
    finished_cv.notify_all();
    wake(std::move(woken));
  }

  asio::any_io_executor executor;   // runs one handler of the task at a time (Runtime::task_executor)
  asio::cancellation_signal signal;  // touched only on `executor`
  bool done = false;                 // touched only on `executor`
  std::atomic<bool> abort_requested{false};
  std::optional<Result<T, JoinError>> result;  // guarded by `mutex`
  std::condition_variable finished_cv;
};

template <class T>
Task<void> run_task(std::shared_ptr<TaskState<T>> state, Task<T> task) {
  if (state->abort_requested.load()) throw std::system_error(asio::error::operation_aborted);
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    state->finish(Result<T, JoinError>());
  } else {
    state->finish(co_await std::move(task));
  }
}

}  // namespace detail

// The handle of a spawned task. Dropping it detaches the task; abort() cancels it at its next
// suspension point (its pending wait completes with operation_aborted and the task unwinds).
template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  bool valid() const { return state_ != nullptr; }

  void abort() const {
    if (!state_) return;
    state_->abort_requested.store(true);
    asio::post(state_->executor, [s = state_] {
      if (!s->done) s->signal.emit(asio::cancellation_type::terminal);
    });
  }

  bool is_finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->result.has_value();
  }

  // Waits for the task's outcome; the value can be taken once.
  Task<Result<T, JoinError>> join() const {
    auto s = state_;
    co_await detail::wait_until(s, [s] { return s->result.has_value(); });
    std::lock_guard lock(s->mutex);
    co_return std::move(*s->result);
  }

  // Waits for the outcome on a thread that is not a worker of a runtime.
  Result<T, JoinError> wait() const {
    std::unique_lock lock(state_->mutex);
    state_->finished_cv.wait(lock, [this] { return state_->result.has_value(); });
    return std::move(*state_->result);
  }

  // Waits at most `limit` for the task to finish, as wait() does; true once it has.
  bool wait_for(std::chrono::steady_clock::duration limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->finished_cv.wait_for(lock, limit, [this] { return state_->result.has_value(); });
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

// Owns a task for the span of a scope: the task is aborted when the scope ends before it does,
// however the scope ends (cancellation included).
template <class T>
struct AbortOnUnwind {
  JoinHandle<T> task;
  AbortOnUnwind() = default;
  explicit AbortOnUnwind(JoinHandle<T> t) : task(std::move(t)) {}
  AbortOnUnwind(const AbortOnUnwind&) = delete;
  AbortOnUnwind& operator=(const AbortOnUnwind&) = delete;
  ~AbortOnUnwind() {
    if (task.valid() && !task.is_finished()) task.abort();
  }
};

// Starts `task` on `runtime`, never on two threads at once (Runtime::task_executor).
template <class T>
JoinHandle<T> spawn_on(Runtime& runtime, Task<T> task) {
  // A runtime inherited through fork() has no threads: the task would never run.
  if (auto lost = runtimes_lost_to_fork()) throw RuntimeUnavailable(*lost);
  auto state = std::make_shared<detail::TaskState<T>>(runtime.task_executor());
  asio::co_spawn(state->executor, detail::run_task<T>(state, std::move(task)),
                 asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr e) {
                   state->done = true;
                   state->signal.slot().clear();
                   if (e) state->finish(Err{detail::error_from_exception(e)});
                 }));
  return JoinHandle<T>(std::move(state));
}

// Starts `task` on the calling thread's runtime, or on GLOBAL_RUNTIME when the thread has none.
template <class T>
JoinHandle<T> spawn(Task<T> task) {
  return spawn_on(current_or_global_runtime(), std::move(task));
}

// Runs `fn` on the blocking pool of the calling thread's runtime (or GLOBAL_RUNTIME's) and yields
// its result; an exception escaping `fn` yields JoinError "spawn_blocking failed", and a pool that
// cannot start a thread for it the pool's own text of that failure.
template <class F, class R = std::invoke_result_t<F&>>
Task<Result<R, JoinError>> spawn_blocking(F fn) {
  using Out = Result<R, JoinError>;
  auto out = std::make_shared<std::optional<Out>>();
  Runtime& runtime = current_or_global_runtime();
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(
      [&runtime, out, fn = std::move(fn)](auto handler) mutable {
        auto waiter = std::make_shared<detail::WaiterImpl<decltype(handler)>>(std::move(handler));
        auto submitted = runtime.blocking_pool().submit([out, fn = std::move(fn), waiter]() mutable {
              try {
                if constexpr (std::is_void_v<R>) {
                  fn();
                  out->emplace();
                } else {
                  out->emplace(fn());
                }
              } catch (abi::__forced_unwind&) {
                throw;  // the thread is being ended (pthread_exit): the unwinding must go on
              } catch (...) {
                out->emplace(Err{JoinError{JoinError::Kind::Panicked, "spawn_blocking failed"}});
              }
              waiter->complete({});
            });
        if (!submitted) {
          out->emplace(Err{JoinError{JoinError::Kind::Panicked, std::move(submitted).error()}});
          waiter->complete({});
        }
      },
      asio::use_awaitable);
  co_return std::move(**out);
}

namespace detail {

// Waiting on a worker thread of a runtime could starve the very task it waits for.
inline std::optional<JoinError> wait_refused() {
  if (!Runtime::on_worker_thread()) return std::nullopt;
  return JoinError{JoinError::Kind::WorkerThread, "block_on called from a thread that drives an asynchronous runtime"};
}

}  // namespace detail

// Drives `task` to completion and returns its outcome. On a blocking-pool thread the task runs on
// that thread's runtime, on any other thread on GLOBAL_RUNTIME. On a worker thread of a runtime
// it refuses.
template <class T>
Result<T, JoinError> block_on(Task<T> task) {
  if (auto refused = detail::wait_refused()) return Err{std::move(*refused)};
  return spawn_on(current_or_global_runtime(), std::move(task)).wait();
}

// As block_on, asking `interrupted()` on the waiting thread every `interval`. Once it answers
// true the task is aborted (it stops at its next suspension point, and is left to end on its
// own) and the outcome is JoinError Cancelled at once.
template <class T, class F>
Result<T, JoinError> block_on(Task<T> task, std::chrono::steady_clock::duration interval, F interrupted) {
  if (auto refused = detail::wait_refused()) return Err{std::move(*refused)};
  JoinHandle<T> handle = spawn_on(current_or_global_runtime(), std::move(task));
  while (!handle.wait_for(interval)) {
    if (interrupted()) {
      handle.abort();
      return Err{JoinError{JoinError::Kind::Cancelled, "the wait was interrupted"}};
    }
  }
  return handle.wait();
}

// Suspends the calling task for `d`.
inline Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace zento::core

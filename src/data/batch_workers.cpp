#include "data/batch_workers.h"

#include "core/log.h"
#include "core/log_targets.h"
#include "core/wait_set.h"
#include "data/lsl_outlet.h"

#include <cxxabi.h>

#include <utility>

namespace zento::data {

const core::Lazy<core::Hook<void(const SharedBatch&)>> EEG_CALLBACK_HOOK([] {
  return new core::Hook<void(const SharedBatch&)>();
});

namespace {

// Feeds each batch to the worker's consumer until it reports failure, the worker is stopped or
// the channel closes.
core::Task<void> batch_loop(std::shared_ptr<QueuedBatches> batches, const BatchWorker::Kind& kind) {
  while (auto batch = co_await batches->next()) {
    if (!co_await kind.consume(std::move(*batch), batches)) co_return;
  }
}

// The callback's run on the blocking pool, one at a time process-wide. The worker task hands a
// run its batch and then waits until the run is over. It need not hear of that at once, only
// before it takes the next batch: so a run that ends with nothing queued wakes nobody, the next
// batch sent wakes the task (on the sending thread, usually the task's own loop), and the run's
// thread is the only one woken per batch. A run goes on with the batches queued meanwhile, so a
// burst (a recording fed through a parser at once) takes one hand-off instead of one per batch.
struct CallbackRun : core::detail::WaitableState {
  bool running = false;          // a run is under way: it alone takes from the worker's queue
  bool failed = false;           // the last run's callback failed
  bool sent_during_run = false;  // a batch was sent since the run began
  bool task_waits = false;       // a worker task holds a batch until the run is over
};

const core::Lazy<std::shared_ptr<CallbackRun>> CALLBACK_RUN([] {
  return new std::shared_ptr<CallbackRun>(std::make_shared<CallbackRun>());
});

// Waits until no run is under way; `holding_batch`: the waiting task holds a batch, so the run
// wakes it as it ends.
core::Task<void> callback_run_over(const std::shared_ptr<CallbackRun>& run, bool holding_batch) {
  for (bool over = false; !over;) {
    co_await core::detail::wait_until(run, [&] {
      over = !run->running;
      run->task_waits = run->task_waits || (holding_batch && !over);
      return over;
    });
  }
}

void run_callback(SharedBatch batch, const std::shared_ptr<QueuedBatches>& queued, CallbackRun& run) {
  bool failed = false;
  for (std::optional<SharedBatch> next = std::move(batch);;) {
    try {
      (*EEG_CALLBACK_HOOK)(*next);
    } catch (abi::__forced_unwind&) {
      throw;  // the thread is being ended (pthread_exit): the unwinding must go on
    } catch (...) {
      failed = true;
    }
    for (;;) {
      if (!failed && (next = queued->take())) break;
      std::vector<std::unique_ptr<core::detail::Waiter>> woken;
      {
        std::lock_guard lock(run.mutex);
        // A batch sent after the last look above may have found the run still under way when it
        // woke the task: look again.
        if (!failed && std::exchange(run.sent_during_run, false)) continue;
        run.running = false;
        run.failed = failed;
        if (failed || std::exchange(run.task_waits, false)) woken = run.waiters.take_all();
      }
      core::detail::WaitableState::wake(std::move(woken));
      return;
    }
  }
}

void callback_batch_sent() {
  CallbackRun& run = **CALLBACK_RUN;
  std::vector<std::unique_ptr<core::detail::Waiter>> woken;
  {
    std::lock_guard lock(run.mutex);
    if (run.running) run.sent_during_run = true;
    woken = run.waiters.take_all();
  }
  core::detail::WaitableState::wake(std::move(woken));
}

core::Task<bool> deliver_to_callback(SharedBatch batch, const std::shared_ptr<QueuedBatches>& queued) {
  const std::shared_ptr<CallbackRun> run = *CALLBACK_RUN;
  co_await callback_run_over(run, true);  // a stopped worker's run may still be finishing
  {
    std::lock_guard lock(run->mutex);
    run->running = true;
    run->sent_during_run = false;
  }
  const auto submitted = core::current_or_global_runtime().blocking_pool().submit(
      [batch = std::move(batch), queued, run]() mutable { run_callback(std::move(batch), queued, *run); });
  if (!submitted.ok()) {  // no pool thread can run it: the worker ends, as a failed run ends it
    std::lock_guard lock(run->mutex);
    run->running = false;
    co_return false;
  }
  co_await callback_run_over(run, false);
  bool failed = false;
  {
    std::lock_guard lock(run->mutex);
    failed = run->failed;
  }
  co_return !failed;
}

core::Task<bool> push_to_lsl(SharedBatch batch, const std::shared_ptr<QueuedBatches>&) {
  (void)push_batch_to_lsl(*batch);  // an outlet failure loses this batch only
  co_return true;
}

const BatchWorker::Kind kEegCallbackWorker{[] { return EEG_CALLBACK_HOOK->is_set(); },
                                           deliver_to_callback,
                                           callback_batch_sent,
                                           "AFE/EEG user callback worker started",
                                           "AFE/EEG user callback worker stopped",
                                           "AFE/EEG user callback worker lagged by {} batches",
                                           "AFE/EEG user callback broadcast channel closed"};
const BatchWorker::Kind kLslWorker{has_lsl_outlet_state,
                                   push_to_lsl,
                                   nullptr,
                                   "AFE/EEG LSL worker started",
                                   "AFE/EEG LSL worker stopped",
                                   "AFE/EEG LSL worker lagged by {} batches",
                                   "AFE/EEG LSL broadcast channel closed"};

}  // namespace

const core::Lazy<BatchWorker> EEG_CALLBACK_WORKER([] { return new BatchWorker(kEegCallbackWorker); });
const core::Lazy<BatchWorker> LSL_WORKER([] { return new BatchWorker(kLslWorker); });

BatchWorker::BatchWorker(const Kind& kind)
    : kind_(kind), channel_(core::broadcast_channel<SharedBatch>(kBatchChannelCapacity).first) {}

void BatchWorker::take(const SharedBatch& batch) {
  bool started = false;
  {
    std::lock_guard lock(mutex_);
    if (!handle_.valid() || handle_.is_finished()) {
      stopped_ = std::make_shared<std::atomic<bool>>(false);
      handle_ = core::spawn(batch_loop(std::make_shared<QueuedBatches>(channel_.subscribe(), kind_, stopped_), kind_));
      started = true;
    }
  }
  if (started) ZLOG_INFO(log::targets::kData, "{}", kind_.started);
  channel_.send(batch);
  if (kind_.sent != nullptr) kind_.sent();
}

core::JoinHandle<void> BatchWorker::stop() {
  core::JoinHandle<void> handle;
  {
    std::lock_guard lock(mutex_);
    if (!handle_.valid()) return handle;
    stopped_->store(true);
    handle = std::exchange(handle_, {});
    handle.abort();
  }
  ZLOG_INFO(log::targets::kData, "{}", kind_.stopped);
  return handle;
}

BatchWorker::State BatchWorker::state() const {
  std::lock_guard lock(mutex_);
  if (!handle_.valid()) return State::Stopped;
  return handle_.is_finished() ? State::Ended : State::Running;
}

void BatchWorker::stop_and_wait() {
  if (core::JoinHandle<void> handle = stop(); handle.valid()) (void)handle.wait();
}

std::optional<SharedBatch> QueuedBatches::take() {
  while (!stopped_->load()) {
    auto queued = receiver_.try_recv();
    if (queued.ok()) return std::move(*queued);
    if (queued.error().kind != core::BroadcastRecvError::Kind::Lagged) break;  // empty, or closed: next() tells
    report_loss(queued.error().skipped);
  }
  return std::nullopt;
}

core::Task<std::optional<SharedBatch>> QueuedBatches::next() {
  for (;;) {
    auto batch = co_await receiver_.recv();
    if (stopped_->load()) co_return std::nullopt;
    if (batch.ok()) co_return std::move(*batch);
    if (batch.error().kind != core::BroadcastRecvError::Kind::Lagged) {
      ZLOG_WARN(log::targets::kData, "{}", kind_.closed);
      co_return std::nullopt;
    }
    report_loss(batch.error().skipped);
  }
}

void QueuedBatches::report_loss(std::uint64_t skipped) const {
  ZLOG_WARN(log::targets::kData, fmt::runtime(kind_.lagged), skipped);
}

}  // namespace zento::data

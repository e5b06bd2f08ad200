#include "python/bind/log_bridge.h"

#include "core/lazy.h"
#include "core/log.h"
#include "core/lock_rule.h"
#include "core/log_targets.h"
#include "core/thread_start.h"
#include "python/bind/finalize.h"
#include "python/bind/panic.h"

#include <fmt/format.h>
#include <pthread.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace zento::python::bind {

namespace {

constexpr std::size_t kQueueCapacity = 8192;
// Python's level numbers for Error, Warn, Info, Debug, Trace.
constexpr std::array<int, 5> kPythonLevels = {40, 30, 20, 10, 5};

int python_level(log::Level level) { return kPythonLevels[static_cast<std::size_t>(level) - 1]; }

struct QueuedRecord {
  log::Level level;
  std::string target;
  std::string message;
  std::string file;  // empty when unknown
  std::uint32_t line;
};

// The Python logger of one target and the most verbose level it takes (0: none), as Python's
// logging last reported it. Written under the interpreter lock, read from any thread.
struct TargetLogger {
  PyObject* logger;  // kept until the process ends
  std::atomic<std::uint8_t> verbosest;
};

// Finds targets by std::string_view without building a std::string.
struct TargetHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view target) const { return std::hash<std::string_view>{}(target); }
};

class PythonLogBridge final : public log::Logger {
 public:
  PythonLogBridge(Object get_logger, Object manager)
      : get_logger_(std::move(get_logger)), manager_(std::move(manager)) {}

  // Answers from the cache, never from Python, so a record below its logger's level costs a
  // look-up: it is neither formatted nor queued. A target not seen yet passes; its first record
  // is judged when it is delivered, which caches the target.
  bool enabled(log::Level level, std::string_view target) const override {
    if (level > log::Level::Debug) return false;
    const TargetLogger* cached = find(target);
    return cached == nullptr || takes(*cached, level);
  }

  void log(const log::Record& record) override {
    if (finalizing()) return;
    QueuedRecord queued{record.level, std::string(record.target), std::string(record.message),
                        record.file == nullptr ? std::string() : std::string(record.file), record.line};
    if (holds_gil() && core::lock_rule::held() == 0) {
      // Records queued earlier (by this thread under a lock, or by others) go first.
      if (queued_.load(std::memory_order_acquire)) flush();
      deliver(queued);
      return;
    }
    enqueue(std::move(queued));
  }

  void flush() {
    for (const QueuedRecord& record : take_queued()) deliver(record);
  }

  // Around a fork: the forking thread holds both locks across it, so that the child's copies are
  // free (their holders wait for nothing meanwhile). The child has no forwarder, and the records
  // queued are the parent's, which its own forwarder delivers.
  void lock_for_fork() {
    mutex_.lock();
    cache_mutex_.lock();
  }
  void unlock_after_fork() {
    cache_mutex_.unlock();
    mutex_.unlock();
  }
  void forget_parent_in_child() {
    queue_.clear();
    dropped_ = 0;
    queued_.store(false, std::memory_order_relaxed);
    forwarder_started_ = false;
    start_failure_queued_ = false;
    // The parent's forwarder may have been waiting on it: a waiter that no longer exists would
    // hold up a notify for ever. Not destroyed, for the same reason.
    new (&wake_) std::condition_variable();
    forks_.fetch_add(1, std::memory_order_relaxed);
    unlock_after_fork();
  }

  // Python's logging changed a level: asks every cached logger again. The interpreter lock is
  // held; no cache lock is held while Python runs.
  void refresh_all() {
    levels_generation_.fetch_add(1, std::memory_order_acq_rel);
    std::vector<TargetLogger*> cached;
    {
      std::lock_guard lock(cache_mutex_);
      for (auto& [target, entry] : loggers_) cached.push_back(entry.get());
    }
    for (TargetLogger* entry : cached) {
      if (auto verbosest = verbosest_level(entry->logger)) entry->verbosest.store(*verbosest, std::memory_order_relaxed);
    }
  }

 private:
  void enqueue(QueuedRecord record) {
    {
      std::lock_guard lock(mutex_);
      if (queue_.size() >= kQueueCapacity) {
        ++dropped_;
        return;
      }
      queue_.push_back(std::move(record));
      queued_.store(true, std::memory_order_release);
      if (!forwarder_started_) start_forwarder();
    }
    wake_.notify_one();
  }

  // Called with `mutex_` held. A forwarder that cannot start is tried again at the next record
  // queued; meanwhile the records wait for a thread that holds the interpreter lock to log, or for
  // the exit, and the first failure waits among them, so that Python's logging learns of it.
  void start_forwarder() {
    auto started = core::start_thread("the log bridge", [this] { forward(); });
    if (!started) {
      if (!start_failure_queued_) {
        queue_.push_back({log::Level::Error, std::string(log::targets::kLogBridge), std::move(started).error(),
                          std::string(), 0});
        start_failure_queued_ = true;
      }
      return;
    }
    started->detach();
    forwarder_started_ = true;
  }

  std::deque<QueuedRecord> take_queued() {
    std::lock_guard lock(mutex_);
    std::deque<QueuedRecord> records;
    records.swap(queue_);
    queued_.store(false, std::memory_order_release);
    if (dropped_ > 0) {
      records.push_back({log::Level::Warn, std::string(log::targets::kLogBridge),
                         fmt::format("{} log records were dropped: the queue to Python's logging was full", dropped_),
                         std::string(), 0});
      dropped_ = 0;
    }
    return records;
  }

  // The forwarding thread: waits for records and hands them to Python, never holding the queue's
  // lock while it waits for the interpreter lock. It takes the records only once it holds the
  // interpreter lock: records taken before would be lost if the interpreter began finalising
  // meanwhile, after the exit hook's flush found the queue empty. Once it finalises, the thread ends.
  void forward() {
    const unsigned forks = forks_.load(std::memory_order_relaxed);
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !queue_.empty() || dropped_ > 0; });
      }
      const bool delivered = with_python([&] {
        for (const QueuedRecord& record : take_queued()) {
          if (forks != forks_.load(std::memory_order_relaxed)) return;  // the rest is the parent's to deliver
          deliver(record);
        }
      });
      // In a child forked by a handler this thread called, it ends as a Python thread would.
      if (!delivered || forks != forks_.load(std::memory_order_relaxed)) return;
    }
  }

  // Hands one record to Python's logging; the interpreter lock is held. Nothing it raises stays
  // set, and an exception that was set before is set again afterwards.
  void deliver(const QueuedRecord& record) {
    PyObject *saved_type = nullptr, *saved_value = nullptr, *saved_traceback = nullptr;
    PyErr_Fetch(&saved_type, &saved_value, &saved_traceback);
    if (!handle(record)) PyErr_Clear();
    PyErr_Restore(saved_type, saved_value, saved_traceback);
  }

  bool handle(const QueuedRecord& record) {
    const TargetLogger* cached = logger_for(record.target);
    if (cached == nullptr) return false;
    if (!takes(*cached, record.level)) return true;
    std::string name = logger_name(record.target);
    Object made = Object::steal(PyObject_CallMethod(
        cached->logger, "makeRecord", "s#is#is#OO", name.data(), static_cast<Py_ssize_t>(name.size()),
        python_level(record.level), record.file.empty() ? nullptr : record.file.data(),
        static_cast<Py_ssize_t>(record.file.size()), static_cast<int>(record.line), record.message.data(),
        static_cast<Py_ssize_t>(record.message.size()), empty_args(), Py_None));
    if (!made) return false;
    Object handled = Object::steal(PyObject_CallMethod(cached->logger, "handle", "(O)", made.get()));
    return static_cast<bool>(handled);
  }

  static bool takes(const TargetLogger& cached, log::Level level) {
    return static_cast<std::uint8_t>(level) <= cached.verbosest.load(std::memory_order_relaxed);
  }

  static PyObject* empty_args() {
    static PyObject* const args = PyTuple_New(0);  // kept until the process ends
    return args;
  }

  // "zento_sdk::utils::tcp_client" becomes "zento_sdk.utils.tcp_client".
  static std::string logger_name(std::string_view target) {
    std::string name;
    for (std::size_t i = 0; i < target.size(); ++i) {
      if (target.compare(i, 2, "::") == 0) {
        name += '.';
        ++i;
      } else {
        name += target[i];
      }
    }
    return name;
  }

  const TargetLogger* find(std::string_view target) const {
    std::lock_guard lock(cache_mutex_);
    auto it = loggers_.find(target);
    return it == loggers_.end() ? nullptr : it->second.get();
  }

  // Python's own rule, the one isEnabledFor caches: a level passes when it reaches the logger's
  // effective level and lies above the level given to logging.disable(). A logger's `disabled`
  // flag is left to its handle(). Empty, with no exception left set, when Python fails.
  std::optional<std::uint8_t> verbosest_level(PyObject* logger) const {
    Object effective = Object::steal(PyObject_CallMethod(logger, "getEffectiveLevel", nullptr));
    Object disabled_below = Object::steal(PyObject_GetAttrString(manager_.get(), "disable"));
    long effective_level = effective ? PyLong_AsLong(effective.get()) : -1;
    long disable_level = disabled_below ? PyLong_AsLong(disabled_below.get()) : -1;
    if (PyErr_Occurred() || !effective || !disabled_below) {
      PyErr_Clear();
      return std::nullopt;
    }
    std::uint8_t verbosest = 0;
    for (std::size_t level = 1; level <= kPythonLevels.size(); ++level) {
      int number = python_level(static_cast<log::Level>(level));
      if (number >= effective_level && number > disable_level) verbosest = static_cast<std::uint8_t>(level);
    }
    return verbosest;
  }

  // The cached logger of `target`, fetched and asked about its levels the first time the target
  // is seen.
  const TargetLogger* logger_for(std::string_view target) {
    if (const TargetLogger* cached = find(target)) return cached;
    std::string name = logger_name(target);
    Object logger = Object::steal(PyObject_CallFunction(get_logger_.get(), "s#", name.data(),
                                                        static_cast<Py_ssize_t>(name.size())));
    if (!logger) return nullptr;
    std::uint64_t generation = levels_generation_.load(std::memory_order_acquire);
    auto verbosest = verbosest_level(logger.get());
    if (!verbosest) return nullptr;
    TargetLogger* entry = nullptr;
    {
      std::lock_guard lock(cache_mutex_);
      // Another thread may have cached the target meanwhile; the first entry stays.
      auto [it, inserted] = loggers_.try_emplace(std::string(target), nullptr);
      if (inserted) it->second.reset(new TargetLogger{logger.release(), *verbosest});
      entry = it->second.get();
    }
    // Python ran while the levels were asked, and a level may have changed meanwhile.
    while (generation != levels_generation_.load(std::memory_order_acquire)) {
      generation = levels_generation_.load(std::memory_order_acquire);
      if (auto again = verbosest_level(entry->logger)) entry->verbosest.store(*again, std::memory_order_relaxed);
    }
    return entry;
  }

  const Object get_logger_;
  const Object manager_;  // logging's Manager, which holds the level given to logging.disable()

  // The bridge's own locks are plain mutexes outside the lock rule: any thread takes them for a
  // few instructions, also while it holds the interpreter lock or a module lock, and nothing
  // waits for anything while holding them.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<QueuedRecord> queue_;
  std::size_t dropped_ = 0;
  std::atomic<bool> queued_{false};  // the queue holds records or a drop count
  bool forwarder_started_ = false;     // guarded by mutex_
  bool start_failure_queued_ = false;  // guarded by mutex_
  std::atomic<unsigned> forks_{0};     // children this process is, counted since the bridge began

  mutable std::mutex cache_mutex_;
  std::unordered_map<std::string, std::unique_ptr<TargetLogger>, TargetHash, std::equal_to<>> loggers_;
  std::atomic<std::uint64_t> levels_generation_{0};  // raised whenever Python's levels change
};

// The installed bridge; never destroyed, since threads may log while the process exits.
std::atomic<PythonLogBridge*> g_bridge{nullptr};

// Python's logging clears its own level caches through its manager's _clear_cache whenever a
// level changes (Logger.setLevel, logging.disable, and so logging.config): the bridge wraps that
// method to refresh its cache right after. `original` is the method it wraps.
PyObject* levels_changed(PyObject* original, PyObject*) {
  GilScope scope;
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* result = PyObject_CallNoArgs(original);
    if (result == nullptr) return nullptr;
    if (PythonLogBridge* bridge = g_bridge.load(std::memory_order_acquire)) bridge->refresh_all();
    return result;
  });
}

void lock_bridge_for_fork() { g_bridge.load(std::memory_order_acquire)->lock_for_fork(); }
void unlock_bridge_in_parent() { g_bridge.load(std::memory_order_acquire)->unlock_after_fork(); }
void reset_bridge_in_child() { g_bridge.load(std::memory_order_acquire)->forget_parent_in_child(); }

PyMethodDef LEVELS_CHANGED_DEF = {"_clear_cache", &levels_changed, METH_NOARGS, nullptr};

PyResult<void> watch_level_changes(PyObject* manager) {
  Object original = Object::steal(PyObject_GetAttrString(manager, "_clear_cache"));
  if (!original) return Err{PyError::fetch()};
  Object wrapper = Object::steal(PyCFunction_New(&LEVELS_CHANGED_DEF, original.get()));
  if (!wrapper || PyObject_SetAttrString(manager, "_clear_cache", wrapper.get()) < 0) return Err{PyError::fetch()};
  return {};
}

}  // namespace

Result<void, std::string> install_log_bridge() {
  auto failed = [](const PyError& error) {
    return Err{fmt::format("Failed to initialize python logging: {}", error.describe())};
  };
  Object logging = Object::steal(PyImport_ImportModule("logging"));
  Object get_logger = logging ? Object::steal(PyObject_GetAttrString(logging.get(), "getLogger")) : Object();
  Object root = logging ? Object::steal(PyObject_GetAttrString(logging.get(), "root")) : Object();
  Object manager = root ? Object::steal(PyObject_GetAttrString(root.get(), "manager")) : Object();
  if (!get_logger || !manager) return failed(PyError::fetch());
  auto* bridge = new PythonLogBridge(std::move(get_logger), manager.clone());
  if (!log::set_logger(bridge)) {
    delete bridge;
    return Err{std::string("Failed to initialize python logging: a logger is already installed in this process")};
  }
  log::set_max_level(log::LevelFilter::Debug);
  g_bridge.store(bridge, std::memory_order_release);
  pthread_atfork(&lock_bridge_for_fork, &unlock_bridge_in_parent, &reset_bridge_in_child);
  if (auto watched = watch_level_changes(manager.get()); !watched) return failed(watched.error());
  return {};
}

void flush_log_records() {
  if (PythonLogBridge* bridge = g_bridge.load(std::memory_order_acquire)) bridge->flush();
}

}  // namespace zento::python::bind

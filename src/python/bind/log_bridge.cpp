#include "python/bind/log_bridge.h"

#include "core/lazy.h"
#include "core/log.h"
#include "core/log_targets.h"
#include "python/bind/finalize.h"

#include <fmt/format.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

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

// A Python logger and its answers to isEnabledFor, asked once per target.
struct CachedLogger {
  PyObject* logger;  // kept until the process ends
  std::array<bool, kPythonLevels.size()> enabled;
};

class PythonLogBridge final : public log::Logger {
 public:
  explicit PythonLogBridge(Object get_logger) : get_logger_(std::move(get_logger)) {}

  bool enabled(log::Level level, std::string_view) const override { return level <= log::Level::Debug; }

  void log(const log::Record& record) override {
    if (finalizing()) return;
    QueuedRecord queued{record.level, std::string(record.target), std::string(record.message),
                        record.file == nullptr ? std::string() : std::string(record.file), record.line};
    if (holds_gil()) {
      deliver(queued);
      return;
    }
    enqueue(std::move(queued));
  }

  void flush() {
    for (const QueuedRecord& record : take_queued()) deliver(record);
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
    }
    std::call_once(forwarder_started_, [this] { std::thread([this] { forward(); }).detach(); });
    wake_.notify_one();
  }

  std::deque<QueuedRecord> take_queued() {
    std::lock_guard lock(mutex_);
    std::deque<QueuedRecord> records;
    records.swap(queue_);
    if (dropped_ > 0) {
      records.push_back({log::Level::Warn, std::string(log::targets::kLogBridge),
                         fmt::format("{} log records were dropped: the queue to Python's logging was full", dropped_),
                         std::string(), 0});
      dropped_ = 0;
    }
    return records;
  }

  // The forwarding thread: waits for records and hands them to Python, never holding the queue's
  // lock while it waits for the interpreter lock.
  void forward() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !queue_.empty() || dropped_ > 0; });
      }
      std::deque<QueuedRecord> records = take_queued();
      with_python([&] {
        for (const QueuedRecord& record : records) deliver(record);
      });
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
    std::string name = logger_name(record.target);
    const CachedLogger* cached = logger_for(name);
    if (cached == nullptr) return false;
    if (!cached->enabled[static_cast<std::size_t>(record.level) - 1]) return true;
    Object made = Object::steal(PyObject_CallMethod(
        cached->logger, "makeRecord", "s#is#is#OO", name.data(), static_cast<Py_ssize_t>(name.size()),
        python_level(record.level), record.file.empty() ? nullptr : record.file.data(),
        static_cast<Py_ssize_t>(record.file.size()), static_cast<int>(record.line), record.message.data(),
        static_cast<Py_ssize_t>(record.message.size()), empty_args(), Py_None));
    if (!made) return false;
    Object handled = Object::steal(PyObject_CallMethod(cached->logger, "handle", "(O)", made.get()));
    return static_cast<bool>(handled);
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

  // The logger of `name`, fetched and asked about its levels the first time the name is seen.
  const CachedLogger* logger_for(const std::string& name) {
    {
      std::lock_guard lock(cache_mutex_);
      if (auto it = loggers_.find(name); it != loggers_.end()) return &it->second;
    }
    Object logger = Object::steal(PyObject_CallFunction(get_logger_.get(), "s#", name.data(),
                                                        static_cast<Py_ssize_t>(name.size())));
    if (!logger) return nullptr;
    CachedLogger cached{logger.get(), {}};
    for (std::size_t i = 0; i < kPythonLevels.size(); ++i) {
      Object answer = Object::steal(PyObject_CallMethod(logger.get(), "isEnabledFor", "i", kPythonLevels[i]));
      if (!answer) return nullptr;
      cached.enabled[i] = PyObject_IsTrue(answer.get()) == 1;
    }
    std::lock_guard lock(cache_mutex_);
    // Another thread may have cached the name meanwhile; the first entry stays.
    auto [it, inserted] = loggers_.emplace(name, cached);
    if (inserted) logger.release();
    return &it->second;
  }

  const Object get_logger_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<QueuedRecord> queue_;
  std::size_t dropped_ = 0;
  std::once_flag forwarder_started_;

  std::mutex cache_mutex_;
  std::unordered_map<std::string, CachedLogger> loggers_;  // node-based: entries never move
};

// The installed bridge; never destroyed, since threads may log while the process exits.
std::atomic<PythonLogBridge*> g_bridge{nullptr};

}  // namespace

Result<void, std::string> install_log_bridge() {
  Object logging = Object::steal(PyImport_ImportModule("logging"));
  Object get_logger = logging ? Object::steal(PyObject_GetAttrString(logging.get(), "getLogger")) : Object();
  if (!get_logger) {
    return Err{fmt::format("Failed to initialize python logging: {}", PyError::fetch().describe())};
  }
  auto* bridge = new PythonLogBridge(std::move(get_logger));
  if (!log::set_logger(bridge)) {
    delete bridge;
    return Err{std::string("Failed to initialize python logging: a logger is already installed in this process")};
  }
  log::set_max_level(log::LevelFilter::Debug);
  g_bridge.store(bridge, std::memory_order_release);
  return {};
}

void flush_log_records() {
  if (PythonLogBridge* bridge = g_bridge.load(std::memory_order_acquire)) bridge->flush();
}

}  // namespace zento::python::bind

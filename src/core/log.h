// The logging facade: every record carries a level, a target named after its source module
// (for example "zento_sdk::proto::msg_parser"), the source file and line, and a formatted text.
// One process-wide logger receives the records; the ZLOG_* macros check that a record is enabled
// before they format anything.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <string_view>

namespace zento::log {

enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// The most verbose level that passes; Off lets nothing through.
enum class LevelFilter : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
  const char* file;  // null when unknown
  std::uint32_t line;  // 0 when unknown
};

// A destination for records. It may be called from any thread, with any of the caller's locks
// held, so it must never wait for anything that such a caller could be holding.
class Logger {
 public:
  virtual ~Logger() = default;
  // A cheap check made before a record is formatted.
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void log(const Record& record) = 0;
};

namespace detail {
inline std::atomic<std::uint8_t> g_max_level{0};
inline std::atomic<Logger*> g_logger{nullptr};
}  // namespace detail

// Installs the process-wide logger. Only one logger can ever be installed; a second call returns
// false and changes nothing. The logger lives until the process ends.
bool set_logger(Logger* logger);

void set_max_level(LevelFilter filter);
LevelFilter max_level();

inline bool enabled(Level level, std::string_view target) {
  if (static_cast<std::uint8_t>(level) > detail::g_max_level.load(std::memory_order_relaxed)) return false;
  Logger* logger = detail::g_logger.load(std::memory_order_acquire);
  return logger != nullptr && logger->enabled(level, target);
}

// Hands one formatted record to the logger; callers check `enabled` first.
void write(Level level, std::string_view target, const char* file, std::uint32_t line, std::string_view message);

}  // namespace zento::log

#define ZLOG(level, target, ...)                                                              \
  do {                                                                                        \
    if (::zento::log::enabled(level, target))                                                 \
      ::zento::log::write(level, target, __FILE__, __LINE__, ::fmt::format(__VA_ARGS__));     \
  } while (0)

#define ZLOG_ERROR(target, ...) ZLOG(::zento::log::Level::Error, target, __VA_ARGS__)
#define ZLOG_WARN(target, ...) ZLOG(::zento::log::Level::Warn, target, __VA_ARGS__)
#define ZLOG_INFO(target, ...) ZLOG(::zento::log::Level::Info, target, __VA_ARGS__)
#define ZLOG_DEBUG(target, ...) ZLOG(::zento::log::Level::Debug, target, __VA_ARGS__)
#define ZLOG_TRACE(target, ...) ZLOG(::zento::log::Level::Trace, target, __VA_ARGS__)

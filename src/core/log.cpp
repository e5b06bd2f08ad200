/*
 * Names the log levels, installs the one process-wide logger, keeps the level filter, and hands
 * each record to the logger.
 */
#include "core/log.h"

namespace zento::log {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  // Reached only by a Level value outside its five enumerators, for example one cast from an
  // integer.
  return "?";
}

bool set_logger(Logger* logger) {
  Logger* expected = nullptr;
  // Succeeds only while no logger is stored, so a second call leaves the first logger in place and
  // returns false.
  return detail::g_logger.compare_exchange_strong(expected, logger, std::memory_order_acq_rel);
}

void set_max_level(LevelFilter filter) {
  detail::g_max_level.store(static_cast<std::uint8_t>(filter), std::memory_order_relaxed);
}

LevelFilter max_level() {
  return static_cast<LevelFilter>(detail::g_max_level.load(std::memory_order_relaxed));
}

void write(Level level, std::string_view target, const char* file, std::uint32_t line, std::string_view message) {
  // With no logger installed the record is dropped.
  if (Logger* logger = detail::g_logger.load(std::memory_order_acquire)) {
    logger->log(Record{level, target, message, file, line});
  }
}

}  // namespace zento::log

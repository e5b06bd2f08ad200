// A logger that keeps every record, for tests. Installed once per test binary (test_main.cpp)
// with the maximum level at Trace.
#pragma once

#include "core/log.h"

#include <mutex>
#include <string>
#include <vector>

namespace zento::testing {

struct CapturedRecord {
  log::Level level;
  std::string target;
  std::string message;
  std::string file;
  std::uint32_t line;
};

class CaptureLogger final : public log::Logger {
 public:
  bool enabled(log::Level level, std::string_view target) const override;
  void log(const log::Record& record) override;

  std::vector<CapturedRecord> records() const;
  // Messages of the records at `level` whose target is `target` (any target when empty).
  std::vector<std::string> messages(log::Level level, std::string_view target = {}) const;
  bool contains(log::Level level, std::string_view message) const;
  void clear();
  // Counts the calls to enabled(): lets tests see that a disabled record was never formatted.
  std::size_t enabled_calls() const;

  static CaptureLogger& instance();

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedRecord> records_;
  mutable std::size_t enabled_calls_ = 0;
};

}  // namespace zento::testing

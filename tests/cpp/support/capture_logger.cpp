/*
 * An in-memory logger for tests. It keeps every record it receives and answers later queries about
 * them. One mutex guards the record list and the counter of enabled() calls. Queries return
 * copies, so callers never hold references into the shared list. Tests call clear() first, so
 * earlier tests do not affect counts.
 */
#include "support/capture_logger.h"

namespace zento::testing {

bool CaptureLogger::enabled(log::Level, std::string_view) const {
  std::lock_guard lock(mutex_);
  ++enabled_calls_;
  // Always true, so every level and target reaches log(). Each check is counted for
  // enabled_calls().
  return true;
}

void CaptureLogger::log(const log::Record& r) {
  std::lock_guard lock(mutex_);
  // The target and message are copied into owned strings. A null file pointer becomes an empty
  // string.
  records_.push_back({r.level, std::string(r.target), std::string(r.message), r.file ? r.file : "", r.line});
}

std::vector<CapturedRecord> CaptureLogger::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> CaptureLogger::messages(log::Level level, std::string_view target) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& r : records_) {
    // An empty target matches records from any target.
    if (r.level == level && (target.empty() || r.target == target)) out.push_back(r.message);
  }
  return out;
}

bool CaptureLogger::contains(log::Level level, std::string_view message) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : records_) {
    // Only an exact match on both level and message counts.
    if (r.level == level && r.message == message) return true;
  }
  return false;
}

void CaptureLogger::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
  enabled_calls_ = 0;
}

std::size_t CaptureLogger::enabled_calls() const {
  std::lock_guard lock(mutex_);
  return enabled_calls_;
}

CaptureLogger& CaptureLogger::instance() {
  // Never deleted, so the logger stays usable during program shutdown.
  static CaptureLogger* logger = new CaptureLogger();
  return *logger;
}

}  // namespace zento::testing

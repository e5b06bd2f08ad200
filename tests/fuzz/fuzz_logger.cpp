/*
 * Installs a logger that enables every level and drops each record; it is static, so the installed
 * pointer stays valid.
 */
#include "fuzz_logger.h"

#include "core/log.h"

namespace zento::fuzz {

namespace {

class DiscardingLogger final : public log::Logger {
 public:
  bool enabled(log::Level, std::string_view) const override { return true; }
  void log(const log::Record&) override {}
};

}  // namespace

void install_discarding_logger() {
  static DiscardingLogger logger;
  // The max level is raised only when set_logger returns true.
  if (log::set_logger(&logger)) log::set_max_level(log::LevelFilter::Trace);
}

}  // namespace zento::fuzz

#include "core/thread_start.h"

#include <fmt/format.h>

namespace zento::core {

std::string thread_start_failure(std::string_view owner, const std::system_error& error) {
  return fmt::format("Cannot start a thread of {}: {} (the process is out of threads or of memory for their stacks)",
                     owner, error.code().message());
}

}  // namespace zento::core

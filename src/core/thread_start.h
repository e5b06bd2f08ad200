// Starting a thread of the module's own. A process that is out of threads, or of memory for their
// stacks, refuses one; every place that starts a thread reports that in the same words, so that a
// caller (in Python: RuntimeError) learns what is missing, never a timeout or a panic.
#pragma once

#include "core/result.h"
#include "core/runtime_unavailable.h"

#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace zento::core {

// "Cannot start a thread of <owner>: <reason> (the process is out of threads or of memory for
// their stacks)"; `owner` names what the thread serves, such as "the mDNS daemon".
std::string thread_start_failure(std::string_view owner, const std::system_error& error);

// Makes every start_thread fail as in a process out of threads, or stops doing so: tests play a
// thread shortage and its end with it, on threads of their own choosing.
void refuse_thread_starts(bool refuse);
bool thread_starts_refused();

// A thread running `body`, or the text of thread_start_failure.
template <class F>
Result<std::thread, std::string> start_thread(std::string_view owner, F&& body) {
  try {
    if (thread_starts_refused()) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::thread(std::forward<F>(body));
  } catch (const std::system_error& e) {
    return Err{thread_start_failure(owner, e)};
  }
}

// As start_thread, for a start with no error path of its own (a constructor): the failure is
// thrown as RuntimeUnavailable, which the call's entry reports as its error.
template <class F>
std::thread start_thread_or_throw(std::string_view owner, F&& body) {
  auto started = start_thread(owner, std::forward<F>(body));
  if (!started) throw RuntimeUnavailable(std::move(started).error());
  return std::move(*started);
}

}  // namespace zento::core

#include "core/lock_rule.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#if ZENTO_LOCK_CHECK
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZENTO_SANITIZER_STACKS 1
#endif
#endif
#if ZENTO_SANITIZER_STACKS
#include <sanitizer/common_interface_defs.h>
#else
#include <execinfo.h>
#include <unistd.h>
#endif
#endif

namespace zento::core::lock_rule {

namespace {

thread_local std::size_t t_held = 0;
thread_local ContendedWait t_policy = ContendedWait::Block;
thread_local OuterReleaser t_releaser = nullptr;

#if ZENTO_LOCK_CHECK
// The names of the locks the thread holds, oldest first, for the reports; a thread that holds
// more than this many keeps counting but names the first ones only.
constexpr std::size_t kNamed = 16;
thread_local const char* t_names[kNamed];

std::string held_names() {
  std::string names;
  for (std::size_t i = 0; i < t_held && i < kNamed; ++i) names += (i ? ", \"" : "\"") + std::string(t_names[i]) + "\"";
  return names;
}

[[noreturn]] void breach(const std::string& text) {
  std::fprintf(stderr, "zento_sdk lock rule broken: %s\n", text.c_str());
#if ZENTO_SANITIZER_STACKS
  __sanitizer_print_stack_trace();
#else
  void* frames[64];
  backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
#endif
  std::fflush(stderr);
  std::abort();
}
#endif

}  // namespace

std::size_t held() { return t_held; }

WaitPolicy::WaitPolicy(ContendedWait policy, OuterReleaser releaser)
    : previous_policy_(t_policy), previous_releaser_(t_releaser) {
  t_policy = policy;
  t_releaser = releaser;
}

WaitPolicy::~WaitPolicy() {
  t_policy = previous_policy_;
  t_releaser = previous_releaser_;
}

void expect_none_held([[maybe_unused]] Place place) {
#if ZENTO_LOCK_CHECK
  if (t_held == 0) return;
  breach(std::string(place.function) + " (" + place.file + ":" + std::to_string(place.line) +
         ") is about to run Python code while this thread holds the module lock(s) " + held_names());
#endif
}

namespace detail {

void acquired([[maybe_unused]] const char* name) {
#if ZENTO_LOCK_CHECK
  if (t_held < kNamed) t_names[t_held] = name;
#endif
  ++t_held;
}

void released([[maybe_unused]] const char* name) {
#if ZENTO_LOCK_CHECK
  // Locks may be let go in any order: the name leaves its place and the later ones move up.
  std::size_t named = t_held < kNamed ? t_held : kNamed;
  for (std::size_t i = named; i-- > 0;) {
    if (t_names[i] != name) continue;
    for (std::size_t j = i; j + 1 < named; ++j) t_names[j] = t_names[j + 1];
    break;
  }
#endif
  --t_held;
}

void wait_contended(const NativeLock& native) {
  if (t_policy == ContendedWait::ReleaseOuter && t_releaser != nullptr) {
    t_releaser(native);
    return;
  }
  native.lock(native.mutex);
}

}  // namespace detail

}  // namespace zento::core::lock_rule

// The module's lock rule, seen from one thread: which of the module's locks it holds, and what it
// does when a lock it wants is taken. Two halves keep the interpreter lock out of every cycle:
// no foreign code (Python) runs while a thread holds a module lock, and no thread waits for a
// contended module lock while it holds the interpreter lock. The binding layer tells this file
// when a thread holds the interpreter lock and how such a thread waits (it lets the interpreter
// lock go around the wait); the core knows nothing of Python.
//
// In builds with ZENTO_LOCK_CHECK (the test and sanitizer builds) running foreign code under a
// module lock aborts with the lock's names, the place and a stack trace, so a test suite detects
// the whole class. The other half holds by construction: every thread that holds the interpreter
// lock waits through the binding layer's releaser.
#pragma once

#include <cstddef>

namespace zento::core::lock_rule {

// A place in the source, as the default argument of a function fills it in at each call: the
// caller's. (The compiler in use offers no std::source_location.)
struct Place {
  constexpr Place(const char* file_name = __builtin_FILE(), unsigned line_number = __builtin_LINE(),
                  const char* function_name = __builtin_FUNCTION())
      : file(file_name), line(line_number), function(function_name) {}
  const char* file;
  unsigned line;
  const char* function;
};

// How many module locks the calling thread holds.
std::size_t held();

// What the calling thread does when a module lock it wants is held by another thread.
enum class ContendedWait : unsigned char {
  Block,         // waits: the thread holds no outer lock
  ReleaseOuter,  // lets its outer lock go while it waits, through the policy's releaser
};

// A native lock as a releaser sees it: how to take it, and how to let it go again for a releaser
// that cannot take its outer lock back.
struct NativeLock {
  void (*lock)(void*);
  void (*unlock)(void*);
  void* mutex;
};

// Takes the native lock with the outer lock let go, and takes the outer lock back afterwards.
using OuterReleaser = void (*)(const NativeLock& native);

// Sets the calling thread's policy for as long as it lives and restores the previous one.
// ReleaseOuter needs its releaser.
class WaitPolicy {
 public:
  explicit WaitPolicy(ContendedWait policy, OuterReleaser releaser = nullptr);
  ~WaitPolicy();
  WaitPolicy(const WaitPolicy&) = delete;
  WaitPolicy& operator=(const WaitPolicy&) = delete;

 private:
  ContendedWait previous_policy_;
  OuterReleaser previous_releaser_;
};

// A thread is about to run foreign code (take the interpreter lock, call Python, drop a Python
// object): with a module lock held, that breaks the rule. Aborts in check builds.
void expect_none_held(Place place = Place());

namespace detail {
// The bookkeeping of the module's mutex types (mutex.h).
void acquired(const char* name);
void released(const char* name);
// The lock is held by another thread: waits as the thread's policy says, by taking `native`.
void wait_contended(const NativeLock& native);
}  // namespace detail

}  // namespace zento::core::lock_rule

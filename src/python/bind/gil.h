// Whether this thread holds the interpreter lock. The limited API cannot ask the interpreter, so
// the layer counts the scopes in which it knows that it holds the lock: entries from the
// interpreter, deallocation, and the gate through which native threads call Python. Outside
// such a scope the answer is "no", which is always safe: a reference is then released later and
// a log record is queued instead of delivered.
#pragma once

#include "core/lock_rule.h"
#include "python/bind/interpreter_gate.h"
#include "python/bind/python.h"

namespace zento::python::bind {

bool holds_gil();

// Marks a scope in which the calling thread holds the interpreter lock, and releases the
// references that threads without the lock queued meanwhile. The interpreter called the module:
// a module lock that is taken by another thread is waited for through wait_without_gil. Entering
// with a module lock held breaks the lock rule (Python code ran under it); `place` names the
// scope in the report.
class GilScope {
 public:
  explicit GilScope(core::lock_rule::Place place = core::lock_rule::Place());
  ~GilScope();
  GilScope(const GilScope&) = delete;
  GilScope& operator=(const GilScope&) = delete;

 private:
  core::lock_rule::WaitPolicy waits_;
};

// Releases the interpreter lock for its lifetime (the thread must hold it) and takes it back;
// once the interpreter gate is shut to the thread, the thread stops for good instead
// (interpreter_gate.h), at the end of the scope.
class AllowThreads {
 public:
  AllowThreads();
  ~AllowThreads();
  AllowThreads(const AllowThreads&) = delete;
  AllowThreads& operator=(const AllowThreads&) = delete;

  // Takes the interpreter lock back before the scope ends; false, without it, if the gate is
  // shut to the thread, which must then stop for good.
  bool take_back();

 private:
  PyThreadState* saved_;
  int depth_;
  bool taken_back_ = false;
  core::lock_rule::WaitPolicy waits_{core::lock_rule::ContendedWait::Block};
};

// How a thread that holds the interpreter lock waits for a module lock that another thread
// holds: it lets the interpreter lock go, takes the module lock, and takes the interpreter lock
// back. The module locks try first, so an uncontended lock costs no release. A thread the
// interpreter gate turns away lets the module lock go again and stops for good.
void wait_without_gil(const core::lock_rule::NativeLock& native);

// Drops one reference: at once when this thread holds the lock and no module lock (dropping it
// may run Python code), otherwise at the next entry; once the interpreter finalises, not at all.
void release_reference(PyObject* object);

}  // namespace zento::python::bind

// Delivery of data to a Python callable held in a PyCallbackSlot, from any thread: take the
// interpreter lock (skipped once the interpreter is finalising), copy the callable, build the
// arguments, call, and log what the call raised. Nothing reaches the thread that delivered.
#pragma once

#include "core/log.h"
#include "python/bind/error.h"
#include "python/bind/finalize.h"
#include "python/bind/panic.h"
#include "python/py_callback_slot.h"

#include <fmt/format.h>

#include <string_view>

namespace zento::python {

// `make_args` builds the argument tuple. A failure is logged at Error on `target` with
// `failure_text` ("{}" is the exception as "Type: message"); an empty text drops it silently.
template <class MakeArgs>
void deliver(const PyCallbackSlot& slot, MakeArgs&& make_args, std::string_view target, std::string_view failure_text) {
  bind::with_python([&] {
    auto report = [&](const std::string& error) {
      if (!failure_text.empty()) ZLOG_ERROR(target, fmt::runtime(failure_text), error);
    };
    try {
      bind::Object callable = slot.get();
      if (!callable) return;
      bind::PyResult<bind::Object> args = make_args();
      if (!args) return report(args.error().describe());
      bind::Object result = bind::Object::steal(PyObject_CallObject(callable.get(), args->get()));
      if (!result) report(bind::PyError::fetch().describe());
    } catch (const bind::Panic& panic) {
      report(fmt::format("PanicException: {}", panic.what()));
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      report(bind::panic_message(std::current_exception()));
    }
  });
}

}  // namespace zento::python

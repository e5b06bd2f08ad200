// Delivery of data to a Python callable held in a PyCallbackSlot: the one way every event source
// (EEG batches, IMU rows, messages, impedance, and the BLE, mDNS and firmware-update events) calls
// Python. The call goes through the slot's bounded lane, so it never runs on the thread that raised
// the event nor on a runtime worker thread, and the callable may call any blocking function of the
// module; the calls of one slot keep the order in which they were raised (a full lane drops the
// event, see callback_lanes.h). The delivery takes the interpreter lock (skipped once the
// interpreter is finalising), builds the arguments, copies the callable, calls, and logs what the
// call raised: nothing reaches the code that raised the event. A delivery goes to the callable
// stored at its turn; one whose generation has ended by then (the slot was cleared or retired) is
// dropped.
#pragma once

#include "core/log.h"
#include "python/bind/error.h"
#include "python/bind/finalize.h"
#include "python/bind/panic.h"
#include "python/py_callback_slot.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace zento::python {

// `make_args` builds the argument tuple; it owns the event's data, since the call may run later
// on another thread. `raised_in` is the slot's generation the event was raised for. A failure is
// logged at Error on `target` with `failure_text` ("{}" is the exception as "Type: message"); an
// empty text drops it silently. `target` and `failure_text` must outlive the call (string
// literals or the log target table). `reached` runs once the callable has returned (or raised),
// and once the interpreter is finalising, when no call is ever to come; a delivery dropped (a full
// lane, an ended generation) destroys it unrun. False when the lane was full and dropped the
// delivery (and told so).
template <class MakeArgs, class Reached = void (*)()>
bool deliver(const PyCallbackSlot& slot, PyCallbackSlot::Generation raised_in, MakeArgs make_args, std::string_view target,
             std::string_view failure_text, Reached reached = [] {}) {
  return slot.lane().post([&slot, raised_in, make_args = std::move(make_args), target, failure_text, reached = std::move(reached)]() mutable {
    const bool ran = bind::with_python([&] {
      auto report = [&](const std::string& error) {
        if (!failure_text.empty()) ZLOG_ERROR(target, fmt::runtime(failure_text), error);
      };
      try {
        if (!slot.get(raised_in)) return;
        bind::PyResult<bind::Object> args = make_args();
        if (!args) return report(args.error().describe());
        // Taken next to the call: building the arguments can run Python code (a collection),
        // during which a setter may have replaced the callable.
        bind::Object callable = slot.get(raised_in);
        if (!callable) return;
        bind::Object result = bind::Object::steal(PyObject_CallObject(callable.get(), args->get()));
        reached();
        if (!result) report(bind::PyError::fetch().describe());
      } catch (const bind::Panic& panic) {
        report(fmt::format("PanicException: {}", panic.what()));
      } catch (abi::__forced_unwind&) {
        throw;
      } catch (...) {
        report(bind::panic_message(std::current_exception()));
      }
    });
    if (!ran) reached();
  });
}

}  // namespace zento::python

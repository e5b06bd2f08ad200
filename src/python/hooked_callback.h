// A Python callable whose events arrive through a hook of a lower layer: the setter stores the
// callable in its PyCallbackSlot and the hook holds a forwarder to it exactly while one is stored,
// so that the code raising the events can tell whether anybody wants them.
#pragma once

#include "python/bind/object.h"
#include "python/py_callback_slot.h"

#include <utility>

namespace zento::python {

// Stores `func` in `slot` (an empty object empties it); the hook gets the forwarder that
// `make_forwarder` makes for the slot's generation while a callable is stored, else `when_none`
// (nothing, or a do-nothing function for the events that must count as handled). A forwarder bound
// to its generation drops an event it passes on after a later clear or stop, even when the hook
// handed it over just before it was emptied. The hook is filled under the slot's lock, so a
// concurrent setter cannot slip in between and leave a forwarder of an ended generation behind.
template <class Hook, class MakeForwarder>
void store_and_install(PyCallbackSlot& slot, Hook& hook, bind::Object func, MakeForwarder make_forwarder,
                       typename Hook::Fn when_none = {}) {
  slot.set(std::move(func), [&](PyCallbackSlot::Generation generation, bool stored) {
    hook.set(stored ? typename Hook::Fn(make_forwarder(generation)) : std::move(when_none));
  });
}

}  // namespace zento::python

#include "data/eeg_batch.h"

#include <atomic>

namespace zento::data {
namespace {

// Installed once by the Python module; function pointers, so reading them needs no lock.
constinit std::atomic<bool (*)()> g_is_set{nullptr};
constinit std::atomic<void (*)(const EegBatch&)> g_dispatch{nullptr};

}  // namespace

void set_eeg_callback_hook(EegCallbackHook hook) {
  g_dispatch.store(hook.dispatch);
  g_is_set.store(hook.is_set);
}

EegCallbackHook eeg_callback_hook() { return EegCallbackHook{g_is_set.load(), g_dispatch.load()}; }

}  // namespace zento::data

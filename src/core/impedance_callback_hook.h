// The impedance data callback as the impedance step sees it; the Python layer installs the hook
// when a callback is first set. `is_set` tells whether a callback is stored (no interpreter lock
// needed); `deliver` calls it on the calling thread with the chip number and the 32-value
// impedance table in kilo-ohms, and swallows whatever it raises.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

namespace zento::core {

struct ImpedanceCallbackHook {
  bool (*is_set)() = nullptr;
  void (*deliver)(std::uint8_t chip, std::span<const float, 32> values) = nullptr;
};

namespace detail {
inline constinit std::atomic<bool (*)()> g_impedance_is_set{nullptr};
inline constinit std::atomic<void (*)(std::uint8_t, std::span<const float, 32>)> g_impedance_deliver{nullptr};
}  // namespace detail

inline void set_impedance_callback_hook(ImpedanceCallbackHook hook) {
  detail::g_impedance_deliver.store(hook.deliver);
  detail::g_impedance_is_set.store(hook.is_set);
}

inline ImpedanceCallbackHook impedance_callback_hook() {
  return ImpedanceCallbackHook{detail::g_impedance_is_set.load(), detail::g_impedance_deliver.load()};
}

}  // namespace zento::core

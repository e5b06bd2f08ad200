#include "data/impedance_windows.h"

namespace zento::data {

const core::Lazy<ImpedanceWindows> IMPEDANCE_WINDOWS([] { return new ImpedanceWindows(); });

void empty_impedance_windows() {
  ImpedanceWindows& w = *IMPEDANCE_WINDOWS;
  // Declared in chip order, so they are released in reverse.
  std::lock_guard chip1(w[0].mutex);
  std::lock_guard chip2(w[1].mutex);
  std::lock_guard chip3(w[2].mutex);
  std::lock_guard chip4(w[3].mutex);
  for (ImpedanceWindow& window : w) window.frames.clear();
}

}  // namespace zento::data

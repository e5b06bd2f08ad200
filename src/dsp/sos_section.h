// One second-order section of a cascade (a0 is 1 for every section the designers make).
#pragma once

#include <vector>

namespace zento::dsp {

struct SosSection {
  double b0, b1, b2;
  double a0, a1, a2;

  friend bool operator==(const SosSection&, const SosSection&) = default;
};

// A cascade, applied in list order.
using SosSections = std::vector<SosSection>;

}  // namespace zento::dsp

// The JSON text of a finite, non-zero 32-bit float: the shortest digits that read back as the
// same value, positional for decimal exponents -6 to 12 (whole values end in ".0"), exponent form
// otherwise ("1e-7", "3.4028235e+38").
#pragma once

#include <string>

namespace zento::proto {

void append_float(std::string& out, float value);

}  // namespace zento::proto

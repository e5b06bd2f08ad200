// One data signal of an EDF+ file as its header describes it.
#pragma once

#include <cstdint>
#include <string>

namespace zento::edf {

struct EdfSignalParam {
  std::string label;               // cut to 16 bytes
  std::string physical_dimension;  // cut to 8 bytes
  std::string prefilter;           // cut to 80 bytes
  std::string transducer;          // cut to 80 bytes
  double physical_maximum;
  double physical_minimum;
  std::int32_t digital_maximum;
  std::int32_t digital_minimum;
  std::int32_t samples_per_record;
};

}  // namespace zento::edf

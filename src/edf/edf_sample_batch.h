// One EEG batch as the recorder takes it: a column of microvolts per EEG channel.
#pragma once

#include <cstddef>
#include <vector>

namespace zento::edf {

inline constexpr std::size_t kEdfChannels = 32;

struct EdfSampleBatch {
  std::vector<std::vector<double>> columns;  // kEdfChannels columns of one length, in channel order
};

}  // namespace zento::edf

// One EEG batch as the recorder takes it: rows of one value per EEG channel, in microvolts.
#pragma once

#include <cstddef>
#include <vector>

namespace zento::edf {

inline constexpr std::size_t kEdfChannels = 32;

struct EdfSampleBatch {
  std::vector<float> rows;  // kEdfChannels values a row, in channel order, row after row
  std::size_t row_count() const { return rows.size() / kEdfChannels; }
};

}  // namespace zento::edf

// One EEG batch as the recorder takes it: rows of one value per EEG channel, in microvolts.
#pragma once

#include "data/eeg_batch.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace zento::edf {

inline constexpr std::size_t kEdfChannels = 32;

struct EdfSampleBatch {
  // kEdfChannels values a row, in channel order, row after row; shared with the EEG batch they
  // come from whenever its rows lie that way already.
  std::shared_ptr<const std::vector<float>> rows;
  std::vector<data::EegGap> gaps;  // the samples missing between rows, as the batch found them
  std::size_t row_count() const { return rows->size() / kEdfChannels; }
};

}  // namespace zento::edf

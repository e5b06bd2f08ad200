// One batch of EEG records handed from the batching step to its consumers (the EEG data callback,
// the LSL worker, the EDF recorder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zento::data {

// Samples that the sequence numbers show missing before row `row` of a batch and that no fill row
// stands for: the row follows them.
struct EegGap {
  std::size_t row;
  std::uint64_t missing;
};

// One entry per row, fill rows first. The rows' values lie back to back in one buffer, so a batch
// of 250 rows is a handful of allocations rather than 250: batches are freed on another thread
// than the one that builds them, where every allocation would contend for the allocator.
struct EegBatch {
  std::vector<std::uint32_t> sequence_numbers;
  std::vector<double> lsl_timestamps;  // LSL-clock seconds
  std::vector<float> values;           // every row's values, row after row
  std::vector<std::size_t> row_ends;   // row i is values[row_ends[i - 1] (or 0), row_ends[i])
  std::vector<EegGap> gaps;            // in row order

  std::size_t row_count() const { return row_ends.size(); }
  std::span<const float> row(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : row_ends[i - 1];
    return std::span(values).subspan(begin, row_ends[i] - begin);
  }
  // Closes the row made of the values appended since the previous row.
  void end_row(std::uint32_t sequence_number, double timestamp) {
    sequence_numbers.push_back(sequence_number);
    lsl_timestamps.push_back(timestamp);
    row_ends.push_back(values.size());
  }
};

}  // namespace zento::data

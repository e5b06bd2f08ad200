// The recorder's work on one record: every EEG channel high-passed on from where the record
// before left it, clamped, and converted into the words of the file, in one pass.
#pragma once

#include "dsp/recursive_filters.h"
#include "edf/edf_sample_batch.h"
#include "edf/edf_writer.h"

#include <array>
#include <cstddef>
#include <span>

namespace zento::edf {

// `count` rows of kEdfChannels values, row after row.
struct RowRun {
  const float* rows;
  std::size_t count;
};

// Fills `signals` (signal c takes channel c, every signal with the same range, each as many
// words as the runs hold rows) from the rows of `runs` in order, each value high-passed by its
// channel's filter (every filter with the same coefficients), which runs on, and clamped to
// [-clamp, clamp] before it is converted.
void filter_record(std::span<const RowRun> runs, std::array<dsp::HighPassFilter, kEdfChannels>& filters, double clamp,
                   std::span<const EdfWriter::RecordSignal> signals);
// The same as built for processors without AVX2, whatever this one has: the tests check both.
void filter_record_without_avx2(std::span<const RowRun> runs, std::array<dsp::HighPassFilter, kEdfChannels>& filters,
                                double clamp, std::span<const EdfWriter::RecordSignal> signals);

}  // namespace zento::edf

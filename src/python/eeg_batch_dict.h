// The dict in which an EEG batch reaches the EEG data callback, keys in this order:
// "sequence_numbers" (list of int), "lsl_timestamps" (list of float), "channels" (every row's
// values as one flat list, row after row), "rows" (int), "cols" (length of the first row, 0 for
// a batch without rows).
#pragma once

#include "data/eeg_batch.h"
#include "python/bind/error.h"

namespace zento::python {

bind::PyResult<bind::Object> eeg_batch_dict(const data::EegBatch& batch);

}  // namespace zento::python

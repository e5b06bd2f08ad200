// Samples the headset's sequence numbers show missing (a link that drops frames): told in the log
// as a loss, throttled, each record counting what was lost since the last one written (a period's
// summary what its records held back), so the records' counts add up to every sample missing that no fill row stands for.
#pragma once

#include "data/eeg_batch.h"

#include <cstdint>

namespace zento::data {

// How many samples are missing between consecutive sequence numbers `last` and `next` (counted
// modulo 2^32, so the wrap-around is no gap). A repeat or a step back (by less than half the
// counter's range) misses none.
std::uint64_t samples_missing(std::uint32_t last, std::uint32_t next);

// Tells the batch's gaps. Called for every batch built.
void tell_lost_samples(const EegBatch& batch);

}  // namespace zento::data

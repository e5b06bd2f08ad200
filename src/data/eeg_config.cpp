#include "data/eeg_config.h"

#include <mutex>

namespace zento::data {

const core::Lazy<EegConfigState> EEG_CONFIG([] { return new EegConfigState(); });

EegConfigValues EegConfigState::get() const {
  std::shared_lock lock(mutex_);
  return values_;
}

std::uint32_t EegConfigState::gain_index() const {
  std::shared_lock lock(mutex_);
  return static_cast<std::uint32_t>(values_.gain);
}

}  // namespace zento::data

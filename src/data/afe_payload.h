// The bytes of one buffered AFE frame. Every well-formed frame fits inline, so buffering a sample
// allocates nothing; a longer (malformed) payload goes to the heap.
#pragma once

#include "data/afe_decode.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace zento::data {

class AfePayload {
 public:
  AfePayload() = default;
  explicit AfePayload(std::span<const std::uint8_t> bytes) : size_(bytes.size()) {
    if (size_ <= inline_.size()) {
      std::copy(bytes.begin(), bytes.end(), inline_.begin());
    } else {
      heap_.assign(bytes.begin(), bytes.end());
    }
  }

  std::span<const std::uint8_t> bytes() const {
    return size_ <= inline_.size() ? std::span<const std::uint8_t>(inline_.data(), size_) : std::span(heap_);
  }

 private:
  std::array<std::uint8_t, kAfeFrameLen> inline_;
  std::vector<std::uint8_t> heap_;
  std::size_t size_ = 0;
};

}  // namespace zento::data

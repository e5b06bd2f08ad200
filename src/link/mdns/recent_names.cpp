/*
 * Builds two alternating Bloom filters over name keys. Each key sets four bits derived from mixing
 * it twice.
 */
#include "link/mdns/recent_names.h"

#include <algorithm>

namespace zento::link::mdns {

namespace {

// splitmix64's finaliser: spreads the name key's bits over the whole word.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

// Four 32-bit halves of two mixes, each masked to the table size; the mask works because kBits is
// a power of two.
std::array<std::size_t, RecentNames::kProbes> RecentNames::probes(std::size_t key) {
  const std::uint64_t a = mix(key);
  const std::uint64_t b = mix(a);
  constexpr std::uint64_t kMask = kBits - 1;
  return {a & kMask, (a >> 32) & kMask, b & kMask, (b >> 32) & kMask};
}

void RecentNames::add(std::size_t key) {
  if (filters_[current_].empty()) filters_[current_].assign(kBits / 64, 0);
  // Once the current filter holds kPerGeneration names, the other one is cleared and takes over,
  // while the full one still answers lookups.
  if (added_ == kPerGeneration) {
    current_ ^= 1;
    if (filters_[current_].empty()) {
      filters_[current_].assign(kBits / 64, 0);
    } else {
      std::fill(filters_[current_].begin(), filters_[current_].end(), 0);
    }
    added_ = 0;
  }
  for (std::size_t bit : probes(key)) filters_[current_][bit / 64] |= std::uint64_t{1} << (bit % 64);
  ++added_;
}

bool RecentNames::contains(std::size_t key) const {
  const auto bits = probes(key);
  return std::any_of(filters_.begin(), filters_.end(), [&](const std::vector<std::uint64_t>& filter) {
    // A filter not yet allocated matches nothing.
    return !filter.empty() && std::all_of(bits.begin(), bits.end(), [&](std::size_t bit) {
      return (filter[bit / 64] >> (bit % 64)) & 1;
    });
  });
}

}  // namespace zento::link::mdns

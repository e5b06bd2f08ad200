// The names a bounded cache lately pushed out to make room, or left unread for want of time, so
// that one heard again soon after is known for a name heard twice although the cache could not hold
// it meanwhile: under a flood of never-repeated names a headset that announces once a second is
// pushed out within milliseconds, and only this tells its next announcement from another new name.
// A name is remembered through at least kPerGeneration later ones (more than two seconds of the
// heaviest flood tried, 192,000 new names a second), in two Bloom filters of fixed size that take
// turns: a filled one is kept for lookups while the other starts afresh. A name never pushed out is
// taken for one now and then (fewer than one lookup in 2,500 with both filters full), which gives
// that name no more than a place among the names heard again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zento::link::mdns {

class RecentNames {
 public:
  static constexpr std::size_t kPerGeneration = std::size_t{1} << 19;

  // `key` is a name_key(): case-insensitive, as names compare.
  void add(std::size_t key);
  bool contains(std::size_t key) const;

 private:
  static constexpr std::size_t kBits = std::size_t{1} << 24;  // two megabytes a filter
  static constexpr int kProbes = 4;

  static std::array<std::size_t, kProbes> probes(std::size_t key);

  std::array<std::vector<std::uint64_t>, 2> filters_;  // allocated at the first add
  std::size_t current_ = 0;
  std::size_t added_ = 0;  // to the current filter
};

}  // namespace zento::link::mdns

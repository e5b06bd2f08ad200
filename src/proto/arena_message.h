// A message that lives in an arena of its own whose first block is allocated together with it:
// the message and its nested messages cost one allocation and are freed at once with the last
// reference, instead of one allocation and one destructor call each.
#pragma once

#include <google/protobuf/arena.h>

#include <cstddef>
#include <memory>

namespace zento::proto {

template <class T>
std::shared_ptr<T> arena_message() {
  // An EEG data frame's messages take about 550 bytes with the arena's bookkeeping; a bigger
  // message continues in blocks the arena allocates. The whole allocation stays under 1 KiB,
  // which glibc serves from its per-thread cache.
  constexpr std::size_t kBlockSize = 896;
  struct Owned {
    Owned() {}  // leaves the block uninitialised, as make_shared would otherwise zero it
    alignas(8) char block[kBlockSize];
    google::protobuf::Arena arena{block, kBlockSize};
    T* message = google::protobuf::Arena::CreateMessage<T>(&arena);
  };
  auto owned = std::make_shared<Owned>();
  return std::shared_ptr<T>(owned, owned->message);
}

}  // namespace zento::proto

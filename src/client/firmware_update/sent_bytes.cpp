/*
 * Merges each new half-open range into disjoint stored ranges, so the running count counts each
 * byte once.
 */
#include "client/firmware_update/sent_bytes.h"

#include <algorithm>
#include <iterator>

namespace zento::dfu {

void SentBytes::add(std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return;
  std::uint64_t begin = offset;
  std::uint64_t end = offset + length;
  // Every range that overlaps or touches [begin, end) merges into it.
  auto it = ranges_.upper_bound(begin);
  // Also takes the range that starts before begin when it reaches begin: [0,10) plus [10,15)
  // becomes [0,15), with count 15.
  if (it != ranges_.begin() && std::prev(it)->second >= begin) --it;
  while (it != ranges_.end() && it->first <= end) {
    begin = std::min(begin, it->first);
    end = std::max(end, it->second);
    count_ -= it->second - it->first;
    it = ranges_.erase(it);
  }
  ranges_.emplace(begin, end);
  count_ += end - begin;
}

}  // namespace zento::dfu

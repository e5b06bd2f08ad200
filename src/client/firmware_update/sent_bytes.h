// Which bytes of an image have been sent to the device, each counted once however often it was
// sent: an update completes only once every byte went out, whatever order the device asked in.
#pragma once

#include <cstdint>
#include <map>

namespace zento::dfu {

class SentBytes {
 public:
  void add(std::uint64_t offset, std::uint64_t length);
  // The number of distinct bytes sent.
  std::uint64_t count() const { return count_; }

 private:
  std::map<std::uint64_t, std::uint64_t> ranges_;  // begin -> end of ranges that neither overlap nor touch
  std::uint64_t count_ = 0;
};

}  // namespace zento::dfu

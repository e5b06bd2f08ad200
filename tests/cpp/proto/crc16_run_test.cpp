// Crc16Run against the plain CRC over random stretches of a random stream.
#include "proto/crc16.h"
#include "proto/crc16_run.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace zento::proto {
namespace {

TEST(Crc16RunTest, AnyStretchMatchesTheCrcComputedAfresh) {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> stream(300'000);
  for (auto& b : stream) b = static_cast<std::uint8_t>(rng());

  Crc16Run run;
  std::size_t from = 0;
  for (int i = 0; i < 2000 && from < stream.size(); ++i) {
    // Mostly overlapping long stretches a few bytes apart, now and then a jump or a short one.
    const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 70'000)(rng) % (stream.size() - from);
    std::span<const std::uint8_t> stretch(stream.data() + from, length);
    ASSERT_EQ(run.crc(from, stretch), crc16_modbus(stretch)) << "from " << from << " length " << length;
    from += i % 50 == 0 ? std::uniform_int_distribution<std::size_t>(0, 20'000)(rng) : 8;
  }
}

}  // namespace
}  // namespace zento::proto

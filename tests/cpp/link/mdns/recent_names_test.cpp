#include "link/mdns/recent_names.h"

#include "link/mdns/dns_records.h"

#include <gtest/gtest.h>

#include <string>

namespace zento::link::mdns {
namespace {

std::size_t key(int i) { return name_key("flood-" + std::to_string(i) + "._tolvane-eeg._tcp.local."); }

// A name is remembered through at least a generation of later names and forgotten after two, and a
// name never added is seldom taken for one: a false "heard again" costs a flood's name a place among
// the services heard again, so it must stay rare however many names a flood brings.
TEST(RecentNames, RemembersAGenerationOfLaterNamesAndSeldomMistakesANewOne) {
  RecentNames recent;
  const std::size_t headset = name_key("zento-h._tolvane-eeg._tcp.local.");
  EXPECT_FALSE(recent.contains(headset));
  recent.add(headset);
  int next = 0;
  for (std::size_t i = 0; i < RecentNames::kPerGeneration; ++i) recent.add(key(next++));
  EXPECT_TRUE(recent.contains(headset));
  int mistaken = 0;
  constexpr int kFresh = 100'000;
  for (int i = 0; i < kFresh; ++i) mistaken += recent.contains(key(-1 - i));
  EXPECT_LT(mistaken, kFresh / 1000);
  for (std::size_t i = 0; i < 2 * RecentNames::kPerGeneration; ++i) recent.add(key(next++));
  EXPECT_FALSE(recent.contains(headset));
}

}  // namespace
}  // namespace zento::link::mdns

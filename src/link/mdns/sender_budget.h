// How many new services the browser takes in. Taking in a service it has not cached costs the
// browser far more than reading a packet, and each one is news for every browse: a peer that
// brings thousands of new names a second would make it cache and report them while a headset's
// announcement waits in the socket behind them, or is lost from a browse queue that overflowed.
// Only new services are counted: a packet of services the cache holds, or of nothing the browser
// uses, is always read, so no peer can spend the budget of the address it claims to be on records
// that are not its own.
//
// All senders together may bring in a cache's worth of new services per period, so that a
// browse's queue holds what one period reports. The first two new services of each sender in its
// period are taken in whatever the others spent: a headset announces one, at most twice in a
// period while it announces a second apart, so neither a flooding peer nor a crowd of senders,
// each under any share, can hold it off. A packet is taken in whole while the period's budget
// lasts, or its new services are dropped before the cache sees them.
#pragma once

#include "link/mdns/service_cache.h"

#include <asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <unordered_map>

namespace zento::link::mdns {

class SenderBudget {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kServicesOverall = ServiceCache::kMaxServices;
  static constexpr std::size_t kServicesOfEverySender = 2;
  static constexpr Clock::duration kPeriod = std::chrono::seconds(1);
  // Senders told apart at once; one more, in a period whose table has no room for it, is owed
  // nothing.
  static constexpr std::size_t kMaxSenders = 1024;

  // Whether the packet of `sender` heard at `now`, which brings `new_services` services the cache
  // does not hold, may have them taken in; if so they count against the period's budget and
  // against what the sender is owed.
  bool admit(const asio::ip::address& sender, std::size_t new_services, Clock::time_point now);

 private:
  struct Spent {
    Clock::time_point period_start;
    std::size_t services = 0;
  };

  // Starts a new period of `spent` if its last one ended by `now`.
  static void renew(Spent& spent, Clock::time_point now);
  Spent* sender_entry(const asio::ip::address& sender, Clock::time_point now);

  std::unordered_map<asio::ip::address, Spent> senders_;
  Spent overall_;
  Clock::time_point swept_{};  // when the senders of ended periods were last dropped
};

}  // namespace zento::link::mdns
